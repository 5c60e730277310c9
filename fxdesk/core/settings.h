// The printer settings dialog of the file menu.
#pragma once

#include <cstdint>

namespace fxdesk {

// Lets the user choose the printer type and device and saves them; 512.
uint16_t SettingsDialog();

} // namespace fxdesk
