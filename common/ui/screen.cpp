/*
 * Draws text, frames and shadows straight into PC text-mode video memory, two bytes per cell, and
 * stacks windows on top of one another. Screen works in absolute cells; Window adds the position
 * of its inner area and hands the work to the Screen version. Text of both goes through writeIn(),
 * steered by the allowed area and by an alignment that command() leaves pending. Open windows form
 * a chain from topmost through below_, and each saves the cells it covers and restores them when
 * destroyed, so they need to close in the reverse order of opening.
 */
#include "common/ui/screen.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "host/bios/bios.h"
#include "host/video/video.h"

namespace ui {

ColourRoles colours;
Style style;

namespace {

constexpr int kColumns = 80;
constexpr int kRowBytes = kColumns * 2;

Window* topmost = nullptr;

// Chosen once, when the first screen is made: monochrome adapters keep text at B000h.
uint8_t* videoMemory() {
    static uint8_t* memory = [] {
        const bool mono = (bios::equipmentWord() & 0x30) == 0x30;
        uint8_t* m = video::segment(mono ? 0xB000 : 0xB800);
        return m ? m : video::textMemory();
    }();
    return memory;
}

// The BIOS stores the last row's number, so 24 means 25 rows; a byte of 0 is taken as 25 too.
int biosRows() {
    const int rows = bios::rowsByte() + 1;
    return rows == 1 ? 25 : rows;
}

} // namespace

void adoptStyleColours() {
    style.windowHotColour = colours.hotKey;
    style.disabledColour = colours.disabled;
}

// Takes the foreground and bit 7 from the hot-key colour and the background from base: 4Eh on 17h
// gives 1Eh. A hot-key colour of 01h is returned as it is.
uint8_t hotOn(uint8_t base) {
    if (colours.hotKey == 0x01) return 0x01;
    return static_cast<uint8_t>((colours.hotKey & 0x8F) | (base & 0x70));
}

// Any base with background 1 gives the fixed 17h; otherwise the bits mix as in hotOn(), so 08h on
// 70h gives 78h.
uint8_t disabledOn(uint8_t base) {
    if ((base & 0x70) == 0x10) return 0x17;
    return static_cast<uint8_t>((colours.disabled & 0x8F) | (base & 0x70));
}

// Counts what writeIn() puts on the screen: "~File" is 4 and "a~~b" is 3. A lone '~' at the end
// counts nothing, as writeIn() stops there too.
int shownLength(std::string_view marked) {
    int n = 0;
    for (size_t i = 0; i < marked.size() && marked[i] != '\0'; ++i) {
        if (marked[i] == '~') {
            if (i + 1 >= marked.size() || marked[i + 1] == '\0') break;
            ++i;
        }
        ++n;
    }
    return n;
}

Window* topWindow() {
    return topmost;
}

// ---- Screen

Screen::Screen() : hotColour_(style.windowHotColour), rows_(biosRows()), memory_(videoMemory()) {}

// The one bounds check of the cell-by-cell drawing: callers skip a null cell, which is how shapes
// partly off the screen get clipped.
const uint8_t* Screen::cell(int column, int row) const {
    if (column < 0 || column >= kColumns || row < 0 || row >= rows_ || !memory_) return nullptr;
    return memory_ + row * kRowBytes + column * 2;
}

uint8_t* Screen::cell(int column, int row) {
    return const_cast<uint8_t*>(std::as_const(*this).cell(column, row));
}

Screen& Screen::write(std::string_view text) {
    // On the bare screen '~' marks hot keys even here; Window::write() prints it as text.
    return writeMarked(text);
}

Screen& Screen::writeMarked(std::string_view text) {
    return writeIn(text, true, {0, 0, kColumns - 1, rows_ - 1}, false);
}

Screen& Screen::print(std::string_view text) {
    return writeMarked(text);
}

Screen& Screen::writeIn(std::string_view text, bool marked, const Area& area, bool window) {
    if (const size_t nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    if (text.empty()) return *this; // a pending alignment waits for the next text

    // Used up by one text. Ten bytes on an 80-column screen start at 35 for 'c' and 70 for 'f';
    // from column 40, 'C' starts at 35 and 'F' at 30.
    if (align_) {
        const int length = static_cast<int>(text.size());
        const int base = window ? left() : 0;
        int column = column_;
        switch (align_) {
        case 'c':
            column = (width() - length) / 2 + base;
            break;
        case 'f':
            column = width() - length + base;
            break;
        case 'C':
            column = column_ - length / 2;
            break;
        case 'F':
            column = column_ - length;
            break;
        }
        align_ = 0;
        // Text reaching too far left loses its beginning, so the right end stays where the
        // alignment put it.
        if (column < area.left) {
            const size_t drop = std::min<size_t>(area.left - column, text.size());
            text.remove_prefix(drop);
            column = area.left;
        }
        column_ = column;
    }

    // Below the last row the area scrolls; with scrolling off, writing starts again at the left of
    // that same row.
    auto nextRow = [&] {
        if (++row_ <= area.bottom) return;
        row_ = area.bottom;
        if (scroll_)
            scrollArea(area);
        else
            column_ = area.left;
    };

    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t ch = static_cast<uint8_t>(text[i]);
        if (ch == '\r') {
            column_ = area.left;
            continue;
        }
        if (ch == '\n') {
            // nextRow() leaves the column alone unless scrolling is off at the bottom row, so a
            // new line at the left edge needs '\r' as well.
            nextRow();
            continue;
        }
        uint8_t attribute = colour_;
        if (marked && ch == '~') {
            if (i + 1 >= text.size()) break;
            ch = static_cast<uint8_t>(text[++i]);
            if (ch != '~') attribute = hotColour_;
        }
        if (column_ > area.right) {
            column_ = area.left;
            nextRow();
        }
        if (uint8_t* c = cell(column_, row_)) {
            c[0] = ch;
            c[1] = attribute;
        }
        // Wraps right after the last cell, so filling the bottom right corner moves on at once,
        // before more text comes.
        if (++column_ > area.right) {
            column_ = area.left;
            nextRow();
        }
    }
    return *this;
}

// Moves the whole screen whatever the area, which for a bare screen is the same thing; Window
// overrides this for its inner area. The new row gets 07h, not the current colour.
void Screen::scrollArea(const Area&) {
    if (!memory_ || rows_ < 1) return;
    std::memmove(memory_, memory_ + kRowBytes, static_cast<size_t>(rows_ - 1) * kRowBytes);
    uint8_t* last = memory_ + (rows_ - 1) * kRowBytes;
    for (int c = 0; c < kColumns; ++c) {
        last[c * 2] = ' ';
        last[c * 2 + 1] = 0x07;
    }
}

// An alignment letter only takes effect at the next non-empty text. The moves stop at the edges of
// the screen, also for a window, as Window::command() comes here.
Screen& Screen::command(char c) {
    switch (c) {
    case 'C':
    case 'F':
    case 'c':
    case 'f':
        align_ = c;
        break;
    case 'D':
        if (row_ < rows_ - 1) ++row_;
        break;
    case 'U':
        if (row_ > 0) --row_;
        break;
    case 'L':
        if (column_ > 0) --column_;
        break;
    case 'R':
        if (column_ < kColumns - 1) ++column_;
        break;
    default:
        break;
    }
    return *this;
}

Screen& Screen::commandChain(char c) {
    return command(c);
}

void Screen::setColour(uint8_t attribute) {
    colour_ = attribute;
}

void Screen::moveTo(int column, int row) {
    column_ = column;
    row_ = row;
}

int Screen::column() const {
    return column_;
}
int Screen::row() const {
    return row_;
}
int Screen::mouseColumn() const {
    return mouseColumn_;
}
int Screen::mouseRow() const {
    return mouseRow_;
}
int Screen::left() const {
    return 0;
}
int Screen::top() const {
    return 0;
}
int Screen::width() const {
    return kColumns;
}
int Screen::height() const {
    return rows_;
}
uint8_t Screen::colour() const {
    return colour_;
}

void Screen::clear() {
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < kColumns; ++c)
            if (uint8_t* p = cell(c, r)) {
                p[0] = ' ';
                p[1] = 0x07;
            }
}

