// Phonebook throughput over the socket, against a real casd on a temporary spool.
//
// Entry ids are positive 16-bit numbers, so a phonebook holds at most 32,767 entries; the read
// benchmark runs on one filled to that limit (asking for 100,000 would fail with "out of
// entries" from the 32,768th store on).
#include "common/cas/manager_calls.h"
#include "common/cas/phonebook_items.h"
#include "manager/casctl/client.h"
#include "manager/core/errors.h"
#include "manager/core/manager.h"
#include "tests/support/casd_fixture.h"

#include <benchmark/benchmark.h>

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
    int16_t store(int n) {
        casctl::Entry e;
        e.type = cas::kEntryPerson;
        e.visibility = cas::kVisibilityShared;
        char name[32];
        std::snprintf(name, sizeof name, "Entry %06d", n);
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

void BM_Store(benchmark::State& state) {
    Bench& b = bench();
    b.clear();
    int n = 0;
    for (auto _ : state) {
        if (b.store(n++) == manager::kErrPbOutOfEntries) {
            state.PauseTiming();
            b.clear();
            state.ResumeTiming();
            b.store(n++);
        }
    }
    state.SetItemsProcessed(state.iterations());
    b.full = false;
}
BENCHMARK(BM_Store)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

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
