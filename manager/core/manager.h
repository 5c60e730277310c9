// The fax manager stand-in: the spool and its database, the identity of every caller, and one
// handler per CAS function. `handle` is safe to call from many connection threads at once.
#pragma once

#include "host/cas/transport.h"
#include "manager/core/database.h"
#include "manager/core/requests.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace manager {

enum class ClockMode { Real, Virtual };

struct Options {
    std::string spool;
    uint8_t multiplex = 0xCB;
    int boards = 0; // 0: keep the spool's boards (2 on a new spool)
    ClockMode clock = ClockMode::Real;
    bool testIdentities = false;
    bool standalone = false;
};

constexpr int kMaxBoards = 16;      // the users' board masks have 16 bits
constexpr int kSessionCount = 32;   // phonebook sessions, all clients together
constexpr int kMaxEntryId = 0x7FFF; // entry ids are positive 16-bit numbers
constexpr size_t kMemberPage = 256; // member ids per 99h page (a 512-byte buffer)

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

struct UserRow {
    int number = 0;
    std::string name, display, passwordHash;
    uint16_t rights = 0, sendBoards = 0, receiveBoards = 0;
    int created = 0, lastLogin = 0; // yyyymmdd, 0 = none
    bool disabled = false, isTemplate = false;
    bool admin() const { return (rights & kRightAdministrator) != 0; }
};

struct EntryRow {
    int id = 0;
    std::string name, company, faxCountry, faxArea, faxNumber, voiceCountry, voiceArea, voiceNumber, pollCode,
        audit;
    uint16_t type = 1, revision = 0, ownerCode = 0, bft = 0, visibility = 0, time = 0;
    int owner = 0; // user number of the CAS user who stored it
};

class Manager {
public:
    Manager();
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // Opens the spool, creating it (database, folders, first administrator, template user,
    // settings and boards) on first use.
    bool open(const Options& options, std::string& error);
    cas::Reply handle(cas::Request& request);
    // Closes the phonebook sessions of a connection that ended.
    void connectionClosed(uint64_t connection);

    void onLog(std::function<void(std::string_view)> log) { log_ = std::move(log); }
    void onConnectionCount(std::function<size_t()> count) { connectionCount_ = std::move(count); }

    const std::string& casDirectory() const { return casDirectory_; }
    const std::string& firstAdministrator() const { return firstAdministrator_; }

private:
    struct Call;
    using Fn = int16_t (Manager::*)(Call&);
    struct Function {
        uint8_t al;
        Fn fn;
        unsigned flags;
    };
    struct Cursor {
        bool start = true; // before the first entry
        std::string name;  // otherwise at (name, id); id 0 is the gap before that name
        int id = 0;
        int rank = 0; // of the entry at the cursor, 0 = unknown
        uint64_t version = 0;
    };
    struct Session {
        bool used = false;
        uint64_t connection = 0;
        int user = 0;
        std::vector<uint8_t> fields;
        Cursor cursor;
    };

    static const Function* findFunction(uint8_t al);
    void log(std::string_view line);

    // Spool and database.
    bool createSchema(std::string& error);
    bool initialise(std::string& error);
    bool adjustBoards(int count);
    int16_t failed(); // logs the database error, answers kErrManagerFailure

    // Clock.
    std::time_t hostNow();
    std::time_t managerNow();
    std::tm managerTime();
    int today(); // yyyymmdd of the manager's clock
    uint16_t todayPacked();

    // Identity.
    int16_t identify(const cas::Request& request, UserRow& user);
    std::optional<UserRow> userByNumber(int number);
    std::optional<UserRow> userByName(std::string_view name, bool exactCase);
    std::vector<UserRow> listedUsers(); // enabled, in list order
    int enabledAdministrators();
    void fillUserRecord(const UserRow& user, std::span<uint8_t> record);
    bool bumpUserStamp();

    // Phonebook.
    std::optional<EntryRow> entryById(int id);
    bool visible(const EntryRow& entry, const UserRow& user) const;
    bool mayChange(const EntryRow& entry, const UserRow& user) const;
    int rankOf(const EntryRow& entry);
    std::optional<EntryRow> entryAfter(const Cursor& cursor, bool backward);
    int16_t encodeEntry(const EntryRow& entry, int rank, const std::vector<uint8_t>& fields,
                        std::vector<uint8_t>& buffer);
    int16_t groupFor(Call& call, uint16_t id, bool change, EntryRow& group);
    int16_t sessionFor(Call& call, uint16_t handle, bool allowNone, Session*& session);
    std::optional<EntryRow> entryAt(std::string_view orderAndOffset, int offset);
    int16_t allocateEntryId(int& id);

    // The functions.
    int16_t fnInstallCheck(Call&);
    int16_t fnNotYet(Call&);
    int16_t fnGetDate(Call&);
    int16_t fnSetDate(Call&);
    int16_t fnGetTime(Call&);
    int16_t fnSetTime(Call&);
    int16_t fnExternalData(Call&);
    int16_t fnServerInfo(Call&);
    int16_t fnBoardStatus(Call&);
    int16_t fnGetSetting(Call&);
    int16_t fnSetSetting(Call&);
    int16_t fnBoardMode(Call&);
    int16_t fnCodeList(Call&);
    int16_t fnWriteUser(Call&);
    int16_t fnFindUser(Call&);
    int16_t fnReadUser(Call&);
    int16_t fnDeleteUser(Call&);
    int16_t fnUserCommand(Call&);
    int16_t fnLoginInfo(Call&);
    int16_t fnPbOpen(Call&);
    int16_t fnPbClose(Call&);
    int16_t fnPbSearch(Call&);
    int16_t fnPbRead(Call&);
    int16_t fnPbStore(Call&);
    int16_t fnPbDelete(Call&);
    int16_t fnPbAddMember(Call&);
    int16_t fnPbRemoveMember(Call&);
    int16_t fnPbMembers(Call&);
    int16_t fnStatus(Call&);
    int16_t fnSwitch(Call&);
    int16_t fnReadAnyUser(Call&);
    int16_t fnEnableUser(Call&);
    int16_t fnClearPhonebook(Call&);
    int16_t fnStop(Call&);
    int16_t fnAdvanceClock(Call&);

    static const Function kFunctions[];

    std::mutex lock_;
    Database db_;
    Options options_;
    std::string casDirectory_, serverName_, firstAdministrator_;
    std::time_t startHost_ = 0;
    std::time_t virtualNow_ = 0;
    int64_t clockOffset_ = 0;
    bool switchedOn_ = true;
    int boardCount_ = 0;
    uint64_t phonebookVersion_ = 1;
    std::array<Session, kSessionCount> sessions_{};
    std::map<uint64_t, std::string> callerNames_; // login name per connection
    std::function<void(std::string_view)> log_;
    std::function<size_t()> connectionCount_;
};

} // namespace manager
