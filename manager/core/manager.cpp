/*
 * Answers the manager's requests: each is looked up by its function number in one table, passed
 * through the checks its flags ask for, and handed to a method here or in one of the concerns
 * (queues, phonebook, users, simulation). One mutex guards the state they share, and long work may
 * let go of it through HeldLock. With a real clock a thread moves the simulated hardware on under
 * the same mutex; with a virtual one, time moves by request. open() has to succeed before requests
 * are handled or the clock is started.
 */
#include "manager/core/manager.h"
#include "manager/core/requests.h"

#include "common/cas/install_words.h"
#include "common/cas/records.h"
#include "manager/core/control_file.h"
#include "manager/core/document_child.h"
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

// The flags are tested in handle(), not in the functions themselves, so a new table entry without
// the right flag is served without that check. Some functions still ask for an administrator
// themselves, where only part of what they do needs one.
enum : unsigned {
    kNeedsUser = 1,      // only for a caller with an enabled CAS account
    kVendor = 2,         // not offered by a manager started --standalone
    kPrivate = 4,        // manager-private: administrators only, served while switched off
    kPrivateAnyUser = 8, // manager-private, for any known user
    kMoves = 16,         // may set the simulated hardware going: it catches up afterwards
};

// A function of the manager itself, and one of a concern.
template <auto Fn> int16_t own(Manager& manager, Call& call) {
    // The member pointer is a template argument, so each instance is a plain function of one
    // signature and methods of different classes can stand in one table.
    return (manager.*Fn)(call);
}
// Member picks the concern inside the Manager, Fn the method to call on it.
template <auto Member, auto Fn> int16_t concern(Manager& manager, Call& call) {
    return ((manager.*Member).*Fn)(call);
}

} // namespace

// The function table.
const Manager::Function Manager::kFunctions[] = {
    {0x00, &own<&Manager::fnInstallCheck>, 0},
    {0x01, &concern<&Manager::queues_, &Queues::fnSubmit>, kNeedsUser | kMoves},
    {0x07, &concern<&Manager::queues_, &Queues::fnOpenFile>, kNeedsUser},
    {0x0A, &own<&Manager::fnGetDate>, kNeedsUser},
    {0x0B, &own<&Manager::fnSetDate>, kNeedsUser | kMoves},
    {0x0C, &own<&Manager::fnGetTime>, kNeedsUser},
    {0x0D, &own<&Manager::fnSetTime>, kNeedsUser | kMoves},
    {0x0E, &own<&Manager::fnExternalData>, kNeedsUser},
    {0x11, &concern<&Manager::queues_, &Queues::fnQueueStatus>, kNeedsUser},
    {0x90, &concern<&Manager::phonebook_, &Phonebook::fnPbOpen>, kNeedsUser | kVendor},
    {0x91, &concern<&Manager::phonebook_, &Phonebook::fnPbClose>, kNeedsUser | kVendor},
    {0x93, &concern<&Manager::phonebook_, &Phonebook::fnPbSearch>, kNeedsUser | kVendor},
    {0x94, &concern<&Manager::phonebook_, &Phonebook::fnPbRead>, kNeedsUser | kVendor},
    {0x95, &concern<&Manager::phonebook_, &Phonebook::fnPbStore>, kNeedsUser | kVendor},
    {0x96, &concern<&Manager::phonebook_, &Phonebook::fnPbDelete>, kNeedsUser | kVendor},
    {0x97, &concern<&Manager::phonebook_, &Phonebook::fnPbAddMember>, kNeedsUser | kVendor},
    {0x98, &concern<&Manager::phonebook_, &Phonebook::fnPbRemoveMember>, kNeedsUser | kVendor},
    {0x99, &concern<&Manager::phonebook_, &Phonebook::fnPbMembers>, kNeedsUser | kVendor},
    {0xA0, &concern<&Manager::queues_, &Queues::fnFindEvent>, kNeedsUser | kVendor},
    {0xA1, &concern<&Manager::queues_, &Queues::fnStepEvent>, kNeedsUser | kVendor},
    {0xA2, &concern<&Manager::queues_, &Queues::fnReadEvent>, kNeedsUser | kVendor},
    {0xA3, &concern<&Manager::queues_, &Queues::fnSubmitFromEvent>, kNeedsUser | kVendor | kMoves},
    {0xA4, &concern<&Manager::queues_, &Queues::fnEventFileCommand>, kNeedsUser | kVendor},
    {0xA5, &own<&Manager::fnServerInfo>, kNeedsUser | kVendor},
    {0xA6, &own<&Manager::fnBoardStatus>, kNeedsUser | kVendor},
    {0xA7, &own<&Manager::fnGetSetting>, kNeedsUser | kVendor},
    {0xA8, &own<&Manager::fnSetSetting>, kNeedsUser | kVendor | kMoves},
    {0xA9, &own<&Manager::fnBoardMode>, kNeedsUser | kVendor | kMoves},
    {0xAA, &own<&Manager::fnCodeList>, kNeedsUser | kVendor},
    {0xAB, &concern<&Manager::users_, &Users::fnWriteUser>, kNeedsUser | kVendor},
    {0xAC, &concern<&Manager::users_, &Users::fnFindUser>, kNeedsUser | kVendor},
    {0xAD, &concern<&Manager::users_, &Users::fnReadUser>, kNeedsUser | kVendor},
    {0xAE, &concern<&Manager::users_, &Users::fnDeleteUser>, kNeedsUser | kVendor},
    {0xAF, &concern<&Manager::users_, &Users::fnUserCommand>, kNeedsUser | kVendor},
    {0xB0, &concern<&Manager::users_, &Users::fnLoginInfo>, kNeedsUser | kVendor},
    {0xB1, &concern<&Manager::queues_, &Queues::fnCheckDestination>, kNeedsUser | kVendor},
    {0xB2, &concern<&Manager::queues_, &Queues::fnEventControl>, kNeedsUser | kVendor | kMoves},
    {0xB6, &concern<&Manager::queues_, &Queues::fnReschedule>, kNeedsUser | kVendor | kMoves},
    {0xB7, &concern<&Manager::queues_, &Queues::fnOpenServerFile>, kNeedsUser | kVendor},
    {0xB8, &concern<&Manager::queues_, &Queues::fnEventQuery>, kNeedsUser | kVendor},
    {kFnStatus, &own<&Manager::fnStatus>, kNeedsUser | kPrivateAnyUser},
    {kFnSwitch, &own<&Manager::fnSwitch>, kNeedsUser | kPrivate},
    {kFnReadAnyUser, &concern<&Manager::users_, &Users::fnReadAnyUser>, kNeedsUser | kPrivate},
    {kFnEnableUser, &concern<&Manager::users_, &Users::fnEnableUser>, kNeedsUser | kPrivate},
    {kFnClearPhonebook, &concern<&Manager::phonebook_, &Phonebook::fnClearPhonebook>, kNeedsUser | kPrivate},
    {kFnStop, &own<&Manager::fnStop>, kNeedsUser | kPrivate},
    {kFnAdvanceClock, &own<&Manager::fnAdvanceClock>, kNeedsUser | kPrivate},
    {kFnNetworkAdd, &concern<&Manager::simulation_, &Simulation::fnNetworkAdd>,
     kNeedsUser | kPrivate | kMoves},
    {kFnNetworkRead, &concern<&Manager::simulation_, &Simulation::fnNetworkRead>,
     kNeedsUser | kPrivateAnyUser},
    {kFnNetworkRemove, &concern<&Manager::simulation_, &Simulation::fnNetworkRemove>, kNeedsUser | kPrivate},
    {kFnBoardInfo, &concern<&Manager::simulation_, &Simulation::fnBoardInfo>, kNeedsUser | kPrivateAnyUser},
    {kFnIncomingCall, &concern<&Manager::simulation_, &Simulation::fnIncomingCall>,
     kNeedsUser | kPrivate | kMoves},
    {kFnServerFiles, &concern<&Manager::queues_, &Queues::fnServerFiles>, kNeedsUser | kPrivateAnyUser},
    {kFnOpenFileAsPdf, &concern<&Manager::queues_, &Queues::fnOpenFileAsPdf>, kNeedsUser | kPrivateAnyUser},
    {kFnOpenFileAsTiff, &concern<&Manager::queues_, &Queues::fnOpenFileAsTiff>, kNeedsUser | kPrivateAnyUser},
};

// The first entry with the number wins, so a second entry for the same number would never be
// reached. A null result makes handle() answer kErrUnknownFunction.
const Manager::Function* Manager::findFunction(uint8_t al) {
    for (const Function& f : kFunctions)
        if (f.al == al) return &f;
    return nullptr;
}

Manager::Manager() = default;

bool Manager::open(const Options& options, std::string& error) {
    // A font named on the command line is checked now, not at the first text fax.
    if (!options.font.empty()) {
        simulation_.setFont(options.font);
        if (std::string problem = simulation_.fontProblem(); !problem.empty()) {
            error = problem;
            return false;
        }
    }
    // Recovery and the removal of orphan files work on the opened spool, so they come after this,
    // and neither runs when opening fails.
    if (!spool_.open(options, error)) return false;
    simulation_.recover();
    spool_.removeOrphanFiles();
    return true;
}

