// The spool: its folders and database, created on first use; the manager's clock and log; and
// the documents in DIR/docs. A document file is written before the transaction that names it
// commits and removed after the transaction that drops it commits; whatever a kill leaves between
// the two is swept away at the next start.
#include "manager/core/spool.h"

#include "common/cas/records.h"
#include "manager/core/errors.h"
#include "manager/core/whole_io.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <set>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace manager {

namespace {

// These statements lack IF NOT EXISTS, so they suit only an empty database; initialise runs them
// once, inside its transaction. User names are unique without regard to ASCII case, so "Smith" and
// "SMITH" cannot both exist. The CHECK on code_list holds that table to one row, and deleting an
// entry takes its group memberships with it, on either side of the relation.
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

// The event queues, their documents and the simulated network (schema version 2); the fax
// images of received faxes (version 3).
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
CREATE TABLE IF NOT EXISTS station_lines(
    number TEXT PRIMARY KEY REFERENCES stations(number) ON DELETE CASCADE,
    max_speed INTEGER NOT NULL,
    flags INTEGER NOT NULL,
    hang_up_after INTEGER NOT NULL,
    noise INTEGER NOT NULL) WITHOUT ROWID;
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
CREATE TABLE IF NOT EXISTS fax_images(
    document INTEGER PRIMARY KEY REFERENCES documents(id),
    image INTEGER NOT NULL UNIQUE REFERENCES documents(id)) WITHOUT ROWID;
)sql";

// Stored in meta under "schema" and compared by Spool::open. Raising it also needs a branch there
// that brings older spools up to date, since an unlisted number makes open fail.
constexpr int kSchemaVersion = 3;
// Occupies a row in users like a login name, and the unique name column keeps another user from
// taking it.
constexpr const char* kTemplateName = "(template)";

// Both lists are copied to the front of a zeroed CodeListRecord by initialise, so the slots after
// them stay 0.
constexpr uint8_t kDefaultRetriedCodes[] = {1, 2, 5, 9};
constexpr uint8_t kDefaultRetryDelays[] = {2, 5, 10};

// Creates one level only, so the parent must exist already. EEXIST counts as success because open
// calls this at every start, not just the first.
bool makeDirectory(const std::string& path, std::string& error) {
    if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
}

} // namespace

// Returns an empty string when the user has no passwd entry or the lookup fails, so callers need a
// substitute. The result must be copied out before returning, because pw_name points into the
// scratch buffer.
std::string loginName(uint32_t uid) {
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> scratch(16384);
    if (getpwuid_r(uid, &pw, scratch.data(), scratch.size(), &found) == 0 && found) return found->pw_name;
    return "";
}

// Packs a date into one decimal number that sorts by date. For 5 March 2024, tm_year is 124 and
// tm_mon is 2, giving 20240000 + 300 + 5 = 20240305.
int dateNumber(const std::tm& t) {
    return (t.tm_year + 1900) * 10000 + (t.tm_mon + 1) * 100 + t.tm_mday;
}

// ---- Spool ----------------------------------------------------------------------------------------

