// The video adapter: its memory segments, ports and mode state, as the BIOS and the programs see them.
// Text mode is an 80-column buffer of (character, attribute) cells at segment B800h (B000h on
// monochrome adapters), row r column c at byte r * 160 + c * 2. Graphics modes use the same
// segments with each adapter's own row addressing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace video {

enum class Adapter { Vga, Ega, Cga, Mcga, Mda, Hercules };
Adapter adapter(); // from DOSHOST_VIDEO, default vga

constexpr int kColumns = 80;
constexpr size_t kSegmentBytes = 0x10000;

// The 64 KiB behind a real-mode segment (A000h, B000h or B800h); nullptr for other segments.
uint8_t* segment(uint16_t segment);

// Text mode.
uint8_t* textMemory(); // segment B800h or B000h as the adapter has it
uint16_t textSegment();
int textRows(); // 25, or 43/50 after the 8x8 font is loaded

// I/O ports (Hercules 3B4h/3B5h, 3B8h, 3BAh, 3BFh; CGA 3D8h).
void outPort(uint16_t port, uint8_t value);
uint8_t inPort(uint16_t port);

// Asks the front end to show what the memory holds now (only changed cells are written).
// The keyboard calls it before it waits, so programs need not.
void present();

// ---- Mode state, kept for the BIOS and the front ends.

// Resets the machine to its power-on state with `adapter`: memory, ports, mode, cursor.
// Runs by itself at first use with the adapter of DOSHOST_VIDEO.
void powerOn(Adapter adapter);

// The BIOS mode number (03h colour text, 07h monochrome text, 06h, 0Fh, 10h, 11h, 12h graphics).
// A Hercules card switched to graphics through its ports keeps mode 07h here.
uint8_t mode();
// The BIOS mode set: false (nothing changes) when the adapter has no such mode. Bit 7 of `mode`
// keeps the memory as it is; otherwise it is cleared. Rows go back to 25.
bool setMode(uint8_t mode);

bool textMode();            // false in a graphics mode, Hercules graphics included
void setTextRows(int rows); // 25, 43 or 50; the character generator loads set it

// The cursor as the BIOS data area keeps it (INT 10h functions 01h-03h).
struct Cursor {
    uint8_t row = 0, column = 0;
    uint8_t startLine = 6, endLine = 7; // bit 5 of the start line hides it
};
Cursor& cursor();
inline bool cursorHidden(const Cursor& c) {
    return (c.startLine & 0x20) != 0;
}

// The framebuffer of a graphics mode, one bit per pixel, most significant bit leftmost. Pixel
// row y starts at byte (y % banks) * bankBytes + (y / banks) * bytesPerRow of `segment`.
struct GraphicsLayout {
    int width = 0, height = 0;
    uint16_t segment = 0;
    int banks = 1;
    int bankBytes = 0;
    int bytesPerRow = 0;
};
bool graphicsLayout(GraphicsLayout& layout); // false in text modes
// Pixel row y of the shown frame as the adapter addresses it; nullptr outside the frame.
const uint8_t* graphicsRow(int y);

// Text the BIOS wrote into a graphics frame (bios::writeGraphicsText), by character cell of 8
// pixels by graphicsCharHeight() lines; 0 where none was written since the mode was set. A front
// end that shows the frame too small for the glyphs shows these as text, where the frame still
// holds their glyphs.
constexpr int kGraphicsTextColumns = 90, kGraphicsTextRows = 60;
int graphicsCharHeight(); // 16 for 480 lines and more, 14 for 350, else 8
uint8_t graphicsCharacter(int column, int row);
void setGraphicsCharacter(int column, int row, uint8_t code);

// A program that is at home in graphics asks to be shown in a window by default: taken when
// DOSHOST_DISPLAY names no front end and a display exists (DISPLAY or WAYLAND_DISPLAY set), and
// the window can be opened. The front end is chosen once, at the first screen or key service:
// call this first thing in main.
void preferWindow();

} // namespace video