Manager::~Manager() {
    {
        // The flag is set under the lock so that the clock thread cannot test it, miss the change
        // and then sleep through the wake-up.
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    clockWake_.notify_all();
    // The lock has to be free by now: the thread takes it again on leaving its wait, and joining
    // while holding it would never return.
    if (clock_.joinable()) clock_.join();
}

void Manager::startClock() {
    // A second call does nothing while the thread exists. With a virtual clock there is no thread,
    // and time moves through fnAdvanceClock.
    if (spool_.options().clock != ClockMode::Real || clock_.joinable()) return;
    clock_ = std::thread([this] {
        std::unique_lock guard(lock_);
        // Lets the simulation give up the lock during long work. There is no `relocked` step,
        // because no request's failure counts are being watched here.
        HeldLock held{&guard, {}};
        while (!stopping_) {
            simulation_.simulate(spool_.hostNow(), held);
            // Calls move on in whole seconds; waking once a second keeps them on time.
            clockWake_.wait_for(guard, std::chrono::seconds(1));
        }
    });
}

// ---- Dispatch -------------------------------------------------------------------------------------

cas::Reply Manager::handle(cas::Request& request) {
    // The lock is left open here: the inner handle() takes it after any password hashing.
    std::unique_lock guard(lock_, std::defer_lock);
    return handle(request, guard);
}

// Handles the requests in order and gives one reply for each, in the same order. Two or more
// phonebook stores in a row form a group: for store, store, search the first two share a commit
// and the search runs by itself.
std::vector<cas::Reply> Manager::handleTogether(std::vector<cas::Request>& requests) {
    std::vector<cas::Reply> replies;
    replies.reserve(requests.size());
    auto isStore = [&](size_t i) { return i < requests.size() && requests[i].regs.al() == 0x95; };
    for (size_t i = 0; i < requests.size();) {
        size_t end = i;
        while (isStore(end)) ++end;
        if (end - i < 2) {
            replies.push_back(handle(requests[i++]));
            continue;
        }
        // Phonebook stores that came back to back share one commit; each is a savepoint of its
        // own inside it, so a failing one undoes only itself.
        std::unique_lock guard(lock_);
        // Opened with the lock already held, and the same guard goes into handle(), which then
        // does not lock again. So the whole group runs under one hold of the mutex.
        GroupCommit group(db_);
        const size_t first = replies.size();
        for (; group.ok() && i < end && db_.inTransaction(); ++i) replies.push_back(handle(requests[i], guard));
        // Replies already made may say that a store succeeded, so a failed commit has to overwrite
        // the result in each reply of this group. Earlier replies, before `first`, stay as they
        // are.
        if (group.ok() && !group.commit()) {
            spool_.log("database error: " + db_.lastError());
            phonebook_.storesLost();
            // Every answer came from the state the lost transaction had.
            for (size_t r = first; r < replies.size(); ++r) replies[r].regs.ax = uint16_t(kErrPbDatabaseFailed);
        }
        guard.unlock();
        // Those the group could not take go one at a time.
        for (; i < end; ++i) replies.push_back(handle(requests[i]));
    }
    return replies;
}

cas::Reply Manager::handle(cas::Request& request, std::unique_lock<std::mutex>& guard) {
    // The reply starts as a copy of the request, so registers and buffer bytes a function does not
    // set go back unchanged. Functions that fill only part of the buffer must clear the rest
    // themselves if it should not be echoed.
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
        // With no password, or an empty one, both passwordHash and hashFailed keep their initial
        // values, which keeps that case apart from a hash that could not be made.
        if (password && !password->empty()) {
            // One hash at a time: each takes tens of megabytes.
            static std::mutex hashing;
            std::lock_guard one(hashing);
            char hash[crypto_pwhash_STRBYTES];
            if (crypto_pwhash_str(hash, password->data(), password->size(),
                                  crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                  crypto_pwhash_MEMLIMIT_INTERACTIVE) == 0)
                call.passwordHash = hash;
            // Wipes the local copy before its memory is freed.
            sodium_memzero(password->data(), password->size());
            // crypto_pwhash_str returns non-zero when it cannot finish, for instance for want of
            // memory; the hash is then still empty.
            call.hashFailed = call.passwordHash.empty();
        }
    }

    // The guard arrives locked from handleTogether() and unlocked from the one-argument handle().
    // Locking it twice would throw.
    if (!guard.owns_lock()) guard.lock();
    uint64_t failures = 0, commits = 0;
    call.held.lock = &guard;
    // Others' statements while the lock was let go are not this request's.
    call.held.relocked = [&] {
        failures = db_.failures();
        commits = db_.commits();
    };
    int16_t result = 0;
    // The first check that fails decides the answer. Switched-off and size errors therefore come
    // before the caller is identified, and the administrator test comes after, since it needs
    // call.user.
    if (!function) {
        result = kErrUnknownFunction;
    } else if (al == 0x00) {
        // The install check puts its own answer in AX, so it returns before the common code below
        // would overwrite it. It needs no user, and it is served while switched off.
        function->fn(*this, call);
        return reply;
    } else if (spool_.options().standalone && (function->flags & kVendor)) {
        result = kErrUnknownFunction;
    } else if (!spool_.switchedOn() && !(function->flags & (kPrivate | kPrivateAnyUser))) {
        result = kErrSwitchedOff;
    } else if (checkBufferSize(al, request.buffer.size()) != 0) {
        result = kErrMalformed;
    } else if ((function->flags & kNeedsUser) && (result = users_.identify(request, call.user)) != 0) {
    } else if ((function->flags & kPrivate) && !call.user.admin()) {
        result = kErrAccessDenied;
    } else {
        // A statement that failed leaves the answer unreliable (a failed read looks like "not
        // found"): the caller hears that the manager failed, unless the request's change was
        // committed, which a caller trying again would make twice.
        failures = db_.failures();
        commits = db_.commits();
        result = function->fn(*this, call);
        // If failures() goes from 4 to 5 while commits() stands still, the function's result is
        // replaced; if commits() moved as well, it is kept. The two error codes named here already
        // report a failure and are not replaced.
        if (db_.failures() != failures && db_.commits() == commits && result != kErrManagerFailure &&
            result != kErrSpoolFailure)
            result = spool_.failed();
        // Runs whatever the result was. The result is already in a local variable, so letting go
        // of the lock in here cannot change the answer.
        if (function->flags & kMoves) simulation_.simulate(spool_.hostNow(), call.held);
    }
    // AX is an unsigned word, so a negative error code travels as its two's complement: -1 as
    // 0xFFFF.
    reply.regs.ax = uint16_t(result);
    return reply;
}

// Runs `work` with the mutex released, or simply runs it when there is no lock. Other requests may
// change the shared state meanwhile, so a caller must not rely on what it read before.
void HeldLock::without(const std::function<void()>& work) {
    if (!lock) return work();
    lock->unlock();
    // Locking again in a destructor covers a `work` that throws as well. `relocked` runs only once
    // the mutex is held, as it reads counters that other threads change.
    struct Relock {
        HeldLock& held;
        ~Relock() {
            held.lock->lock();
            if (held.relocked) held.relocked();
        }
    } relock{*this};
    work();
}

// The same numbers are defined on the common side as words and here as error codes; changing one
// alone stops the build.
static_assert(int16_t(cas::kBusyAnswer) == kErrBusy);
static_assert(int16_t(cas::kOtherProtocolAnswer) == kErrManagerFailure);

// Takes the mutex, which is not recursive, so it must not be called from code that already runs
// under it.
uint64_t Manager::accountOf(uint32_t uid, std::string_view claimedUser) {
    std::lock_guard guard(lock_);
    return uint64_t(users_.accountOf(uid, claimedUser));
}

// How many file descriptors a request for this function may bring. The default is none, so a new
// function that takes files needs a case here.
size_t Manager::descriptorLimit(uint8_t al) {
    switch (al) {
    case 0x01: // the control file and its documents
    case 0xA3:
        return 1 + kMaxRecords;
    case kFnNetworkAdd: // the poll documents, one per file name
        return cas::kMaxDescriptors;
    case kFnIncomingCall:
    case kFnServerFiles:
        return 1;
    default:
        return 0;
    }
}

void Manager::connectionClosed(uint64_t connection) {
    // One hold of the lock covers all three concerns, so no request runs while only some of them
    // have dropped the connection.
    std::lock_guard guard(lock_);
    phonebook_.connectionClosed(connection);
    users_.connectionClosed(connection);
    queues_.connectionClosed(connection);
}

// ---- 00h and 0Eh ----------------------------------------------------------------------------------

int16_t Manager::fnInstallCheck(Call& call) {
    cas::Registers& out = call.reply.regs;
    const cas::Registers& in = call.request.regs;
    // AL becomes FFh and AH stays as the caller sent it: 0xCB00 gives 0xCBFF.
    const uint16_t installed = uint16_t((in.ax & 0xFF00) | 0xFF);
    if (spool_.options().standalone || in.bx != cas::kIdentWord1 || in.cx != cas::kIdentWord2) {
        // A CAS manager that knows nothing of the identification exchange.
        out.ax = installed;
        return 0;
    }
    // The major version goes in the low byte and the minor in the high byte.
    out.bx = uint16_t(cas::kVersionMinor << 8 | cas::kVersionMajor);
    if (!spool_.switchedOn()) {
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
    // The caller gets the same word as from a manager that is switched off, but nothing is
    // switched here; fnSwitch does that.
    case cas::kExitRequest:
        out.ax = cas::kSwitchedOff;
        break;
    default:
        out.ax = installed;
        break;
    }
    return 0;
}

