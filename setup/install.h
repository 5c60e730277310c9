// The installation as the steps fill it in, and what the copy asks of the person at the screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/dos/dos.h"
#include "setup/template.h"

namespace setup {

// Installation kinds and network types: the ids of their radio buttons.
enum : uint16_t {
    kSharedInstall = 544,
    kLocalInstall = 545,
    kIpxSpx = 517,
    kNetBios = 518,
    kNetBios3Com = 519,
    kNetBiosLm = 520,
};
// Window results.
enum : uint16_t { kDone = 13, kCancelled = 27 };
// Answers of the critical-error window.
enum : uint16_t { kAbortAnswer = 512, kRetryAnswer = 513, kGoOnAnswer = 514 };

inline constexpr int kHighestDisk = 10;
inline constexpr const char* kDefaultDirectory = "C:\\KORVANET";
inline constexpr const char* kFileList = "files.doc";

struct Installation {
    uint16_t kind = kLocalInstall;
    int sourceDrive = 0; // 0 = A
    std::string productDirectory = kDefaultDirectory;
    bool popupS = false, popupC = false, popupH = false;
    uint16_t network = kIpxSpx;
    std::string loginName;
    std::string sourceRoot; // "A:\"
    std::string popupFile;  // "POPUP0.COM"...
    const std::string none; // the variables no step sets
    Templates templates;

    Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    char sourceLetter() const { return static_cast<char>('A' + sourceDrive); }
    int targetDrive() const; // 0 = A: the product directory's drive, else the current one
    // The pop-up's digit from the option flags: S + 2 C + 4 H.
    int popupDigit() const { return popupS + 2 * popupC + 4 * popupH; }
    // Makes the product directory a full path and sets the source root, the pop-up file and the
    // pop-up symbol as the copy begins.
    void prepareCopy();
};

// The drive a DOS path names (0 = A), or `otherwise` when it names none.
int driveOf(std::string_view path, int otherwise);

// The pop-up symbol of a digit: "ZEPHYX_" and the letters S, C, H that are on.
std::string popupSymbol(int digit);
// Tenths of a kilobyte of memory the pop-up takes with these options.
int popupMemoryTenths(bool s, bool c, bool h);

// What the last critical error was; the host's handler fills it and answers Ignore.
struct CriticalRecord {
    int count = 0;
    dos::CriticalError last{};
};
extern CriticalRecord criticalRecord;
dos::CriticalAnswer recordCriticalError(const dos::CriticalError& error);

// The screen side of the copy and the batch files.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void message(const std::string& text) = 0;
    virtual bool question(const std::string& text) = 0;
    // Asks for disk `disk` in drive `letter`; false on Cancel.
    virtual bool askForDisk(int disk, char letter) = 0;
    // The critical-error window for `error`: kAbortAnswer, kRetryAnswer or kGoOnAnswer.
    virtual uint16_t criticalError(const dos::CriticalError& error) = 0;
    virtual void startProgress(int lines) = 0;
    virtual void stepProgress() = 0;
    virtual void working(const std::string& text) = 0;
};

// The resource text of (table, index), "" without a resource file. The text lives as long as
// the resource file, so hints may point at it.
const char* text(int table, int index);
// `format` with each "%" directive (%d, %c, %s, %lu...) replaced by the next of `args`; "%%"
// is one "%". Nothing of the arguments is read as a format.
std::string formatText(std::string_view format, const std::vector<std::string>& args);

} // namespace setup
