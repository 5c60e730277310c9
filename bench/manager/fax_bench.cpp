// Fax calls per second of wall time under the virtual clock: a 10-page A4 fine call at 14400 bit/s,
// against the time the same call takes on a real line. Once for the engine alone (its audio
// length is the anchor), once through casd: a 10-page text fax to the board's own number, sent
// while the virtual clock moves on (the call's connect time is the anchor).
#include "common/cas/control_file.h"
#include "common/cas/manager_calls.h"
#include "common/cas/records.h"
#include "manager/casctl/client.h"
#include "manager/core/fax_engine.h"
#include "manager/core/fax_tiff.h"
#include "manager/core/rows.h"
#include "manager/tests/fax_pages.h"
#include "tests/support/casd_fixture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace manager;

// Arg 1 runs the call with ECM, Arg 0 without. The pages are drawn and written to one TIFF before
// the loop, so the timed part holds only the call itself.
void BM_TenPageCall(benchmark::State& state) {
    const bool ecm = state.range(0) != 0;
    // The process id in the name keeps two runs at the same time from sharing the send and receive
    // files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("fax-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<PcxImage> pages;
    for (unsigned i = 0; i < 10; ++i) pages.push_back(faxpages::makePage(2286, true, i + 1));
    // An empty string means the TIFF was written; any other text is the reason it was not.
    if (std::string problem = writeFaxTiff((dir / "send.tif").string(), pages, FaxTiffTags{});
        !problem.empty())
        return state.SkipWithError(problem.c_str());
    FaxCallSetup setup;
    setup.sendFile = (dir / "send.tif").string();
    setup.receiveFile = (dir / "received.tif").string();
    setup.caller.ecm = ecm;
    // Both totals are in seconds: `wall` is real time spent computing, `line` the simulated length
    // of the calls.
    double wall = 0, line = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Each iteration needs a new call, and building it counts in the time. It then advances
        // one simulated second per step; the 1200-second cap ends the loop for a call that never
        // finishes, which the result check then has to catch.
        FaxCall call(setup);
        while (!call.finished() && call.elapsed() < 1200) call.run(1.0);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const FaxCallResult r = call.result();
        if (r.senderCode != FaxCall::kCompleted || r.pagesSent != 10)
            return state.SkipWithError(FaxCall::codeText(r.senderCode).c_str());
        // UseManualTime makes the library report this value, so each completed iteration has to
        // set it.
        state.SetIterationTime(seconds);
        wall += seconds;
        line += call.elapsed();
    }
    std::filesystem::remove_all(dir);
    const double n = double(state.iterations());
    state.counters["calls_per_s"] = n / wall;
    state.counters["ours_ms"] = wall / n * 1e3;
    state.counters["anchor_ms"] = line / n * 1e3;
    // A ratio of totals, below 1 when faster than a real line: a 300-second call computed in 3
    // seconds gives 0.01, under the 1/60 (about 0.0167) of the label.
    state.counters["ratio"] = wall / line;
    state.SetLabel(std::string("anchor: the call's length on a real line; ") +
                   (ecm ? "ECM, T.6" : "no ECM, T.4") + "; target ratio well under 1/60");
}
BENCHMARK(BM_TenPageCall)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TenPageCallThroughCasd(benchmark::State& state) {
    testsupport::Casd casd;
    testsupport::TempDir dir;
    casctl::Client client;
    if (!casd.running() || !client.connectTo(casd.socketDirectory() + "/cas-203.sock", 0xCB, ""))
        return state.SkipWithError("casd did not start");
    if (client.setSetting(manager::kSettingSpeed, 5) != 0) return state.SkipWithError("no speed setting");
    std::string text;
    // The check in the loop expects 10 pages, so these 600 lines have to fill 60 to a page;
    // changing the count means changing that check too.
    for (int line = 0; line < 600; ++line)
        text += "Line " + std::to_string(line + 1) +
                " of the quarterly figures, set out as a fax would carry them.\r\n";
    cas::ControlFile task;
    task.header.eventType = cas::kEventSend;
    task.header.transferType = cas::kTransferFine;
    task.header.fileCount = 1;
    cas::setField(task.header.phoneNumber, "555-0102");
    cas::setField(task.header.destinationName, "Bob");
    cas::setField(task.header.senderName, "Alice");
    task.setCoverText("");
    task.records.resize(1);
    cas::setField(task.records[0].path, dir.write("figures.txt", text));
    const std::vector<uint8_t> bytes = cas::writeControlFile(task);
    // Written once and submitted again in each iteration, which gets its own event handle back;
    // `dir` has to outlive the loop.
    const std::string control = dir.write("task.ctl", std::string(bytes.begin(), bytes.end()));
    double wall = 0, line = 0;
    for (auto _ : state) {
        int16_t handle = 0;
        if (const int16_t ax = client.submit(control, handle); ax < 0)
            return state.SkipWithError(("submission refused: " + std::to_string(ax)).c_str());
        // The clock starts after the submission, so only the advance is timed. The event is read
        // straight afterwards, so the whole call has to fit in that one simulated hour.
        const auto start = std::chrono::steady_clock::now();
        if (cas::CasAdvanceClock(3600, client.connection()) != 0) return state.SkipWithError("no clock");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cas::ControlFileHeader h{};
        uint8_t flag = 0;
        if (client.readEvent(handle, h, flag) != 0 || h.eventStatus.get() != 3 || h.pagesSent.get() != 10)
            return state.SkipWithError("the fax did not go");
        state.SetIterationTime(seconds);
        wall += seconds;
        // Connect time comes in three fields: 0 hours, 4 minutes, 30 seconds adds 270, so this
        // anchor is exact only to the second.
        line += h.connectHours * 3600.0 + h.connectMinutes * 60.0 + h.connectSeconds;
    }
    const double n = double(state.iterations());
    state.counters["calls_per_s"] = n / wall;
    state.counters["ours_ms"] = wall / n * 1e3;
    state.counters["anchor_ms"] = line / n * 1e3;
    state.counters["ratio"] = wall / line;
    state.SetLabel("anchor: the call's connect time on a real line; target ratio well under 1/60");
}
BENCHMARK(BM_TenPageCallThroughCasd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
