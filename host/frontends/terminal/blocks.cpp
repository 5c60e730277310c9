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
    const bool litBackground = darkInk(frame);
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

bool darkInk(const Frame& frame) {
    long long litInFrame = 0;
    for (int y = 0; y < frame.height; ++y)
        if (frame.rows[y]) litInFrame += litBits(frame.rows[y], 0, frame.width);
    return litInFrame * 2 > static_cast<long long>(frame.width) * frame.height;
}

int brailleReduction(const Frame& frame, int columns, int lines) {
    if (columns <= 0 || lines <= 0) return std::max(1, std::max(frame.width, frame.height));
    const int across = (frame.width + columns * 2 - 1) / (columns * 2);
    const int down = (frame.height + lines * 4 - 1) / (lines * 4);
    return std::max({1, across, down});
}

BrailleView brailleView(const Frame& frame, int reduction) {
    // Dot (x, y) of a cell, x 0-1 and y 0-3, is this bit of the character after U+2800.
    static constexpr uint8_t kDotBit[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
    BrailleView view;
    const int n = std::max(1, reduction);
    const int dotsAcross = (frame.width + n - 1) / n, dotsDown = (frame.height + n - 1) / n;
    view.columns = (dotsAcross + 1) / 2;
    view.lines = (dotsDown + 3) / 4;
    std::vector<uint8_t> bits(static_cast<size_t>(view.columns) * view.lines, 0);
    const bool inkDark = darkInk(frame);
    for (int dy = 0; dy < dotsDown; ++dy) {
        const int y1 = std::min(frame.height, (dy + 1) * n);
        for (int dx = 0; dx < dotsAcross; ++dx) {
            const int x0 = dx * n, x1 = std::min(frame.width, x0 + n);
            bool ink = false;
            for (int y = dy * n; y < y1 && !ink; ++y) {
                const int lit = frame.rows[y] ? litBits(frame.rows[y], x0, x1) : 0;
                ink = inkDark ? lit < x1 - x0 : lit > 0;
            }
            if (ink) bits[static_cast<size_t>(dy / 4) * view.columns + dx / 2] |= kDotBit[dy % 4][dx % 2];
        }
    }
    view.cells.resize(bits.size());
    // A cell without dots is a space: the same to see, a third of the bytes.
    for (size_t i = 0; i < bits.size(); ++i) view.cells[i] = bits[i] ? U'\u2800' + bits[i] : U' ';
    return view;
}

} // namespace host
