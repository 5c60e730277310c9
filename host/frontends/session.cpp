#include "host/frontends/session.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "host/frontends/dump.h"
#include "host/frontends/frontend.h"
#include "host/trace.h"

namespace host {
namespace {

struct Session {
    bool started = false;
    bool finished = false;
    pid_t owner = 0;
};

Session& session() {
    static Session s; // trivially destructible: safe to read from the exit work
    return s;
}

// SIGINT only while nobody else handles it: a break handler of the program takes it over.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTERM, SIGHUP, SIGQUIT, SIGINT};
struct sigaction previousActions[sizeof kFatalSignals / sizeof kFatalSignals[0]];

void finish() {
    Session& s = session();
    if (s.finished || getpid() != s.owner) return; // a forked child leaves the screen to its parent
    s.finished = true;
    writeDumps();
    if (frontEndStarted()) frontEnd().shutdown();
}

// A signal sent while the dumps are being written waits for them: the dump code is not
// reentrant (it allocates), and a snap cut short by a kill would also be lost.
volatile sig_atomic_t dumping = 0;
volatile sig_atomic_t pendingSignal = 0;

bool isFault(int signal) {
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL;
}

void onFatalSignal(int signal) {
    if (dumping && !isFault(signal)) {
        pendingSignal = signal;
        return;
    }
    Session& s = session();
    if (frontEndStarted() && getpid() == s.owner) frontEnd().emergencyRestore();
    // The dumps are not async-signal-safe; a second fault in them still ends the process,
    // because the previous action is back in place from here on.
    for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
        if (kFatalSignals[i] == signal) sigaction(signal, &previousActions[i], nullptr);
    if (!s.finished && getpid() == s.owner) {
        s.finished = true;
        writeDumps();
    }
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

const std::string& dumpPrefix() {
    static const std::string* prefix = [] {
        const char* v = std::getenv("DOSHOST_DUMP");
        return new std::string(v ? v : "");
    }();
    return *prefix;
}

void writeDumps(std::string_view suffix) {
    const std::string& prefix = dumpPrefix();
    if (prefix.empty()) return;
    std::string base = prefix;
    if (!suffix.empty()) {
        base += '-';
        base += suffix;
    }
    dumping = 1;
    if (!writeScreenDumps(base)) trace("dump " + base + " failed");
    dumping = 0;
    if (int signal = pendingSignal) {
        pendingSignal = 0;
        onFatalSignal(signal);
    }
}

void endProgram(int status) {
    std::exit(status);
}

void configurationError(std::string_view message) {
    Session& s = session();
    s.finished = true;
    if (frontEndStarted()) frontEnd().shutdown();
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::exit(2);
}

} // namespace host
