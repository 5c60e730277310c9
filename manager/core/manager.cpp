#include "manager/core/manager.h"

#include "common/cas/install_words.h"
#include "common/cas/records.h"
#include "manager/core/call.h"
#include "manager/core/errors.h"
#include "manager/core/private_functions.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace manager {

namespace {

enum : unsigned {
    kNeedsUser = 1,      // only for a caller with an enabled CAS account
    kVendor = 2,         // not offered by a manager started --standalone
    kPrivate = 4,        // manager-private: administrators only, served while switched off
    kPrivateAnyUser = 8, // manager-private, for any known user
    kMoves = 16,         // may set the simulated hardware going: it catches up afterwards
};

constexpr const char* kSchema = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value);
CREATE TABLE users(
    number INTEGER PRIMARY KEY,
    name TEXT NOT NULL COLLATE NOCASE UNIQUE,
    display TEXT NOT NULL DEFAULT '',
    rights INTEGER NOT NULL,
    send_boards INTEGER NOT NULL,
    receive_boards INTEGER NOT NULL,
    password TEXT NOT NULL DEFAULT '',
    created INTEGER NOT NULL DEFAULT 0,
    last_login INTEGER NOT NULL DEFAULT 0,
    disabled INTEGER NOT NULL DEFAULT 0,
    is_template INTEGER NOT NULL DEFAULT 0);
CREATE TABLE settings(selector INTEGER PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE code_list(id INTEGER PRIMARY KEY CHECK(id = 1), record BLOB NOT NULL);
CREATE TABLE boards(
    number INTEGER PRIMARY KEY,
    station TEXT NOT NULL,
    mode INTEGER NOT NULL,
    state TEXT NOT NULL DEFAULT 'I',
    sender TEXT NOT NULL DEFAULT '',
    destination TEXT NOT NULL DEFAULT '',
    phone TEXT NOT NULL DEFAULT '');
CREATE TABLE counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE entries(
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL COLLATE NOCASE,
    type INTEGER NOT NULL,
    revision INTEGER NOT NULL,
    owner_code INTEGER NOT NULL,
    owner INTEGER NOT NULL,
    company TEXT NOT NULL,
    fax_country TEXT NOT NULL,
    fax_area TEXT NOT NULL,
    fax_number TEXT NOT NULL,
    voice_country TEXT NOT NULL,
    voice_area TEXT NOT NULL,
    voice_number TEXT NOT NULL,
    poll_code TEXT NOT NULL,
    audit TEXT NOT NULL,
    bft INTEGER NOT NULL,
    visibility INTEGER NOT NULL,
    send_time INTEGER NOT NULL);
CREATE INDEX entries_by_name ON entries(name, id);
CREATE TABLE members(
    group_id INTEGER NOT NULL REFERENCES entries(id) ON DELETE CASCADE,
    member_id INTEGER NOT NULL REFERENCES entries(id) ON DELETE CASCADE,
    seq INTEGER NOT NULL,
    PRIMARY KEY(group_id, member_id)) WITHOUT ROWID;
CREATE INDEX members_by_member ON members(member_id);
CREATE INDEX members_in_order ON members(group_id, seq);
)sql";

