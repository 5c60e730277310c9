// The life of the host in a process: what runs at its start and at every exit, also when a fatal
// signal ends it. This is the one owner of the fatal signals; the screen layer adds its part of
// the exit work (dumps, front end restore) through setScreenWork.
#pragma once

#include <string_view>

namespace host {

// Idempotent; installs the exit work and the fatal-signal actions.
void startSession();

// The screen's part of the exit work. `finish` runs at a normal exit (dumps, then restore);
// `emergency` from a fatal signal, async-signal-safe calls only (restore the device), after which
// `dumps` runs once; `restore` alone for a configuration error; `release` and `reclaim` around a
// child program. Any may be null.
struct ScreenWork {
    void (*dumps)() = nullptr;
    void (*restore)() = nullptr;
    void (*emergency)() noexcept = nullptr;
    void (*release)() = nullptr;
    void (*reclaim)() = nullptr;
};
void setScreenWork(const ScreenWork& work);

// Around a child program that draws on the same device.
void releaseScreen();
void reclaimScreen();

// The key script around a child program, given by the input layer: `lend` leaves the child the
// part the program has not read, `takeBack` goes on after what the child read. One keyboard
// serves both, as on the PC.
struct ScriptWork {
    void (*lend)() = nullptr;
    void (*takeBack)() = nullptr;
};
void setScriptWork(const ScriptWork& work);
void lendScript();
void takeBackScript();

// A signal sent while this lives waits until it ends: for work that is not reentrant (the dumps
// allocate) and must not be cut short.
class SignalsDeferred {
public:
    SignalsDeferred();
    ~SignalsDeferred();
    SignalsDeferred(const SignalsDeferred&) = delete;
    SignalsDeferred& operator=(const SignalsDeferred&) = delete;
};

// A program's own ending for the signals that end it (SIGTERM, SIGHUP, SIGQUIT; SIGINT when no
// break handler has it). The handler runs outside the signal, at the program's next call into
// the host (a DOS call, a look at the keyboard), and is expected to end the program; if it
// returns, the process ends with 128 + the signal. A second signal before that, and every fault
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT), cannot wait: the host restores the device, writes
// the dumps and ends the process with `faultStatus`.
using SignalHandler = void (*)(int signal);
void setSignalHandler(SignalHandler handler, int faultStatus);
// Runs the program's handler for a signal that arrived; the host's own calls do this.
void deliverSignal();

// Ends the process with `status` after the exit work (dumps, front end restore).
[[noreturn]] void endProgram(int status);

// Ends the process with status 2 after printing `message` on stderr, without dumps: for a
// configuration of the host that cannot work (a malformed key script, an unknown adapter).
[[noreturn]] void configurationError(std::string_view message);

} // namespace host