// Relies on the zeroed block: the copies stop at 31 of 32 bytes for the name and 20 of 21 for the
// station, so a zero always follows the text. Without a board the station stays blank.
int16_t Manager::fnExternalData(Call& call) {
    cas::ExternalDataBlock block{};
    block.casMajor = cas::kVersionMajor;
    block.casMinor = cas::kVersionMinor;
    cas::setField(block.casDirectory, spool_.casDirectory());
    cas::setField(block.phonebookFile, "CAS.DB");
    cas::setField(block.logoFile, "LOGO.PCX");
    // Sender name in the first 32 bytes, the station identifier (board 1) in the next 21.
    std::memcpy(block.senderAndStation, spool_.serverName().data(),
                std::min<size_t>(spool_.serverName().size(), 31));
    Statement s = db_.prepare("SELECT station FROM boards ORDER BY number LIMIT 1");
    if (s.step()) {
        std::string station = s.text(0);
        std::memcpy(block.senderAndStation + 32, station.data(), std::min<size_t>(station.size(), 20));
    }
    // The copy into the reply does not test its size. That is left to checkBufferSize() in
    // handle(), so a change of the record's size must agree with it.
    auto bytes = cas::recordBytes(block);
    std::copy(bytes.begin(), bytes.end(), call.reply.buffer.begin());
    return 0;
}

// ---- Clock on handle 7FFFh ------------------------------------------------------------------------

namespace {
// In the four date and time calls this value in BX means the manager's own clock; any other value
// is an event handle.
constexpr uint16_t kClockHandle = 0x7FFF;
}

// An event's date and time: as scheduled, or for a task to go as soon as possible the moment it was
// submitted; for a finished event, when it ended.
namespace {
std::tm eventMoment(const EventRow& e) {
    const uint16_t date = e.header.eventDate.get(), time = e.header.eventTime.get();
    std::tm t{};
    // A date in the header wins whether or not the event has finished. Zero cannot be a packed
    // date, since months and days count from 1, so it can stand for none.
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
    // A time without a date replaces only the clock part: submitted at 14:20 with 18:00 set gives
    // 18:00 on the day of submission.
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
        if (int16_t rc = queues_.visibleEvent(call, call.request.regs.bx, e)) return rc;
        std::tm t = eventMoment(e);
        call.reply.regs.cx = uint16_t(t.tm_year + 1900);
        // The month goes in DH and the day in DL, so 5 March is 0x0305.
        call.reply.regs.dx = uint16_t((t.tm_mon + 1) << 8 | t.tm_mday);
        return 0;
    }
    std::tm t = spool_.managerTime();
    call.reply.regs.cx = uint16_t(t.tm_year + 1900);
    call.reply.regs.dx = uint16_t((t.tm_mon + 1) << 8 | t.tm_mday);
    return 0;
}

int16_t Manager::fnGetTime(Call& call) {
    if (call.request.regs.bx != kClockHandle) {
        if ((call.request.regs.dx & 0xFF) > 2) return kErrBadValue;
        EventRow e;
        if (int16_t rc = queues_.visibleEvent(call, call.request.regs.bx, e)) return rc;
        std::tm t = eventMoment(e);
        // Hour and minute go in CH and CL, the second in DH: 14:30:05 is CX 0x0E1E and DX 0x0500.
        // A leap second, which tm_sec may give as 60, is sent as 59.
        call.reply.regs.cx = uint16_t(t.tm_hour << 8 | t.tm_min);
        call.reply.regs.dx = uint16_t(std::min(t.tm_sec, 59) << 8);
        return 0;
    }
    std::tm t = spool_.managerTime();
    call.reply.regs.cx = uint16_t(t.tm_hour << 8 | t.tm_min);
    call.reply.regs.dx = uint16_t(std::min(t.tm_sec, 59) << 8);
    return 0;
}