// The event queues, their documents and the simulated network (schema version 2).
constexpr const char* kQueueSchema = R"sql(
CREATE TABLE IF NOT EXISTS documents(
    id INTEGER PRIMARY KEY,
    file TEXT NOT NULL UNIQUE,
    size INTEGER NOT NULL,
    type INTEGER NOT NULL,
    pages INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS events(
    handle INTEGER PRIMARY KEY,
    queue INTEGER NOT NULL,
    seq INTEGER NOT NULL,
    type INTEGER NOT NULL,
    status INTEGER NOT NULL,
    owner INTEGER NOT NULL,
    board INTEGER NOT NULL DEFAULT 0,
    due INTEGER NOT NULL DEFAULT 0,
    attempts INTEGER NOT NULL DEFAULT 0,
    submitted INTEGER NOT NULL,
    finished INTEGER NOT NULL DEFAULT 0,
    header BLOB NOT NULL,
    cover BLOB NOT NULL,
    logo INTEGER REFERENCES documents(id));
CREATE UNIQUE INDEX IF NOT EXISTS events_in_order ON events(queue, seq);
CREATE INDEX IF NOT EXISTS events_due ON events(queue, status, due);
CREATE INDEX IF NOT EXISTS events_finished ON events(queue, finished);
CREATE INDEX IF NOT EXISTS events_by_logo ON events(logo);
CREATE TABLE IF NOT EXISTS event_files(
    handle INTEGER NOT NULL REFERENCES events(handle) ON DELETE CASCADE,
    number INTEGER NOT NULL,
    record BLOB NOT NULL,
    document INTEGER REFERENCES documents(id),
    PRIMARY KEY(handle, number)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS event_files_by_document ON event_files(document);
CREATE TABLE IF NOT EXISTS stations(
    number TEXT PRIMARY KEY,
    digits TEXT NOT NULL,
    name TEXT NOT NULL,
    answer INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS station_files(
    number TEXT NOT NULL REFERENCES stations(number) ON DELETE CASCADE,
    seq INTEGER NOT NULL,
    name TEXT NOT NULL,
    type INTEGER NOT NULL,
    document INTEGER NOT NULL REFERENCES documents(id),
    PRIMARY KEY(number, seq)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS station_files_by_document ON station_files(document);
CREATE TABLE IF NOT EXISTS incoming(
    id INTEGER PRIMARY KEY,
    from_number TEXT NOT NULL,
    transfer INTEGER NOT NULL,
    document INTEGER NOT NULL REFERENCES documents(id),
    arrived INTEGER NOT NULL);
)sql";

constexpr int kSchemaVersion = 2;
constexpr const char* kTemplateName = "(template)";

constexpr uint16_t kDefaultSettings[kSettingCount] = {3, 3, 2, 1, 0, 3, 30};
constexpr uint8_t kDefaultRetriedCodes[] = {1, 2, 5, 9};
constexpr uint8_t kDefaultRetryDelays[] = {2, 5, 10};

std::string loginName(uint32_t uid) {
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> scratch(16384);
    if (getpwuid_r(uid, &pw, scratch.data(), scratch.size(), &found) == 0 && found) return found->pw_name;
    return "";
}

bool makeDirectory(const std::string& path, std::string& error) {
    if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
}

int dateNumber(const std::tm& t) {
    return (t.tm_year + 1900) * 10000 + (t.tm_mon + 1) * 100 + t.tm_mday;
}

} // namespace

// The function table.
const Manager::Function Manager::kFunctions[] = {
    {0x00, &Manager::fnInstallCheck, 0},
    {0x01, &Manager::fnSubmit, kNeedsUser | kMoves},
    {0x07, &Manager::fnOpenFile, kNeedsUser},
    {0x0A, &Manager::fnGetDate, kNeedsUser},
    {0x0B, &Manager::fnSetDate, kNeedsUser | kMoves},
    {0x0C, &Manager::fnGetTime, kNeedsUser},
    {0x0D, &Manager::fnSetTime, kNeedsUser | kMoves},
    {0x0E, &Manager::fnExternalData, kNeedsUser},
    {0x11, &Manager::fnQueueStatus, kNeedsUser},
    {0x90, &Manager::fnPbOpen, kNeedsUser | kVendor},
    {0x91, &Manager::fnPbClose, kNeedsUser | kVendor},
    {0x93, &Manager::fnPbSearch, kNeedsUser | kVendor},
    {0x94, &Manager::fnPbRead, kNeedsUser | kVendor},
    {0x95, &Manager::fnPbStore, kNeedsUser | kVendor},
    {0x96, &Manager::fnPbDelete, kNeedsUser | kVendor},
    {0x97, &Manager::fnPbAddMember, kNeedsUser | kVendor},
    {0x98, &Manager::fnPbRemoveMember, kNeedsUser | kVendor},
    {0x99, &Manager::fnPbMembers, kNeedsUser | kVendor},
    {0xA0, &Manager::fnFindEvent, kNeedsUser | kVendor},
    {0xA1, &Manager::fnStepEvent, kNeedsUser | kVendor},
    {0xA2, &Manager::fnReadEvent, kNeedsUser | kVendor},
    {0xA3, &Manager::fnSubmitFromEvent, kNeedsUser | kVendor | kMoves},
    {0xA4, &Manager::fnEventFileCommand, kNeedsUser | kVendor},
    {0xA5, &Manager::fnServerInfo, kNeedsUser | kVendor},
    {0xA6, &Manager::fnBoardStatus, kNeedsUser | kVendor},
    {0xA7, &Manager::fnGetSetting, kNeedsUser | kVendor},
    {0xA8, &Manager::fnSetSetting, kNeedsUser | kVendor | kMoves},
    {0xA9, &Manager::fnBoardMode, kNeedsUser | kVendor | kMoves},
    {0xAA, &Manager::fnCodeList, kNeedsUser | kVendor},
    {0xAB, &Manager::fnWriteUser, kNeedsUser | kVendor},
    {0xAC, &Manager::fnFindUser, kNeedsUser | kVendor},
    {0xAD, &Manager::fnReadUser, kNeedsUser | kVendor},
    {0xAE, &Manager::fnDeleteUser, kNeedsUser | kVendor},
    {0xAF, &Manager::fnUserCommand, kNeedsUser | kVendor},
    {0xB0, &Manager::fnLoginInfo, kNeedsUser | kVendor},
    {0xB1, &Manager::fnCheckDestination, kNeedsUser | kVendor},
    {0xB2, &Manager::fnEventControl, kNeedsUser | kVendor | kMoves},
    {0xB6, &Manager::fnReschedule, kNeedsUser | kVendor | kMoves},
    {0xB7, &Manager::fnOpenServerFile, kNeedsUser | kVendor},
    {0xB8, &Manager::fnEventQuery, kNeedsUser | kVendor},
    {kFnStatus, &Manager::fnStatus, kNeedsUser | kPrivateAnyUser},
    {kFnSwitch, &Manager::fnSwitch, kNeedsUser | kPrivate},
    {kFnReadAnyUser, &Manager::fnReadAnyUser, kNeedsUser | kPrivate},
    {kFnEnableUser, &Manager::fnEnableUser, kNeedsUser | kPrivate},
    {kFnClearPhonebook, &Manager::fnClearPhonebook, kNeedsUser | kPrivate},
    {kFnStop, &Manager::fnStop, kNeedsUser | kPrivate},
    {kFnAdvanceClock, &Manager::fnAdvanceClock, kNeedsUser | kPrivate},
    {kFnNetworkAdd, &Manager::fnNetworkAdd, kNeedsUser | kPrivate | kMoves},
    {kFnNetworkRead, &Manager::fnNetworkRead, kNeedsUser | kPrivateAnyUser},
    {kFnNetworkRemove, &Manager::fnNetworkRemove, kNeedsUser | kPrivate},
    {kFnBoardInfo, &Manager::fnBoardInfo, kNeedsUser | kPrivateAnyUser},
    {kFnIncomingCall, &Manager::fnIncomingCall, kNeedsUser | kPrivate | kMoves},
    {kFnServerFiles, &Manager::fnServerFiles, kNeedsUser | kPrivateAnyUser},
};

const Manager::Function* Manager::findFunction(uint8_t al) {
    for (const Function& f : kFunctions)
        if (f.al == al) return &f;
    return nullptr;
}

Manager::Manager() = default;

Manager::~Manager() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    clockWake_.notify_all();
    if (clock_.joinable()) clock_.join();
}

void Manager::startClock() {
    if (options_.clock != ClockMode::Real || clock_.joinable()) return;
    clock_ = std::thread([this] {
        std::unique_lock guard(lock_);
        while (!stopping_) {
            simulate(hostNow());
            // Calls move on in whole seconds; waking once a second keeps them on time.
            clockWake_.wait_for(guard, std::chrono::seconds(1));
        }
    });
}

void Manager::log(std::string_view line) {
    if (pendingLog_)
        pendingLog_->emplace_back(line);
    else if (log_)
        log_(line);
}

void Manager::logError(std::string_view line) {
    if (log_) log_(line);
}

int16_t Manager::failed() {
    logError("database error: " + db_.lastError());
    return kErrManagerFailure;
}

// ---- Spool ----------------------------------------------------------------------------------------

bool Manager::open(const Options& options, std::string& error) {
    options_ = options;
    if (sodium_init() < 0) {
        error = "cannot initialise libsodium";
        return false;
    }
    if (!makeDirectory(options.spool, error)) return false;
    char resolved[PATH_MAX];
    if (!::realpath(options.spool.c_str(), resolved)) {
        error = "cannot resolve " + options.spool + ": " + std::strerror(errno);
        return false;
    }
    const std::string spool = resolved;
    spool_ = spool;
    for (const char* sub : {"/docs", "/files", "/cas", "/printer"})
        if (!makeDirectory(spool + sub, error)) return false;
    casDirectory_ = spool + "/cas";
    if (casDirectory_.size() > sizeof(cas::ExternalDataBlock::casDirectory) - 1) {
        error = "spool path too long: the CAS directory " + casDirectory_ + " must fit in 67 characters";
        return false;
    }
    if (!db_.open(spool + "/cas.db", error)) return false;
    if (!db_.meta("schema").has_value()) {
        if (!initialise(error)) return false;
    } else if (int64_t version = db_.meta("schema").value_or(0); version == 1) {
        // A spool made before the event queues: they are added to it.
        Transaction t(db_);
        if (!t.ok() || !db_.exec(kQueueSchema) || !db_.setMeta("schema", kSchemaVersion) || !t.commit()) {
            error = "cannot add the event queues to the spool: " + db_.lastError();
            return false;
        }
    } else if (version != kSchemaVersion) {
        error = "the spool's database has an unknown schema version";
        return false;
    }
    if (options.boards > 0 && !adjustBoards(options.boards)) {
        error = "cannot set the number of boards: " + db_.lastError();
        return false;
    }
    virtualNow_ = std::time_t(db_.meta("virtual_time").value_or(std::time(nullptr)));
    clockOffset_ = db_.meta("clock_offset").value_or(0);
    switchedOn_ = db_.meta("switched_on").value_or(1) != 0;
    serverName_ = db_.metaText("server_name").value_or("FAXSERVER");
    firstAdministrator_ = db_.metaText("first_administrator").value_or("");
    Statement count = db_.prepare("SELECT COUNT(*) FROM boards");
    boardCount_ = count.step() ? int(count.integer(0)) : 0;
    startHost_ = hostNow();
    if (!options.font.empty()) renderer_.setFont(options.font);
    recover();
    removeOrphanFiles();
    return true;
}

bool Manager::createSchema(std::string& error) {
    if (!db_.exec(kSchema) || !db_.exec(kQueueSchema)) {
        error = "cannot create the database: " + db_.lastError();
        return false;
    }
    return true;
}

bool Manager::initialise(std::string& error) {
    Transaction t(db_);
    if (!t.ok() || !createSchema(error)) {
        if (error.empty()) error = db_.lastError();
        return false;
    }
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string name = host[0] ? host : "FAXSERVER";
    if (name.size() > 31) name.resize(31);
    std::string admin = loginName(::geteuid());
    if (admin.empty()) admin = "uid" + std::to_string(::geteuid());
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);

    bool ok = db_.setMeta("schema", kSchemaVersion) && db_.setMetaText("server_name", name) &&
              db_.setMetaText("first_administrator", admin) && db_.setMeta("created", now) &&
              db_.setMeta("virtual_time", now) && db_.setMeta("clock_offset", 0) &&
              db_.setMeta("switched_on", 1) && db_.setMeta("user_stamp", 1) && db_.setMeta("next_user", 3) &&
              db_.setMeta("next_entry", 1) && db_.setMeta("next_event", 1) && db_.setMeta("next_seq", 1);
    for (uint16_t s = 0; ok && s < kSettingCount; ++s)
        ok = db_.prepare("INSERT INTO settings(selector, value) VALUES(?1, ?2)")
                 .bind(1, s)
                 .bind(2, kDefaultSettings[s])
                 .run();
    cas::CodeListRecord codes{};
    std::memcpy(codes.codes, kDefaultRetriedCodes, sizeof kDefaultRetriedCodes);
    std::memcpy(codes.numbers, kDefaultRetryDelays, sizeof kDefaultRetryDelays);
    ok = ok && db_.prepare("INSERT INTO code_list(id, record) VALUES(1, ?1)")
                   .bindBlob(1, &codes, sizeof codes)
                   .run();
    for (const char* counter : {"pages_sent", "pages_received"})
        ok = ok && db_.prepare("INSERT INTO counters(name, value) VALUES(?1, 0)").bind(1, counter).run();
    // User 1 is the template, so server information reports 0 at 0x1A.
    const char* insertUser = "INSERT INTO users(number, name, display, rights, send_boards, receive_boards, "
                             "created, is_template) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
    ok = ok && db_.prepare(insertUser)
                   .bind(1, 1)
                   .bind(2, kTemplateName)
                   .bind(3, "")
                   .bind(4, kTemplateRights)
                   .bind(5, 0xFFFF)
                   .bind(6, 0xFFFF)
                   .bind(7, dateNumber(local))
                   .bind(8, 1)
                   .run();
    ok = ok && db_.prepare(insertUser)
                   .bind(1, 2)
                   .bind(2, admin)
                   .bind(3, admin)
                   .bind(4, kRightsDefined)
                   .bind(5, 0xFFFF)
                   .bind(6, 0xFFFF)
                   .bind(7, dateNumber(local))
                   .bind(8, 0)
                   .run();
    const int boards = options_.boards > 0 ? options_.boards : 2;
    ok = ok && adjustBoards(boards);
    if (!ok || !t.commit()) {
        error = "cannot initialise the spool: " + db_.lastError();
        return false;
    }
    log("new spool created; first administrator " + admin);
    return true;
}

