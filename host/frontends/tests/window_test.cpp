// hosttest in the window front end on an X server of the test's own: what the window shows
// against the headless dumps, keys and clicks as the BIOS reports them, closing the window, the
// choice of the front end, and tones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "child.h"
#include "images.h"
#include "xvfb.h"

namespace {

class WindowFrontEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!xvfb::installed()) return;
        server_ = new xvfb::Server;
        if (!server_->start()) {
            delete server_;
            server_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!xvfb::installed()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_NE(server_, nullptr) << "Xvfb did not start";
        dir_ = hosttest::tempDirectory();
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // hosttest in a window; `extra` may override or remove (empty value) any setting.
    pid_t start(const std::vector<std::string>& arguments, const hosttest::Environment& extra = {}) {
        hosttest::Environment environment = server_->windowEnvironment(dir_ + "/w");
        environment.insert(environment.end(), extra.begin(), extra.end());
        return hosttest::spawn(environment, arguments, dir_ + "/errors");
    }
    int waitForPicture(::Window w, const hosttest::Image& picture, xvfb::Area skip = {}) {
        return server_->waitForPicture(w, picture, skip);
    }
    std::string errors() { return hosttest::readFile(dir_ + "/errors"); }

    static xvfb::Server* server_;
    std::string dir_;
};

xvfb::Server* WindowFrontEnd::server_ = nullptr;

// The cell of hosttest's cursor (row 18, column 27) in 8x16 glyphs: it blinks, the dump has none.
constexpr xvfb::Area kCursorCell{27 * 8, 18 * 16, 8, 16};

TEST_F(WindowFrontEnd, ShowsTheFrameAndTheTextAsTheDumpsDo) {
    const struct {
        const char* adapter;
        const char* mode;
    } cases[] = {{"vga", "10"}, {"cga", "06"}, {"herc", "herc"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string graphics = std::string("graphics=") + c.mode;
        const hosttest::Result reference =
            hosttest::run({{"DOSHOST_DISPLAY", "headless"},
                           {"DOSHOST_VIDEO", c.adapter},
                           {"DOSHOST_DUMP", dir_ + "/ref"},
                           // The click makes the mouse present, as in a window.
                           {"DOSHOST_KEYS", "{snap g}x{snap t}{click 0 0}"}},
                          {graphics});
        ASSERT_EQ(reference.status, 120) << reference.errors;
        const hosttest::Image frame = hosttest::readPng(dir_ + "/ref-g.png");
        const hosttest::Image text = hosttest::readPng(dir_ + "/ref-t.png");

        const pid_t pid = start({graphics}, {{"DOSHOST_VIDEO", c.adapter}});
        const ::Window w = server_->waitForWindow("hosttest");
        ASSERT_NE(w, 0u) << errors();
        EXPECT_EQ(waitForPicture(w, frame), 0);
        server_->focus(w);
        server_->key(w, XK_x); // back to text
        EXPECT_EQ(waitForPicture(w, text, kCursorCell), 0);
        server_->close(w);
        EXPECT_EQ(hosttest::waitExit(pid), 130) << errors(); // as Ctrl-Break without a handler
        const std::vector<std::string> rows = hosttest::lines(hosttest::readFile(dir_ + "/w.txt"));
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0].substr(0, 9), " hosttest");
        ASSERT_TRUE(server_->waitForNoWindow("hosttest"));
    }
}

TEST_F(WindowFrontEnd, KeysAndClicksArriveAsTheBiosReportsThem) {
    const hosttest::Result reference = hosttest::run({{"DOSHOST_DISPLAY", "headless"},
                                                      {"DOSHOST_DUMP", dir_ + "/ref"},
                                                      {"DOSHOST_KEYS", "{click 10 5}{snap c}"}});
    ASSERT_EQ(reference.status, 120) << reference.errors;
    const pid_t pid = start({});
    const ::Window w = server_->waitForWindow("hosttest");
    ASSERT_NE(w, 0u) << errors();
    server_->focus(w);
    // Cell (10, 5) at twice the size: pixel (80, 80) of the picture, mouse (80, 40). The program
    // reads the mouse only while no key waits: the click is shown before the keys go in.
    server_->click(w, 161, 161);
    EXPECT_EQ(waitForPicture(w, hosttest::readPng(dir_ + "/ref-c.png"), kCursorCell), 0);
    const struct {
        KeySym sym;
        unsigned modifiers;
        const char* word;
    } keys[] = {
        {XK_F1, 0, "3B00"},          {XK_f, Mod1Mask, "2100"}, {XK_Left, ControlMask, "7300"},
        {XK_Tab, ShiftMask, "0F00"}, {XK_a, 0, "1E61"},        {XK_a, ShiftMask, "1E41"},
        {XK_c, ControlMask, "2E03"}, {XK_Escape, 0, "011B"},   {XK_KP_Up, 0, "4800"},
        {XK_F3, ShiftMask, "5600"},  {XK_space, 0, "3920"},
    };
    std::string echoed = "  Keys:";
    for (const auto& k : keys) {
        server_->key(w, k.sym, k.modifiers);
        echoed += std::string(" ") + k.word;
    }
    server_->key(w, XK_Right, ShiftMask, true);
    echoed += " 4D00";
    // The keys typed before the close are read before it ends the program.
    server_->close(w);
    ASSERT_EQ(hosttest::waitExit(pid), 130) << errors();
    const std::vector<std::string> rows = hosttest::lines(hosttest::readFile(dir_ + "/w.txt"));
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[18], "  Last key: 4D00  shift: 01");
    EXPECT_EQ(rows[19], echoed);
    EXPECT_EQ(rows[20], "  Mouse: x 80 y 40 buttons 0");
}

