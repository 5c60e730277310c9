// Event reading through the key script and the virtual clock: keys, clicks, double clicks,
// scroll bars and the idle handler.
#include "common/ui/events.h"

#include <vector>

#include "common/ui/screen.h"
#include "common/ui/tests/fixture.h"
#include "host/bios/bios.h"

namespace {

// Feeds scripted keys and mouse actions to the event reader and checks the codes that come back. A
// test starts the script and the mouse, creates a screen or window, and then reads events one at a
// time; the base fixture has already switched to the virtual clock, so waits are counted in
// scripted ticks. The tests that loop over cases stop the mouse at the end of a round and start it
// again with the next script. The scroll bar tests first check the arithmetic between positions
// and cells, then the drawing, then the clicks that depend on both.
class EventTest : public uitest::HostTest {
protected:
    // A bad script fails the test inside the helper, but a fatal assertion leaves only the
    // function it stands in, so the mouse is still started.
    void start(const std::string& keys) {
        script(keys);
        ui::startMouse();
    }
    void TearDown() override { ui::stopMouse(); }
};

TEST_F(EventTest, AWaitingKeyIsReadBeforeTheMouse) {
    start("x{click 3 4}");
    ui::Screen screen;
    EXPECT_TRUE(ui::mousePresent());
    EXPECT_EQ(ui::readEvent(screen, 0), 'x');
    EXPECT_EQ(ui::readEvent(screen, 0), ui::kClick);
    // The event code does not carry the place of the click; it is read from the screen after the
    // event.
    EXPECT_EQ(screen.mouseColumn(), 3);
    EXPECT_EQ(screen.mouseRow(), 4);
}

TEST_F(EventTest, KeysWithoutACharacterAreOffsetBy256) {
    start("{A-B}{A-5}{F10}{S-Tab}{C-Left}a{Esc}");
    ui::Screen screen;
    // Alt+B has scan code 0x30 and arrives as 0x130; Alt+5 has 124 and arrives as 380. A plain
    // letter keeps its character code.
    const uint16_t expected[] = {0x130, 380, ui::kF10, ui::kShiftTab, 0x173, 'a', ui::kEsc};
    for (uint16_t e : expected) EXPECT_EQ(ui::readEvent(screen, 0), e);
}

// The event is passed by reference and may be rewritten. For Alt with a letter, both the result
// and the event become the capital; for Alt with a digit, only the result is the digit, so 380
// gives '5' and stays 380.
TEST_F(EventTest, HotKeysMenuKeysAndUpperCase) {
    struct Case {
        uint16_t event;
        uint16_t hot;        // what hotKeyOf returns
        uint16_t eventAfter; // the event after hotKeyOf
        bool menuKey;
    };
    const Case cases[] = {
        {0x130, 'B', 'B', true},   // Alt+B
        {0x11E, 'A', 'A', true},   // Alt+A
        {0x12C, 'Z', 'Z', true},   // Alt+Z
        {0x110, 'Q', 'Q', true},   // Alt+Q
        {380, '5', 380, true},     // Alt+5 keeps its event
        {0x181, '0', 0x181, true}, // Alt+0
        {0x178, '1', 0x178, true},
        {ui::kF1, ui::kF1, ui::kF1, false},
        {'b', 'b', 'b', false},
        {0x11A, 0x11A, 0x11A, true}, // Alt with a bracket: a menu key, not a letter
        {ui::kClick, ui::kClick, ui::kClick, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        uint16_t e = c.event;
        EXPECT_EQ(ui::hotKeyOf(e), c.hot);
        EXPECT_EQ(e, c.eventAfter);
        // The menu check takes the event from the table, because the copy may have been changed by
        // the call before.
        EXPECT_EQ(ui::isMenuKey(c.event), c.menuKey);
    }
    for (auto [in, out] : std::vector<std::pair<uint16_t, uint16_t>>{
             {'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'1', '1'}, {' ', ' '}, {ui::kHome, ui::kHome}}) {
        uint16_t e = in;
        EXPECT_EQ(ui::toUpperKey(e), out);
        EXPECT_EQ(e, out);
    }
}

// The limit is inclusive: 17 ticks apart is still a double click, 18 is not. The cell must be the
// same, but the button need not be, and a first right click reads as Enter.
TEST_F(EventTest, TwoClicksOnOneCellWithinSeventeenTicksAreADoubleClick) {
    struct Case {
        const char* keys;
        uint16_t second;
    };
    const Case cases[] = {
        {"{click 5 6}{wait 17}{click 5 6}", ui::kDoubleClick},
        {"{click 5 6}{wait 18}{click 5 6}", ui::kClick},
        {"{click 5 6}{wait 2}{click 6 6}", ui::kClick}, // another cell
        {"{dclick 5 6}", ui::kDoubleClick},
        {"{click 5 6}{rclick 5 6}", ui::kDoubleClick}, // the right button after a left click
        // Every reading with the left button up counts as its release.
        {"{rclick 5 6}{rclick 5 6}", ui::kDoubleClick},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        bios::clock::useVirtual(true);
        start(std::string(c.keys) + "{wait 30}");
        ui::Screen screen;
        const uint16_t first = ui::readEvent(screen, 0);
        EXPECT_EQ(first, std::string(c.keys).starts_with("{rclick") ? ui::kEnter : ui::kClick);
        EXPECT_EQ(ui::readEvent(screen, 0), c.second);
        ui::stopMouse();
    }
}

TEST_F(EventTest, TheIdleHandlerRunsEveryIntervalWhileTheReaderWaits) {
    // Static, so that the handler can reach it without capturing anything. It outlives the test
    // body, hence the clearing before use.
    static std::vector<uint32_t> calls;
    calls.clear();
    start("{wait 200}x");
    ui::Screen screen;
    screen.idleInterval = 36;
    screen.idleHandler = [](ui::Screen&) { calls.push_back(bios::ticks()); };
    EXPECT_EQ(ui::readEvent(screen, 0), 'x');
    ASSERT_GE(calls.size(), 5u);
    // The handler runs once more than the interval has passed, so 36 gives a call every 37 ticks.
    // A wait of 200 ticks has room for five, which also ensures that this loop compares something.
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(calls[i] - calls[i - 1], 37u);

    calls.clear();
    script("{wait 100}y");
    // An interval of 0 turns the handler off even though it is still set.
    screen.idleInterval = 0;
    EXPECT_EQ(ui::readEvent(screen, 0), 'y');
    EXPECT_TRUE(calls.empty());
}

TEST_F(EventTest, KeyFiltersSeeEveryKeyOfTheirScreen) {
    // The filter is declared before the screen that points to it, so it is destroyed after the
    // screen.
    struct Swap : ui::KeyFilter {
        uint16_t filter(ui::Screen&, uint16_t event) override { return event == 'a' ? 'b' : event; }
    } swap;
    start("ac");
    ui::Screen screen;
    // The filter sits in the second slot, which shows that a filter need not be in the first.
    screen.keyFilters[1] = &swap;
    EXPECT_EQ(ui::readEvent(screen, 0), 'b');
    EXPECT_EQ(ui::readEvent(screen, 0), 'c');
}

TEST_F(EventTest, PositionsSpreadEvenlyOverTheTrack) {
    using B = ui::ScrollBar;
    // 20 positions on 9 cells: the first two cells take 3, the others 2.
    const int cellOf20[] = {0, 0, 0, 1, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8};
    for (int p = 0; p < 20; ++p) EXPECT_EQ(B::cellOfPosition(20, 9, p), cellOf20[p]) << p;
    // 4 positions on 9 cells: the first position takes 3 cells, the others 2.
    const int positionOf4[] = {0, 0, 0, 1, 1, 2, 2, 3, 3};
    for (int c = 0; c < 9; ++c) EXPECT_EQ(B::positionOfCell(4, 9, c), positionOf4[c]) << c;
    EXPECT_EQ(B::cellOfPosition(4, 9, 1), 3);
    // A list without positions gives the first cell and must not divide by zero.
    EXPECT_EQ(B::cellOfPosition(0, 9, 0), 0);
    EXPECT_EQ(B::cellOfPosition(20, 9, 20), 8); // the total itself: the last cell

    // Over all these sizes the cell stays on the track, never moves back as the position grows,
    // and starts at or before the position it was computed from.
    for (int total = 1; total <= 40; ++total)
        for (int cells = 1; cells <= 12; ++cells) {
            for (int p = 0; p < total; ++p) {
                const int cell = B::cellOfPosition(total, cells, p);
                ASSERT_TRUE(cell >= 0 && cell < cells);
                ASSERT_LE(B::positionOfCell(total, cells, cell), p);
                if (p > 0) {
                    ASSERT_GE(cell, B::cellOfPosition(total, cells, p - 1));
                }
            }
            for (int c = 0; c < cells; ++c) {
                const int p = B::positionOfCell(total, cells, c);
                // Where every cell holds a position, the thumb comes back to the same cell.
                if (total >= cells) {
                    // With fewer positions than cells this cannot hold: for 4 on 9, cell 1 gives
                    // position 0, which belongs to cell 0.
                    ASSERT_EQ(B::cellOfPosition(total, cells, p), c) << total << " " << cells;
                }
            }
        }
}

TEST_F(EventTest, ScrollBarDrawsItsTrackArrowsAndThumb) {
    start("");
    ui::Screen screen;
    ui::Window w(screen, ui::Window::At{10, 2}, 30, 16, 0x30);
    ui::ScrollPosition position{90, 45};
    ui::ScrollBar bar(w, &position, 0x70);
    // The bar runs from row 0 to row 10 of column 20. The two ends are arrows, which leaves nine
    // cells for the track, so the thumb's row is its cell plus one.
    bar.place(20, 0, 10);
    // The cursor and colour are set just before drawing so that the checks below can tell whether
    // the bar puts them back.
    w.moveTo(3, 4);
    w.setColour(0x1E);
    bar.update();
    const int x = w.left() + 20, y = w.top();
    EXPECT_EQ(uitest::charAt(x, y), 0x1E);
    EXPECT_EQ(uitest::charAt(x, y + 10), 0x1F);
    EXPECT_EQ(uitest::charAt(x, y + 4), 0xB1);
    EXPECT_EQ(uitest::charAt(x, y + 5), 0xFE); // 45 of 90 on 9 cells: cell 4
    EXPECT_EQ(uitest::attrAt(x, y + 5), 0x70);
    EXPECT_EQ(bar.thumb(), 5);
    EXPECT_EQ(w.column(), 3);
    EXPECT_EQ(w.row(), 4);
    EXPECT_EQ(w.textColour(), 0x1E);

    ui::HScrollBar h(w, &position, 0x70);
    // Seven cells, five of them track, at 18 positions each: 45 falls in cell 2, the fourth
    // character counting the arrow.
    h.place(12, 0, 6);
    h.update();
    EXPECT_EQ(uitest::text(w.left(), w.top() + 12, 7), "\x11\xB1\xB1\xFE\xB1\xB1\x10");
}

TEST_F(EventTest, ClicksOnAScrollBarBecomeScrollingCodes) {
    struct Case {
        bool horizontal;
        uint16_t current;
        int along; // cell along the bar, from its first arrow
        uint16_t event;
        uint16_t positionAfter;
    };
    // The 90 positions give each of the nine cells ten. Position 45 puts the thumb on cell 5 along
    // the bar, so cell 2 is a page back and cell 8 a page on. Releasing it in place gives 40, the
    // first position of that cell.
    const Case cases[] = {
        {false, 45, 0, ui::kBarUp, 45},      {false, 45, 10, ui::kBarDown, 45},
        {false, 45, 2, ui::kPgUp, 45},       {false, 45, 8, ui::kPgDn, 45},
        {false, 45, 5, ui::kBarDrag, 40},   // released where it was: the first position of the cell
        {false, 0, 1, ui::kBarTop, 0},      // thumb next to the first arrow
        {false, 89, 9, ui::kBarBottom, 90}, // next to the last arrow: the total count
        {true, 45, 0, ui::kBarLeft, 45},     {true, 45, 10, ui::kBarRight, 45},
        {true, 45, 3, ui::kTrackLeft, 45},   {true, 45, 7, ui::kTrackRight, 45},
        {true, 45, 5, ui::kBarHDrag, 40},    {true, 0, 1, ui::kBarLeftEnd, 0},
        {true, 89, 9, ui::kBarRightEnd, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.horizontal ? "horizontal " : "vertical ") << c.along);
        ui::Screen screen;
        ui::Window w(screen, ui::Window::At{10, 2}, 30, 16, 0x30);
        // The script clicks in screen coordinates, so the window's corner is added to the place
        // along the bar.
        const int column = c.horizontal ? w.left() + c.along : w.left() + 20;
        const int row = c.horizontal ? w.top() + 12 : w.top() + c.along;
        start("{click " + std::to_string(column) + " " + std::to_string(row) + "}");
        ui::ScrollPosition position{90, c.current};
        std::unique_ptr<ui::ScrollBar> bar;
        if (c.horizontal) {
            bar = std::make_unique<ui::HScrollBar>(w, &position, 0x70);
            bar->place(12, 0, 10);
            // The window gets a plain pointer and the bar stays owned here. This link is what lets
            // reading from the window turn a click into a scrolling code.
            w.horizontalBar = bar.get();
        } else {
            bar = std::make_unique<ui::ScrollBar>(w, &position, 0x70);
            bar->place(20, 0, 10);
            w.verticalBar = bar.get();
        }
        bar->update();
        EXPECT_EQ(ui::readEvent(w, 0), c.event);
        EXPECT_EQ(position.current, c.positionAfter);
        ui::stopMouse();
    }
    // Keys and clicks elsewhere pass unchanged.
    ui::Screen screen;
    ui::Window w(screen, ui::Window::At{10, 2}, 30, 16, 0x30);
    // The click is well to the left of the bar in column 20 of the window, so it stays an ordinary
    // click.
    start("x{click 12 5}");
    ui::ScrollPosition position{90, 0};
    ui::ScrollBar bar(w, &position, 0x70);
    bar.place(20, 0, 10);
    w.verticalBar = &bar;
    bar.update();
    EXPECT_EQ(ui::readEvent(w, 0), 'x');
    EXPECT_EQ(ui::readEvent(w, 0), ui::kClick);
}

} // namespace