bool Manager::adjustBoards(int count) {
    if (count < 1 || count > kMaxBoards) return false;
    bool ok = db_.prepare("DELETE FROM boards WHERE number > ?1").bind(1, count).run();
    for (int n = 1; ok && n <= count; ++n) {
        char station[24];
        std::snprintf(station, sizeof station, "555-01%02d", n);
        ok = db_.prepare("INSERT OR IGNORE INTO boards(number, station, mode) VALUES(?1, ?2, 3)")
                 .bind(1, n)
                 .bind(2, station)
                 .run();
    }
    if (ok) boardCount_ = count;
    return ok;
}

// ---- Clock ----------------------------------------------------------------------------------------

std::time_t Manager::hostNow() {
    return options_.clock == ClockMode::Virtual ? virtualNow_ : std::time(nullptr);
}

std::time_t Manager::managerNow() {
    return hostNow() + std::time_t(clockOffset_);
}

std::tm Manager::managerTime() {
    std::time_t now = managerNow();
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

int Manager::today() {
    return dateNumber(managerTime());
}

uint16_t Manager::todayPacked() {
    std::tm t = managerTime();
    return cas::packDosDate(unsigned(t.tm_year + 1900), unsigned(t.tm_mon + 1), unsigned(t.tm_mday));
}

// ---- Dispatch -------------------------------------------------------------------------------------

cas::Reply Manager::handle(cas::Request& request) {
    cas::Reply reply;
    reply.regs = request.regs;
    reply.buffer = request.buffer;
    const uint8_t al = request.regs.al();
    const Function* function = findFunction(al);
    Call call(request, reply);

    // Password hashing is slow on purpose; it runs before the lock so that others go on.
    if (al == 0xAB && request.buffer.size() >= sizeof(cas::UserRecord)) {
        std::optional<std::string> password = recordText(
            std::span<const uint8_t>(request.buffer).subspan(offsetof(cas::UserRecord, password), 16));
        if (password && !password->empty()) {
            // One hash at a time: each takes tens of megabytes.
            static std::mutex hashing;
            std::lock_guard one(hashing);
            char hash[crypto_pwhash_STRBYTES];
            if (crypto_pwhash_str(hash, password->data(), password->size(),
                                  crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                  crypto_pwhash_MEMLIMIT_INTERACTIVE) == 0)
                call.passwordHash = hash;
            sodium_memzero(password->data(), password->size());
            call.hashFailed = call.passwordHash.empty();
        }
    }

    std::lock_guard guard(lock_);
    int16_t result = 0;
    if (!function) {
        result = kErrUnknownFunction;
    } else if (al == 0x00) {
        (this->*function->fn)(call);
        return reply;
    } else if (options_.standalone && (function->flags & kVendor)) {
        result = kErrUnknownFunction;
    } else if (!switchedOn_ && !(function->flags & (kPrivate | kPrivateAnyUser))) {
        result = kErrSwitchedOff;
    } else if (checkBufferSize(al, request.buffer.size()) != 0) {
        result = kErrMalformed;
    } else if ((function->flags & kNeedsUser) && (result = identify(request, call.user)) != 0) {
    } else if ((function->flags & kPrivate) && !call.user.admin()) {
        result = kErrAccessDenied;
    } else {
        // A statement that failed leaves the answer unreliable (a failed read looks like "not
        // found"): the caller hears that the manager failed, unless the request's change was
        // committed, which a caller trying again would make twice.
        const uint64_t failures = db_.failures(), commits = db_.commits();
        result = (this->*function->fn)(call);
        if (db_.failures() != failures && db_.commits() == commits && result != kErrManagerFailure &&
            result != kErrSpoolFailure)
            result = failed();
        if (function->flags & kMoves) simulate(hostNow());
    }
    reply.regs.ax = uint16_t(result);
    return reply;
}

void Manager::connectionClosed(uint64_t connection) {
    std::lock_guard guard(lock_);
    for (Session& s : sessions_)
        if (s.used && s.connection == connection) s = Session{};
    callerNames_.erase(connection);
    for (int queue = 0; queue < 3; ++queue) cursors_.erase({connection, queue});
}

// ---- Identity -------------------------------------------------------------------------------------

int16_t Manager::identify(const cas::Request& request, UserRow& user) {
    auto known = callerNames_.find(request.connection);
    if (known == callerNames_.end()) {
        std::string name = options_.testIdentities && !request.claimedUser.empty()
                               ? request.claimedUser
                               : loginName(request.peerUid);
        known = callerNames_.emplace(request.connection, name).first;
    }
    if (known->second.empty()) return kErrUnknownUser;
    std::optional<UserRow> found = userByName(known->second, true);
    if (!found || found->isTemplate) return kErrUnknownUser;
    if (found->disabled) return kErrAccountDisabled;
    user = std::move(*found);
    return 0;
}

// ---- 00h and 0Eh ----------------------------------------------------------------------------------

int16_t Manager::fnInstallCheck(Call& call) {
    cas::Registers& out = call.reply.regs;
    const cas::Registers& in = call.request.regs;
    const uint16_t installed = uint16_t((in.ax & 0xFF00) | 0xFF);
    if (options_.standalone || in.bx != cas::kIdentWord1 || in.cx != cas::kIdentWord2) {
        // A CAS manager that knows nothing of the identification exchange.
        out.ax = installed;
        return 0;
    }
    out.bx = uint16_t(cas::kVersionMinor << 8 | cas::kVersionMajor);
    if (!switchedOn_) {
        out.ax = cas::kSwitchedOff;
        return 0;
    }
    switch (in.dx) {
    case cas::kStartupRequest:
        out.ax = cas::kStartupAck;
        break;
    case cas::kWorkstationQuery:
        out.ax = cas::kWorkstationAck;
        break;
    case cas::kExitRequest:
        out.ax = cas::kSwitchedOff;
        break;
    default:
        out.ax = installed;
        break;
    }
    return 0;
}

int16_t Manager::fnExternalData(Call& call) {
    cas::ExternalDataBlock block{};
    block.casMajor = cas::kVersionMajor;
    block.casMinor = cas::kVersionMinor;
    cas::setField(block.casDirectory, casDirectory_);
    cas::setField(block.phonebookFile, "CAS.DB");
    cas::setField(block.logoFile, "LOGO.PCX");
    // Sender name in the first 32 bytes, the station identifier (board 1) in the next 21.
    std::memcpy(block.senderAndStation, serverName_.data(), std::min<size_t>(serverName_.size(), 31));
    Statement s = db_.prepare("SELECT station FROM boards ORDER BY number LIMIT 1");
    if (s.step()) {
        std::string station = s.text(0);
        std::memcpy(block.senderAndStation + 32, station.data(), std::min<size_t>(station.size(), 20));
    }
    auto bytes = cas::recordBytes(block);
    std::copy(bytes.begin(), bytes.end(), call.reply.buffer.begin());
    return 0;
}

// ---- Clock on handle 7FFFh ------------------------------------------------------------------------

namespace {
constexpr uint16_t kClockHandle = 0x7FFF;
}

// An event's date and time: as scheduled, or for a task to go as soon as possible the moment it was
// submitted; for a finished event, when it ended.
namespace {
std::tm eventMoment(const EventRow& e) {
    const uint16_t date = e.header.eventDate.get(), time = e.header.eventTime.get();
    std::tm t{};
    if (date != 0) {
        const cas::DosDate d = cas::unpackDosDate(date);
        const cas::DosTime c = cas::unpackDosTime(time);
        t.tm_year = int(d.year) - 1900;
        t.tm_mon = int(d.month) - 1;
        t.tm_mday = int(d.day);
        t.tm_hour = int(c.hour);
        t.tm_min = int(c.minute);
        t.tm_sec = int(c.second);
        return t;
    }
    std::time_t at = std::time_t(e.finished ? e.finished : e.submitted);
    localtime_r(&at, &t);
    if (time != 0) {
        const cas::DosTime c = cas::unpackDosTime(time);
        t.tm_hour = int(c.hour);
        t.tm_min = int(c.minute);
        t.tm_sec = int(c.second);
    }
    return t;
}
} // namespace

int16_t Manager::fnGetDate(Call& call) {
    if (call.request.regs.bx != kClockHandle) {
        if ((call.request.regs.dx & 0xFF) > 2) return kErrBadValue;
        EventRow e;
        if (int16_t rc = visibleEvent(call, call.request.regs.bx, e)) return rc;
        std::tm t = eventMoment(e);
        call.reply.regs.cx = uint16_t(t.tm_year + 1900);
        call.reply.regs.dx = uint16_t((t.tm_mon + 1) << 8 | t.tm_mday);
        return 0;
    }
    std::tm t = managerTime();
    call.reply.regs.cx = uint16_t(t.tm_year + 1900);
    call.reply.regs.dx = uint16_t((t.tm_mon + 1) << 8 | t.tm_mday);
    return 0;
}

int16_t Manager::fnGetTime(Call& call) {
    if (call.request.regs.bx != kClockHandle) {
        if ((call.request.regs.dx & 0xFF) > 2) return kErrBadValue;
        EventRow e;
        if (int16_t rc = visibleEvent(call, call.request.regs.bx, e)) return rc;
        std::tm t = eventMoment(e);
        call.reply.regs.cx = uint16_t(t.tm_hour << 8 | t.tm_min);
        call.reply.regs.dx = uint16_t(std::min(t.tm_sec, 59) << 8);
        return 0;
    }
    std::tm t = managerTime();
    call.reply.regs.cx = uint16_t(t.tm_hour << 8 | t.tm_min);
    call.reply.regs.dx = uint16_t(std::min(t.tm_sec, 59) << 8);
    return 0;
}

namespace {
// The broken-down time `t` as seconds, or -1 when it names no real local time.
std::time_t exactTime(std::tm t) {
    std::tm wanted = t;
    t.tm_isdst = -1;
    std::time_t seconds = std::mktime(&t);
    if (seconds == -1 || t.tm_year != wanted.tm_year || t.tm_mon != wanted.tm_mon ||
        t.tm_mday != wanted.tm_mday)
        return -1;
    return seconds;
}
} // namespace

int16_t Manager::fnSetDate(Call& call) {
    const cas::Registers& in = call.request.regs;
    const int year = in.cx, month = in.dx >> 8, day = in.dx & 0xFF;
    if (in.bx != kClockHandle) {
        if (year < 1980 || year > 2107 || month < 1 || month > 12 || day < 1 || day > 31) return kErrBadDate;
        return changeSchedule(call, in.bx, std::nullopt,
                              cas::packDosDate(unsigned(year), unsigned(month), unsigned(day)));
    }
    if (!call.user.admin()) return kErrAccessDenied;
    if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31) return kErrBadDate;
    std::tm t = managerTime();
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    std::time_t wanted = exactTime(t);
    if (wanted == -1) return kErrBadDate;
    int64_t offset = int64_t(wanted) - int64_t(hostNow());
    if (!db_.setMeta("clock_offset", offset)) return failed();
    clockOffset_ = offset;
    log("clock date set by " + call.user.name);
    return 0;
}

