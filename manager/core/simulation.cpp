// The simulated fax hardware: boards that dial waiting tasks and send them page by page in
// simulated time, the network of stations they reach, and calls that come in.
//
// A call goes through dialling, training, its pages and closing; each step is one transaction,
// and the end of a call (the task to the log, the fax that arrived to the receive queue) is one
// transaction as well, so a kill at any moment loses nothing that was done and repeats nothing.
#include "manager/core/simulation.h"
#include "common/cas/document_kind.h"
#include "manager/core/control_file.h"
#include "manager/core/document_child.h"
#include "manager/core/documents.h"
#include "manager/core/errors.h"
#include "manager/core/fax_tiff.h"
#include "manager/core/private_functions.h"
#include "manager/core/queues.h"
#include "manager/core/text.h"
#include "manager/core/users.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace manager {

namespace {

// Lengths of a call's phases in seconds; they only set when a transfer's next step falls due.
constexpr int kRingSeconds = 10, kBusySeconds = 5, kNoAnswerSeconds = 45, kUnknownSeconds = 5;
constexpr int kTrainingSeconds = 8, kClosingSeconds = 3, kHangUpSeconds = 2, kIncomingRingSeconds = 5;
// Indexed by the speed setting: the default of 3 gives 9600. bitsPerSecond cuts larger settings to
// the last entry.
constexpr int kSpeeds[] = {2400, 4800, 7200, 9600, 12000, 14400, 14400};

enum : uint8_t { kFileWaiting = 0, kFileSending = 1, kFileDone = 2 };

// The first byte is the state, the four after it the byte count, low byte first.
void setFileStatus(cas::FileTransferRecord& r, uint8_t status, uint32_t bytes) {
    r.fileStatus[0] = status;
    cas::storeLe32(r.fileStatus + 1, bytes);
}

// A fine page sent to a machine without fine resolution: every other row, as fax machines do.
PcxImage standardOf(const PcxImage& fine) {
    // The height rounds up so that an odd last row is kept: 5 rows become 3, taken from rows 0, 2
    // and 4. The width is unchanged, so a whole stride can be copied.
    PcxImage out{Bitmap(fine.page.width, (fine.page.height + 1) / 2), fine.hdpi, kStandardVdpi};
    for (int y = 0; y < out.page.height; ++y)
        std::memcpy(out.page.row(y), fine.page.row(2 * y), size_t(fine.page.stride));
    return out;
}

// Translates the protocol's failure into the reason byte that retryCodes is searched for and that
// failureCode turns into an event status.
uint8_t failureReason(FaxFailure f) {
    switch (f) {
    case FaxFailure::None:
        return 0;
    case FaxFailure::NoFax:
        return kFailVoice;
    case FaxFailure::Negotiation:
        return kFailNegotiation;
    case FaxFailure::Format:
        return kFailFormatRefused;
    case FaxFailure::NotReceiving:
        return kFailNotReceiving;
    case FaxFailure::PageRefused:
        return kFailPageRefused;
    case FaxFailure::NoResponse:
        return kFailNoResponse;
    case FaxFailure::LineDropped:
        return kFailLineDropped;
    case FaxFailure::TooManyErrors:
        return kFailTooManyErrors;
    case FaxFailure::Document:
        return kFailConversion;
    case FaxFailure::Unknown:
        break;
    }
    return kFailUnknown;
}

} // namespace

// The fax call of a transfer and the folder of its page files, removed with it.
struct Simulation::FaxLine {
    explicit FaxLine(const std::string& lines) : dir("call", lines) {}
    // Declared before the call, so it is destroyed after it: the call lets go of its files before
    // the folder is removed.
    ScratchDirectory dir;
    std::unique_ptr<FaxCall> call;
    // Kept in full because a step that is undone goes back to an earlier Transfer::recorded and
    // must find the events from there on again.
    std::vector<FaxEvent> events; // all of the call's so far
    // Not undone with a failed step, since copies of a transfer share the line; the same seconds
    // are therefore not run twice.
    std::time_t ranTo = 0;        // the moment the line has run up to
    std::string receivedFile() const { return dir.path() + "/received.tif"; }
};

// ---- Settings the boards obey ---------------------------------------------------------------------

std::vector<uint8_t> Simulation::retryCodes(bool delays) {
    const cas::CodeListRecord record = spool_.codeLists();
    const uint8_t* list = delays ? record.numbers : record.codes;
    // A list ends at its first zero byte, or after 32 bytes when it is full.
    return std::vector<uint8_t>(list, std::find(list, list + 32, 0));
}

int Simulation::bitsPerSecond() {
    return kSpeeds[std::min<uint16_t>(spool_.setting(kSettingSpeed), 6)];
}

bool Simulation::keepDocuments() {
    return spool_.setting(kSettingKeepDocuments) == 1;
}

// Rounded up and at least one second: at 9600 bit/s, 9601 bits take 2 seconds and a page of no
// bits still takes 1.
int Simulation::pageSeconds(const Bitmap& page) {
    const uint64_t bps = uint64_t(bitsPerSecond());
    return int(std::max<uint64_t>(1, (faxCodeBits(page) + bps - 1) / bps));
}

// Stamps the header with the manager's clock. A tm counts years from 1900 and months from 0, hence
// the additions.
void Simulation::packNow(cas::ControlFileHeader& h) {
    const std::tm t = spool_.managerTime();
    h.eventDate = cas::packDosDate(unsigned(t.tm_year + 1900), unsigned(t.tm_mon + 1), unsigned(t.tm_mday));
    h.eventTime = cas::packDosTime(unsigned(t.tm_hour), unsigned(t.tm_min), unsigned(t.tm_sec));
}

// ---- Boards ---------------------------------------------------------------------------------------

bool Simulation::setBoard(int board, char state, std::string_view sender, std::string_view destination,
                          std::string_view phone) {
    // States used here are 'I' idle, 'D' dialling, 'S' sending, 'R' receiving and 'A' hanging up.
    // An incoming call shows 'R' from its first ring. Names are cut to 79 characters and the
    // number to 51.
    return db_
        .prepare("UPDATE boards SET state = ?2, sender = ?3, destination = ?4, phone = ?5 WHERE number = ?1")
        .bind(1, board)
        .bind(2, std::string_view(&state, 1))
        .bind(3, sender.substr(0, 79))
        .bind(4, destination.substr(0, 79))
        .bind(5, phone.substr(0, 51))
        .run();
}

// Bit 0 lets the board send, bit 1 lets it receive. A board that isn't in the table gives 0 and so
// does neither.
int Simulation::boardMode(int board) {
    Statement s = db_.prepare("SELECT mode FROM boards WHERE number = ?1");
    s.bind(1, board);
    int mode = s.step() ? int(s.integer(0)) : 0;
    return mode;
}

// Judged by the transfers in memory, not by the state column. A board that answers a call from
// another of our boards is taken as well.
bool Simulation::boardIdle(int board) const {
    for (const auto& [id, t] : transfers_)
        if (!t.finished && (t.board == board || t.answerBoard == board)) return false;
    return true;
}

// The board that takes a call to one of our own numbers: the one called when it is free to
// receive, else any other that is (the boards share the lines), else none: busy.
int Simulation::answeringBoard(std::string_view digits, int caller) {
    int called = 0;
    const std::vector<std::pair<int, std::string>> boards = boardNumbers();
    for (const auto& [number, station] : boards)
        if (numberMatches(digitsOf(station), digits)) called = number;
    // The calling board is left out, as it can't answer itself.
    auto free = [&](int b) { return b != caller && (boardMode(b) & 2) && boardIdle(b); };
    if (called && free(called)) return called;
    for (const auto& [number, station] : boards)
        if (free(number)) return number;
    return 0;
}

// ---- Recovery and the loop -------------------------------------------------------------------------

void Simulation::recover() {
    std::error_code ignored;
    std::filesystem::remove_all(spool_.path() + "/lines", ignored); // page files of calls cut off
    // The boards and all interrupted events are reset in one transaction.
    Spool::Change change(spool_);
    bool ok = change.ok() &&
              db_.prepare("UPDATE boards SET state = 'I', sender = '', destination = '', phone = ''").run();
    // Statuses 1, 2 and 5 are dialling, transmitting and polling. This also finds a document held
    // for polling that was being fetched, since connectTransfer marks it as transmitting.
    const std::vector<int> handles =
        queues_.eventHandles("SELECT handle FROM events WHERE queue = 0 AND status IN (1, 2, 5)");
    for (int handle : handles) {
        std::optional<EventRow> e = queues_.loadEvent(handle);
        if (!e) {
            ok = false;
            break;
        }
        // The call was cut off: the task waits again, from its first page.
        e->header.eventStatus = kStatusWaiting;
        e->header.pagesSent = 0;
        e->header.filesSent = 0;
        ok = ok && queues_.saveEvent(*e);
        // Each file goes back to waiting along with its event, so its counters match a call that
        // starts from the first page. The attempts already made stay counted.
        for (EventFile f : queues_.loadFiles(handle)) {
            setFileStatus(f.record, kFileWaiting, 0);
            f.record.pagesSent = 0;
            ok = ok && queues_.saveFile(handle, f);
        }
    }
    if (!handles.empty())
        spool_.log(std::to_string(handles.size()) + " call(s) under way when the manager stopped wait again");
    if (!ok || !change.commit()) spool_.logError("cannot reset the boards: " + db_.lastError());
}