bool Spool::open(const Options& options, std::string& error) {
    options_ = options;
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure. It has to come before storeDocument, which draws its file names from libsodium.
    if (sodium_init() < 0) {
        error = "cannot initialise libsodium";
        return false;
    }
    // The directory is made first because realpath only resolves a path that exists.
    if (!makeDirectory(options.spool, error)) return false;
    char resolved[PATH_MAX];
    if (!::realpath(options.spool.c_str(), resolved)) {
        error = "cannot resolve " + options.spool + ": " + std::strerror(errno);
        return false;
    }
    // From here on the absolute path is used, so a later change of working directory does not move
    // the spool.
    const std::string spool = resolved;
    path_ = spool;
    for (const char* sub : {"/docs", "/files", "/cas", "/printer"})
        if (!makeDirectory(spool + sub, error)) return false;
    casDirectory_ = spool + "/cas";
    // The CAS directory has to fit the fixed casDirectory field with one byte left for the
    // terminator. Checking at startup rejects a long path before any client is handed a cut one.
    if (casDirectory_.size() > sizeof(cas::ExternalDataBlock::casDirectory) - 1) {
        error = "spool path too long: the CAS directory " + casDirectory_ + " must fit in 67 characters";
        return false;
    }
    if (!db_.open(spool + "/cas.db", error)) return false;
    // A missing "schema" key means a new database. initialise writes that key in the same
    // transaction as the tables, so a first start that was interrupted leaves no key and is simply
    // done again.
    if (!db_.meta("schema").has_value()) {
        if (!initialise(error)) return false;
    } else if (int64_t version = db_.meta("schema").value_or(0); version == 1 || version == 2) {
        // A spool made before the event queues, or before the fax images: what it lacks is added.
        Transaction t(db_);
        // kQueueSchema creates only what is absent: a version 1 spool gains all its tables, a
        // version 2 spool just fax_images. It does not alter tables that exist, so a changed
        // column would need its own statement. The new version number commits together with the
        // tables.
        if (!t.ok() || !db_.exec(kQueueSchema) || !db_.setMeta("schema", kSchemaVersion) || !t.commit()) {
            error = "cannot add the event queues to the spool: " + db_.lastError();
            return false;
        }
    } else if (version != kSchemaVersion) {
        error = "the spool's database has an unknown schema version";
        return false;
    }
    // An option of 0 leaves the boards of an existing spool as they are; only initialise turns 0
    // into a default count.
    if (options.boards > 0 && !adjustBoards(options.boards)) {
        error = "cannot set the number of boards: " + db_.lastError();
        return false;
    }
    // The clock and switch states are kept in meta so that they outlast a restart. The value_or
    // defaults serve when a key is absent, with virtual time then starting at the present.
    virtualNow_ = std::time_t(db_.meta("virtual_time").value_or(std::time(nullptr)));
    clockOffset_ = db_.meta("clock_offset").value_or(0);
    switchedOn_ = db_.meta("switched_on").value_or(1) != 0;
    serverName_ = db_.metaText("server_name").value_or("FAXSERVER");
    Statement count = db_.prepare("SELECT COUNT(*) FROM boards");
    boardCount_ = count.step() ? int(count.integer(0)) : 0;
    // Must follow the loading of virtualNow_, which hostNow returns when the clock is virtual.
    startHost_ = hostNow();
    return true;
}

// Fills a new spool in one transaction: either all tables, settings, users and boards appear or
// none do. Each step is chained through ok, so the first failure skips the remaining database
// writes and leads to the single error return at the end.
bool Spool::initialise(std::string& error) {
    Transaction t(db_);
    if (!t.ok() || !db_.exec(kSchema) || !db_.exec(kQueueSchema)) {
        error = "cannot create the database: " + db_.lastError();
        return false;
    }
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    // An empty host name falls back to a fixed one, and a long one is cut to 31 characters.
    std::string name = host[0] ? host : "FAXSERVER";
    if (name.size() > 31) name.resize(31);
    std::string admin = loginName(::geteuid());
    // An account without a passwd entry still yields a usable first administrator, for example
    // "uid1000".
    if (admin.empty()) admin = "uid" + std::to_string(::geteuid());
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);

    // next_user starts at 3 because users 1 and 2 are inserted below; the other numbering starts
    // at 1.
    bool ok = db_.setMeta("schema", kSchemaVersion) && db_.setMetaText("server_name", name) &&
              db_.setMetaText("first_administrator", admin) && db_.setMeta("created", now) &&
              db_.setMeta("virtual_time", now) && db_.setMeta("clock_offset", 0) &&
              db_.setMeta("switched_on", 1) && db_.setMeta("user_stamp", 1) && db_.setMeta("next_user", 3) &&
              db_.setMeta("next_entry", 1) && db_.setMeta("next_event", 1) && db_.setMeta("next_seq", 1);
    // Every selector gets a row, so later changes can update rows that exist. Spool::setting falls
    // back to the same defaults if a row is missing.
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
    // User 2 is the account the manager runs under, entered with the same name as
    // "first_administrator" in meta.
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
    // A new spool needs a positive count, since adjustBoards refuses 0; without an option it gets
    // two boards.
    const int boards = options_.boards > 0 ? options_.boards : 2;
    ok = ok && adjustBoards(boards);
    if (!ok || !t.commit()) {
        error = "cannot initialise the spool: " + db_.lastError();
        return false;
    }
    log("new spool created; first administrator " + admin);
    return true;
}

