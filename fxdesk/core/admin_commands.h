// The status and administration commands of the server menu, for the command loop.
#pragma once

#include <cstdint>
#include <optional>

namespace fxdesk {

// Commands 528 to 535.
bool IsAdminCommand(uint16_t command);

// Opens the window of `command` (528 to 535) and gives its result; nothing for other commands.
std::optional<uint16_t> RunAdminCommand(uint16_t command);

} // namespace fxdesk