// Returns at once when nothing runs or the caller has no lock that could be let go. The wait
// releases the lock, so whatever the caller read before may have changed; `relocked` is called to
// tell it so.
void Simulation::waitUntilIdle(HeldLock& held) {
    if (!running_ || !held.lock) return;
    idle_.wait(*held.lock, [this] { return !running_; });
    if (held.relocked) held.relocked();
}

void Simulation::simulate(std::time_t until, HeldLock& held) {
    if (running_) return; // one under way let go of the lock to draw; it goes on from where it is
    running_ = true;
    // Clears the flag on every way out, exceptions included, and wakes those in waitUntilIdle;
    // otherwise they would wait forever and no later call would simulate.
    struct Idle {
        Simulation& simulation;
        ~Idle() {
            simulation.running_ = false;
            simulation.idle_.notify_all();
        }
    } idle{*this};
    purgeLog();
    // A bound on the steps, so that a run can't go on without end.
    for (int steps = 0; steps < 1000000; ++steps) {
        const std::time_t now = spool_.hostNow();
        if (!stepDue(now, held)) break;
        const std::time_t next = nextActivity(now);
        // On the real clock one pass is enough, as time moves by itself. On the virtual clock the
        // loop goes on while something falls due by `until`.
        if (next == 0 || next > until || spool_.options().clock != ClockMode::Virtual) break;
        // Simulated time passes in steps, each to the next moment something happens.
        spool_.setVirtualNow(next);
    }
}

// The next moment after `now` at which a phase ends or a task falls due, 0 when there is none.
// Things already due don't count: a task that waits for a free board would otherwise hold the
// virtual clock where it is.
std::time_t Simulation::nextActivity(std::time_t now) {
    std::time_t next = 0;
    for (const auto& [id, t] : transfers_)
        if (!t.finished && t.phaseEnd > now && (next == 0 || t.phaseEnd < next)) next = t.phaseEnd;
    // Types 0 and 3 are the events that dial. Due times are in the manager's clock, so the offset
    // is added for the query and hostTimeOf takes the answer back.
    Statement s = db_.prepare(
        "SELECT MIN(due) FROM events WHERE queue = 0 AND status = 0 AND type IN (0, 3) AND due > ?1");
    s.bind(1, int64_t(now) + spool_.managerOffset());
    if (s.step() && !s.isNull(0)) {
        const std::time_t due = spool_.hostTimeOf(s.integer(0));
        if (due > now && (next == 0 || due < next)) next = due;
    }
    return next;
}

bool Simulation::stepDue(std::time_t now, HeldLock& held) {
    // Kept for the whole pass, so a step that is tried again finds the pages drawn for it.
    std::map<int, ChildDrawings> drawn; // by transfer
    for (;;) {
        Transfer* due = nullptr;
        // The transfer whose phase ended first goes first, which keeps the steps in the order of
        // simulated time when several are overdue.
        for (auto& [id, t] : transfers_)
            if (!t.finished && t.phaseEnd <= now && (!due || t.phaseEnd < due->phaseEnd)) due = &t;
        if (!due) break;
        ChildDrawings& drawings = drawn[due->id];
        // The call as it stood: a step that cannot be recorded is undone, in memory too, and
        // comes again on the next tick.
        const Transfer before = *due;
        bool stepped = false;
        {
            // The inner block closes the transaction before the transfer is put back or the lock
            // is let go for drawing.
            Spool::Change change(spool_);
            stepped = change.ok() && advanceTransfer(*due, now, drawings) && change.commit();
        }
        if (!stepped) {
            *due = before;
            if (drawings.wanting()) {
                // The connection wants documents drawn in a child, which may take its whole
                // deadline: they are drawn with the lock let go and no transaction open, and the
                // step is tried again on what stands then (its event may be gone meanwhile).
                const RenderLimits limits = spool_.options().rendering;
                // Other threads may change the transfers while the lock is free, so `due` must not
                // be used after this; the loop looks for the next due transfer anew.
                held.without([&] { drawings.drawWanted(limits); });
                if (rendersStopped()) return false; // the call waits again after the restart
                continue;
            }
            spool_.logError("a call's step could not be recorded and comes again: " + db_.lastError());
            // Stops at the first step that can't be written rather than trying it again at once.
            // New calls are still looked for below.
            break;
        }
        // `due` may point to an erased element from here on.
        std::erase_if(transfers_, [](const auto& item) { return item.second.finished; });
    }
    // Incoming calls come first and so have first choice of the boards that both send and receive.
    startIncomingCalls(now);
    startDueCalls(now);
    return true;
}

// Zero days keeps the log for good. At most 500 entries go at a time, in one transaction, and
// later runs take the rest.
void Simulation::purgeLog() {
    const uint16_t days = spool_.setting(kSettingLogDays);
    if (days == 0) return;
    const std::vector<int> old =
        queues_.eventHandles("SELECT handle FROM events WHERE queue = 2 AND finished < ?1 LIMIT 500",
                             int64_t(spool_.managerNow()) - int64_t(days) * 86400);
    if (old.empty()) return;
    Spool::Change change(spool_);
    bool ok = change.ok();
    for (int handle : old) {
        std::optional<EventRow> e = queues_.loadEvent(handle);
        ok = ok && e && queues_.deleteEvent(*e);
    }
    spool_.log(std::to_string(old.size()) + " log entries older than " + std::to_string(days) +
               " days removed");
    if (!ok || !change.commit()) spool_.logError("cannot remove old log entries: " + db_.lastError());
}

// ---- Starting calls -------------------------------------------------------------------------------

auto Simulation::reached(const EventRow& e) -> Reached {
    const Dialled d = analyseDialString(cas::fieldText(e.header.phoneNumber));
    Reached r;
    r.valid = d.valid;
    r.digits = d.digits;
    if (!d.valid) return r;
    // A number dialled by name is looked up among the stations only, even if its digits are those
    // of one of our boards.
    r.ownBoard = d.name.empty() && ownNumber(d.digits);
    if (!r.ownBoard) r.station = findStation(d);
    return r;
}

// Fixes only how long the dialling lasts; dialOutcome decides the result when that time is over. A
// number that isn't valid has no station either and so takes the time of an unknown one.
int Simulation::dialSeconds(const EventRow& e) {
    const Reached r = reached(e);
    if (r.ownBoard) return kRingSeconds;
    if (!r.station) return kUnknownSeconds;
    return r.station->answer == kStationBusy       ? kBusySeconds
           : r.station->answer == kStationNoAnswer ? kNoAnswerSeconds
                                                   : kRingSeconds;
}

// Runs inside the caller's transaction. The transfer enters the map only when the event and the
// board are both written, but the caller's commit may still fail after that.
bool Simulation::startCall(int board, EventRow& e, std::time_t now) {
    Transfer t;
    t.id = nextTransfer_++;
    t.kind = e.type == cas::kEventPolledReceive ? TransferKind::Poll : TransferKind::Send;
    t.handle = e.handle;
    t.board = board;
    t.binary = e.header.transferType == cas::kTransferBinary;
    t.vdpi = e.header.transferType == cas::kTransferStandard ? kStandardVdpi : kFineVdpi;
    t.phase = Phase::Dialling;
    t.phaseEnd = now + dialSeconds(e);
    e.header.eventStatus = kStatusDialling;
    // Counted when dialling begins, so the first call is attempt 1; failTransfer relies on that
    // when it picks a delay.
    e.attempts += 1;
    e.board = board;
    const bool ok = queues_.saveEvent(e) &&
                    setBoard(board, 'D', cas::fieldText(e.header.senderName),
                             cas::fieldText(e.header.destinationName), cas::fieldText(e.header.phoneNumber));
    if (ok) transfers_[t.id] = std::move(t);
    return ok;
}

