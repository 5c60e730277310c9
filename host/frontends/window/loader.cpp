// Opens the window through its module: DOSHOST_WINDOW_MODULE when set, else the module installed
// beside the programs (PREFIX/lib/faxsuite for PREFIX/bin).
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "host/dos/dos.h"
#include "host/frontends/palette.h"
#include "host/frontends/window/module.h"
#include "host/session.h"
#include "host/trace.h"

namespace host {
namespace {

// Loads the window front end at run time and hands it a table of host functions, which is how the
// module reaches the program. The path chosen here goes to dlopen, the entry symbol is looked up,
// and its result becomes the caller's front end. The module handle is kept across calls, so a
// later call skips loading.
std::string modulePath() {
    if (const char* v = std::getenv("DOSHOST_WINDOW_MODULE"); v && *v) return v;
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    dir = dir.substr(0, dir.rfind('/') + 1);
    return dir + "../lib/faxsuite/doshost-window.so";
}

// Built once, on the first call. It must be static because the window keeps a pointer to it; a
// member left out here stays null.
const WindowHost& services() {
    static const WindowHost h = [] {
        WindowHost s;
        s.drawScreen = drawScreen;
        s.scanRepeat = scanRepeat;
        s.monochromeDisplay = monochromeDisplay;
        s.textMode = video::textMode;
        s.graphicsLayout = video::graphicsLayout;
        s.graphicsRow = video::graphicsRow;
        s.cursor = video::cursor;
        s.mode = video::mode;
        s.textRows = video::textRows;
        s.textMemory = video::textMemory;
        s.trace = trace;
        s.endProgram = endProgram;
        s.raiseBreak = dos::raiseBreak;
        return s;
    }();
    return h;
}

} // namespace

std::unique_ptr<FrontEnd> makeWindowFrontEnd(std::string& failure) {
    failure.clear();
    static void* module = nullptr; // kept loaded: the front end lives until the process ends
    if (!module) {
        const std::string path = modulePath();
        // RTLD_NOW makes unresolved symbols fail here, where they can be reported, not at a later
        // call.
        module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            // Reading dlerror clears it, so the one result is kept.
            const char* why = dlerror();
            failure = why ? why : "cannot load " + path;
            return nullptr;
        }
    }
    auto open = reinterpret_cast<OpenWindowFunction>(dlsym(module, kOpenWindowSymbol));
    if (!open) {
        failure = modulePath() + " is not a window module";
        return nullptr;
    }
    // Ownership passes to the caller. Null with an empty failure means the module loaded but
    // refused the table's size or could not start a window.
    return std::unique_ptr<FrontEnd>(open(&services()));
}

} // namespace host
