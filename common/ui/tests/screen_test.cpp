// Screen and window geometry and drawing, asserted on the text buffer.
#include "common/ui/screen.h"

#include "common/ui/tests/fixture.h"
#include "host/bios/bios.h"

namespace {

using uitest::attrAt;
using uitest::charAt;
using uitest::text;

using ScreenTest = uitest::HostTest;

// Opens each window with a position or size that may not fit, then locates it by its frame corners
// in the text buffer. The same cases check that left() and top() give the first cell inside the
// frame.
TEST_F(ScreenTest, WindowsArePulledBackOnToTheScreen) {
    ui::Screen screen;
    struct Case {
        bool centred;
        int x, y, width, height;
        int column, row;
    };
    // A placed window moves back just far enough: 80 - 60 = 20 for the first case, 25 - 5 = 20 for
    // the second. A centred one starts from cell 40,12 less half its size, so 21x6 gives 40 - 10 =
    // 30 and 12 - 3 = 9.
    const Case cases[] = {
        {false, 30, 2, 60, 5, 20, 2}, // 30 + 60 exceeds 80
        {false, 5, 22, 10, 5, 5, 20}, // 22 + 5 exceeds 25 rows
        {true, 0, 0, 79, 5, 0, 10},   // 40 - 39 = 1, and 1 + 79 exceeds 79
        {true, 0, 0, 20, 7, 30, 9},   // 40 - 10, 12 - 3
        {true, 0, 0, 21, 6, 30, 9},   // halvings round towards zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "window " << c.width << "x" << c.height);
        uitest::pattern();
        auto w = c.centred ? ui::Window::openCentred(screen, c.width, c.height, 0x30)
                           : ui::Window::openAt(screen, c.x, c.y, c.width, c.height, 0x30);
        // 0xDA, 0xBF, 0xC0 and 0xD9 are the single-line corners of code page 437: top left, top
        // right, bottom left, bottom right.
        EXPECT_EQ(charAt(c.column, c.row), 0xDA);
        EXPECT_EQ(charAt(c.column + c.width - 1, c.row), 0xBF);
        EXPECT_EQ(charAt(c.column, c.row + c.height - 1), 0xC0);
        EXPECT_EQ(charAt(c.column + c.width - 1, c.row + c.height - 1), 0xD9);
        EXPECT_EQ(w->left(), c.column + 1);
        EXPECT_EQ(w->top(), c.row + 1);
        // width() is one less than the number of inner columns: a frame 60 wide holds 58 columns
        // and reports 57. height() counts rows the same way.
        EXPECT_EQ(w->width(), c.width - 3); // right - left
        EXPECT_EQ(w->height(), c.height - 3);
    }
}

// Sorts the cells of the screen into window, shadow and the rest while the window is open, then
// compares the full buffer after it has closed.
TEST_F(ScreenTest, ShadowIsDroppedAtTheEdgesAndCloseRestoresExactlyWhatWasCovered) {
    ui::Screen screen;
    struct Case {
        int x, y, width, height;
        bool shadow;
    };
    // The shadow needs two free columns on the right and one free row below. At x 58 it takes
    // columns 78 and 79, at x 59 it would need column 80; at y 18 it takes row 24, at y 19 it
    // would need row 25.
    const Case cases[] = {
        {10, 5, 20, 6, true},   {59, 5, 20, 6, false}, // right edge on column 78
        {58, 5, 20, 6, true},                          // 58 + 20 = 78 leaves the two shadow columns
        {10, 19, 20, 6, false},                        // bottom edge on the last row
        {10, 18, 20, 6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "window at " << c.x << "," << c.y);
        uitest::pattern();
        const std::string before = uitest::snapshot();
        {
            // The window lives in its own block, so that its destructor has put the covered cells
            // back before the snapshots are compared.
            ui::Window w(screen, ui::Window::At{c.x, c.y}, c.width, c.height, 0x30, "T");
            EXPECT_EQ(w.hasShadow(), c.shadow);
            for (int r = 0; r < 25; ++r)
                for (int col = 0; col < 80; ++col) {
                    const bool inside = col >= c.x && col < c.x + c.width && r >= c.y && r < c.y + c.height;
                    // The shadow is shifted two columns right and one row down. For the window at
                    // 10,5 sized 20x6, the right strip is columns 30 to 31 in rows 6 to 11, and
                    // the strip below is row 11 from column 12 to 31.
                    const bool right =
                        col >= c.x + c.width && col < c.x + c.width + 2 && r > c.y && r <= c.y + c.height;
                    const bool under = r == c.y + c.height && col >= c.x + 2 && col < c.x + c.width + 2;
                    // A cell is two bytes, the character and then its attribute, so a row takes
                    // 160 bytes.
                    const size_t at = (r * 80 + col) * 2;
                    if (inside) continue;
                    if (c.shadow && (right || under)) {
                        // A shadow leaves the character readable and changes the attribute alone.
                        EXPECT_EQ(uitest::memory()[at], uint8_t(before[at])) << col << "," << r;
                        EXPECT_EQ(attrAt(col, r), 0x08) << col << "," << r;
                    } else {
                        // ASSERT ends the test at the first wrong cell, so a misplaced shadow does
                        // not report hundreds of them.
                        ASSERT_EQ(uitest::memory()[at + 1], uint8_t(before[at + 1])) << col << "," << r;
                    }
                }
        }
        EXPECT_EQ(uitest::snapshot(), before);
    }
}

TEST_F(ScreenTest, ShadowOverAMediumShadeCellGoesBlack) {
    ui::Screen screen;
    screen.fillRow(0, 6, 80, 0x1F, 0xB1);
    screen.shade(0, 6, 4, 2);
    EXPECT_EQ(attrAt(0, 6), 0x00);
    EXPECT_EQ(charAt(0, 6), 0xB1);
    // Row 7 lay in the two-row shadow above, so it is filled afresh. Shading four columns must
    // then change columns 0 to 3 and leave column 4 alone.
    screen.fillRow(0, 7, 80, 0x1F, 'x');
    screen.shade(0, 7, 4, 1);
    EXPECT_EQ(attrAt(3, 7), 0x08);
    EXPECT_EQ(attrAt(4, 7), 0x1F);
}

// The inner window covers cells of the outer one, so it has to close first. The block ensures
// this, as C++ destroys locals in the reverse order of their construction.
TEST_F(ScreenTest, NestedWindowsCloseInReverseOrderAndRestoreTheScreen) {
    ui::Screen screen;
    uitest::pattern();
    const std::string before = uitest::snapshot();
    {
        ui::Window outer(screen, ui::Window::Centred{}, 40, 12, 0x30);
        EXPECT_EQ(ui::topWindow(), &outer);
        ui::Window inner(outer, ui::Window::At{3, 2}, 20, 5, 0x70);
        EXPECT_EQ(ui::topWindow(), &inner);
        EXPECT_EQ(inner.below(), &outer);
        // Placed relative to the outer window's inner area.
        EXPECT_EQ(charAt(outer.left() + 3, outer.top() + 2), 0xDA);
    }
    EXPECT_EQ(ui::topWindow(), nullptr);
    EXPECT_EQ(uitest::snapshot(), before);
}

TEST_F(ScreenTest, TitleSitsOnTheTopFrameAndWrapsOntoTheFirstInnerRow) {
    ui::Screen screen;
    ui::Window w(screen, ui::Window::At{10, 3}, 10, 5, 0x30, "ABCDEFGHIJ~KL");
    // Inner columns 11 to 18; the title starts at inner column 1 of the frame row.
    EXPECT_EQ(text(10, 3, 10), "\xDA\xC4"
                               "ABCDEFG\xBF");
    EXPECT_EQ(text(11, 4, 8), "HIJKL   ");
    EXPECT_EQ(attrAt(14, 4), ui::style.windowHotColour);
    EXPECT_EQ(w.title(), "ABCDEFGHIJ~KL");
    // The cursor is back at the inner origin after the title, so the first text written would go
    // over the wrapped part.
    EXPECT_EQ(w.column(), 0);
    EXPECT_EQ(w.row(), 0);
}

TEST_F(ScreenTest, MarkedTextShowsHotKeysAndDoubledTildes) {
    ui::Screen screen;
    screen.setColour(0x1F);
    screen.setHotColour(0x1E);
    screen.moveTo(0, 0);
    // A doubled tilde gives one plain tilde and a single one makes the next character hot. The
    // cells are a, ~, b, X, c, which puts the hot X in column 3 and the cursor in column 5.
    screen.writeMarked("a~~b~Xc~");
    EXPECT_EQ(text(0, 0, 5), "a~bXc"); // the trailing "~" ends the text
    EXPECT_EQ(attrAt(1, 0), 0x1F);
    EXPECT_EQ(attrAt(3, 0), 0x1E);
    EXPECT_EQ(screen.column(), 5);

    ui::Window w(screen, ui::Window::At{0, 5}, 20, 5, 0x30);
    w.write("p~q"); // plain writing shows the tilde
    EXPECT_EQ(text(1, 6, 3), "p~q");
}

TEST_F(ScreenTest, AlignmentPlacesTheNextText) {
    ui::Screen screen;
    ui::Window w(screen, ui::Window::At{10, 5}, 22, 6, 0x30); // inner 11..30, width() 19
    struct Case {
        ui::Screen* on;
        char align;
        int from; // cursor column before, screen coordinates
        const char* text;
        int column; // where the text starts
        const char* shown;
    };
    // Small letters align to the whole surface, capitals to the cursor. On the screen 'c' gives 40
    // - 2 = 38 and 'f' gives 80 - 4 = 76; from column 40, 'C' centres on the cursor at 38 and 'F'
    // ends just before it, starting at 36. In the window 'f' counts from width(), 19 - 4 = 15,
    // which leaves the last inner column free.
    const Case cases[] = {
        {&screen, 'c', 0, "abcd", 38, "abcd"},
        {&screen, 'f', 0, "abcd", 76, "abcd"},
        {&screen, 'C', 40, "abcd", 38, "abcd"},
        {&screen, 'F', 40, "abcd", 36, "abcd"},
        {&w, 'c', 0, "abcd", 11 + 7, "abcd"},
        {&w, 'f', 0, "abcd", 11 + 15, "abcd"},
        // Left of the inner area: moved to the edge, leading characters dropped.
        {&w, 'F', 13, "abcdef", 11, "ef"},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "align " << c.align << " " << c.text);
        // Screen cases take a new row each, 0 to 3, above the window. Window cases share inner row
        // 1, which is why the window is cleared after each of them.
        const int r = c.on == &screen ? row++ : 1;
        // moveTo counts from the surface's own origin, so left() is taken off the screen column:
        // 13 - 11 = 2 for the last case.
        c.on->moveTo(c.from - c.on->left(), r);
        c.on->command(c.align);
        c.on->writeMarked(""); // an empty text keeps the alignment pending
        c.on->writeMarked(c.text);
        const int screenRow = r + c.on->top();
        EXPECT_EQ(text(c.column, screenRow, static_cast<int>(strlen(c.shown))), c.shown);
        if (c.on == &w) w.clear();
    }
}

