// The viewer's own CAS calls against a real manager: the plain installation check, then Open a
// File (07h) for -b and the server file function (B7h) for "*" names.
#include <gtest/gtest.h>

#include "pagevue/tests/support.h"
#include "tests/support/casd_fixture.h"

using namespace pvtest;

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(PagevueCas, OpensThatFailEndWithTheirStatuses) {
    testsupport::Casd casd;
    ASSERT_TRUE(casd.running()) << casd.error();
    struct Case {
        std::vector<std::string> args;
        const char* call;
        int status;
        const char* message;
    } cases[] = {
        {{"-b", "9999_1_203"},
         "cas 07 ax=CB07 bx=270F cx=0001 dx=00FF",
         180,
         "CAS could not open file 1 of event 9999"},
        {{"*NOSUCH.DCX"}, "cas B7 ax=CBB7", 181, "CAS could not open *NOSUCH.DCX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        RunOptions in;
        in.env = casd.environment();
        Outcome r = runpagevue(c.args, "", in);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(has(r.trace, "cas 00 ax=CB00 bx=0000 cx=0000 dx=0000 -> ax=CBFF")) << r.trace;
        EXPECT_TRUE(has(r.trace, c.call)) << r.trace;
        EXPECT_TRUE(has(r.line(9), c.message)) << r.screen;
    }
}

} // namespace