void Simulation::startDueCalls(std::time_t now) {
    for (int board = 1; board <= spool_.boardCount(); ++board) {
        // The board must be allowed to send and have no transfer of its own.
        if (!(boardMode(board) & 1) || !boardIdle(board)) continue;
        // The 64 tasks longest due, earliest first. More than one is needed because the first ones
        // may belong to users who can't use this board.
        const std::vector<int> due =
            queues_.eventHandles("SELECT handle FROM events WHERE queue = 0 AND status = 0 AND "
                                 "type IN (0, 3) AND due <= ?1 ORDER BY due, seq LIMIT 64",
                                 int64_t(now) + spool_.managerOffset());
        for (int handle : due) {
            std::optional<EventRow> e = queues_.loadEvent(handle);
            if (!e) continue;
            std::optional<UserRow> owner = users_.userByNumber(e->owner);
            // A task without a known owner may use any board.
            const uint16_t mask = owner ? owner->sendBoards : 0xFFFF;
            // Board 1 is bit 0: with the mask 5, boards 1 and 3 may send and board 2 may not.
            if (!(mask >> (board - 1) & 1)) {
                // Goes on another board; fails only when none of its boards sends at all.
                bool any = false;
                // Asks whether a board allowed to this user sends at all, busy or not. If one
                // does, the task simply waits for it.
                for (int b = 1; b <= spool_.boardCount() && !any; ++b)
                    any = (mask >> (b - 1) & 1) && (boardMode(b) & 1);
                if (any) continue;
                Spool::Change change(spool_);
                ++e->attempts;
                if (!change.ok() || !finishEvent(*e, failureCode(kFailNoBoard)) || !change.commit()) {
                    spool_.logError("cannot record a failed task: " + db_.lastError());
                    return;
                }
                continue;
            }
            Spool::Change change(spool_);
            if (!change.ok() || !startCall(board, *e, now) || !change.commit()) {
                transfers_.erase(nextTransfer_ - 1);
                spool_.logError("cannot start a call: " + db_.lastError());
                return;
            }
            // One call for each board; the next board makes its own query.
            break;
        }
    }
}

void Simulation::startIncomingCalls(std::time_t now) {
    std::vector<std::tuple<int64_t, std::string, int>> waiting;
    {
        // The rows are read in full and the statement closed before the loop below writes to the
        // same table.
        Statement s = db_.prepare("SELECT id, from_number, transfer FROM incoming ORDER BY id");
        while (s.step()) waiting.emplace_back(s.integer(0), s.text(1), int(s.integer(2)));
    }
    for (const auto& [id, from, transfer] : waiting) {
        bool served = false;
        // The row stays in the table until its call ends, so a call under way must be recognised
        // here or it would be answered again.
        for (const auto& [tid, t] : transfers_) served = served || (!t.finished && t.incoming == id);
        if (served) continue;
        if (spool_.setting(kSettingRefuseCalls)) {
            // Calls are not answered: the log keeps a note of it.
            Spool::Change change(spool_);
            // Never enters the map: failTransfer writes the log entry and removes the row within
            // this one transaction.
            Transfer t;
            t.kind = TransferKind::Incoming;
            t.incoming = id;
            t.from = from;
            if (!change.ok() || !failTransfer(t, kFailNoAnswer, now) || !change.commit()) {
                spool_.logError("cannot record a refused call: " + db_.lastError());
                return;
            }
            continue;
        }
        int board = 0;
        // The lowest-numbered idle board that may receive.
        for (int b = 1; b <= spool_.boardCount() && !board; ++b)
            if ((boardMode(b) & 2) && boardIdle(b)) board = b;
        if (!board) return; // the caller holds the line until a board is free
        Spool::Change change(spool_);
        if (!change.ok()) return;
        Transfer t;
        t.id = nextTransfer_++;
        t.kind = TransferKind::Incoming;
        t.incoming = id;
        t.board = board;
        t.from = from;
        t.vdpi = transfer == cas::kTransferStandard ? kStandardVdpi : kFineVdpi;
        t.phase = Phase::Dialling;
        t.phaseEnd = now + kIncomingRingSeconds;
        if (!setBoard(board, 'R', from, spool_.serverName(), from) || !change.commit()) {
            spool_.logError("cannot answer a call: " + db_.lastError());
            return;
        }
        // Added only after the commit. If that fails the row is still waiting and the call is
        // tried again on a later pass.
        transfers_[t.id] = std::move(t);
    }
}

// ---- A call's steps -------------------------------------------------------------------------------

bool Simulation::advanceTransfer(Transfer& t, std::time_t now, ChildDrawings& drawings) {
    switch (t.phase) {
    case Phase::Dialling:
        return connectTransfer(t, now, drawings);
    case Phase::Call:
        return runFaxCall(t, now);
    case Phase::Training:
        // Training ends here. The time set is that of the first page, which counts as sent only
        // when that time is over.
        t.phase = Phase::Pages;
        if (t.pages.empty()) {
            t.phase = Phase::Closing;
            t.phaseEnd = now + kClosingSeconds;
        } else {
            t.phaseEnd = now + t.pages[0].seconds;
        }
        return true;
    case Phase::Pages:
        // pageDone moves `done` on, so the test below already looks at the next page.
        if (!pageDone(t)) return false;
        if (t.done < t.pages.size()) {
            t.phaseEnd = now + t.pages[t.done].seconds;
        } else {
            t.phase = Phase::Closing;
            t.phaseEnd = now + kClosingSeconds;
        }
        return true;
    case Phase::Closing:
        return completeTransfer(t, now);
    case Phase::HangingUp:
        // The hang-up time is over, and the dialling board becomes idle.
        return freeBoards(t, false, now);
    }
    return true;
}

// Zero means connected, and then the transfer holds either the answering board or the station's
// number. Any other value is the reason of the failure. The answering board is picked now, when
// dialling is over, so a line that was free at the start may be busy.
uint8_t Simulation::dialOutcome(const EventRow& e, Transfer& t) {
    const Reached r = reached(e);
    if (!r.valid) return kFailBadNumber;
    if (r.ownBoard) {
        if (spool_.setting(kSettingRefuseCalls)) return kFailNoAnswer;
        t.answerBoard = answeringBoard(r.digits, t.board);
        return t.answerBoard ? 0 : kFailBusy;
    }
    if (!r.station) return kFailUnknownStation;
    if (r.station->answer == kStationBusy) return kFailBusy;
    if (r.station->answer == kStationNoAnswer) return kFailNoAnswer;
    t.station = r.station->number;
    return 0;
}

