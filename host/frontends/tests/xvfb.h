// An X server of the test's own (Xvfb on a display number it picks itself) and what tests do with
// the windows on it: start a program in one, wait for it by name, give it the keyboard, type into
// it, close it as a window manager would, and compare its pixels with a picture.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "images.h"

namespace xvfb {

inline bool installed() {
    return std::system("command -v Xvfb >/dev/null 2>&1") == 0;
}

// Pixels read back from the server, 0xRRGGBB.
using Shot = hosttest::Image;

// A part of the picture left out of a comparison (the blinking cursor), in picture pixels.
struct Area {
    int x = 0, y = 0, width = 0, height = 0;
    bool has(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// The pixels of `shot` that differ from `picture` scaled by the largest whole factor that fits
// and centred on black.
inline int mismatches(const Shot& shot, const hosttest::Image& picture, Area skip = {}) {
    if (picture.width == 0 || picture.height == 0) return -1;
    const int scale = std::min(shot.width / picture.width, shot.height / picture.height);
    if (scale < 1) return -1;
    const int left = (shot.width - picture.width * scale) / 2,
              top = (shot.height - picture.height * scale) / 2;
    int wrong = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const int px = (x - left) / scale, py = (y - top) / scale;
            const bool inside = x >= left && y >= top && px < picture.width && py < picture.height;
            if (inside && skip.has(px, py)) continue;
            wrong += shot.at(x, y) != (inside ? picture.at(px, py) : 0u);
        }
    return wrong;
}

class Server {
public:
    Server() = default;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server() { stop(); }

    bool start() {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM); // a test killed halfway leaves no server behind
            ::close(fds[0]);
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
                   "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(fds[1]);
        // The server writes its display number once it takes connections.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
            char buffer[16];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            number.append(buffer, static_cast<size_t>(n));
        }
        ::close(fds[0]);
        if (number.empty() || number.find('\n') == std::string::npos) return false;
        name_ = ":" + number.substr(0, number.find('\n'));
        // A window that went away between finding and reading it is the test's to report.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        x_ = XOpenDisplay(name_.c_str());
        return x_ != nullptr;
    }

