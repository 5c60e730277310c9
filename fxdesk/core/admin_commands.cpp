/*
 * Routes a menu command number to the function that opens its window and passes that window's
 * result back to the caller.
 */
#include "fxdesk/core/admin_commands.h"

#include "fxdesk/core/boards.h"
#include "fxdesk/core/server_info.h"
#include "fxdesk/core/server_settings.h"
#include "fxdesk/core/users.h"

namespace fxdesk {

bool IsAdminCommand(uint16_t command) {
    return command >= 528 && command <= 535;
}

std::optional<uint16_t> RunAdminCommand(uint16_t command) {
    // Keep these cases in step with the range in IsAdminCommand: a number accepted there without a
    // case here would open nothing.
    switch (command) {
    case 528:
        return UserListWindow();
    case 529:
        return BoardConfigDialog();
    case 530:
        return ServerSettingsDialog1();
    case 531:
        return CodeListDialog();
    case 532:
        return ServerClockDialog();
    case 533:
        return ServerSettingsDialog2();
    case 534:
        return ServerInfoWindow();
    case 535:
        return BoardStatusWindow();
    default:
        return std::nullopt;
    }
}

} // namespace fxdesk
