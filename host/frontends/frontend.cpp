#include "host/frontends/frontend.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/frontends/session.h"

namespace host {
namespace {

FrontEnd*& current() {
    static FrontEnd* f = nullptr; // never destroyed: the exit work still uses it
    return f;
}

std::unique_ptr<FrontEnd> choose() {
    const char* v = std::getenv("DOSHOST_DISPLAY");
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

FrontEnd& frontEnd() {
    FrontEnd*& f = current();
    if (!f) {
        startSession();
        f = choose().release();
    }
    return *f;
}

bool frontEndStarted() {
    return current() != nullptr;
}

} // namespace host
