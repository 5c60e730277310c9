// Bytes of a fax kept as TIFF class F against the DCX of the same pages, for a page of text and
// a dithered photo at fine resolution: ours is the TIFF (Group 4 unless the coding argument says
// otherwise), the anchor the DCX file the queues show. The time is that of coding the page.
#include "manager/core/documents.h"
#include "manager/core/fax_tiff.h"
#include "manager/core/render.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>

namespace {

using namespace manager;

// Sixty lines of prose, 80 columns, as a letter fills a page.
Bitmap textPage() {
    static const Bitmap page = [] {
        const std::string words = "The quick brown fox jumps over the lazy dog while the fax board waits for "
                                  "the line; invoices, 1234.56, are due on 24 December. ";
        std::vector<std::string> lines;
        for (int i = 0; i < textGeometry(false).linesPerPage; ++i) {
            const size_t start = size_t(i * 13) % (words.size() - 80);
            lines.push_back(i % 9 == 8 ? "" : words.substr(start, 72 + size_t(i % 8)));
        }
        Renderer renderer;
        return renderer.textPage(lines, false, kFineVdpi);
    }();
    return page;
}

// Soft shapes in grey, dithered as a photo sent as a document is.
Bitmap photoPage() {
    static const Bitmap page = [] {
        GreyImage image{1200, 1500, std::vector<uint8_t>(size_t(1200) * 1500)};
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const double v = 128 + 60 * std::sin(x / 90.0) * std::cos(y / 130.0) +
                                 50 * std::sin(std::hypot(x - 600.0, y - 700.0) / 40.0);
                image.pixels[size_t(y) * size_t(image.width) + size_t(x)] = uint8_t(std::clamp(v, 0.0, 255.0));
            }
        return fitGreyPage(image, kFineVdpi);
    }();
    return page;
}

void BM_FaxImageBytes(benchmark::State& state) {
    const bool photo = state.range(0) != 0;
    const auto coding = FaxCoding(state.range(1));
    const std::vector<PcxImage> pages{{photo ? photoPage() : textPage(), kFaxHdpi, kFineVdpi}};
    if (pages[0].page.inkCount() == 0) return state.SkipWithError("the page has no ink (no font?)");
    const size_t dcx = encodeDcx({encodePcx(pages[0].page, kFaxHdpi, kFineVdpi)}).size();
    size_t tiff = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::string problem;
        tiff = encodeFaxTiff(pages, {coding, "", "", 1}, problem).size();
        if (!problem.empty()) return state.SkipWithError(problem.c_str());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["ours_bytes"] = double(tiff);
    state.counters["anchor_bytes"] = double(dcx);
    state.counters["ratio"] = double(tiff) / double(dcx);
    const char* codings[] = {"MH", "MR", "MMR"};
    state.SetLabel(std::string(photo ? "photo" : "text") + " page, " + codings[state.range(1)] +
                   "; anchor: the DCX of the page; target ratio under 1 for text");
}
BENCHMARK(BM_FaxImageBytes)
    ->ArgsProduct({{0, 1}, {int(FaxCoding::mmr), int(FaxCoding::mr), int(FaxCoding::mh)}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
