// Fax calls per second of wall time under the virtual clock: a 10-page A4 fine call at 14400 bit/s
// with error correction, against the time the same call takes on a real line (its audio length).
#include "manager/core/fax_engine.h"
#include "manager/core/fax_tiff.h"
#include "manager/tests/fax_pages.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace manager;

void BM_TenPageCall(benchmark::State& state) {
    const bool ecm = state.range(0) != 0;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("fax-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<PcxImage> pages;
    for (unsigned i = 0; i < 10; ++i) pages.push_back(faxpages::makePage(2286, true, i + 1));
    if (std::string problem = writeFaxTiff((dir / "send.tif").string(), pages, FaxTiffTags{}); !problem.empty())
        return state.SkipWithError(problem.c_str());
    FaxCallSetup setup;
    setup.sendFile = (dir / "send.tif").string();
    setup.receiveFile = (dir / "received.tif").string();
    setup.caller.ecm = ecm;
    double wall = 0, line = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        FaxCall call(setup);
        while (!call.finished() && call.elapsed() < 1200) call.run(1.0);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const FaxCallResult r = call.result();
        if (r.senderCode != FaxCall::kCompleted || r.pagesSent != 10)
            return state.SkipWithError(FaxCall::codeText(r.senderCode).c_str());
        state.SetIterationTime(seconds);
        wall += seconds;
        line += call.elapsed();
    }
    std::filesystem::remove_all(dir);
    const double n = double(state.iterations());
    state.counters["calls_per_s"] = n / wall;
    state.counters["ours_ms"] = wall / n * 1e3;
    state.counters["anchor_ms"] = line / n * 1e3;
    state.counters["ratio"] = wall / line;
    state.SetLabel(std::string("anchor: the call's length on a real line; ") + (ecm ? "ECM, T.6" : "no ECM, T.4") +
                   "; target ratio well under 1/60");
}
BENCHMARK(BM_TenPageCall)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace


