// The viewer's page decoding and drawing. Decoding every row of a 1728x2200 page through the
// page source is set beside netpbm and ImageMagick turning the same file into a PBM (their times
// include starting the programs); redraws and scroll steps are measured at each zoom.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/bios/input.h"
#include "host/dos/dos.h"
#include "pagevue/display.h"
#include "pagevue/pagefile.h"
#include "pagevue/viewer.h"

using namespace pagevue;

namespace {

const char* kPage = R"(%!PS
/Helvetica findfont 14 scalefont setfont
0 1 45 { /i exch def 50 740 i 15 mul sub moveto (Benchmark page: text and lines to give the run-length coder real work ) show i 3 string cvs show } for
0.5 setlinewidth 0 1 60 { /i exch def 40 i 9 mul add 40 moveto 560 i 11 mul add 90 lineto stroke } for
showpage
)";

struct Folder {
    std::string name;
    Folder() {
        char pattern[] = "/tmp/pagevue-bench-XXXXXX";
        name = mkdtemp(pattern);
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(name, ignored);
    }
};

// The page, made once per run.
const std::string& pagefile() {
    static Folder folder;
    static std::string file = [] {
        setenv("DOSHOST_DISPLAY", "headless", 1);
        setenv("DOSHOST_CLOCK", "virtual", 1);
        const std::string& dir = folder.name;
        std::string ps = dir + "/page.ps", pcx = dir + "/page.pcx";
        if (FILE* f = std::fopen(ps.c_str(), "w")) {
            std::fputs(kPage, f);
            std::fclose(f);
        }
        std::string gs =
            "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pcxmono -r204x196 -g1728x2200 -sOutputFile=" + pcx +
            " " + ps;
        if (std::system(gs.c_str()) != 0) return std::string();
        return pcx;
    }();
    return file;
}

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

void BM_DecodeEveryRow(benchmark::State& state) {
    if (!openpage(1)) return state.SkipWithError("no page (is Ghostscript installed?)");
    for (auto _ : state) {
        pvsetfile(prog.handle);
        pvseek(128);
        for (int r = 0; r < 2200; ++r) benchmark::DoNotOptimize(source.decoderow(216));
    }
    dos::close(prog.handle);
    state.SetItemsProcessed(state.iterations() * 2200);
}
BENCHMARK(BM_DecodeEveryRow)->Unit(benchmark::kMillisecond);

void peer(benchmark::State& state, const std::string& command) {
    if (pagefile().empty()) return state.SkipWithError("no page (is Ghostscript installed?)");
    std::string line = command + " > /dev/null 2>&1";
    for (auto _ : state)
        if (std::system(line.c_str()) != 0) return state.SkipWithError(("failed: " + command).c_str());
    state.SetItemsProcessed(state.iterations() * 2200);
}

void BM_NetpbmToPbm(benchmark::State& state) {
    peer(state, "pcxtoppm " + pagefile() + " | ppmtopgm | pgmtopbm -threshold");
}
BENCHMARK(BM_NetpbmToPbm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImageMagickToPbm(benchmark::State& state) {
    peer(state, "convert " + pagefile() + " pbm:-");
}
BENCHMARK(BM_ImageMagickToPbm)->Unit(benchmark::kMillisecond)->UseRealTime();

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
