// Host errors as DOS error codes, critical errors (INT 24h) and Ctrl-Break (INT 23h).
#include "host/dos/internal.h"
#include "host/session.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace dos {
namespace detail {

// Only 0 gives kOk, so an errno without a case still comes back as a failure, access denied. `op`
// matters for EIO alone: a read gives kReadFault, a write kWriteFault, anything else
// kGeneralFailure.
Error fromErrno(int error, Op op) {
    switch (error) {
    case 0:
        return kOk;
    case ENOENT:
        return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return kPathNotFound;
    case EMFILE:
    case ENFILE:
        return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENOTEMPTY:
    case ETXTBSY:
        return kAccessDenied;
    case EBADF:
        return kInvalidHandle;
    case ENOMEM:
        return kInsufficientMemory;
    case ENOEXEC:
        return kInvalidFormat;
    case EINVAL:
        return kInvalidFunction;
    case EEXIST:
        return kFileExists;
    case EXDEV:
        return kNotSameDevice;
    case ESPIPE:
        return kSeekError;
    case EAGAIN:
        return kLockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return kDiskFull;
    case EROFS:
        return kWriteProtected;
    case ENOMEDIUM:
        return kNotReady;
    case EPIPE:
        return kWriteFault;
    case EIO:
        return op == Op::Read ? kReadFault : op == Op::Write ? kWriteFault : kGeneralFailure;
    default:
        return kAccessDenied;
    }
}

// A code added here needs its own case in criticalCode too, or the handler is told of a general
// failure.
bool isCritical(Error error) {
    return error == kWriteProtected || error == kNotReady || error == kWriteFault || error == kReadFault ||
           error == kGeneralFailure;
}

namespace {

CriticalHandler criticalHandler = nullptr;
BreakHandler breakHandler = nullptr;
volatile std::sig_atomic_t breakSignalled = 0;

uint8_t criticalCode(Error error) {
    switch (error) {
    case kWriteProtected:
        return kCritWriteProtected;
    case kNotReady:
        return kCritNotReady;
    case kWriteFault:
        return kCritWriteFault;
    case kReadFault:
        return kCritReadFault;
    default:
        return kCritGeneralFailure;
    }
}

// Just sets the flag, since little else may be done inside a signal handler; pollBreakSignal does
// the work later. Several signals before one poll count as a single break.
void onInterrupt(int) {
    breakSignalled = 1;
}

} // namespace

// Callers must look at `retry` before the result, because Retry returns the same `natural` error
// as having no handler. Ignore gives kOk only where `ignorable` allows it; otherwise it ends as
// Fail does, with kFailOnInt24.
Error criticalError(int drive, Error natural, bool writing, std::string_view device, bool ignorable,
                    bool& retry) {
    retry = false;
    if (!criticalHandler) return natural;
    CriticalError report{drive, criticalCode(natural), writing, std::string(device)};
    switch (criticalHandler(report)) {
    case CriticalAnswer::Retry:
        retry = true;
        return natural;
    case CriticalAnswer::Ignore:
        return ignorable ? kOk : kFailOnInt24;
    case CriticalAnswer::Abort:
        std::exit(3);
    case CriticalAnswer::Fail:
        break;
    }
    return kFailOnInt24;
}

void pollBreakSignal() {
    host::deliverSignal();
    if (breakSignalled) {
        // Cleared before the break is raised, so that a SIGINT arriving while the handler runs is
        // kept for the next poll.
        breakSignalled = 0;
        raiseBreak();
    }
}

void installBreakSignal() {
    // Without a handler SIGINT gets back what it had before the first one: the host's exit work
    // (screen restored, dumps written), or what the parent process asked for.
    static struct sigaction before {};
    static bool saved = false;
    if (breakHandler) {
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        // The old action is stored on the first install only; storing it again would put
        // onInterrupt itself in `before`, and removing the handler would then restore the wrong
        // action.
        sigaction(SIGINT, &action, saved ? nullptr : &before);
        saved = true;
    } else if (saved) {
        sigaction(SIGINT, &before, nullptr);
    }
}

} // namespace detail

void setCriticalHandler(CriticalHandler handler) {
    detail::criticalHandler = handler;
}

void setBreakHandler(BreakHandler handler) {
    host::startSession(); // its SIGINT action is the one a removed handler gives back
    // Must be set before installBreakSignal, which reads it to choose between installing and
    // restoring.
    detail::breakHandler = handler;
    detail::installBreakSignal();
}

void raiseBreak() {
    // A handler that returns true lets the program go on; false, or no handler, ends the process
    // with 130, the shell's 128 + 2 for SIGINT.
    if (detail::breakHandler && detail::breakHandler()) return;
    std::exit(130);
}

void pollBreak() {
    detail::pollBreakSignal();
}

} // namespace dos
