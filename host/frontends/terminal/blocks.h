// A 1-bit graphics frame seen through characters, for terminals. Braille cells show 2 x 4 dots,
// each dot a square of pixels; quadrant block characters (the last resort) split a cell into
// 2 x 2 quarters. Both show the frame's less common colour (the ink) where it covers enough of a
// dot or quarter, so the thin strokes of a mostly white fax page survive the reduction.
#pragma once

#include <cstdint>
#include <vector>

namespace host {

// The frame: `rows[y]` is pixel row y, one bit per pixel, most significant bit leftmost;
// nullptr stands for a row of dark pixels.
struct Frame {
    int width = 0, height = 0;
    std::vector<const uint8_t*> rows;
};

// The view's size in `columns` x `lines` cells, each twice as tall as wide: the largest that
// fits and keeps the 4:3 shape of the monitor the frame was made for.
void blockViewSize(int columns, int lines, int& viewColumns, int& viewLines);

// The character of each cell of a `columns` x `lines` view, row by row (U+0020, U+2580-U+259F).
std::vector<char32_t> blockView(const Frame& frame, int columns, int lines);

// True when the frame's less common colour is dark: a lit page with dark ink.
bool darkInk(const Frame& frame);

// Pixels per dot side of the braille view: the smallest whole number that fits the frame into
// `columns` x `lines` cells.
int brailleReduction(const Frame& frame, int columns, int lines);

// The braille view at `reduction`: ceil(width / reduction / 2) cells a line, ceil(height /
// reduction / 4) lines, row by row. A dot is raised where any pixel of its square is ink.
struct BrailleView {
    int columns = 0, lines = 0;
    std::vector<char32_t> cells;
};
BrailleView brailleView(const Frame& frame, int reduction);

} // namespace host
