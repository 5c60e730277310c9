// The viewer's screen read back from the host's graphics memory, what a page should make of it
// at a zoom, offset and top row, and a file shown and driven with keys in this process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pagevue/tests/support.h"

namespace pvtest {

// One row of bytes per pixel row.
using Screen = std::vector<std::vector<uint8_t>>;
Screen shown();

// A page as the viewer stores it: 1 = white, rows of 216 bytes.
struct Page {
    int rows = 0;
    std::vector<std::vector<uint8_t>> bits;
};
Page frompbm(const Pbm& pbm);

// The screen for a page at zoom z, offset X (bytes) and top row T, by the reduction rules written
// out pixel by pixel.
Screen expected(const Page& page, int z, int X, int T, int Ws = 80, int H = 350);
::testing::AssertionResult same(const Screen& got, const Screen& want, int columns = 80);

// The file shown as at start-up on display `type`: first page at `zoom` (the handle in
// prog.handle); `beforeDrawing` runs once the page source is filled.
void showfile(const std::string& file, int zoom, int type, const std::function<void()>& beforeDrawing = {});
// Keys typed, then the key loop run until nothing is left to do; the results of its steps.
std::vector<int> press(const std::string& script);

} // namespace pvtest