void Screen::paint(int column, int row, int width, int height, uint8_t attribute) {
    if (width < 2 || height < 2) return;
    for (int r = row; r < row + height; ++r)
        for (int c = column; c < column + width; ++c)
            if (uint8_t* p = cell(c, r)) p[1] = attribute;
}

void Screen::fillRow(int column, int row, int count, uint8_t attribute, uint8_t character) {
    for (int c = column; c < column + count; ++c)
        if (uint8_t* p = cell(c, row)) {
            p[0] = character;
            p[1] = attribute;
        }
}

void Screen::placeCursor(int column, int row) {
    bios::setCursorPosition(static_cast<uint8_t>(std::clamp(row, 0, 255)),
                            static_cast<uint8_t>(std::clamp(column, 0, 255)));
}

namespace {
void copyRow(Screen& s, int fromRow, int toRow, int column, int width) {
    for (int c = column; c < column + width; ++c) {
        const uint8_t* from = s.cell(c, fromRow);
        uint8_t* to = s.cell(c, toRow);
        if (from && to) {
            to[0] = from[0];
            to[1] = from[1];
        }
    }
}
} // namespace

void Screen::scrollDown(int column, int row, int width, int height) {
    if (width < 2 || height < 2) return;
    // Bottom row first, so each row is copied before it is overwritten. The top row keeps its old
    // content for the caller to replace.
    for (int r = row + height - 1; r > row; --r) copyRow(*this, r - 1, r, column, width);
}

