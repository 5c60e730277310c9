// Console fonts (PSF 1 and 2, gzip or plain) laid out in code page 437 order, for drawing text
// modes as pixels.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct Font {
    int width = 0, height = 0;
    int rowBytes = 0;
    // Glyph of each code page 437 code: `height` rows of `rowBytes` bytes, leftmost pixel in bit 7.
    std::array<std::vector<uint8_t>, 256> glyphs;
    bool pixel(uint8_t code, int x, int y) const {
        const std::vector<uint8_t>& g = glyphs[code];
        return (g[y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
    }
};

// The 8-pixel-wide font of `height` lines (16 for 25 rows, 8 for 43 and 50): DOSHOST_FONT when
// set, else the console fonts in /usr/share/consolefonts; glyphs one font lacks come from the
// next, and a code no font has is drawn as a hollow box. Loaded once.
const Font& cp437Font(int height);

// One font file in code page 437 order; `missing` receives the codes it has no glyph for.
bool loadPsf(const std::string& path, int height, Font& font, std::vector<int>& missing);

} // namespace host
