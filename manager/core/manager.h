// The fax manager stand-in: the spool and its database, the identity of every caller, and one
// handler per CAS function. `handle` is safe to call from many connection threads at once.
#pragma once

#include "common/cas/records.h"
#include "host/cas/transport.h"
#include "manager/core/database.h"
#include "manager/core/render.h"
#include "manager/core/requests.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace manager {

struct Dialled;

enum class ClockMode { Real, Virtual };

struct Options {
    std::string spool;
    uint8_t multiplex = 0xCB;
    int boards = 0; // 0: keep the spool's boards (2 on a new spool)
    ClockMode clock = ClockMode::Real;
    bool testIdentities = false;
    bool standalone = false;
    std::string printer; // folder for print jobs, or "|command"; empty: DIR/printer
    std::string font;    // TrueType font for text pages; empty: kDefaultFont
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

    // With a real clock: runs the simulated hardware in the background until destroyed.
    void startClock();

    const std::string& casDirectory() const { return casDirectory_; }
    // For the crash tests, which make its steps fail; callers hold no lock.
    Database& database() { return db_; }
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
    void log(std::string_view line); // held back until the open change commits
    void logError(std::string_view line); // at once, committed or not

    // A call in progress on the simulated fax hardware. Held in memory only: a restart puts the
    // events of calls that were under way back to waiting.
    struct OutPage {
        std::vector<uint8_t> pcx; // the page as sent (empty for a binary file transfer)
        int seconds = 1;
        int record = -1; // index of the file transfer record it belongs to; -1 a cover page
    };
    enum class TransferKind { Send, Poll, Incoming };
    enum class Phase { Dialling, Training, Pages, Closing, HangingUp };
    struct Transfer {
        int id = 0;
        TransferKind kind = TransferKind::Send;
        Phase phase = Phase::Dialling;
        int handle = 0;       // the send or poll request; 0 for an incoming call
        int64_t incoming = 0; // the waiting incoming call it serves
        int board = 0;        // the board calling (for an incoming call, the board answering)
        int answerBoard = 0;  // our board that answered a call to our own number
        std::string station;  // the remote station that answered
        int polledSend = 0;   // the polled send a call to our own number fetched
        std::time_t phaseEnd = 0;
        std::time_t connected = 0;
        std::vector<OutPage> pages;
        size_t done = 0; // pages (files, for a binary transfer) through
        bool binary = false;
        int vdpi = kFineVdpi;
        std::string from; // an incoming call's number
        bool finished = false;
    };
    struct QueueCursor {
        int64_t seq = 0;
        bool forward = true;
    };

    // Spool and database.
    bool createSchema(std::string& error);
    bool initialise(std::string& error);
    [[nodiscard]] bool adjustBoards(int count);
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
    [[nodiscard]] bool bumpUserStamp();

    // Event queues (events.cpp).
    std::optional<EventRow> loadEvent(int handle);
    std::vector<EventFile> loadFiles(int handle);
    std::optional<DocumentRow> loadDocument(int64_t id);
    [[nodiscard]] bool saveEvent(const EventRow& event); // insert or replace; bumps the queue's stamp
    [[nodiscard]] bool saveFile(int handle, const EventFile& file);
    [[nodiscard]] bool deleteEvent(const EventRow& event); // with its files; unused documents go too
    [[nodiscard]] bool bumpQueue(int queue);
    [[nodiscard]] int16_t allocateHandle(int& handle);
    [[nodiscard]] int64_t nextSequence(); // 0 when it cannot be counted on
    // -1 when `user` may not see the event, else its flag byte.
    int eventFlag(const EventRow& event, const UserRow& user) const;
    bool mayChangeEvent(const EventRow& event, const UserRow& user) const;
    int16_t visibleEvent(Call& call, uint16_t handle, EventRow& event);
    std::optional<EventRow> cursorStep(const UserRow& user, int queue, int64_t from, bool forward);
    std::vector<uint8_t> storedControlFile(const EventRow& event, const std::vector<EventFile>& files);
    int16_t submit(Call& call, bool fromEvent);
    int16_t readSubmittedDocument(int descriptor, std::vector<uint8_t>& bytes);
    int16_t checkDocument(std::span<const uint8_t> bytes, uint8_t fileType, bool wide, int& pages);
    int64_t storeLogo(const std::string& path, bool serverFilesRight);
    std::string serverFilePath(std::string_view name); // "" when DIR/files holds no such file
    std::time_t scheduleOf(const cas::ControlFileHeader& header);
    int16_t changeSchedule(Call& call, uint16_t handle, std::optional<uint16_t> time,
                           std::optional<uint16_t> date);
    int16_t printEvent(const EventRow& event);

    // One state change: a transaction over the database and the document files. Files written
    // during it are removed again unless it commits, files of documents it dropped are removed
    // once it has, and its log lines appear only when it has.
    class SpoolChange {
    public:
        explicit SpoolChange(Manager& manager);
        ~SpoolChange();
        SpoolChange(const SpoolChange&) = delete;
        SpoolChange& operator=(const SpoolChange&) = delete;
        bool ok() const { return transaction_.ok(); }
        [[nodiscard]] bool commit();

    private:
        Manager& manager_;
        Transaction transaction_;
        std::vector<std::string> log_;
        std::vector<std::string>* outerLog_;
        bool committed_ = false;
    };

