// The installer's steps and the installation they lead to.
#pragma once

#include <cstdint>

#include "common/ui/screen.h"
#include "setup/install.h"

namespace setup {

// The colour roles: the colour set, then with `blackAndWhite` its black-and-white values.
void chooseColours(bool blackAndWhite);

// Each step: kDone to go on, kCancelled to go back.
uint16_t welcomeStep(ui::Screen& desktop);
uint16_t kindStep(ui::Screen& desktop, Installation& installation);
uint16_t sourceStep(ui::Screen& desktop, Installation& installation);
uint16_t directoryStep(ui::Screen& desktop, Installation& installation);
uint16_t popupStep(ui::Screen& desktop, Installation& installation);
uint16_t networkStep(ui::Screen& desktop, Installation& installation);

// The steps in order, going back on Cancel; true when they were all passed.
bool runSteps(ui::Screen& desktop, Installation& installation);
// Directories, the network file, the copy, the closing window and the batch files.
void install(ui::Screen& desktop, Installation& installation);

// The memory line of the pop-up options: "35.6" and so on, in the format of its table.
std::string memoryLine(bool s, bool c, bool h);

} // namespace setup