int16_t Manager::fnSetTime(Call& call) {
    const cas::Registers& in = call.request.regs;
    const int hour = in.cx >> 8, minute = in.cx & 0xFF, second = in.dx >> 8;
    if (hour > 23 || minute > 59 || second > 59) return kErrBadTime;
    if (in.bx != kClockHandle)
        return changeSchedule(
            call, in.bx, cas::packDosTime(unsigned(hour), unsigned(minute), unsigned(second)), std::nullopt);
    if (!call.user.admin()) return kErrAccessDenied;
    std::tm t = managerTime();
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    std::time_t wanted = exactTime(t);
    if (wanted == -1) return kErrBadTime;
    int64_t offset = int64_t(wanted) - int64_t(hostNow());
    if (!db_.setMeta("clock_offset", offset)) return failed();
    clockOffset_ = offset;
    log("clock time set by " + call.user.name);
    return 0;
}

// ---- Server facts: A5h to AAh ---------------------------------------------------------------------

namespace {
uint16_t settingFlags(const uint16_t (&v)[kSettingCount]) {
    uint16_t flags = 0;
    if (v[kSettingLine] & 2) flags |= 0x08;
    if (v[kSettingLine] & 1) flags |= 0x02;
    if (v[kSettingSending] & 1) flags |= 0x20;
    if (v[kSettingSending] & 2) flags |= 0x40;
    if (v[kSettingKeepDocuments]) flags |= 0x80;
    if (v[kSettingRefuseCalls]) flags |= 0x04;
    if (v[kSettingRetries]) flags |= 0x100;
    return flags;
}

bool validSetting(uint16_t selector, uint16_t value) {
    switch (selector) {
    case kSettingSpeed:
        return value <= 6;
    case kSettingLine:
    case kSettingSending:
        return value <= 3;
    case kSettingKeepDocuments:
    case kSettingRefuseCalls:
        return value <= 1;
    case kSettingRetries:
        return value <= 99;
    case kSettingLogDays:
        return value <= 9999;
    default:
        return false;
    }
}
} // namespace