TEST_F(ScreenTest, CursorCommandsStopAtTheScreenEdges) {
    ui::Screen screen;
    screen.moveTo(79, 24);
    screen.command('R').command('D');
    EXPECT_EQ(screen.column(), 79);
    EXPECT_EQ(screen.row(), 24);
    screen.moveTo(0, 0);
    // 'x' is no cursor command here and must leave the position as it is.
    screen.command('L').command('U').command('x');
    EXPECT_EQ(screen.column(), 0);
    EXPECT_EQ(screen.row(), 0);
    screen.command('R').command('D');
    EXPECT_EQ(screen.column(), 1);
    EXPECT_EQ(screen.row(), 1);
}

TEST_F(ScreenTest, WritingAtTheLastCellScrollsTheWholeScreen) {
    ui::Screen screen;
    uitest::pattern();
    const std::string row1 = text(0, 1, 80);
    screen.setColour(0x4E);
    screen.moveTo(79, 24);
    // Filling the last cell moves the cursor past the end, which scrolls at once: the Z ends up on
    // row 23 and the cursor at the start of an empty row 24.
    screen.write("Z");
    EXPECT_EQ(text(0, 0, 80), row1);
    EXPECT_EQ(charAt(79, 23), 'Z');
    EXPECT_EQ(attrAt(79, 23), 0x4E);
    EXPECT_EQ(text(0, 24, 80), std::string(80, ' '));
    // The new row comes in as 0x07, not in the current colour 0x4E; a window's scroll does use its
    // current colour.
    EXPECT_EQ(attrAt(0, 24), 0x07);
    EXPECT_EQ(screen.column(), 0);
    EXPECT_EQ(screen.row(), 24);

    // Without scrolling the cursor stays on the last row, at its start.
    uitest::pattern();
    const std::string before = text(0, 0, 80);
    screen.setScrolls(false);
    screen.moveTo(78, 24);
    // X and Y fill columns 78 and 79, then Z wraps to column 0 of the same row and overwrites what
    // was there.
    screen.write("XYZ");
    EXPECT_EQ(text(0, 0, 80), before);
    EXPECT_EQ(text(78, 24, 2), "XY");
    EXPECT_EQ(charAt(0, 24), 'Z');
}

