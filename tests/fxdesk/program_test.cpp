// fxdesk started as a program: the connection to the manager (none, switched off, another
// multiplex number, a user without an account), the usage text, the refusals and leaving.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/ui/resource.h"
#include "host/dos/dos.h"
#include "tests/fxdesk/fdk_texts.h"
#include "tests/support/casd_fixture.h"

namespace {

using testsupport::Casd;
using testsupport::RunResult;
using testsupport::TempDir;

// A file that cannot be opened reads as an empty string, so a missing dump fails a search for a
// text but passes a check that the screen is blank.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Program : public ::testing::Test {
protected:
    std::string text(int table, int index) const { return texts_.text(table, index); }
    std::string shown(int table, int index) const { return texts_.shown(table, index); }

    // Headless on the virtual clock with `keys`; the screen and the trace go to the temp folder.
    std::vector<std::string> headless(const std::string& keys) const {
        // The dump value is a base path: the final screen is read back from screen.txt and a {snap
        // name} from screen-name.txt, while the trace is read under exactly the name given.
        return {"DOSHOST_DISPLAY=headless", "DOSHOST_CLOCK=virtual", "DOSHOST_KEYS=" + keys,
                "DOSHOST_DUMP=" + dir_.file("screen"), "DOSHOST_TRACE=" + dir_.file("trace")};
    }
    RunResult runWithout(const std::vector<std::string>& args, const std::string& keys) const {
        std::vector<std::string> env = headless(keys);
        // The directory handed over is the test's own folder, in which no casd was started, so the
        // program finds no manager to answer it.
        env.push_back("DOSHOST_CAS_DIR=" + dir_.path());
        testsupport::RunOptions options;
        options.env = env;
        return testsupport::runProgram(Casd::binary("fxdesk"), args, options);
    }
    RunResult runWith(const Casd& casd, const std::vector<std::string>& args, const std::string& keys,
                      const std::string& user = "") const {
        testsupport::RunOptions options;
        options.user = user;
        options.env = headless(keys);
        return casd.run("fxdesk", args, options);
    }
    std::string screen(const std::string& snap = "") const {
        return slurp(dir_.file(snap.empty() ? "screen.txt" : "screen-" + snap + ".txt"));
    }
    std::string trace() const { return slurp(dir_.file("trace")); }

    TempDir dir_;
    fxdesktest::FdkTexts texts_;
};

TEST_F(Program, WithoutAManagerItSaysSoAndEnds) {
    // The message is only in the snap taken while it stands; Enter closes it and the program then
    // clears the screen, so the final dump must be blank.
    const RunResult r = runWithout({}, "{snap message}{Enter}");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(screen("message").find(text(5, 348)), std::string::npos) << screen("message");
    EXPECT_EQ(screen().find_first_not_of("\n"), std::string::npos) << "the screen is cleared at the end";
}

TEST_F(Program, ASwitchedOffManagerIsRefusedLikeNone) {
    Casd casd;
    ASSERT_TRUE(casd.running()) << casd.error();
    // casd keeps running here and is only switched off, yet the text expected is 5/348, the same
    // as with no manager at all.
    ASSERT_EQ(casd.casctl({"switch", "off"}).status, 0);
    const RunResult r = runWith(casd, {}, "{snap message}{Enter}");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(screen("message").find(text(5, 348)), std::string::npos) << screen("message");
}

TEST_F(Program, AUserWithoutAnAccountGetsTheManagersReason) {
    Casd casd;
    ASSERT_TRUE(casd.running()) << casd.error();
    const RunResult r = runWith(casd, {}, "{snap message}{Enter}", "nobody");
    EXPECT_EQ(r.status, 1) << r.err;
    // The two texts are joined before the search, so the manager's reason has to follow the
    // program's lead-in directly, with nothing between them.
    EXPECT_NE(screen("message").find(text(5, 236) + text(3, 3)), std::string::npos) << screen("message");
}

