// The dumps: text as UTF-8 with trailing blanks trimmed, attributes in hex, and the picture.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "child.h"
#include "host/bios/bios.h"
#include "host/frontends/dump.h"
#include "host/video/video.h"

namespace {

void put(int row, int column, const char* text, uint8_t attribute) {
    for (int i = 0; text[i]; ++i) {
        uint8_t* cell = video::textMemory() + (row * 80 + column + i) * 2;
        cell[0] = static_cast<uint8_t>(text[i]);
        cell[1] = attribute;
    }
}

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

Picture readPng(const std::string& path) {
    Picture p;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
    image.format = PNG_FORMAT_RGB;
    p.width = static_cast<int>(image.width);
    p.height = static_cast<int>(image.height);
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) p = {};
    return p;
}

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
    put(0, 0, "\xDA\xC4\xC4\xBF   ", 0x1F);
    put(1, 0, "\xB3hi\xB3", 0x1F);
    put(1, 10, "\xB0\xB1\xB2\xDB\x01\x10\x7F", 0x07);
    video::textMemory()[(2 * 80 + 5) * 2] = 0x00; // NUL shows a blank
    video::textMemory()[(2 * 80 + 6) * 2] = 'x';
    const std::vector<std::string> rows = hosttest::lines(host::screenText());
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
    EXPECT_EQ(rows[0].substr(156), "CECE");
    std::string blankRow;
    for (int i = 0; i < 80; ++i) blankRow += "07";
    EXPECT_EQ(rows[24], blankRow);
}

TEST_F(Dump, PictureHasTheScreenGeometryAndColours) {
    put(0, 0, "\xDB ", 0x1E); // full block: yellow over blue
    put(0, 2, "\xDB", 0x8C);  // blinking: shown in its visible phase
    ASSERT_TRUE(host::writeScreenPng(dir_ + "/s.png"));
    Picture p = readPng(dir_ + "/s.png");
    ASSERT_EQ(p.width, 640);
    ASSERT_EQ(p.height, 400);
    EXPECT_EQ(p.at(3, 8)[0], 0xFF); // yellow FFFF55
    EXPECT_EQ(p.at(3, 8)[2], 0x55);
    EXPECT_EQ(p.at(12, 8)[2], 0xAA); // the blank beside it: blue background 0000AA
    EXPECT_EQ(p.at(12, 8)[0], 0x00);
    EXPECT_EQ(p.at(19, 8)[0], 0xFF); // light red FF5555 on black
    EXPECT_EQ(p.at(19, 8)[1], 0x55);

    for (video::Adapter a : {video::Adapter::Vga, video::Adapter::Ega}) {
        video::powerOn(a);
        bios::loadFont8x8(0);
        ASSERT_TRUE(host::writeScreenPng(dir_ + "/tall.png"));
        p = readPng(dir_ + "/tall.png");
        EXPECT_EQ(p.width, 640);
        EXPECT_EQ(p.height, video::textRows() * 8);
    }
}

TEST_F(Dump, MonochromeCardsShowAttributesAsTheyDo) {
    video::powerOn(video::Adapter::Mda);
    put(0, 0, "\xDB", 0x70); // reverse: the block is black on grey
    put(0, 1, "_", 0x01);    // underline
    ASSERT_TRUE(host::writeScreenPng(dir_ + "/m.png"));
    const Picture p = readPng(dir_ + "/m.png");
    ASSERT_EQ(p.width, 640);
    EXPECT_EQ(p.at(3, 8)[0], 0x00);
    EXPECT_EQ(p.at(11, 15)[0], 0xAA); // the underline is grey, not blue
    EXPECT_EQ(p.at(11, 15)[2], 0xAA);
}

} // namespace
