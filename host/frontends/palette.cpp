/*
 * Splits an attribute byte into palette indices and style flags, by one rule for colour cards and
 * another for monochrome ones. The caller picks the rule, as drawText does from the active
 * adapter, and looks the indices up in the table.
 */
#include "host/frontends/palette.h"

#include "host/video/video.h"

namespace host {

const Rgb kPalette[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

CellLook lookOf(uint8_t attribute, bool monochrome) {
    CellLook look;
    look.blink = (attribute & 0x80) != 0;
    if (!monochrome) {
        look.foreground = attribute & 0x0F;
        look.background = (attribute >> 4) & 0x07;
        return look;
    }
    const bool bright = (attribute & 0x08) != 0;
    // Masks out blink and bright, so 0x78 still counts as reverse. Attribute 0x09 reaches the
    // default: colour 15 on 0, underlined.
    switch (attribute & 0x77) {
    case 0x00:
        look.foreground = 0;
        look.background = 0;
        return look;
    case 0x70:
        look.foreground = 0;
        look.background = 7;
        return look;
    default:
        look.foreground = bright ? 15 : 7;
        look.background = 0;
        look.underline = (attribute & 0x07) == 0x01;
        return look;
    }
}

bool monochromeDisplay() {
    const video::Adapter a = video::adapter();
    return a == video::Adapter::Mda || a == video::Adapter::Hercules;
}

} // namespace host
