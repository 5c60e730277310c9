// Printing a 1728x2200 Ghostscript page: the bytes of our packed (mode 2) and delta (mode 3) PCL
// against pbmtolj -packbits and -delta given the same 300-dpi bitmap (the rows our plain mode
// sends, as a PBM), and the time to print the page on every printer of the list.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/pagevue/bench_page.h"
#include "host/bios/input.h"
#include "host/dos/dos.h"
#include "pagevue/display.h"
#include "pagevue/pagefile.h"
#include "pagevue/printer.h"
#include "pagevue/viewer.h"

using namespace pagevue;

namespace {


std::vector<uint8_t> slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using benchpage::folder;

// The page, with the keys of a viewer that never gets one.
const std::string& pagefile() {
    static const bool keys = [] {
        std::string error;
        return bios::input::useScript("{wait 2000000000}", error);
    }();
    (void)keys;
    return benchpage::pagefile();
}

// The page printed on printer `number` into `out`; seconds taken, -1 when it failed.
double print(int number, const std::string& out) {
    resetprogram();
    setupdisplay(kVGA, false);
    if (dos::open(pagefile(), dos::kRead, prog.handle) != dos::kOk || !identify(prog.handle)) return -1;
    pvsetfile(prog.handle);
    pvseek(source.offsets[0]);
    source.readheader(prog.handle);
    if (dos::create(out, 0, prog.printstream) != dos::kOk) return -1;
    const auto start = std::chrono::steady_clock::now();
    int dpi = selectprinter(number);
    source.printall(prog.handle, dpi);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    dos::close(prog.printstream);
    dos::close(prog.handle);
    prog.printstream = dos::kStdprn;
    return seconds;
}

// The rows of the plain mode as a PBM: the bitmap every 300-dpi mode sends.
const std::string& bitmap() {
    static std::string pbm = [] {
        std::string prn = folder().name + "/plain.prn", file = folder().name + "/page300.pbm";
        if (pagefile().empty() || print(1, prn) < 0) return std::string();
        std::vector<uint8_t> s = slurp(prn);
        const std::string row = "\033*b300W";
        std::vector<uint8_t> bits;
        int rows = 0;
        for (size_t at = 0; at + row.size() + 300 <= s.size(); ++at) {
            if (s[at] != 0x1B || std::string(s.begin() + long(at), s.begin() + long(at + row.size())) != row)
                continue;
            at += row.size();
            bits.insert(bits.end(), s.begin() + long(at), s.begin() + long(at + 300));
            ++rows;
            at += 299;
        }
        std::ofstream out(file, std::ios::binary);
        out << "P4\n2400 " << rows << "\n";
        out.write(reinterpret_cast<const char*>(bits.data()), std::streamsize(bits.size()));
        return file;
    }();
    return pbm;
}

long bytesof(const std::string& file) {
    std::error_code error;
    auto size = std::filesystem::file_size(file, error);
    return error ? -1 : long(size);
}

void BM_PclBytesAgainstPbmtolj(benchmark::State& state) {
    const bool delta = state.range(0) == 3;
    if (bitmap().empty()) return state.SkipWithError("no page (are Ghostscript and netpbm installed?)");
    const std::string ours = folder().name + "/ours.prn", theirs = folder().name + "/theirs.prn";
    const std::string command = std::string("pbmtolj -resolution 300 ") + (delta ? "-delta " : "-packbits ") +
                                bitmap() + " > " + theirs + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return state.SkipWithError("pbmtolj failed");
    for (auto _ : state) {
        double seconds = print(delta ? 5 : 3, ours);
        if (seconds < 0) return state.SkipWithError("printing failed");
        state.SetIterationTime(seconds);
    }
    state.counters["ours_bytes"] = double(bytesof(ours));
    state.counters["pbmtolj_bytes"] = double(bytesof(theirs));
    state.counters["ratio"] = double(bytesof(ours)) / double(bytesof(theirs));
    state.SetLabel(std::string("anchor: pbmtolj ") + (delta ? "-delta" : "-packbits") +
                   " on the same rows; target ratio <= 1.05");
}
BENCHMARK(BM_PclBytesAgainstPbmtolj)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseManualTime();

// One page on each printer of the list (1-6 PCL at 300 and 100 dpi, 7 Epson, 8 Proprinter).
void BM_PrintPage(benchmark::State& state) {
    const int number = int(state.range(0));
    if (pagefile().empty()) return state.SkipWithError("no page (is Ghostscript installed?)");
    const std::string out = folder().name + "/page" + std::to_string(number) + ".prn";
    for (auto _ : state) {
        double seconds = print(number, out);
        if (seconds < 0) return state.SkipWithError("printing failed");
        state.SetIterationTime(seconds);
    }
    state.counters["bytes"] = double(bytesof(out));
}
BENCHMARK(BM_PrintPage)->DenseRange(1, 8)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
