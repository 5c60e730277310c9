/*
 * Asks a running manager the install check through cas::int2f, as a client program would, and
 * compares the registers that come back. The fixture has to be started and tied to this process
 * before the first call, and the connections are dropped at the end.
 */
#include "common/cas/install_words.h"
#include "host/cas/transport.h"
#include "tests/support/casd_fixture.h"

#include <gtest/gtest.h>

namespace {

cas::Registers check(uint8_t mpx, uint16_t request) {
    // AH carries the multiplex number and AL is 0.
    cas::Registers regs{uint16_t(mpx << 8), cas::kIdentWord1, cas::kIdentWord2, request};
    cas::int2f(regs, {});
    return regs;
}

TEST(InstallCheck, AnswersEachRequestWordWithVersion31) {
    testsupport::Casd casd;
    ASSERT_TRUE(casd.running()) << casd.error();
    casd.useInThisProcess();
    struct Case {
        uint16_t request, answer;
    } cases[] = {
        {cas::kStartupRequest, cas::kStartupAck},
        {cas::kWorkstationQuery, cas::kWorkstationAck},
        {cas::kExitRequest, cas::kSwitchedOff},
        {0x1234, 0xCBFF},
    };
    for (const Case& c : cases) {
        cas::Registers out = check(0xCB, c.request);
        EXPECT_EQ(out.ax, c.answer) << std::hex << c.request;
        EXPECT_EQ(out.bx & 0xFF, 3);
        EXPECT_EQ(out.bx >> 8, 1);
    }
    // A caller without the identification words meets a plain CAS manager.
    cas::Registers plain{0xCB00, 0, 0, cas::kStartupRequest};
    // Even the startup request gets only AL = 0xFF here, with AH unchanged.
    cas::int2f(plain, {});
    EXPECT_EQ(plain.ax, 0xCBFF);
    cas::disconnectAll();
}

} // namespace
