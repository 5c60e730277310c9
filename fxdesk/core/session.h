// The program-wide state of fxdesk: what start-up learns from the options, the manager and the
// configuration, kept for the whole run and read by every window.
#pragma once

#include <cstdint>
#include <string>

#include "common/cas/records.h"

namespace ui {
class Screen;
}

namespace fxdesk {

// Names and paths live in 80-byte fields: at most 79 characters and the NUL.
constexpr size_t kPathField = 80;
constexpr size_t kPathLimit = kPathField - 1;

#pragma pack(push, 1)
// FXDESK.CFG, stored byte for byte.
struct FxdeskConfig {
    char printerDevice[80];
    char logoPath[80];         // "NONE" for no logo
    char defaultDirectory[80]; // empty: the current directory at start-up
    cas::LeU16 printerType;    // 1-8, the entries of the printer list
    uint8_t resolution;        // 0 fine, 1 standard
    uint8_t wideText;          // 1: text files go as 132 columns
    uint8_t cover;             // 1: send a cover page
};
#pragma pack(pop)
static_assert(sizeof(FxdeskConfig) == 245);
static_assert(offsetof(FxdeskConfig, printerType) == 240);

constexpr int kPrinterTypes = 8;

// What the critical-error handler saw last; the file operations read and reset it.
struct CriticalErrorRecord {
    int drive = 0; // 0 = A; negative for a character device
    uint8_t code = 0;
    int count = 0;
};

struct Session {
    std::string configName = "FXDESK.CFG";
    std::string casDirectory; // DOS path, ending in "\" when longer than one character
    std::string logoPath;
    std::string workingDirectory;
    std::string displayName; // the sender name
    uint16_t loginUser = 0;
    uint16_t administrator = 0; // nonzero unlocks the administrative commands
    uint16_t tallScreen = 0;    // the screen has more than 30 rows
    std::string billingPrefix;  // up to 4 characters
    uint16_t hasBillingPrefix = 0;
    std::string phonePrefix; // up to 7 characters
    uint16_t hasPhonePrefix = 0;
    uint16_t appendBilling = 0, noPause = 0, noUser = 0;
    // The option bytes of the configuration, as program values.
    uint16_t resolution = 0, wideText = 0, cover = 0;
    FxdeskConfig config{}; // all zero until read or defaulted
    CriticalErrorRecord criticalError;
    ui::Screen* screen = nullptr; // the program's screen, parent of every window
};

extern Session session;

// The printer type as an index into the printer list: a type outside 1-8 (a short or damaged
// configuration) counts as the first printer.
int printerTypeIndex(const FxdeskConfig& config);

} // namespace fxdesk
