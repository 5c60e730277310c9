// The screen in an SDL2 window: the picture of host/frontends/picture.h (text with the console
// font, the 16 colours, blinking cells and cursor; graphics frames at their own geometry) scaled by
// a whole factor to fit the window, keys and the mouse from SDL events, tones as square waves on
// SDL audio.
//
// Closing the window is Ctrl-Break: the program's break handler decides (without one the program
// ends with status 130, dumps written); a second close while the program goes on ends it anyway.
#include <SDL.h>
#include <dlfcn.h>
#include <errno.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "host/bios/bios.h"
#include "host/bios/keys.h"
#include "host/frontends/window/module.h"
#include "host/video/cp437.h"

namespace host {
namespace {

using bios::keys::Named;

// Blinking text changes every 16 frames of 60 Hz, the cursor every 8.
constexpr Uint32 kBlinkMs = 267;
constexpr Uint32 kCursorMs = 133;
// Room left around the window for the desktop's title bar and panels.
constexpr int kDesktopMargin = 64;

constexpr int kAudioRate = 44100;
constexpr int16_t kToneAmplitude = 6000;
// A program that beeps in a loop must not queue up minutes of sound.
constexpr Uint32 kMostQueuedBytes = kAudioRate * 2 * 2;

uint8_t modifiersOf(Uint16 mod) {
    uint8_t m = 0;
    if (mod & KMOD_LSHIFT) m |= bios::kLeftShift;
    if (mod & KMOD_RSHIFT) m |= bios::kRightShift;
    if (mod & KMOD_CTRL) m |= bios::kCtrl;
    if (mod & KMOD_ALT) m |= bios::kAlt;
    return m;
}

struct KeyName {
    SDL_Keycode sym;
    Named key;
};
constexpr KeyName kNamedKeys[] = {
    {SDLK_RETURN, Named::Enter},  {SDLK_KP_ENTER, Named::Enter},      {SDLK_ESCAPE, Named::Esc},
    {SDLK_TAB, Named::Tab},       {SDLK_BACKSPACE, Named::Backspace}, {SDLK_INSERT, Named::Insert},
    {SDLK_DELETE, Named::Delete}, {SDLK_HOME, Named::Home},           {SDLK_END, Named::End},
    {SDLK_PAGEUP, Named::PageUp}, {SDLK_PAGEDOWN, Named::PageDown},   {SDLK_UP, Named::Up},
    {SDLK_DOWN, Named::Down},     {SDLK_LEFT, Named::Left},           {SDLK_RIGHT, Named::Right},
};
// The keypad's keys when it does not type digits.
constexpr KeyName kKeypadKeys[] = {
    {SDLK_KP_0, Named::Insert}, {SDLK_KP_PERIOD, Named::Delete}, {SDLK_KP_1, Named::End},
    {SDLK_KP_2, Named::Down},   {SDLK_KP_3, Named::PageDown},    {SDLK_KP_4, Named::Left},
    {SDLK_KP_6, Named::Right},  {SDLK_KP_7, Named::Home},        {SDLK_KP_8, Named::Up},
    {SDLK_KP_9, Named::PageUp},
};

bool namedKey(const SDL_Keysym& k, Named& key) {
    auto look = [&](std::span<const KeyName> table) {
        for (const KeyName& n : table)
            if (n.sym == k.sym) {
                key = n.key;
                return true;
            }
        return false;
    };
    if (look(kNamedKeys)) return true;
    if (k.sym >= SDLK_F1 && k.sym <= SDLK_F12) {
        key = static_cast<Named>(static_cast<int>(Named::F1) + (k.sym - SDLK_F1));
        return true;
    }
    if (k.mod & KMOD_NUM) return false; // the keypad types digits, which come as text
    return look(kKeypadKeys);
}

void pushKey(std::vector<InputEvent>& events, const bios::keys::Key& key) {
    InputEvent e;
    e.type = InputEvent::Type::Key;
    e.word = key.word;
    e.shift = key.shift;
    events.push_back(e);
}

// The characters of a UTF-8 text.
std::vector<char32_t> decodeUtf8(const char* text) {
    std::vector<char32_t> out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned char lead = *p;
        const int length = lead < 0x80           ? 1
                           : (lead >> 5) == 0x06 ? 2
                           : (lead >> 4) == 0x0E ? 3
                           : (lead >> 3) == 0x1E ? 4
                                                 : 0;
        if (length == 0) {
            ++p;
            continue;
        }
        char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
        int i = 1;
        for (; i < length && (p[i] & 0xC0) == 0x80; ++i) c = (c << 6) | (p[i] & 0x3F);
        if (i == length) out.push_back(c);
        p += i;
    }
    return out;
}

// SDL reaches ALSA through the same library a program would load, whose default error handler
// prints a page of messages on stderr when the machine has no sound card. Without sound the
// speaker is silent, as the tone's doc says, and the screen stays clean.
void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void silenceAlsa() {
    void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    if (!alsa) return;
    using Handler = decltype(&ignoreAlsaError);
    auto setHandler = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (setHandler) setHandler(ignoreAlsaError);
}

std::string programName() {
    const char* name = program_invocation_short_name;
    return name && *name ? name : "doshost";
}

class Window : public FrontEnd {
public:
    explicit Window(const WindowHost& host) : host_(&host) {}
    ~Window() override = default;
    bool start();
    std::string_view name() const override { return "window"; }
    void present() override;
    void pollInput(std::vector<InputEvent>& events, int timeoutMs) override;
    bool hasMouse() const override { return true; }
    void tone(unsigned frequency, unsigned milliseconds) override;
    void release() override;
    void reclaim() override;
    void shutdown() override;

private:
    BlinkPhase phaseNow() const;
    bool bestSize(int width, int height, int& windowWidth, int& windowHeight) const;
    void keepOnDesktop();
    void render();
    void handle(const SDL_Event& e, std::vector<InputEvent>& events);
    bool pointerAt(int windowX, int windowY, int16_t& x, int16_t& y) const;
    void pushMouse(std::vector<InputEvent>& events, InputEvent::Type type, uint8_t button, int wx, int wy);
    void closeRequested();