TEST_F(ScreenTest, WindowTextWrapsAtItsRightColumnAndScrollsItsInnerArea) {
    ui::Screen screen;
    uitest::pattern();
    ui::Window w(screen, ui::Window::At{10, 5}, 8, 4, 0x30); // inner 11..16, rows 6..7
    w.setColour(0x1F);
    // Six columns take "abcdef", "gh" goes to the second row, and the line feed there pushes
    // "abcdef" out at the top. "xy" then starts the emptied bottom row.
    w.write("abcdefgh\r\nxy");
    // The second row filled, then the line feed scrolled the inner area up one row.
    EXPECT_EQ(text(11, 6, 6), "gh    ");
    EXPECT_EQ(text(11, 7, 6), "xy    ");
    EXPECT_EQ(attrAt(16, 7), 0x1F); // the BIOS scroll fills with the current colour
    EXPECT_EQ(text(10, 5, 8), "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xBF"); // the frame stays
    EXPECT_EQ(w.column(), 2);
    EXPECT_EQ(w.row(), 1);
}

TEST_F(ScreenTest, PaintFillAndScrollKeepToTheirRectangles) {
    ui::Screen screen;
    uitest::pattern();
    std::string before = uitest::snapshot();
    screen.paint(5, 5, 10, 1, 0x4F); // one row high: nothing
    screen.paint(5, 5, 1, 10, 0x4F);
    screen.scrollUp(5, 5, 10, 1);
    screen.scrollDown(5, 5, 1, 10);
    // A count of zero or less must write nothing and not wrap round to a huge length.
    screen.fillRow(5, 5, 0, 0x4F, 'x');
    screen.fillRow(5, 5, -3, 0x4F, 'x');
    EXPECT_EQ(uitest::snapshot(), before);

    // The 2x2 rectangle covers columns and rows 5 to 6, so column 7 is the first that has to keep
    // its attribute.
    screen.paint(5, 5, 2, 2, 0x4F);
    EXPECT_EQ(attrAt(6, 6), 0x4F);
    EXPECT_EQ(charAt(6, 6), uint8_t(before[(6 * 80 + 6) * 2]));
    EXPECT_EQ(attrAt(7, 6), uint8_t(before[(6 * 80 + 7) * 2 + 1]));

    uitest::pattern();
    const std::string r5 = text(0, 5, 80), r6 = text(0, 6, 80), r7 = text(0, 7, 80);
    screen.scrollUp(0, 5, 80, 3);
    EXPECT_EQ(text(0, 5, 80), r6);
    EXPECT_EQ(text(0, 6, 80), r7);
    EXPECT_EQ(text(0, 7, 80), r7); // the bottom row keeps its content
    // The rows now hold r6, r7, r7. Moving down copies row 6 to row 7 and row 5 to row 6, while
    // the top row keeps its content, which gives r6, r6, r7.
    screen.scrollDown(0, 5, 80, 3);
    EXPECT_EQ(text(0, 5, 80), r6);
    EXPECT_EQ(text(0, 6, 80), r6);
    EXPECT_EQ(text(0, 7, 80), r7);

    // Cells off the screen are never touched.
    uitest::pattern();
    before = uitest::snapshot();
    // Only columns 78 and 79 of the ten exist; the second call covers columns -5 to -1 and so
    // writes nothing.
    screen.fillRow(78, 24, 10, 0x4F, 'x');
    screen.fillRow(-5, 0, 5, 0x4F, 'x');
    EXPECT_EQ(text(78, 24, 2), "xx");
    // 24 * 160 + 156 is the byte offset of cell 78,24, so everything before the two filled cells
    // is compared.
    EXPECT_EQ(uitest::snapshot().substr(0, 24 * 160 + 156), before.substr(0, 24 * 160 + 156));
}