int16_t Manager::fnServerInfo(Call& call) {
    cas::ServerInfoRecord info{};
    info.upSeconds = uint32_t(std::max<std::time_t>(0, hostNow() - startHost_));
    info.boardCount = uint8_t(boardCount_);
    Statement q = db_.prepare("SELECT queue, COUNT(*) FROM events GROUP BY queue");
    while (q.step()) {
        const uint16_t n = uint16_t(std::min<int64_t>(q.integer(1), 0xFFFF));
        if (q.integer(0) == 0) info.value289 = n;
        if (q.integer(0) == 1) info.value288 = n;
        if (q.integer(0) == 2) info.value287 = n;
    }
    info.userListStamp = uint16_t(db_.meta("user_stamp").value_or(0));
    Statement t = db_.prepare("SELECT number FROM users WHERE is_template = 1 ORDER BY number LIMIT 1");
    info.templateUserBefore = uint16_t(t.step() ? t.integer(0) - 1 : 0);
    Statement c = db_.prepare("SELECT name, value FROM counters");
    while (c.step()) {
        if (c.text(0) == "pages_sent") info.value291 = int32_t(c.integer(1));
        if (c.text(0) == "pages_received") info.value292 = int32_t(c.integer(1));
    }
    uint16_t values[kSettingCount] = {};
    Statement s = db_.prepare("SELECT selector, value FROM settings");
    while (s.step())
        if (s.integer(0) >= 0 && s.integer(0) < kSettingCount) values[s.integer(0)] = uint16_t(s.integer(1));
    info.flags = settingFlags(values);
    auto bytes = cas::recordBytes(info);
    std::copy(bytes.begin(), bytes.end(), call.reply.buffer.begin());
    return 0;
}