    const WindowHost* host_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    int textureWidth_ = 0, textureHeight_ = 0;
    Picture picture_;
    // What the window shows, to skip drawing the same again.
    std::vector<uint8_t> shown_;
    BlinkPhase shownPhase_;
    bool redraw_ = true;
    bool hidden_ = false;
    SDL_Rect target_{}; // where the picture lies in the window's drawable area
    // Mouse pixels per picture pixel: 8 per text cell, one per frame pixel.
    int mouseYNumerator_ = 1, mouseYDenominator_ = 2;
    int requestedWidth_ = 0, requestedHeight_ = 0;
    bool userSized_ = false;
    bool textSuppressed_ = false; // the key already went in as a key press
    bool closing_ = false;
    int closes_ = 0;
    bool audioTried_ = false;
    SDL_AudioDeviceID audio_ = 0;
};

bool Window::start() {
    // Signals belong to the host (dumps, terminal restore) and the program's break handler.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // The window's own surface, not one made through OpenGL (see the renderer below).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    host_->drawScreen(picture_, BlinkPhase{});
    int width = picture_.width, height = picture_.height;
    bestSize(picture_.width, picture_.height, width, height);
    window_ = SDL_CreateWindow(programName().c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                               height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    if (!window_) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    requestedWidth_ = width;
    requestedHeight_ = height;
    // Whole-factor scaling of a small picture needs no GPU, and the software renderer also works
    // where OpenGL does not (a display forwarded over ssh).
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (!renderer_) {
        SDL_DestroyWindow(window_);
        window_ = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    // Shown only now: making the renderer may have replaced the window underneath. The first
    // picture is drawn at once, so that the pointer has a place on it from the start.
    SDL_ShowWindow(window_);
    SDL_StartTextInput();
    present();
    return true;
}

BlinkPhase Window::phaseNow() const {
    const Uint32 now = SDL_GetTicks();
    return {(now / kBlinkMs) % 2 == 0, (now / kCursorMs) % 2 == 0};
}

// The picture times the largest whole factor that fits the desktop; false when it does not fit
// even once.
bool Window::bestSize(int width, int height, int& windowWidth, int& windowHeight) const {
    SDL_Rect desk{};
    if (SDL_GetDisplayUsableBounds(0, &desk) != 0 && SDL_GetDisplayBounds(0, &desk) != 0) return false;
    const int scale = std::min(desk.w / std::max(1, width), (desk.h - kDesktopMargin) / std::max(1, height));
    if (scale < 1) return false;
    windowWidth = width * scale;
    windowHeight = height * scale;
    return true;
}

void Window::present() {
    if (!window_ || hidden_) return;
    const BlinkPhase phase = phaseNow();
    // The state the picture is made of: mode, geometry, cursor, blink phase and the memory shown.
    std::vector<uint8_t> now;
    video::GraphicsLayout layout;
    const bool graphics = !host_->textMode() && host_->graphicsLayout(layout);
    if (graphics) {
        now.assign(reinterpret_cast<const uint8_t*>(&layout),
                   reinterpret_cast<const uint8_t*>(&layout) + sizeof layout);
        now.push_back(1);
        for (int y = 0; y < layout.height; ++y) {
            const uint8_t* row = host_->graphicsRow(y);
            if (row)
                now.insert(now.end(), row, row + layout.width / 8);
            else
                now.insert(now.end(), static_cast<size_t>(layout.width / 8), 0);
        }
    } else {
        const video::Cursor& c = host_->cursor();
        now = {0,
               host_->mode(),
               static_cast<uint8_t>(host_->textRows()),
               c.row,
               c.column,
               c.startLine,
               c.endLine,
               static_cast<uint8_t>(phase.blinkOn),
               static_cast<uint8_t>(phase.cursorOn),
               static_cast<uint8_t>(host_->monochromeDisplay())};
        const uint8_t* text = host_->textMemory();
        now.insert(now.end(), text, text + static_cast<size_t>(host_->textRows()) * video::kColumns * 2);
    }
    shownPhase_ = phase;
    if (!redraw_ && now == shown_) return;
    shown_ = std::move(now);
    redraw_ = false;

    host_->drawScreen(picture_, phase);
    if (graphics) {
        mouseYNumerator_ = 1;
        mouseYDenominator_ = host_->scanRepeat(layout);
    } else {
        mouseYNumerator_ = 8;
        mouseYDenominator_ = picture_.height / host_->textRows();
    }
    if (!texture_ || textureWidth_ != picture_.width || textureHeight_ != picture_.height) {
        if (texture_) SDL_DestroyTexture(texture_);
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                     picture_.width, picture_.height);
        textureWidth_ = picture_.width;
        textureHeight_ = picture_.height;
        // A new geometry gets the window size that suits it, unless the user chose one.
        int width = 0, height = 0;
        if (!userSized_ && bestSize(picture_.width, picture_.height, width, height) &&
            (width != requestedWidth_ || height != requestedHeight_)) {
            requestedWidth_ = width;
            requestedHeight_ = height;
            SDL_SetWindowSize(window_, width, height);
            keepOnDesktop();
        }
    }
    if (!texture_) return;
    SDL_UpdateTexture(texture_, nullptr, picture_.pixels.data(), picture_.width * 4);
    render();
}

// A window that grew is moved back where the desktop shows all of it.
void Window::keepOnDesktop() {
    SDL_Rect desk{};
    if (SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(window_), &desk) != 0) return;
    int x = 0, y = 0, width = 0, height = 0, top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    SDL_GetWindowSize(window_, &width, &height);
    SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right);
    const int newX = std::max(desk.x + left, std::min(x, desk.x + desk.w - width - right));
    const int newY = std::max(desk.y + top, std::min(y, desk.y + desk.h - height - bottom));
    if (newX != x || newY != y) SDL_SetWindowPosition(window_, newX, newY);
}

