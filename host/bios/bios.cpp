// INT 10h, INT 11h, the rows byte and the speaker on the emulated adapter.
#include "host/bios/bios.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "host/bios/input.h"
#include "host/frontends/frontend.h"
#include "host/frontends/psf.h"
#include "host/session.h"
#include "host/trace.h"
#include "host/video/video.h"

namespace bios {
namespace {

using video::Adapter;

bool keepsRows(Adapter a) {
    return a == Adapter::Vga || a == Adapter::Ega || a == Adapter::Mcga;
}

// The text rectangle clipped to the screen; false when nothing of it is left.
bool clip(uint8_t& top, uint8_t& left, uint8_t& bottom, uint8_t& right) {
    const int rows = video::textRows();
    bottom = static_cast<uint8_t>(std::min<int>(bottom, rows - 1));
    right = static_cast<uint8_t>(std::min<int>(right, video::kColumns - 1));
    return top <= bottom && left <= right;
}

uint8_t* cell(int row, int column) {
    return video::textMemory() + (row * video::kColumns + column) * 2;
}

void blankRow(int row, uint8_t left, uint8_t right, uint8_t attribute) {
    for (int c = left; c <= right; ++c) {
        uint8_t* p = cell(row, c);
        p[0] = 0x20;
        p[1] = attribute;
    }
}

// Moves the rows of the rectangle `lines` up or down and blanks the rows left behind; 0 lines,
// or as many as it has, blanks it whole. Rows are copied starting from the side they move to.
void scroll(bool up, uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
            uint8_t right) {
    if (!video::textMode() || !clip(top, left, bottom, right)) return;
    const int height = bottom - top + 1;
    const size_t width = (right - left + 1) * 2u;
    const int moved = (lines == 0 || lines >= height) ? height : lines;
    for (int i = 0; i < height - moved; ++i) {
        const int to = up ? top + i : bottom - i;
        std::memmove(cell(to, left), cell(up ? to + moved : to - moved, left), width);
    }
    const int firstBlank = up ? bottom - moved + 1 : top;
    for (int r = firstBlank; r < firstBlank + moved; ++r) blankRow(r, left, right, attribute);
}

std::string hex2(unsigned v) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    return {kHex[(v >> 4) & 0x0F], kHex[v & 0x0F]};
}

} // namespace

uint8_t videoMode() {
    return video::mode();
}

void setVideoMode(uint8_t mode) {
    if (video::setMode(mode))
        host::trace("video mode " + hex2(mode) + "h");
    else
        host::trace("video mode " + hex2(mode) + "h not supported");
}

void setCursorPosition(uint8_t row, uint8_t column) {
    video::Cursor& c = video::cursor();
    c.row = row;
    c.column = column;
}

void cursorPosition(uint8_t& row, uint8_t& column) {
    const video::Cursor& c = video::cursor();
    row = c.row;
    column = c.column;
}

void setCursorShape(uint8_t startLine, uint8_t endLine) {
    video::Cursor& c = video::cursor();
    c.startLine = startLine;
    c.endLine = endLine;
}

void cursorShape(uint8_t& startLine, uint8_t& endLine) {
    const video::Cursor& c = video::cursor();
    startLine = c.startLine;
    endLine = c.endLine;
}

void scrollUp(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
    scroll(true, lines, attribute, top, left, bottom, right);
}

void scrollDown(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
    scroll(false, lines, attribute, top, left, bottom, right);
}

bool displayCombination(uint8_t& active, uint8_t& alternate) {
    alternate = 0;
    switch (video::adapter()) {
    case Adapter::Vga:
        active = video::mode() == 0x07 ? 0x07 : 0x08;
        return true;
    case Adapter::Ega:
        active = video::mode() == 0x07 ? 0x05 : 0x04;
        return true;
    case Adapter::Mcga:
        active = 0x0C;
        return true;
    default:
        return false;
    }
}

uint8_t egaInformation() {
    const Adapter a = video::adapter();
    // BL comes back as the memory size code (3: 256 KiB) only from an EGA or VGA BIOS.
    return a == Adapter::Vga || a == Adapter::Ega ? 0x03 : 0x10;
}

void loadFont8x8(uint8_t /*block*/) {
    if (!video::textMode()) return;
    switch (video::adapter()) {
    case Adapter::Ega:
        video::setTextRows(43);
        break;
    case Adapter::Vga:
    case Adapter::Mcga:
        video::setTextRows(50);
        break;
    default:
        return; // no character generator to load
    }
    host::trace("video rows " + std::to_string(video::textRows()));
}

void selectFontBlock(uint8_t /*block*/) {
    // One font block is all the host shows; the load above already switched the geometry.
}

void teletype(uint8_t character) {
    if (!video::textMode()) return;
    video::Cursor& c = video::cursor();
    const int rows = video::textRows();
    int row = std::min<int>(c.row, rows - 1), column = std::min<int>(c.column, video::kColumns - 1);
    switch (character) {
    case 0x07:
        sound(800, 110);
        return;
    case 0x08:
        if (column > 0) --column;
        break;
    case 0x0D:
        column = 0;
        break;
    case 0x0A:
        ++row;
        break;
    default:
        cell(row, column)[0] = character;
        if (++column == video::kColumns) {
            column = 0;
            ++row;
        }
        break;
    }
    if (row == rows) {
        // The new line takes the attribute found where the cursor was.
        scrollUp(1, cell(rows - 1, std::min(column, video::kColumns - 1))[1], 0, 0,
                 static_cast<uint8_t>(rows - 1), video::kColumns - 1);
        row = rows - 1;
    }
    c.row = static_cast<uint8_t>(row);
    c.column = static_cast<uint8_t>(column);
}

uint16_t equipmentWord() {
    // Floppy and coprocessor present, one serial port, one printer, plus the initial video mode.
    const uint16_t video = video::mode() == 0x07 ? 0x30 : 0x20;
    return 0x4203 | video;
}

uint8_t rowsByte() {
    if (!keepsRows(video::adapter())) return 0;
    return static_cast<uint8_t>(video::textRows() - 1);
}

void sound(unsigned frequency, unsigned milliseconds) {
    host::startScreenSession();
    host::trace("beep " + std::to_string(frequency) + " " + std::to_string(milliseconds));
    input::noteActivity();
    host::frontEnd().tone(frequency, milliseconds);
}

void writeGraphicsText(int column, int row, std::string_view text) {
    host::startScreenSession();
    video::GraphicsLayout layout;
    if (!video::graphicsLayout(layout)) return;
    uint8_t* frame = video::segment(layout.segment);
    const int height = video::graphicsCharHeight();
    const host::Font& font = host::cp437Font(height);
    for (int c = column; c < layout.width / 8 && !text.empty(); ++c, text.remove_prefix(1)) {
        const uint8_t code = static_cast<uint8_t>(text.front());
        const std::vector<uint8_t>& glyph = font.glyphs[code];
        for (int line = 0; line < height; ++line) {
            const int y = row * height + line;
            if (y >= layout.height) break;
            frame[(y % layout.banks) * layout.bankBytes + (y / layout.banks) * layout.bytesPerRow + c] =
                glyph.empty() ? 0 : glyph[static_cast<size_t>(line * font.rowBytes)];
        }
        video::setGraphicsCharacter(c, row, code);
    }
}

} // namespace bios
