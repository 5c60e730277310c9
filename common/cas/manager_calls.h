// The manager's own functions: what its administration tool needs that no CAS function gives.
// They sit in a range the CAS functions never use and are served to administrators only,
// except E0h, E8h, EAh and reading with ECh. Their records, and one typed operation each,
// made like every other CAS call.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/cas/connection.h"
#include "common/cas/records.h"

namespace cas {

enum : uint8_t {
    // E0h status: DS:DX = 512-byte buffer, filled with "key=value" lines (NUL-terminated).
    kFnStatus = 0xE0,
    // E1h switch: BX = 0 switch off, 1 switch on.
    kFnSwitch = 0xE1,
    // E2h read any user, disabled ones too: BX = user number (0 = the first), DS:DX = 192-byte
    // user record. CX = the next user number (0 = none), DX = flags (bit 0 disabled, bit 1 the
    // template user). Users in number order.
    kFnReadAnyUser = 0xE2,
    // E3h enable a user that AFh disabled: BX = user number.
    kFnEnableUser = 0xE3,
    // E4h clear the phonebook: every entry and every group membership; AX = entries removed.
    kFnClearPhonebook = 0xE4,
    // E5h stop the manager after this reply.
    kFnStop = 0xE5,
    // E6h advance the virtual clock: CX:DX = seconds (CX high word); refused for a real clock.
    // The simulated boards live through the time passing before the answer comes.
    kFnAdvanceClock = 0xE6,
    // E7h register a remote station: DS:DX = StationRecord, then `fileCount` names of 80 bytes;
    // the station's poll documents travel as descriptors, in that order. Replaces a station of
    // the same number.
    kFnNetworkAdd = 0xE7,
    // E8h read the stations: BX = index from 0, DS:DX as for E7h (at least 128 bytes; names as
    // far as the buffer goes). CX = the next index, FFFFh after the last; kErrNoSuchStation past
    // the end.
    kFnNetworkRead = 0xE8,
    // E9h remove a station: DS:DX = StationRecord (its number).
    kFnNetworkRemove = 0xE9,
    // EAh a board's station number and activity: CX = board (1-based), DS:DX = BoardInfoRecord.
    kFnBoardInfo = 0xEA,
    // EBh a call from a remote station: DS:DX = IncomingRecord, the document as a descriptor.
    // BX = the board that answers it now, 0 when it waits for a board.
    kFnIncomingCall = 0xEB,
    // ECh server-held files: BX = 0 read: CX = index from 0, DS:DX = ServerFileRecord, CX = the
    // next index (FFFFh after the last); BX = 1 add (administrators): DS:DX = its name, the file
    // as a descriptor; BX = 2 remove (administrators): DS:DX = its name.
    kFnServerFiles = 0xEC,
    // EDh an event's file as a PDF: BX = event, CX = file number as for 07h (0 the cover pages,
    // kPagesFileNumber every page the event sends); the PDF comes back as a descriptor.
    kFnOpenFileAsPdf = 0xED,
    // EEh the same as a TIFF class F file; for the PCX or DCX file of a fax that came in, the fax
    // image the manager kept of it, the pages as they arrived.
    kFnOpenFileAsTiff = 0xEE,
};

#pragma pack(push, 1)
enum : uint8_t { kStationAnswers = 0, kStationBusy = 1, kStationNoAnswer = 2 };
enum : uint8_t { kStationNoFine = 0x01, kStationNoEcm = 0x02 }; // StationRecord::lineFlags
struct StationRecord {
    char number[48];
    char name[32];
    uint8_t answer; // kStation...
    uint8_t fileCount;
    // How the station's fax machine and line behave; zero is a machine that does everything on a
    // clean line.
    uint8_t maxSpeed;    // its fastest modem speed in steps of 2400 bit/s (1-6); 0 the fastest there is
    uint8_t lineFlags;   // kStationNoFine, kStationNoEcm
    uint8_t hangUpAfter; // it hangs up once this page is through; 0 never
    LeU16 noise;         // samples per million that the line garbles, both ways
    uint8_t reserved[41];
};
static_assert(sizeof(StationRecord) == 128);
constexpr size_t kStationFileName = 80;
constexpr size_t kMaxPollDocuments = 64;

struct BoardInfoRecord {
    char station[24];
    uint8_t mode;     // 0 none, 1 send, 2 receive, 3 both
    char state;       // as in the board status record
    LeU16 handle;     // the event being sent or polled, 0 = none
    LeU16 pagesDone;  // pages (files, for a binary transfer) through so far
    LeU16 pagesTotal; // of the call under way
};
static_assert(sizeof(BoardInfoRecord) == 32);

struct IncomingRecord {
    char from[48];
    uint8_t transfer; // 0 fine, 1 standard resolution
    uint8_t reserved[15];
};
static_assert(sizeof(IncomingRecord) == 64);

struct ServerFileRecord {
    char name[80];
    LeU32 size;
    uint8_t reserved[12];
};
static_assert(sizeof(ServerFileRecord) == 96);
#pragma pack(pop)

enum : uint16_t { kUserFlagDisabled = 1, kUserFlagTemplate = 2 };

constexpr size_t kStatusBufferSize = 512;

// E0h: the status lines as the manager wrote them.
int16_t CasManagerStatus(std::string& lines, ManagerConnection& via = processConnection());
int16_t CasSwitchManager(bool on, ManagerConnection& via = processConnection()); // E1h
// E2h: `next` receives the next user number (0 = none), `flags` the kUserFlag... bits.
int16_t CasReadAnyUser(uint16_t number, UserRecord& user, uint16_t& next, uint16_t& flags,
                       ManagerConnection& via = processConnection());
int16_t CasEnableUser(uint16_t user, ManagerConnection& via = processConnection()); // E3h
int16_t CasClearPhonebook(ManagerConnection& via = processConnection()); // E4h, AX = entries removed
int16_t CasStopManager(ManagerConnection& via = processConnection());    // E5h
int16_t CasAdvanceClock(uint32_t seconds, ManagerConnection& via = processConnection()); // E6h

// E7h: registers `station` with the files `pollDocuments` (opened through the connection's
// naming, named by their last path component; at most kMaxPollDocuments). A file that cannot
// be opened ends the call before the manager is asked, as for a submission.
int16_t CasAddStation(StationRecord station, std::span<const std::string> pollDocuments,
                      ManagerConnection& via = processConnection());
// E8h: the station at `index`, the names of its poll documents, and the next index (FFFFh
// after the last).
int16_t CasReadStation(uint16_t index, StationRecord& station, std::vector<std::string>& pollNames,
                       uint16_t& next, ManagerConnection& via = processConnection());
int16_t CasRemoveStation(std::string_view number, ManagerConnection& via = processConnection()); // E9h
int16_t CasBoardInfo(uint16_t board, BoardInfoRecord& info,
                     ManagerConnection& via = processConnection()); // EAh
// EBh: `document` calls in as described by `call`; `board` receives the board answering it
// now, 0 when it waits for one. The document is opened as a submission's documents are.
int16_t CasIncomingCall(const IncomingRecord& call, std::string_view document, uint16_t& board,
                        ManagerConnection& via = processConnection());
// ECh with BX = 0, 1 and 2. Reading gives the file at `index` and the next index (FFFFh after
// the last); adding holds `file` on the server as `name`.
int16_t CasReadServerFile(uint16_t index, ServerFileRecord& file, uint16_t& next,
                          ManagerConnection& via = processConnection());
int16_t CasAddServerFile(std::string_view file, std::string_view name,
                         ManagerConnection& via = processConnection());
int16_t CasRemoveServerFile(std::string_view name, ManagerConnection& via = processConnection());
// EDh: a DOS handle on the PDF, as CasOpenFile gives one.
int16_t CasOpenFileAsPdf(int16_t event, uint16_t fileNumber, int16_t& dosHandle,
                         ManagerConnection& via = processConnection());
int16_t CasOpenFileAsTiff(int16_t event, uint16_t fileNumber, int16_t& dosHandle,
                          ManagerConnection& via = processConnection()); // EEh, the same

} // namespace cas
