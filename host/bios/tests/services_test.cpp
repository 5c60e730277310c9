// INT 10h and INT 11h on the text buffer, per adapter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "host/bios/bios.h"
#include "host/video/video.h"

namespace {

using video::Adapter;

// Tests start on a VGA in 80-column text; those about other adapters call powerOn again
// themselves.
class Services : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DOSHOST_DISPLAY", "headless", 1);
        video::powerOn(Adapter::Vga);
    }
    // Every cell gets its own character (the row's letter) and attribute (the column).
    static void pattern() {
        for (int r = 0; r < video::textRows(); ++r)
            for (int c = 0; c < 80; ++c) {
                // On 25 rows the letters run from 'A' to 'Y', so a cell's character tells which
                // row it came from.
                cell(r, c)[0] = static_cast<uint8_t>('A' + r);
                cell(r, c)[1] = static_cast<uint8_t>(c);
            }
    }
    // A cell is two bytes, character then attribute, at 80 cells a row: row 24, column 79 starts
    // at (24 * 80 + 79) * 2 = 3998.
    static uint8_t* cell(int r, int c) { return video::textMemory() + (r * 80 + c) * 2; }
};

TEST_F(Services, ScrollMovesTheRectangleAndFillsWithTheAttribute) {
    pattern();
    // Two lines up within rows 5 to 9 and columns 10 to 20, both ends included: row 7 lands on 5
    // and row 9 on 7, which leaves 8 and 9 to be filled.
    bios::scrollUp(2, 0x1E, 5, 10, 9, 20);
    EXPECT_EQ(cell(5, 10)[0], 'A' + 7);
    EXPECT_EQ(cell(7, 20)[0], 'A' + 9);
    EXPECT_EQ(cell(7, 20)[1], 20);
    for (int r = 8; r <= 9; ++r) {
        EXPECT_EQ(cell(r, 10)[0], ' ');
        EXPECT_EQ(cell(r, 20)[1], 0x1E);
    }
    // Outside the rectangle nothing moved.
    EXPECT_EQ(cell(5, 9)[0], 'A' + 5);
    // One cell beyond the right, bottom and top edges in turn, where an error of one in the bounds
    // would show.
    EXPECT_EQ(cell(5, 21)[0], 'A' + 5);
    EXPECT_EQ(cell(10, 15)[0], 'A' + 10);
    EXPECT_EQ(cell(4, 15)[0], 'A' + 4);

    pattern();
    // Rows 0 to 3 go down by one: 'A' lands on row 1, 'C' on row 3, the 'D' of row 3 is lost, and
    // row 4 keeps its 'E'.
    bios::scrollDown(1, 0x70, 0, 0, 3, 79);
    EXPECT_EQ(cell(0, 0)[0], ' ');
    EXPECT_EQ(cell(0, 79)[1], 0x70);
    EXPECT_EQ(cell(1, 5)[0], 'A');
    EXPECT_EQ(cell(3, 5)[0], 'C');
    EXPECT_EQ(cell(4, 5)[0], 'E');
}

TEST_F(Services, ScrollOfZeroOrTooManyLinesBlanksTheRectangle) {
    // The rectangle is five rows high, so these are the special value 0, exactly its height, and
    // far more than it.
    for (uint8_t lines : {0, 5, 200}) {
        pattern();
        bios::scrollUp(lines, 0x4F, 2, 3, 6, 7);
        for (int r = 2; r <= 6; ++r)
            for (int c = 3; c <= 7; ++c) {
                EXPECT_EQ(cell(r, c)[0], ' ');
                EXPECT_EQ(cell(r, c)[1], 0x4F);
            }
        EXPECT_EQ(cell(7, 3)[0], 'A' + 7);
    }
    // A rectangle reaching past the screen is cut at its edges.
    pattern();
    // Row 255 and column 255 are cut to 24 and 79; row 19, just above the rectangle, must stay.
    bios::scrollDown(0, 0x07, 20, 70, 255, 255);
    EXPECT_EQ(cell(24, 79)[0], ' ');
    EXPECT_EQ(cell(19, 79)[0], 'A' + 19);
}

TEST_F(Services, CursorPositionAndShapeAreKept) {
    uint8_t start = 0, end = 0, row = 0, column = 0;
    bios::cursorShape(start, end);
    EXPECT_EQ(start, 6);
    EXPECT_EQ(end, 7);
    bios::setCursorShape(0x26, 7);
    bios::cursorShape(start, end);
    EXPECT_EQ(start, 0x26);
    EXPECT_TRUE(video::cursorHidden(video::cursor()));
    bios::setCursorShape(0x06, 7);
    EXPECT_FALSE(video::cursorHidden(video::cursor()));
    bios::setCursorPosition(24, 79);
    bios::cursorPosition(row, column);
    EXPECT_EQ(row, 24);
    EXPECT_EQ(column, 79);
}

