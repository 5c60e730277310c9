// INT 33h on the host: the driver's state fed by the key script or the front end.
#include <algorithm>

#include "host/bios/bios.h"
#include "host/bios/input.h"
#include "host/session.h"
#include "host/video/video.h"

namespace mouse {
namespace {

struct Driver {
    bool attached = false;
    int visible = -1; // shown when 0, as the driver's counter
    uint16_t buttons = 0;
    int16_t x = 0, y = 0;
    int16_t minX = 0, maxX = 639, minY = 0, maxY = 199;
    int16_t mickeyX = 8, mickeyY = 16;
};

Driver& driver() {
    static Driver d;
    return d;
}

void clampPosition(Driver& d) {
    d.x = std::clamp(d.x, d.minX, d.maxX);
    d.y = std::clamp(d.y, d.minY, d.maxY);
}

} // namespace

uint16_t reset(uint16_t& buttons) {
    host::startScreenSession();
    Driver& d = driver();
    d = Driver{};
    d.attached = bios::input::mouseAttached();
    // A reset fits the ranges to the mode in force, as a driver does: pixels in graphics, cells of
    // 8 in text.
    video::GraphicsLayout frame;
    if (video::graphicsLayout(frame)) {
        d.maxX = static_cast<int16_t>(frame.width - 1);
        d.maxY = static_cast<int16_t>(frame.height - 1);
    } else {
        d.maxY = static_cast<int16_t>(video::textRows() * 8 - 1);
    }
    d.x = static_cast<int16_t>((d.maxX + 1) / 2);
    d.y = static_cast<int16_t>((d.maxY + 1) / 2);
    buttons = d.attached ? 2 : 0;
    return d.attached ? 0xFFFF : 0x0000;
}

void show() {
    Driver& d = driver();
    if (d.visible < 0) ++d.visible;
}

void hide() {
    --driver().visible;
}

void state(uint16_t& buttons, int16_t& x, int16_t& y) {
    Driver& d = driver();
    host::InputEvent e;
    // Moves are applied as they come; one button change per reading, so a press and its
    // release are never seen as nothing.
    while (d.attached && bios::input::nextMouseEvent(e)) {
        if (e.positioned) {
            d.x = e.x;
            d.y = e.y;
            clampPosition(d);
        }
        if (e.type == host::InputEvent::Type::MouseMove) continue;
        const uint16_t bit = e.button == 0 ? 1 : 2;
        if (e.type == host::InputEvent::Type::MousePress)
            d.buttons |= bit;
        else
            d.buttons &= static_cast<uint16_t>(~bit);
        break;
    }
    buttons = d.buttons;
    x = d.x;
    y = d.y;
}

void setPosition(int16_t x, int16_t y) {
    Driver& d = driver();
    d.x = x;
    d.y = y;
    clampPosition(d);
}

void setHorizontalRange(int16_t min, int16_t max) {
    Driver& d = driver();
    d.minX = std::min(min, max);
    d.maxX = std::max(min, max);
    clampPosition(d);
}

void setVerticalRange(int16_t min, int16_t max) {
    Driver& d = driver();
    d.minY = std::min(min, max);
    d.maxY = std::max(min, max);
    clampPosition(d);
}

void setMickeyRatio(int16_t horizontal, int16_t vertical) {
    Driver& d = driver();
    d.mickeyX = horizontal;
    d.mickeyY = vertical;
}

} // namespace mouse
