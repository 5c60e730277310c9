// hosttest as a child: the key script drives it headless, its end and its dumps.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "child.h"

namespace {

class Headless : public ::testing::Test {
protected:
    void SetUp() override { dir_ = hosttest::tempDirectory(); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    hosttest::Result run(const std::string& keys, std::vector<std::pair<std::string, std::string>> extra = {},
                         const std::vector<std::string>& arguments = {}) {
        std::vector<std::pair<std::string, std::string>> environment = {
            {"DOSHOST_DISPLAY", "headless"},
            {"DOSHOST_CLOCK", "virtual"},
            {"DOSHOST_DUMP", dir_ + "/screen"},
            {"DOSHOST_KEYS", keys},
        };
        environment.insert(environment.end(), extra.begin(), extra.end()); // later ones win
        return hosttest::run(environment, arguments);
    }
    std::vector<std::string> text(const std::string& name = "screen") {
        return hosttest::lines(hosttest::readFile(dir_ + "/" + name + ".txt"));
    }
    std::string dir_;
};

TEST_F(Headless, ExhaustedScriptEndsWithStatus120AndTheDumps) {
    const hosttest::Result r = run("{F1}{A-F}x{snap early}{click 3 4}{S-F3}");
    EXPECT_EQ(r.status, 120) << r.errors;
    const std::vector<std::string> last = text();
    ASSERT_EQ(last.size(), 25u);
    EXPECT_EQ(last[18], "  Last key: 5600  shift: 02");
    EXPECT_EQ(last[19], "  Keys: 3B00 2100 2D78 5600");
    EXPECT_EQ(last[20], "  Mouse: x 24 y 32 buttons 0");
    const std::vector<std::string> early = text("screen-early");
    ASSERT_EQ(early.size(), 25u);
    EXPECT_EQ(early[19], "  Keys: 3B00 2100 2D78");
    for (const char* file : {"screen.attr", "screen.png", "screen-early.attr", "screen-early.png"})
        EXPECT_TRUE(std::filesystem::exists(dir_ + "/" + file)) << file;
}

// Without a terminal and without a script nothing can ever be typed: the program says so
// instead of ending without a word at its first wait for a key.
TEST_F(Headless, WithoutAScriptTheEndAtTheFirstKeyIsExplained) {
    const hosttest::Result none = hosttest::run({{"DOSHOST_DISPLAY", "headless"}, {"DOSHOST_CLOCK", "virtual"}});
    EXPECT_EQ(none.status, 120);
    EXPECT_NE(none.errors.find("no key script (DOSHOST_KEYS)"), std::string::npos) << none.errors;
    const hosttest::Result scripted = run("x");
    EXPECT_EQ(scripted.status, 120);
    EXPECT_EQ(scripted.errors, "");
}

TEST_F(Headless, KeysFromAFileAndATallScreen) {
    {
        std::FILE* f = std::fopen((dir_ + "/keys").c_str(), "w");
        std::fputs("ab\n{C-X}\n", f);
        std::fclose(f);
    }
    const hosttest::Result r = run("@" + dir_ + "/keys", {}, {"tall"});
    EXPECT_EQ(r.status, 0) << r.errors; // Ctrl-X ends it before the script runs out
    EXPECT_EQ(text().size(), 50u);
}

TEST_F(Headless, AChildReadsOnWhereItsParentStoppedAndTheParentAfterTheChild) {
    // Ctrl-E starts hosttest as a child, whose first key leaves its graphics page; the middle
    // one starts another. Each sees only the keys typed while it runs.
    const hosttest::Result r = run(
        "a{C-E}x{wait 3}{C-E}y{dclick 1 1}b{snap inner}{C-X}c{snap middle}{C-X}{wait 2}d{snap outer}{C-X}");
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(text("screen-inner")[19], "  Keys: 3062");
    EXPECT_EQ(text("screen-middle")[19], "  Keys: 1205 2E63");
    EXPECT_EQ(text("screen-outer")[19], "  Keys: 1E61 1205 2064");
}

TEST_F(Headless, ConfigurationFaultsEndWithStatus2AndAMessage) {
    const struct {
        const char* name;
        const char* value;
        const char* message;
    } cases[] = {
        {"DOSHOST_KEYS", "ab{Nope}", "DOSHOST_KEYS: unknown key {Nope} at offset 2"},
        {"DOSHOST_KEYS", "@/nonexistent/keys", "DOSHOST_KEYS: cannot read /nonexistent/keys"},
        {"DOSHOST_VIDEO", "tga", "DOSHOST_VIDEO: unknown adapter"},
        {"DOSHOST_DISPLAY", "paper", "DOSHOST_DISPLAY: unknown front end"},
        {"DOSHOST_CLOCK", "sundial", "DOSHOST_CLOCK: unknown clock"},
    };
    for (const auto& c : cases) {
        hosttest::Result r =
            c.name == std::string("DOSHOST_KEYS") ? run(c.value) : run("x", {{c.name, c.value}});
        EXPECT_EQ(r.status, 2) << c.value;
        EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/screen.txt"));
}

TEST_F(Headless, TerminationBySignalStillWritesTheDumps) {
    const struct {
        int signal;
        const char* argument; // SIGINT after a break handler came and went meets the default again
    } cases[] = {{SIGTERM, nullptr}, {SIGINT, nullptr}, {SIGINT, "nobreak"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("DOSHOST_DISPLAY", "headless", 1);
            setenv("DOSHOST_DUMP", (dir_ + "/screen").c_str(), 1);
            setenv("DOSHOST_KEYS", "{F2}{snap ready}{wait 10000000}", 1); // real clock: waits for days
            const std::string program = std::string(SUITE_BIN_DIR) + "/hosttest";
            execl(program.c_str(), program.c_str(), c.argument, nullptr);
            _exit(127);
        }
        // The snap is written once the program waits for input.
        for (int i = 0; i < 400 && !std::filesystem::exists(dir_ + "/screen-ready.png"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_TRUE(std::filesystem::exists(dir_ + "/screen-ready.png"));
        kill(pid, c.signal);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), c.signal);
        const std::vector<std::string> rows = text();
        ASSERT_EQ(rows.size(), 25u);
        EXPECT_EQ(rows[19], "  Keys: 3C00");
    }
}

} // namespace
