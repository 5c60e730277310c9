// The keyboard, the mouse and the clock as a program sees them when a key script drives them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/bios/bios.h"
#include "host/bios/clock.h"
#include "host/bios/input.h"
#include "host/bios/keyscript.h"
#include "host/video/video.h"

namespace {

// Every test of this fixture starts on a headless VGA at power-on with the virtual clock. A test
// calls script() before anything else, because the keys, the clicks and the presence of a mouse
// all come from it.
class Keyboard : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DOSHOST_DISPLAY", "headless", 1);
        video::powerOn(video::Adapter::Vga);
        // On the virtual clock the ticks depend on the script and the polls alone, so tests can
        // compare tick counts exactly.
        bios::clock::useVirtual(true);
    }
    // A fatal assertion in a helper returns from the helper only. After a refused script the test
    // is marked failed but still runs on.
    void script(const std::string& text) {
        std::string error;
        ASSERT_TRUE(bios::input::useScript(text, error)) << error;
    }
};

// One row of the key table: the script text, the word readKey must give (scan code in the high
// byte, character in the low one) and the shift state that goes with it.
struct Expected {
    std::string script;
    uint16_t word;
    uint8_t shift;
};

// Bits, so a row may combine them, as {C-S-Left} does with C | S.
constexpr uint8_t S = bios::kLeftShift, C = bios::kCtrl, A = bios::kAlt;

// The rows are joined into one script and read back in order, so a key that gave no word, or two,
// would put every later row out of step.
TEST_F(Keyboard, EveryNamedKeyAndPrefixGivesItsBiosWordAndShiftState) {
    std::vector<Expected> table = {
        {"{Enter}", 0x1C0D, 0},
        {"{Esc}", 0x011B, 0},
        {"{Tab}", 0x0F09, 0},
        {"{S-Tab}", 0x0F00, S},
        {"{Bksp}", 0x0E08, 0},
        {"{Del}", 0x5300, 0},
        {"{Ins}", 0x5200, 0},
        {"{Home}", 0x4700, 0},
        {"{End}", 0x4F00, 0},
        {"{PgUp}", 0x4900, 0},
        {"{PgDn}", 0x5100, 0},
        {"{Up}", 0x4800, 0},
        {"{Down}", 0x5000, 0},
        {"{Left}", 0x4B00, 0},
        {"{Right}", 0x4D00, 0},
        {"{S-Up}", 0x4800, S},
        {"{S-Left}", 0x4B00, S},
        {"{C-Left}", 0x7300, C},
        {"{C-Right}", 0x7400, C},
        {"{C-Home}", 0x7700, C},
        {"{C-End}", 0x7500, C},
        {"{C-PgUp}", 0x8400, C},
        {"{C-PgDn}", 0x7600, C},
        {"{C-Enter}", 0x1C0A, C},
        {"{A-F}", 0x2100, A},
        {"{A-f}", 0x2100, A},
        {"{A-Q}", 0x1000, A},
        {"{A-M}", 0x3200, A},
        {"{A-B}", 0x3000, A},
        {"{A-1}", 0x7800, A},
        {"{A-9}", 0x8000, A},
        {"{A-0}", 0x8100, A},
        {"{C-K}", 0x250B, C},
        {"{C-a}", 0x1E01, C},
        {"{C-Z}", 0x2C1A, C},
        {"{C-C}", 0x2E03, C},
        {"{C-[}", 0x1A1B, C},
        {"{S-1}", 0x0221, S},
        {"{C-S-Left}", 0x7300, C | S},
        {"a", 0x1E61, 0},
        {"A", 0x1E41, S},
        {"z", 0x2C7A, 0},
        {"7", 0x0837, 0},
        {"!", 0x0221, S},
        {" ", 0x3920, 0},
        {"~", 0x297E, S},
        {"/", 0x352F, 0},
        {"{{", 0x1A7B, S},
        {"}", 0x1B7D, S},
        {"\t", 0x0F09, 0},
        {"\xC3\xA9", 0x0082, 0},
        {"\xE2\x94\x80", 0x00C4, 0},
    };
    // F1-F10 and their Shift, Ctrl and Alt forms run in four blocks of scan codes.
    for (int i = 0; i < 10; ++i) {
        // The closing brace is part of the name, so that each form below only adds its opening:
        // "{S-" and "F3}" make "{S-F3}".
        const std::string n = "F" + std::to_string(i + 1) + "}";
        // For F3, i is 2: 0x3B + 2 = 0x3D, shifted to 0x3D00. The low byte stays 0 because the key
        // has no character. Without the cast the braces would refuse to narrow an int.
        table.push_back({"{" + n, static_cast<uint16_t>((0x3B + i) << 8), 0});
        table.push_back({"{S-" + n, static_cast<uint16_t>((0x54 + i) << 8), S});
        table.push_back({"{C-" + n, static_cast<uint16_t>((0x5E + i) << 8), C});
        // The last of the Alt block is F10: 0x68 + 9 = 0x71, giving 0x7100.
        table.push_back({"{A-" + n, static_cast<uint16_t>((0x68 + i) << 8), A});
    }
    std::string all;
    for (const Expected& e : table) all += e.script;
    script(all);
    for (const Expected& e : table) {
        // keyAvailable only looks: the same word must still be there for readKey.
        uint16_t waiting = 0;
        ASSERT_TRUE(bios::keyAvailable(waiting)) << e.script;
        EXPECT_EQ(waiting, e.word) << e.script;
        EXPECT_EQ(bios::readKey(), e.word) << e.script;
        // The state belongs to the key just read and not to the next one: after {S-Tab} it is
        // still S, though {Bksp} follows without a prefix.
        EXPECT_EQ(bios::shiftState(), e.shift) << e.script;
    }
}

