// The editor's text over a 1 MB file: load, save and a search that runs to the last line, each
// beside the plain standard-library way of doing the same, for scale.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/ui/editor_text.h"
#include "host/dos/dos.h"

namespace {

namespace fs = std::filesystem;

// A 1 MB text of lines from 0 to 120 characters, some with tabs, the word to find on the last.
const fs::path& sample() {
    // The static is filled on the first call, so the file is written once per process and later
    // calls only return its path. The process id in the name keeps concurrent runs apart.
    static const fs::path path = [] {
        const fs::path p = fs::temp_directory_path() / ("editor-bench-" + std::to_string(getpid()) + ".txt");
        std::ofstream out(p, std::ios::binary);
        size_t written = 0;
        // The size is checked before each line, so the text ends up to one line past 1 MiB.
        for (unsigned n = 0; written < (1u << 20); ++n) {
            std::string line = "Line " + std::to_string(n) + (n % 7 == 0 ? "\tindented" : "");
            // The filler is one repeated letter, 0 to 109 long: n = 3 gives 111 % 110 = 1, a
            // single 'd'. No such line can hold the search word, so a search has to reach the last
            // line.
            line.append((n * 37) % 110, static_cast<char>('a' + n % 26));
            line += "\r\n";
            out << line;
            written += line.size();
        }
        out << "the Needle at the end\r\n";
        // Returning destroys the stream, which flushes and closes it before a caller opens or
        // measures the file.
        return p;
    }();
    return path;
}

std::string dosPath(const fs::path& host) {
    return dos::dosPathOf(host.string());
}

void Load(benchmark::State& state) {
    // Converted before the loop, which also keeps the making of the sample out of the timing.
    const std::string path = dosPath(sample());
    for (auto _ : state) {
        ui::TextBuffer text;
        benchmark::DoNotOptimize(text.loadFile(path, nullptr));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(sample())));
}
BENCHMARK(Load)->Unit(benchmark::kMillisecond);

void LoadWithGetline(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream in(sample(), std::ios::binary);
        size_t lines = 0;
        for (std::string line; std::getline(in, line);) ++lines;
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(sample())));
}
BENCHMARK(LoadWithGetline)->Unit(benchmark::kMillisecond);

void Save(benchmark::State& state) {
    ui::TextBuffer text;
    text.loadFile(dosPath(sample()), nullptr);
    const fs::path out = sample().string() + ".out";
    // Only the folder is converted; the file name is appended as it stands.
    const std::string target = dosPath(out.parent_path()) + "\\" + out.filename().string();
    for (auto _ : state) benchmark::DoNotOptimize(text.saveFile(target));
    fs::remove(out);
    // Counted from the sample, since the saved copy is already removed.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(sample())));
}
BENCHMARK(Save)->Unit(benchmark::kMillisecond);

void Search(benchmark::State& state) {
    ui::TextBuffer text;
    text.loadFile(dosPath(sample()), nullptr);
    // Each pass starts again from the beginning of the text.
    for (auto _ : state) benchmark::DoNotOptimize(text.find("needle", text.first(), 0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(sample())));
}
BENCHMARK(Search)->Unit(benchmark::kMillisecond);

void SearchWithStringFind(benchmark::State& state) {
    std::ifstream in(sample(), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // This find is case-sensitive, so the word is spelled as in the file.
    for (auto _ : state) benchmark::DoNotOptimize(whole.find("Needle"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * whole.size()));
}
BENCHMARK(SearchWithStringFind)->Unit(benchmark::kMillisecond);

} // namespace
