// Drawing a 30-page PDF as fine fax pages as the manager does (in its renderer child: counted,
// then drawn, the pages handed back), set beside the interpreter's own command drawing the same
// file to one-bit PCX pages at the same size. Pages per second are in the counters.
#include "bench/support/process.h"
#include "common/cas/records.h"
#include "manager/core/document_child.h"
#include "tests/support/casd_fixture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

constexpr int kPages = 30;

void BM_PdfPages(benchmark::State& state) {
    testsupport::TempDir dir;
    const std::string ps = dir.write("pages.ps", "%!PS\n/Helvetica findfont 14 scalefont setfont\n"
                                                 "1 1 30 { /n exch def 1 1 50 { /l exch def\n"
                                                 "  72 760 l 14 mul sub moveto (Line ) show l 3 string cvs show\n"
                                                 "  ( of page ) show n 3 string cvs show } for showpage } for\n");
    const std::string pdf = dir.file("pages.pdf");
    if (std::system(("gs -q -dSAFER -dBATCH -dNOPAUSE -sPAPERSIZE=letter -sDEVICE=pdfwrite -sOutputFile=" + pdf +
                     " " + ps)
                        .c_str()) != 0)
        return state.SkipWithError("the PDF could not be made");
    std::ifstream in(pdf, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};

    const benchsupport::Run anchor{{"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pcxmono", "-r204x196",
                                    "-g1728x2200", "-dFIXEDMEDIA", "-dFitPage", "-sOutputFile=/dev/null", pdf},
                                   {},
                                   0};
    manager::RenderLimits limits;
    limits.program = SUITE_BIN_DIR "/casd-render";
    benchsupport::compare(
        state,
        [&] {
            const auto start = std::chrono::steady_clock::now();
            std::vector<manager::Bitmap> pages;
            if (!manager::renderInChild(limits, bytes, cas::kFilePdf, manager::kFineVdpi, 1023, pages)
                     .empty() ||
                pages.size() != kPages)
                return -1.0;
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        },
        [&] { return benchsupport::timeRun(anchor); }, benchsupport::commandLine(anchor), "<= 2 (a counting pass, then the drawing)");
    state.counters["pages_per_s"] =
        benchmark::Counter(double(kPages) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PdfPages)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

} // namespace
