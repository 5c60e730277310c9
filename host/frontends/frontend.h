// The device the PC's screen, keyboard, mouse and speaker are shown on: chosen once from
// DOSHOST_DISPLAY (`terminal`, `headless`, `window`). A front end only shows the video state and
// collects input; the BIOS keyboard buffer, the mouse driver and the key script live above it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct InputEvent {
    enum class Type : uint8_t { Key, MouseMove, MousePress, MouseRelease };
    Type type = Type::Key;
    uint16_t word = 0;      // Key: the BIOS word, scan code << 8 | ASCII
    uint8_t shift = 0;      // Key: the shift state that goes with it (bios::kLeftShift...)
    uint8_t button = 0;     // MousePress/MouseRelease: 0 left, 1 right
    int16_t x = 0, y = 0;   // mouse position in pixels, 8 per cell
    bool positioned = true; // false: a button change that leaves the pointer where it is
};

class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    virtual std::string_view name() const = 0;
    // Shows the video memory as it is now: the text cells and cursor, or a graphics frame.
    virtual void present() = 0;
    // Appends what arrived to `events`, waiting at most `timeoutMs` for something (0: only look;
    // negative: until something arrives).
    virtual void pollInput(std::vector<InputEvent>& events, int timeoutMs) = 0;
    virtual bool hasMouse() const = 0;
    virtual void tone(unsigned frequency, unsigned milliseconds) = 0;
    // Gives the device to a child program and takes it back.
    virtual void release() {}
    virtual void reclaim() {}
    // Restores the device at exit.
    virtual void shutdown() = 0;
    // The same from a fatal signal: async-signal-safe calls only.
    virtual void emergencyRestore() noexcept {}
};

// The front end of this process, made at first use: the one DOSHOST_DISPLAY names; else the
// window when the program prefers it and a display exists; else the terminal on a tty, else
// headless.
FrontEnd& frontEnd();
// The host's session with the screen's exit work (dumps, restore) in it; every entry point of the
// video, BIOS and mouse services calls it first. Idempotent.
void startScreenSession();
bool frontEndStarted();
void preferWindow(); // see video::preferWindow

// The implementations. A front end that cannot start returns nullptr.
std::unique_ptr<FrontEnd> makeHeadlessFrontEnd();
std::unique_ptr<FrontEnd> makeTerminalFrontEnd();
// Null with `failure` empty when no window can be opened (no display), with the reason when the
// window's module cannot be loaded.
std::unique_ptr<FrontEnd> makeWindowFrontEnd(std::string& failure);

} // namespace host
