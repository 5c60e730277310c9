/*
 * Compares what the viewer drew with what a second, plain calculation says it should have drawn.
 * showfile goes through the viewer's start-up steps in this process and leaves the result in prog
 * and source, which press then drives with keys. shown copies the graphics memory into a Screen,
 * expected works out the same form from a Page, and same reports the first byte that differs.
 */
#include "pagevue/tests/screen_support.h"

#include <algorithm>

#include "host/dos/dos.h"
#include "host/video/video.h"
#include "pagevue/display.h"
#include "pagevue/pagefile.h"
#include "pagevue/viewer.h"

namespace pvtest {

using namespace pagevue;

namespace {

int bit(const std::vector<uint8_t>& row, int x) {
    return (row[size_t(x / 8)] >> (7 - x % 8)) & 1;
}

// Shrinks a row z to 1 across, one output bit per z input bits. At zoom 2 and 4 a tie depends on
// the pixel before: at zoom 2 the pair 1,0 gives 1 after a 0 but 0 after a 1, so an even grey
// alternates. Each row starts as if after a 0.
std::vector<uint8_t> reduced(const std::vector<uint8_t>& row, int z) {
    int width = 216 / z;
    std::vector<uint8_t> out(size_t(width), 0);
    int prev = 0;
    for (int x = 0; x < width * 8; ++x) {
        int ones = 0;
        for (int k = 0; k < z; ++k) ones += bit(row, x * z + k);
        int o = z == 1   ? ones
                : z == 2 ? (ones + (1 - prev)) >= 2
                : z == 3 ? ones >= 2
                         : (ones + (1 - prev)) >= 3;
        prev = o;
        out[size_t(x / 8)] = uint8_t(out[size_t(x / 8)] | o << (7 - x % 8));
    }
    return out;
}

} // namespace

Screen shown() {
    video::GraphicsLayout layout;
    EXPECT_TRUE(video::graphicsLayout(layout));
    Screen s(size_t(layout.height));
    for (int y = 0; y < layout.height; ++y) {
        const uint8_t* row = video::graphicsRow(y);
        s[size_t(y)].assign(row, row + layout.width / 8);
    }
    return s;
}

Page frompbm(const Pbm& pbm) {
    Page p;
    p.rows = pbm.height;
    for (int y = 0; y < pbm.height; ++y) {
        std::vector<uint8_t> row(216, 0);
        // PBM has 1 for black and the viewer 1 for white, hence the inversion; bytes past a narrow
        // bitmap stay 0, which is black.
        for (int i = 0; i < std::min(pbm.rowbytes, 216); ++i) row[size_t(i)] = uint8_t(~pbm.row(y)[i]);
        p.bits.push_back(row);
    }
    return p;
}

Screen expected(const Page& page, int z, int X, int T, int Ws, int H) {
    Screen s(size_t(H), std::vector<uint8_t>(size_t(Ws), 0));
    int W = 216 / z;
    for (int i = 0; i < H; ++i) {
        int y = T + i * z;
        // Below the page's end the screen stays 0. With 1100 rows, T = 0, z = 4 and H = 350, rows
        // 275 to 349 are left untouched.
        if (T + z * H > page.rows && i >= (page.rows - T) / z) break;
        std::vector<uint8_t> r = reduced(page.bits[size_t(y)], z);
        for (int j = 0; j < std::min(Ws, W); ++j) s[size_t(i)][size_t(j)] = r[size_t(X + j)];
    }
    return s;
}

::testing::AssertionResult same(const Screen& got, const Screen& want, int columns) {
    for (size_t y = 0; y < want.size(); ++y)
        for (int j = 0; j < columns; ++j)
            if (got[y][size_t(j)] != want[y][size_t(j)])
                return ::testing::AssertionFailure()
                       << "screen row " << y << " byte " << j << " is " << int(got[y][size_t(j)]) << ", want "
                       << int(want[y][size_t(j)]);
    return ::testing::AssertionSuccess();
}

void showfile(const std::string& file, int zoom, int type, const std::function<void()>& beforeDrawing) {
    prog.zoom = zoom;
    setupdisplay(type, false);
    ASSERT_TRUE(allocscreenbuffer());
    graphicsmode();
    ASSERT_EQ(dos::open(file, dos::kRead, prog.handle), dos::kOk);
    ASSERT_TRUE(identify(prog.handle));
    if (beforeDrawing) beforeDrawing();
    pvsetfile(prog.handle);
    pvseek(source.offsets[0]);
    source.readheader(prog.handle);
    source.showpage(prog.handle, zoom, 1);
}

std::vector<int> press(const std::string& script) {
    // The idle wait keeps input available after the last key. readkeys is called for its side
    // effect of filling prog.events; its result is not needed.
    keys(script + kIdle);
    readkeys(0);
    std::vector<int> results;
    while (prog.events & prog.mask) results.push_back(keystep());
    return results;
}

} // namespace pvtest