int16_t Manager::fnBoardStatus(Call& call) {
    const int pair = call.request.regs.cx;
    if (pair * 2 >= boardCount_) return kErrNoSuchBoard;
    std::fill(call.reply.buffer.begin(), call.reply.buffer.begin() + 2 * sizeof(cas::BoardStatusRecord), 0);
    Statement s = db_.prepare("SELECT number, mode, state, sender, destination, phone FROM boards "
                               "WHERE number IN (?1, ?2) ORDER BY number");
    s.bind(1, pair * 2 + 1).bind(2, pair * 2 + 2);
    while (s.step()) {
        cas::BoardStatusRecord r{};
        static constexpr char kLetters[] = {'N', 'S', 'R', 'B'};
        r.configuration = kLetters[s.integer(1) & 3];
        std::string state = s.text(2);
        r.state = state.empty() ? 'I' : state[0];
        cas::setField(r.sender, s.text(3));
        cas::setField(r.destination, s.text(4));
        cas::setField(r.phoneNumber, s.text(5));
        size_t at = size_t((s.integer(0) - 1) % 2) * sizeof r;
        auto bytes = cas::recordBytes(r);
        std::copy(bytes.begin(), bytes.end(), call.reply.buffer.begin() + long(at));
    }
    bool ok = !s.failed();
    if (!ok) return failed();
    call.reply.regs.cx = uint16_t(boardCount_);
    return 0;
}