void Window::render() {
    int outWidth = 0, outHeight = 0;
    SDL_GetRendererOutputSize(renderer_, &outWidth, &outHeight);
    const int scale = std::min(outWidth / picture_.width, outHeight / picture_.height);
    if (scale >= 1) {
        target_.w = picture_.width * scale;
        target_.h = picture_.height * scale;
    } else if (outWidth * picture_.height < outHeight * picture_.width) {
        // Smaller than the picture: shrunk to fit rather than cut.
        target_.w = outWidth;
        target_.h = outWidth * picture_.height / picture_.width;
    } else {
        target_.h = outHeight;
        target_.w = outHeight * picture_.width / picture_.height;
    }
    target_.x = (outWidth - target_.w) / 2;
    target_.y = (outHeight - target_.h) / 2;
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &target_);
    SDL_RenderPresent(renderer_);
}

bool Window::pointerAt(int windowX, int windowY, int16_t& x, int16_t& y) const {
    if (target_.w <= 0 || target_.h <= 0 || picture_.width <= 0) return false;
    int windowWidth = 1, windowHeight = 1, outWidth = 1, outHeight = 1;
    SDL_GetWindowSize(window_, &windowWidth, &windowHeight);
    SDL_GetRendererOutputSize(renderer_, &outWidth, &outHeight);
    const long long ox = static_cast<long long>(windowX) * outWidth / std::max(1, windowWidth);
    const long long oy = static_cast<long long>(windowY) * outHeight / std::max(1, windowHeight);
    const int px = std::clamp<int>(static_cast<int>((ox - target_.x) * picture_.width / target_.w), 0,
                                   picture_.width - 1);
    const int py = std::clamp<int>(static_cast<int>((oy - target_.y) * picture_.height / target_.h), 0,
                                   picture_.height - 1);
    x = static_cast<int16_t>(px);
    y = static_cast<int16_t>(py * mouseYNumerator_ / std::max(1, mouseYDenominator_));
    return true;
}