TEST_F(WindowFrontEnd, TheKeyScriptDrivesItAsAnyFrontEnd) {
    const pid_t pid = start({}, {{"DOSHOST_KEYS", "{F1}{snap one}x"}});
    EXPECT_EQ(hosttest::waitExit(pid), 120) << errors();
    EXPECT_EQ(hosttest::lines(hosttest::readFile(dir_ + "/w-one.txt")).at(19), "  Keys: 3B00");
    EXPECT_EQ(hosttest::lines(hosttest::readFile(dir_ + "/w.txt")).at(19), "  Keys: 3B00 2D78");
    EXPECT_TRUE(server_->waitForNoWindow("hosttest"));
}

TEST_F(WindowFrontEnd, IsTheDefaultForAProgramThatPrefersItWhenADisplayExists) {
    const struct {
        bool prefers;
        bool display;
        bool window;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.prefers) + std::to_string(c.display));
        const pid_t pid = start(c.prefers ? std::vector<std::string>{"window"} : std::vector<std::string>{},
                                {{"DOSHOST_DISPLAY", ""}, {"DISPLAY", c.display ? server_->name() : ""}});
        if (c.window) {
            const ::Window w = server_->waitForWindow("hosttest");
            ASSERT_NE(w, 0u) << errors();
            server_->close(w);
            EXPECT_EQ(hosttest::waitExit(pid), 130);
            ASSERT_TRUE(server_->waitForNoWindow("hosttest"));
        } else {
            // Headless without a key script: the empty script runs out at once.
            EXPECT_EQ(hosttest::waitExit(pid), 120) << errors();
            EXPECT_FALSE(server_->exists("hosttest"));
        }
    }
}

TEST_F(WindowFrontEnd, ATonePlaysAsASquareWaveForItsDuration) {
    const std::string sound = dir_ + "/tone.raw";
    const pid_t pid = start({"tone=1000,200"}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", sound}});
    const ::Window w = server_->waitForWindow("hosttest");
    ASSERT_NE(w, 0u) << errors();
    server_->close(w);
    ASSERT_EQ(hosttest::waitExit(pid), 130) << errors();
    // 16-bit mono samples at 44100 Hz: 8820 of them make 200 ms, 400 half periods of 1000 Hz.
    const std::string raw = hosttest::readFile(sound);
    std::vector<int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    int sounding = 0, flips = 0, previous = 0;
    for (int16_t s : samples) {
        if (s == 0) continue;
        ++sounding;
        EXPECT_EQ(std::abs(s), 6000);
        if (previous && (s > 0) != (previous > 0)) ++flips;
        previous = s;
    }
    EXPECT_EQ(sounding, 8820);
    EXPECT_NEAR(flips, 399, 1);
}

} // namespace

TEST_F(WindowFrontEnd, NoSoundCardMeansSilenceWithoutMessages) {
    // ALSA itself, not SDL's silent dummy: on a machine without a card it fails to open.
    const pid_t pid = start({"tone=1000,50"}, {{"SDL_AUDIODRIVER", "alsa"}, {"DOSHOST_KEYS", "{wait 2}"}});
    EXPECT_EQ(hosttest::waitExit(pid), 120) << errors();
    EXPECT_EQ(errors().find("ALSA"), std::string::npos) << errors();
}

TEST_F(WindowFrontEnd, AModuleThatCannotBeLoadedIsNamed) {
    const std::string missing = dir_ + "/no-such-module.so";
    // Asked for: the program cannot run as asked.
    hosttest::Result asked = hosttest::run(
        {{"DISPLAY", server_->name()}, {"DOSHOST_DISPLAY", "window"}, {"DOSHOST_WINDOW_MODULE", missing}}, {});
    EXPECT_EQ(asked.status, 2);
    EXPECT_NE(asked.errors.find("DOSHOST_DISPLAY: the window front end cannot be loaded: " + missing),
              std::string::npos)
        << asked.errors;
    // Preferred: it says why and runs where it can.
    hosttest::Result preferred =
        hosttest::run({{"DISPLAY", server_->name()}, {"DOSHOST_DISPLAY", ""}, {"DOSHOST_WINDOW_MODULE", missing}},
                      {"window"});
    EXPECT_EQ(preferred.status, 120);
    EXPECT_NE(preferred.errors.find("hosttest: no window, the window front end cannot be loaded: " + missing),
              std::string::npos)
        << preferred.errors;
}
