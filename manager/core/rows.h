// The manager's options, limits and codes, and the rows of its database as its concerns pass
// them to each other.
#pragma once

#include "common/cas/records.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace manager {

enum class ClockMode { Real, Virtual };

// What the child process drawing a PDF, PostScript or image document may take: wall and
// processor seconds, and megabytes of address space beyond what it starts with.
struct RenderLimits {
    int seconds = 60;
    int memoryMb = 1024;
    std::string program; // the child; empty: casd-render beside the running program
};

struct Options {
    std::string spool;
    uint8_t multiplex = 0xCB;
    int boards = 0; // 0: keep the spool's boards (2 on a new spool)
    ClockMode clock = ClockMode::Real;
    bool testIdentities = false;
    bool standalone = false;
    std::string printer; // folder for print jobs, or "|command"; empty: DIR/printer
    std::string font;    // TrueType font for text pages; empty: kDefaultFont
    RenderLimits rendering;
};

constexpr int kMaxBoards = 16;          // the users' board masks have 16 bits
constexpr int kSessionCount = 32;       // phonebook sessions, all clients together
constexpr int kMaxEntryId = 0x7FFF;     // entry ids are positive 16-bit numbers
constexpr size_t kMemberPage = 256;     // member ids per 99h page (a 512-byte buffer)
constexpr int kMaxEventHandle = 0x7FFE; // 7FFFh names the manager's clock
constexpr size_t kMaxDocumentBytes = size_t(32) << 20;

enum : int { kSendQueue = 0, kReceiveQueue = 1, kLogQueue = 2 };

// Event statuses (header offset 2); a negative status is the CAS code of a failure.
enum : int16_t {
    kStatusWaiting = 0,
    kStatusDialling = 1,
    kStatusTransmitting = 2, // sending, or receiving for a received fax
    kStatusDone = 3,
    kStatusHeld = 4,
    kStatusPolling = 5, // receiving the documents of a poll request
};
// Event types beyond the four of the control file: log entries only.
enum : uint8_t { kEventPolledSendDone = 4, kEventReceiveFailed = 5 };
// Event flag byte of A0h-A2h.
enum : uint8_t { kFlagOwn = 0x00, kFlagOthersChangeable = 0x01, kFlagOthersReadOnly = 0xFF };
// B8h word: what the caller may do with the event.
enum : uint16_t { kQueryForward = 0x0001, kQueryReschedule = 0x0002 };

// Rights bits of the user record.
enum : uint16_t {
    kRightSend = 0x0001,
    kRightViewReceived = 0x0002,
    kRightPoll = 0x0004,
    kRightInternational = 0x0008,
    kRightAdministrator = 0x0010,
    kRightEditShared = 0x0020,
    kRightBinaryTransfer = 0x0040,
    kRightServerFiles = 0x0080,
    kRightServerPrinter = 0x0100,
    kRightSeeAllEvents = 0x8000,
    kRightsDefined = 0x81FF,
};
constexpr uint16_t kTemplateRights = kRightSend | kRightViewReceived | kRightPoll | kRightBinaryTransfer |
                                     kRightServerFiles | kRightServerPrinter;

// Settings selectors of A7h/A8h.
enum : uint16_t {
    kSettingSpeed = 0,
    kSettingLine = 1,
    kSettingSending = 2,
    kSettingKeepDocuments = 3,
    kSettingRefuseCalls = 4,
    kSettingRetries = 5,
    kSettingLogDays = 6,
    kSettingCount = 7,
};

constexpr uint16_t kDefaultSettings[kSettingCount] = {3, 3, 2, 1, 0, 3, 30};

struct UserRow {
    int number = 0;
    std::string name, display, passwordHash;
    uint16_t rights = 0, sendBoards = 0, receiveBoards = 0;
    int created = 0, lastLogin = 0; // yyyymmdd, 0 = none
    bool disabled = false, isTemplate = false;
    bool admin() const { return (rights & kRightAdministrator) != 0; }
};

struct EventRow {
    int handle = 0, queue = 0, type = 0, status = 0;
    int64_t seq = 0;
    int owner = 0;   // user number; 0 for a fax that came in, seen through the board masks
    int board = 0;   // the board that received it, or that sent it last
    int64_t due = 0; // manager-clock seconds from which a waiting send may go
    int attempts = 0;
    int64_t submitted = 0, finished = 0; // manager-clock seconds
    cas::ControlFileHeader header{};
    std::vector<uint8_t> cover; // the bytes between the header and the first record
    int64_t logo = 0;           // document id of the cover page logo, 0 = none
};

struct EventFile {
    int number = 0; // 1-based
    cas::FileTransferRecord record{};
    int64_t document = 0; // 0 when the document is no longer kept
};

struct DocumentRow {
    int64_t id = 0;
    std::string file; // name in DIR/docs
    int64_t size = 0;
    int type = 0, pages = 0;
};

struct EntryRow {
    int id = 0;
    std::string name, company, faxCountry, faxArea, faxNumber, voiceCountry, voiceArea, voiceNumber, pollCode,
        audit;
    uint16_t type = 1, revision = 0, ownerCode = 0, bft = 0, visibility = 0, time = 0;
    int owner = 0; // user number of the CAS user who stored it
};

} // namespace manager
