#include "host/frontends/frontend.h"

#include <unistd.h>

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

#ifdef HOST_WINDOW_FRONTEND
bool displayExists() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* v = std::getenv(name); v && *v) return true;
    return false;
}
#endif

std::unique_ptr<FrontEnd> choose() {
    const char* v = std::getenv("DOSHOST_DISPLAY");
#ifdef HOST_WINDOW_FRONTEND
    // Asked for by the program, not by the user: without a window it runs where it can.
    if (!(v && *v) && windowPreferred && displayExists())
        if (auto w = makeWindowFrontEnd()) return w;
#endif
    std::string name =
        v && *v ? v : (isatty(STDOUT_FILENO) && isatty(STDIN_FILENO) ? "terminal" : "headless");
    if (name == "headless") return makeHeadlessFrontEnd();
    if (name == "terminal") {
        if (auto t = makeTerminalFrontEnd()) return t;
        configurationError(
            "DOSHOST_DISPLAY: the terminal cannot be used (is stdout a terminal, is TERM known?)");
    }
    if (name == "window") {
#ifdef HOST_WINDOW_FRONTEND
        if (auto w = makeWindowFrontEnd()) return w;
        configurationError("DOSHOST_DISPLAY: no window can be opened (is DISPLAY set?)");
#else
        configurationError("DOSHOST_DISPLAY: this build has no window front end");
#endif
    }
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
