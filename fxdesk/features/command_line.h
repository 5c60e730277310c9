// Sending from the command line: files and send options after the start-up options, a summary
// on the screen, and one submission without menus.
#pragma once

namespace fxdesk {

// Reads the process's arguments from `index` (counted as in argv) to the end and submits.
void RunCommandLineSend(int argc, char** argv, int index);

} // namespace fxdesk
