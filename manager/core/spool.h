// What every concern of the manager works over: the spool folder and its database, the manager's
// clock, its log, its settings, and the document files in DIR/docs.
#pragma once

#include "manager/core/database.h"
#include "manager/core/rows.h"

#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace manager {

std::string loginName(uint32_t uid); // "" when the uid has no name
int dateNumber(const std::tm& t);    // yyyymmdd

class Spool {
public:
    // Opens the spool, creating it (database, folders, first administrator, template user,
    // settings and boards) on first use.
    [[nodiscard]] bool open(const Options& options, std::string& error);

    Database& db() { return db_; }
    const Options& options() const { return options_; }
    const std::string& path() const { return path_; }
    const std::string& casDirectory() const { return casDirectory_; }
    const std::string& serverName() const { return serverName_; }
    int boardCount() const { return boardCount_; }
    [[nodiscard]] bool adjustBoards(int count);
    bool switchedOn() const { return switchedOn_; }
    [[nodiscard]] bool setSwitchedOn(bool on);

    // The clock: the host's, or the virtual one; the manager's runs `clockOffset` ahead of it.
    std::time_t hostNow() const;
    std::time_t managerNow() const { return hostNow() + std::time_t(clockOffset_); }
    std::tm managerTime() const;
    int today() const; // yyyymmdd of the manager's clock
    uint16_t todayPacked() const;
    std::time_t hostTimeOf(int64_t managerSeconds) const {
        return std::time_t(managerSeconds - clockOffset_);
    }
    int64_t managerOffset() const { return clockOffset_; }
    std::time_t startedAt() const { return startHost_; }
    [[nodiscard]] bool setClockOffset(int64_t offset);
    void setVirtualNow(std::time_t now) { virtualNow_ = now; }

    uint16_t setting(uint16_t selector); // its default while the spool holds none
    cas::CodeListRecord codeLists();      // the retried failure codes and the retry delays

    void onLog(std::function<void(std::string_view)> log) { log_ = std::move(log); }
    void log(std::string_view line);      // held back until the open change commits
    void logError(std::string_view line); // at once, committed or not
    int16_t failed();                     // logs the database error, answers kErrManagerFailure

    // One state change: a transaction over the database and the document files. Files written
    // during it are removed again unless it commits, files of documents it dropped are removed
    // once it has, and its log lines appear only when it has.
    class Change {
    public:
        explicit Change(Spool& spool);
        ~Change();
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;
        bool ok() const { return transaction_.ok(); }
        [[nodiscard]] bool commit();

    private:
        Spool& spool_;
        Transaction transaction_;
        std::vector<std::string> log_;
        std::vector<std::string>* outerLog_;
        bool committed_ = false;
    };

    // Documents in DIR/docs.
    [[nodiscard]] int64_t storeDocument(std::span<const uint8_t> bytes, int type, int pages); // 0 on failure
    std::optional<DocumentRow> loadDocument(int64_t id);
    [[nodiscard]] bool readDocument(int64_t id, std::vector<uint8_t>& bytes);
    [[nodiscard]] bool dropUnusedDocuments(const std::vector<int64_t>& candidates);
    // A received fax's pages as they arrived (a TIFF) kept with the document derived from them,
    // and dropped with it.
    [[nodiscard]] bool linkFaxImage(int64_t document, int64_t image);
    std::optional<DocumentRow> faxImageOf(int64_t document);
    void removeOrphanFiles();
    int sealedFile(const std::vector<uint8_t>& bytes); // a read-only descriptor holding `bytes`

private:
    bool initialise(std::string& error);

    Database db_;
    Options options_;
    std::string path_, casDirectory_, serverName_;
    std::time_t startHost_ = 0;
    std::time_t virtualNow_ = 0;
    int64_t clockOffset_ = 0;
    bool switchedOn_ = true;
    int boardCount_ = 0;
    std::vector<std::string> dropped_;               // files of documents dropped in the open change
    std::vector<std::string> written_;               // files of documents stored in the open change
    std::vector<std::string>* pendingLog_ = nullptr; // the open change's log lines
    std::function<void(std::string_view)> log_;
};

} // namespace manager
