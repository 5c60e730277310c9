// The server information window: the manager's figures, refreshed once a second.
#pragma once

#include <cstdint>
#include <string>

namespace ui {
class Screen;
}

namespace fxdesk {

// Seconds as days "." hours ":" minutes ":" seconds.
std::string DaysAndTime(uint32_t seconds);

// Reads the server information record and draws every figure; the window's idle handler.
void ShowServerInfo(ui::Screen& window);

uint16_t ServerInfoWindow(); // 512

} // namespace fxdesk
