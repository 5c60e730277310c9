// fxdesk in a real terminal (tmux) against a real casd: the menu bar opens with F10 and with
// Alt-letters, shows its hints, and the program leaves cleanly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/casd_fixture.h"

namespace {

using testsupport::Casd;

std::string output(const std::string& command) {
    return testsupport::runProgram("/bin/sh", {"-c", command}).out;
}

class Terminal : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
        ASSERT_TRUE(casd_.running()) << casd_.error();
        const std::string conf = dir_.write("tmux.conf", "set -g escape-time 0\nset -g remain-on-exit on\n");
        std::string unset, set; // env takes its options first
        for (const std::string& setting : casd_.environment()) {
            if (setting.find('=') == std::string::npos)
                unset += " -u '" + setting + "'";
            else
                set += " '" + setting + "'";
        }
        const std::string env = unset + set;
        started_ =
            std::system(tmux("-f " + conf + " new-session -d -x 80 -y 25 -s t -c " + dir_.path() +
                             " \"exec env -u DOSHOST_DISPLAY" + env + " " + Casd::binary("fxdesk") + "\"")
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
    bool waitFor(const std::string& text) const {
        for (int i = 0; i < 400; ++i) {
            if (pane().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    void send(const std::string& keys) const { std::system(tmux("send-keys -t t " + keys).c_str()); }

    Casd casd_;
    testsupport::TempDir dir_;
    bool started_ = false;
};

TEST_F(Terminal, TheMenuBarOpensAndTheProgramLeaves) {
    ASSERT_TRUE(waitFor(" File  Fax  Phonebook  Server  Queue")) << pane();
    send("F10 Enter");
    ASSERT_TRUE(waitFor("Printer setup...")) << pane();
    EXPECT_TRUE(waitFor("Choose the printer and its port")) << pane(); // the hint line
    send("Escape Escape M-q");
    ASSERT_TRUE(waitFor("Received faxes")) << pane();
    EXPECT_EQ(pane().find("Printer setup..."), std::string::npos) << pane();
    send("Escape Escape Escape");
    ASSERT_TRUE(waitFor("Leave the fax manager?")) << pane();
    send("Enter");
    EXPECT_TRUE(waitFor("Pane is dead (status 0,")) << pane();
}

} // namespace
