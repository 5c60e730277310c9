/*
 * Creates the process's single front end on first use and ties it to the session's exit work.
 * frontEnd() registers that work before choose() weighs the environment, the program's preference
 * and the tty. The pointer behind current() is the shared state: the registered callbacks test it
 * first, so exit never creates a device just to shut it down. preferWindow() counts only if called
 * before the first frontEnd().
 */
#include "host/frontends/frontend.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/frontends/dump.h"
#include "host/session.h"

namespace host {
namespace {

FrontEnd*& current() {
    static FrontEnd* f = nullptr; // never destroyed: the exit work still uses it
    return f;
}

bool windowPreferred = false;

bool displayExists() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* v = std::getenv(name); v && *v) return true;
    return false;
}

std::unique_ptr<FrontEnd> choose() {
    const char* v = std::getenv("DOSHOST_DISPLAY");
    std::string failure;
    // Asked for by the program, not by the user: without a window it runs where it can, and says
    // why when a window was to be expected.
    if (!(v && *v) && windowPreferred && displayExists()) {
        if (auto w = makeWindowFrontEnd(failure)) return w;
        if (!failure.empty())
            std::fprintf(stderr, "%s: no window, the window front end cannot be loaded: %s\n",
                         program_invocation_short_name, failure.c_str());
    }
    // An empty variable counts as unset, and redirecting either stdin or stdout is enough to get
    // headless.
    std::string name =
        v && *v ? v : (isatty(STDOUT_FILENO) && isatty(STDIN_FILENO) ? "terminal" : "headless");
    if (name == "headless") return makeHeadlessFrontEnd();
    if (name == "terminal") {
        if (auto t = makeTerminalFrontEnd()) return t;
        configurationError(
            "DOSHOST_DISPLAY: the terminal cannot be used (is stdout a terminal, is TERM known?)");
    }
    if (name == "window") {
        if (auto w = makeWindowFrontEnd(failure)) return w;
        if (!failure.empty()) configurationError("DOSHOST_DISPLAY: the window front end cannot be loaded: " + failure);
        configurationError("DOSHOST_DISPLAY: no window can be opened (is DISPLAY set?)");
    }
    // No return follows, so choose() relies on configurationError not coming back.
    configurationError("DOSHOST_DISPLAY: unknown front end \"" + name + "\" (terminal, headless or window)");
}

} // namespace

void startScreenSession() {
    static bool started = false;
    if (started) return;
    started = true;
    ScreenWork work;
    work.dumps = [] { writeDumps(); };
    work.restore = [] {
        if (frontEndStarted()) frontEnd().shutdown();
    };
    // The pointer in current() starts as a constant null, so reading it takes no initialisation
    // lock, which matters inside a signal handler.
    work.emergency = []() noexcept {
        if (frontEndStarted()) frontEnd().emergencyRestore();
    };
    work.release = [] {
        if (frontEndStarted()) frontEnd().release();
    };
    work.reclaim = [] {
        if (frontEndStarted()) frontEnd().reclaim();
    };
    setScreenWork(work);
}

FrontEnd& frontEnd() {
    FrontEnd*& f = current();
    if (!f) {
        startScreenSession();
        // The raw pointer takes over ownership. It stays null while choose() runs, so the
        // callbacks do nothing if the process ends in there.
        f = choose().release();
    }
    return *f;
}

bool frontEndStarted() {
    return current() != nullptr;
}

void preferWindow() {
    windowPreferred = true;
}

} // namespace host