TEST_F(Services, AdapterQueriesAnswerAsEachAdapter) {
    // One row per adapter: what it answers after power-on and, in the last two fields, the rows of
    // the screen and the rows byte once the 8x8 font is loaded.
    const struct {
        Adapter adapter;
        uint8_t mode;
        uint16_t segment;
        uint16_t equipmentVideo;
        bool combination;
        uint8_t active;
        uint8_t ega;
        int tallRows;
        uint8_t tallRowsByte;
    } cases[] = {
        {Adapter::Vga, 0x03, 0xB800, 0x20, true, 0x08, 0x03, 50, 49},
        {Adapter::Ega, 0x03, 0xB800, 0x20, true, 0x04, 0x03, 43, 42},
        {Adapter::Mcga, 0x03, 0xB800, 0x20, true, 0x0C, 0x10, 50, 49},
        {Adapter::Cga, 0x03, 0xB800, 0x20, false, 0, 0x10, 25, 0},
        {Adapter::Mda, 0x07, 0xB000, 0x30, false, 0, 0x10, 25, 0},
        {Adapter::Hercules, 0x07, 0xB000, 0x30, false, 0, 0x10, 25, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.adapter));
        video::powerOn(c.adapter);
        EXPECT_EQ(bios::videoMode(), c.mode);
        EXPECT_EQ(video::textSegment(), c.segment);
        EXPECT_EQ(video::textMemory(), video::segment(c.segment));
        // The mask keeps the two bits for the initial video mode: 0x20 is 80-column colour, 0x30
        // monochrome.
        EXPECT_EQ(bios::equipmentWord() & 0x30, c.equipmentVideo);
        uint8_t active = 0xFF, alternate = 0xFF;
        EXPECT_EQ(bios::displayCombination(active, alternate), c.combination);
        // Without a combination code the call's outputs have no defined answer here, so they are
        // not compared.
        if (c.combination) {
            EXPECT_EQ(active, c.active);
        }
        EXPECT_EQ(bios::egaInformation(), c.ega);
        // The byte holds the rows less one, 24 for 25 rows. Adapters with 0 in the table answer 0
        // both before and after the font call.
        EXPECT_EQ(bios::rowsByte(), c.tallRowsByte ? 24 : 0);
        bios::loadFont8x8(0);
        bios::selectFontBlock(0);
        // An 8-line font fits 50 times into 400 scan lines and 43 times into the EGA's 350; the
        // adapters without loadable fonts stay at 25 rows.
        EXPECT_EQ(video::textRows(), c.tallRows);
        EXPECT_EQ(bios::rowsByte(), c.tallRowsByte);
        // A mode set goes back to 25 rows.
        bios::setVideoMode(c.mode);
        EXPECT_EQ(video::textRows(), 25);
    }
}

TEST_F(Services, ModeSetClearsUnlessBitSevenAndRefusesMissingModes) {
    video::textMemory()[0] = 'X';
    // 0x83 is mode 3 with bit 7 set, which keeps the buffer.
    bios::setVideoMode(0x83);
    EXPECT_EQ(video::textMemory()[0], 'X');
    bios::setVideoMode(0x03);
    EXPECT_EQ(video::textMemory()[0], ' ');
    EXPECT_EQ(video::textMemory()[1], 0x07);

    video::powerOn(Adapter::Cga);
    // 0x12 is a VGA graphics mode, so on a CGA the call must leave mode 3 in force.
    bios::setVideoMode(0x12);
    EXPECT_EQ(bios::videoMode(), 0x03);
    EXPECT_TRUE(video::textMode());
}

} // namespace

namespace {

TEST_F(Services, TeletypeWritesAtTheCursorAndScrollsAtTheBottom) {
    bios::setCursorPosition(24, 78);
    // Teletype writes the character only, so the attribute put here must still be under the 'a'
    // afterwards.
    cell(24, 78)[1] = 0x1E;
    for (uint8_t c : {'a', 'b', 'c'}) bios::teletype(c);
    EXPECT_EQ(cell(23, 78)[0], 'a'); // the screen moved up one row when the line wrapped
    EXPECT_EQ(cell(23, 78)[1], 0x1E);
    EXPECT_EQ(cell(23, 79)[0], 'b');
    EXPECT_EQ(cell(24, 0)[0], 'c');
    uint8_t row = 0, column = 0;
    bios::cursorPosition(row, column);
    EXPECT_EQ(row, 24);
    EXPECT_EQ(column, 1);
    // From column 1 the first backspace goes to 0 and the second stays there, so x replaces the c.
    // The line feed on the bottom row scrolls x to row 23, and y takes its old place.
    for (uint8_t c : {'\b', '\b', 'x', '\r', '\n', 'y'}) bios::teletype(c);
    EXPECT_EQ(cell(23, 0)[0], 'x');
    EXPECT_EQ(cell(24, 0)[0], 'y');
}

} // namespace
