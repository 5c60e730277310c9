// Event queue throughput over the socket, against a real casd on a temporary spool: submissions
// per second (a control file with a cover text and one text document, each a transaction with
// its document copied into the spool), and A0h/A1h steps per second over a send queue of 10,000
// events, set beside a bare Unix-socket round trip of the same sizes between two processes (a
// frame header and the 383-byte event header each way). The tasks are due in 2099, so the boards
// leave them waiting.
#include "bench/manager/anchors.h"
#include "bench/support/process.h"
#include "common/cas/control_file.h"
#include "common/cas/records.h"
#include "manager/casctl/client.h"
#include "manager/core/errors.h"
#include "manager/core/manager.h"
#include "tests/support/casd_fixture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

constexpr int kQueueLength = 10000;

struct Bench {
    testsupport::Casd casd;
    testsupport::TempDir dir;
    casctl::Client client;
    std::string control;
    int queued = 0;

    Bench() {
        if (!casd.running()) {
            std::fprintf(stderr, "casd did not start: %s\n", casd.error().c_str());
            std::abort();
        }
        client.connectTo(casd.socketDirectory() + "/cas-203.sock", 0xCB, "");
        const std::string document =
            dir.write("memo.txt", "Dear Bob,\r\nthe prices are attached.\r\nAlice\r\n");
        cas::ControlFile task;
        cas::ControlFileHeader& h = task.header;
        h.eventType = cas::kEventSend;
        h.transferType = cas::kTransferStandard;
        h.eventDate = cas::packDosDate(2099, 1, 1);
        h.fileCount = 1;
        h.coverPage = 1;
        cas::setField(h.phoneNumber, "555-0102");
        cas::setField(h.destinationName, "Bob");
        cas::setField(h.senderName, "Alice");
        task.setCoverText("Hi");
        task.records.resize(1);
        cas::setField(task.records[0].path, document);
        const std::vector<uint8_t> written = cas::writeControlFile(task);
        const std::string bytes(written.begin(), written.end());
        control = dir.write("task.ctl", bytes);
    }
    int16_t submit() {
        int16_t handle = 0;
        int16_t ax = client.submit(control, handle);
        if (ax > 0) ++queued;
        return ax;
    }
    // Deletes every event of the send queue.
    void empty() {
        cas::ControlFileHeader h{};
        int16_t handle = 0;
        uint8_t flag = 0;
        while (client.findEvent(handle = 0, manager::kSendQueue, 1, h, flag) == 0)
            client.eventControl(handle, 1);
        queued = 0;
    }
};

Bench& bench() {
    static Bench b; // stops casd at exit
    return b;
}

void BM_Submit(benchmark::State& state) {
    Bench& b = bench();
    b.empty();
    for (auto _ : state) {
        if (b.submit() == manager::kErrNoFreeHandle) {
            state.PauseTiming();
            b.empty();
            state.ResumeTiming();
            b.submit();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Submit)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void BM_StepThroughTheQueue(benchmark::State& state) {
    Bench& b = bench();
    if (b.queued != kQueueLength) {
        b.empty();
        while (b.queued < kQueueLength)
            if (b.submit() <= 0) state.SkipWithError("a submission failed");
    }
    constexpr int kSteps = 1000;
    constexpr size_t kFrame = 20 + sizeof(cas::ControlFileHeader);
    anchors::Echo echo(kFrame, kFrame);
    cas::ControlFileHeader h{};
    int16_t handle = 0;
    uint8_t flag = 0;
    b.client.findEvent(handle = 0, manager::kSendQueue, 1, h, flag);
    benchsupport::compare(
        state,
        [&] {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kSteps; ++i)
                if (b.client.stepEvent(manager::kSendQueue, h, handle, flag) != 0)
                    b.client.findEvent(handle = 0, manager::kSendQueue, 1, h, flag);
            return anchors::seconds(start);
        },
        [&] { return echo.roundTrips(kSteps); }, "a bare Unix-socket round trip of the same sizes", "<= 1.3");
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_StepThroughTheQueue)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

} // namespace