TEST_F(ScreenTest, WindowOperationsTakeInnerCoordinates) {
    ui::Screen screen;
    uitest::pattern();
    // The inner origin is 11,6, one cell inside the frame. It is added to the coordinates below:
    // 2,3 becomes screen cell 13,9 and 1,1 becomes 12,7.
    ui::Window w(screen, ui::Window::At{10, 5}, 20, 8, 0x30);
    w.fillRow(0, 0, 3, 0x4F, 'q');
    EXPECT_EQ(text(11, 6, 3), "qqq");
    w.paint(0, 1, 2, 2, 0x5F);
    EXPECT_EQ(attrAt(11, 7), 0x5F);
    w.moveTo(2, 3);
    EXPECT_EQ(w.column(), 2);
    w.write("k");
    EXPECT_EQ(charAt(13, 9), 'k');
    w.placeCursor(1, 1);
    uint8_t row, column;
    bios::cursorPosition(row, column);
    EXPECT_EQ(column, 12);
    EXPECT_EQ(row, 7);
    // fillRow and paint take their colour as an argument and leave the window's current colour
    // unchanged.
    EXPECT_EQ(w.colour(), 0x30);
    w.setColour(0x1E);
    w.clear();
    EXPECT_EQ(text(11, 6, 18), std::string(18, ' '));
    EXPECT_EQ(attrAt(11, 6), 0x1E);
    EXPECT_EQ(charAt(10, 6), 0xB3);
}