// The step at the end of dialling: finds who answers, prepares the pages and puts them on the
// line. It may run twice for one call, since documents that need a child process make it return
// false until they are drawn. Whatever it wrote before that is undone with the transaction.
bool Simulation::connectTransfer(Transfer& t, std::time_t now, ChildDrawings& drawings) {
    std::string problem;
    if (t.kind == TransferKind::Incoming) {
        const int64_t document = incomingDocument(t.incoming);
        std::optional<DocumentRow> d = spool_.loadDocument(document);
        std::vector<uint8_t> bytes;
        std::vector<Bitmap> pages;
        if (!d || !spool_.readDocument(document, bytes)) {
            problem = "the document of the call is gone";
        } else {
            problem = renderDocument(*d, bytes, false, t.vdpi, drawings, pages);
        }
        if (drawings.wanting()) return false; // drawn first, then the step comes again
        if (!problem.empty()) {
            spool_.log("incoming call from " + t.from + ": " + problem);
            return failTransfer(t, kFailConversion, now);
        }
        for (const Bitmap& p : pages)
            t.pages.push_back(OutPage{encodePcx(p, kFaxHdpi, t.vdpi), pageSeconds(p), 0});
        // Pages go on the simulated line; a document that gave none only runs through the timed
        // phases.
        if (!t.pages.empty()) return startFaxCall(t, now);
        t.connected = now;
        t.phase = Phase::Training;
        t.phaseEnd = now + kTrainingSeconds;
        return true;
    }

    std::optional<EventRow> e = queues_.loadEvent(t.handle);
    // The event was removed while the call was dialling, so the board only hangs up.
    if (!e) return freeBoards(t, true, now);
    if (uint8_t reason = dialOutcome(*e, t)) return failTransfer(t, reason, now);
    // What goes over the line: the task's own pages, or for a poll what the other end holds.
    std::vector<EventFile> files;
    // A copy, because a poll replaces what is drawn while `e` stays the poll request itself.
    EventRow source = *e;
    if (t.kind == TransferKind::Send) {
        files = queues_.loadFiles(e->handle);
        // Bit 0 of the line setting allows binary transfers; it is tested only where one of our
        // own boards answers.
        if (t.binary && t.answerBoard && !(spool_.setting(kSettingLine) & 1))
            return failTransfer(t, kFailNoBinaryTransfer, now);
    } else if (t.answerBoard) {
        // Type 2 events don't dial but wait to be fetched. The oldest one still waiting is taken.
        const std::vector<int> held =
            queues_.eventHandles("SELECT handle FROM events WHERE queue = 0 AND type = 2 AND "
                                 "status = 0 ORDER BY seq LIMIT 1");
        t.polledSend = held.empty() ? 0 : held[0];
        std::optional<EventRow> polled = t.polledSend ? queues_.loadEvent(t.polledSend) : std::nullopt;
        if (!polled) return failTransfer(t, kFailNothingToPoll, now);
        source = *polled;
        files = queues_.loadFiles(polled->handle);
        // Being marked as transmitting keeps a second poll from taking the same event, and lets
        // recover find it if the manager stops.
        polled->header.eventStatus = kStatusTransmitting;
        polled->board = t.answerBoard;
        if (!queues_.saveEvent(*polled)) return false;
    } else {
        files = stationFiles(t.station);
        // `source` is still a copy of the request here. Without this its own cover page would be
        // drawn before the station's documents.
        source.header.coverPage = 0;
        if (files.empty()) return failTransfer(t, kFailNothingToPoll, now);
    }
    if (t.binary) {
        for (size_t i = 0; i < files.size(); ++i) {
            std::optional<DocumentRow> d =
                files[i].document ? spool_.loadDocument(files[i].document) : std::nullopt;
            // One entry for each file, with no image, only a time: 12000 bytes at 9600 bit/s give
            // 1 + 10 = 11 seconds. A missing document counts as empty and takes 1 second.
            const int64_t size = d ? d->size : 0;
            t.pages.push_back(OutPage{{}, int(1 + size * 8 / bitsPerSecond()), int(i)});
        }
    } else {
        // Bit 1 of the sending setting asks for the header line. It goes on our own faxes only,
        // not on pages fetched by a poll.
        const bool stamp = t.kind == TransferKind::Send && (spool_.setting(kSettingSending) & 2);
        problem = renderEvent(source, files, t.vdpi, stamp, drawings, t.pages);
        if (drawings.wanting()) return false; // drawn first, then the step comes again
        if (!problem.empty()) {
            spool_.log("event " + std::to_string(source.handle) + ": " + problem);
            return failTransfer(t, kFailConversion, now);
        }
    }
    if (t.binary || t.pages.empty()) {
        t.connected = now;
        t.phase = Phase::Training;
        t.phaseEnd = now + kTrainingSeconds;
    } else if (!startFaxCall(t, now)) {
        return false;
    } else if (t.finished) {
        // failTransfer has already written the event's new state. Going on would save the older
        // copy in `e` over it.
        return true; // the line could not be set up
    }
    e->header.eventStatus = t.kind == TransferKind::Poll ? kStatusPolling : kStatusTransmitting;
    const std::string sender = cas::fieldText(e->header.senderName),
                      destination = cas::fieldText(e->header.destinationName),
                      phone = cas::fieldText(e->header.phoneNumber);
    // During a poll the directions turn round: the board that dialled receives and the one that
    // answered sends.
    return queues_.saveEvent(*e) &&
           setBoard(t.board, t.kind == TransferKind::Poll ? 'R' : 'S', sender, destination, phone) &&
           (!t.answerBoard ||
            setBoard(t.answerBoard, t.kind == TransferKind::Poll ? 'S' : 'R', sender, destination, phone));
}

// ---- The fax call ---------------------------------------------------------------------------------

std::string Simulation::boardStation(int board) {
    return firstRow(db_.prepare("SELECT station FROM boards WHERE number = ?1").bind(1, board),
                    [](const Statement& s) { return s.text(0); })
        .value_or("");
}

// Our boards' fax side: the speed and error correction the settings allow, both resolutions.
FaxCapabilities Simulation::boardCapabilities() {
    FaxCapabilities c;
    c.maxBitRate = bitsPerSecond();
    // Bit 1 of the line setting turns error correction on; the default of 3 has it set.
    c.ecm = (spool_.setting(kSettingLine) & 2) != 0;
    return c;
}

std::string Simulation::callName(const Transfer& t) {
    return t.kind == TransferKind::Incoming ? "call from " + t.from : "event " + std::to_string(t.handle);
}

// The pages go on the line: the sending end's TIFF-F file (and a standard-resolution copy of fine
// pages for a remote without fine), the two fax machines and the line between them. Pages that
// cannot be set up fail the call as a board failure.
bool Simulation::startFaxCall(Transfer& t, std::time_t now) {
    // Held in a shared pointer because stepDue copies the transfer before each step. The folder
    // lies under the one that recover clears at start.
    auto line = std::make_shared<FaxLine>(spool_.path() + "/lines");
    std::string problem;
    if (line->dir.path().empty()) problem = "no folder for its pages: " + std::string(std::strerror(errno));
    std::vector<PcxImage> pages, standard;
    // Stops at the first page that can't be decoded; the problem is then carried past the steps
    // below and reported once.
    for (size_t i = 0; problem.empty() && i < t.pages.size(); ++i) {
        PcxImage image;
        problem = decodePcx(t.pages[i].pcx, image);
        // The resolution the page was rendered at replaces the one read from the PCX header.
        image.hdpi = kFaxHdpi;
        image.vdpi = t.vdpi;
        if (t.vdpi == kFineVdpi) standard.push_back(standardOf(image));
        pages.push_back(std::move(image));
    }

    // Who is at either end: our boards, or a registered station with its own machine and line.
    const FaxCapabilities ours = boardCapabilities();
    FaxCallSetup setup;
    // A retry is a new transfer with a new id, so it runs with another seed than the call before
    // it.
    setup.seed = uint32_t(t.id);
    // Both ends begin as our boards; a remote station then replaces the capabilities of the end it
    // is at.
    setup.caller = setup.answerer = ours;
    StationLine remote;
    if (t.kind == TransferKind::Incoming) {
        setup.callerIdent = t.from;
        setup.answerIdent = boardStation(t.board);
        // A caller who isn't registered keeps the defaults of StationLine.
        if (std::optional<Station> station = findStation(analyseDialString(t.from))) remote = station->line;
        setup.caller = remote.capabilities();
    } else {
        setup.callerIdent = boardStation(t.board);
        // On a poll the answering end sends, although our board placed the call.
        setup.callerSends = t.kind == TransferKind::Send;
        if (t.answerBoard) {
            setup.answerIdent = boardStation(t.answerBoard);
        } else {
            setup.answerIdent = t.station;
            remote = stationLine(t.station);
            setup.answerer = remote.capabilities();
        }
    }
    setup.line = remote.faults();
    // The TIFF carries the number of the end that sends, which on a poll is the one that answered.
    const std::string sender = setup.callerSends ? setup.callerIdent : setup.answerIdent;
    FaxTiffTags tags;
    tags.station = sender;
    tags.when = spool_.managerNow();
    setup.sendFile = line->dir.path() + "/send.tif";
    setup.receiveFile = line->receivedFile();
    if (problem.empty()) problem = writeFaxTiff(setup.sendFile, pages, tags);
    if (problem.empty() && !standard.empty()) {
        setup.sendFileStandard = line->dir.path() + "/standard.tif";
        problem = writeFaxTiff(setup.sendFileStandard, standard, tags);
    }
    if (!problem.empty()) {
        spool_.log(callName(t) + ": the pages cannot go on the line: " + problem);
        // The local `line` is dropped on return and takes its folder with it, as the transfer has
        // not been given it yet.
        return failTransfer(t, kFailBoard, now);
    }
    // Made only after the send files are written, since the setup names them.
    line->call = std::make_unique<FaxCall>(setup);
    line->ranTo = now;
    t.line = std::move(line);
    t.recorded = 0;
    t.connected = now;
    t.phase = Phase::Call;
    // From here on the call is looked at once a second until the protocol ends.
    t.phaseEnd = now + 1;
    return true;
}

void Simulation::logFaxEvent(const Transfer& t, const FaxEvent& e) {
    const std::string name = callName(t), page = "page " + std::to_string(e.page);
    switch (e.kind) {
    case FaxEvent::Connected:
        spool_.log(name + ": trained at " + std::to_string(e.bitRate) + " bit/s");
        break;
    case FaxEvent::Retrain:
        spool_.log(name + ": training at " + std::to_string(e.bitRate) + " bit/s failed; retraining slower");
        break;
    case FaxEvent::PageRejected:
        spool_.log(name + ": " + page + " came through poorly; the receiver asked for a retrain");
        break;
    case FaxEvent::PageBad:
        spool_.log(name + ": " + page + " arrived with " + std::to_string(e.count) + " damaged rows");
        break;
    case FaxEvent::EcmRetransmit:
        spool_.log(name + ": " + page + ": damaged frames sent again");
        break;
    case FaxEvent::LineCut:
        spool_.log(name + ": the remote hung up after page " + std::to_string(e.page));
        break;
    // These leave no line here: pageDone records a sent page, and runFaxCall reports the end with
    // the call's result.
    case FaxEvent::PageSent:
    case FaxEvent::Finished:
        break;
    }
}

