// The character views of graphics frames for terminals: quarters and braille dots that keep the
// frame's thin strokes, spans that cross byte boundaries, and the sizes they take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/frontends/terminal/blocks.h"

namespace {

// A frame from rows of '#' (lit) and '.' (dark); an empty row stands for a missing one.
struct Drawn {
    std::vector<std::vector<uint8_t>> bytes;
    host::Frame frame;
    explicit Drawn(const std::vector<std::string>& rows) {
        frame.width = static_cast<int>(rows[0].size());
        frame.height = static_cast<int>(rows.size());
        bytes.resize(rows.size());
        for (size_t y = 0; y < rows.size(); ++y) {
            if (rows[y].empty()) {
                frame.rows.push_back(nullptr);
                continue;
            }
            bytes[y].assign((rows[y].size() + 7) / 8, 0);
            for (size_t x = 0; x < rows[y].size(); ++x)
                if (rows[y][x] == '#') bytes[y][x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            frame.rows.push_back(bytes[y].data());
        }
    }
};

std::u32string view(const std::vector<std::string>& rows, int columns, int lines) {
    const Drawn d(rows);
    const std::vector<char32_t> cells = host::blockView(d.frame, columns, lines);
    return std::u32string(cells.begin(), cells.end());
}

TEST(BlockView, EachQuarterShowsTheLessCommonColourWhereItCoversAQuarterOfIt) {
    const struct {
        std::vector<std::string> rows;
        int columns, lines;
        std::u32string cells;
    } cases[] = {
        {{"##..", "##..", "....", "...."}, 1, 1, U"▘"},
        {{"..##", "..##", "##..", "##.."}, 1, 1, U"▞"},
        {{"####", "####", "####", "####"}, 1, 1, U"█"},
        // On a dark frame one lit pixel of four is enough to light a quarter.
        {{"#...", "....", "....", "...#"}, 1, 1, U"▚"},
        // On a lit frame (a fax page) a thin dark stroke darkens the quarters it crosses.
        {{"####", "####", "###.", "###."}, 1, 1, U"▛"},
        {{"#.######", "#.######", "########", "########"}, 2, 1, U"▟█"},
        {{"####", "####", "", ""}, 1, 1, U"▀"}, // missing rows are dark
        // Quarters of six pixels, the second across the first byte's end.
        {{"......######............", "......######............"}, 2, 1, U"▐ "},
        {{"##..##..", "##..##..", "..##..##", "..##..##"}, 2, 1, U"▚▚"},
        // More cells than pixels: each pixel fills the cells over it.
        {{"#.", ".#"}, 2, 2, U"█  █"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows[0]);
        EXPECT_EQ(view(c.rows, c.columns, c.lines), c.cells);
    }
}

TEST(BlockView, KeepsTheMonitorsShape) {
    const struct {
        int columns, lines, viewColumns, viewLines;
    } cases[] = {{80, 25, 67, 25}, {80, 24, 64, 24}, {100, 60, 100, 38}, {40, 50, 40, 15}, {0, 0, 0, 0}};
    for (const auto& c : cases) {
        int columns = -1, lines = -1;
        host::blockViewSize(c.columns, c.lines, columns, lines);
        EXPECT_EQ(columns, c.viewColumns) << c.columns << "x" << c.lines;
        EXPECT_EQ(lines, c.viewLines) << c.columns << "x" << c.lines;
    }
}

TEST(BrailleView, ADotIsRaisedWhereAnyPixelOfItsSquareIsInk) {
    const struct {
        std::vector<std::string> rows;
        int reduction;
        std::u32string cells;
    } cases[] = {
        // A lit page: ink is dark, one dark pixel raises its dot; cells without dots are blanks.
        {{"####", "##.#", "####", "####", "####", "####", "####", "####"}, 1, U" \u2802  "},
        // At 2 pixels a dot the same pixel raises the dot of its square.
        {{"####", "##.#", "####", "####", "####", "####", "####", "####"}, 2, U"\u2808"},
        // A dark screen: ink is lit; a missing row is dark.
        {{"#...", "....", "", "...#"}, 1, U"\u2801\u2880"},
        // Nothing of the ink: blanks.
        {{"....", "....", "....", "...."}, 1, U"  "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows[1]);
        const Drawn d(c.rows);
        const host::BrailleView v = host::brailleView(d.frame, c.reduction);
        EXPECT_EQ(std::u32string(v.cells.begin(), v.cells.end()), c.cells);
        EXPECT_EQ(v.columns * v.lines, static_cast<int>(c.cells.size()));
    }
}

TEST(BrailleView, TheReductionIsTheSmallestThatFits) {
    const struct {
        int width, height, columns, lines, reduction;
    } cases[] = {{640, 350, 160, 50, 2}, {640, 350, 80, 25, 4}, {640, 350, 320, 88, 1},
                 {720, 348, 160, 50, 3}, {640, 400, 200, 50, 2}, {640, 350, 0, 0, 640}};
    for (const auto& c : cases) {
        host::Frame frame{c.width, c.height, {}};
        EXPECT_EQ(host::brailleReduction(frame, c.columns, c.lines), c.reduction)
            << c.width << "x" << c.height << " in " << c.columns << "x" << c.lines;
    }
}

} // namespace
