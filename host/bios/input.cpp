#include "host/bios/input.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "host/bios/bios.h"
#include "host/bios/clock.h"
#include "host/bios/keyscript.h"
#include "host/dos/dos.h"
#include "host/frontends/dump.h"
#include "host/session.h"
#include "host/trace.h"
#include "host/video/video.h"

namespace bios::input {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStallPolls = 200;
constexpr int kMostExhaustedPolls = 20000;
constexpr size_t kBufferKeys = 64;
// Names the file in which a program that was lent the rest of its parent's script keeps the
// number of items it has read.
constexpr const char* kUsedVariable = "DOSHOST_KEYS_USED";

struct State {
    bool ready = false;
    bool scripted = false;
    bool scriptGiven = false; // DOSHOST_KEYS was set, rather than an empty script for want of input
    std::string text; // the script as written: a child is lent the part not read yet
    std::vector<ScriptItem> script;
    size_t next = 0;
    int usedFd = -1; // where a parent that lent us the script learns how much we read
    // The item at the head: progress of a wait, the phase of a click.
    bool waitStarted = false;
    int waitLeft = 0;
    uint32_t waitStart = 0;
    bool pressed = false;
    int clickPolls = 0;
    // Input of the front end.
    std::deque<keys::Key> buffer;
    std::deque<host::InputEvent> mouse;
    std::vector<host::InputEvent> incoming;
    uint8_t shift = 0;
    // Exhaustion of the script.
    int emptyPolls = 0;
    int exhaustedPolls = 0;
    std::vector<uint8_t> shown;
    uint64_t written = 0; // the program's output when the stall count last started
    // Busy-loop detection of keyAvailable.
    Clock::time_point lastEmptyPoll;
    int tightPolls = 0;
    Clock::time_point lastPresent;
};

State& state() {
    static State* s = new State; // outlives static destructors: the exit work may poll
    return *s;
}

bool loadScript(State& s, std::string_view text, std::string& error) {
    std::vector<ScriptItem> items;
    if (!parseKeyScript(text, items, error)) return false;
    s.scripted = true;
    s.text = std::string(text);
    s.script = std::move(items);
    s.next = 0;
    s.waitStarted = false;
    s.pressed = false;
    s.clickPolls = 0;
    s.emptyPolls = 0;
    s.buffer.clear();
    s.mouse.clear();
    s.shift = 0;
    return true;
}

void ensure() {
    State& s = state();
    if (s.ready) return;
    s.ready = true;
    host::startScreenSession();
    const char* keys = std::getenv("DOSHOST_KEYS");
    std::string text;
    if (keys) {
        text = keys;
        if (!text.empty() && text[0] == '@') {
            std::ifstream file(text.substr(1), std::ios::binary);
            if (!file) host::configurationError("DOSHOST_KEYS: cannot read " + text.substr(1));
            std::ostringstream all;
            all << file.rdbuf();
            text = all.str();
        }
    }
    if (keys || host::frontEnd().name() == "headless") {
        std::string error;
        if (!loadScript(s, text, error)) host::configurationError(error);
    }
    s.scriptGiven = keys != nullptr;
    if (const char* used = std::getenv(kUsedVariable); used && keys)
        s.usedFd = open(used, O_WRONLY | O_CLOEXEC);
}

const ScriptItem* head(State& s) {
    return s.next < s.script.size() ? &s.script[s.next] : nullptr;
}

void pop(State& s) {
    ++s.next;
    s.waitStarted = false;
    s.pressed = false;
    s.clickPolls = 0;
    if (s.usedFd >= 0) {
        char count[24];
        const int n = std::snprintf(count, sizeof count, "%20zu\n", s.next);
        if (pwrite(s.usedFd, count, static_cast<size_t>(n), 0) != n) {
            close(s.usedFd); // the parent is gone; nobody reads on after us
            s.usedFd = -1;
        }
    }
}

// Runs the items that happen by themselves when input is looked at: snaps, finished waits.
void settle(State& s) {
    while (const ScriptItem* item = head(s)) {
        if (item->kind == ScriptItem::Kind::Snap) {
            const std::string name = item->name;
            pop(s);
            video::present();
            host::trace("snap " + name);
            host::writeDumps(name);
        } else if (item->kind == ScriptItem::Kind::Medium) {
            const ScriptItem medium = *item;
            pop(s);
            if (dos::changeMedium(static_cast<uint8_t>(medium.column), medium.name) != dos::kOk)
                host::configurationError("DOSHOST_KEYS: {medium} names drive " +
                                         std::string(1, char('A' + medium.column)) +
                                         ", which is not removable");
        } else if (item->kind == ScriptItem::Kind::Wait && item->ticks == 0) {
            pop(s);
        } else {
            break;
        }
    }
}

// Ctrl-F12 at the keyboard swaps the disks: every removable drive with several media listed in
// DOSHOST_DRIVES gets its next one. The program never sees the key.
const keys::Key kMediumKey = keys::named(keys::Named::F12, kCtrl);

void swapMedia() {
    for (uint8_t drive = 0; drive < 26; ++drive)
        if (dos::driveRemovable(drive)) dos::nextMedium(drive);
}

// Moves input from the front end into the keyboard buffer and the mouse queue.
void pump(State& s, int timeoutMs) {
    dos::pollBreak(); // a Ctrl-Break from outside is raised while the program waits here
    s.incoming.clear();
    host::frontEnd().pollInput(s.incoming, timeoutMs);
    if (s.scripted) return; // the script is the only input
    for (const host::InputEvent& e : s.incoming) {
        if (e.type == host::InputEvent::Type::Key && e.word == kMediumKey.word) {
            swapMedia();
        } else if (e.type == host::InputEvent::Type::Key) {
            if (s.buffer.size() < kBufferKeys)
                s.buffer.push_back({e.word, e.shift});
            else
                bios::sound(440, 50); // a full buffer beeps, as the BIOS does
        } else {
            s.mouse.push_back(e);
        }
    }
}

void presentRateLimited(State& s) {
    const auto now = Clock::now();
    if (now - s.lastPresent < std::chrono::milliseconds(15)) return;
    s.lastPresent = now;
    video::present();
}

// How long an empty poll may wait for input: nothing while the program works between polls,
// a few milliseconds once it spins on the keyboard, so an idle program does not eat the CPU.
int idleTimeout(State& s) {
    const auto now = Clock::now();
    if (now - s.lastEmptyPoll < std::chrono::milliseconds(1))
        ++s.tightPolls;
    else
        s.tightPolls = 0;
    s.lastEmptyPoll = now;
    return s.tightPolls > 20 ? 5 : 0;
}

// The bytes the front end shows now, to tell whether anything is still happening.
std::vector<uint8_t> shownBytes() {
    video::GraphicsLayout layout;
    if (video::graphicsLayout(layout)) {
        const uint8_t* seg = video::segment(layout.segment);
        return {seg, seg + video::kSegmentBytes};
    }
    const uint8_t* text = video::textMemory();
    return {text, text + static_cast<size_t>(video::textRows()) * video::kColumns * 2};
}

[[noreturn]] void exhausted() {
    host::trace("keys exhausted");
    if (!state().scriptGiven)
        std::fputs("The program waits for a key, but there is no terminal to read keys from and no key "
                   "script (DOSHOST_KEYS); it ends here.\n",
                   stderr);
    host::endProgram(120);
}

void resetStall(State& s) {
    s.emptyPolls = 0;
    s.shown.clear();
}

void countExhaustedPoll(State& s) {
    // A program writing (a print job checking for Esc between rows) is at work, not waiting.
    if (const uint64_t written = dos::bytesWritten(); written != s.written) {
        s.written = written;
        s.exhaustedPolls = 0;
        resetStall(s);
        return;
    }
    if (++s.exhaustedPolls >= kMostExhaustedPolls) exhausted();
    std::vector<uint8_t> now = shownBytes();
    if (now != s.shown) {
        s.shown = std::move(now);
        s.emptyPolls = 0;
        return;
    }
    if (++s.emptyPolls >= kStallPolls) exhausted();
}

// A click the program does not look at: the pointer moves there and the buttons end up released.
void passClick(State& s) {
    const ScriptItem& item = *head(s);
    mouse::setPosition(static_cast<int16_t>(item.column * 8), static_cast<int16_t>(item.row * 8));
    pop(s);
}

// The part of an empty script poll that lets the head item progress.
void emptyScriptPoll(State& s) {
    const ScriptItem* item = head(s);
    s.shift = 0;
    if (!item) {
        countExhaustedPoll(s);
        return;
    }
    resetStall(s);
    if (item->kind == ScriptItem::Kind::Wait) {
        if (clock::isVirtual()) {
            if (!s.waitStarted) {
                s.waitStarted = true;
                s.waitLeft = item->ticks;
            }
            clock::advance(1);
            if (--s.waitLeft <= 0) pop(s);
        } else {
            if (!s.waitStarted) {
                s.waitStarted = true;
                s.waitStart = ticks();
            }
            if (ticks() - s.waitStart >= static_cast<uint32_t>(item->ticks)) pop(s);
        }
    } else if (++s.clickPolls >= kStallPolls) {
        passClick(s);
    }
}

// What the program has not read, as script text: a wait under way lasts only what is left of
// it, and the second click of a {dclick} stands alone.
std::string restOfScript(const State& s) {
    const ScriptItem* item = s.next < s.script.size() ? &s.script[s.next] : nullptr;
    if (!item) return {};
    std::string first = s.text.substr(item->begin, item->end - item->begin);
    if (item->kind == ScriptItem::Kind::Wait && s.waitStarted) {
        const int left =
            clock::isVirtual()
                ? s.waitLeft
                : item->ticks - static_cast<int>(std::min<uint32_t>(ticks() - s.waitStart, item->ticks));
        first = "{wait " + std::to_string(std::max(left, 0)) + "}";
    } else if (s.next > 0 && s.script[s.next - 1].begin == item->begin) {
        first = "{click " + std::to_string(item->column) + " " + std::to_string(item->row) + "}";
    }
    return first + s.text.substr(item->end);
}

// The script while a child has it: the files that hand it over and back, and the variables
// they replace in the environment.
struct Lent {
    bool active = false;
    std::string keysFile, usedFile;
    std::optional<std::string> keys, used;
};

Lent& lent() {
    static Lent l;
    return l;
}

std::string temporaryFile(const std::string& contents) {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/doshost-keys-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) return {};
    const bool written = write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
    close(fd);
    if (!written) {
        unlink(path.c_str());
        return {};
    }
    return path;
}

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