void Window::pushMouse(std::vector<InputEvent>& events, InputEvent::Type type, uint8_t button, int wx,
                       int wy) {
    InputEvent e;
    e.type = type;
    e.button = button;
    if (!pointerAt(wx, wy, e.x, e.y)) e.positioned = false;
    // Moves in a row come as one: only where the pointer ended up counts.
    if (type == InputEvent::Type::MouseMove && !events.empty() &&
        events.back().type == InputEvent::Type::MouseMove) {
        events.back() = e;
        return;
    }
    events.push_back(e);
}

void Window::handle(const SDL_Event& e, std::vector<InputEvent>& events) {
    switch (e.type) {
    case SDL_QUIT:
        closing_ = true;
        return;
    case SDL_WINDOWEVENT:
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            closing_ = true;
            return;
        case SDL_WINDOWEVENT_RESIZED:
            if (e.window.data1 != requestedWidth_ || e.window.data2 != requestedHeight_) userSized_ = true;
            redraw_ = true;
            return;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
            redraw_ = true;
            return;
        default:
            return;
        }
    case SDL_KEYDOWN: {
        textSuppressed_ = false;
        const uint8_t mods = modifiersOf(e.key.keysym.mod);
        Named named;
        if (namedKey(e.key.keysym, named)) {
            pushKey(events, bios::keys::named(named, mods));
            textSuppressed_ = true;
            return;
        }
        // With Ctrl or Alt the key itself names what was typed; the text SDL may add is dropped.
        const SDL_Keycode sym = e.key.keysym.sym;
        bios::keys::Key key;
        if ((mods & (bios::kCtrl | bios::kAlt)) && sym >= 0x20 && sym < 0x7F &&
            bios::keys::character(static_cast<char>(sym), mods, key)) {
            pushKey(events, key);
            textSuppressed_ = true;
        }
        return;
    }
    case SDL_TEXTINPUT: {
        if (textSuppressed_) {
            textSuppressed_ = false;
            return;
        }
        // The shift state is that of the keys held, as the BIOS reads it (Caps Lock is no Shift).
        const uint8_t held = modifiersOf(SDL_GetModState()) & (bios::kLeftShift | bios::kRightShift);
        for (char32_t c : decodeUtf8(e.text.text)) {
            bios::keys::Key key;
            if (c < 0x80) {
                if (!bios::keys::character(static_cast<char>(c), 0, key)) continue;
            } else {
                const int code = video::unicodeToCp437(c);
                if (code <= 0) continue;
                key.word = static_cast<uint16_t>(code);
            }
            key.shift = held;
            pushKey(events, key);
        }
        return;
    }
    case SDL_MOUSEMOTION:
        pushMouse(events, InputEvent::Type::MouseMove, 0, e.motion.x, e.motion.y);
        return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (e.button.button != SDL_BUTTON_LEFT && e.button.button != SDL_BUTTON_RIGHT) return;
        pushMouse(events,
                  e.type == SDL_MOUSEBUTTONDOWN ? InputEvent::Type::MousePress
                                                : InputEvent::Type::MouseRelease,
                  e.button.button == SDL_BUTTON_LEFT ? 0 : 1, e.button.x, e.button.y);
        return;
    default:
        return;
    }
}

