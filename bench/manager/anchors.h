// What the manager's benchmarks are measured against: a bare Unix-socket round trip between two
// processes (what every CAS call costs at the least), and rows put into the phonebook's own table
// and indexes by SQLite directly, one transaction per row (what a durable store costs at the
// least). Both are timers for benchsupport::compare.
#pragma once

#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace anchors {

inline double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

inline bool transfer(int fd, void* data, size_t size, bool reading) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = reading ? ::read(fd, p, size) : ::write(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// A child process that answers every request of `request` bytes with `reply` bytes.
class Echo {
public:
    Echo(size_t request, size_t reply) : request_(request), reply_(reply) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(pair[0]);
            std::vector<char> in(request_), out(reply_);
            while (transfer(pair[1], in.data(), in.size(), true) &&
                   transfer(pair[1], out.data(), out.size(), false)) {
            }
            ::_exit(0);
        }
        ::close(pair[1]);
        fd_ = pair[0];
    }
    ~Echo() {
        if (fd_ >= 0) ::close(fd_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    // Seconds for `count` round trips; -1 when the child is gone.
    double roundTrips(int count) {
        std::vector<char> out(request_), in(reply_);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i)
            if (!transfer(fd_, out.data(), out.size(), false) || !transfer(fd_, in.data(), in.size(), true))
                return -1;
        return seconds(start);
    }

private:
    size_t request_, reply_;
    int fd_ = -1;
    pid_t pid_ = -1;
};

// The phonebook's table and indexes, copied from a spool, in a database of their own with the
// manager's settings (WAL, synchronous NORMAL).
class EntryTable {
public:
    EntryTable(const std::string& spoolDatabase, const std::string& path) {
        sqlite3* source = nullptr;
        if (sqlite3_open_v2(spoolDatabase.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(source,
                               "SELECT sql FROM sqlite_master WHERE tbl_name = 'entries' AND sql NOT NULL",
                               -1, &s, nullptr);
            while (s && sqlite3_step(s) == SQLITE_ROW)
                schema_ += std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) + ";\n";
            sqlite3_finalize(s);
        }
        sqlite3_close(source);
        ::unlink(path.c_str());
        if (schema_.empty() || sqlite3_open(path.c_str(), &db_) != SQLITE_OK) return;
        sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
        if (sqlite3_exec(db_, schema_.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return;
        sqlite3_prepare_v2(
            db_,
            "INSERT INTO entries(id, name, type, revision, owner_code, owner, company, fax_country, "
            "fax_area, fax_number, voice_country, voice_area, voice_number, poll_code, audit, bft, "
            "visibility, send_time) VALUES(?1, ?2, 1, 0, 0, 2, ?3, '1', '555', ?4, '', '', '', '', "
            "'', 0, 1, 0)",
            -1, &insert_, nullptr);
        sqlite3_prepare_v2(db_, "BEGIN IMMEDIATE", -1, &begin_, nullptr);
        sqlite3_prepare_v2(db_, "COMMIT", -1, &commit_, nullptr);
    }
    ~EntryTable() {
        sqlite3_finalize(insert_);
        sqlite3_finalize(begin_);
        sqlite3_finalize(commit_);
        sqlite3_close(db_);
    }
    bool ready() const { return insert_ && begin_ && commit_; }
    void clear() { sqlite3_exec(db_, "DELETE FROM entries", nullptr, nullptr, nullptr); }

    // Seconds for rows `first` .. `first + count - 1`, each in a transaction of its own; -1 on failure.
    double insert(int first, int count) {
        if (!ready()) return -1;
        const auto start = std::chrono::steady_clock::now();
        for (int n = first; n < first + count; ++n) {
            char name[32], company[32], fax[16];
            std::snprintf(name, sizeof name, "Entry %06d", n);
            std::snprintf(company, sizeof company, "Company %d", n % 977);
            std::snprintf(fax, sizeof fax, "%07d", n);
            if (!step(begin_)) return -1;
            sqlite3_bind_int(insert_, 1, n % 32767 + 1);
            sqlite3_bind_text(insert_, 2, name, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert_, 3, company, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert_, 4, fax, -1, SQLITE_TRANSIENT);
            if (!step(insert_) || !step(commit_)) return -1;
        }
        return seconds(start);
    }

private:
    static bool step(sqlite3_stmt* s) {
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        return rc == SQLITE_DONE;
    }

    std::string schema_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt *insert_ = nullptr, *begin_ = nullptr, *commit_ = nullptr;
};

} // namespace anchors
