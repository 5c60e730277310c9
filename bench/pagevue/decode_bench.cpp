// The viewer's page decoding and drawing, on a 1728x2200 page made by Ghostscript. Like with like:
// decoding every row through the page source against a plain run-length loop over the same
// bytes (the practical limit); pagevue's first headless screen of the page, whole process,
// against one pcxtoppm and ImageMagick's convert on the same file. Redraws and scroll steps are
// measured at each zoom.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/pagevue/bench_page.h"
#include "bench/support/process.h"
#include "host/bios/input.h"
#include "host/dos/dos.h"
#include "pagevue/display.h"
#include "pagevue/pagefile.h"
#include "pagevue/viewer.h"

using namespace pagevue;

namespace {

using benchpage::pagefile;

bool openpage(int zoom) {
    if (pagefile().empty()) return false;
    static bool keysset = false;
    if (!keysset) {
        std::string error;
        bios::input::useScript("{wait 2000000000}", error);
        keysset = true;
    }
    resetprogram();
    prog.zoom = zoom;
    if (dos::open(pagefile(), dos::kRead, prog.handle) != dos::kOk || !identify(prog.handle)) return false;
    pvsetfile(prog.handle);
    pvseek(source.offsets[0]);
    source.readheader(prog.handle);
    return true;
}

constexpr int kRows = 2200, kRowBytes = 216;

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double decodeEveryRow() {
    const auto start = std::chrono::steady_clock::now();
    pvsetfile(prog.handle);
    pvseek(128);
    for (int r = 0; r < kRows; ++r) benchmark::DoNotOptimize(source.decoderow(kRowBytes));
    return seconds(start);
}

// The file read and its runs expanded row by row, nothing else.
double byteLoop() {
    const auto start = std::chrono::steady_clock::now();
    static std::vector<uint8_t> data(std::filesystem::file_size(pagefile()));
    const int fd = ::open(pagefile().c_str(), O_RDONLY);
    const ssize_t got = ::read(fd, data.data(), data.size());
    ::close(fd);
    if (got < 128) return -1;
    const uint8_t* p = data.data() + 128;
    const uint8_t* end = data.data() + got;
    uint8_t row[kRowBytes];
    for (int r = 0; r < kRows; ++r) {
        int x = 0;
        while (x < kRowBytes && p < end) {
            uint8_t b = *p++;
            int n = 1;
            if ((b & 0xC0) == 0xC0) {
                n = b & 0x3F;
                b = p < end ? *p++ : 0;
            }
            while (n-- > 0 && x < kRowBytes) row[x++] = b;
        }
        benchmark::DoNotOptimize(row);
    }
    return seconds(start);
}

void BM_DecodeAgainstByteLoop(benchmark::State& state) {
    if (!openpage(1)) return state.SkipWithError("no page (is Ghostscript installed?)");
    benchsupport::compare(state, decodeEveryRow, byteLoop, "a plain run-length loop", "as near 1 as can be");
    dos::close(prog.handle);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_DecodeAgainstByteLoop)->Unit(benchmark::kMillisecond)->UseManualTime();

// pagevue shows the first screen of the page and ends when its empty key script runs out.
benchsupport::Run firstScreen() {
    return {{std::string(SUITE_BIN_DIR) + "/pagevue", pagefile()},
            {"DOSHOST_DISPLAY=headless", "DOSHOST_KEYS=", "DOSHOST_DUMP=", "DOSHOST_CLOCK=virtual"},
            120};
}

void BM_FirstScreenAgainstPcxtoppm(benchmark::State& state) {
    if (pagefile().empty()) return state.SkipWithError("no page (is Ghostscript installed?)");
    benchsupport::compare(state, firstScreen(), {{"pcxtoppm", pagefile()}, {}}, "<= 0.5");
}
BENCHMARK(BM_FirstScreenAgainstPcxtoppm)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_FirstScreenAgainstImageMagick(benchmark::State& state) {
    if (pagefile().empty()) return state.SkipWithError("no page (is Ghostscript installed?)");
    benchsupport::compare(state, firstScreen(), {{"/usr/bin/convert-im6.q16", pagefile(), "pbm:-"}, {}}, "below 1");
}
BENCHMARK(BM_FirstScreenAgainstImageMagick)->Unit(benchmark::kMillisecond)->UseManualTime();

// A page on a VGA screen with its block table built.
bool showpage(int zoom) {
    if (!openpage(zoom)) return false;
    setupdisplay(kVGA, false);
    if (!allocscreenbuffer()) return false;
    graphicsmode();
    source.showpage(prog.handle, zoom, 1);
    return blocktable.owned;
}

void closepage() {
    freescreenbuffer();
    dos::close(prog.handle);
}

void BM_FullRedraw(benchmark::State& state) {
    int zoom = int(state.range(0));
    if (!showpage(zoom)) return state.SkipWithError("the page could not be shown");
    for (auto _ : state) {
        resetdisplay();
        blocktable.owned = true; // the table stays: only the drawing is measured
        blocktable.recorded = blocktable.blocks + 1;
        source.redraw(zoom, 0, 0);
    }
    closepage();
}
BENCHMARK(BM_FullRedraw)->DenseRange(1, 4)->Unit(benchmark::kMicrosecond);

// One arrow key down and one up: the rows still on the screen are moved, the rest decoded.
// From the top, where every step keeps rows at every zoom: the last position's top row need not
// fall on the rows a zoom keeps, and a step there decodes the whole screen.
void BM_ScrollStep(benchmark::State& state) {
    int zoom = int(state.range(0));
    if (!showpage(zoom)) return state.SkipWithError("the page could not be shown");
    for (auto _ : state) {
        source.redraw(zoom, 0, 2 * zoom);
        source.redraw(zoom, 0, -2 * zoom);
    }
    state.SetItemsProcessed(state.iterations() * 2);
    closepage();
}
BENCHMARK(BM_ScrollStep)->DenseRange(1, 4)->Unit(benchmark::kMicrosecond);

} // namespace
