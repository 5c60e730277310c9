// BIOS services on the host: video (INT 10h), equipment word (INT 11h), keyboard (INT 16h),
// the BIOS data area rows byte, the clock and the speaker.
#pragma once

#include <cstdint>
#include <string_view>

namespace bios {

// INT 10h.
uint8_t videoMode();             // function 0Fh
void setVideoMode(uint8_t mode); // function 00h: 03h/07h text, 06h, 0Fh, 10h, 11h, 12h graphics
void setCursorPosition(uint8_t row, uint8_t column);     // function 02h, page 0
void cursorPosition(uint8_t& row, uint8_t& column);      // function 03h
void setCursorShape(uint8_t startLine, uint8_t endLine); // function 01h; bit 5 of start hides it
void cursorShape(uint8_t& startLine, uint8_t& endLine);  // function 03h
// Function 06h (up) and 07h (down): lines 0 blanks the whole rectangle with `attribute`.
void scrollUp(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);
void scrollDown(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);
// Function 1Ah: false when the adapter does not support it (AL != 1Ah on return).
bool displayCombination(uint8_t& active, uint8_t& alternate);
// Function 12h with BL = 10h: returns BL as it comes back (10h unchanged when there is no EGA).
uint8_t egaInformation();
// Function 11h, AL = 12h: load the 8x8 font, giving 43 rows on an EGA and 50 on a VGA.
void loadFont8x8(uint8_t block);
// Function 11h, AL = 03h: select the character block.
void selectFontBlock(uint8_t block);
// Function 0Eh: writes a character at the cursor as a teletype would (CR, LF, BS and BEL act),
// keeping the cell's attribute, moving the cursor and scrolling the screen at the bottom.
void teletype(uint8_t character);
// Functions 09h/13h in a graphics mode: the glyphs of `text` (CP437) written into the frame from
// character cell (column, row), lit on dark, as the BIOS draws text there; the characters are
// kept for the front ends too (video::graphicsCharacter).
void writeGraphicsText(int column, int row, std::string_view text);

uint16_t equipmentWord(); // INT 11h
uint8_t rowsByte();       // 0040:0084, rows minus one (0 on adapters that do not keep it)

// INT 16h. Key words are scan code << 8 | ASCII. Keys come from the front end, or from the
// key script of DOSHOST_KEYS (host/bios/keyscript.h). Once a script is exhausted, readKey ends
// the process with status 120 after the dumps; so does keyAvailable after 200 empty polls in a
// row with no key, no mouse event, no tone and no change of the shown screen (and after 20000
// empty polls whatever happens). Both show the screen (video::present) before they wait.
bool keyAvailable(uint16_t& word); // function 01h: the key stays in the buffer
uint16_t readKey();                // function 00h: waits
uint8_t shiftState();              // function 02h: the modifiers of the key last seen

// Shift state bits.
enum : uint8_t {
    kRightShift = 0x01,
    kLeftShift = 0x02,
    kCtrl = 0x04,
    kAlt = 0x08,
};

// 18.2 Hz clock ticks (real, or virtual under DOSHOST_CLOCK=virtual).
uint32_t ticks();

// The PC speaker: a tone of `frequency` Hz for `milliseconds`.
void sound(unsigned frequency, unsigned milliseconds);

} // namespace bios

// INT 33h, the mouse driver. Positions are in pixels, 8 per text cell.
namespace mouse {
uint16_t reset(uint16_t& buttons);                         // function 00h: 0xFFFF when a mouse is present
void show();                                               // 01h
void hide();                                               // 02h
void state(uint16_t& buttons, int16_t& x, int16_t& y);     // 03h: bit 0 left, bit 1 right
void setPosition(int16_t x, int16_t y);                    // 04h
void setHorizontalRange(int16_t min, int16_t max);         // 07h
void setVerticalRange(int16_t min, int16_t max);           // 08h
void setMickeyRatio(int16_t horizontal, int16_t vertical); // 0Fh
} // namespace mouse
