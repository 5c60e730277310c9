// The dumps: text as UTF-8 with trailing blanks trimmed, attributes in hex, and the picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "child.h"
#include "host/bios/bios.h"
#include "host/frontends/dump.h"
#include "host/frontends/tests/pattern.h"
#include "host/video/video.h"
#include "images.h"

namespace {

// Checks what the dumps make of a screen, both in this process and from a finished hosttest run.
// The in-process tests write character and attribute pairs straight into video memory with `put`,
// which assumes 80 columns and does no bounds check, then compare the text, hex or PNG output with
// known cells and pixels. The adapter has to be powered on before cells are written. The graphics
// test works on files instead: a child draws a pattern, and its PBM is checked first so that the
// PNG can be compared with it.
void put(int row, int column, const char* text, uint8_t attribute) {
    for (int i = 0; text[i]; ++i) {
        uint8_t* cell = video::textMemory() + (row * 80 + column + i) * 2;
        cell[0] = static_cast<uint8_t>(text[i]);
        cell[1] = attribute;
    }
}

// Each test starts from a newly powered-on VGA and its own directory, so neither screen contents
// nor dump files carry over. TearDown also runs after a failed ASSERT, so the directory goes then
// too.
class Dump : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DOSHOST_DISPLAY", "headless", 1);
        video::powerOn(video::Adapter::Vga);
        dir_ = hosttest::tempDirectory();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST_F(Dump, TextIsUtf8WithTrailingBlanksTrimmed) {
    // The three blanks carry attribute 1F and are still trimmed: the character decides, not the
    // colour.
    put(0, 0, "\xDA\xC4\xC4\xBF   ", 0x1F);
    put(1, 0, "\xB3hi\xB3", 0x1F);
    put(1, 10, "\xB0\xB1\xB2\xDB\x01\x10\x7F", 0x07);
    video::textMemory()[(2 * 80 + 5) * 2] = 0x00; // NUL shows a blank
    video::textMemory()[(2 * 80 + 6) * 2] = 'x';
    const std::vector<std::string> rows = hosttest::lines(host::screenText());
    // Blank rows must still give a line each; the ASSERT also keeps the indexing below in range.
    ASSERT_EQ(rows.size(), 25u);
    EXPECT_EQ(rows[0], "┌──┐");
    EXPECT_EQ(rows[1], "│hi│      ░▒▓█☺►⌂");
    EXPECT_EQ(rows[2], "      x");
    EXPECT_EQ(rows[3], "");
}

TEST_F(Dump, AttributesAreTwoHexDigitsPerCell) {
    put(0, 0, "ab", 0x1F);
    put(0, 78, "yz", 0xCE);
    const std::vector<std::string> rows = hosttest::lines(host::screenAttributes());
    ASSERT_EQ(rows.size(), 25u);
    ASSERT_EQ(rows[0].size(), 160u);
    EXPECT_EQ(rows[0].substr(0, 6), "1F1F07");
    // Two digits a cell put column 78 at digit 156.
    EXPECT_EQ(rows[0].substr(156), "CECE");
    std::string blankRow;
    for (int i = 0; i < 80; ++i) blankRow += "07";
    EXPECT_EQ(rows[24], blankRow);
}

TEST_F(Dump, PictureHasTheScreenGeometryAndColours) {
    put(0, 0, "\xDB ", 0x1E); // full block: yellow over blue
    put(0, 2, "\xDB", 0x8C);  // blinking: shown in its visible phase
    ASSERT_TRUE(host::writeScreenPng(dir_ + "/s.png"));
    hosttest::Image p = hosttest::readPng(dir_ + "/s.png");
    ASSERT_EQ(p.width, 640);
    ASSERT_EQ(p.height, 400);
    // Cells are 8 by 16 pixels here (640/80, 400/25), so x = 3, 12 and 19 fall in columns 0, 1 and
    // 2, and y = 8 is inside row 0.
    EXPECT_EQ(p.at(3, 8), 0xFFFF55u);  // yellow
    EXPECT_EQ(p.at(12, 8), 0x0000AAu); // the blank beside it: blue background
    EXPECT_EQ(p.at(19, 8), 0xFF5555u); // light red on black

    for (video::Adapter a : {video::Adapter::Vga, video::Adapter::Ega}) {
        video::powerOn(a);
        bios::loadFont8x8(0);
        ASSERT_TRUE(host::writeScreenPng(dir_ + "/tall.png"));
        p = hosttest::readPng(dir_ + "/tall.png");
        EXPECT_EQ(p.width, 640);
        // The height follows the rows, not the adapter's scan lines: 43 rows would give 344.
        EXPECT_EQ(p.height, video::textRows() * 8);
    }
}

TEST_F(Dump, MonochromeCardsShowAttributesAsTheyDo) {
    video::powerOn(video::Adapter::Mda);
    put(0, 0, "\xDB", 0x70); // reverse: the block is black on grey
    put(0, 1, "_", 0x01);    // underline
    ASSERT_TRUE(host::writeScreenPng(dir_ + "/m.png"));
    const hosttest::Image p = hosttest::readPng(dir_ + "/m.png");
    ASSERT_EQ(p.width, 640);
    EXPECT_EQ(p.at(3, 8), 0x000000u);
    EXPECT_EQ(p.at(11, 15), 0xAAAAAAu); // the underline is grey, not blue
}

// hosttest writes its pattern through the segments with each adapter's row addressing; the dumps
// must show it de-interleaved, and the program's return to text must end the graphics dumps.
TEST_F(Dump, GraphicsFramesDumpAsPbmAndPicture) {
    const struct {
        const char* adapter;
        const char* mode;
        int width, height, scans;
    } cases[] = {
        {"cga", "06", 640, 200, 2},  {"ega", "10", 640, 350, 1},    {"vga", "0F", 640, 350, 1},
        {"mcga", "11", 640, 480, 1}, {"herc", "herc", 720, 348, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // The mode names differ, so no case can find another's files.
        const std::string base = dir_ + "/" + c.mode;
        const hosttest::Result r = hosttest::run({{"DOSHOST_DISPLAY", "headless"},
                                                  {"DOSHOST_VIDEO", c.adapter},
                                                  {"DOSHOST_DUMP", base},
                                                  {"DOSHOST_KEYS", "{snap g}x"}},
                                                 {std::string("graphics=") + c.mode});
        // A failed exec would give 127 and a signal more than 128, so 120 means the program ran
        // and ended by itself.
        EXPECT_EQ(r.status, 120) << r.errors;
        const hosttest::Image frame = hosttest::readPbm(base + "-g.pbm");
        ASSERT_EQ(frame.width, c.width);
        ASSERT_EQ(frame.height, c.height);
        // Mismatches are counted so that a bad frame gives one failure, not one for every pixel.
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                wrong += frame.at(x, y) != (hosttest::patternLit(x, y, c.width, c.height) ? 0xFFFFFFu : 0u);
        EXPECT_EQ(wrong, 0);
        const hosttest::Image shown = hosttest::readPng(base + "-g.png");
        ASSERT_EQ(shown.width, c.width);
        ASSERT_EQ(shown.height, c.height * c.scans);
        wrong = 0;
        for (int y = 0; y < shown.height; ++y)
            for (int x = 0; x < c.width; ++x) wrong += shown.at(x, y) != frame.at(x, y / c.scans);
        EXPECT_EQ(wrong, 0);
        EXPECT_FALSE(std::filesystem::exists(base + "-g.txt"));
        // Back in text at the end: the text dumps, and no frame.
        const std::vector<std::string> rows = hosttest::lines(hosttest::readFile(base + ".txt"));
        // A missing file reads as empty text and gives no rows, so this stops before `rows[0]`.
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0].substr(0, 9), " hosttest");
        EXPECT_FALSE(std::filesystem::exists(base + ".pbm"));
    }
}

} // namespace
