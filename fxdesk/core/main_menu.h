// The menu bar on the top row and its seven pull-downs, built once for the interactive mode.
#pragma once

#include <cstdint>

#include "common/ui/controls.h"

namespace fxdesk {

// Command ids of the menus.
enum : uint16_t {
    kCommandLeave = 518,
    kCommandAbout = 519,
    kCommandSend = 520,
    kCommandPoll = 521,
    kCommandPhonebook = 525,
    kCommandPrinterSetup = 605,
    kCommandReceived = 522,
    kCommandSendQueue = 523,
    kCommandLog = 524,
};

// Whether the window or action behind a command is there; the others stay disabled.
bool CommandAvailable(uint16_t id);

class MainMenu {
public:
    explicit MainMenu(ui::Screen& screen);
    ~MainMenu();
    MainMenu(const MainMenu&) = delete;
    MainMenu& operator=(const MainMenu&) = delete;

    ui::Control bar;
    ui::Control files, fax, phonebook, server, administration, status, queues;
};

// Menus A and B, whose event commands the event list enables and disables; null outside the
// interactive mode.
extern ui::Control* fileMenu;
extern ui::Control* faxMenu;

// The command loop: the event list under the menu bar, and the windows of the commands it hands
// back, until the user leaves.
void RunMainMenu();

} // namespace fxdesk