// A second (or the seconds since the last step) of the call on the line, then what the protocol
// did meanwhile: pages through, retrains, damage, and at the end the call's outcome.
bool Simulation::runFaxCall(Transfer& t, std::time_t now) {
    FaxLine& line = *t.line;
    // When a step is undone and comes again at the same moment, the line has already run up to
    // `now` and only the events are gone through again.
    if (!line.call->finished() && now > line.ranTo) {
        line.call->run(double(now - line.ranTo));
        line.ranTo = now;
        // The events are moved to the line's own list first, so a failed database write below
        // can't lose them.
        for (const FaxEvent& e : line.call->takeEvents()) line.events.push_back(e);
    }
    for (; t.recorded < line.events.size(); ++t.recorded) {
        const FaxEvent& e = line.events[t.recorded];
        logFaxEvent(t, e);
        // Each page is recorded as it gets through. On a failure `recorded` and `done` go back
        // together with the database.
        if (e.kind == FaxEvent::PageSent && t.done < t.pages.size() && !pageDone(t)) return false;
    }
    if (!line.call->finished()) {
        t.phaseEnd = now + 1;
        return true;
    }
    const FaxCallResult r = line.call->result();
    auto pagesText = [](size_t n) { return std::to_string(n) + (n == 1 ? " page" : " pages"); };
    const std::string how = std::to_string(r.bitRate) + " bit/s, " + (r.fine ? "fine" : "standard") +
                            (r.ecm ? ", error correction" : "");
    // The remote station as the protocol heard it, for a call of ours.
    if (t.kind != TransferKind::Incoming && !r.callerHeard.empty()) {
        // The event may have been canceled meanwhile, in which case nothing is noted. It is saved
        // before the call is closed because completeTransfer and failTransfer load the event
        // again.
        if (std::optional<EventRow> e = queues_.loadEvent(t.handle)) {
            cas::setField(e->header.remoteCsid, r.callerHeard);
            if (!queues_.saveEvent(*e)) return false;
        }
    }
    if (r.senderCode == FaxCall::kCompleted) {
        t.vdpi = r.fine ? kFineVdpi : kStandardVdpi; // as negotiated: what the other end received
        spool_.log(callName(t) + ": " + pagesText(size_t(r.pagesSent)) + " at " + how);
        return completeTransfer(t, now);
    }
    spool_.log(callName(t) + ": the call failed after " + std::to_string(r.pagesSent) + " of " +
               pagesText(t.pages.size()) + " (" + how + "): " + FaxCall::codeText(r.senderCode));
    // The pages recorded so far stay in the event if this failure is final; a retry sets them back
    // to zero.
    return failTransfer(t, failureReason(FaxCall::failureOf(r.senderCode)), now);
}

// Records the next page as sent, in the transfer and in its event. False means only that a row
// couldn't be written; an event that is gone is no error.
bool Simulation::pageDone(Transfer& t) {
    const OutPage& page = t.pages[t.done];
    // Moved on first, so that t.pages[t.done] below is the page after this one.
    ++t.done;
    // An incoming call has no event until completeTransfer makes one.
    if (t.kind == TransferKind::Incoming) return true;
    std::optional<EventRow> e = queues_.loadEvent(t.handle);
    if (!e) return true; // canceled meanwhile
    if (t.kind == TransferKind::Poll) {
        // A poll only shows how many pages have come in; its file rows are written at the end.
        e->header.pagesSent = uint32_t(t.done);
        return queues_.saveEvent(*e);
    }
    // Cover pages count here too, though they belong to no file. In a binary transfer the entries
    // are files, so no pages are counted.
    if (!t.binary) e->header.pagesSent = e->header.pagesSent.get() + 1;
    // Cover pages carry the record -1.
    if (page.record >= 0) {
        std::vector<EventFile> files = queues_.loadFiles(t.handle);
        if (size_t(page.record) < files.size()) {
            EventFile& f = files[size_t(page.record)];
            // The file is finished when the next page belongs to another record. With the records
            // -1, 0, 0, 1 the second page leaves file 0 as sending and the third completes it. The
            // size is tested first, so nothing is read past the last page.
            const bool last = t.done == t.pages.size() || t.pages[t.done].record != page.record;
            f.record.pagesSent = uint16_t(f.record.pagesSent.get() + (t.binary ? 0 : 1));
            // The byte count stays 0 while the file is being sent and jumps to its full size at
            // the end.
            setFileStatus(f.record, last ? kFileDone : kFileSending, last ? f.record.fileSize.get() : 0);
            if (last) e->header.filesSent = uint16_t(e->header.filesSent.get() + 1);
            if (!queues_.saveFile(t.handle, f)) return false;
        }
    }
    return queues_.saveEvent(*e);
}

// ---- The end of a call ----------------------------------------------------------------------------

EventFile Simulation::receivedFile(int64_t document, int pages, int64_t size, const std::string& name,
                                   uint8_t type) {
    // Builds a row for a file that has arrived complete. Its number is left to the caller, which
    // knows the order of the files.
    EventFile f;
    f.record.fileType = type;
    setFileStatus(f.record, kFileDone, uint32_t(size));
    f.record.fileSize = uint32_t(size);
    f.record.pagesSent = uint16_t(pages);
    f.record.pageCount = uint16_t(pages);
    cas::setField(f.record.path, name);
    f.document = document;
    return f;
}

// Stores the fax twice: as the DCX file that the event names and as the TIFF image linked to it.
// Nothing is returned when the image can't be read or a store fails, and the caller then fails the
// whole step.
std::optional<EventFile> Simulation::storeReceivedFax(std::span<const uint8_t> image,
                                                      const std::string& name) {
    // A call that brought no pages has no image either.
    std::vector<PcxImage> pages;
    // An empty image skips the decoder and gives a DCX file made from no pages, with a count of 0.
    if (std::string problem = image.empty() ? "" : decodeFaxTiff(image, kMaxDcxPages, pages);
        !problem.empty()) {
        spool_.log("a received fax cannot be read: " + problem);
        return std::nullopt;
    }
    std::vector<std::vector<uint8_t>> pcx;
    for (const PcxImage& page : pages) pcx.push_back(encodePcx(page.page, page.hdpi, page.vdpi));
    const std::vector<uint8_t> dcx = encodeDcx(pcx);
    const int count = int(pages.size());
    const int64_t document = spool_.storeDocument(dcx, cas::kFileDcx, count);
    if (!document) return std::nullopt;
    if (!image.empty()) {
        // The link is made from the DCX document to the image, so the event's file row names the
        // DCX only.
        const int64_t kept = spool_.storeDocument(image, cas::kFileTiff, count);
        if (!kept || !spool_.linkFaxImage(document, kept)) return std::nullopt;
    }
    return receivedFile(document, count, int64_t(dcx.size()), name, cas::kFileDcx);
}

std::vector<uint8_t> Simulation::faxImageOf(const std::vector<OutPage>& pages, const std::string& station) {
    std::vector<PcxImage> images;
    for (const OutPage& p : pages) {
        // The limit is tested before a page is added, so the list never exceeds what a DCX file
        // may hold.
        if (images.size() == kMaxDcxPages) {
            spool_.log("a fax of more than 1023 pages keeps its first 1023");
            break;
        }
        PcxImage image;
        // A page that can't be decoded is left out and the others are kept.
        if (decodePcx(p.pcx, image).empty()) images.push_back(std::move(image));
    }
    return faxImageOf(images, station);
}

std::vector<uint8_t> Simulation::faxImageOf(const std::vector<PcxImage>& images, const std::string& station) {
    std::string problem;
    std::vector<uint8_t> tiff =
        encodeFaxTiff(images, {FaxCoding::mmr, station, "", spool_.managerNow()}, problem);
    if (!problem.empty()) spool_.log("a received fax cannot be written: " + problem);
    return tiff;
}

