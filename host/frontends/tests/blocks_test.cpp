// The block view of graphics frames for terminals: quarters that keep the frame's thin strokes,
// spans that cross byte boundaries, and the size that keeps the monitor's shape.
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

} // namespace