// Makes the boards table hold exactly the numbers 1 to count. Going from 4 to 2 deletes boards 3
// and 4; going from 2 to 4 adds 555-0103 and 555-0104. Counts outside 1 to kMaxBoards change
// nothing and return false.
bool Spool::adjustBoards(int count) {
    if (count < 1 || count > kMaxBoards) return false;
    bool ok = db_.prepare("DELETE FROM boards WHERE number > ?1").bind(1, count).run();
    for (int n = 1; ok && n <= count; ++n) {
        char station[24];
        std::snprintf(station, sizeof station, "555-01%02d", n);
        // OR IGNORE leaves a board that already exists untouched, with its station number and
        // mode, so repeating the call does not reset it.
        ok = db_.prepare("INSERT OR IGNORE INTO boards(number, station, mode) VALUES(?1, ?2, 3)")
                 .bind(1, n)
                 .bind(2, station)
                 .run();
    }
    if (ok) boardCount_ = count;
    return ok;
}

// ---- Clock ----------------------------------------------------------------------------------------

std::time_t Spool::hostNow() const {
    // With a virtual clock, time stands still until virtualNow_ is changed; otherwise each call
    // reads the host's clock.
    return options_.clock == ClockMode::Virtual ? virtualNow_ : std::time(nullptr);
}

// Breaks managerNow() down in the host's time zone, so the dates derived from it by today and
// todayPacked change at local midnight.
std::tm Spool::managerTime() const {
    std::time_t now = managerNow();
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

int Spool::today() const {
    return dateNumber(managerTime());
}

uint16_t Spool::todayPacked() const {
    std::tm t = managerTime();
    return cas::packDosDate(unsigned(t.tm_year + 1900), unsigned(t.tm_mon + 1), unsigned(t.tm_mday));
}

// The database is written first and the member changed only on success, so memory does not claim a
// state that the database refused. setClockOffset keeps the same order.
bool Spool::setSwitchedOn(bool on) {
    if (!db_.setMeta("switched_on", on)) return false;
    switchedOn_ = on;
    return true;
}

bool Spool::setClockOffset(int64_t offset) {
    if (!db_.setMeta("clock_offset", offset)) return false;
    clockOffset_ = offset;
    return true;
}

// A selector without a stored row reads as its built-in default, or as 0 when it is beyond the
// table of defaults. The bounds check comes first because the selector indexes that array.
uint16_t Spool::setting(uint16_t selector) {
    const int64_t otherwise = selector < kSettingCount ? kDefaultSettings[selector] : 0;
    return uint16_t(firstRow(db_.prepare("SELECT value FROM settings WHERE selector = ?1").bind(1, selector),
                             [](const Statement& s) { return s.integer(0); })
                        .value_or(otherwise));
}

cas::CodeListRecord Spool::codeLists() {
    cas::CodeListRecord record{};
    std::vector<uint8_t> stored =
        firstRow(db_.prepare("SELECT record FROM code_list WHERE id = 1"), [](const Statement& s) {
            return s.blob(0);
        }).value_or(std::vector<uint8_t>());
    // Brings the stored blob to exactly the record's size, padding a short or absent one with
    // zeros and cutting a long one, so loadRecord gets a full record. With no row the lists come
    // out empty.
    stored.resize(sizeof record, 0);
    cas::loadRecord(stored, record);
    return record;
}

// ---- Log ------------------------------------------------------------------------------------------

void Spool::log(std::string_view line) {
    // While a Change is open, lines are held in its own list and appear only if it commits, so the
    // log does not report work that was rolled back.
    if (pendingLog_)
        pendingLog_->emplace_back(line);
    else if (log_)
        log_(line);
}

// Goes past the pending list, because an error must still be reported when the change it belongs
// to is undone.
void Spool::logError(std::string_view line) {
    if (log_) log_(line);
}

// Lets a caller log the database's last error and return the matching code in one step. Call it
// before any further database work, which could replace that error text.
int16_t Spool::failed() {
    logError("database error: " + db_.lastError());
    return kErrManagerFailure;
}

// Writes the file first, then its row, and returns the new row's id, or 0 on failure. Call it
// within a Change: written_ is what lets a rollback remove the file again.
int64_t Spool::storeDocument(std::span<const uint8_t> bytes, int type, int pages) {
    uint8_t random[8];
    randombytes_buf(random, sizeof random);
    char name[24];
    // The name is "d" and 16 hex digits, 17 characters plus the terminator, which fits the 24-byte
    // buffer.
    std::snprintf(name, sizeof name, "d%02x%02x%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2],
                  random[3], random[4], random[5], random[6], random[7]);
    const std::string path = path_ + "/docs/" + name;
    // O_EXCL makes a clash of random names fail instead of overwriting another document. Mode 0600
    // keeps the file to the manager's own account.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        log("cannot create " + path + ": " + std::strerror(errno));
        return 0;
    }
    const bool written = writeAll(fd, bytes.data(), bytes.size());
    if (::close(fd) != 0 || !written) {
        log("cannot write " + path + ": " + std::strerror(errno));
        ::unlink(path.c_str());
        return 0;
    }
    // If the row cannot be inserted, the file is removed here, since it is not yet listed in
    // written_ and the Change would not know of it.
    if (!db_.prepare("INSERT INTO documents(file, size, type, pages) VALUES(?1, ?2, ?3, ?4)")
             .bind(1, name)
             .bind(2, int64_t(bytes.size()))
             .bind(3, type)
             .bind(4, pages)
             .run()) {
        ::unlink(path.c_str());
        return 0;
    }
    written_.push_back(name);
    // Read straight after the insert, because another insert on this connection would replace the
    // id.
    return db_.lastInsertId();
}