void Window::pollInput(std::vector<InputEvent>& events, int timeoutMs) {
    if (!window_) return;
    if (closing_) {
        // Keys typed before the window was closed have been read by now.
        closing_ = false;
        closeRequested();
    }
    const size_t before = events.size();
    const Uint32 start = SDL_GetTicks();
    for (;;) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) handle(e, events);
        const BlinkPhase phase = phaseNow();
        if (redraw_ || phase.blinkOn != shownPhase_.blinkOn || phase.cursorOn != shownPhase_.cursorOn)
            present();
        if (events.size() > before || closing_) break;
        const Uint32 elapsed = SDL_GetTicks() - start;
        if (timeoutMs >= 0 && elapsed >= static_cast<Uint32>(timeoutMs)) break;
        // Wake for the next change of the blink phase too.
        Uint32 wait = kCursorMs - SDL_GetTicks() % kCursorMs;
        if (timeoutMs >= 0) wait = std::min(wait, static_cast<Uint32>(timeoutMs) - elapsed);
        if (SDL_WaitEventTimeout(&e, static_cast<int>(std::max<Uint32>(wait, 1)))) handle(e, events);
    }
    if (closing_ && events.size() == before) {
        closing_ = false;
        closeRequested();
    }
}

void Window::closeRequested() {
    host_->trace("window closed");
    if (++closes_ > 1) host_->endProgram(130);
    host_->raiseBreak();
}

void Window::tone(unsigned frequency, unsigned milliseconds) {
    if (!audioTried_) {
        audioTried_ = true;
        silenceAlsa();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
            SDL_AudioSpec want{};
            want.freq = kAudioRate;
            want.format = AUDIO_S16SYS;
            want.channels = 1;
            want.samples = 1024;
            audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
            if (audio_) SDL_PauseAudioDevice(audio_, 0);
        }
    }
    if (!audio_ || milliseconds == 0 || SDL_GetQueuedAudioSize(audio_) > kMostQueuedBytes) return;
    const size_t samples = static_cast<size_t>(kAudioRate) * milliseconds / 1000;
    std::vector<int16_t> wave(samples, 0);
    // A square wave: each half period of 1 / (2 f) seconds high or low. Beyond half the sample
    // rate nothing can be heard anyway.
    if (frequency > 0 && frequency < kAudioRate / 2)
        for (size_t i = 0; i < samples; ++i)
            wave[i] =
                (i * 2 * frequency / kAudioRate) % 2 ? static_cast<int16_t>(-kToneAmplitude) : kToneAmplitude;
    SDL_QueueAudio(audio_, wave.data(), static_cast<Uint32>(wave.size() * sizeof(int16_t)));
}

void Window::release() {
    if (!window_ || hidden_) return;
    SDL_HideWindow(window_);
    hidden_ = true;
}

void Window::reclaim() {
    if (!window_ || !hidden_) return;
    SDL_ShowWindow(window_);
    hidden_ = false;
    redraw_ = true;
    present();
}

void Window::shutdown() {
    if (audio_) {
        // The last tone still sounds, as the speaker would have finished it.
        for (int i = 0; i < 300 && SDL_GetQueuedAudioSize(audio_) > 0; ++i) SDL_Delay(10);
        SDL_Delay(50);
        SDL_CloseAudioDevice(audio_);
        audio_ = 0;
    }
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    texture_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    SDL_Quit();
}

} // namespace

} // namespace host

extern "C" __attribute__((visibility("default"))) host::FrontEnd* doshost_open_window(const host::WindowHost* h) {
    if (!h || h->size != sizeof(host::WindowHost)) return nullptr;
    auto w = std::make_unique<host::Window>(*h);
    if (!w->start()) return nullptr;
    return w.release();
}
