// The event list over a send queue of 5,000 events served by a real casd. In this process: PgDn
// through the whole queue in the data-source list, rows per second over the first half and over
// the second (they should match: the list walks the manager's queue, it never loads it). Then
// fxdesk itself on a pseudo-terminal: the bytes its terminal front end writes per cursor move,
// near the start of the queue and at its end (the target is under 400).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/cas/calls.h"
#include "common/cas/control_file.h"
#include "common/ui/controls.h"
#include "common/ui/events.h"
#include "common/ui/resource.h"
#include "common/ui/toolkit.h"
#include "fxdesk/core/session.h"
#include "fxdesk/core/startup.h"
#include "fxdesk/features/event_rows.h"
#include "host/bios/clock.h"
#include "host/bios/input.h"
#include "host/dos/dos.h"
#include "host/video/video.h"
#include "manager/casctl/client.h"
#include "tests/support/casd_fixture.h"

namespace {

constexpr int kEvents = 5000;
constexpr int kListRows = 12; // a 25-row screen's list

struct Queue {
    testsupport::Casd casd;
    testsupport::TempDir dir;

    Queue() {
        if (!casd.running()) {
            std::fprintf(stderr, "casd did not start: %s\n", casd.error().c_str());
            std::abort();
        }
        cas::ControlFile task;
        task.header.eventType = cas::kEventSend;
        task.header.eventDate = cas::packDosDate(2099, 1, 1); // the boards leave it waiting
        task.header.coverPage = 1;
        cas::setField(task.header.phoneNumber, "555-0199");
        cas::setField(task.header.destinationName, "Harbour Office");
        task.setCoverText("Timetable");
        task.records.resize(1);
        const std::vector<uint8_t> bytes = cas::writeControlFile(task);
        const std::string control = dir.write("task.ctl", std::string(bytes.begin(), bytes.end()));
        casctl::Client client;
        client.connectTo(casd.socketDirectory() + "/cas-203.sock", 0xCB, "");
        for (int i = 0; i < kEvents; ++i) {
            int16_t handle = 0;
            if (client.submit(control, handle) <= 0) std::abort();
        }
    }
};

Queue& queue() {
    static Queue q;
    return q;
}

// PgDn `presses` times in the list, then Esc; seconds taken.
double pageDown(ui::Control& list, int presses) {
    std::string keys;
    for (int i = 0; i < presses; ++i) keys += "{PgDn}";
    std::string error;
    if (!bios::input::useScript(keys + "{Esc}", error)) std::abort();
    const auto start = std::chrono::steady_clock::now();
    list.run(ui::kRunPlain, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void PageDownThroughTheQueue(benchmark::State& state) {
    Queue& q = queue();
    q.casd.useInThisProcess();
    setenv("DOSHOST_DISPLAY", "headless", 1);
    video::powerOn(video::Adapter::Vga);
    bios::clock::useVirtual(true);
    ui::resetState();
    ui::Screen screen;
    ui::ResourceFile texts;
    ui::ResourceFile::open(&screen, 0, 1006, 100, 109, &texts, "FDK.RSC",
                           dos::dosPathOf(std::string(SUITE_BIN_DIR) + "/fxdesk"));
    fxdesk::session.screen = &screen;
    fxdesk::SetColourSet(fxdesk::kColourSet);
    fxdesk::currentQueue = cas::kQueueSend;
    const int presses = kEvents / (kListRows + 1) / 2;
    double first = 0, second = 0;
    bool reachedEnd = true;
    for (auto _ : state) {
        ui::Control list(screen, 0, 2, ui::kDataList, 0x1F, 0x70);
        list.setSizes(kListRows, 76);
        list.data.next = fxdesk::NextEventRow;
        list.data.previous = fxdesk::PreviousEventRow;
        fxdesk::ForgetEventPosition();
        first += pageDown(list, presses);
        second += pageDown(list, presses + 2); // and past the end
        reachedEnd &= list.last && (list.last->flags & ui::kItemLastData);
    }
    const double rows = double(presses) * (kListRows + 1) * double(state.iterations());
    state.counters["rows_per_s_first_half"] = rows / first;
    state.counters["rows_per_s_second_half"] = rows / second;
    state.counters["second_over_first"] = first / second;
    state.counters["reached_end"] = reachedEnd;
    texts.release();
}
BENCHMARK(PageDownThroughTheQueue)->Unit(benchmark::kMillisecond)->Iterations(3);

// fxdesk on a pseudo-terminal of 80x25 against the queue.
struct Terminal {
    int fd = -1;
    pid_t pid = -1;

    explicit Terminal(const testsupport::Casd& casd) {
        winsize size{25, 80, 0, 0};
        pid = forkpty(&fd, nullptr, nullptr, &size);
        if (pid == 0) {
            for (const std::string& setting : casd.environment()) {
                const size_t eq = setting.find('=');
                if (eq == std::string::npos)
                    unsetenv(setting.c_str());
                else
                    setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
            }
            unsetenv("DOSHOST_DISPLAY");
            setenv("TERM", "xterm-256color", 1);
            const std::string program = testsupport::Casd::binary("fxdesk");
            execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Terminal() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (fd >= 0) close(fd);
    }
    // The bytes written until the terminal has been quiet for `quietMs`.
    size_t drain(int quietMs = 150) const {
        size_t total = 0;
        char buffer[65536];
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, quietMs) > 0) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            total += size_t(n);
        }
        return total;
    }
    void keys(const std::string& bytes) const {
        if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::abort();
    }
    // The mean of the bytes written per key, over `count` presses.
    double perKey(const std::string& key, int count) const {
        size_t total = 0;
        for (int i = 0; i < count; ++i) {
            keys(key);
            total += drain(60);
        }
        return double(total) / count;
    }
};

void BytesPerCursorMove(benchmark::State& state) {
    Queue& q = queue();
    double start = 0, end = 0;
    for (auto _ : state) {
        Terminal t(q.casd);
        t.drain(1000);
        t.keys("\x1bq"); // the queue menu, then the send queue
        t.drain();
        t.keys("s");
        t.drain(500);
        start = t.perKey("\x1b[B", 40);
        t.keys("\x1b[F"); // End
        t.drain(1000);
        end = t.perKey("\x1b[A", 40);
    }
    state.counters["bytes_per_move_start"] = start;
    state.counters["bytes_per_move_end"] = end;
}
BENCHMARK(BytesPerCursorMove)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
