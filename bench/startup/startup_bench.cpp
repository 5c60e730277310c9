// `casctl status` against a real casd, beside `sqlite3 cas.db 'select 1'` on the same spool's
// database: a client's whole start, connect and answer against the smallest thing a program
// can do with that database.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "bench/support/process.h"
#include "tests/support/casd_fixture.h"

namespace {

// Stopped when the benchmark program ends.
testsupport::Casd& casd() {
    static testsupport::Casd c;
    if (!c.running()) {
        std::fprintf(stderr, "casd did not start: %s\n", c.error().c_str());
        std::abort();
    }
    return c;
}

void BM_CasctlStatusAgainstSqlite(benchmark::State& state) {
    const benchsupport::Run ours{{testsupport::Casd::binary("casctl"), "status"}, casd().environment()};
    const benchsupport::Run anchor{{"sqlite3", casd().spool() + "/cas.db", "select 1"}, {}};
    benchsupport::compare(state, ours, anchor, "<= 1.5");
}
BENCHMARK(BM_CasctlStatusAgainstSqlite)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2);

} // namespace
