#include "manager/core/database.h"

#include <sqlite3.h>

#include <system_error>

namespace manager {

// ---- Statement ------------------------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), failed_(other.failed_) {
    other.stmt_ = nullptr;
}

Statement::~Statement() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

Statement& Statement::bind(int index, int64_t value) {
    if (!stmt_ || sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) failed_ = true;
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    if (!stmt_ ||
        sqlite3_bind_text(stmt_, index, text.data(), int(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        failed_ = true;
    return *this;
}

Statement& Statement::bindBlob(int index, const void* data, size_t size) {
    // An empty blob stays a blob: SQLite would read a null pointer as NULL.
    static const uint8_t kNothing = 0;
    if (!stmt_ ||
        sqlite3_bind_blob(stmt_, index, size ? data : &kNothing, int(size), SQLITE_TRANSIENT) != SQLITE_OK)
        failed_ = true;
    return *this;
}

Statement& Statement::bindNull(int index) {
    if (!stmt_ || sqlite3_bind_null(stmt_, index) != SQLITE_OK) failed_ = true;
    return *this;
}

bool Statement::step() {
    if (!stmt_ || (db_ && db_->injectFault())) failed_ = true;
    if (failed_) {
        if (db_) db_->noteFailure();
        return false;
    }
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) {
        failed_ = true;
        if (db_) db_->noteFailure();
    }
    return false;
}

bool Statement::run() {
    while (step()) {
    }
    bool ok = !failed_;
    reset();
    return ok;
}

int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

std::string_view Statement::textView(int column) const {
    const unsigned char* p = sqlite3_column_text(stmt_, column);
    int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::string_view(reinterpret_cast<const char*>(p), size_t(n)) : std::string_view();
}

std::string Statement::text(int column) const {
    return std::string(textView(column));
}

std::vector<uint8_t> Statement::blob(int column) const {
    const uint8_t* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
    int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

void Statement::reset() {
    failed_ = false;
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

// ---- Database -------------------------------------------------------------------------------------

Database::~Database() {
    close();
}

void Database::close() {
    // The last connection to close copies what is left of the log and removes it.
    checkpointer_.stop();
    for (auto& [text, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
}

bool Database::open(const std::string& path, std::string& error) {
    close();
    int rc = sqlite3_open_v2(path.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        error = db_ ? sqlite3_errmsg(db_) : "cannot open database";
        close();
        return false;
    }
    sqlite3_busy_timeout(db_, 5000);
    // A commit is written to the log before it is answered, so it survives a kill of the
    // process; the log is synced before each checkpoint, so a power loss can cost the last
    // commits but never the database's consistency.
    if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=NORMAL") ||
        !exec("PRAGMA foreign_keys=ON")) {
        error = lastError();
        close();
        return false;
    }
    // Checkpoints run beside the commits instead of inside every thousandth one.
    if (checkpointer_.start(path))
        sqlite3_wal_hook(
            db_,
            [](void* checkpointer, sqlite3* db, const char*, int frames) {
                static_cast<Checkpointer*>(checkpointer)->committed(db, frames);
                return SQLITE_OK;
            },
            &checkpointer_);
    return true;
}

// ---- Checkpointer ---------------------------------------------------------------------------------

namespace {

// SQLite's own point for a checkpoint.
constexpr int kCheckpointFrames = 1000;
// A log that grows while commits keep coming is only ever restarted after a checkpoint that
// caught up with it: beyond this the committing connection makes that one itself.
constexpr int kLogLimit = 16 * kCheckpointFrames;

} // namespace

bool Checkpointer::start(const std::string& path) {
    stop();
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    sqlite3_busy_timeout(db_, 5000);
    // A connection finds the log only once it has read the database.
    if (sqlite3_exec(db_, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    stopping_ = wanted_ = false;
    copied_ = 0;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    return true;
}

void Checkpointer::stop() {
    if (thread_.joinable()) {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
}

void Checkpointer::committed(sqlite3* db, int frames) {
    if (frames >= kLogLimit) {
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return;
    }
    // Fewer frames than were copied: the log has started again from its beginning.
    const int copied = copied_;
    if (frames - (frames >= copied ? copied : 0) < kCheckpointFrames) return;
    {
        std::lock_guard guard(lock_);
        wanted_ = true;
    }
    wake_.notify_one();
}

void Checkpointer::run() {
    std::unique_lock guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return wanted_ || stopping_; });
        if (stopping_) return;
        wanted_ = false;
        guard.unlock();
        int log = 0, copied = 0;
        if (sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) == SQLITE_OK)
            copied_ = copied;
        guard.lock();
    }
}

bool Database::injectFault() {
    ++steps_;
    if (failAt_ == 0 || steps_ != failAt_) return false;
    failAt_ = 0;
    ++injected_;
    return true;
}

bool Database::exec(std::string_view sql) {
    if (injectFault()) {
        noteFailure();
        return false;
    }
    std::string text(sql);
    if (execUnchecked(text.c_str())) return true;
    noteFailure();
    return false;
}

bool Database::execUnchecked(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void Database::rollback() {
    Statement s = prepare("ROLLBACK");
    if (s.stmt_) sqlite3_step(s.stmt_);
}

void Database::undoSavepoint() {
    for (const char* sql : {"ROLLBACK TO request", "RELEASE request"}) {
        Statement s = prepare(sql);
        if (s.stmt_) sqlite3_step(s.stmt_);
    }
}

Statement Database::prepare(std::string_view sql) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) {
        sqlite3_reset(it->second);
        return Statement(this, it->second);
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
            SQLITE_OK ||
        !stmt) {
        // A statement that always fails keeps callers on their error path; it is not kept, so the
        // text is prepared again once the schema allows it.
        if (stmt) sqlite3_finalize(stmt);
        return Statement(this, nullptr);
    }
    statements_.emplace(std::string(sql), stmt);
    return Statement(this, stmt);
}

int64_t Database::lastInsertId() const {
    return sqlite3_last_insert_rowid(db_);
}

int Database::changes() const {
    return sqlite3_changes(db_);
}

std::string Database::lastError() const {
    return db_ ? sqlite3_errmsg(db_) : "database not open";
}

std::optional<int64_t> Database::meta(std::string_view key) {
    return firstRow(prepare("SELECT value FROM meta WHERE key = ?1").bind(1, key),
                    [](const Statement& s) { return s.integer(0); });
}

std::optional<std::string> Database::metaText(std::string_view key) {
    return firstRow(prepare("SELECT value FROM meta WHERE key = ?1").bind(1, key),
                    [](const Statement& s) { return s.text(0); });
}

bool Database::setMeta(std::string_view key, int64_t value) {
    return prepare("INSERT INTO meta(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2")
        .bind(1, key)
        .bind(2, value)
        .run();
}

bool Database::setMetaText(std::string_view key, std::string_view value) {
    return prepare("INSERT INTO meta(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2")
        .bind(1, key)
        .bind(2, value)
        .run();
}

// ---- Transaction ----------------------------------------------------------------------------------

// BEGIN and COMMIT are kept prepared like every other statement; ROLLBACK goes past the fault
// seam, as SQLite rolls back on its own when a disk fails.
bool Database::inTransaction() const {
    return db_ && !sqlite3_get_autocommit(db_);
}

Transaction::Transaction(Database& db) : db_(db), nested_(db.inTransaction()) {
    ok_ = db_.prepare(nested_ ? "SAVEPOINT request" : "BEGIN IMMEDIATE").run();
    failuresAtStart_ = db_.failures();
}

Transaction::~Transaction() {
    if (!ok_ || done_) return;
    if (nested_)
        db_.undoSavepoint();
    else
        db_.rollback();
}

bool Transaction::commit() {
    if (!ok_ || done_) return false;
    if (db_.failures() == failuresAtStart_ && db_.prepare(nested_ ? "RELEASE request" : "COMMIT").run()) {
        done_ = true;
        ++db_.commits_;
        return true;
    }
    if (!nested_) {
        done_ = true;
        db_.rollback();
    }
    return false; // a savepoint is undone by the destructor
}

GroupCommit::GroupCommit(Database& db) : db_(db) {
    ok_ = !db_.inTransaction() && db_.prepare("BEGIN IMMEDIATE").run();
}

GroupCommit::~GroupCommit() {
    if (ok_ && !done_ && db_.inTransaction()) db_.rollback();
}

bool GroupCommit::commit() {
    if (!ok_ || done_) return false;
    done_ = true;
    if (!db_.inTransaction()) return false;
    if (db_.prepare("COMMIT").run()) return true;
    db_.rollback();
    return false;
}

} // namespace manager
