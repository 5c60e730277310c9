// Entries per second of txtbook importing a 100,000-line file into a real casd, and of the
// client-side work alone (splitting and checking the lines, building the store requests).
//
// Entry ids are positive 16-bit numbers, so a phonebook holds fewer than 100,000 entries: the
// file names 25,000 entries four times over, as a re-imported export would, and every repeat is
// answered U (update) on standard input. Each line ends stored, added or replaced.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "phonebook-tools/text_import.h"
#include "tests/support/casd_fixture.h"

namespace {

constexpr int kLines = 100000;
constexpr int kDistinct = 25000;
const char kHeader[] = "Name,Company,FaxC,FaxA,FaxN,VoiceN,Revise,Time,AuditInfo\n";

std::string line(int n) {
    const int i = n % kDistinct;
    char text[200];
    std::snprintf(text, sizeof text,
                  "\"Entry %06d, Ltd\",Company %d,1,555,%07d,555-%04d,%d-%d-19%02d,%d:%02d,Dept %d\n", i,
                  i % 977, i, i % 10000, 1 + i % 28, 1 + i % 12, 80 + i % 20, i % 24, i % 60, i % 50);
    return text;
}

std::string importFile() {
    std::string text = kHeader;
    for (int i = 0; i < kLines; ++i) text += line(i);
    return text;
}

void BM_TxtbookImportIntoCasd(benchmark::State& state) {
    testsupport::TempDir dir;
    const std::string path = dir.write("big.apb", importFile());
    for (auto _ : state) {
        state.PauseTiming();
        auto casd = std::make_unique<testsupport::Casd>();
        if (!casd->running()) {
            state.SkipWithError(("casd did not start: " + casd->error()).c_str());
            break;
        }
        testsupport::RunOptions options;
        options.directory = dir.path();
        options.timeoutSeconds = 3600;
        for (int i = kDistinct; i < kLines; ++i) options.input += "U\n";
        state.ResumeTiming();
        auto r = casd->run("txtbook", {"/Q", "BIG.APB"}, options);
        state.PauseTiming();
        if (r.status != 0 || r.out.find("CAS error") != std::string::npos ||
            r.out.find("Aborted") != std::string::npos) {
            state.SkipWithError(("txtbook failed: " + r.out + r.err).c_str());
            break;
        }
        casd.reset();
        state.ResumeTiming();
    }
    state.counters["entries/s"] =
        benchmark::Counter(double(kLines) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TxtbookImportIntoCasd)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_SplitCheckAndBuild(benchmark::State& state) {
    const std::string text = importFile();
    pbtools::Syntax syntax;
    std::vector<const pbtools::FieldInfo*> columns;
    for (const pbtools::LineValue& name : pbtools::splitLine(kHeader, syntax))
        columns.push_back(pbtools::findField(name.text));
    size_t bytes = 0;
    for (auto _ : state) {
        size_t pos = text.find('\n') + 1;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            auto values =
                pbtools::splitLine(std::string_view(text).substr(pos, end - pos), syntax, columns.size());
            pbtools::TextEntry entry;
            for (size_t c = 0; c < columns.size(); ++c) {
                const auto* f = columns[c];
                const std::string& value = values[c].text;
                const size_t slot = size_t(f->slot);
                switch (f->type) {
                case pbtools::FieldType::Text:
                case pbtools::FieldType::Phone:
                    if (f->type == pbtools::FieldType::Text || pbtools::isPhoneValue(value))
                        entry.text[slot] = value.substr(0, f->size - 1);
                    break;
                case pbtools::FieldType::Date:
                    entry.word[slot] = pbtools::parseDate(value, '-').value_or(0);
                    break;
                case pbtools::FieldType::Time:
                    entry.word[slot] = pbtools::parseTime(value, ':').value_or(0);
                    break;
                case pbtools::FieldType::Number:
                    entry.word[slot] = pbtools::parseNumber(value).value_or(0);
                    break;
                }
            }
            bytes += pbtools::buildTextStoreRequest(entry, columns, 0, std::nullopt).size();
            pos = end + 1;
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.counters["entries/s"] =
        benchmark::Counter(double(kLines) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SplitCheckAndBuild)->Unit(benchmark::kMillisecond);

} // namespace
