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

// A fax the manager received, opened by event and file number, and a server-held page opened
// by its "*" name: both reach the screen as the page itself.
TEST(PagevueCas, OpensAReceivedFaxAndAServerHeldPage) {
    testsupport::Casd casd;
    ASSERT_TRUE(casd.running()) << casd.error();
    const Fixtures& f = fixtures();
    ASSERT_EQ(casd.casctl({"receive", f.fine, "--from", "555 0100"}).status, 0);
    ASSERT_EQ(casd.casctl({"clock", "advance", "600"}).status, 0);
    testsupport::RunResult queue = casd.casctl({"--json", "queue", "receive"});
    const size_t at = queue.out.find("\"handle\":");
    ASSERT_NE(at, std::string::npos) << queue.out;
    const int handle = std::stoi(queue.out.substr(at + 9));
    ASSERT_EQ(casd.casctl({"files", "add", f.fine, "PAGE.PCX"}).status, 0);

    struct Case {
        std::vector<std::string> args;
        std::string call;
    } cases[] = {
        {{"-b", std::to_string(handle) + "_1_203"}, "cas 07"},
        {{"*PAGE.PCX"}, "cas B7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        RunOptions in;
        in.env = casd.environment();
        in.env.push_back("DOSHOST_VIDEO=vga");
        Outcome r = runpagevue(c.args, "{wait 5}", in);
        EXPECT_EQ(r.status, 120) << r.screen; // still showing the page when the keys ran out
        EXPECT_TRUE(has(r.trace, c.call)) << r.trace;
        EXPECT_TRUE(has(r.trace, "-> ax=0000")) << r.trace;
        Pbm shown;
        ASSERT_TRUE(readpbm(r.prefix + ".pbm", shown)) << r.trace;
        EXPECT_EQ(shown.width, 640);
        // Dark text on a white page: some pixels of either kind on the screen.
        size_t black = 0;
        for (uint8_t byte : shown.bits) black += __builtin_popcount(byte);
        EXPECT_GT(black, 0u);
        EXPECT_LT(black, shown.bits.size() * 8);
    }
}

} // namespace
