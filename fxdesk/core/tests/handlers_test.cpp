// The handlers of start-up: a failing drive is recorded for the critical-error prompt instead
// of asking, and the call fails.
#include <gtest/gtest.h>

#include "fxdesk/core/session.h"
#include "fxdesk/core/startup.h"
#include "host/dos/dos.h"
#include "tests/support/casd_fixture.h"

namespace {

TEST(Handlers, ACriticalErrorIsRecordedAndTheCallFails) {
    testsupport::TempDir disk;
    setenv("DOSHOST_DRIVES", ("C=/;A=" + disk.path() + ",removable,notready").c_str(), 1);
    dos::reloadConfiguration();
    fxdesk::session.criticalError = {};
    fxdesk::InstallBreakHandlers();
    dos::Handle h = -1;
    EXPECT_NE(dos::open("A:\\LETTER.TXT", dos::kRead, h), dos::kOk);
    EXPECT_EQ(fxdesk::session.criticalError.count, 1);
    EXPECT_EQ(fxdesk::session.criticalError.drive, 0);
    EXPECT_EQ(fxdesk::session.criticalError.code, dos::kCritNotReady);
    dos::setCriticalHandler(nullptr);
    fxdesk::RemoveBreakHandler();
    unsetenv("DOSHOST_DRIVES");
    dos::reloadConfiguration();
}

} // namespace
