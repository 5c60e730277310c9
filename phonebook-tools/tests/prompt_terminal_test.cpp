// txtbook in a real terminal (tmux) against a real casd: a prompt's key answers without Enter, a
// wrong key is answered on screen, and a new name is read as a line.
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "phonebook-tools/tests/e2e.h"

namespace pbtest {
namespace {

// What a shell command prints.
std::string output(const std::string& command) {
    return testsupport::runProgram("/bin/sh", {"-c", command}).out;
}

// Runs txtbook in a detached tmux session, types keys into it and reads the screen back as text.
// Call start() first, then wait for a text before sending the next key, since the program runs on
// its own time.
class PromptTerminalTest : public ImportTest {
protected:
    void TearDown() override {
        // The session outlives its program, so the server has to be ended here.
        if (started_) std::system((tmux("kill-server") + " 2>/dev/null").c_str());
    }
    void start(const std::string& command) {
        if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
        // With remain-on-exit the last screen stays readable after the program has ended, which
        // the checks after "Done." need.
        const std::string conf = files.write("tmux.conf", "set -g escape-time 0\nset -g remain-on-exit on\n");
        std::string unset, set; // env takes its options first
        for (const std::string& setting : casd.environment()) {
            // A setting without '=' names a variable to remove, and one with '=' gives a value.
            if (setting.find('=') == std::string::npos)
                unset += " -u '" + setting + "'";
            else
                set += " '" + setting + "'";
        }
        const std::string env = unset + set;
        started_ = std::system(tmux("-f " + conf + " new-session -d -x 120 -y 40 -s t -c " + files.path() +
                                    " \"exec env" + env + " " + command + "\"")
                                   .c_str()) == 0;
        ASSERT_TRUE(started_);
    }
    std::string tmux(const std::string& arguments) const {
        // A socket name of its own keeps the test away from the user's tmux server and from other
        // test processes.
        return "tmux -L pbprompt-" + std::to_string(getpid()) + " " + arguments;
    }
    std::string pane() const { return output(tmux("capture-pane -p -t t")); }
    // Looks until the screen shows `text` `times` times, or time is up.
    bool waitFor(const std::string& text, int times = 1) {
        // 400 looks 25 ms apart give at least ten seconds.
        for (int i = 0; i < 400; ++i) {
            std::string now = pane();
            int seen = 0;
            for (size_t at = now.find(text); at != std::string::npos; at = now.find(text, at + 1)) ++seen;
            if (seen >= times) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    // The keys are tmux key names such as Down or C-c; after -l they are typed as plain text. They
    // pass through the shell, so text with spaces needs quotes.
    void send(const std::string& keys) { std::system(tmux("send-keys -t t " + keys).c_str()); }

    bool started_ = false;
};

TEST_F(PromptTerminalTest, KeysAnswerWithoutEnterAndAWrongKeyIsAnswered) {
    // Both files hold the same two names, so the second import asks about Anna and then Bert, and
    // the company tells which file an entry came from.
    files.write("first.apb", "Name,Company\nAnna,Old A\nBert,Old B\n");
    files.write("again.apb", "Name,Company\nAnna,New A\nBert,New B\n");
    ASSERT_EQ(run("txtbook", {"/Q", "first"}).status, 0);
    start(testsupport::Casd::binary("txtbook") + " again");
    const std::string anna = "TXTBOOK: Duplicate entry 'Anna'. [A]bort, [R]ename, [U]update, [S]kip?";
    ASSERT_TRUE(waitFor(anna)) << pane();

    send("x");
    ASSERT_TRUE(waitFor("TXTBOOK: Please press A, R, U or S.\n" + anna)) << pane();
    send("Down");
    // The first message is still on the screen, so only a second one proves that the arrow key was
    // answered too.
    ASSERT_TRUE(waitFor("TXTBOOK: Please press A, R, U or S.", 2)) << pane();
    send("u"); // no Enter
    ASSERT_TRUE(waitFor(anna + " u\nTXTBOOK: Adding entry 'Bert'.")) << pane();

    ASSERT_TRUE(waitFor("Duplicate entry 'Bert'. [A]bort, [R]ename, [U]update, [S]kip?")) << pane();
    send("R");
    ASSERT_TRUE(waitFor("? R\nTXTBOOK: Enter new name:")) << pane();
    // The name is a line: nothing happens before Enter.
    send("-l 'Bert Two'");
    ASSERT_TRUE(waitFor("Enter new name: Bert Two")) << pane(); // typed and echoed, no Enter yet
    // The phonebook is asked while the name is still being typed, and nothing may be stored yet.
    EXPECT_EQ(show("Bert Two"), "");
    send("Enter");
    ASSERT_TRUE(waitFor("TXTBOOK: Done.")) << pane();
    EXPECT_EQ(pane().find("Enter new name: Bert Two\nBert Two"), std::string::npos) << "echoed twice";
    // Anna was updated in place, while the rename left the old Bert alone and added a new entry.
    EXPECT_EQ(field("Anna", "company"), "New A");
    EXPECT_EQ(field("Bert Two", "company"), "New B");
    EXPECT_EQ(field("Bert", "company"), "Old B");
}

TEST_F(PromptTerminalTest, CtrlCAtAPromptAbortsAndTheTerminalComesBack) {
    files.write("book.apb", "Name,Company\nAnna,A\n");
    ASSERT_EQ(run("txtbook", {"/Q", "book"}).status, 0);
    // The shell prints the terminal's modes after txtbook has ended, in the same terminal, and the
    // last word marks the end of that output.
    start("sh -c '" + testsupport::Casd::binary("txtbook") + " book; echo status=$?; stty -a; echo end-of-stty'");
    ASSERT_TRUE(waitFor("Duplicate entry 'Anna'. [A]bort, [R]ename, [U]update, [S]kip?")) << pane();
    send("C-c");
    ASSERT_TRUE(waitFor("status=0")) << pane();
    ASSERT_TRUE(waitFor("end-of-stty")) << pane(); // the modes are all printed
    const std::string shown = pane();
    // Ctrl-C counts as the answer Abort: the run still prints its statistics and ends in the
    // normal way.
    EXPECT_NE(shown.find("[S]kip? ^C\nTXTBOOK: Aborted.\nTXTBOOK: Statistics:"), std::string::npos) << shown;
    EXPECT_NE(shown.find("TXTBOOK: Done.\nstatus=0"), std::string::npos) << shown;
    // Line editing, echo and Ctrl-C are the terminal's again.
    std::istringstream words(shown);
    // Whole words are compared, so "echo" is not mistaken for "echoe", and a mode that is off
    // appears as "-echo".
    std::set<std::string> modes{std::istream_iterator<std::string>(words), {}};
    for (const char* mode : {"icanon", "echo", "isig"}) {
        EXPECT_TRUE(modes.count(mode)) << mode << "\n" << shown;
        EXPECT_FALSE(modes.count(std::string("-") + mode)) << mode;
    }
}

} // namespace
} // namespace pbtest
