// A 1-bit graphics frame seen through quadrant block characters, for terminals: every character
// cell covers a part of the frame split into 2 x 2 quarters, and a quarter is lit where more than
// half of its pixels are lit (so thin dark lines on a lit page survive where they are as thick
// as the quarter is wide).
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

} // namespace host