TEST_F(Keyboard, WaitPassesTicksOnEmptyPollsOnly) {
    script("{wait 5}x{wait 7}y");
    const uint32_t start = bios::ticks();
    uint16_t word = 0;
    // Each poll that finds nothing uses up one tick of the {wait 5}; the sixth finds the x.
    int empty = 0;
    while (!bios::keyAvailable(word)) ++empty;
    EXPECT_EQ(empty, 5);
    EXPECT_EQ(bios::ticks(), start + 5);
    EXPECT_EQ(bios::shiftState(), 0);
    EXPECT_EQ(bios::readKey(), 0x2D78);
    // Reading the key does not move time; a reader that waits on a {wait} lets it all pass.
    EXPECT_EQ(bios::ticks(), start + 5);
    EXPECT_EQ(bios::readKey(), 0x1579);
    // 12 is the 5 ticks polled away plus the 7 that readKey let pass while it waited for the y.
    EXPECT_EQ(bios::ticks(), start + 12);
}

TEST_F(Keyboard, ClicksReachTheMouseDriverAsPressThenRelease) {
    script("{click 5 3}{rclick 1 2}{dclick 10 4}k");
    uint16_t buttons = 0;
    // The script must be in place before the reset, which asks then whether a mouse is attached;
    // state() takes no events from an unattached one.
    ASSERT_EQ(mouse::reset(buttons), 0xFFFF);
    uint16_t word = 0;
    EXPECT_FALSE(bios::keyAvailable(word)); // the click comes first
    struct Reading {
        uint16_t buttons;
        int16_t x, y;
    };
    // Cells become pixels at 8 to a cell: column 5, row 3 is 40, 24. Button 1 is the left, 2 the
    // right, and the double click gives two full pairs at one place.
    const Reading expected[] = {{1, 40, 24}, {0, 40, 24}, {2, 8, 16},  {0, 8, 16},
                                {1, 80, 32}, {0, 80, 32}, {1, 80, 32}, {0, 80, 32}};
    for (const Reading& e : expected) {
        int16_t x = 0, y = 0;
        mouse::state(buttons, x, y);
        EXPECT_EQ(buttons, e.buttons);
        EXPECT_EQ(x, e.x);
        EXPECT_EQ(y, e.y);
    }
    EXPECT_TRUE(bios::keyAvailable(word));
    // The k is held back until the clicks before it have been taken.
    EXPECT_EQ(word, 0x256B);
}

TEST_F(Keyboard, MouseHonoursRangesAndPosition) {
    script("{click 79 24}");
    uint16_t buttons = 0;
    ASSERT_EQ(mouse::reset(buttons), 0xFFFF);
    mouse::setHorizontalRange(632, 0); // given the wrong way round
    // The click at 79, 24 means pixel 632, 192: x just fits its range, while y is cut to 100.
    mouse::setVerticalRange(0, 100);
    int16_t x = 0, y = 0;
    mouse::state(buttons, x, y);
    EXPECT_EQ(x, 632);
    EXPECT_EQ(y, 100);
    mouse::setPosition(-5, 50);
    // This reading comes after the one that took the press. It keeps 0, 50 only if the release
    // brings no position of its own.
    mouse::state(buttons, x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 50);
}