int16_t Manager::fnGetSetting(Call& call) {
    const uint16_t selector = call.request.regs.cx;
    if (selector >= kSettingCount) return kErrBadValue;
    Statement s = db_.prepare("SELECT value FROM settings WHERE selector = ?1");
    s.bind(1, selector);
    bool found = s.step();
    uint16_t value = found ? uint16_t(s.integer(0)) : kDefaultSettings[selector];
    call.reply.regs.dx = value;
    return 0;
}

int16_t Manager::fnSetSetting(Call& call) {
    if (!call.user.admin()) return kErrAccessDenied;
    const uint16_t selector = call.request.regs.cx, value = call.request.regs.dx;
    if (!validSetting(selector, value)) return kErrBadValue;
    if (!db_.prepare("INSERT INTO settings(selector, value) VALUES(?1, ?2) "
                     "ON CONFLICT(selector) DO UPDATE SET value = ?2")
             .bind(1, selector)
             .bind(2, value)
             .run())
        return failed();
    log("setting " + std::to_string(selector) + " = " + std::to_string(value) + " by " + call.user.name);
    return 0;
}

int16_t Manager::fnBoardMode(Call& call) {
    if (!call.user.admin()) return kErrAccessDenied;
    const cas::Registers& in = call.request.regs;
    const int board = in.cx & 0xFF, mode = in.cx >> 8;
    if (in.bx != 1 || mode > 3) return kErrBadValue;
    if (board < 1 || board > boardCount_) return kErrNoSuchBoard;
    if (!db_.prepare("UPDATE boards SET mode = ?2 WHERE number = ?1").bind(1, board).bind(2, mode).run())
        return failed();
    log("board " + std::to_string(board) + " mode " + std::to_string(mode) + " by " + call.user.name);
    return 0;
}