// Makes the receive queue entry for a fax on one of our boards, and its copy in the log. Returns
// the new handle, or 0 on a failure, when the caller must let the transaction fail because rows
// may already be written.
int Simulation::receivedEvent(const cas::ControlFileHeader& like, int type, int board, int owner,
                              const std::vector<EventFile>& files) {
    int handle = 0;
    if (queues_.allocateHandle(handle) != 0) return 0;
    EventRow r;
    r.handle = handle;
    r.queue = kReceiveQueue;
    r.seq = queues_.nextSequence();
    r.owner = owner;
    r.board = board;
    r.submitted = r.finished = spool_.managerNow();
    // The caller's header gives the names, numbers and times. The fields below describe the fax as
    // it now lies here and replace what was copied.
    r.header = like;
    r.header.eventType = uint8_t(type);
    r.header.eventStatus = kStatusDone;
    r.header.fileCount = uint16_t(files.size());
    r.header.firstFileOffset = uint16_t(kHeaderSize);
    // A cover page that was sent is already among the received pages, so the new event must not
    // ask for one again; the logo's path goes for the same reason.
    r.header.coverPage = 0;
    r.header.filesSent = uint16_t(files.size());
    std::memset(r.header.logoPath, 0, sizeof r.header.logoPath);
    packNow(r.header);
    bool ok = r.seq != 0 && queues_.saveEvent(r);
    for (size_t i = 0; i < files.size(); ++i) {
        EventFile f = files[i];
        f.number = int(i + 1);
        // Named after the new handle, so 42 gives FAX00042.DCX. Files of a binary transfer keep
        // the names they came with.
        if (f.record.fileType == cas::kFileDcx && r.header.transferType != cas::kTransferBinary) {
            char name[16];
            std::snprintf(name, sizeof name, "FAX%05d.DCX", handle);
            cas::setField(f.record.path, name);
        }
        ok = ok && queues_.saveFile(handle, f);
    }
    if (!ok) return 0;
    // The files are read back so that the copy gets them as saved, with their numbers. Without a
    // log copy the fax isn't accepted either.
    return logCopy(r, queues_.loadFiles(handle)) ? handle : 0;
}

// Gives the log an entry under a handle of its own, so the original and the copy can be deleted
// separately. Returns 0 on failure.
int Simulation::logCopy(const EventRow& e, const std::vector<EventFile>& files) {
    int handle = 0;
    if (queues_.allocateHandle(handle) != 0) return 0;
    EventRow copy = e;
    copy.handle = handle;
    copy.queue = kLogQueue;
    copy.seq = queues_.nextSequence();
    copy.finished = spool_.managerNow();
    // A separate list because dropDocuments clears the document ids in it; the caller's files keep
    // theirs.
    std::vector<EventFile> kept = files;
    // The copy exists before its files are written, even those that keep no document.
    bool ok = copy.seq != 0 && queues_.saveEvent(copy) && (keepDocuments() || dropDocuments(copy, kept));
    for (const EventFile& f : kept) ok = ok && queues_.saveFile(handle, f);
    return ok ? handle : 0;
}

bool Simulation::dropDocuments(EventRow& e, std::vector<EventFile>& files) {
    // The ids are collected before they are cleared, the logo's included, as they are still needed
    // for the removal at the end.
    std::vector<int64_t> documents{e.logo};
    e.logo = 0;
    for (EventFile& f : files) {
        documents.push_back(f.document);
        f.document = 0;
    }
    // Dropped only once the rows that name them are written.
    bool ok = true;
    for (const EventFile& f : files) ok = ok && queues_.saveFile(e.handle, f);
    return ok && queues_.saveEvent(e) && spool_.dropUnusedDocuments(documents);
}

// Moves an event to the log under its old handle, with either the done status or a negative
// failure code. It must run inside the caller's transaction.
bool Simulation::finishEvent(EventRow& e, int16_t status) {
    const int from = e.queue;
    e.header.eventStatus = status;
    e.queue = kLogQueue;
    e.seq = queues_.nextSequence();
    e.finished = spool_.managerNow();
    packNow(e.header);
    if (e.seq == 0 || !queues_.saveEvent(e)) return false;
    // saveEvent sees only the new queue, so the one the event has left is bumped separately.
    if (from != e.queue && !queues_.bumpQueue(from)) return false;
    if (keepDocuments()) return true;
    std::vector<EventFile> files = queues_.loadFiles(e.handle);
    return dropDocuments(e, files);
}

// With `hangUp` the dialling board stays taken for two more seconds and the transfer lives on;
// advanceTransfer then calls this again without it. Otherwise the transfer is finished and may be
// erased. The answering board is free at once in both cases.
bool Simulation::freeBoards(Transfer& t, bool hangUp, std::time_t now) {
    if (t.answerBoard && !setBoard(t.answerBoard, 'I')) return false;
    t.answerBoard = 0;
    // During a step stepDue's saved copy still holds the line, so an undone step gets it back.
    t.line.reset(); // the fax call ends with the line
    if (hangUp && t.board) {
        // The board shows the call as canceled while it hangs up.
        t.phase = Phase::HangingUp;
        t.phaseEnd = now + kHangUpSeconds;
        return setBoard(t.board, 'A');
    }
    if (t.board && !setBoard(t.board, 'I')) return false;
    t.board = 0;
    t.finished = true;
    return true;
}

void Simulation::Cancel::done() {
    // cancelTransfersOf only marks transfers as finished, because it is walking over the map; they
    // are erased here.
    std::erase_if(simulation_.transfers_, [](const auto& item) { return item.second.finished; });
}

bool Simulation::cancelTransfersOf(int handle) {
    const std::time_t now = spool_.hostNow();
    for (auto& [id, t] : transfers_) {
        if (t.finished) continue;
        if (t.handle == handle) {
            // Cut loose from the event first: the transfer stays a while to hang up, and no later
            // step may touch the canceled event.
            t.handle = 0;
            if (t.polledSend) {
                if (std::optional<EventRow> held = queues_.loadEvent(t.polledSend)) {
                    // The document that was being fetched can be polled again.
                    held->header.eventStatus = kStatusWaiting;
                    if (!queues_.saveEvent(*held)) return false;
                }
                t.polledSend = 0;
            }
            if (!freeBoards(t, true, now)) return false;
        } else if (t.polledSend == handle) {
            // What the poll was fetching is gone: the line drops.
            t.polledSend = 0;
            if (!failTransfer(t, kFailLineDropped, now)) return false;
        }
    }
    return true;
}

// Ends a call that didn't succeed. An incoming call leaves an entry in the log. One of ours either
// goes back to waiting with a later due time or moves to the log. False means that a row couldn't
// be written, and the caller must not commit.
bool Simulation::failTransfer(Transfer& t, uint8_t reason, std::time_t now) {
    if (t.kind == TransferKind::Incoming) {
        // A call that brought nothing: noted in the log as a failed receive.
        const int64_t document = incomingDocument(t.incoming);
        cas::ControlFileHeader h{};
        h.transferType = uint8_t(t.vdpi == kStandardVdpi ? cas::kTransferStandard : cas::kTransferFine);
        h.firstFileOffset = uint16_t(kHeaderSize);
        cas::setField(h.phoneNumber, t.from);
        cas::setField(h.remoteCsid, t.from);
        cas::setField(h.senderName, t.from);
        cas::setField(h.destinationName, spool_.serverName());
        int handle = 0;
        // A full log (no free handle) keeps no note; the call still goes.
        if (const int16_t rc = queues_.allocateHandle(handle); rc == kErrManagerFailure) return false;
        // Handle 0 means that none was free.
        if (handle) {
            EventRow r;
            r.handle = handle;
            r.queue = kLogQueue;
            r.seq = queues_.nextSequence();
            r.board = t.board;
            r.submitted = r.finished = spool_.managerNow();
            r.header = h;
            r.header.eventType = kEventReceiveFailed;
            r.header.eventStatus = failureCode(reason);
            packNow(r.header);
            if (r.seq == 0 || !queues_.saveEvent(r)) return false;
        }
        // The row goes before the document, which is still in use as long as the row names it.
        return db_.prepare("DELETE FROM incoming WHERE id = ?1").bind(1, t.incoming).run() &&
               spool_.dropUnusedDocuments({document}) && freeBoards(t, false, now);
    }
    if (t.polledSend) {
        // The event that was being fetched waits again, whether or not this poll is retried.
        if (std::optional<EventRow> held = queues_.loadEvent(t.polledSend)) {
            held->header.eventStatus = kStatusWaiting;
            if (!queues_.saveEvent(*held)) return false;
        }
        t.polledSend = 0;
    }
    // A canceled call has handle 0 and so no event to update.
    if (std::optional<EventRow> e = t.handle ? queues_.loadEvent(t.handle) : std::nullopt) {
        e->header.errorCount = uint16_t(e->header.errorCount.get() + 1);
        const std::vector<uint8_t> codes = retryCodes(false), delays = retryCodes(true);
        // The reason must be on the retry list and the attempts not used up. With the default of 3
        // retries, attempts 1 to 3 are followed by another and the fourth failure is final, which
        // makes four calls in all.
        const bool retried = std::find(codes.begin(), codes.end(), reason) != codes.end() &&
                             e->attempts <= int(spool_.setting(kSettingRetries));
        if (retried) {
            // A retry sends everything again; a final failure keeps in the log how far it got.
            e->header.pagesSent = 0;
            e->header.filesSent = 0;
            for (EventFile f : queues_.loadFiles(e->handle)) {
                setFileStatus(f.record, kFileWaiting, 0);
                f.record.pagesSent = 0;
                if (!queues_.saveFile(e->handle, f)) return false;
            }
            // The first failure takes the first delay, and the last delay serves all later ones:
            // with 2 and 5 the waits are 2, 5, 5 minutes. An empty list means 2 minutes. The index
            // can't go below 0, because startCall has counted the attempt.
            const int minutes = delays.empty() ? 2 : delays[std::min(size_t(e->attempts), delays.size()) - 1];
            e->header.eventStatus = kStatusWaiting;
            e->due = spool_.managerNow() + int64_t(minutes) * 60;
            std::time_t at = std::time_t(e->due);
            std::tm when{};
            // The header shows the date and time of the next try, not of the failure.
            localtime_r(&at, &when);
            e->header.eventDate = cas::packDosDate(unsigned(when.tm_year + 1900), unsigned(when.tm_mon + 1),
                                                   unsigned(when.tm_mday));
            e->header.eventTime =
                cas::packDosTime(unsigned(when.tm_hour), unsigned(when.tm_min), unsigned(when.tm_sec));
            if (!queues_.saveEvent(*e)) return false;
            spool_.log("event " + std::to_string(e->handle) + ": " +
                       std::string(errorText(failureCode(reason))) + "; tried again in " +
                       std::to_string(minutes) + " minutes");
        } else {
            if (!finishEvent(*e, failureCode(reason))) return false;
            spool_.log("event " + std::to_string(e->handle) +
                       " failed: " + std::string(errorText(failureCode(reason))));
        }
    }
    // Only a canceled call keeps its board for the hang-up time; after other failures the board is
    // free at once.
    return freeBoards(t, reason == kFailCanceled, now);
}

