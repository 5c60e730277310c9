// Keys and mouse actions as one 16-bit event code, the event reader, and the scroll bars that
// turn clicks on them into scrolling codes.
#pragma once

#include <cstdint>

namespace ui {

class Screen;

// Event codes: 1-255 characters, 0x100 + scan code for keys without one, then the mouse.
enum : uint16_t {
    kBackspace = 8,
    kTab = 9,
    kEnter = 13,
    kEsc = 27,
    kSpace = 32,
    kShiftTab = 0x10F,
    kF1 = 0x13B,
    kF10 = 0x144,
    kHome = 0x147,
    kUp = 0x148,
    kPgUp = 0x149,
    kLeft = 0x14B,
    kRight = 0x14D,
    kEnd = 0x14F,
    kDown = 0x150,
    kPgDn = 0x151,
    kIns = 0x152,
    kDel = 0x153,
    kClick = 397,
    kDoubleClick = 398,
    kBarDown = 400,
    kBarUp = 401,
    kBarDrag = 402,
    kBarTop = 403,
    kBarBottom = 404,
    kBarRight = 405,
    kBarLeft = 406,
    kBarHDrag = 407,
    kBarLeftEnd = 408,
    kBarRightEnd = 409,
    kTrackRight = 410,
    kTrackLeft = 411,
    kFirstCommand = 412, // menu commands and window results start here
    kWindowDone = 512,   // a window's result when it has finished
};

// Ranges of event codes.
enum : uint16_t {
    kAltLetterFirst = 0x110, // Alt with Q, the lowest letter scan code
    kAltLetterLast = 0x132,  // Alt with M, the highest
    kAltDigitFirst = 0x178,  // Alt with 1 ... 9, then 0
    kAltDigitLast = 0x181,
    kLastKey = kFirstCommand - 1, // results up to here are keys and input events
};

// Resets the mouse, double-click and idle records and the event reader hook (part of
// resetState()).
void resetInputState();

// The keyboard: 0 when no key waits (the key stays), else its event code.
uint16_t keyAvailable();
uint16_t readKey();

// The mouse driver.
bool mousePresent();
bool mouseButtons(); // the left button is down (reads the driver)
// The left button as the last reading saw it: a click the event reader returned was released
// unless the button is still held.
bool leftHeld();
void showMouse();
void hideMouse();
// Started before the program's main routine, stopped after it.
void startMouse();
void stopMouse();
// Rows the mouse range covers when started; the application sets it to its screen's rows.
extern int mouseRows;

// Alt with a letter becomes that capital letter (in place); Alt with a digit gives the digit
// character and leaves the event; others come back unchanged.
uint16_t hotKeyOf(uint16_t& event);
bool isMenuKey(uint16_t event);
// Characters above 32 become upper case (in place).
uint16_t toUpperKey(uint16_t& event);

// The event reader: waits for a key or a mouse action, running the window's idle handler.
uint16_t readEvent(Screen& window, uint16_t itemId);
// Reads the mouse and the clock, stores the cell in `window` and tells whether this is the
// second click of a double click.
bool doubleClickTest(Screen& window);

// The reader every control calls; controls set it back to readEvent when made or reset.
using EventReader = uint16_t (*)(Screen& window, uint16_t itemId);
extern EventReader eventReader;

// The owner's pair the bar shows: how many positions, and the current one.
struct ScrollPosition {
    uint16_t total = 0;
    uint16_t current = 0;
};

// A vertical scroll bar drawn in a window (window coordinates).
class ScrollBar {
public:
    ScrollBar(Screen& window, ScrollPosition* position, uint8_t colour);
    virtual ~ScrollBar();
    ScrollBar(const ScrollBar&) = delete;
    ScrollBar& operator=(const ScrollBar&) = delete;

    // Column of the bar, row of its first arrow, and the length: the second arrow is at
    // first + length.
    virtual void place(int line, int first, int length);
    virtual uint16_t translate(uint16_t event, int column, int row);
    virtual bool hit(int column, int row) const;
    // Thumb at `offset` cells from the first arrow, kept on the track; redraws when it moves.
    virtual void setThumb(int offset);

    // Moves the thumb to the owner's position when it changed since last shown.
    void update();
    // Draws the whole bar as it stands.
    void draw();

    // Positions spread over a track of `cells` cells.
    static int cellOfPosition(int total, int cells, int position);
    static int positionOfCell(int total, int cells, int cell);

    int line() const { return line_; }
    int first() const { return first_; }
    int last() const { return last_; }
    int thumb() const { return thumb_; }
    ScrollPosition* position() const { return position_; }
    void setPosition(ScrollPosition* position) { position_ = position; }
    Screen& window() const { return *window_; }

protected:
    virtual bool horizontal() const { return false; }
    uint16_t translateAlong(uint16_t event, int along, int across, const uint16_t codes[7]);

    int line_ = 0, first_ = 0, last_ = 0, thumb_ = 255;
    ScrollPosition* position_;
    uint16_t shown_ = 0;
    uint8_t colour_;
    Screen* window_;
};

// The horizontal bar: the same with columns and rows exchanged and its own codes.
class HScrollBar : public ScrollBar {
public:
    using ScrollBar::ScrollBar;
    uint16_t translate(uint16_t event, int column, int row) override;
    bool hit(int column, int row) const override;

protected:
    bool horizontal() const override { return true; }
};

} // namespace ui
