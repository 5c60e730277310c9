#include "host/session.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace host {
namespace {

struct Session {
    bool started = false;
    bool finished = false;
    pid_t owner = 0;
    ScreenWork screen;
    ScriptWork script;
};

Session& session() {
    static Session s; // trivially destructible: safe to read from the exit work
    return s;
}

// SIGINT only while nobody else handles it: a break handler of the program takes it over.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGHUP, SIGQUIT, SIGINT};
struct sigaction previousActions[sizeof kFatalSignals / sizeof kFatalSignals[0]];

volatile sig_atomic_t deferring = 0;
volatile sig_atomic_t pendingSignal = 0;

bool owned() {
    return getpid() == session().owner; // a forked child leaves the screen to its parent
}

void dumps() {
    if (!session().screen.dumps) return;
    SignalsDeferred guard;
    session().screen.dumps();
}

void finish() {
    Session& s = session();
    if (s.finished || !owned()) return;
    s.finished = true;
    dumps();
    if (s.screen.restore) s.screen.restore();
}

bool isFault(int signal) {
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL;
}

// The program's handler, and a signal waiting for it.
SignalHandler programHandler = nullptr;
int programFaultStatus = 0;
volatile sig_atomic_t deferredSignal = 0; // -1 once handed over
timespec deferredAt{};
constexpr long kSameEventMs = 200;

long msSinceDeferred() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - deferredAt.tv_sec) * 1000 + (now.tv_nsec - deferredAt.tv_nsec) / 1000000;
}

void onFatalSignal(int signal) {
    if (deferring && !isFault(signal)) {
        pendingSignal = signal;
        return;
    }
    // abort() does not come back to the program either, so it cannot wait for it.
    if (programHandler && !isFault(signal) && signal != SIGABRT && !deferredSignal) {
        deferredSignal = signal;
        clock_gettime(CLOCK_MONOTONIC, &deferredAt);
        return;
    }
    // The same signal again at once is the same event sent to the process and to its group
    // (as `timeout` and a terminal's hang-up do): it waits with the first.
    if (deferredSignal == signal && msSinceDeferred() < kSameEventMs) return;
    Session& s = session();
    if (owned() && s.screen.emergency) s.screen.emergency();
    // The dumps are not async-signal-safe; a second fault in them still ends the process,
    // because the previous action is back in place from here on.
    for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
        if (kFatalSignals[i] == signal) sigaction(signal, &previousActions[i], nullptr);
    if (!s.finished && owned()) {
        s.finished = true;
        dumps();
    }
    if (programHandler) _exit(programFaultStatus);
    // A fault comes back when the handler returns and meets the previous action; a sent
    // signal is raised again for it.
    if (!isFault(signal)) raise(signal);
}

} // namespace

void startSession() {
    Session& s = session();
    if (s.started) return;
    s.started = true;
    s.owner = getpid();
    std::atexit(finish);
    for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
        struct sigaction action {};
        action.sa_handler = onFatalSignal;
        sigemptyset(&action.sa_mask);
        sigaction(kFatalSignals[i], &action, &previousActions[i]);
        // A signal the parent asked to ignore stays ignored; one with a handler keeps it.
        if (previousActions[i].sa_handler != SIG_DFL)
            sigaction(kFatalSignals[i], &previousActions[i], nullptr);
    }
}

void setScreenWork(const ScreenWork& work) {
    startSession();
    session().screen = work;
}

void releaseScreen() {
    if (auto release = session().screen.release) release();
}

void reclaimScreen() {
    if (auto reclaim = session().screen.reclaim) reclaim();
}

void setScriptWork(const ScriptWork& work) {
    session().script = work;
}

void lendScript() {
    if (auto lend = session().script.lend) lend();
}

void takeBackScript() {
    if (auto takeBack = session().script.takeBack) takeBack();
}

SignalsDeferred::SignalsDeferred() {
    deferring = deferring + 1;
}

SignalsDeferred::~SignalsDeferred() {
    deferring = deferring - 1;
    if (deferring) return;
    if (int signal = pendingSignal) {
        pendingSignal = 0;
        onFatalSignal(signal);
    }
}

void setSignalHandler(SignalHandler handler, int faultStatus) {
    startSession();
    programFaultStatus = faultStatus;
    programHandler = handler;
}

void deliverSignal() {
    int signal = deferredSignal;
    if (signal <= 0 || !programHandler) return;
    deferredSignal = -1; // the program is ending: a further signal does not wait for it
    programHandler(signal);
    std::exit(128 + signal);
}

void endProgram(int status) {
    std::exit(status);
}

void configurationError(std::string_view message) {
    Session& s = session();
    s.finished = true;
    if (s.screen.restore) s.screen.restore();
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::exit(2);
}

} // namespace host