namespace {
// The broken-down time `t` as seconds, or -1 when it names no real local time.
std::time_t exactTime(std::tm t) {
    std::tm wanted = t;
    // mktime works out summer time itself and carries impossible days over: 31 April comes back as
    // 1 May, the month no longer matches, and the date is refused.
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
        // A packed DOS date has seven bits for the year counted from 1980, so it ends with 2107.
        // The clock's own limit below is 2099.
        if (year < 1980 || year > 2107 || month < 1 || month > 12 || day < 1 || day > 31) return kErrBadDate;
        return queues_.changeSchedule(call, in.bx, std::nullopt,
                                      cas::packDosDate(unsigned(year), unsigned(month), unsigned(day)));
    }
    if (!call.user.admin()) return kErrAccessDenied;
    if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31) return kErrBadDate;
    // Only the date is replaced; the manager's present time of day carries over.
    std::tm t = spool_.managerTime();
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    std::time_t wanted = exactTime(t);
    if (wanted == -1) return kErrBadDate;
    // The host's clock is never set. What is kept is the distance from it: a wanted time one hour
    // ahead of the host is stored as 3600.
    int64_t offset = int64_t(wanted) - int64_t(spool_.hostNow());
    if (!spool_.setClockOffset(offset)) return spool_.failed();
    spool_.log("clock date set by " + call.user.name);
    return 0;
}

int16_t Manager::fnSetTime(Call& call) {
    const cas::Registers& in = call.request.regs;
    // The registers are laid out as in fnGetTime's answer. The fields are cut from unsigned words,
    // so only their upper limits need a test.
    const int hour = in.cx >> 8, minute = in.cx & 0xFF, second = in.dx >> 8;
    if (hour > 23 || minute > 59 || second > 59) return kErrBadTime;
    // An event gets only a new time; the empty date tells changeSchedule that none was given. The
    // administrator test below is for the clock alone.
    if (in.bx != kClockHandle)
        return queues_.changeSchedule(
            call, in.bx, cas::packDosTime(unsigned(hour), unsigned(minute), unsigned(second)), std::nullopt);
    if (!call.user.admin()) return kErrAccessDenied;
    std::tm t = spool_.managerTime();
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    std::time_t wanted = exactTime(t);
    if (wanted == -1) return kErrBadTime;
    int64_t offset = int64_t(wanted) - int64_t(spool_.hostNow());
    if (!spool_.setClockOffset(offset)) return spool_.failed();
    spool_.log("clock time set by " + call.user.name);
    return 0;
}

// ---- Server facts: A5h to AAh ---------------------------------------------------------------------

namespace {
// Packs settings into the flag word of the server info record. A line setting of 3 with 5 retries
// gives 0x08 + 0x02 + 0x100 = 0x10A; speed and log days have no bit here.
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

// Gives the upper limit of each selector. A selector without a case is refused, so a new setting
// cannot be written until it is added here.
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
    // A host clock set back since the start would make this negative, and the unsigned field would
    // then show a huge number.
    info.upSeconds = uint32_t(std::max<std::time_t>(0, spool_.hostNow() - spool_.startedAt()));
    info.boardCount = uint8_t(spool_.boardCount());
    // A queue without events gives no row, and its count stays 0 from the cleared record.
    Statement q = db_.prepare("SELECT queue, COUNT(*) FROM events GROUP BY queue");
    while (q.step()) {
        // The fields are 16 bits wide: 70000 events are reported as 65535, where a bare cast would
        // give 4464.
        const uint16_t n = uint16_t(std::min<int64_t>(q.integer(1), 0xFFFF));
        if (q.integer(0) == 0) info.value289 = n;
        if (q.integer(0) == 1) info.value288 = n;
        if (q.integer(0) == 2) info.value287 = n;
    }
    info.userListStamp = uint16_t(db_.meta("user_stamp").value_or(0));
    Statement t = db_.prepare("SELECT number FROM users WHERE is_template = 1 ORDER BY number LIMIT 1");
    // The number just before the first template user: 100 when that template is 101, and 0 when
    // there is none.
    info.templateUserBefore = uint16_t(t.step() ? t.integer(0) - 1 : 0);
    Statement c = db_.prepare("SELECT name, value FROM counters");
    while (c.step()) {
        if (c.text(0) == "pages_sent") info.value291 = int32_t(c.integer(1));
        if (c.text(0) == "pages_received") info.value292 = int32_t(c.integer(1));
    }
    uint16_t values[kSettingCount] = {};
    for (uint16_t selector = 0; selector < kSettingCount; ++selector)
        values[selector] = spool_.setting(selector);
    info.flags = settingFlags(values);
    auto bytes = cas::recordBytes(info);
    std::copy(bytes.begin(), bytes.end(), call.reply.buffer.begin());
    return 0;
}

