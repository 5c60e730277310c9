// Phonebook throughput over the socket, against a real casd on a temporary spool. A store is set
// beside the same row put into the phonebook's table by SQLite directly, one transaction per row:
// a store answered with success is as durable, so that is the speed to reach. A refused store on
// a full phonebook is set beside a successful one.
//
// Entry ids are positive 16-bit numbers, so a phonebook holds at most 32,767 entries; the read
// benchmark runs on one filled to that limit (asking for 100,000 would fail with "out of
// entries" from the 32,768th store on).
#include "bench/manager/anchors.h"
#include "bench/support/process.h"
#include "common/cas/manager_calls.h"
#include "common/cas/phonebook_items.h"
#include "manager/casctl/client.h"
#include "manager/core/errors.h"
#include "manager/core/manager.h"
#include "tests/support/casd_fixture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

const uint8_t kDeskFields[] = {cas::kTagType,    cas::kTagPosition,   cas::kTagId,      cas::kTagName,
                               cas::kTagCompany, cas::kTagFax,        cas::kTagVoice,   cas::kTagBinaryFlag,
                               cas::kTagAudit,   cas::kTagVisibility, cas::kTagSendTime};

struct Bench {
    testsupport::Casd casd;
    casctl::Client client;
    bool full = false;

    Bench() {
        if (!casd.running()) {
            std::fprintf(stderr, "casd did not start: %s\n", casd.error().c_str());
            std::abort();
        }
        client.connectTo(casd.socketDirectory() + "/cas-203.sock", 0xCB, "");
    }
    // Entry n, new or (with `replacing`) in place of that entry.
    int16_t store(int n, uint16_t replacing = 0) {
        casctl::Entry e;
        e.id = replacing;
        e.type = cas::kEntryPerson;
        e.visibility = cas::kVisibilityShared;
        char name[32];
        std::snprintf(name, sizeof name, replacing ? "Replaced %06d" : "Entry %06d", n);
        e.name = name;
        e.company = "Company";
        e.faxNumber = "555-0199";
        uint16_t id = 0;
        return client.store(0, casctl::storeRequest(e), id);
    }
    void clear() {
        cas::CasClearPhonebook(client.connection());
        full = false;
    }
    void fill() {
        if (full) return;
        clear();
        for (int n = 0; n < manager::kMaxEntryId; ++n)
            if (store(n) != 0) break;
        full = true;
    }
};

Bench& bench() {
    static Bench b; // stops casd at exit
    return b;
}

constexpr int kBatch = 500;

// Seconds for a batch of stores of new entries; -1 when one failed.
double storeBatch(Bench& b, int& n) {
    if (n + kBatch > manager::kMaxEntryId) {
        b.clear();
        n = 0;
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i)
        if (b.store(n++) != 0) return -1;
    return anchors::seconds(start);
}

void BM_Store(benchmark::State& state) {
    Bench& b = bench();
    b.clear();
    testsupport::TempDir dir;
    anchors::EntryTable table(b.casd.spool() + "/cas.db", dir.file("anchor.db"));
    int n = 0, rows = 0;
    benchsupport::compare(
        state, [&] { return storeBatch(b, n); },
        [&] {
            if (rows + kBatch > manager::kMaxEntryId) {
                table.clear();
                rows = 0;
            }
            rows += kBatch;
            return table.insert(rows - kBatch, kBatch);
        },
        "sqlite3, the same rows into the same table, one transaction per row", "<= 1");
    state.SetItemsProcessed(state.iterations() * kBatch);
    b.full = false;
}
BENCHMARK(BM_Store)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

// On a full phonebook every new entry is refused with "out of entries": as fast as a store that
// succeeds, which there is one that replaces an entry.
void BM_RefusedWhenFull(benchmark::State& state) {
    Bench& b = bench();
    b.fill();
    int n = manager::kMaxEntryId;
    auto batch = [&](bool replace) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            const int16_t expected = replace ? 0 : manager::kErrPbOutOfEntries;
            if (b.store(replace ? i : n++, replace ? uint16_t(i + 1) : 0) != expected) return -1.0;
        }
        return anchors::seconds(start);
    };
    benchsupport::compare(
        state, [&] { return batch(false); }, [&] { return batch(true); }, "as many stores replacing an entry",
        "<= 1");
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_RefusedWhenFull)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(1.0);

void BM_ReadNext(benchmark::State& state) {
    Bench& b = bench();
    b.fill();
    uint16_t session = 0;
    b.client.openSession(kDeskFields, session);
    b.client.searchPosition(session, 1);
    for (auto _ : state) {
        if (b.client.readNext(session, 0) != 0) b.client.searchPosition(session, 1);
    }
    state.SetItemsProcessed(state.iterations());
    b.client.closeSession(session);
}
BENCHMARK(BM_ReadNext)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

} // namespace
