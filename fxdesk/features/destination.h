// The destination and phonebook dialog: the server's phonebook as a list, the entry being
// typed or edited, marks for several destinations, the schedule and the cover text.
#pragma once

#include <cstdint>

namespace fxdesk {

enum : int {
    kDestinationMaintenance = -1, // the phonebook window: no schedule, confirming only closes
    kDestinationSend = 0,         // a fresh send
    kDestinationReopen = 1,       // again, keeping what the job holds
};

// -1 when confirmed (or the phonebook window closed with OK), 512 when cancelled.
int RunDestinationDialog(int mode);

// Creates the job's cover text file when there is none and edits it.
void EditCoverText();

// Main-menu commands 521 (poll) and 525 (phonebook); 512.
uint16_t RunPoll();
uint16_t RunPhonebook();

} // namespace fxdesk