void lendScript() {
    State& s = state();
    if (!s.ready && !std::getenv("DOSHOST_KEYS")) return; // nothing read: the child has it all
    ensure();
    Lent& l = lent();
    if (!s.scripted || l.active) return;
    l.keysFile = temporaryFile(restOfScript(s));
    l.usedFile = temporaryFile("");
    if (l.keysFile.empty() || l.usedFile.empty()) {
        if (!l.keysFile.empty()) unlink(l.keysFile.c_str());
        if (!l.usedFile.empty()) unlink(l.usedFile.c_str());
        host::configurationError("DOSHOST_KEYS: no temporary file for the script of a child program");
    }
    l.active = true;
    l.keys = variable("DOSHOST_KEYS");
    l.used = variable(kUsedVariable);
    setenv("DOSHOST_KEYS", ("@" + l.keysFile).c_str(), 1);
    setenv(kUsedVariable, l.usedFile.c_str(), 1);
}

void takeBackScript() {
    Lent& l = lent();
    if (!l.active) return;
    l.active = false;
    size_t used = 0;
    if (std::FILE* file = std::fopen(l.usedFile.c_str(), "r")) {
        if (std::fscanf(file, "%zu", &used) != 1) used = 0;
        std::fclose(file);
    }
    unlink(l.keysFile.c_str());
    unlink(l.usedFile.c_str());
    restore("DOSHOST_KEYS", l.keys);
    restore(kUsedVariable, l.used);
    host::trace("keys " + std::to_string(used) + " read by the child");
    State& s = state();
    for (; used > 0 && head(s); --used) pop(s);
}