int16_t Manager::fnCodeList(Call& call) {
    const uint16_t direction = call.request.regs.bx;
    if (direction > 1) return kErrBadValue;
    if (direction == 0) {
        Statement s = db_.prepare("SELECT record FROM code_list WHERE id = 1");
        std::vector<uint8_t> record = s.step() ? s.blob(0) : std::vector<uint8_t>();
        record.resize(sizeof(cas::CodeListRecord), 0);
        std::copy(record.begin(), record.end(), call.reply.buffer.begin());
        return 0;
    }
    if (!call.user.admin()) return kErrAccessDenied;
    cas::CodeListRecord record{};
    cas::loadRecord(call.request.buffer, record);
    // Each list ends at its first zero byte; what follows it is not kept.
    for (uint8_t* list : {record.codes, record.numbers}) {
        uint8_t* end = std::find(list, list + 32, 0);
        std::fill(end, list + 32, 0);
    }
    if (!db_.prepare(
                "INSERT INTO code_list(id, record) VALUES(1, ?1) ON CONFLICT(id) DO UPDATE SET record = ?1")
             .bindBlob(1, &record, sizeof record)
             .run())
        return failed();
    log("code lists written by " + call.user.name);
    return 0;
}

// ---- Manager-private functions --------------------------------------------------------------------

int16_t Manager::fnStatus(Call& call) {
    std::string text;
    auto line = [&](std::string_view key, const std::string& value) {
        text.append(key).append("=").append(value).append("\n");
    };
    Statement users = db_.prepare("SELECT COUNT(*) FROM users WHERE is_template = 0");
    int64_t userCount = users.step() ? users.integer(0) : 0;
    Statement entries = db_.prepare("SELECT COUNT(*) FROM entries");
    int64_t entryCount = entries.step() ? entries.integer(0) : 0;
    int sessions = 0;
    for (const Session& s : sessions_) sessions += s.used ? 1 : 0;
    char version[16];
    std::snprintf(version, sizeof version, "%u.%u", cas::kVersionMajor, cas::kVersionMinor);
    line("version", version);
    line("state", switchedOn_ ? "on" : "off");
    line("standalone", options_.standalone ? "yes" : "no");
    line("multiplex", std::to_string(options_.multiplex));
    line("pid", std::to_string(::getpid()));
    line("clock", options_.clock == ClockMode::Virtual ? "virtual" : "real");
    line("uptime", std::to_string(hostNow() - startHost_));
    line("boards", std::to_string(boardCount_));
    line("users", std::to_string(userCount));
    line("entries", std::to_string(entryCount));
    line("sessions", std::to_string(sessions));
    line("connections", std::to_string(connectionCount_ ? connectionCount_() : 0));
    line("server", serverName_);
    line("cas_directory", casDirectory_);
    line("caller", call.user.name);
    line("administrator", call.user.admin() ? "yes" : "no");
    auto& buffer = call.reply.buffer;
    std::fill(buffer.begin(), buffer.end(), 0);
    if (buffer.empty()) return kErrMalformed;
    size_t n = std::min(text.size(), buffer.size() - 1);
    std::copy(text.begin(), text.begin() + long(n), buffer.begin());
    return 0;
}

int16_t Manager::fnSwitch(Call& call) {
    const uint16_t on = call.request.regs.bx;
    if (on > 1) return kErrBadValue;
    if (!db_.setMeta("switched_on", on)) return failed();
    switchedOn_ = on != 0;
    log(std::string("switched ") + (on ? "on" : "off") + " by " + call.user.name);
    return 0;
}

int16_t Manager::fnStop(Call& call) {
    log("stop requested by " + call.user.name);
    call.reply.stopServer = true;
    return 0;
}

int16_t Manager::fnAdvanceClock(Call& call) {
    if (options_.clock != ClockMode::Virtual) return kErrBadValue;
    const uint32_t seconds = uint32_t(call.request.regs.cx) << 16 | call.request.regs.dx;
    const std::time_t target = virtualNow_ + std::time_t(seconds);
    // The simulated hardware lives through the time passing, step by step.
    simulate(target);
    if (!db_.setMeta("virtual_time", int64_t(target))) return failed();
    virtualNow_ = target;
    return 0;
}

} // namespace manager
