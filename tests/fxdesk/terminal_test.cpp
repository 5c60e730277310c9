// fxdesk in a real terminal (tmux): against a real casd, the menu bar opens with F10 and with
// Alt-letters, shows its hints, and the program leaves cleanly; and the demo of `make run`
// opens on its log, with rows and their details.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "tests/fxdesk/events_support.h"
#include "tests/support/casd_fixture.h"

namespace {

using testsupport::Casd;

std::string output(const std::string& command) {
    return testsupport::runProgram("/bin/sh", {"-c", command}).out;
}

// A tmux server of the test's own with one 80x25 pane.
class TmuxPane : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    }
    // Runs `command` (through env, whose options come first) in the pane.
    void start(const std::string& envOptions, const std::string& command) {
        const std::string conf = dir_.write("tmux.conf", "set -g escape-time 0\nset -g remain-on-exit on\n");
        started_ = std::system(tmux("-f " + conf + " new-session -d -x 80 -y 25 -s t -c " + dir_.path() +
                                    " \"exec env -u DOSHOST_DISPLAY" + envOptions + " " + command + "\"")
                                   .c_str()) == 0;
        ASSERT_TRUE(started_);
    }
    void TearDown() override {
        if (started_) std::system((tmux("kill-server") + " 2>/dev/null").c_str());
    }
    std::string tmux(const std::string& arguments) const {
        return "tmux -L fxdesk-" + std::to_string(getpid()) + " " + arguments;
    }
    std::string pane() const { return output(tmux("capture-pane -p -t t")); }
    bool waitFor(const std::string& text, int seconds = 10) const {
        for (int i = 0; i < seconds * 40; ++i) {
            if (pane().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    // The exit status once the program has ended. tmux under load can be slow to reap it, so
    // a program that has ended but is not reaped yet is read from its own process entry.
    std::string exitStatus() const {
        const std::string pid = output(tmux("display-message -p -t t '#{pane_pid}'"));
        for (int i = 0; i < 800; ++i) {
            std::string status = output(tmux("display-message -p -t t '#{pane_dead_status}'"));
            if (status != "\n") return status.substr(0, status.size() - 1);
            std::ifstream stat("/proc/" + pid.substr(0, pid.size() - 1) + "/stat");
            std::string line;
            std::getline(stat, line);
            // After the command's name in parentheses: state, then 49 more fields to exit_code.
            const size_t close = line.rfind(')');
            if (close != std::string::npos) {
                std::istringstream fields(line.substr(close + 2));
                std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
                if (f.size() >= 50 && f[0] == "Z") return std::to_string(std::stoi(f[49]) >> 8);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return "(still running)";
    }
    bool waitForNo(const std::string& text) const {
        for (int i = 0; i < 400; ++i) {
            if (pane().find(text) == std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    // For a key whose effect does not show in the text.
    static void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }
    void send(const std::string& keys) const { std::system(tmux("send-keys -t t " + keys).c_str()); }

    testsupport::TempDir dir_;
    bool started_ = false;
};

class Terminal : public TmuxPane {
protected:
    void SetUp() override {
        TmuxPane::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(casd_.running()) << casd_.error();
        std::string unset, set;
        for (const std::string& setting : casd_.environment()) {
            if (setting.find('=') == std::string::npos)
                unset += " -u '" + setting + "'";
            else
                set += " '" + setting + "'";
        }
        start(unset + set, Casd::binary("fxdesk"));
    }
    Casd casd_;
};

// What `make run` runs, on a spool of the test's own; its manager is stopped at the end.
class Demo : public TmuxPane {
protected:
    void SetUp() override {
        TmuxPane::SetUp();
        if (IsSkipped()) return;
        spool_ = dir_.path() + "/spool";
        start(" -u DOSHOST_CAS_USER -u MPX -u DOSHOST_CAS_DIR",
              std::string(SUITE_SOURCE_DIR) + "/scripts/run-demo " + SUITE_BIN_DIR + " " + spool_);
    }
    void TearDown() override {
        testsupport::RunOptions options;
        options.env = {"DOSHOST_CAS_DIR=" + spool_ + "/sockets"};
        testsupport::runProgram(Casd::binary("casctl"), {"stop"}, options);
        TmuxPane::TearDown();
    }
    std::string spool_;
};

TEST_F(Terminal, TheMenuBarOpensAndTheProgramLeaves) {
    ASSERT_TRUE(waitFor(" File  Fax  Phonebook  Server  Queue")) << pane();
    send("F10 Enter");
    ASSERT_TRUE(waitFor("Printer setup...")) << pane();
    EXPECT_TRUE(waitFor("Choose the printer and its port")) << pane(); // the hint line
    // One key at a time: escape sequences that arrive together would read as Alt keys. Esc
    // closes the pull-down and leaves the bar active; Esc on the bar asks before leaving.
    send("Escape");
    ASSERT_TRUE(waitForNo("Printer setup...")) << pane();
    pause();
    send("M-q");
    ASSERT_TRUE(waitFor("Received faxes")) << pane();
    send("Escape");
    ASSERT_TRUE(waitForNo("Show the faxes received")) << pane();
    pause();
    send("Escape");
    ASSERT_TRUE(waitFor("Leave the fax manager?")) << pane();
    send("Enter");
    EXPECT_EQ(exitStatus(), "0") << pane();
}

// The manager's boards move on its virtual clock; the window follows them on its own.
TEST_F(Terminal, TheBoardStatusWindowFollowsASendAsItGoes) {
    ASSERT_TRUE(waitFor(" File  Fax  Phonebook  Server  Queue")) << pane();
    ASSERT_EQ(casd_.casctl({"network", "add", "555-0199", "--name", "Acme"}).status, 0);
    send("M-s");
    ASSERT_TRUE(waitFor("Administration")) << pane();
    send("s");
    ASSERT_TRUE(waitFor("Board status...")) << pane();
    send("b");
    ASSERT_TRUE(waitFor("Idle")) << pane();
    EXPECT_EQ(pane().find("To   : "), std::string::npos) << pane();

    ASSERT_TRUE(fxdesktest::submit(casd_, dir_, "Acme Ltd", 0));
    ASSERT_EQ(casd_.casctl({"clock", "advance", "1"}).status, 0);
    ASSERT_TRUE(waitFor("Dialing")) << pane();
    EXPECT_TRUE(waitFor("To   : Acme Ltd")) << pane();
    EXPECT_TRUE(waitFor("From : Front desk")) << pane();
    EXPECT_TRUE(waitFor("Phone: 555-0199")) << pane();

    ASSERT_EQ(casd_.casctl({"clock", "advance", "12"}).status, 0);
    EXPECT_TRUE(waitFor("Sending")) << pane();
    ASSERT_EQ(casd_.casctl({"clock", "advance", "900"}).status, 0);
    EXPECT_TRUE(waitFor("Idle")) << pane();
    EXPECT_TRUE(waitForNo("To   : ")) << pane();
    send("Escape");
    ASSERT_TRUE(waitForNo("Board 1")) << pane();
}

TEST_F(Demo, OpensOnTheLogWithItsEventsAndTheirDetails) {
    ASSERT_TRUE(waitFor(" File  Fax  Phonebook  Server  Queue", 120)) << pane();
    const std::string first = pane();
    EXPECT_NE(first.find("Log"), std::string::npos) << first;
    EXPECT_NE(first.find("Harbour Office"), std::string::npos) << first;
    EXPECT_NE(first.find("Status:   Done"), std::string::npos) << first;
    send("M-q");
    ASSERT_TRUE(waitFor("Show the faxes received")) << pane();
    send("s");
    ASSERT_TRUE(waitFor("Send queue")) << pane();
    EXPECT_TRUE(waitFor("Night Desk")) << pane();
    send("M-f");
    ASSERT_TRUE(waitFor("Printer setup...")) << pane();
    send("x");
    EXPECT_EQ(exitStatus(), "0") << pane();
}

// A fax sent with keys only, on the demo's spool with its manager moved to the virtual clock:
// the menu, the file list, the phonebook, the options, the cover text, the confirmation.
TEST_F(Demo, AFaxSentWithKeysOnlyEndsInTheLog) {
    ASSERT_TRUE(waitFor(" File  Fax  Phonebook  Server  Queue", 120)) << pane();
    const std::string sockets = "DOSHOST_CAS_DIR=" + spool_ + "/sockets";
    testsupport::RunOptions options;
    options.env = {sockets};
    std::ifstream pidFile(spool_ + "/casd.pid");
    pid_t manager = 0;
    pidFile >> manager;
    testsupport::runProgram(Casd::binary("casctl"), {"stop"}, options);
    std::system((tmux("kill-server") + " 2>/dev/null").c_str());
    for (int i = 0; i < 100 && manager > 0 && ::kill(manager, 0) == 0; ++i) pause();
    ASSERT_EQ(testsupport::runProgram(Casd::binary("casd"), {"--spool", spool_, "--clock", "virtual"}, options).status, 0);
    dir_.write("NOTE.TXT", "The timetable for next week.\r\n");
    start(" -u DOSHOST_CAS_USER " + sockets + " MPX=203", Casd::binary("fxdesk"));
    ASSERT_TRUE(waitFor(" File  Fax  Phonebook  Server  Queue")) << pane();
    auto step = [&](const std::string& keys, const std::string& shows) {
        for (std::istringstream in(keys); in;) {
            std::string key;
            if (!(in >> key)) break;
            send(key);
            pause();
        }
        return waitFor(shows);
    };
    ASSERT_TRUE(step("F10 a s", "Path:")) << pane();
    ASSERT_TRUE(step("n o t e . t x t Enter Tab Enter", "NOTE.TXT")) << pane();
    ASSERT_TRUE(step("M-o", "Phone list")) << pane();
    ASSERT_TRUE(step("M-l c", "Harbour Freight")) << pane();
    // Harbour Office answers; the number is typed over the entry's.
    ASSERT_TRUE(step("M-x 5 5 5 - 0 1 9 9 M-j", "Resolution")) << pane();
    ASSERT_TRUE(step("M-v M-o M-e", "Line 1")) << pane();
    ASSERT_TRUE(step("H e l l o M-o M-o", "Is it OK to send?")) << pane();
    ASSERT_TRUE(step("Enter", "Log")) << pane();
    // The log shows behind the question too: the fax has gone once the question has and the task
    // is in the manager's send queue, which must hold before its clock moves on.
    ASSERT_TRUE(waitForNo("Is it OK to send?")) << pane();
    std::string queued;
    ASSERT_TRUE(testsupport::eventually([&] {
        queued = testsupport::runProgram(Casd::binary("casctl"), {"--json", "queue", "send"}, options).out;
        return queued.find("\"destination\":\"Carlos Diaz\"") != std::string::npos;
    })) << queued << pane();
    ASSERT_EQ(testsupport::runProgram(Casd::binary("casctl"), {"clock", "advance", "900"}, options).status, 0);
    const std::string log = testsupport::runProgram(Casd::binary("casctl"), {"--json", "queue", "log"}, options).out;
    EXPECT_NE(log.find("\"destination\":\"Carlos Diaz\""), std::string::npos) << log << pane();
    EXPECT_NE(log.find("\"cover\":true"), std::string::npos) << log;
    EXPECT_TRUE(waitFor("Carlos Diaz")) << pane();
    send("M-f");
    ASSERT_TRUE(waitFor("Printer setup...")) << pane();
    send("x");
    EXPECT_EQ(exitStatus(), "0") << pane();
}

} // namespace