const bool scriptWorkSet = [] {
    host::setScriptWork({lendScript, takeBackScript});
    return true;
}();

} // namespace

bool useScript(std::string_view script, std::string& error) {
    State& s = state();
    s.ready = true;
    host::startScreenSession();
    return loadScript(s, script, error);
}

bool scripted() {
    ensure();
    return state().scripted;
}

bool mouseAttached() {
    ensure();
    State& s = state();
    if (s.scripted) {
        for (const ScriptItem& item : s.script)
            if (item.kind == ScriptItem::Kind::Click || item.kind == ScriptItem::Kind::RightClick)
                return true;
        return false;
    }
    return host::frontEnd().hasMouse();
}

bool nextMouseEvent(host::InputEvent& event) {
    ensure();
    State& s = state();
    if (s.scripted) {
        settle(s);
        const ScriptItem* item = head(s);
        if (!item || (item->kind != ScriptItem::Kind::Click && item->kind != ScriptItem::Kind::RightClick))
            return false;
        event.button = item->kind == ScriptItem::Kind::Click ? 0 : 1;
        event.x = static_cast<int16_t>(item->column * 8);
        event.y = static_cast<int16_t>(item->row * 8);
        if (!s.pressed) {
            event.type = host::InputEvent::Type::MousePress;
            s.pressed = true;
        } else {
            event.type = host::InputEvent::Type::MouseRelease;
            event.positioned = false;
            pop(s);
        }
        resetStall(s);
        return true;
    }
    if (s.mouse.empty()) pump(s, 0);
    if (s.mouse.empty()) return false;
    event = s.mouse.front();
    s.mouse.pop_front();
    return true;
}