std::optional<DocumentRow> Spool::loadDocument(int64_t id) {
    Statement s = db_.prepare("SELECT id, file, size, type, pages FROM documents WHERE id = ?1");
    s.bind(1, id);
    std::optional<DocumentRow> d;
    if (s.step())
        d = DocumentRow{s.integer(0), s.text(1), s.integer(2), int(s.integer(3)), int(s.integer(4))};
    return d;
}

// Reads as many bytes as the documents row records, not as many as the file has. On false, bytes
// may be empty or partly filled and must not be used.
bool Spool::readDocument(int64_t id, std::vector<uint8_t>& bytes) {
    bytes.clear();
    std::optional<DocumentRow> d = loadDocument(id);
    if (!d) return false;
    int fd = ::open((path_ + "/docs/" + d->file).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bytes.resize(size_t(d->size));
    const bool whole = readAll(fd, bytes.data(), bytes.size());
    ::close(fd);
    return whole;
}

// Deletes the rows of those candidates that nothing refers to and queues their files for removal
// after the commit. Callers remove their own references first, or the document still counts as
// used. False means a database failure, and the caller's transaction should then be given up.
bool Spool::dropUnusedDocuments(const std::vector<int64_t>& candidates) {
    // The set drops duplicates, so a document listed twice is examined once. An id of 0 stands for
    // no document.
    for (int64_t id : std::set<int64_t>(candidates.begin(), candidates.end())) {
        if (id == 0) continue;
        // A new table that refers to documents must be added to this test, or its documents are
        // dropped while in use. fax_images counts only through its image column: being the page
        // file derived from a fax does not keep a document alive.
        Statement used = db_.prepare("SELECT EXISTS(SELECT 1 FROM event_files WHERE document = ?1) OR "
                                     "EXISTS(SELECT 1 FROM events WHERE logo = ?1) OR EXISTS(SELECT 1 FROM "
                                     "station_files WHERE document = ?1) "
                                     "OR EXISTS(SELECT 1 FROM incoming WHERE document = ?1) "
                                     "OR EXISTS(SELECT 1 FROM fax_images WHERE image = ?1)");
        used.bind(1, id);
        if (!used.step()) return false;
        if (used.integer(0) != 0) continue;
        std::optional<DocumentRow> d = loadDocument(id);
        // The row may be gone already, for instance when a fax image is itself a candidate and was
        // dropped along with its document.
        if (!d) continue;
        // The fax image goes with the pages derived from it.
        std::optional<DocumentRow> image = faxImageOf(id);
        // The link goes before the document it refers to, and the image was looked up above
        // because the link is the only way to find it.
        if (!db_.prepare("DELETE FROM fax_images WHERE document = ?1").bind(1, id).run() ||
            !db_.prepare("DELETE FROM documents WHERE id = ?1").bind(1, id).run())
            return false;
        dropped_.push_back(d->file);
        // With the link gone the image may be unused as well. If document 7 has image 8, dropping
        // 7 deletes the link, and this call finds 8 unreferenced and drops it too.
        if (image && !dropUnusedDocuments({image->id})) return false;
    }
    return true;
}

// The table allows one image per document and one document per image, so a second link for either
// fails.
bool Spool::linkFaxImage(int64_t document, int64_t image) {
    return db_.prepare("INSERT INTO fax_images(document, image) VALUES(?1, ?2)").bind(1, document).bind(2, image).run();
}

std::optional<DocumentRow> Spool::faxImageOf(int64_t document) {
    Statement s = db_.prepare("SELECT image FROM fax_images WHERE document = ?1");
    s.bind(1, document);
    return s.step() ? loadDocument(s.integer(0)) : std::nullopt;
}

// Starts the transaction, empties the lists of files written and dropped, and redirects log lines
// to this object. The previous log target is saved before it is replaced, so the destructor can
// restore it.
Spool::Change::Change(Spool& spool) : spool_(spool), transaction_(spool.db_), outerLog_(spool.pendingLog_) {
    spool_.dropped_.clear();
    spool_.written_.clear();
    spool_.pendingLog_ = &log_;
}

// Settles the files according to the outcome: without a commit the newly written ones go, after a
// commit the dropped ones go. Leaving the scope without calling commit therefore undoes the files
// too.
Spool::Change::~Change() {
    // Must come first: otherwise the log calls below would append to the very list being walked.
    // Lines then go to an enclosing pending list if there is one, else to the log itself.
    spool_.pendingLog_ = outerLog_;
    if (!committed_) {
        for (const std::string& file : spool_.written_) ::unlink((spool_.path_ + "/docs/" + file).c_str());
    } else {
        for (const std::string& file : spool_.dropped_) ::unlink((spool_.path_ + "/docs/" + file).c_str());
        for (const std::string& line : log_) spool_.log(line);
    }
    spool_.dropped_.clear();
    spool_.written_.clear();
}

bool Spool::Change::commit() {
    // The result decides which files the destructor removes, so a commit that fails is treated as
    // a rollback.
    committed_ = transaction_.commit();
    return committed_;
}

// Compares the docs folder with the documents table and unlinks what the table does not name.
void Spool::removeOrphanFiles() {
    std::set<std::string> known;
    Statement s = db_.prepare("SELECT file FROM documents");
    while (s.step()) known.insert(s.text(0));
    // If the query broke off early, known would be incomplete and files still in use would look
    // like orphans, so nothing is removed.
    const bool ok = !s.failed();
    if (!ok) return;
    DIR* dir = ::opendir((path_ + "/docs").c_str());
    if (!dir) return;
    int removed = 0;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || known.count(name)) continue;
        if (::unlink((path_ + "/docs/" + name).c_str()) == 0) ++removed;
    }
    ::closedir(dir);
    if (removed) log("removed " + std::to_string(removed) + " document files no event uses");
}

// Returns a memory file holding the bytes, which can be passed to another process but no longer
// changed by anyone, or -1 on failure. The caller owns the descriptor and closes it.
int Spool::sealedFile(const std::vector<uint8_t>& bytes) {
    int fd = ::memfd_create("cas-control-file", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    // The order matters: the write seal would block writeAll, so seals come last. The offset is
    // rewound because whoever receives the descriptor shares it and would otherwise start reading
    // at the end. F_SEAL_SEAL fixes the set of seals.
    if (!writeAll(fd, bytes.data(), bytes.size()) || ::lseek(fd, 0, SEEK_SET) != 0 ||
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace manager