    void stop() {
        if (x_) XCloseDisplay(x_);
        x_ = nullptr;
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    const std::string& name() const { return name_; }
    Display* x() const { return x_; }

    // What a program needs to open its window here, dumping to `dump`: no key script, the real
    // clock, no Wayland, silent audio, and the system libraries' leaks left to them.
    hosttest::Environment windowEnvironment(const std::string& dump) const {
        return {
            {"DISPLAY", name_},           {"DOSHOST_DISPLAY", "window"},
            {"DOSHOST_DUMP", dump},       {"DOSHOST_KEYS", ""},
            {"DOSHOST_CLOCK", ""},        {"WAYLAND_DISPLAY", ""},
            {"SDL_AUDIODRIVER", "dummy"}, {"LSAN_OPTIONS", hosttest::windowLeakOptions()},
        };
    }

    // The mapped window called `title`, waiting up to `timeoutMs` for it; 0 when none came.
    ::Window waitForWindow(const std::string& title, int timeoutMs = 10000) {
        for (int waited = 0; waited <= timeoutMs; waited += 20) {
            if (::Window w = find(DefaultRootWindow(x_), title)) {
                XWindowAttributes a;
                if (XGetWindowAttributes(x_, w, &a) && a.map_state == IsViewable) return w;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }

    bool exists(const std::string& title) { return find(DefaultRootWindow(x_), title) != 0; }

    // The server destroys a window when its program's connection closes, a moment after the
    // program has ended.
    bool waitForNoWindow(const std::string& title, int timeoutMs = 5000) {
        for (int waited = 0; waited <= timeoutMs; waited += 20) {
            if (!exists(title)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void focus(::Window w) {
        XSetInputFocus(x_, w, RevertToPointerRoot, CurrentTime);
        XSync(x_, False);
    }

    // A key with modifiers held (ShiftMask, ControlMask, Mod1Mask for Alt); `rightShift` uses the
    // right Shift key for ShiftMask.
    void key(::Window w, KeySym sym, unsigned modifiers = 0, bool rightShift = false) {
        struct Modifier {
            unsigned mask;
            KeySym sym;
        };
        const Modifier all[] = {{ShiftMask, static_cast<KeySym>(rightShift ? XK_Shift_R : XK_Shift_L)},
                                {ControlMask, XK_Control_L},
                                {Mod1Mask, XK_Alt_L}};
        unsigned state = 0;
        for (const Modifier& m : all)
            if (modifiers & m.mask) {
                send(w, KeyPress, m.sym, state);
                state |= m.mask;
            }
        send(w, KeyPress, sym, state);
        send(w, KeyRelease, sym, state);
        for (int i = 2; i >= 0; --i)
            if (modifiers & all[i].mask) {
                state &= ~all[i].mask;
                send(w, KeyRelease, all[i].sym, state | all[i].mask);
            }
        XSync(x_, False);
    }

    // The pointer moved to (x, y) of the window, then a button pressed and released there
    // (Button1 left, Button3 right).
    void click(::Window w, int x, int y, unsigned button = Button1) {
        // The pointer itself moves there: toolkits take a press's position from where it is.
        XWarpPointer(x_, 0, w, 0, 0, 0, 0, x, y);
        XSync(x_, False);
        for (int type : {ButtonPress, ButtonRelease}) {
            XEvent b{};
            b.xbutton.type = type;
            b.xbutton.display = x_;
            b.xbutton.window = w;
            b.xbutton.root = DefaultRootWindow(x_);
            b.xbutton.time = ++time_;
            b.xbutton.x = x;
            b.xbutton.y = y;
            b.xbutton.button = button;
            b.xbutton.state = type == ButtonRelease ? Button1Mask << (button - 1) : 0;
            b.xbutton.same_screen = True;
            XSendEvent(x_, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &b);
        }
        XSync(x_, False);
    }

    // What a window manager sends when the user closes the window.
    void close(::Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(x_, w, False, NoEventMask, &e);
        XSync(x_, False);
    }

    // Windows draw when they draw: look again until the window shows `picture` or time is up;
    // the pixels still wrong then (-1 when it could not be compared).
    int waitForPicture(::Window w, const hosttest::Image& picture, Area skip = {}) {
        int wrong = -1;
        for (int i = 0; i < 200; ++i) {
            Shot shot;
            if (grab(w, shot) && (wrong = mismatches(shot, picture, skip)) == 0) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return wrong;
    }

    bool grab(::Window w, Shot& shot) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(x_, w, &a)) return false;
        XImage* image = XGetImage(x_, w, 0, 0, static_cast<unsigned>(a.width),
                                  static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
        if (!image) return false;
        shot.width = a.width;
        shot.height = a.height;
        shot.pixels.resize(static_cast<size_t>(a.width) * a.height);
        // Pixel values go through the window's colour map (the visual may be DirectColor).
        std::map<unsigned long, uint32_t> colours;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                auto it = colours.find(pixel);
                if (it == colours.end()) {
                    XColor c{};
                    c.pixel = pixel;
                    XQueryColor(x_, a.colormap, &c);
                    it = colours.emplace(pixel, (c.red >> 8) << 16 | (c.green >> 8) << 8 | (c.blue >> 8))
                             .first;
                }
                shot.pixels[static_cast<size_t>(y) * a.width + x] = it->second;
            }
        XDestroyImage(image);
        return true;
    }

private:
    ::Window find(::Window under, const std::string& title) {
        char* name = nullptr;
        if (XFetchName(x_, under, &name) && name) {
            const bool match = title == name;
            XFree(name);
            if (match) return under;
        }
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x_, under, &root, &parent, &children, &count)) return 0;
        ::Window found = 0;
        for (unsigned i = 0; i < count && !found; ++i) found = find(children[i], title);
        if (children) XFree(children);
        return found;
    }

    void send(::Window w, int type, KeySym sym, unsigned state) {
        XEvent e{};
        e.xkey.type = type;
        e.xkey.display = x_;
        e.xkey.window = w;
        e.xkey.root = DefaultRootWindow(x_);
        e.xkey.time = ++time_;
        e.xkey.same_screen = True;
        e.xkey.keycode = XKeysymToKeycode(x_, sym);
        e.xkey.state = state;
        XSendEvent(x_, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
    }

    pid_t pid_ = -1;
    std::string name_;
    Display* x_ = nullptr;
    Time time_ = 1000;
};

} // namespace xvfb