// Closes a call that got through, in the transaction of the caller's step. What arrived is stored
// first, then the events change queue, and the boards are freed last. Any false return leaves it
// all to be undone and tried again.
bool Simulation::completeTransfer(Transfer& t, std::time_t now) {
    const int64_t seconds = int64_t(now - t.connected);
    // 3725 seconds become 1 hour, 2 minutes and 5 seconds. The hours stop at 255, the most their
    // byte can hold.
    auto setConnect = [&](cas::ControlFileHeader& h) {
        h.connectSeconds = uint8_t(seconds % 60);
        h.connectMinutes = uint8_t(seconds / 60 % 60);
        h.connectHours = uint8_t(std::min<int64_t>(seconds / 3600, 255));
    };
    // In a binary transfer the entries of `pages` are files, so it counts as no pages.
    const int pages = t.binary ? 0 : int(t.pages.size());
    auto bump = [&](const char* counter, int n) {
        return db_.prepare("UPDATE counters SET value = value + ?2 WHERE name = ?1")
            .bind(1, counter)
            .bind(2, n)
            .run();
    };
    // The pages as they arrive at the other end: a fax image and the DCX file made from it. On a
    // fax call they are the pages the receiving machine decoded.
    auto storeReceived = [&](std::vector<EventFile>& out, const std::vector<EventFile>& originals,
                             const std::string& name, const std::string& station) {
        if (t.binary) {
            // The received row names the same document as the original, so no bytes are copied. An
            // original whose document is gone is left out.
            for (const EventFile& f : originals) {
                std::optional<DocumentRow> d = f.document ? spool_.loadDocument(f.document) : std::nullopt;
                if (!d) continue;
                std::string path = cas::fieldText(f.record.path);
                const size_t slash = path.find_last_of("\\/:");
                // Only the last part of the path is kept: C:\DOCS\A.TXT arrives as A.TXT.
                if (slash != std::string::npos) path = path.substr(slash + 1);
                out.push_back(receivedFile(d->id, 0, d->size, path, uint8_t(d->type)));
            }
            return true;
        }
        std::vector<uint8_t> image;
        if (t.line) {
            std::vector<PcxImage> decoded;
            // A problem with the received file is logged but doesn't stop the step; the pages
            // decoded up to then are kept.
            if (std::string problem = readFaxTiff(t.line->receivedFile(), kMaxDcxPages, decoded);
                !problem.empty())
                spool_.log(callName(t) + ": the pages received cannot be read: " + problem);
            if (!decoded.empty()) image = faxImageOf(decoded, station);
        } else if (!t.pages.empty()) {
            image = faxImageOf(t.pages, station);
        }
        const std::optional<EventFile> fax = storeReceivedFax(image, name);
        if (fax) out.push_back(*fax);
        return fax.has_value();
    };

    if (t.kind == TransferKind::Incoming) {
        // Remembered before the row is deleted, so that the document can be dropped afterwards.
        const int64_t source = incomingDocument(t.incoming);
        cas::ControlFileHeader h{};
        h.transferType = uint8_t(t.vdpi == kStandardVdpi ? cas::kTransferStandard : cas::kTransferFine);
        cas::setField(h.phoneNumber, t.from);
        cas::setField(h.remoteCsid, t.from);
        // The registered name of the caller's station, or the number when there is none.
        cas::setField(h.senderName, stationName(t.from).value_or(t.from));
        cas::setField(h.destinationName, spool_.serverName());
        h.totalPages = uint32_t(pages);
        h.pagesSent = uint32_t(pages);
        setConnect(h);
        std::vector<EventFile> files;
        if (!storeReceived(files, {}, "FAX.DCX", t.from)) return false;
        const int handle = receivedEvent(h, cas::kEventReceive, t.board, 0, files);
        // The call leaves the waiting table in the same transaction that stores the fax, so it can
        // be neither lost nor received twice.
        if (!handle || !db_.prepare("DELETE FROM incoming WHERE id = ?1").bind(1, t.incoming).run() ||
            !spool_.dropUnusedDocuments({source}) || !bump("pages_received", pages))
            return false;
        spool_.log("fax from " + t.from + " received on board " + std::to_string(t.board) + " as event " +
                   std::to_string(handle) + ", " + std::to_string(pages) + " pages");
        return freeBoards(t, false, now);
    }

    std::optional<EventRow> e = queues_.loadEvent(t.handle);
    // The event is gone, so there is nothing to record and only the boards are freed.
    if (!e) return freeBoards(t, false, now);
    setConnect(e->header);
    if (t.kind == TransferKind::Send) {
        const std::vector<EventFile> files = queues_.loadFiles(e->handle);
        // Set to the full count, whatever pageDone has added up before.
        if (!t.binary) e->header.pagesSent = uint32_t(pages);
        e->header.filesSent = uint16_t(files.size());
        if (!bump("pages_sent", pages)) return false;
        if (t.answerBoard) {
            // Our own number: the fax arrives in the receive queue.
            cas::ControlFileHeader h = e->header;
            // The sender's own tag isn't passed on to the fax that arrives.
            std::memset(h.applicationTag, 0, sizeof h.applicationTag);
            if (!t.binary)
                h.transferType =
                    uint8_t(t.vdpi == kStandardVdpi ? cas::kTransferStandard : cas::kTransferFine);
            // On the receiving side the number shown is that of the board that called.
            const std::string station = boardStation(t.board);
            cas::setField(h.phoneNumber, station);
            cas::setField(h.remoteCsid, station);
            h.totalPages = uint32_t(pages);
            std::vector<EventFile> received;
            // No name is needed, as receivedEvent names a received DCX after its handle.
            if (!storeReceived(received, files, "", station)) return false;
            const int handle = receivedEvent(h, cas::kEventReceive, t.answerBoard, 0, received);
            if (!handle || !bump("pages_received", pages)) return false;
            spool_.log("event " + std::to_string(e->handle) + " arrived on board " +
                       std::to_string(t.answerBoard) + " as event " + std::to_string(handle));
        }
        // Comes after the received event is saved. In a binary transfer both name the same
        // documents, and finishEvent may drop those no longer in use.
        if (!finishEvent(*e, kStatusDone)) return false;
        spool_.log("event " + std::to_string(e->handle) + " sent on board " + std::to_string(t.board) + ": " +
                   std::to_string(pages) + " pages in " + std::to_string(seconds) + " s");
        return freeBoards(t, false, now);
    }

    // A poll: the request itself becomes the fax it fetched, in the receive queue.
    std::vector<EventFile> originals;
    // Stays empty when a station was polled, as its files aren't held in an event of ours.
    if (t.polledSend) originals = queues_.loadFiles(t.polledSend);
    char name[16];
    std::snprintf(name, sizeof name, "POLL%05d.DCX", e->handle);
    std::vector<EventFile> received;
    if (!storeReceived(received, originals, name, t.station)) return false;
    // storeReceived had no originals to go by here, so the station's files are taken directly.
    // Those whose document can't be loaded are left out.
    if (t.binary && !t.polledSend) {
        received.clear();
        for (const EventFile& f : stationFiles(t.station))
            if (std::optional<DocumentRow> d = spool_.loadDocument(f.document))
                received.push_back(
                    receivedFile(d->id, 0, d->size, cas::fieldText(f.record.path), f.record.fileType));
    }
    e->header.eventStatus = kStatusDone;
    e->header.totalPages = uint32_t(pages);
    e->header.pagesSent = uint32_t(pages);
    e->header.fileCount = uint16_t(received.size());
    e->header.filesSent = uint16_t(received.size());
    e->header.firstFileOffset = uint16_t(kHeaderSize);
    // The request's cover text has no place in the fax that was fetched.
    e->cover.clear();
    e->queue = kReceiveQueue;
    e->seq = queues_.nextSequence();
    e->finished = spool_.managerNow();
    packNow(e->header);
    // The event leaves the send queue under its own handle, so that queue is bumped here. The file
    // rows of the request are deleted before the received files are written and numbered from 1.
    bool ok = e->seq != 0 && queues_.saveEvent(*e) && queues_.bumpQueue(kSendQueue) &&
              db_.prepare("DELETE FROM event_files WHERE handle = ?1").bind(1, e->handle).run();
    for (size_t i = 0; ok && i < received.size(); ++i) {
        received[i].number = int(i + 1);
        ok = queues_.saveFile(e->handle, received[i]);
    }
    if (!ok || !logCopy(*e, queues_.loadFiles(e->handle)) || !bump("pages_received", pages)) return false;
    if (t.polledSend) {
        if (std::optional<EventRow> held = queues_.loadEvent(t.polledSend)) {
            // The polled event goes to the log as a finished polled send; its type stands both in
            // the header and in the row, and the two must agree.
            held->header.eventType = kEventPolledSendDone;
            held->header.pagesSent = uint32_t(pages);
            held->header.filesSent = uint16_t(originals.size());
            setConnect(held->header);
            held->type = kEventPolledSendDone;
            if (!finishEvent(*held, kStatusDone) || !bump("pages_sent", pages)) return false;
        }
        // Cleared so that nothing later in this transfer sets the finished event back to waiting.
        t.polledSend = 0;
    }
    spool_.log("poll " + std::to_string(e->handle) + " fetched " + std::to_string(pages) + " pages");
    return freeBoards(t, false, now);
}