TEST_F(Program, EveryCallGoesToTheMultiplexNumberOfTheOption) {
    Casd::Options options;
    options.multiplex = 200;
    Casd casd(options);
    ASSERT_TRUE(casd.running()) << casd.error();
    const RunResult r = runWith(casd, {"/mpx=200"}, "{Esc}{snap leave}{Enter}");
    EXPECT_EQ(r.status, 0) << r.err << screen();
    EXPECT_NE(screen("leave").find(text(5, 280)), std::string::npos) << screen("leave");

    std::istringstream lines(trace());
    std::vector<std::string> functions;
    for (std::string line; std::getline(lines, line);) {
        // Only lines that begin with "cas " are calls. Characters 4 and 5 give the function and 10
        // and 11 the multiplex number, both in hex: 200 is C8. A call line shorter than ten
        // characters would make substr throw.
        if (line.rfind("cas ", 0) != 0) continue;
        functions.push_back(line.substr(4, 2));
        EXPECT_EQ(line.substr(10, 2), "C8") << line;
    }
    // Installation check, login, user record, external data, phonebook open, the empty log
    // (its state, then its first event looked for when filled and drawn), phonebook close and the
    // last installation check.
    EXPECT_EQ(functions, (std::vector<std::string>{"00", "B0", "AD", "0E", "90", "11", "A0", "A0", "91", "00"}));
}

TEST_F(Program, EscAsksBeforeLeaving) {
    Casd casd;
    ASSERT_TRUE(casd.running()) << casd.error();
    // The first Esc brings up the question and the second answers No, so the snap shows the
    // desktop without it. The third Esc asks again and Enter accepts leaving.
    const RunResult r = runWith(casd, {}, "{Esc}{Esc}{snap desktop}{Esc}{Enter}");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(screen("desktop").find(text(5, 280)), std::string::npos) << "No keeps the program running";
    EXPECT_EQ(screen().find_first_not_of("\n"), std::string::npos);
}

TEST_F(Program, TheFileMenuShowsAboutSetsUpThePrinterAndLeaves) {
    Casd casd;
    ASSERT_TRUE(casd.running()) << casd.error();
    // About from its hot key; printer 3 and device LPT2 saved; Exit leaves without asking.
    const RunResult r = runWith(
        casd, {}, "{A-F}{snap file}a{snap about}{Enter}{A-F}{Enter}{Down}{Down}{Tab}LPT2{Enter}{A-F}x");
    EXPECT_EQ(r.status, 0) << r.err << screen();
    EXPECT_NE(screen("file").find(shown(5, 124)), std::string::npos) << screen("file");
    EXPECT_NE(screen("about").find(text(5, 94)), std::string::npos) << screen("about");
    const std::string config = slurp(casd.spool() + "/cas/FXDESK.CFG");
    ASSERT_EQ(config.size(), 245u);
    // The length 5 is given so that the zero after LPT2 is part of the comparison; without it the
    // string would stop at the zero.
    EXPECT_EQ(config.substr(0, 5), std::string("LPT2\0", 5));
    // The printer is stored as its number: the two {Down} keys lead to printer 3, and the bytes
    // read 3 and 0.
    EXPECT_EQ(config[240], 3);
    EXPECT_EQ(config[241], 0);
}

TEST_F(Program, UsageAndRefusalsStayOnTheScreen) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string shown;
    };
    const Case cases[] = {
        {{"/?"}, 0, text(16, 0)},
        {{"/K" + std::string(80, 'x')}, 1, text(5, 400)},
    };
    for (const Case& c : cases) {
        // No keys are scripted, so both runs must end by themselves, and the text is looked for in
        // the final dump, which means it must not be cleared on the way out.
        const RunResult r = runWithout(c.args, "");
        EXPECT_EQ(r.status, c.status) << c.args[0] << r.err;
        EXPECT_NE(screen().find(c.shown), std::string::npos) << c.args[0] << "\n" << screen();
    }
}

} // namespace
