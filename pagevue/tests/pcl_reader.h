// Printer output read back by a decoder that knows PCL and nothing of the viewer, and the rows
// the printer scaling makes of a page, worked out pixel by pixel.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pagevue/tests/support.h"

namespace pvtest {

using Row = std::vector<uint8_t>;

// What a PCL printer makes of the stream: pages of raster rows (1 = a dot) of `width` bytes.
struct PclPage {
    std::vector<Row> rows;
    std::vector<int> formfeeds; // rows printed before each form feed inside the page
};
struct Pcl {
    std::vector<PclPage> pages;
    std::vector<char> modes; // every mode command, in order
    int modeunchanged = 0;   // mode commands that did not change the mode
    int resets = 0;
    std::string error;
};

Pcl readpcl(const std::vector<uint8_t>& stream, int width);

// Pixels of a PBM row (1 = black).
using Pixels = std::vector<int>;
Pixels pixels(const Pbm& pbm, int y);
// Two pixels to one: the majority of the two and the complement of the pixel made before.
Pixels halved(const Pixels& in);
Row packed(const Pixels& p, int width);
::testing::AssertionResult samerows(const std::vector<Row>& got, const std::vector<Row>& want);

// The rows a page makes at 300 and at 100 dpi.
std::vector<Row> at300(const Pbm& pbm);
std::vector<Row> at100(const Pbm& pbm);

} // namespace pvtest
