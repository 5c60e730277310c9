// What a program and the window module agree on. The module is loaded at run time, so that only
// a program that opens a window maps SDL and the libraries of the desktop and of sound. It links
// none of the host: the program's video state and services reach it through WindowHost.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/frontends/frontend.h"
#include "host/frontends/picture.h"
#include "host/video/video.h"

namespace host {

struct WindowHost {
    uint32_t size = sizeof(WindowHost); // a module built against another layout refuses it
    void (*drawScreen)(Picture& picture, BlinkPhase phase) = nullptr;
    int (*scanRepeat)(const video::GraphicsLayout& layout) = nullptr;
    bool (*monochromeDisplay)() = nullptr;
    bool (*textMode)() = nullptr;
    bool (*graphicsLayout)(video::GraphicsLayout& layout) = nullptr;
    const uint8_t* (*graphicsRow)(int y) = nullptr;
    video::Cursor& (*cursor)() = nullptr;
    uint8_t (*mode)() = nullptr;
    int (*textRows)() = nullptr;
    uint8_t* (*textMemory)() = nullptr;
    void (*trace)(std::string_view line) = nullptr;
    void (*endProgram)(int status) = nullptr;
    void (*raiseBreak)() = nullptr;
};

// The module's one entry: a started window front end, or null when no window can be opened.
// The host outlives it.
using OpenWindowFunction = FrontEnd* (*)(const WindowHost* host);
inline constexpr const char* kOpenWindowSymbol = "doshost_open_window";

} // namespace host
