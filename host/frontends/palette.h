// How an attribute byte looks: the 16 colours of the VGA palette, and the monochrome card's
// reading of the same byte (normal, bright, underline, reverse, invisible).
#pragma once

#include <cstdint>

namespace host {

struct Rgb {
    uint8_t r, g, b;
};
extern const Rgb kPalette[16];

struct CellLook {
    uint8_t foreground = 7; // palette index 0-15
    uint8_t background = 0; // palette index 0-7
    bool blink = false;
    bool underline = false;
};

CellLook lookOf(uint8_t attribute, bool monochrome);

// True when the text modes are shown by a monochrome card (MDA, Hercules).
bool monochromeDisplay();

} // namespace host
