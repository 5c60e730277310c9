// The event queues: submission (01h, A3h), event files (07h, B7h), queue status and browsing
// (11h, A0h-A2h), the event commands (A4h, B2h, B6h, B8h), the destination check (B1h) and the
// server-held files (ECh).
//
// Every event lives in one queue (0 send, 1 receive, 2 log) at a place given by its sequence
// number, so a queue cursor is a sequence number and stays meaningful while events come and go.
#include "manager/core/queues.h"
#include "common/cas/document_kind.h"
#include "manager/core/control_file.h"
#include "manager/core/document_child.h"
#include "manager/core/documents.h"
#include "manager/core/errors.h"
#include "manager/core/pagefile.h"
#include "manager/core/printing.h"
#include "manager/core/private_functions.h"
#include "manager/core/render.h"
#include "manager/core/requests.h"
#include "manager/core/simulation.h"
#include "manager/core/text.h"
#include "manager/core/whole_io.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace manager {

namespace {

// readEventRow takes the columns by position, so a column added or moved here has to be moved
// there as well.
constexpr const char* kEventColumns =
    "handle, queue, seq, type, status, owner, board, due, attempts, submitted, "
    "finished, header, cover, logo";

// Type and status are held twice, as columns and inside the header record. saveEvent writes the
// columns from the header, so a change belongs in the header; e.type and e.status keep what was
// loaded. A NULL logo reads as 0, meaning none.
EventRow readEventRow(const Statement& s) {
    EventRow e;
    e.handle = int(s.integer(0));
    e.queue = int(s.integer(1));
    e.seq = s.integer(2);
    e.type = int(s.integer(3));
    e.status = int(s.integer(4));
    e.owner = int(s.integer(5));
    e.board = int(s.integer(6));
    e.due = s.integer(7);
    e.attempts = int(s.integer(8));
    e.submitted = s.integer(9);
    e.finished = s.integer(10);
    std::vector<uint8_t> header = s.blob(11);
    cas::loadRecord(header, e.header);
    e.cover = s.blob(12);
    e.logo = s.isNull(13) ? 0 : s.integer(13);
    return e;
}

// Sorting gives each file a steady index as long as the folder does not change, which
// fnServerFiles relies on when a client lists one name per call. Names with a leading dot are
// skipped, which also hides the temporary file of a store under way; lstat keeps symbolic links
// out. A folder that cannot be opened gives an empty list.
std::vector<std::string> serverFileNames(const std::string& directory) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return names;
    while (dirent* e = ::readdir(dir)) {
        struct stat st;
        if (e->d_name[0] == '.') continue;
        if (::lstat((directory + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(e->d_name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The file in `directory` named `name`: exactly, else regardless of case.
std::string findInDirectory(const std::string& directory, std::string_view name) {
    struct stat st;
    const std::string exact = directory + "/" + std::string(name);
    // An exact name taken by something other than a regular file ends the search; no other
    // spelling is tried then.
    if (::lstat(exact.c_str(), &st) == 0) return S_ISREG(st.st_mode) ? exact : "";
    DIR* dir = ::opendir(directory.c_str());
    if (!dir) return "";
    std::string found;
    const std::string key = folded(name);
    while (dirent* e = ::readdir(dir)) {
        if (folded(e->d_name) != key) continue;
        const std::string path = directory + "/" + e->d_name;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) found = path;
        // The first name that matches regardless of case decides, usable or not. If "Logo.pcx" and
        // "LOGO.PCX" both exist and "logo.pcx" is asked for, the folder's own order picks one.
        break;
    }
    ::closedir(dir);
    return found;
}

// Reads from offset 0 with pread, so the position a client left the descriptor at does not matter
// and is not moved. Pipes, devices and folders are refused, and the size is held against the limit
// before memory is taken for it. The descriptor stays open; closing it is the caller's business.
int16_t readWhole(int fd, size_t limit, std::vector<uint8_t>& bytes) {
    bytes.clear();
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return kErrDocumentUnreadable;
    if (size_t(st.st_size) > limit) return kErrDocumentUnreadable;
    bytes.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    // A file that shrank after fstat gives the bytes that were still there.
    bytes.resize(got);
    return 0;
}

// O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
int16_t readPath(const std::string& path, size_t limit, std::vector<uint8_t>& bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return kErrDocumentUnreadable;
    int16_t rc = readWhole(fd, limit, bytes);
    ::close(fd);
    return rc;
}

} // namespace

// ---- Storage --------------------------------------------------------------------------------------

std::optional<EventRow> Queues::loadEvent(int handle) {
    static const std::string sql = std::string("SELECT ") + kEventColumns + " FROM events WHERE handle = ?1";
    Statement s = db_.prepare(sql);
    s.bind(1, handle);
    return firstRow(s, readEventRow);
}

namespace {
// Document 0 stands for a NULL column: the record of the file is there but its document is not.
// Callers test for 0 before they load or draw anything.
EventFile readFileRow(const Statement& s) {
    EventFile f;
    f.number = int(s.integer(0));
    std::vector<uint8_t> record = s.blob(1);
    cas::loadRecord(record, f.record);
    f.document = s.isNull(2) ? 0 : s.integer(2);
    return f;
}
} // namespace

std::vector<EventFile> Queues::loadFiles(int handle) {
    Statement s =
        db_.prepare("SELECT number, record, document FROM event_files WHERE handle = ?1 ORDER BY number");
    s.bind(1, handle);
    std::vector<EventFile> files;
    while (s.step()) files.push_back(readFileRow(s));
    return files;
}

std::optional<EventFile> Queues::loadFile(int handle, int number) {
    return firstRow(
        db_.prepare("SELECT number, record, document FROM event_files WHERE handle = ?1 AND number = ?2")
            .bind(1, handle)
            .bind(2, number),
        readFileRow);
}

// Inserts the event or overwrites the row with the same handle, then moves the stamp of the queue
// it is in now. The version goes up first, so cursors drop what they read ahead even if the write
// fails. It opens no transaction itself: the callers here wrap it in one, so that the row and the
// stamp are committed together.
bool Queues::saveEvent(const EventRow& e) {
    ++version_;
    const auto header = cas::recordBytes(e.header);
    Statement s = db_.prepare(
        "INSERT INTO events(handle, queue, seq, type, status, owner, board, due, attempts, submitted, "
        "finished, "
        "header, cover, logo) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
        "ON CONFLICT(handle) DO UPDATE SET queue = ?2, seq = ?3, type = ?4, status = ?5, owner = ?6, board = "
        "?7, "
        "due = ?8, attempts = ?9, submitted = ?10, finished = ?11, header = ?12, cover = ?13, logo = ?14");
    s.bind(1, e.handle)
        .bind(2, e.queue)
        .bind(3, e.seq)
        .bind(4, e.header.eventType)
        .bind(5, e.header.eventStatus.get())
        .bind(6, e.owner)
        .bind(7, e.board)
        .bind(8, e.due)
        .bind(9, e.attempts)
        .bind(10, e.submitted)
        .bind(11, e.finished)
        .bindBlob(12, header.data(), header.size())
        .bindBlob(13, e.cover.data(), e.cover.size());
    if (e.logo)
        s.bind(14, e.logo);
    else
        s.bindNull(14);
    return s.run() && bumpQueue(e.queue);
}

// Leaves version and queue stamp alone, since queue browsing answers from the event row and not
// from its files. A caller that wants clients to notice has to save the event too, as submit does.
bool Queues::saveFile(int handle, const EventFile& f) {
    const auto record = cas::recordBytes(f.record);
    Statement s =
        db_.prepare("INSERT INTO event_files(handle, number, record, document) VALUES(?1, ?2, ?3, ?4) "
                    "ON CONFLICT(handle, number) DO UPDATE SET record = ?3, document = ?4");
    s.bind(1, handle).bind(2, f.number).bindBlob(3, record.data(), record.size());
    if (f.document)
        s.bind(4, f.document);
    else
        s.bindNull(4);
    return s.run();
}

// The document ids are collected before the rows go, because afterwards nothing would lead to
// them. An event submitted from another one shares its documents, so the ids are handed to
// dropUnusedDocuments instead of being deleted here.
bool Queues::deleteEvent(const EventRow& e) {
    ++version_;
    std::vector<int64_t> documents{e.logo};
    for (const EventFile& f : loadFiles(e.handle)) documents.push_back(f.document);
    if (!db_.prepare("DELETE FROM event_files WHERE handle = ?1").bind(1, e.handle).run() ||
        !db_.prepare("DELETE FROM events WHERE handle = ?1").bind(1, e.handle).run())
        return false;
    return spool_.dropUnusedDocuments(documents) && bumpQueue(e.queue);
}

// The statement has to give the handle as its first column; the parameter, when there is one, is
// bound to ?1.
std::vector<int> Queues::eventHandles(std::string_view sql, std::optional<int64_t> parameter) {
    std::vector<int> handles;
    Statement s = db_.prepare(sql);
    if (parameter) s.bind(1, *parameter);
    while (s.step()) handles.push_back(int(s.integer(0)));
    return handles;
}

// The stamp stays within 15 bits because fnQueueStatus returns it as a result, where a negative
// number would read as an error: after 32767 comes 0.
bool Queues::bumpQueue(int queue) {
    const std::string key = "queue_stamp_" + std::to_string(queue);
    return db_.setMeta(key, (db_.meta(key).value_or(0) + 1) & 0x7FFF);
}

// Looks for a free handle from the one after the last given out, wrapping to 1 past the maximum,
// and gives up once every handle was tried. Freed handles are thus not reused at once. Nothing
// reserves the handle until the event row is written, so allocation and saveEvent belong in the
// same change.
int16_t Queues::allocateHandle(int& handle) {
    int64_t next = db_.meta("next_event").value_or(1);
    for (int tries = 0; tries < kMaxEventHandle; ++tries) {
        if (next < 1 || next > kMaxEventHandle) next = 1;
        Statement s = db_.prepare("SELECT 1 FROM events WHERE handle = ?1");
        s.bind(1, next);
        const bool used = s.step();
        if (!used) {
            handle = int(next);
            // The stored value may be one past the maximum; the range test at the top of the loop
            // turns it into 1 the next time.
            return db_.setMeta("next_event", next + 1) ? 0 : kErrManagerFailure;
        }
        ++next;
    }
    return kErrNoFreeHandle;
}

// Sequence numbers start at 1, so 0 can stand for a failed write; submit checks for it before it
// saves the event.
int64_t Queues::nextSequence() {
    int64_t seq = db_.meta("next_seq").value_or(1);
    return db_.setMeta("next_seq", seq + 1) ? seq : 0;
}

// ---- Who sees what --------------------------------------------------------------------------------

int Queues::eventFlag(const EventRow& e, const UserRow& u) const {
    // The order of the tests matters: an administrator's own event is answered as own, not as
    // someone else's. Board numbers start at 1 and mask bits at 0, so an event of board 3 needs
    // bit 2 of receiveBoards. The result -1 means the user does not see the event; cursorRows
    // states the same rule in SQL and has to change along with this one.
    if (e.owner == u.number) return kFlagOwn;
    // A fax that came in belongs to everyone who sees the board that took it.
    if (e.owner == 0 && (u.rights & kRightViewReceived) && e.board >= 1 && e.board <= kMaxBoards &&
        (u.receiveBoards >> (e.board - 1) & 1))
        return kFlagOwn;
    if (u.admin()) return kFlagOthersChangeable;
    if (u.rights & kRightSeeAllEvents) return kFlagOthersReadOnly;
    return -1;
}

bool Queues::mayChangeEvent(const EventRow& e, const UserRow& u) const {
    const int flag = eventFlag(e, u);
    return flag == kFlagOwn || flag == kFlagOthersChangeable;
}

// An event the user may not see gets the same answer as a handle that is not in use, so the reply
// does not give away that it exists.
int16_t Queues::visibleEvent(Call& call, uint16_t handle, EventRow& event) {
    if (handle == 0 || handle > kMaxEventHandle) return kErrNoSuchEvent;
    std::optional<EventRow> e = loadEvent(handle);
    if (!e || eventFlag(*e, call.user) < 0) return kErrNoSuchEvent;
    event = std::move(*e);
    return 0;
}

// Gives up to `count` visible events strictly beyond `from`, nearest first, so the event at `from`
// itself is not repeated. Visibility is filtered inside the query, so LIMIT counts rows the user
// may see and a short result means the queue has no more in that direction.
std::vector<EventRow> Queues::cursorRows(const UserRow& u, int queue, int64_t from, bool forward, int count) {
    auto query = [](bool forward) {
        return std::string("SELECT ") + kEventColumns + " FROM events WHERE queue = ?1 AND seq " +
               (forward ? ">" : "<") +
               " ?2 AND (?3 OR owner = ?4 OR (owner = 0 AND ?5 AND board BETWEEN 1 AND 16 "
               "AND ((?6 >> (board - 1)) & 1))) ORDER BY seq " +
               (forward ? "ASC" : "DESC") + " LIMIT ?7";
    };
    static const std::string next = query(true), previous = query(false);
    Statement s = db_.prepare(forward ? next : previous);
    const bool all = u.admin() || (u.rights & kRightSeeAllEvents);
    s.bind(1, queue)
        .bind(2, from)
        .bind(3, all ? 1 : 0)
        .bind(4, u.number)
        .bind(5, (u.rights & kRightViewReceived) ? 1 : 0)
        .bind(6, u.receiveBoards)
        .bind(7, count);
    std::vector<EventRow> rows;
    while (s.step()) rows.push_back(readEventRow(s));
    return rows;
}

// ---- 11h, A0h, A1h, A2h ---------------------------------------------------------------------------

int16_t Queues::fnQueueStatus(Call& call) {
    const int queue = call.request.regs.dx & 0xFF;
    if (queue > 2) return kErrBadValue;
    // A queue without a stored stamp answers 0.
    return int16_t(db_.meta("queue_stamp_" + std::to_string(queue)).value_or(0) & 0x7FFF);
}

namespace {
// The header goes to the start of the reply buffer, which must already be large enough, as the
// copy does not grow it. CX carries the flag in its high byte and the queue in its low byte: flag
// 1 in queue 2 gives 0102h.
void answerEvent(cas::Reply& reply, const EventRow& e, int flag, uint8_t queue) {
    const auto header = cas::recordBytes(e.header);
    std::copy(header.begin(), header.end(), reply.buffer.begin());
    reply.regs.bx = uint16_t(e.handle);
    reply.regs.cx = uint16_t(uint8_t(flag) << 8 | queue);
}
} // namespace

int16_t Queues::fnFindEvent(Call& call) {
    const uint8_t queue = call.request.regs.cx & 0xFF, direction = call.request.regs.cx >> 8;
    if (queue > 2 || direction > 1) return kErrBadValue;
    const bool forward = direction == 1;
    EventRow e;
    if (call.request.regs.bx == 0) {
        // With BX 0 the search starts outside all sequence numbers: forward it finds the oldest
        // event the user sees, backward the newest.
        std::vector<EventRow> found =
            cursorRows(call.user, queue, forward ? INT64_MIN : INT64_MAX, forward, 1);
        if (found.empty()) return kErrNoFurtherEvent;
        e = std::move(found[0]);
    } else {
        if (int16_t rc = visibleEvent(call, call.request.regs.bx, e)) return rc;
        if (e.queue != queue) return kErrNoSuchEvent;
    }
    // A new cursor replaces the one this connection had in the queue, along with its direction and
    // whatever was read ahead. It is set even for an event found by its handle, so stepping goes
    // on from there.
    QueueCursor cursor;
    cursor.seq = e.seq;
    cursor.forward = forward;
    cursors_[{call.request.connection, queue}] = std::move(cursor);
    answerEvent(call.reply, e, eventFlag(e, call.user), queue);
    return 0;
}

int16_t Queues::fnStepEvent(Call& call) {
    const uint8_t queue = call.request.regs.cx & 0xFF;
    if (queue > 2) return kErrBadValue;
    auto found = cursors_.find({call.request.connection, queue});
    // Stepping needs an earlier successful find on the same connection and queue, which sets place
    // and direction.
    if (found == cursors_.end()) return kErrNoFurtherEvent;
    QueueCursor& cursor = found->second;
    // A client stepping through a queue gets the events behind the cursor read a few at a time;
    // they are read again once any event was written or the caller's rights changed.
    const QueueCursor::Viewer viewer{call.user.number, call.user.rights, call.user.receiveBoards};
    if (cursor.next >= cursor.ahead.size() || cursor.version != version_ || !(cursor.viewer == viewer)) {
        // Reading resumes from the last event answered, even if that event is gone by now. With
        // the cursor at 5 and events 8 and 9 ahead, deleting 8 changes the version, and the new
        // read gives 9.
        cursor.ahead = cursorRows(call.user, queue, cursor.seq, cursor.forward, kReadAhead);
        cursor.next = 0;
        cursor.version = version_;
        cursor.viewer = viewer;
    }
    // The cursor stays in place at the end of the queue, so a later step can still find an event
    // that came in since.
    if (cursor.next >= cursor.ahead.size()) return kErrNoFurtherEvent;
    const EventRow& e = cursor.ahead[cursor.next++];
    cursor.seq = e.seq;
    answerEvent(call.reply, e, eventFlag(e, call.user), queue);
    return 0;
}

// Reads by handle in whatever queue the event is, and reports that queue in CX; the cursors are
// not touched.
int16_t Queues::fnReadEvent(Call& call) {
    EventRow e;
    if (int16_t rc = visibleEvent(call, call.request.regs.bx, e)) return rc;
    answerEvent(call.reply, e, eventFlag(e, call.user), uint8_t(e.queue));
    return 0;
}

// ---- 07h and B7h ----------------------------------------------------------------------------------

std::vector<uint8_t> Queues::storedControlFile(const EventRow& e, const std::vector<EventFile>& files) {
    // The control file is built anew from the saved header, cover and records, so it shows the
    // event as it stands now. The records follow the order of `files`, which loadFiles sorts by
    // number.
    ControlFile file;
    file.header = e.header;
    file.cover = e.cover;
    for (const EventFile& f : files) file.records.push_back(f.record);
    return cas::writeControlFile(file);
}

// CX chooses the file: the number for all pages is rendered, 0 gives the control file, and any
// other number opens the stored document itself.
int16_t Queues::fnOpenFile(Call& call) {
    const uint16_t number = call.request.regs.cx;
    if (number == cas::kPagesFileNumber)
        return exportFile(call, [&](const EventRow& e, ChildDrawings& drawings, int& fd) {
            return printing_.pagesFile(e, drawings, fd);
        });
    EventRow e;
    if (int16_t rc = visibleEvent(call, call.request.regs.bx, e)) return rc;
    int fd = -1;
    if (number == 0) {
        fd = spool_.sealedFile(storedControlFile(e, loadFiles(e.handle)));
        if (fd < 0) return kErrManagerFailure;
    } else {
        const std::optional<EventFile> f = loadFile(e.handle, number);
        if (!f || f->document == 0) return kErrNoSuchFile;
        std::optional<DocumentRow> d = spool_.loadDocument(f->document);
        if (!d) return kErrNoSuchFile;
        // A descriptor that is open keeps the contents readable even if the event and its document
        // are deleted afterwards.
        fd = ::open((spool_.path() + "/docs/" + d->file).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            spool_.log("cannot open the document " + d->file + ": " + std::strerror(errno));
            return kErrNoSuchFile;
        }
    }
    call.reply.descriptor = fd;
    call.reply.regs.bx = 0;
    return 0;
}

int16_t Queues::fnOpenFileAsPdf(Call& call) {
    return exportFile(call, [&](const EventRow& e, ChildDrawings& drawings, int& fd) {
        return printing_.pdfFile(e, call.request.regs.cx, drawings, fd);
    });
}

int16_t Queues::fnOpenFileAsTiff(Call& call) {
    return exportFile(call, [&](const EventRow& e, ChildDrawings& drawings, int& fd) {
        return printing_.tiffFile(e, call.request.regs.cx, drawings, fd);
    });
}

// The event is looked up inside the work, since it may be changed or deleted while the lock is let
// go for drawing; each try checks its visibility again. The reply gets the descriptor once the
// file was made, so a failed try leaves none behind in it.
int16_t Queues::exportFile(Call& call, const MadeFile& made) {
    return printing_.withDrawings(call, [&](ChildDrawings& drawings) -> int16_t {
        EventRow e;
        int fd = -1;
        if (int16_t rc = visibleEvent(call, call.request.regs.bx, e)) return rc;
        if (int16_t rc = made(e, drawings, fd)) return rc;
        call.reply.descriptor = fd;
        call.reply.regs.bx = 0;
        return 0;
    });
}

// The name is checked before it is joined to the folder's path. A bad name and a missing file both
// give an empty path.
std::string Queues::serverFilePath(std::string_view name) {
    if (!validFileName(name)) return "";
    return findInDirectory(spool_.path() + "/files", name);
}

int16_t Queues::fnOpenServerFile(Call& call) {
    std::optional<std::string> path = recordText(call.request.buffer);
    if (!path) return kErrMalformed;
    // Server files are asked for with a leading star: "*PRICES.PCX" means PRICES.PCX in the files
    // folder. The form of the name is checked before the right, so a bad name gets its own code
    // even from a user without that right.
    if (path->empty() || (*path)[0] != '*' || !validFileName(path->substr(1))) return kErrBadServerFileName;
    if (!(call.user.rights & kRightServerFiles)) return kErrAccessDenied;
    const std::string file = serverFilePath(path->substr(1));
    if (file.empty()) return kErrNoSuchFile;
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return kErrNoSuchFile;
    call.reply.descriptor = fd;
    call.reply.regs.bx = 0;
    return 0;
}

// ---- Submission: 01h and A3h ----------------------------------------------------------------------

int16_t Queues::readSubmittedDocument(int descriptor, std::vector<uint8_t>& bytes) {
    int16_t rc = readWhole(descriptor, kMaxDocumentBytes, bytes);
    if (rc != 0) spool_.log("a submitted document cannot be read or is larger than the limit");
    return rc;
}

// Counts the fax pages a document will make and refuses one that cannot be read. A file type that
// is neither PCX, DCX nor a modern document is paged as text, where `wide` changes the count. The
// lock may be let go in here, so submit calls this before it opens its change.
int16_t Queues::checkDocument(Call& call, std::span<const uint8_t> bytes, uint8_t fileType, bool wide,
                              int& pages) {
    pages = 0;
    if (fileType == cas::kFilePcx) {
        PcxImage image;
        if (!decodePcx(bytes, image).empty()) return kErrDocumentMismatch;
        // One image can need more than one fax page, so a PCX file does not simply count as 1.
        pages = fittedPageCount(image);
        return 0;
    }
    if (fileType == cas::kFileDcx) {
        std::vector<std::span<const uint8_t>> parts;
        if (!dcxPages(bytes, parts).empty()) return kErrDocumentMismatch;
        for (auto part : parts) {
            PcxImage image;
            if (!decodePcx(part, image).empty()) return kErrDocumentMismatch;
            pages += fittedPageCount(image);
        }
        return pages > int(kMaxDcxPages) ? kErrTooManyPages : 0;
    }
    if (cas::isModernDocument(fileType)) {
        // Read through now, so that the count is known and a bad file refused before the task is
        // queued; others are served while the child reads it.
        size_t count = 0;
        // The limits are copied while the lock is still held, as the options must not be read
        // without it.
        const RenderLimits limits = spool_.options().rendering;
        std::string problem;
        call.withoutLock([&] { problem = countInChild(limits, bytes, fileType, kMaxDcxPages, count); });
        if (problem == kTooManyPages) return kErrTooManyPages;
        if (!problem.empty()) {
            spool_.log("a submitted document is refused: " + problem);
            return kErrDocumentMismatch;
        }
        pages = int(count);
        return 0;
    }
    pages = int(paginateText(bytes, wide).size());
    return pages > int(kMaxDcxPages) ? kErrTooManyPages : 0;
}

// Returns the id of the stored logo, or 0 for none. A logo that is missing, too large or not PCX
// is logged and left out; it does not stop the submission.
int64_t Queues::storeLogo(const std::string& path, bool serverFilesRight) {
    if (path.empty()) return 0;
    std::string file;
    if (path[0] == '*') {
        // Without the right the path stays empty, and the logo is then treated like one that was
        // not found.
        if (serverFilesRight) file = serverFilePath(path.substr(1));
    } else {
        // The logo lives in the CAS directory, where the settings put it; only its name counts.
        const size_t slash = path.find_last_of("\\/:");
        // From "C:\CAS\LOGO.PCX" just LOGO.PCX is kept, cut after the last slash, backslash or
        // colon.
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (validFileName(name)) file = findInDirectory(spool_.casDirectory(), name);
        struct stat st;
        // The file has to belong to the user the manager runs as; one owned by anybody else counts
        // as not found.
        if (!file.empty() && (::stat(file.c_str(), &st) != 0 || st.st_uid != ::geteuid())) file.clear();
    }
    std::vector<uint8_t> bytes;
    PcxImage image;
    // A logo may have at most 1 MiB (1 << 20 bytes).
    if (file.empty() || readPath(file, size_t(1) << 20, bytes) != 0 || !decodePcx(bytes, image).empty()) {
        spool_.log("logo " + path +
                   " not found in the CAS directory or not a PCX file: the cover goes without it");
        return 0;
    }
    return spool_.storeDocument(bytes, cas::kFilePcx, 1);
}

// Date and time both 0 mean at once. A time without a date means today, even when that time has
// passed: 14:00 asked for at 15:00 gives a due time an hour ago. A date without a time means
// midnight at the start of that day.
std::time_t Queues::scheduleOf(const cas::ControlFileHeader& header) {
    const uint16_t date = header.eventDate.get(), time = header.eventTime.get();
    const std::time_t now = spool_.managerNow();
    if (date == 0 && time == 0) return now;
    std::tm t = spool_.managerTime();
    if (date != 0) {
        const cas::DosDate d = cas::unpackDosDate(date);
        t.tm_year = int(d.year) - 1900;
        t.tm_mon = int(d.month) - 1;
        t.tm_mday = int(d.day);
    }
    const cas::DosTime c = cas::unpackDosTime(time);
    t.tm_hour = int(c.hour);
    t.tm_min = int(c.minute);
    t.tm_sec = int(c.second);
    // The flag taken from the current time may be wrong for another date, so mktime is left to
    // find out whether summer time applies.
    t.tm_isdst = -1;
    std::time_t at = std::mktime(&t);
    // A time mktime cannot express makes the event due now.
    return at == -1 ? now : at;
}

// Shared path of 01h and A3h. Descriptor 0 is the control file; for 01h the others are the
// documents. Rights, number, documents and page total are checked first, then the event and its
// files are written under one change. The result is the new handle, or a negative code.
int16_t Queues::submit(Call& call, bool fromEvent) {
    const UserRow& user = call.user;
    const std::vector<int>& descriptors = call.request.descriptors;
    if (descriptors.empty()) return kErrControlUnreadable;
    std::vector<uint8_t> bytes;
    // The limit allows for the largest header, cover and record list plus 64 KiB, so an oversized
    // control file is refused before it is read.
    if (readWhole(descriptors[0], kHeaderSize + kMaxCoverBytes + (kMaxRecords + 1) * kRecordSize + (1 << 16),
                  bytes) != 0)
        return kErrControlUnreadable;
    ControlFile cf;
    if (int16_t rc = parseControlFile(bytes, !fromEvent, cf)) return rc;
    cas::ControlFileHeader& h = cf.header;

    // The rights the task needs.
    const uint8_t type = h.eventType;
    // Fetching by poll needs the poll right; every other type needs the send right.
    if (type == cas::kEventPolledReceive ? !(user.rights & kRightPoll) : !(user.rights & kRightSend))
        return kErrAccessDenied;
    if (h.transferType == cas::kTransferBinary && !(user.rights & kRightBinaryTransfer))
        return kErrAccessDenied;
    // A polled send waits to be called, so it needs neither a number nor a board to dial from.
    if (type != cas::kEventPolledSend) {
        const Dialled d = analyseDialString(cas::fieldText(h.phoneNumber));
        if (!d.valid) return failureCode(kFailBadNumber);
        if (d.international && !(user.rights & kRightInternational)) return failureCode(kFailInternational);
        // The mask keeps the boards that exist: with two boards it is 3, so a user allowed just
        // board 3 (bit 2, value 4) has none to send on.
        if ((user.sendBoards & ((1u << spool_.boardCount()) - 1)) == 0) return kErrNoSuchBoard;
    }

    // The documents: copies of the old event's for A3h, else one per record.
    struct Document {
        cas::FileTransferRecord record;
        std::vector<uint8_t> bytes; // to store
        int64_t existing = 0;       // a document the old event already has
        int pages = 0;
    };
    std::vector<Document> documents;
    if (fromEvent) {
        EventRow old;
        if (int16_t rc = visibleEvent(call, call.request.regs.bx, old)) return rc;
        // Seeing the old event is not enough: its documents go into the new one, so the caller
        // must also be allowed to change it.
        if (!mayChangeEvent(old, user)) return kErrAccessDenied;
        if (descriptors.size() > 1) return kErrMalformed;
        for (const EventFile& f : loadFiles(old.handle)) {
            std::optional<DocumentRow> d = f.document ? spool_.loadDocument(f.document) : std::nullopt;
            // One document that is no longer kept refuses the whole submission, so the new event
            // does not go out with a file missing.
            if (!d) return kErrNoSuchFile;
            // The new event refers to the same stored document and takes over its page count;
            // nothing is read or counted again.
            Document doc{f.record, {}, d->id, d->pages};
            documents.push_back(std::move(doc));
        }
    } else {
        // `next` moves on just for records that bring their document along. Records A, *B and C
        // take descriptor 1 for A and 2 for C, while B comes from the server's files.
        size_t next = 1;
        for (const cas::FileTransferRecord& r : cf.records) {
            Document doc{r, {}, 0, 0};
            const std::string path = cas::fieldText(r.path);
            // An empty path is fine here: the first character of an empty string reads as zero,
            // and the record takes a descriptor.
            if (path[0] == '*') {
                if (!(user.rights & kRightServerFiles)) return kErrAccessDenied;
                if (!validFileName(path.substr(1))) return kErrBadServerFileName;
                const std::string file = serverFilePath(path.substr(1));
                if (file.empty()) return kErrNoSuchFile;
                if (readPath(file, kMaxDocumentBytes, doc.bytes) != 0) return kErrDocumentUnreadable;
            } else {
                if (next >= descriptors.size()) return kErrDocumentUnreadable;
                if (int16_t rc = readSubmittedDocument(descriptors[next++], doc.bytes)) return rc;
            }
            if (int16_t rc = checkDocument(call, doc.bytes, r.fileType, r.textSize == 1, doc.pages))
                return rc;
            documents.push_back(std::move(doc));
        }
        // Descriptors left over mean that records and documents do not match up, so the task is
        // refused.
        if (next != descriptors.size()) return kErrMalformed;
    }
    if (type == cas::kEventSend && documents.empty() && h.coverPage == 0) return kErrNothingToSend;
    // A binary transfer sends files and not pages, so neither its cover nor its documents count
    // and the total stays 0.
    uint32_t total =
        h.coverPage && h.transferType != cas::kTransferBinary ? uint32_t(coverPageCount(cf.coverText())) : 0;
    if (h.transferType != cas::kTransferBinary)
        for (const Document& doc : documents) total += uint32_t(doc.pages);
    if (total > kMaxDcxPages) return kErrTooManyPages;

    Spool::Change change(spool_);
    if (!change.ok()) return spool_.failed();
    int handle = 0;
    // Having no free handle is answered with its own code; a database failure goes through the
    // spool's common failure path.
    if (int16_t rc = allocateHandle(handle)) return rc == kErrManagerFailure ? spool_.failed() : rc;

    EventRow e;
    e.handle = handle;
    e.queue = kSendQueue;
    e.seq = nextSequence();
    e.owner = user.number;
    e.submitted = spool_.managerNow();
    e.due = scheduleOf(h);
    e.cover = cf.cover;
    // The logo is stored inside the change, along with the event that refers to it, and just when
    // the event has a cover.
    e.logo = h.coverPage ? storeLogo(cas::fieldText(h.logoPath), user.rights & kRightServerFiles) : 0;
    h.eventStatus = kStatusWaiting;
    // The header comes from the client, so whatever results it holds are reset; the new event
    // starts with nothing sent and no errors.
    h.connectSeconds = h.connectMinutes = h.connectHours = 0;
    h.pagesSent = 0;
    h.filesSent = 0;
    h.errorCount = 0;
    std::memset(h.remoteCsid, 0, sizeof h.remoteCsid);
    h.fileCount = uint16_t(documents.size());
    // In a task made from an old event the records follow directly after header and cover, so the
    // offset is computed from the cover's real length.
    if (fromEvent) h.firstFileOffset = uint16_t(kHeaderSize + e.cover.size());
    bool ok = true;
    std::vector<EventFile> files;
    for (size_t i = 0; i < documents.size() && ok; ++i) {
        Document& doc = documents[i];
        EventFile f;
        f.number = int(i + 1);
        f.record = doc.record;
        std::memset(f.record.fileStatus, 0, sizeof f.record.fileStatus);
        f.record.pagesSent = 0;
        f.record.pageCount = uint16_t(doc.pages);
        // A reused document keeps the file size its record already had; a new one gets the size of
        // the bytes just read.
        if (doc.existing) {
            f.document = doc.existing;
        } else {
            f.record.fileSize = uint32_t(doc.bytes.size());
            f.document = spool_.storeDocument(doc.bytes, doc.record.fileType, doc.pages);
            // Document 0 means storing failed; the loop is left and the common failure exit below
            // answers.
            if (f.document == 0) {
                ok = false;
                break;
            }
        }
        files.push_back(f);
    }
    h.totalPages = total;
    e.header = h;
    // After the first failure the `ok &&` chains skip the remaining writes, and the change is not
    // committed.
    ok = ok && e.seq != 0 && saveEvent(e);
    for (const EventFile& f : files) ok = ok && saveFile(handle, f);
    if (!ok || !change.commit()) {
        spool_.logError("submission failed: " + db_.lastError());
        return kErrSpoolFailure;
    }
    spool_.log("event " + std::to_string(handle) + " submitted by " + user.name + " for " +
               cas::fieldText(h.phoneNumber));
    return int16_t(handle);
}

int16_t Queues::fnSubmit(Call& call) {
    return submit(call, false);
}

int16_t Queues::fnSubmitFromEvent(Call& call) {
    return submit(call, true);
}

// ---- B1h, B2h, B6h, B8h, A4h ----------------------------------------------------------------------

int16_t Queues::fnCheckDestination(Call& call) {
    // Both texts are cut from fixed places in the record, so the request buffer must hold the
    // whole record before this runs.
    std::span<const uint8_t> raw(call.request.buffer);
    std::optional<std::string> number =
        recordText(raw.subspan(offsetof(cas::DestinationCheckRecord, faxNumber), 47));
    std::optional<std::string> billing =
        recordText(raw.subspan(offsetof(cas::DestinationCheckRecord, billing), 64));
    if (!number || !billing) return kErrMalformed;
    if (uint8_t reason = checkFaxNumber(*number)) return failureCode(reason);
    if (analyseDialString(*number).international && !(call.user.rights & kRightInternational))
        return failureCode(kFailInternational);
    // Bit value 1 of the sending setting makes a billing code compulsory; a field with nothing but
    // spaces counts as empty.
    const bool billingRequired = spool_.setting(kSettingSending) & 1;
    if (billingRequired && billing->find_first_not_of(' ') == std::string::npos)
        return failureCode(kFailBillingRequired);
    return 0;
}

// Mode 1 deletes the event from whatever queue it is in; mode 0 switches a waiting event to held
// and a held one back to waiting.
int16_t Queues::fnEventControl(Call& call) {
    const uint8_t mode = call.request.regs.cx & 0xFF, high = call.request.regs.cx >> 8;
    if (mode > 1 || high != 0) return kErrBadValue;
    EventRow e;
    if (int16_t rc = visibleEvent(call, call.request.regs.bx, e)) return rc;
    if (!mayChangeEvent(e, call.user)) return kErrAccessDenied;
    if (mode == 1) {
        // A call under way for the event ends at once; should the change fail, it goes on.
        Simulation::Cancel cancel(simulation_);
        Spool::Change change(spool_);
        // The steps run in this order and stop at the first failure: calls are cancelled, the rows
        // deleted, the change committed. The cancellation becomes final after the commit and is
        // undone on any failure before it.
        if (!change.ok() || !cancel.callsOf(e.handle) || !deleteEvent(e) || !change.commit()) {
            cancel.undo();
            return spool_.failed();
        }
        cancel.done();
        spool_.log("event " + std::to_string(e.handle) + " deleted by " + call.user.name);
        return 0;
    }
    if (e.queue != kSendQueue || (e.status != kStatusWaiting && e.status != kStatusHeld))
        return kErrEventBusy;
    // Just the header changes, and saveEvent copies it to the status column. e.status keeps the
    // old value, which the log line below uses to tell released from held.
    e.header.eventStatus = int16_t(e.status == kStatusHeld ? kStatusWaiting : kStatusHeld);
    Transaction t(db_);
    if (!t.ok() || !saveEvent(e) || !t.commit()) return spool_.failed();
    spool_.log("event " + std::to_string(e.handle) + (e.status == kStatusHeld ? " released" : " held") +
               " by " + call.user.name);
    return 0;
}

// A missing value leaves that part of the schedule as it is. Both values are checked before either
// is set, and the due time is then worked out anew from the two together. A date of 0 is accepted
// and stands for today. Events outside the send queue, or neither waiting nor held, are refused as
// busy.
int16_t Queues::changeSchedule(Call& call, uint16_t handle, std::optional<uint16_t> time,
                               std::optional<uint16_t> date) {
    EventRow e;
    if (int16_t rc = visibleEvent(call, handle, e)) return rc;
    if (!mayChangeEvent(e, call.user)) return kErrAccessDenied;
    if (e.queue != kSendQueue || (e.status != kStatusWaiting && e.status != kStatusHeld))
        return kErrEventBusy;
    if (date && *date != 0 && !validDosDate(*date)) return kErrBadDate;
    if (time && !validDosTime(*time)) return kErrBadTime;
    if (date) e.header.eventDate = *date;
    if (time) e.header.eventTime = *time;
    e.due = scheduleOf(e.header);
    Transaction t(db_);
    if (!t.ok() || !saveEvent(e) || !t.commit()) return spool_.failed();
    return 0;
}

int16_t Queues::fnReschedule(Call& call) {
    return changeSchedule(call, call.request.regs.bx, call.request.regs.cx, call.request.regs.dx);
}

// Tells which commands would work on the event, limited to the bits the client asked about in CX.
// An event the user sees but may not change answers 0 and no error.
int16_t Queues::fnEventQuery(Call& call) {
    EventRow e;
    if (int16_t rc = visibleEvent(call, call.request.regs.bx, e)) return rc;
    uint16_t word = 0;
    if (mayChangeEvent(e, call.user)) {
        const std::vector<EventFile> files = loadFiles(e.handle);
        // Forwarding reuses the stored documents, and submit refuses an event that has lost one.
        // So all of them must still be there; an event without files does not qualify either.
        const bool kept = !files.empty() && std::all_of(files.begin(), files.end(),
                                                        [](const EventFile& f) { return f.document != 0; });
        const bool received = e.type == cas::kEventReceive || e.type == cas::kEventPolledReceive ||
                              e.type == kEventReceiveFailed;
        if (kept && !received && (call.user.rights & kRightSend)) word |= kQueryForward;
        if (e.queue == kSendQueue && (e.status == kStatusWaiting || e.status == kStatusHeld))
            word |= kQueryReschedule;
    }
    call.reply.regs.cx = uint16_t(word & call.request.regs.cx);
    return 0;
}

int16_t Queues::fnEventFileCommand(Call& call) {
    if ((call.request.regs.cx & 0xFF) != 1) return kErrBadValue;
    // Event and rights are checked inside the work, so every try after a drawing checks them again
    // against the event as it stands then.
    return printing_.withDrawings(call, [&](ChildDrawings& drawings) -> int16_t {
        EventRow e;
        if (int16_t rc = visibleEvent(call, call.request.regs.bx, e)) return rc;
        if (!mayChangeEvent(e, call.user) || !(call.user.rights & kRightServerPrinter))
            return kErrAccessDenied;
        return printing_.printEvent(call, e, drawings);
    });
}

// The cursors are keyed by connection and queue, so without this the three of an ended connection
// would stay in the map.
void Queues::connectionClosed(uint64_t connection) {
    for (int queue = 0; queue < 3; ++queue) cursors_.erase({connection, queue});
}

// ---- ECh ----------------------------------------------------------------------------------------

int16_t Queues::fnServerFiles(Call& call) {
    // BX chooses: 0 lists one name per call and needs the server files right; 1 stores and 2
    // removes a file, both for administrators.
    const uint16_t op = call.request.regs.bx;
    const std::string directory = spool_.path() + "/files";
    if (op == 0) {
        if (!(call.user.rights & kRightServerFiles)) return kErrAccessDenied;
        const std::vector<std::string> names = serverFileNames(directory);
        const uint16_t index = call.request.regs.cx;
        if (index >= names.size()) return kErrNoSuchFile;
        ServerFileRecord out{};
        cas::setField(out.name, names[index]);
        struct stat st;
        // A file that went away since the listing is still answered, with size 0. Sizes beyond 32
        // bits are given as FFFFFFFFh.
        if (::stat((directory + "/" + names[index]).c_str(), &st) == 0)
            out.size = uint32_t(std::min<off_t>(st.st_size, 0xFFFFFFFF));
        std::fill(call.reply.buffer.begin(), call.reply.buffer.end(), 0);
        const auto bytes = cas::recordBytes(out);
        std::copy(bytes.begin(), bytes.end(), call.reply.buffer.begin());
        // CX returns the index to ask for next. With three files, index 0 answers 1, and index 2,
        // the last, answers FFFFh.
        call.reply.regs.cx = index + 1u < names.size() ? uint16_t(index + 1) : 0xFFFF;
        return 0;
    }
    if (op > 2) return kErrBadValue;
    if (!call.user.admin()) return kErrAccessDenied;
    std::optional<std::string> name =
        recordText(std::span<const uint8_t>(call.request.buffer).subspan(0, sizeof(ServerFileRecord::name)));
    if (!name) return kErrMalformed;
    if (!validFileName(*name)) return kErrBadServerFileName;
    if (op == 2) {
        const std::string path = serverFilePath(*name);
        if (path.empty() || ::unlink(path.c_str()) != 0) return kErrNoSuchFile;
        spool_.log("server file " + *name + " removed by " + call.user.name);
        return 0;
    }
    // A store brings exactly one descriptor, the contents; the name comes from the buffer.
    if (call.request.descriptors.size() != 1) return kErrDocumentUnreadable;
    std::vector<uint8_t> bytes;
    if (int16_t rc = readSubmittedDocument(call.request.descriptors[0], bytes)) return rc;
    // Written aside and renamed into place, so a reader never sees half a file.
    const std::string temporary = directory + "/.incoming-" + std::to_string(::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return kErrSpoolFailure;
    const bool written = writeAll(fd, bytes.data(), bytes.size());
    // A file already there under another case is replaced under its old name: storing "logo.pcx"
    // over "LOGO.PCX" leaves a single file, LOGO.PCX.
    const std::string existing = serverFilePath(*name);
    const std::string target = existing.empty() ? directory + "/" + *name : existing;
    // close comes first, so the descriptor is released in every case and a late write error still
    // stops the rename. If any step fails, the temporary file goes and the file already in place
    // stays as it was.
    if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return kErrSpoolFailure;
    }
    spool_.log("server file " + *name + " stored by " + call.user.name);
    return 0;
}

} // namespace manager