int16_t Manager::fnBoardStatus(Call& call) {
    const int pair = call.request.regs.cx;
    // CX counts pairs of boards from 0. With three boards, pair 1 covers boards 3 and 4 and is
    // served with one record; pair 2 is refused.
    if (pair * 2 >= spool_.boardCount()) return kErrNoSuchBoard;
    // Clears both slots, since the reply still holds the request's bytes and a pair may have only
    // one board.
    std::fill(call.reply.buffer.begin(), call.reply.buffer.begin() + 2 * sizeof(cas::BoardStatusRecord), 0);
    Statement s = db_.prepare("SELECT number, mode, state, sender, destination, phone FROM boards "
                              "WHERE number IN (?1, ?2) ORDER BY number");
    s.bind(1, pair * 2 + 1).bind(2, pair * 2 + 2);
    while (s.step()) {
        cas::BoardStatusRecord r{};
        static constexpr char kLetters[] = {'N', 'S', 'R', 'B'};
        // The mask keeps the index within the four letters, whatever number the database holds.
        r.configuration = kLetters[s.integer(1) & 3];
        std::string state = s.text(2);
        r.state = state.empty() ? 'I' : state[0];
        cas::setField(r.sender, s.text(3));
        cas::setField(r.destination, s.text(4));
        cas::setField(r.phoneNumber, s.text(5));
        // Odd board numbers go in the first slot and even ones in the second, so board 4 keeps its
        // place even when board 3 has no row.
        size_t at = size_t((s.integer(0) - 1) % 2) * sizeof r;
        auto bytes = cas::recordBytes(r);
        std::copy(bytes.begin(), bytes.end(), call.reply.buffer.begin() + long(at));
    }
    // step() is false at the end of the rows and on an error alike; only failed() tells them
    // apart.
    bool ok = !s.failed();
    if (!ok) return spool_.failed();
    call.reply.regs.cx = uint16_t(spool_.boardCount());
    return 0;
}

int16_t Manager::fnGetSetting(Call& call) {
    const uint16_t selector = call.request.regs.cx;
    if (selector >= kSettingCount) return kErrBadValue;
    call.reply.regs.dx = spool_.setting(selector);
    return 0;
}

int16_t Manager::fnSetSetting(Call& call) {
    if (!call.user.admin()) return kErrAccessDenied;
    const uint16_t selector = call.request.regs.cx, value = call.request.regs.dx;
    if (!validSetting(selector, value)) return kErrBadValue;
    // Inserts the row or changes the one already there, so a setting never written before needs no
    // row prepared.
    if (!db_.prepare("INSERT INTO settings(selector, value) VALUES(?1, ?2) "
                     "ON CONFLICT(selector) DO UPDATE SET value = ?2")
             .bind(1, selector)
             .bind(2, value)
             .run())
        return spool_.failed();
    spool_.log("setting " + std::to_string(selector) + " = " + std::to_string(value) + " by " +
               call.user.name);
    return 0;
}

int16_t Manager::fnBoardMode(Call& call) {
    if (!call.user.admin()) return kErrAccessDenied;
    const cas::Registers& in = call.request.regs;
    // The board is in CL and the mode in CH: CX 0x0203 sets board 3 to mode 2, which fnBoardStatus
    // then shows as R.
    const int board = in.cx & 0xFF, mode = in.cx >> 8;
    if (in.bx != 1 || mode > 3) return kErrBadValue;
    if (board < 1 || board > spool_.boardCount()) return kErrNoSuchBoard;
    if (!db_.prepare("UPDATE boards SET mode = ?2 WHERE number = ?1").bind(1, board).bind(2, mode).run())
        return spool_.failed();
    spool_.log("board " + std::to_string(board) + " mode " + std::to_string(mode) + " by " + call.user.name);
    return 0;
}

int16_t Manager::fnCodeList(Call& call) {
    const uint16_t direction = call.request.regs.bx;
    if (direction > 1) return kErrBadValue;
    // BX 0 reads the lists and 1 writes them; only writing needs an administrator.
    if (direction == 0) {
        const cas::CodeListRecord lists = spool_.codeLists();
        const auto bytes = cas::recordBytes(lists);
        std::copy(bytes.begin(), bytes.end(), call.reply.buffer.begin());
        return 0;
    }
    if (!call.user.admin()) return kErrAccessDenied;
    cas::CodeListRecord record{};
    cas::loadRecord(call.request.buffer, record);
    // Each list ends at its first zero byte; what follows it is not kept.
    for (uint8_t* list : {record.codes, record.numbers}) {
        // A list with no zero byte is kept whole, as find() then returns its end. The bytes 5, 7,
        // 0, 9 are stored as 5, 7, 0, 0.
        uint8_t* end = std::find(list, list + 32, 0);
        std::fill(end, list + 32, 0);
    }
    // The table holds one row, with id 1, which each write replaces.
    if (!db_.prepare(
                "INSERT INTO code_list(id, record) VALUES(1, ?1) ON CONFLICT(id) DO UPDATE SET record = ?1")
             .bindBlob(1, &record, sizeof record)
             .run())
        return spool_.failed();
    spool_.log("code lists written by " + call.user.name);
    return 0;
}

