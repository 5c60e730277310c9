/*
 * Counts timer ticks from elapsed monotonic time or from a counter moved by hand; every function
 * goes through one shared state, whose first use reads DOSHOST_CLOCK and sets the zero point.
 */
#include "host/bios/clock.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/bios/bios.h"
#include "host/session.h"

namespace bios::clock {
namespace {

// The PC's timer: 1193182 Hz divided by 65536.
constexpr double kTicksPerSecond = 1193182.0 / 65536.0;

struct State {
    bool decided = false;
    bool isVirtual = false;
    uint32_t virtualTicks = 0;
    std::chrono::steady_clock::time_point start;
};

State& state() {
    static State s;
    if (!s.decided) {
        s.decided = true;
        const char* v = std::getenv("DOSHOST_CLOCK");
        // Unset, empty and "real" all leave the real clock running.
        if (v && *v && std::strcmp(v, "real") != 0) {
            if (std::strcmp(v, "virtual") != 0)
                host::configurationError("DOSHOST_CLOCK: unknown clock \"" + std::string(v) +
                                         "\" (real or virtual)");
            s.isVirtual = true;
        }
        s.start = std::chrono::steady_clock::now();
    }
    return s;
}

} // namespace

bool isVirtual() {
    return state().isVirtual;
}

void advance(uint32_t ticks) {
    State& s = state();
    if (s.isVirtual) s.virtualTicks += ticks;
}

void useVirtual(bool on) {
    // Going through state() first marks the environment as read, so a later call cannot override
    // the kind chosen here.
    State& s = state();
    s.isVirtual = on;
    s.virtualTicks = 0;
    s.start = std::chrono::steady_clock::now();
}

} // namespace bios::clock

namespace bios {

uint32_t ticks() {
    clock::State& s = clock::state();
    if (s.isVirtual) return s.virtualTicks;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - s.start;
    // The cast drops the unfinished tick: 1 second is 18.2 ticks and reads as 18, 10 seconds read
    // as 182.
    return static_cast<uint32_t>(elapsed.count() * clock::kTicksPerSecond);
}

} // namespace bios