void noteActivity() {
    resetStall(state());
}

} // namespace bios::input

namespace bios {

using input::State;

bool keyAvailable(uint16_t& word) {
    input::ensure();
    State& s = input::state();
    if (s.scripted) {
        input::settle(s);
        input::pump(s, 0);
        const ScriptItem* item = input::head(s);
        if (item && item->kind == ScriptItem::Kind::Key) {
            word = item->key.word;
            s.shift = item->key.shift;
            input::resetStall(s);
            return true;
        }
        input::emptyScriptPoll(s);
        input::presentRateLimited(s);
        if (!clock::isVirtual() && input::head(s)) {
            const int timeout = input::idleTimeout(s);
            if (timeout) std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
        }
        return false;
    }
    if (s.buffer.empty()) input::pump(s, 0);
    if (s.buffer.empty()) {
        const int timeout = input::idleTimeout(s);
        if (timeout) {
            input::presentRateLimited(s);
            input::pump(s, timeout);
        }
    }
    if (s.buffer.empty()) {
        s.shift = 0;
        input::presentRateLimited(s);
        return false;
    }
    word = s.buffer.front().word;
    s.shift = s.buffer.front().shift;
    return true;
}

uint16_t readKey() {
    input::ensure();
    State& s = input::state();
    video::present();
    if (s.scripted) {
        for (;;) {
            input::settle(s);
            input::pump(s, 0);
            const ScriptItem* item = input::head(s);
            if (!item) input::exhausted();
            switch (item->kind) {
            case ScriptItem::Kind::Key: {
                const keys::Key key = item->key;
                input::pop(s);
                s.shift = key.shift;
                input::resetStall(s);
                return key.word;
            }
            case ScriptItem::Kind::Wait:
                if (clock::isVirtual()) {
                    clock::advance(static_cast<uint32_t>(s.waitStarted ? s.waitLeft : item->ticks));
                    input::pop(s);
                } else {
                    if (!s.waitStarted) {
                        s.waitStarted = true;
                        s.waitStart = ticks();
                    }
                    if (ticks() - s.waitStart >= static_cast<uint32_t>(item->ticks))
                        input::pop(s);
                    else
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                break;
            default:
                input::passClick(s);
                break;
            }
            video::present();
        }
    }
    while (s.buffer.empty()) input::pump(s, 100);
    const keys::Key key = s.buffer.front();
    s.buffer.pop_front();
    s.shift = key.shift;
    return key.word;
}

uint8_t shiftState() {
    input::ensure();
    return input::state().shift;
}

} // namespace bios
