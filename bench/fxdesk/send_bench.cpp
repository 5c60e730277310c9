// Command-line sends against a real casd on a temporary spool: whole fxdesk runs per second,
// each submitting a 10-page text document (start-up, connection, phonebook session, control
// file, submission, exit), and the simulated seconds from the submission until the fax is in
// the log at the boards' simulated speed (the clock moved in steps of 10 seconds).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/casd_fixture.h"

namespace {

struct Bench {
    testsupport::Casd casd;
    testsupport::TempDir dir;
    std::string document;

    Bench() {
        if (!casd.running()) {
            std::fprintf(stderr, "casd did not start: %s\n", casd.error().c_str());
            std::abort();
        }
        std::string text;
        for (int page = 1; page <= 10; ++page) {
            for (int line = 1; line <= 60; ++line)
                text += "Page " + std::to_string(page) + ", line " + std::to_string(line) + ".\r\n";
            text += "\f";
        }
        document = dir.write("TENPAGES.TXT", text);
    }
    bool send(const std::string& number) {
        testsupport::RunOptions options;
        options.directory = dir.path();
        options.env = {"DOSHOST_DISPLAY=headless", "DOSHOST_CLOCK=virtual"};
        return casd.run("fxdesk", {"TENPAGES.TXT", "/P" + number}, options).status == 0;
    }
    size_t inLog() const {
        const std::string log = casd.casctl({"--json", "queue", "log"}).out;
        size_t n = 0;
        for (char c : log) n += c == '\n';
        return n;
    }
};

Bench& bench() {
    static Bench b;
    return b;
}

void CommandLineSends(benchmark::State& state) {
    Bench& b = bench();
    for (auto _ : state)
        if (!b.send("555-0101")) state.SkipWithError("fxdesk failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CommandLineSends)->Unit(benchmark::kMillisecond)->UseRealTime();

void SubmitToLogSimulated(benchmark::State& state) {
    Bench& b = bench();
    double simulated = 0;
    for (auto _ : state) {
        b.casd.casctl({"clock", "advance", "36000"}); // earlier sends out of the way
        const size_t before = b.inLog();
        if (!b.send("555-0102")) state.SkipWithError("fxdesk failed");
        int seconds = 0;
        while (b.inLog() == before && seconds < 36000) {
            b.casd.casctl({"clock", "advance", "10"});
            seconds += 10;
        }
        simulated += seconds;
    }
    state.counters["simulated_s"] = benchmark::Counter(simulated, benchmark::Counter::kAvgIterations);
}
BENCHMARK(SubmitToLogSimulated)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
