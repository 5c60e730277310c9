// txtbook and binbook importing 20,000 new entries into a fresh casd, the whole program from start
// to end, set beside SQLite putting the same rows into the same table and indexes, one transaction
// per row: every entry a tool is told was stored is as durable, so that is the speed to reach.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/manager/anchors.h"
#include "bench/support/process.h"
#include "phonebook-tools/tests/pb_writer.h"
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

// Binary phonebook files hold at most 1000 records: the same number of entries in files of 1000.
constexpr int kPbRecords = 1000;

std::vector<std::string> binaryImportFiles(const testsupport::TempDir& dir) {
    std::vector<std::string> names;
    for (int file = 0; file * kPbRecords < kLines; ++file) {
        pbtest::PbBook book;
        for (int slot = 0; slot < kPbRecords; ++slot) {
            const int i = file * kPbRecords + slot;
            char name[32], fax[16];
            std::snprintf(name, sizeof name, "Entry %06d", i);
            std::snprintf(fax, sizeof fax, "%07d", i);
            book.records.push_back({size_t(slot), 1, name, fax, 0, {}, 0});
        }
        const std::vector<uint8_t> bytes = pbtest::writePb(book);
        names.push_back("BOOK" + std::to_string(file) + ".PB");
        dir.write(names.back(), std::string(bytes.begin(), bytes.end()));
    }
    return names;
}

// The import tool run whole in `dir` against a fresh casd; seconds, or -1 with `failure` said.
double timeImport(const testsupport::TempDir& dir, const std::string& program,
                  const std::vector<std::string>& args, std::string& failure) {
    testsupport::Casd casd; // started before the clock runs
    if (!casd.running()) {
        failure = "casd did not start: " + casd.error();
        return -1;
    }
    testsupport::RunOptions options;
    options.directory = dir.path();
    options.timeoutSeconds = 600;
    const auto start = std::chrono::steady_clock::now();
    const testsupport::RunResult r = casd.run(program, args, options);
    const double seconds = anchors::seconds(start);
    if (r.status != 0 || r.out.find("CAS error") != std::string::npos) {
        failure = program + " failed: " + r.out + r.err;
        return -1;
    }
    return seconds;
}

// SQLite storing the same number of rows into the phonebook's table, one transaction per row.
double timeAnchor(const testsupport::TempDir& dir) {
    testsupport::Casd casd; // a spool to take the table and its indexes from
    if (!casd.running()) return -1;
    anchors::EntryTable table(casd.spool() + "/cas.db", dir.file("anchor.db"));
    return table.insert(0, kLines);
}

const char kAnchorName[] = "sqlite3, the same rows into the same table, one transaction per row";

void BM_TxtbookNewEntries(benchmark::State& state) {
    testsupport::TempDir dir;
    dir.write("big.apb", importFile());
    std::string failure;
    benchsupport::compare(
        state,
        [&] {
            return timeImport(dir, "txtbook", {"/Q", "BIG.APB"}, failure);
        },
        [&] { return timeAnchor(dir); }, kAnchorName, "<= 1");
    if (!failure.empty()) state.SkipWithError(failure.c_str());
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_TxtbookNewEntries)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(2);

void BM_BinbookNewEntries(benchmark::State& state) {
    testsupport::TempDir dir;
    std::vector<std::string> args = {"/Q"};
    for (const std::string& name : binaryImportFiles(dir)) args.push_back(name);
    std::string failure;
    benchsupport::compare(
        state, [&] { return timeImport(dir, "binbook", args, failure); }, [&] { return timeAnchor(dir); },
        kAnchorName, "<= 1");
    if (!failure.empty()) state.SkipWithError(failure.c_str());
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_BinbookNewEntries)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(2);

} // namespace
