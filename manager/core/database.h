// A thin layer over one SQLite connection: prepared statements kept for reuse and transactions
// that roll back unless committed. Callers hold the manager's lock; nothing here locks.
//
// A transaction in which any statement failed never commits: a write whose result was missed,
// or a read that failed and looked like "not found", cannot leave half a change behind.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace manager {

class Database;

// One use of a prepared statement: bound, stepped, and reset when it goes out of scope, so that
// no use leaves a read open or its bindings behind for the next.
class Statement {
    friend class Database;

public:
    Statement(Database* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Statement(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    Statement& bind(int index, int64_t value);
    Statement& bind(int index, std::string_view text);
    Statement& bindBlob(int index, const void* data, size_t size);
    Statement& bindNull(int index);
    // The next row: true while there is one. A failure ends the rows and sets failed().
    [[nodiscard]] bool step();
    // Runs to completion and resets for the next use; false on failure.
    [[nodiscard]] bool run();
    int64_t integer(int column) const;
    std::string text(int column) const;
    std::string_view textView(int column) const; // valid until the next step
    std::vector<uint8_t> blob(int column) const;
    bool isNull(int column) const;
    bool failed() const { return failed_; }
    // Ready for another use in the same scope.
    void reset();

private:
    Database* db_;
    sqlite3_stmt* stmt_;
    bool failed_ = false;
};

// The first row a statement gives, read by `read`.
template <class S, class Read>
auto firstRow(S&& statement, Read read) -> std::optional<decltype(read(statement))> {
    std::optional<decltype(read(statement))> row;
    if (statement.step()) row = read(statement);
    statement.reset();
    return row;
}

// Copies committed changes from the log into the database file on a thread and a connection
// of its own, so that a commit never waits for the syncs a checkpoint makes.
class Checkpointer {
public:
    Checkpointer() = default;
    ~Checkpointer() { stop(); }
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    bool start(const std::string& path);
    void stop();
    // Called after each commit with the frames the log holds.
    void committed(sqlite3* db, int frames);

private:
    void run();

    sqlite3* db_ = nullptr;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool wanted_ = false, stopping_ = false;
    std::atomic<int> copied_{0}; // frames of the log in the database file after the last pass
};

class Database {
public:
    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    [[nodiscard]] bool open(const std::string& path, std::string& error);
    void close();
    [[nodiscard]] bool exec(std::string_view sql);
    // A statement prepared once and kept; each use starts from a reset. Two uses of the same text
    // must not overlap.
    Statement prepare(std::string_view sql);
    int64_t lastInsertId() const;
    int changes() const;
    std::string lastError() const;

    // One value of the meta table.
    std::optional<int64_t> meta(std::string_view key);
    std::optional<std::string> metaText(std::string_view key);
    [[nodiscard]] bool setMeta(std::string_view key, int64_t value);
    [[nodiscard]] bool setMetaText(std::string_view key, std::string_view value);

    // Statements and plain SQL that failed, and transactions committed, since it was opened.
    uint64_t failures() const { return failures_; }
    uint64_t commits() const { return commits_; }
    // Inside a transaction (a group's, see GroupCommit).
    bool inTransaction() const;

    // Fault seam for the crash tests: the `n`th step from now (a statement's step or a piece of
    // plain SQL, COMMIT included) fails as a failing disk would make it; 0 disarms.
    void failStep(uint64_t n) { failAt_ = n ? steps_ + n : 0; }
    uint64_t steps() const { return steps_; }
    uint64_t injectedFailures() const { return injected_; }

private:
    friend class Statement;
    friend class Transaction;
    friend class GroupCommit;
    // Counts a step; true when the seam makes it fail.
    bool injectFault();
    void noteFailure() { ++failures_; }
    bool execUnchecked(const char* sql);
    void rollback();
    void undoSavepoint();

    sqlite3* db_ = nullptr;
    Checkpointer checkpointer_;
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> statements_;
    uint64_t failures_ = 0, commits_ = 0, steps_ = 0, failAt_ = 0, injected_ = 0;
};

// BEGIN IMMEDIATE ... COMMIT; rolls back when destroyed uncommitted, and commits only when no
// statement failed in between. Inside a group's transaction it is a savepoint of its own, so
// that its failure undoes only its own changes.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool ok() const { return ok_; }
    [[nodiscard]] bool commit();

private:
    Database& db_;
    uint64_t failuresAtStart_ = 0;
    bool ok_ = false;
    bool done_ = false;
    bool nested_ = false;
};

// One transaction around the transactions of several requests that came together: what they
// changed is durable, and may be answered as done, only once it has committed.
class GroupCommit {
public:
    explicit GroupCommit(Database& db);
    ~GroupCommit();
    GroupCommit(const GroupCommit&) = delete;
    GroupCommit& operator=(const GroupCommit&) = delete;
    bool ok() const { return ok_; }
    // False when it was lost on the way (a failure SQLite answers by rolling back) or does not commit.
    [[nodiscard]] bool commit();

private:
    Database& db_;
    bool ok_ = false;
    bool done_ = false;
};

} // namespace manager
