// The adapters' memory and row addressing in graphics modes, and their ports.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/bios/bios.h"
#include "host/video/cp437.h"
#include "host/video/video.h"

namespace {

using video::Adapter;

class Video : public ::testing::Test {
protected:
    // The last argument overwrites a value already in the environment, so the tests do not depend
    // on the caller's DOSHOST_DISPLAY.
    void SetUp() override { setenv("DOSHOST_DISPLAY", "headless", 1); }
};

// Of these registers graphicsLayout reads 1, 6 and 9: 2Dh is 45 clocks, 57h is 87 rows and 03h
// means 4 scan lines. Both mode values set bit 1 (graphics) and bit 3 (video on); 8Ah adds bit 7
// for page 1, which also needs bit 1 of the 03h written to 3BFh.
void herculesGraphics(bool page1) {
    // The 6845 values of 720x348: 45 character clocks of 2 bytes, 87 rows of 4 scan lines.
    constexpr uint8_t crtc[] = {0x35, 0x2D, 0x2E, 0x07, 0x5B, 0x02, 0x57, 0x57, 0x02, 0x03, 0x00, 0x00};
    video::outPort(0x3BF, 0x03);
    for (uint8_t r = 0; r < sizeof crtc; ++r) {
        video::outPort(0x3B4, r);
        video::outPort(0x3B5, crtc[r]);
    }
    video::outPort(0x3B8, page1 ? 0x8A : 0x0A);
}

TEST_F(Video, SegmentsOverlapAsOnThePc) {
    video::powerOn(Adapter::Vga);
    EXPECT_EQ(video::segment(0xB800), video::segment(0xB000) + 0x8000);
    EXPECT_NE(video::segment(0xA000), nullptr);
    EXPECT_EQ(video::segment(0xC000), nullptr);
}

TEST_F(Video, GraphicsModesKeepTheirRowAddressing) {
    const struct {
        Adapter adapter;
        uint8_t mode;
        int width, height;
        uint16_t segment;
        // Mode 06h has two banks, so row 1 opens the second bank at 2000h and row 2 is the next 80
        // bytes of the first. The others are linear: 80, then 160.
        size_t row1, row2; // offsets of pixel rows 1 and 2
    } cases[] = {
        {Adapter::Cga, 0x06, 640, 200, 0xB800, 0x2000, 80},
        {Adapter::Ega, 0x10, 640, 350, 0xA000, 80, 160},
        {Adapter::Vga, 0x12, 640, 480, 0xA000, 80, 160},
        {Adapter::Mcga, 0x11, 640, 480, 0xA000, 80, 160},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        video::powerOn(c.adapter);
        bios::setVideoMode(c.mode);
        ASSERT_FALSE(video::textMode());
        video::GraphicsLayout layout;
        ASSERT_TRUE(video::graphicsLayout(layout));
        EXPECT_EQ(layout.width, c.width);
        EXPECT_EQ(layout.height, c.height);
        const uint8_t* base = video::segment(c.segment);
        EXPECT_EQ(video::graphicsRow(0), base);
        EXPECT_EQ(video::graphicsRow(1), base + c.row1);
        EXPECT_EQ(video::graphicsRow(2), base + c.row2);
        // The height itself is the first row outside the frame.
        EXPECT_EQ(video::graphicsRow(c.height), nullptr);
        bios::setVideoMode(0x03);
        EXPECT_TRUE(video::textMode());
    }
}

TEST_F(Video, HerculesGraphicsIsProgrammedThroughItsPorts) {
    video::powerOn(Adapter::Hercules);
    EXPECT_TRUE(video::textMode());
    herculesGraphics(false);
    ASSERT_FALSE(video::textMode());
    video::GraphicsLayout layout;
    ASSERT_TRUE(video::graphicsLayout(layout));
    EXPECT_EQ(layout.width, 720);
    EXPECT_EQ(layout.height, 348);
    EXPECT_EQ(layout.banks, 4);
    const uint8_t* b000 = video::segment(0xB000);
    EXPECT_EQ(video::graphicsRow(1), b000 + 0x2000);
    EXPECT_EQ(video::graphicsRow(3), b000 + 0x6000);
    EXPECT_EQ(video::graphicsRow(4), b000 + 90);
    // 347 % 4 = 3 picks the bank at 6000h, and 347 / 4 = 86 full rows of 90 bytes come before it
    // there.
    EXPECT_EQ(video::graphicsRow(347), b000 + 0x6000 + 86 * 90);
    herculesGraphics(true);
    EXPECT_EQ(video::graphicsRow(0), video::segment(0xB800));
    // Without the configuration switch the card stays in text.
    video::outPort(0x3BF, 0x00);
    // The mode register still holds 8Ah here, so the configuration bit alone decides.
    EXPECT_TRUE(video::textMode());
    // The BIOS mode set puts the card back into text.
    video::outPort(0x3BF, 0x01);
    video::outPort(0x3B8, 0x0A);
    EXPECT_FALSE(video::textMode());
    bios::setVideoMode(0x07);
    EXPECT_TRUE(video::textMode());
}

// The status port changes with each read on both cards, so only bit 7 is compared. It is held
// against the first read, not a fixed value, because powerOn does not reset the toggle behind it.
TEST_F(Video, OnlyHerculesMovesTheVerticalRetraceBit) {
    for (Adapter a : {Adapter::Hercules, Adapter::Mda}) {
        video::powerOn(a);
        uint8_t seen = 0, first = video::inPort(0x3BA) & 0x80;
        for (int i = 0; i < 8; ++i) seen |= (video::inPort(0x3BA) & 0x80) ^ first;
        EXPECT_EQ(seen != 0, a == Adapter::Hercules);
    }
    video::powerOn(Adapter::Vga);
    EXPECT_EQ(video::inPort(0x3BA), 0xFF); // no monochrome card
}

TEST(CodePage437, MapsBothWays) {
    const struct {
        uint8_t code;
        char32_t unicode;
    } cases[] = {{0x01, 0x263A}, {0x10, 0x25BA}, {0x7F, 0x2302}, {0xB0, 0x2591}, {0xC4, 0x2500},
                 {0xC9, 0x2554}, {0xDB, 0x2588}, {0xE1, 0x00DF}, {0xFF, 0x00A0}, {'A', 'A'}};
    for (const auto& c : cases) {
        EXPECT_EQ(video::cp437ToUnicode(c.code), c.unicode);
        EXPECT_EQ(video::unicodeToCp437(c.unicode), c.code);
    }
    // 00h and 20h both show a blank, so 00h cannot make the round trip: the way back gives 20h.
    EXPECT_EQ(video::cp437ToUnicode(0x00), U' ');
    EXPECT_EQ(video::unicodeToCp437(U' '), 0x20);
    EXPECT_EQ(video::unicodeToCp437(0x4E2D), -1);
}

} // namespace
