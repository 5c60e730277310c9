#include "pagevue/graphtext.h"

#include "host/frontends/psf.h"
#include "pagevue/display.h"

namespace pagevue {

void graphtext(int column, int row, const char* text) {
    // Character cells as the BIOS lays them out in each graphics mode.
    const int height = disp.H >= 480 ? 16 : disp.H >= 350 ? 14 : 8;
    const host::Font& font = host::cp437Font(height);
    for (int c = column; *text && c < disp.Ws; ++text, ++c) {
        const auto& glyph = font.glyphs[uint8_t(*text)];
        for (int line = 0; line < height; ++line) {
            int y = row * height + line;
            if (y >= disp.H) break;
            rowaddress(y)[c] = glyph.empty() ? 0 : glyph[size_t(line * font.rowBytes)];
        }
    }
}

} // namespace pagevue
