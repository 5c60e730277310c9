// The destination and phonebook dialog: the server's phonebook as a list, the entry being
// typed or edited, marks for several destinations, the schedule and the cover text.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "common/ui/controls.h"

namespace fxdesk {

enum : int {
    kDestinationMaintenance = -1, // the phonebook window: no schedule, confirming only closes
    kDestinationSend = 0,         // a fresh send
    kDestinationReopen = 1,       // again, keeping what the job holds
};

// -1 when confirmed (or the phonebook window closed with OK), 512 when cancelled.
int RunDestinationDialog(int mode);

// Feeds `list` from the server's phonebook (rows 6000h + entry id), keeping the marks of rows
// scrolled away in `marks`; a typed character goes to the names it starts. `chosen` runs when
// a row becomes current.
void FeedPhonebookList(ui::Control& list, std::vector<uint16_t>& marks, std::function<void(ui::Control&)> chosen);
enum : uint16_t { kFirstPhonebookRow = 0x6000 };

// Creates the job's cover text file when there is none and edits it.
void EditCoverText();

// Main-menu commands 521 (poll) and 525 (phonebook); 512.
uint16_t RunPoll();
uint16_t RunPhonebook();

} // namespace fxdesk
