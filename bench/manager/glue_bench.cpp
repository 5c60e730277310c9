// Writing the pages of a send as a glue file, beside coding the same pages as PCX, which the
// manager does for every page it sends. Thirty text pages at fine resolution; pages per second
// and the bytes of each coding are in the counters.
#include "bench/support/process.h"
#include "manager/core/glue_writer.h"
#include "manager/core/pagefile.h"
#include "manager/core/render.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

constexpr int kPages = 30;

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_GlueFile(benchmark::State& state) {
    manager::Renderer renderer;
    if (!renderer.ready().empty()) return state.SkipWithError("no font");
    std::string text;
    for (int line = 1; line <= 60 * kPages; ++line)
        text +=
            "Line " + std::to_string(line) + ": the quick brown fox jumps over the lazy dog, twice over.\r\n";
    std::vector<manager::Bitmap> pages;
    for (const auto& lines :
         manager::paginateText({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, false))
        pages.push_back(renderer.textPage(lines, false, manager::kFineVdpi));
    size_t glueBytes = 0, pcxBytes = 0;
    benchsupport::compare(
        state,
        [&] {
            const auto start = std::chrono::steady_clock::now();
            std::vector<uint8_t> file;
            if (!manager::writeGlue(pages, file).empty()) return -1.0;
            glueBytes = file.size();
            return seconds(start);
        },
        [&] {
            const auto start = std::chrono::steady_clock::now();
            size_t bytes = 0;
            for (const manager::Bitmap& page : pages)
                bytes += manager::encodePcx(page, manager::kFaxHdpi, manager::kFineVdpi).size();
            pcxBytes = bytes;
            return seconds(start);
        },
        "the manager's PCX coding of the same pages", "<= 1");
    state.counters["pages_per_s"] =
        benchmark::Counter(double(pages.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["glue_bytes"] = double(glueBytes);
    state.counters["pcx_bytes"] = double(pcxBytes);
}
BENCHMARK(BM_GlueFile)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

} // namespace