void Screen::scrollUp(int column, int row, int width, int height) {
    if (width < 2 || height < 2) return;
    for (int r = row; r < row + height - 1; ++r) copyRow(*this, r + 1, r, column, width);
}

// Characters stay visible in dark grey on black, except for the B1h shade pattern, which goes
// black.
void Screen::shade(int column, int row, int width, int height) {
    for (int r = row; r < row + height; ++r)
        for (int c = column; c < column + width; ++c)
            if (uint8_t* p = cell(c, r)) p[1] = p[0] == 0xB1 ? 0x00 : 0x08;
}

// The buffer needs width * height * 2 bytes. Cells off the screen are stored as blanks, so the
// layout stays the same for restoreCells().
void Screen::saveCells(int column, int row, int width, int height, uint8_t* buffer) const {
    if (width <= 0 || height <= 0 || !buffer) return;
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            uint8_t* out = buffer + (r * width + c) * 2;
            if (const uint8_t* p = cell(column + c, row + r)) {
                out[0] = p[0];
                out[1] = p[1];
            } else {
                out[0] = ' ';
                out[1] = 0x07;
            }
        }
}

void Screen::restoreCells(int column, int row, int width, int height, const uint8_t* buffer) {
    if (width <= 0 || height <= 0 || !buffer) return;
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c)
            if (uint8_t* p = cell(column + c, row + r)) {
                const uint8_t* in = buffer + (r * width + c) * 2;
                p[0] = in[0];
                p[1] = in[1];
            }
}

void Screen::cursorOff() {
    uint8_t start, end;
    bios::cursorShape(start, end);
    // Bit 5 of the start line hides the cursor; the shape itself stays, so cursorOn() only has to
    // clear the bit.
    bios::setCursorShape(start | 0x20, end);
}

void Screen::cursorOn() {
    uint8_t start, end;
    bios::cursorShape(start, end);
    bios::setCursorShape(start & ~0x20, end);
}

int Screen::tallMode() {
    if (biosRows() >= 43) return rows_;
    int rows = 25;
    uint8_t active = 0, alternate = 0;
    // Codes 4 and 5 are EGA adapters, 7 and 8 VGA. When this call gives no answer, an EGA
    // information result other than 10h is taken as an EGA.
    if (bios::displayCombination(active, alternate)) {
        if (active == 4 || active == 5)
            rows = 43;
        else if (active == 7 || active == 8 || active == 11 || active == 12)
            rows = 50;
    } else if (bios::egaInformation() != 0x10) {
        rows = 43;
    }
    if (rows > 25) {
        bios::loadFont8x8(0);
        bios::selectFontBlock(0);
    }
    rows_ = rows;
    return rows_;
}

