// The one send job of the program: documents, destination, schedule, cover page and sender,
// filled by the dialogs and the command line and turned into control files for the manager.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fxdesk/features/phonebook.h"

namespace fxdesk {

// A destination list holds 2000 ids with the terminating 0: at most 1999 ids.
constexpr size_t kMaxDestinations = 1999;

struct SendJob {
    std::string timeText = "ASAP", dateText = "ASAP";
    uint16_t eventTime = 0, eventDate = 0; // packed DOS time and date
    uint16_t resolution = 0;               // 0 fine, 1 standard
    uint16_t wideText = 0;                 // 1: text files as 132 columns
    uint16_t cover = 0;                    // 1: a cover page is sent
    std::string logoPath;
    std::string senderName;
    std::string coverTextFile; // a temporary file with the cover text and one byte more; "" = none
    PhonebookEntry destination;
    uint16_t multipleDestinations = 0;
    std::vector<uint16_t> destinationList;
    std::vector<uint16_t> markedEntries;
    std::vector<std::string> selectedFiles; // paths as they are (no doubled "~")
};

extern SendJob job;

} // namespace fxdesk
