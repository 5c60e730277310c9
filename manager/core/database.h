// A thin layer over one SQLite connection: prepared statements kept for reuse and transactions
// that roll back unless committed. Callers hold the manager's lock; nothing here locks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace manager {

class Statement {
public:
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    Statement& bind(int index, int64_t value);
    Statement& bind(int index, std::string_view text);
    Statement& bindBlob(int index, const void* data, size_t size);
    Statement& bindNull(int index);
    // The next row: true while there is one. A failure ends the rows and sets failed().
    bool step();
    // Runs to completion; false on failure.
    bool run();
    int64_t integer(int column) const;
    std::string text(int column) const;
    std::vector<uint8_t> blob(int column) const;
    bool isNull(int column) const;
    bool failed() const { return failed_; }
    void reset();

private:
    sqlite3_stmt* stmt_;
    bool failed_ = false;
};

// The first row a statement gives, read by `read`; the statement is reset for its next use.
template <class Read>
auto firstRow(Statement& statement, Read read) -> std::optional<decltype(read(statement))> {
    std::optional<decltype(read(statement))> row;
    if (statement.step()) row = read(statement);
    statement.reset();
    return row;
}

class Database {
public:
    Database() = default;
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    bool open(const std::string& path, std::string& error);
    void close();
    bool exec(std::string_view sql);
    // A statement prepared once and reset for every use. Valid until the next prepare of the same
    // text; callers use it at once.
    Statement& prepare(std::string_view sql);
    bool prepareFailed() const { return prepareFailed_; }
    int64_t lastInsertId() const;
    int changes() const;
    std::string lastError() const;

    // One value of the meta table.
    std::optional<int64_t> meta(std::string_view key);
    std::optional<std::string> metaText(std::string_view key);
    bool setMeta(std::string_view key, int64_t value);
    bool setMetaText(std::string_view key, std::string_view value);

private:
    sqlite3* db_ = nullptr;
    std::map<std::string, std::unique_ptr<Statement>, std::less<>> statements_;
    std::vector<sqlite3_stmt*> raw_;
    bool prepareFailed_ = false;
};

// BEGIN IMMEDIATE ... COMMIT; rolls back when destroyed uncommitted.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    bool ok() const { return ok_; }
    bool commit();

private:
    Database& db_;
    bool ok_ = false;
    bool done_ = false;
};

} // namespace manager