TEST_F(ScreenTest, SavedCellsComeBackRowByRow) {
    ui::Screen screen;
    uitest::pattern();
    const std::string before = uitest::snapshot();
    // The caller supplies the buffer: width times height cells of two bytes each.
    uint8_t buffer[6 * 3 * 2];
    screen.saveCells(70, 10, 6, 3, buffer);
    screen.clear();
    EXPECT_EQ(charAt(72, 11), ' ');
    EXPECT_EQ(attrAt(72, 11), 0x07);
    screen.restoreCells(70, 10, 6, 3, buffer);
    const std::string after = uitest::snapshot();
    // Looks one row and a few columns beyond the saved block, so that cells restored in the wrong
    // place show up against the cleared screen.
    for (int r = 9; r <= 13; ++r)
        for (int c = 68; c < 80; ++c) {
            const size_t at = (r * 80 + c) * 2;
            const bool inside = r >= 10 && r < 13 && c >= 70 && c < 76;
            EXPECT_EQ(after.substr(at, 2), inside ? before.substr(at, 2) : std::string(" \x07"))
                << c << "," << r;
        }
}

TEST_F(ScreenTest, CursorIsHiddenAndShownThroughBitFiveOfItsShape) {
    bios::setCursorShape(6, 7);
    ui::Screen::cursorOff();
    uint8_t start, end;
    bios::cursorShape(start, end);
    // 6 with bit 5 (0x20) set is 0x26. The scan lines survive, so cursorOn can bring back the old
    // shape by clearing the bit.
    EXPECT_EQ(start, 0x26);
    EXPECT_EQ(end, 7);
    ui::Screen::cursorOn();
    bios::cursorShape(start, end);
    EXPECT_EQ(start, 6);
}

TEST_F(ScreenTest, RowsComeFromTheBiosAndTallModeFromTheAdapter) {
    struct Case {
        video::Adapter adapter;
        int rows, tall;
    };
    const Case cases[] = {
        {video::Adapter::Vga, 25, 50},
        {video::Adapter::Ega, 25, 43},
        {video::Adapter::Cga, 25, 25}, // keeps no rows byte: 0 means 25
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.adapter));
        // Powering on again undoes the tall mode of the case before, so each adapter starts from
        // 25 rows.
        video::powerOn(c.adapter);
        ui::Screen screen;
        EXPECT_EQ(screen.rows(), c.rows);
        EXPECT_EQ(screen.height(), c.rows);
        EXPECT_EQ(screen.tallMode(), c.tall);
        // tallMode() also has to update the count of the screen object it is called on.
        EXPECT_EQ(screen.rows(), c.tall);
        EXPECT_EQ(video::textRows(), c.tall);
        ui::Screen after; // a later screen reads the new rows byte
        EXPECT_EQ(after.rows(), c.adapter == video::Adapter::Cga ? 25 : c.tall);
    }
}

} // namespace
