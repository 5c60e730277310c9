// The screen as pixels, the way a window shows it: text modes with the CP437 console font (8x16
// glyphs for 25 rows, 8x8 for 43 and 50) in the 16 colours; graphics modes at their own geometry
// with lit pixels white, the 200-line modes scanned twice as a VGA shows them. The PNG dump and
// the window both draw through here.
#pragma once

#include <cstdint>
#include <vector>

#include "host/video/video.h"

namespace host {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels; // 0xRRGGBB, row by row
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Where the blinking parts are in their cycle: blinking cells show their character while
// `blinkOn`; the cursor is drawn while `cursorOn` (and its shape does not hide it).
struct BlinkPhase {
    bool blinkOn = true;
    bool cursorOn = false;
};

void drawScreen(Picture& picture, BlinkPhase phase = {});

// Picture rows per frame row of a graphics mode.
int scanRepeat(const video::GraphicsLayout& layout);

// Lines of a text cell the hardware cursor covers, for glyphs `fontHeight` lines tall; false when
// the shape shows no cursor.
bool cursorLines(const video::Cursor& cursor, int fontHeight, int& first, int& last);

} // namespace host
