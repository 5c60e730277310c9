// hosttest in a real terminal (tmux): the drawn screen and the keys a terminal sends.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "child.h"
#include "host/frontends/terminal/blocks.h"
#include "host/frontends/tests/pattern.h"
#include "images.h"

namespace {

std::string capture(const std::string& command) {
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

bool haveTmux() {
    return std::system("command -v tmux >/dev/null 2>&1") == 0;
}

class Terminal : public ::testing::Test {
protected:
    virtual std::string arguments() const { return ""; }
    // A shell that outlives hosttest holds the terminal open, so its last bytes are all read.
    virtual bool shellStays() const { return false; }
    virtual int width() const { return 80; }
    virtual int height() const { return 25; }
    virtual std::string environment() const { return ""; }
    void SetUp() override {
        if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
        dir_ = hosttest::tempDirectory();
        socket_ = "hosttest-" + std::to_string(getpid());
        const std::string conf = dir_ + "/tmux.conf";
        std::FILE* f = std::fopen(conf.c_str(), "w");
        std::fputs("set -g default-terminal tmux-256color\nset -g escape-time 0\nset -g remain-on-exit on\n",
                   f);
        std::fclose(f);
        const std::string start =
            tmux("-f " + conf + " new-session -d -x " + std::to_string(width()) + " -y " + std::to_string(height()) +
                 " -s t '" + (shellStays() ? "" : "exec ") + "env -u DOSHOST_DISPLAY " + environment() + " " +
                 std::string(SUITE_BIN_DIR) + "/hosttest " + arguments() +
                 (shellStays() ? "; sleep 60" : "") + "'");
        ASSERT_EQ(std::system(start.c_str()), 0);
    }
    void TearDown() override {
        if (socket_.empty()) return;
        // A program ended by the hang-up still writes its dumps into the folder.
        hangUp(3);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // Closes the terminal and waits up to `seconds` for the program to end; false if it did not.
    bool hangUp(int seconds) const {
        const int pid = std::atoi(capture(tmux("display-message -p -t t '#{pane_pid}' 2>/dev/null")).c_str());
        std::system((tmux("kill-server") + " 2>/dev/null").c_str());
        for (int i = 0; i < seconds * 100 && pid > 0 && kill(pid, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return pid > 0 && kill(pid, 0) != 0;
    }
    std::string tmux(const std::string& arguments) const { return "tmux -L " + socket_ + " " + arguments; }
    std::string pane(bool escapes = false) const {
        return capture(tmux(std::string("capture-pane -p ") + (escapes ? "-e " : "") + "-t t"));
    }
    // The terminal shows things when it shows them: look until `text` is there or time is up.
    bool waitFor(const std::string& text, std::string* seen = nullptr) const {
        std::string now;
        for (int i = 0; i < 200; ++i) {
            now = pane();
            if (now.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (seen) *seen = now;
        return false;
    }
    // The program has gone when its end of the terminal is closed.
    bool waitForExit() const {
        for (int i = 0; i < 200; ++i) {
            if (capture(tmux("display-message -p -t t '#{pane_dead}'")) == "1\n") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    void send(const std::string& keys) const { std::system(tmux("send-keys -t t " + keys).c_str()); }

    std::string dir_, socket_;
};

TEST_F(Terminal, DrawsTheScreenInColourAndEchoesTheKeys) {
    std::string seen;
    ASSERT_TRUE(waitFor("Ctrl-X ends.", &seen)) << seen;
    const std::vector<std::string> rows = hosttest::lines(pane());
    ASSERT_GE(rows.size(), 23u);
    EXPECT_EQ(rows[0], " hosttest: colours, box characters and key echo");
    EXPECT_EQ(rows[2], "  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
    EXPECT_EQ(rows[11].rfind("  ┌──", 0), 0u) << rows[11];
    EXPECT_NE(rows[12].find("░▒▓█ ☺☻♥♦♣♠ ↑↓→←"), std::string::npos) << rows[12];
    EXPECT_NE(rows[13].find("├─┼─┤ ▄▀■ ►◄▲▼ ⌂"), std::string::npos) << rows[13];
    EXPECT_NE(rows[13].find("║ blink äüöÜß °±²"), std::string::npos) << rows[13];
    EXPECT_EQ(rows[20], "  Mouse: present");

    // Colours: bright white on blue for the title, every foreground on blue in row 3, blink.
    const std::string coloured = pane(true);
    EXPECT_NE(coloured.find("\x1b[97m\x1b[44m hosttest"), std::string::npos);
    EXPECT_NE(coloured.find("\x1b[93m\x1b[44m1E"), std::string::npos);
    EXPECT_NE(coloured.find("\x1b[31m\x1b[47m74"), std::string::npos);
    EXPECT_NE(coloured.find("\x1b[5m"), std::string::npos);

    const struct {
        const char* key;
        const char* word;
    } keys[] = {{"F1", "3B00"},     {"M-f", "2100"}, {"C-Left", "7300"}, {"BTab", "0F00"},
                {"Escape", "011B"}, {"C-c", "2E03"}, {"S-F3", "5600"},   {"PPage", "4900"}};
    std::string echoed = "Keys:";
    for (const auto& k : keys) {
        send(k.key);
        echoed += std::string(" ") + k.word;
        EXPECT_TRUE(waitFor(echoed, &seen)) << k.key << "\n" << seen;
    }
    EXPECT_TRUE(waitFor("Last key: 4900  shift: 00"));

    // A click through xterm's SGR report.
    send("-l '\x1b[<0;11;6M'");
    EXPECT_TRUE(waitFor("Mouse: x 80 y 40 buttons 1", &seen)) << seen;
    send("-l '\x1b[<0;11;6m'");
    EXPECT_TRUE(waitFor("Mouse: x 80 y 40 buttons 0", &seen)) << seen;

    // Ctrl-X ends the program, and the terminal is given back; the screen it cleared leaves no
    // lines behind.
    send("C-x");
    EXPECT_TRUE(waitForExit());
    EXPECT_EQ(capture(tmux("display-message -p -t t '#{alternate_on}#{mouse_any_flag}'")), "00\n");
    EXPECT_EQ(pane().find_first_not_of('\n'), pane().find("Pane is dead")) << pane();
}

TEST_F(Terminal, ASmallTerminalAsksToBeEnlarged) {
    std::string seen;
    ASSERT_TRUE(waitFor("Ctrl-X ends.", &seen)) << seen;
    std::system(tmux("resize-window -t t -x 60 -y 20").c_str());
    EXPECT_TRUE(waitFor("please enlarge it", &seen)) << seen;
    // Still too small after another resize: the cleared terminal says so again, with its size.
    std::system(tmux("resize-window -t t -x 70 -y 22").c_str());
    EXPECT_TRUE(waitFor("This one is 70 x 22: please enlarge it", &seen)) << seen;
    std::system(tmux("resize-window -t t -x 80 -y 25").c_str());
    EXPECT_TRUE(waitFor("Ctrl-X ends.", &seen)) << seen;
    send("C-x");
}

TEST_F(Terminal, ATerminatingSignalGivesTheTerminalBack) {
    std::string seen;
    ASSERT_TRUE(waitFor("Ctrl-X ends.", &seen)) << seen;
    const std::string pid = capture(tmux("display-message -p -t t '#{pane_pid}'"));
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(kill(std::stoi(pid), SIGTERM), 0);
    ASSERT_TRUE(waitForExit());
    // Back on the terminal's own screen: the program's drawing is gone with its alternate screen.
    EXPECT_EQ(pane().find("hosttest:"), std::string::npos) << pane();
    EXPECT_EQ(capture(tmux("display-message -p -t t '#{alternate_on}#{mouse_any_flag}'")), "00\n");
}

TEST_F(Terminal, AChildProgramGetsTheTerminalAndGivesItBack) {
    std::string seen;
    ASSERT_TRUE(waitFor("Ctrl-X ends.", &seen)) << seen;
    send("C-e"); // the child shows its frame in braille
    ASSERT_TRUE(waitFor("\u28FF", &seen)) << seen;
    send("x");
    ASSERT_TRUE(waitFor("Ctrl-X ends.", &seen)) << seen;
    send("C-x");
    // The parent's screen comes back, and its keys again arrive one by one.
    EXPECT_TRUE(waitFor("Keys: 1205", &seen)) << seen;
    send("a");
    EXPECT_TRUE(waitFor("Keys: 1205 1E61", &seen)) << seen;
    send("C-x");
    EXPECT_TRUE(waitForExit());
}

// A program told to ignore the hang-up gets one Esc when its terminal goes, then ends when it
// asks for keys again, instead of reading nothing for ever.
class TerminalHungUp : public Terminal {
protected:
    std::string environment() const override {
        return "--ignore-signal=HUP DOSHOST_TRACE=" + dir_ + "/trace";
    }
};

TEST_F(TerminalHungUp, EndsTheProgramWhoseHangUpIsIgnored) {
    std::string seen;
    ASSERT_TRUE(waitFor("Ctrl-X ends.", &seen)) << seen;
    EXPECT_TRUE(hangUp(10));
    const std::string trace = hosttest::readFile(dir_ + "/trace");
    EXPECT_NE(trace.find("terminal gone"), std::string::npos) << trace;
}

class TerminalClosingMessage : public Terminal {
protected:
    std::string arguments() const override { return "\"end=Error reading file\""; }
    bool shellStays() const override { return true; }
};

TEST_F(TerminalClosingMessage, StaysOnTheNormalScreen) {
    std::string seen;
    ASSERT_TRUE(waitFor("Ctrl-X ends.", &seen)) << seen;
    send("C-x");
    EXPECT_TRUE(waitFor("Error reading file", &seen)) << seen;
    EXPECT_EQ(capture(tmux("display-message -p -t t '#{alternate_on}'")), "0\n");
    EXPECT_EQ(pane().rfind("Error reading file\n", 0), 0u) << pane();
}

// A child's closing screen is covered at once by its parent's; it must not turn up on the
// normal screen when the parent ends later.
TEST_F(TerminalClosingMessage, OfAChildIsNotLeftForTheParentsEnd) {
    std::string seen;
    ASSERT_TRUE(waitFor("Ctrl-X ends.", &seen)) << seen;
    send("C-e");
    ASSERT_TRUE(waitFor("\u28FF", &seen)) << seen;
    send("x");
    ASSERT_TRUE(waitFor("Ctrl-X ends.", &seen)) << seen;
    send("C-x");
    ASSERT_TRUE(waitFor("Keys: 1205", &seen)) << seen;
    send("C-x");
    EXPECT_TRUE(waitFor("Error reading file", &seen)) << seen;
    EXPECT_EQ(pane().find("(child)"), std::string::npos) << pane();
    EXPECT_EQ(pane().rfind("Error reading file\n", 0), 0u) << pane();
}

class TerminalGraphics : public Terminal {
protected:
    std::string arguments() const override { return "graphics=10"; }
    std::string environment() const override { return "DOSHOST_TERMINAL_GRAPHICS=blocks"; }
};

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

TEST_F(TerminalGraphics, ShowsTheFrameInBlocksCentredWithItsShape) {
    // The 640x350 pattern in the 67 x 25 cells of an 80 x 25 terminal that keep it 4:3.
    std::vector<std::vector<uint8_t>> bytes(350, std::vector<uint8_t>(80, 0));
    host::Frame frame{640, 350, {}};
    for (int y = 0; y < 350; ++y) {
        for (int x = 0; x < 640; ++x)
            if (hosttest::patternLit(x, y, 640, 350))
                bytes[y][x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        frame.rows.push_back(bytes[y].data());
    }
    const std::vector<char32_t> cells = host::blockView(frame, 67, 25);
    std::vector<std::string> expected(25, std::string(6, ' '));
    for (size_t i = 0; i < cells.size(); ++i) expected[i / 67] += utf8(cells[i]);
    std::string seen;
    ASSERT_TRUE(waitFor(trimmed(expected[24]), &seen)) << seen;
    const std::vector<std::string> rows = hosttest::lines(pane());
    ASSERT_EQ(rows.size(), 25u);
    for (int r = 0; r < 25; ++r) EXPECT_EQ(trimmed(rows[r]), trimmed(expected[r])) << "row " << r;
    send("x"); // back to text
    EXPECT_TRUE(waitFor("Ctrl-X ends.", &seen)) << seen;
    send("C-x");
    EXPECT_TRUE(waitForExit());
}

// A 160 x 50 terminal, the braille view: the 640 x 350 frame at 2 x 2 pixels a dot, which is
// 160 x 44 cells centred, and the BIOS's text in the frame written as text.
class TerminalBraille : public Terminal {
protected:
    std::string arguments() const override { return "graphics=10 label"; }
    int width() const override { return 160; }
    int height() const override { return 50; }
    std::string environment() const override {
        return "DOSHOST_TRACE=" + dir_ + "/trace DOSHOST_DUMP=" + dir_ + "/screen DOSHOST_KEYS={snap\\ g}{wait\\ 2000}";
    }
};

// The characters of a UTF-8 line.
std::vector<char32_t> characters(const std::string& line) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < line.size();) {
        const unsigned char lead = static_cast<unsigned char>(line[i]);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length && i + k < line.size(); ++k) c = c << 6 | (line[i + k] & 0x3F);
        out.push_back(c);
        i += length;
    }
    return out;
}

TEST_F(TerminalBraille, ShowsTheFramesPixelsAsDotsAndItsTextAsText) {
    std::string seen;
    ASSERT_TRUE(waitFor("hosttest graphics", &seen)) << seen;
    EXPECT_NE(hosttest::readFile(dir_ + "/trace").find("terminal picture braille 160x44 at 0,3, 2 pixels a dot"),
              std::string::npos)
        << hosttest::readFile(dir_ + "/trace");
    // The snap is written once the screen is shown.
    for (int i = 0; i < 500 && !std::filesystem::exists(dir_ + "/screen-g.pbm"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const hosttest::Image frame = hosttest::readPbm(dir_ + "/screen-g.pbm");
    ASSERT_EQ(frame.width, 640);
    ASSERT_EQ(frame.height, 350);
    // What each cell of lines 3-46 must show. Ink is the colour of the few pixels, the pattern's
    // lit ones on its dark ground: a dot is raised where any pixel of its 2 x 2 is lit. The
    // label's glyphs lie on lines 4-6 and columns 4-37: blanks, with its text at their corner.
    std::vector<std::u32string> expected(50, std::u32string(160, U' '));
    static constexpr uint8_t kBit[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
    for (int line = 3; line < 47; ++line)
        for (int column = 0; column < 160; ++column) {
            uint8_t dots = 0;
            for (int dy = 0; dy < 4; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    for (int y = ((line - 3) * 4 + dy) * 2; y < ((line - 3) * 4 + dy) * 2 + 2 && y < 350; ++y)
                        for (int x = (column * 2 + dx) * 2; x < (column * 2 + dx) * 2 + 2; ++x)
                            if (frame.at(x, y) == 0xFFFFFF) dots |= kBit[dy][dx];
            const bool underLabel = line >= 4 && line <= 6 && column >= 4 && column <= 37;
            expected[line][column] = underLabel ? U' ' : dots ? U'\u2800' + dots : U' ';
        }
    expected[4].replace(4, 17, U"hosttest graphics");
    // The terminal may still be drawing: look until it shows all of it.
    std::vector<std::u32string> shown;
    for (int attempt = 0; attempt < 250 && shown != expected; ++attempt) {
        if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        shown.clear();
        for (const std::string& row : hosttest::lines(pane())) {
            const std::vector<char32_t> cells = characters(row);
            shown.emplace_back(cells.begin(), cells.end());
            shown.back().resize(160, U' ');
        }
        shown.resize(50, std::u32string(160, U' '));
    }
    for (int line = 0; line < 50; ++line)
        for (int column = 0; column < 160; ++column)
            EXPECT_EQ(shown[line][column], expected[line][column]) << "line " << line << " column " << column;
}


// Blank cells of text that the frame no longer holds as text: once the program draws over the
// label, its cells show the picture again, the blank between its words too.
class TerminalBrailleDrawnOver : public TerminalBraille {
protected:
    std::string arguments() const override { return "graphics=10 label darken"; }
    std::string environment() const override { return ""; }
};

TEST_F(TerminalBrailleDrawnOver, ShowsThePictureWhereTheTextWas) {
    std::string seen;
    ASSERT_TRUE(waitFor("hosttest graphics", &seen)) << seen;
    send("x");
    // Line 5 lies over pixel rows 16-23, dark from column 16 to 151: dots from cell 4 to 36.
    const std::u32string dark(33, U'\u28FF');
    std::u32string shown;
    for (int attempt = 0; attempt < 250 && shown != dark; ++attempt) {
        if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::vector<std::string> rows = hosttest::lines(pane());
        if (rows.size() < 6) continue;
        const std::vector<char32_t> cells = characters(rows[5]);
        shown = cells.size() >= 37 ? std::u32string(cells.begin() + 4, cells.begin() + 37) : U"";
    }
    EXPECT_TRUE(shown == dark) << pane();
    send("x");
    EXPECT_TRUE(waitFor("Ctrl-X ends.", &seen)) << seen;
}

} // namespace
