/*
 * Merges keyboard, mouse and idle time into one stream of 16-bit event codes and lets scroll bars
 * turn clicks into codes of their own. readEvent polls for a key, then the mouse, then runs the
 * idle handler, until something happens; keys pass through the window's filters before the bars
 * see the event. The mouse functions depend on startMouse having found a driver and share the last
 * reading and the time of the last release. A bar is placed, then update sets its thumb from the
 * position, and dragging the thumb writes the position back.
 */
#include "common/ui/events.h"

#include <algorithm>

#include "common/ui/screen.h"
#include "host/bios/bios.h"

namespace ui {

int mouseRows = 25;
EventReader eventReader = readEvent;

namespace {

bool present = false;
bool releaseSeen = false;
uint32_t lastRelease = 0;
uint32_t lastIdle = 0;

constexpr uint8_t kLetterScans[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                      0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                      0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// A key without an ASCII code becomes 0x100 plus its scan code: the word 0x1E00 gives 0x11E. The
// result is never 0, which leaves 0 free to mean that no key is waiting.
uint16_t codeOf(uint16_t word) {
    const uint8_t ascii = word & 0xFF;
    return ascii ? ascii : static_cast<uint16_t>(0x100 + (word >> 8));
}

struct MouseState {
    uint16_t buttons = 0;
    int16_t x = 0, y = 0;
};

// leftHeld looks at this instead of asking the driver again, so it still sees the state that ended
// mouseCheck.
MouseState lastReading;

MouseState readMouse() {
    MouseState m;
    mouse::state(m.buttons, m.x, m.y);
    lastReading = m;
    return m;
}

// 0 when nothing happened; 13 for the right button, 397 for the left. `last` is the last
// reading, the one after the release.
uint16_t mouseCheck(MouseState& last) {
    if (!present) return 0;
    last = readMouse();
    if (last.buttons & 2) {
        do last = readMouse();
        while (last.buttons & 2);
        return kEnter;
    }
    if (last.buttons & 1) {
        // Holding the button repeats the click every few ticks.
        const uint32_t pressed = bios::ticks();
        // Ends at the release or after 3 ticks, about a sixth of a second. If the button is still
        // down, the next call reports another click.
        do last = readMouse();
        while ((last.buttons & 1) && bios::ticks() - pressed < 3);
        return kClick;
    }
    return 0;
}

bool doubleClickWith(Screen& window, const MouseState& m) {
    const uint32_t now = bios::ticks();
    // The driver counts 8 units to a character cell, so x 632 is column 79.
    const int column = m.x >> 3, row = m.y >> 3;
    const bool up = !(m.buttons & 1);
    // Compared before setMouseCell overwrites the previous cell. Two releases on the same cell
    // less than 18 ticks apart, about one second, make a double click; a reading with the button
    // down only updates the cell.
    const bool twice = up && releaseSeen && column == window.Screen::mouseColumn() &&
                       row == window.Screen::mouseRow() && now - lastRelease < 18;
    window.setMouseCell(column, row);
    if (up) {
        lastRelease = now;
        releaseSeen = true;
    }
    return twice;
}

void idleStep(Screen& window) {
    if (!window.idleInterval || !window.idleHandler) return;
    const uint32_t now = bios::ticks();
    if (now - lastIdle > window.idleInterval) {
        // Set before the call, so a handler that reads events itself is not entered again at once.
        lastIdle = now;
        window.idleHandler(window);
    }
}

} // namespace

uint16_t keyAvailable() {
    uint16_t word;
    return bios::keyAvailable(word) ? codeOf(word) : 0;
}

uint16_t readKey() {
    return codeOf(bios::readKey());
}

bool mousePresent() {
    return present;
}

// Takes a fresh reading and so also updates what leftHeld returns; only the left button counts.
bool mouseButtons() {
    return present && (readMouse().buttons & 1);
}

bool leftHeld() {
    return present && (lastReading.buttons & 1);
}

void showMouse() {
    if (present) mouse::show();
}

void hideMouse() {
    if (present) mouse::hide();
}

void startMouse() {
    present = false;
    uint16_t buttons = 0;
    // A mouse driver answers the reset with 0xFFFF. Otherwise present stays false and the other
    // mouse functions do nothing.
    if (mouse::reset(buttons) != 0xFFFF) return;
    mouse::setHorizontalRange(0, 632);
    // The range depends on mouseRows, which must be set before this call: 25 rows give 0 to 192,
    // and 192 is row 24.
    mouse::setVerticalRange(0, static_cast<int16_t>((mouseRows - 1) * 8));
    mouse::setMickeyRatio(16, 32);
    mouse::setPosition(0, 0);
    present = true;
}

void stopMouse() {
    if (!present) return;
    mouse::hide();
    uint16_t buttons;
    mouse::reset(buttons);
    present = false;
}

uint16_t hotKeyOf(uint16_t& event) {
    if (event >= kAltDigitFirst && event <= kAltDigitLast)
        return event == kAltDigitLast ? '0' : static_cast<uint16_t>('1' + event - kAltDigitFirst);
    // The low byte is the scan code that codeOf put there, and its index in the table is the
    // letter: 0x11E finds 0x1E at index 0 and gives 'A'.
    if (event > 0x100 && event < 0x200) {
        const uint8_t scan = event & 0xFF;
        for (int i = 0; i < 26; ++i)
            if (kLetterScans[i] == scan) {
                event = static_cast<uint16_t>('A' + i);
                return event;
            }
    }
    return event;
}

bool isMenuKey(uint16_t event) {
    return (event >= kAltLetterFirst && event <= kAltLetterLast) ||
           (event >= kAltDigitFirst && event <= kAltDigitLast);
}

uint16_t toUpperKey(uint16_t& event) {
    if (event >= 'a' && event <= 'z') event = static_cast<uint16_t>(event - 'a' + 'A');
    return event;
}

void resetInputState() {
    present = releaseSeen = false;
    lastRelease = lastIdle = 0;
    lastReading = MouseState{};
    mouseRows = 25;
    eventReader = readEvent;
}

bool doubleClickTest(Screen& window) {
    return doubleClickWith(window, readMouse());
}

uint16_t readEvent(Screen& window, uint16_t) {
    // The pointer is shown only for the wait and hidden again before returning, so the caller can
    // draw without it in the way.
    showMouse();
    uint16_t event = 0;
    for (;;) {
        if (keyAvailable()) break;
        // The test takes the reading that saw the release: reading again could already
        // take the press of a next click.
        MouseState last;
        if ((event = mouseCheck(last)) != 0) {
            if (doubleClickWith(window, last)) event = kDoubleClick;
            break;
        }
        idleStep(window);
    }
    if (!event) {
        event = readKey();
        // Filters run in order, each on the result of the one before, and empty slots are skipped.
        // Mouse events do not come through here.
        for (KeyFilter* f : window.keyFilters)
            if (f) event = f->filter(window, event);
    }
    // The vertical bar goes first. Once it has turned a click into a bar code, the horizontal bar
    // passes that on, as it only takes clicks.
    if (window.verticalBar)
        event = window.verticalBar->translate(event, window.mouseColumn(), window.mouseRow());
    if (window.horizontalBar)
        event = window.horizontalBar->translate(event, window.mouseColumn(), window.mouseRow());
    hideMouse();
    return event;
}

// ---- Scroll bars

ScrollBar::ScrollBar(Screen& window, ScrollPosition* position, uint8_t colour)
    : position_(position), colour_(colour), window_(&window) {}

ScrollBar::~ScrollBar() {
    // Unhooks the bar so readEvent does not call it after its end. The window must outlive the
    // bar.
    if (window_->verticalBar == this) window_->verticalBar = nullptr;
    if (window_->horizontalBar == this) window_->horizontalBar = nullptr;
}

void ScrollBar::place(int line, int first, int length) {
    line_ = line;
    first_ = first;
    // Both ends are inclusive and hold the arrows: first 1 and length 22 put them at 1 and 23,
    // with 21 track cells between. A thumb of 255 means not yet set, and the next update sets it.
    last_ = first + length;
    thumb_ = 255;
}

bool ScrollBar::hit(int column, int row) const {
    return column == line_ && row >= first_ && row <= last_;
}

bool HScrollBar::hit(int column, int row) const {
    return row == line_ && column >= first_ && column <= last_;
}

uint16_t ScrollBar::translate(uint16_t event, int column, int row) {
    static constexpr uint16_t codes[7] = {kBarUp, kBarDown, kPgUp, kPgDn, kBarTop, kBarBottom, kBarDrag};
    return translateAlong(event, row, column, codes);
}

uint16_t HScrollBar::translate(uint16_t event, int column, int row) {
    static constexpr uint16_t codes[7] = {kBarLeft,    kBarRight,    kTrackLeft, kTrackRight,
                                          kBarLeftEnd, kBarRightEnd, kBarHDrag};
    return translateAlong(event, column, row, codes);
}

// codes: first arrow, second arrow, track before the thumb, track after it, dragged to the
// first end, to the second end, elsewhere.
uint16_t ScrollBar::translateAlong(uint16_t event, int along, int across, const uint16_t codes[7]) {
    if (event != kClick && event != kDoubleClick) return event;
    if (across != line_ || along < first_ || along > last_) return event;
    if (along == first_) return codes[0];
    if (along == last_) return codes[1];
    // Without a thumb there is nothing to compare with, so a click on the track passes unchanged.
    if (thumb_ == 255) return event;
    if (along < thumb_) return codes[2];
    if (along > thumb_) return codes[3];

    // Starts from the saved reading, so a click already released moves nothing. Each round
    // refreshes the window's mouse cell before the thumb follows it.
    for (bool down = leftHeld(); down; down = mouseButtons()) {
        doubleClickTest(*window_);
        setThumb((horizontal() ? window_->mouseColumn() : window_->mouseRow()) - first_);
    }
    if (!position_) return codes[6];
    // The ends are set exactly, because a cell can stand for many positions and the reverse
    // calculation would give only the first of them.
    if (thumb_ == first_ + 1) {
        position_->current = 0;
        shown_ = 0;
        return codes[4];
    }
    if (thumb_ == last_ - 1) {
        position_->current = position_->total;
        shown_ = position_->total;
        return codes[5];
    }
    position_->current =
        static_cast<uint16_t>(positionOfCell(position_->total, last_ - first_ - 1, thumb_ - first_ - 1));
    // Remembering the value keeps update from moving the thumb away from where it was dropped.
    shown_ = position_->current;
    return codes[6];
}

void ScrollBar::setThumb(int offset) {
    // At least one cell is needed between the arrows; otherwise the clamp bounds below would be
    // reversed.
    if (last_ - first_ < 2) return;
    const int cell = std::clamp(first_ + offset, first_ + 1, last_ - 1);
    if (cell == thumb_) return;
    thumb_ = cell;
    draw();
}

void ScrollBar::update() {
    if (!position_) return;
    if (position_->current == shown_ && thumb_ != 255) return;
    shown_ = position_->current;
    // The cell counts from 0 within the track, so 1 is added to step over the first arrow.
    setThumb(1 + cellOfPosition(position_->total, last_ - first_ - 1, position_->current));
}

void ScrollBar::draw() {
    if (last_ <= first_) return;
    hideMouse();
    Screen& w = *window_;
    // The cursor, colour and scroll setting are saved and put back at the end, so the window's own
    // output goes on as before.
    const bool scrolls = w.scrolls();
    const int column = w.column(), row = w.row();
    const uint8_t colour = w.textColour();
    w.setScrolls(false);
    const bool across = horizontal();
    auto put = [&](int along, uint8_t ch) {
        if (across)
            w.fillRow(along, line_, 1, colour_, ch);
        else
            w.fillRow(line_, along, 1, colour_, ch);
    };
    for (int i = first_; i < last_; ++i) put(i, 0xB1);
    put(first_, across ? 0x11 : 0x1E);
    put(last_, across ? 0x10 : 0x1F);
    if (thumb_ != 255) put(thumb_, 0xFE);
    w.moveTo(column, row);
    w.setColour(colour);
    w.setScrolls(scrolls);
    showMouse();
}

// Positions are spread as evenly as possible, the first cells (or positions) taking one more.
int ScrollBar::cellOfPosition(int total, int cells, int position) {
    if (cells <= 0 || total <= 0) return 0;
    position = std::clamp(position, 0, total - 1);
    // With 10 positions on 4 cells, per is 2 and extra is 2: positions 0 to 2 fall on cell 0, 3 to
    // 5 on cell 1, 6 and 7 on cell 2, 8 and 9 on cell 3.
    if (total >= cells) {
        const int per = total / cells, extra = total % cells;
        const int wide = extra * (per + 1);
        return position < wide ? position / (per + 1) : extra + (position - wide) / per;
    }
    // With fewer positions than cells, each position gets the first cell of its share: 3 positions
    // on 10 cells land on cells 0, 4 and 7.
    const int per = cells / total, extra = cells % total;
    return position < extra ? position * (per + 1) : extra * (per + 1) + (position - extra) * per;
}

// Reverses cellOfPosition and returns the first position of a cell: with 10 positions on 4 cells,
// the cells give 0, 3, 6 and 8. With 3 positions on 10 cells, cells 0 to 3 give 0, 4 to 6 give 1
// and 7 to 9 give 2.
int ScrollBar::positionOfCell(int total, int cells, int cell) {
    if (cells <= 0 || total <= 0) return 0;
    cell = std::clamp(cell, 0, cells - 1);
    if (total >= cells) {
        const int per = total / cells, extra = total % cells;
        return cell < extra ? cell * (per + 1) : extra * (per + 1) + (cell - extra) * per;
    }
    const int per = cells / total, extra = cells % total;
    const int wide = extra * (per + 1);
    return cell < wide ? cell / (per + 1) : extra + (cell - wide) / per;
}

} // namespace ui