// ---- Window

Window::Window(Screen& parent, At at, int width, int height, uint8_t frameColour, std::string_view title) {
    // The position counts from the parent's inner corner. Near the edge the window moves back:
    // width 20 at column 70 opens at 60.
    int column = parent.left() + at.x;
    int row = parent.top() + at.y;
    if (column + width > kColumns) column = kColumns - width;
    if (row + height > rows_) row = rows_ - height;
    open(column, row, width, height, frameColour, title);
}

Window::Window(Screen& parent, Centred, int width, int height, uint8_t frameColour, std::string_view title) {
    int column = parent.left() + (parent.width() / 2 - width / 2);
    int row = parent.top() + (parent.height() / 2 - height / 2);
    if (column + width > kColumns - 1) column = kColumns - 1 - width;
    if (row + height > rows_) row = rows_ - height;
    open(column, row, width, height, frameColour, title);
}

std::unique_ptr<Window> Window::openAt(Screen& parent, int x, int y, int width, int height,
                                       uint8_t frameColour, std::string_view title) {
    return std::make_unique<Window>(parent, At{x, y}, width, height, frameColour, title);
}

std::unique_ptr<Window> Window::openCentred(Screen& parent, int width, int height, uint8_t frameColour,
                                            std::string_view title) {
    return std::make_unique<Window>(parent, Centred{}, width, height, frameColour, title);
}

void Window::open(int column, int row, int width, int height, uint8_t frameColour, std::string_view title) {
    // A window larger than the screen still starts on it.
    column = std::max(column, 0);
    row = std::max(row, 0);
    width = std::max(width, 0);
    height = std::max(height, 0);

    below_ = topmost;
    topmost = this;

    // The shadow needs two columns to the right and one row below: at column 60 a width of 18 has
    // room for it, a width of 19 has not.
    shadow_ = (style.bits & kStyleShadows) && column + width < kColumns - 1 && row + height + 1 <= rows_;

    const int savedWidth = shadow_ ? width + 2 : width;
    const int savedHeight = shadow_ ? height + 1 : height;
    if (savedWidth > 0 && savedHeight > 0) {
        // On failure the pointer is null, which saveCells() and the destructor both accept; the
        // window then works but restores nothing.
        saved_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(savedWidth) * savedHeight * 2]);
        saveCells(column, row, savedWidth, savedHeight, saved_.get());
    }

    colour_ = frameColour;
    frameColour_ = frameColour;
    if (width >= 3 && height >= 3) {
        const int right = column + width - 1, bottom = row + height - 1;
        // Screen:: is needed here, as the window's own fillRow() adds left_ and top_, which are
        // not set yet.
        for (int r = row; r <= bottom; ++r) Screen::fillRow(column, r, width, frameColour, ' ');
        Screen::fillRow(column + 1, row, width - 2, frameColour, 0xC4);
        Screen::fillRow(column + 1, bottom, width - 2, frameColour, 0xC4);
        for (int r = row + 1; r < bottom; ++r) {
            Screen::fillRow(column, r, 1, frameColour, 0xB3);
            Screen::fillRow(right, r, 1, frameColour, 0xB3);
        }
        Screen::fillRow(column, row, 1, frameColour, 0xDA);
        Screen::fillRow(right, row, 1, frameColour, 0xBF);
        Screen::fillRow(column, bottom, 1, frameColour, 0xC0);
        Screen::fillRow(right, bottom, 1, frameColour, 0xD9);
    }
    if (shadow_) {
        Screen::shade(column + width, row + 1, 2, height);
        Screen::shade(column + 2, row + height, width, 1);
    }

    // The inner area without the frame, edges inclusive: column 10 and width 20 give 11 to 28.
    left_ = column + 1;
    top_ = row + 1;
    right_ = column + width - 2;
    bottom_ = row + height - 2;
    hotColour_ = style.windowHotColour;

    if (!title.empty()) {
        title_ = std::string(title);
        column_ = left_ + 1;
        row_ = top_ - 1;
        writeMarked(title_);
    }
    column_ = left_;
    row_ = top_;
    idleInterval = 0;
}

