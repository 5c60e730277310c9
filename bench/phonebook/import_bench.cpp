// txtbook importing 20,000 new entries into a fresh casd, the whole program from start to end,
// set beside SQLite putting the same rows into the same table and indexes, one transaction per
// row: every entry txtbook is told was stored is as durable, so that is the speed to reach.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/manager/anchors.h"
#include "bench/support/process.h"
#include "tests/support/casd_fixture.h"

namespace {

constexpr int kLines = 20000;
const char kHeader[] = "Name,Company,FaxC,FaxA,FaxN,VoiceN,Revise,Time,AuditInfo\n";

std::string importFile() {
    std::string text = kHeader;
    for (int i = 0; i < kLines; ++i) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "\"Entry %06d, Ltd\",Company %d,1,555,%07d,555-%04d,%d-%d-19%02d,%d:%02d,Dept %d\n", i,
                      i % 977, i, i % 10000, 1 + i % 28, 1 + i % 12, 80 + i % 20, i % 24, i % 60, i % 50);
        text += line;
    }
    return text;
}

void BM_TxtbookNewEntries(benchmark::State& state) {
    testsupport::TempDir dir;
    dir.write("big.apb", importFile());
    std::string failure;
    auto ours = [&]() -> double {
        testsupport::Casd casd; // started before the clock runs
        if (!casd.running()) {
            failure = "casd did not start: " + casd.error();
            return -1;
        }
        testsupport::RunOptions options;
        options.directory = dir.path();
        options.timeoutSeconds = 600;
        const auto start = std::chrono::steady_clock::now();
        const testsupport::RunResult r = casd.run("txtbook", {"/Q", "BIG.APB"}, options);
        const double seconds = anchors::seconds(start);
        if (r.status != 0 || r.out.find("CAS error") != std::string::npos) {
            failure = "txtbook failed: " + r.out + r.err;
            return -1;
        }
        return seconds;
    };
    auto anchor = [&]() -> double {
        testsupport::Casd casd; // a spool to take the table and its indexes from
        if (!casd.running()) return -1;
        anchors::EntryTable table(casd.spool() + "/cas.db", dir.file("anchor.db"));
        return table.insert(0, kLines);
    };
    benchsupport::compare(state, ours, anchor,
                          "sqlite3, the same rows into the same table, one transaction per row", "<= 1");
    if (!failure.empty()) state.SkipWithError(failure.c_str());
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_TxtbookNewEntries)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(2);

} // namespace