TEST_F(Keyboard, NoMouseWithoutClicksInTheScript) {
    script("abc");
    // Starts at 7 so that the 0 written by the reset shows.
    uint16_t buttons = 7;
    EXPECT_EQ(mouse::reset(buttons), 0);
    EXPECT_EQ(buttons, 0);
}

TEST_F(Keyboard, ReadingAPastClickDropsIt) {
    script("{click 2 2}q");
    // No one asks the mouse driver here, so readKey has to pass over the click to reach the q.
    EXPECT_EQ(bios::readKey(), 0x1071);
}

TEST_F(Keyboard, ExhaustedScriptEndsReadKeyWithStatus120) {
    script("q");
    EXPECT_EQ(bios::readKey(), 0x1071);
    // The statement runs in a child process, so the exit ends that child and not the test program.
    EXPECT_EXIT(bios::readKey(), ::testing::ExitedWithCode(120), "");
}

TEST_F(Keyboard, ExhaustedScriptEndsAPollingLoopWithStatus120) {
    script("");
    // The loop has no way out of its own: the test ends only when keyAvailable itself ends the
    // process.
    EXPECT_EXIT(
        {
            uint16_t word;
            for (;;) bios::keyAvailable(word);
        },
        ::testing::ExitedWithCode(120), "");
}

TEST(KeyScript, MalformedScriptsAreRefusedWithTheirPlace) {
    // Each message is a fragment to be found in the error, not its full text. Offsets count from
    // 0, so in "ab{Nope}" the brace is at 2.
    const struct {
        const char* script;
        const char* message;
    } cases[] = {
        {"ab{Nope}", "unknown key {Nope} at offset 2"},
        {"{wait}", "{wait N} needs"},
        {"{wait -3}", "{wait N} needs"},
        {"{click 1}", "{click C R} needs"},
        {"{dclick a b}", "{dclick C R} needs"},
        {"{snap ../x}", "{snap NAME} needs"},
        {"{snap}", "{snap NAME} needs"},
        {"abc{Enter", "unclosed"},
        {"{Up{Down}", "unclosed"},
        {"{}", "empty braces"},
        {"a\x01", "control character 1"},
        {"\xE4\xB8\xAD", "outside code page 437"},
        {"\xC3", "malformed UTF-8"},
        {"{X-Up}", "unknown key"},
        {"{medium}", "{medium A FOLDER} needs a drive letter"},
        {"{medium 1 /x}", "{medium A FOLDER} needs a drive letter"},
    };
    for (const auto& c : cases) {
        std::vector<bios::ScriptItem> items;
        std::string error;
        EXPECT_FALSE(bios::parseKeyScript(c.script, items, error)) << c.script;
        EXPECT_NE(error.find("DOSHOST_KEYS: "), std::string::npos) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.script << " -> " << error;
        // Keys parsed before the fault, such as the a and b of "ab{Nope}", must not be left
        // behind.
        EXPECT_TRUE(items.empty());
    }
}

TEST(KeyScript, NewlinesAreIgnoredAndCommandsParsed) {
    std::vector<bios::ScriptItem> items;
    std::string error;
    ASSERT_TRUE(bios::parseKeyScript("a\n{wait  3}\r\n{snap main-1}{dclick 4 5}", items, error)) << error;
    // The a, the wait, the snap and two clicks, since {dclick} becomes two Click items at the same
    // cell.
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[1].kind, bios::ScriptItem::Kind::Wait);
    EXPECT_EQ(items[1].ticks, 3);
    EXPECT_EQ(items[2].name, "main-1");
    EXPECT_EQ(items[3].kind, bios::ScriptItem::Kind::Click);
    EXPECT_EQ(items[4].column, 4);
    EXPECT_EQ(items[4].row, 5);

    // A medium change names the drive and the rest of the braces is the folder.
    ASSERT_TRUE(bios::parseKeyScript("{medium a /disks/disk 2 }{medium B}", items, error)) << error;
    // The vector still held the five items of the first script, so a parse replaces the contents
    // and does not append.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].kind, bios::ScriptItem::Kind::Medium);
    EXPECT_EQ(items[0].column, 0);
    // The blank inside the folder name is kept, the one before the closing brace is dropped.
    EXPECT_EQ(items[0].name, "/disks/disk 2");
    EXPECT_EQ(items[1].column, 1);
    EXPECT_EQ(items[1].name, "");
}

} // namespace