Window::~Window() {
    if (topmost == this) topmost = below_;
    if (saved_) {
        // Gets back the saved size: 28 - 11 + 3 = 20, plus the shadow. It must match open(), or
        // the rows would come back sheared.
        const int w = right_ - left_ + 3 + (shadow_ ? 2 : 0);
        const int h = bottom_ - top_ + 3 + (shadow_ ? 1 : 0);
        restoreCells(left_ - 1, top_ - 1, w, h, saved_.get());
    }
}

Screen& Window::write(std::string_view text) {
    return writeIn(text, false, inner(), true);
}
Screen& Window::writeMarked(std::string_view text) {
    return writeIn(text, true, inner(), true);
}
Screen& Window::print(std::string_view text) {
    return writeMarked(text);
}
Screen& Window::command(char c) {
    return Screen::command(c);
}
Screen& Window::commandChain(char c) {
    return command(c);
}

void Window::moveTo(int column, int row) {
    column_ = left_ + column;
    row_ = top_ + row;
}

int Window::column() const {
    return column_ - left_;
}
int Window::row() const {
    return row_ - top_;
}
int Window::mouseColumn() const {
    return mouseColumn_ - left_;
}
int Window::mouseRow() const {
    return mouseRow_ - top_;
}
int Window::left() const {
    return left_;
}
int Window::top() const {
    return top_;
}
int Window::width() const {
    // The offset of the last inner column, 17 for columns 11 to 28.
    return right_ - left_;
}
int Window::height() const {
    return bottom_ - top_;
}
uint8_t Window::colour() const {
    return frameColour_;
}

namespace {
// The BIOS scroll of a rectangle, kept on the screen.
void biosScroll(int lines, uint8_t attribute, int top, int left, int bottom, int right, int rows) {
    // The limits keep the byte casts below from wrapping; a rectangle wholly off the screen is
    // skipped.
    top = std::max(top, 0);
    left = std::max(left, 0);
    bottom = std::min(bottom, rows - 1);
    right = std::min(right, kColumns - 1);
    if (bottom < top || right < left) return;
    bios::scrollUp(static_cast<uint8_t>(lines), attribute, static_cast<uint8_t>(top),
                   static_cast<uint8_t>(left), static_cast<uint8_t>(bottom), static_cast<uint8_t>(right));
}
} // namespace

void Window::clear() {
    // Zero lines makes the BIOS blank the whole rectangle. The text cursor does not move.
    biosScroll(0, colour_, top_, left_, bottom_, right_, rows_);
}

void Window::scrollArea(const Area& area) {
    // Reached from writeIn() when text passes the bottom row; the new row takes the current
    // colour.
    biosScroll(1, colour_, area.top, area.left, area.bottom, area.right, rows_);
}

void Window::paint(int column, int row, int width, int height, uint8_t attribute) {
    // As in the methods below, Screen:: is essential: the plain name would find this method again
    // and recurse without end.
    Screen::paint(column + left_, row + top_, width, height, attribute);
}

void Window::fillRow(int column, int row, int count, uint8_t attribute, uint8_t character) {
    Screen::fillRow(column + left_, row + top_, count, attribute, character);
}

void Window::placeCursor(int column, int row) {
    Screen::placeCursor(column + left_, row + top_);
}

void Window::scrollDown(int column, int row, int width, int height) {
    Screen::scrollDown(column + left_, row + top_, width, height);
}

void Window::scrollUp(int column, int row, int width, int height) {
    // The rectangle is held to the screen, not to the inner area.
    Screen::scrollUp(column + left_, row + top_, width, height);
}

void Window::shade(int column, int row, int width, int height) {
    Screen::shade(column + left_, row + top_, width, height);
}

} // namespace ui