// ---- Manager-private functions --------------------------------------------------------------------

int16_t Manager::fnStatus(Call& call) {
    // The answer is text, one key=value pair to a line, built in full before it is cut to the
    // caller's buffer.
    std::string text;
    auto line = [&](std::string_view key, const std::string& value) {
        text.append(key).append("=").append(value).append("\n");
    };
    Statement users = db_.prepare("SELECT COUNT(*) FROM users WHERE is_template = 0");
    int64_t userCount = users.step() ? users.integer(0) : 0;
    Statement entries = db_.prepare("SELECT COUNT(*) FROM entries");
    int64_t entryCount = entries.step() ? entries.integer(0) : 0;
    const int sessions = phonebook_.openSessions();
    char version[16];
    std::snprintf(version, sizeof version, "%u.%u", cas::kVersionMajor, cas::kVersionMinor);
    line("version", version);
    line("state", spool_.switchedOn() ? "on" : "off");
    line("standalone", spool_.options().standalone ? "yes" : "no");
    line("multiplex", std::to_string(spool_.options().multiplex));
    line("pid", std::to_string(::getpid()));
    line("clock", spool_.options().clock == ClockMode::Virtual ? "virtual" : "real");
    line("uptime", std::to_string(spool_.hostNow() - spool_.startedAt()));
    line("boards", std::to_string(spool_.boardCount()));
    line("users", std::to_string(userCount));
    line("entries", std::to_string(entryCount));
    line("sessions", std::to_string(sessions));
    // The counting function may not have been set, and calling an empty std::function would throw.
    line("connections", std::to_string(connectionCount_ ? connectionCount_() : 0));
    line("server", spool_.serverName());
    line("cas_directory", spool_.casDirectory());
    line("caller", call.user.name);
    line("administrator", call.user.admin() ? "yes" : "no");
    auto& buffer = call.reply.buffer;
    std::fill(buffer.begin(), buffer.end(), 0);
    // Must come before the subtraction below, where a size of 0 less 1 would wrap to the largest
    // number. The byte left free keeps a zero after the text, even when it is cut short.
    if (buffer.empty()) return kErrMalformed;
    size_t n = std::min(text.size(), buffer.size() - 1);
    std::copy(text.begin(), text.begin() + long(n), buffer.begin());
    return 0;
}

// Its private flag in the table keeps it served while the manager is off; without that flag nobody
// could switch the manager on again by request.
int16_t Manager::fnSwitch(Call& call) {
    const uint16_t on = call.request.regs.bx;
    if (on > 1) return kErrBadValue;
    if (!spool_.setSwitchedOn(on != 0)) return spool_.failed();
    spool_.log(std::string("switched ") + (on ? "on" : "off") + " by " + call.user.name);
    return 0;
}

int16_t Manager::fnStop(Call& call) {
    spool_.log("stop requested by " + call.user.name);
    // Ends renders under way, then only marks the reply; nothing here closes the process itself.
    stopRenders();
    call.reply.stopServer = true;
    return 0;
}

int16_t Manager::fnAdvanceClock(Call& call) {
    if (spool_.options().clock != ClockMode::Virtual) return kErrBadValue;
    // CX is the high word: CX 1 and DX 0x5180 make 65536 + 20864 = 86400 seconds, one day.
    const uint32_t seconds = uint32_t(call.request.regs.cx) << 16 | call.request.regs.dx;
    // Time passes from where a simulation under way (drawing a call's pages) leaves it.
    simulation_.waitUntilIdle(call.held);
    // Read only after the wait above, because a simulation still running may itself move the time
    // on.
    const std::time_t target = spool_.hostNow() + std::time_t(seconds);
    // Packed dates end with 2099, as the clock's own date call does.
    std::tm after{};
    // The limit applies to the date callers see, which is the host time plus the manager's offset.
    const std::time_t managerAfter = target + std::time_t(spool_.managerOffset());
    if (!localtime_r(&managerAfter, &after) || after.tm_year + 1900 > 2099) return kErrBadDate;
    // The simulated hardware lives through the time passing, step by step.
    simulation_.simulate(target, call.held);
    if (!db_.setMeta("virtual_time", int64_t(target))) return spool_.failed();
    spool_.setVirtualNow(target);
    return 0;
}

} // namespace manager