// ---- Pages ----------------------------------------------------------------------------------------

std::string Simulation::renderDocument(const DocumentRow& document, std::span<const uint8_t> bytes, bool wide,
                                       int vdpi, ChildDrawings& drawings, std::vector<Bitmap>& pages) {
    const int type = document.type;
    if (type == cas::kFilePcx) {
        PcxImage image;
        if (std::string problem = decodePcx(bytes, image); !problem.empty()) return problem;
        // One image may fill several fax pages.
        for (Bitmap& b : fitToPages(image, vdpi)) pages.push_back(std::move(b));
        return "";
    }
    if (type == cas::kFileDcx) {
        std::vector<std::span<const uint8_t>> parts;
        if (std::string problem = dcxPages(bytes, parts); !problem.empty()) return problem;
        for (auto part : parts) {
            PcxImage image;
            if (std::string problem = decodePcx(part, image); !problem.empty()) return problem;
            for (Bitmap& b : fitToPages(image, vdpi)) pages.push_back(std::move(b));
        }
        return "";
    }
    if (cas::isModernDocument(uint8_t(type))) {
        const ChildDrawings::Drawing* drawing = drawings.find(document.file, bytes, uint8_t(type), vdpi);
        if (!drawing) return ""; // wanted
        if (!drawing->problem.empty()) return drawing->problem;
        pages.insert(pages.end(), drawing->pages.begin(), drawing->pages.end());
        return "";
    }
    // Every type not handled above is set as text.
    if (std::string problem = renderer_.ready(); !problem.empty()) return problem;
    for (const auto& lines : paginateText(bytes, wide))
        pages.push_back(renderer_.textPage(lines, wide, vdpi));
    return "";
}

std::string Simulation::renderEventPages(const EventRow& e, const std::vector<EventFile>& files, int vdpi,
                                         bool stamp, ChildDrawings& drawings,
                                         std::vector<RenderedPage>& pages) {
    for (size_t i = 0; i < files.size(); ++i) {
        std::vector<uint8_t> bytes;
        std::optional<DocumentRow> d =
            files[i].document ? spool_.loadDocument(files[i].document) : std::nullopt;
        if (!d || !spool_.readDocument(d->id, bytes)) return "document " + std::to_string(i + 1) + " is gone";
        std::vector<Bitmap> rendered;
        if (std::string problem =
                renderDocument(*d, bytes, files[i].record.textSize == 1, vdpi, drawings, rendered);
            !problem.empty())
            return "document " + std::to_string(i + 1) + ": " + problem;
        // The index of the file goes with each page, which lets pageDone tell where a file ends.
        for (Bitmap& b : rendered) pages.push_back({std::move(b), int(i)});
    }
    // Asked only after the loop, so that all documents still to be drawn are known and can be
    // drawn in one go.
    if (drawings.wanting()) return "documents not drawn yet";
    if (e.header.coverPage) {
        if (std::string problem = renderer_.ready(); !problem.empty()) return problem;
        CoverFields c;
        c.destination = cas::fieldText(e.header.destinationName);
        c.phone = cas::fieldText(e.header.phoneNumber);
        c.sender = cas::fieldText(e.header.senderName);
        std::tm now = spool_.managerTime();
        char date[32];
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &now);
        c.date = date;
        // The cover text ends at its first NUL, or at the end of the bytes when there is none.
        c.text = std::string(e.cover.begin(), std::find(e.cover.begin(), e.cover.end(), 0));
        std::vector<uint8_t> logo;
        if (e.logo && spool_.readDocument(e.logo, logo)) {
            PcxImage image;
            // A logo that can't be read is left out and the cover is drawn without it.
            if (decodePcx(logo, image).empty()) c.logo = std::move(image);
        }
        // The cover prints the total with itself included, so its own pages are counted before it
        // is drawn: 2 cover pages and 3 document pages give 5.
        const int coverPages = coverPageCount(c.text);
        c.totalPages = coverPages + int(pages.size());
        std::vector<Bitmap> cover = renderer_.cover(c, vdpi);
        std::vector<RenderedPage> all;
        // The -1 marks a page that belongs to no file. The cover goes in front, so the pages are
        // moved into a new list behind it.
        for (Bitmap& b : cover) all.push_back({std::move(b), -1});
        for (auto& p : pages) all.push_back(std::move(p));
        pages = std::move(all);
    }
    const std::string sender = cas::fieldText(e.header.senderName),
                      destination = cas::fieldText(e.header.destinationName);
    // Runs after the cover is in place, so the header line numbers the cover pages too.
    for (size_t i = 0; i < pages.size(); ++i) {
        Bitmap& page = pages[i].page;
        if (stamp) {
            std::tm now = spool_.managerTime();
            char date[32];
            std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &now);
            renderer_.stampHeaderLine(page,
                                      std::string(date) + "  FROM: " + sender + "  TO: " + destination +
                                          "  PAGE " + std::to_string(i + 1) + "/" +
                                          std::to_string(pages.size()),
                                      vdpi);
        }
    }
    return "";
}

std::string Simulation::renderEvent(const EventRow& e, const std::vector<EventFile>& files, int vdpi,
                                    bool stamp, ChildDrawings& drawings, std::vector<OutPage>& out) {
    std::vector<RenderedPage> pages;
    // Nothing is added to `out` on a problem, so a step that is repeated after drawing doesn't
    // find half of its pages there.
    if (std::string problem = renderEventPages(e, files, vdpi, stamp, drawings, pages); !problem.empty())
        return problem;
    // The time is worked out from the bitmap, before only the packed PCX page is kept.
    for (const RenderedPage& p : pages)
        out.push_back(OutPage{encodePcx(p.page, kFaxHdpi, vdpi), pageSeconds(p.page), p.record});
    return "";
}

std::vector<uint8_t> Simulation::dcxOf(const std::vector<OutPage>& pages) {
    std::vector<std::vector<uint8_t>> pcx;
    for (const OutPage& p : pages) pcx.push_back(p.pcx);
    if (pcx.size() > kMaxDcxPages) spool_.log("a fax of more than 1023 pages keeps its first 1023");
    return encodeDcx(pcx);
}

} // namespace manager
