#include "host/frontends/terminal/blocks.h"

#include <algorithm>
#include <bit>

namespace host {
namespace {

// Indexed by the lit quarters: 1 upper left, 2 upper right, 4 lower left, 8 lower right.
constexpr char32_t kQuadrants[16] = {U' ',      U'\u2598', U'\u259D', U'\u2580', U'\u2596', U'\u258C',
                                     U'\u259E', U'\u259B', U'\u2597', U'\u259A', U'\u2590', U'\u259C',
                                     U'\u2584', U'\u2599', U'\u259F', U'\u2588'};

// Lit pixels of `row` in [x0, x1).
int litBits(const uint8_t* row, int x0, int x1) {
    int count = 0;
    while (x0 < x1) {
        const int bit = x0 % 8;
        const int take = std::min(8 - bit, x1 - x0);
        const unsigned mask = ((1u << take) - 1) << (8 - bit - take);
        count += std::popcount(static_cast<unsigned>(row[x0 / 8]) & mask);
        x0 += take;
    }
    return count;
}

// The pixel span of part `i` of `parts` over `size` pixels: never empty while pixels are left.
void span(int i, int parts, int size, int& from, int& to) {
    from = static_cast<int>(static_cast<long long>(i) * size / parts);
    to = static_cast<int>(static_cast<long long>(i + 1) * size / parts);
    if (to <= from) to = std::min(size, from + 1);
    from = std::min(from, to);
}

} // namespace

void blockViewSize(int columns, int lines, int& viewColumns, int& viewLines) {
    // A cell is 1 wide and 2 tall, so 4:3 is columns : 2 lines = 4 : 3.
    viewColumns = std::max(0, columns);
    viewLines = std::max(0, lines);
    if (viewColumns * 3 > viewLines * 8)
        viewColumns = (viewLines * 8 + 1) / 3;
    else
        viewLines = (viewColumns * 3 + 4) / 8;
}

std::vector<char32_t> blockView(const Frame& frame, int columns, int lines) {
    std::vector<char32_t> cells(static_cast<size_t>(std::max(0, columns)) * std::max(0, lines), U' ');
    if (frame.width <= 0 || frame.height <= 0) return cells;
    std::vector<int> xFrom(columns * 2), xTo(columns * 2);
    for (int i = 0; i < columns * 2; ++i) span(i, columns * 2, frame.width, xFrom[i], xTo[i]);
    // A quarter shows the frame's less common colour where that colour covers at least a
    // quarter of it: a fax page is mostly white, and a majority rule would drop its thin strokes.
    long long litInFrame = 0;
    for (int y = 0; y < frame.height; ++y)
        if (frame.rows[y]) litInFrame += litBits(frame.rows[y], 0, frame.width);
    const bool litBackground = litInFrame * 2 > static_cast<long long>(frame.width) * frame.height;
    std::vector<int> lit(columns * 2);
    for (int line = 0; line < lines; ++line) {
        std::vector<uint8_t> pattern(columns, 0);
        for (int half = 0; half < 2; ++half) {
            int y0 = 0, y1 = 0;
            span(line * 2 + half, lines * 2, frame.height, y0, y1);
            std::fill(lit.begin(), lit.end(), 0);
            for (int y = y0; y < y1; ++y) {
                const uint8_t* row = frame.rows[y];
                if (!row) continue;
                for (int i = 0; i < columns * 2; ++i) lit[i] += litBits(row, xFrom[i], xTo[i]);
            }
            for (int i = 0; i < columns * 2; ++i) {
                const int pixels = (xTo[i] - xFrom[i]) * (y1 - y0);
                const bool shown = litBackground ? (pixels - lit[i]) * 4 < pixels : lit[i] * 4 >= pixels;
                if (pixels > 0 && shown)
                    pattern[i / 2] |= static_cast<uint8_t>(1 << (half * 2 + i % 2));
            }
        }
        for (int c = 0; c < columns; ++c)
            cells[static_cast<size_t>(line) * columns + c] = kQuadrants[pattern[c]];
    }
    return cells;
}

} // namespace host