    // Documents in DIR/docs (spool.cpp).
    [[nodiscard]] int64_t storeDocument(std::span<const uint8_t> bytes, int type, int pages); // 0 on failure
    [[nodiscard]] bool readDocument(int64_t id, std::vector<uint8_t>& bytes);
    [[nodiscard]] bool dropUnusedDocuments(const std::vector<int64_t>& candidates);
    void removeOrphanFiles();
    int sealedFile(const std::vector<uint8_t>& bytes); // a read-only descriptor holding `bytes`

    // The simulated boards and network (simulation.cpp).
    // Each state change is one transaction: the step functions below write inside the caller's.
    void recover(); // after a restart: calls that were under way are put back
    void simulate(std::time_t until);
    void stepDue(std::time_t now);
    std::time_t nextActivity(std::time_t now);
    void startDueCalls(std::time_t now);
    void startIncomingCalls(std::time_t now);
    [[nodiscard]] bool startCall(int board, EventRow& event, std::time_t now);
    [[nodiscard]] bool advanceTransfer(Transfer& t, std::time_t now);
    [[nodiscard]] bool connectTransfer(Transfer& t, std::time_t now);
    [[nodiscard]] bool pageDone(Transfer& t);
    [[nodiscard]] bool completeTransfer(Transfer& t, std::time_t now);
    [[nodiscard]] bool failTransfer(Transfer& t, uint8_t reason, std::time_t now);
    [[nodiscard]] bool finishEvent(EventRow& e, int16_t status); // to the log
    [[nodiscard]] bool freeBoards(Transfer& t, bool hangUp, std::time_t now);
    [[nodiscard]] bool cancelTransfersOf(int handle);
    void purgeLog();
    int dialSeconds(const EventRow& event);
    std::time_t hostTimeOf(int64_t managerSeconds) const {
        return std::time_t(managerSeconds - clockOffset_);
    }
    void packNow(cas::ControlFileHeader& header);
    [[nodiscard]] bool setBoard(int board, char state, std::string_view sender = "", std::string_view destination = "",
                  std::string_view phone = "");
    int boardMode(int board);
    bool boardIdle(int board) const;
    int answeringBoard(std::string_view digits, int caller);

    // The network (network.cpp).
    struct Station {
        std::string number, name;
        int answer = 0;
    };
    std::optional<Station> findStation(const Dialled& dialled);
    std::optional<std::string> stationName(std::string_view from);
    std::vector<EventFile> stationFiles(const std::string& number); // its poll documents
    std::vector<std::pair<int, std::string>> boardNumbers();          // (board, station number)
    bool ownNumber(std::string_view digits);                         // one of our boards' numbers
    int64_t incomingDocument(int64_t call);                          // 0 when the call is gone
    std::vector<int> eventHandles(std::string_view sql, std::optional<int64_t> parameter = std::nullopt);
    uint8_t dialOutcome(const EventRow& event, Transfer& t);
    std::string renderEvent(const EventRow& event, const std::vector<EventFile>& files, int vdpi, bool stamp,
                            std::vector<OutPage>& pages);
    std::string renderDocument(std::span<const uint8_t> bytes, int type, bool wide, int vdpi,
                               std::vector<Bitmap>& pages);
    int pageSeconds(const Bitmap& page);
    int bitsPerSecond();
    uint16_t setting(uint16_t selector);
    std::vector<uint8_t> retryCodes(bool delays);
    std::vector<uint8_t> dcxOf(const std::vector<OutPage>& pages);
    [[nodiscard]] int receivedEvent(const cas::ControlFileHeader& like, int type, int board, int owner,
                      const std::vector<EventFile>& files);
    [[nodiscard]] int logCopy(const EventRow& event, const std::vector<EventFile>& files);
    bool keepDocuments();
    [[nodiscard]] bool dropDocuments(EventRow& event, std::vector<EventFile>& files); // the log keeps none
    EventFile receivedFile(int64_t document, int pages, int64_t size, const std::string& name, uint8_t type);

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
    int16_t fnSubmit(Call&);
    int16_t fnOpenFile(Call&);
    int16_t fnQueueStatus(Call&);
    int16_t fnFindEvent(Call&);
    int16_t fnStepEvent(Call&);
    int16_t fnReadEvent(Call&);
    int16_t fnSubmitFromEvent(Call&);
    int16_t fnEventFileCommand(Call&);
    int16_t fnCheckDestination(Call&);
    int16_t fnEventControl(Call&);
    int16_t fnReschedule(Call&);
    int16_t fnOpenServerFile(Call&);
    int16_t fnEventQuery(Call&);
    int16_t fnNetworkAdd(Call&);
    int16_t fnNetworkRead(Call&);
    int16_t fnNetworkRemove(Call&);
    int16_t fnBoardInfo(Call&);
    int16_t fnIncomingCall(Call&);
    int16_t fnServerFiles(Call&);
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
    std::string spool_;
    std::map<std::pair<uint64_t, int>, QueueCursor> cursors_; // per connection and queue
    std::map<int, Transfer> transfers_;                       // by id
    int nextTransfer_ = 1;
    std::vector<std::string> dropped_; // files of documents dropped in the open change
    std::vector<std::string> written_; // files of documents stored in the open change
    std::vector<std::string>* pendingLog_ = nullptr; // the open change's log lines
    Renderer renderer_;
    std::thread clock_;
    std::condition_variable clockWake_;
    bool stopping_ = false;
    std::function<void(std::string_view)> log_;
    std::function<size_t()> connectionCount_;
};

} // namespace manager
