// File handles: opening with sharing modes, reading, writing, seeking, the printer device.
#include "host/dos/internal.h"
#include "host/trace.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>

// Backs DOS handle numbers with host descriptors. A table of 255 slots holds shared pointers to
// open objects, so duplicates share one descriptor, its position and its flags. Opening and
// creating first test for a device name, then resolve the path on its drive and end in `openHost`;
// both routes take a slot through `allocate`. Reads and writes run inside `guarded`, which may
// repeat them after a critical error, so their byte counts live outside the repeated part. The
// last handle to go closes the descriptor and, for a piped printer, waits for the command to end.
extern char** environ;

namespace dos {
namespace detail {
namespace {

// Standard covers host descriptors 0 to 2, which `read` and `write` exempt from the access check.
// Null has no descriptor at all, so code must test the kind or `fd` before a host call.
enum class Kind { File, Standard, Printer, Null };

// One open file as DOS keeps it: duplicated handles share it (and its position).
struct Object {
    Kind kind = Kind::File;
    int fd = -1;
    // False for the host's own descriptors 0 to 2 and for a descriptor whose adoption failed;
    // `finish` then leaves it open.
    bool owned = true;
    uint8_t access = kReadWrite;
    // 0 = A; `openDevice` stores -1 to mark a character device.
    int drive = 0;
    // Set once bytes have gone out; `ioctlGetInfo` reports it by clearing bit 6.
    bool written = false;
    // Bit 5 of the device word, set by `ioctlSetInfo`; on a terminal it makes `read` take keys
    // unedited.
    bool raw = false;
    // Printer: the destination is opened on first use; fd stays -1 when it is not ready.
    std::string device;
    // Set before the attempt, so a destination that failed to open is not tried again for this
    // object.
    bool started = false;
    // The shell fed through `fd`, or -1 when the destination is a plain file or nothing was
    // started.
    pid_t pipeChild = -1;

    ~Object() { finish(); }
    // The descriptor must be closed before the wait: the command sees the end of its input only
    // then, and waiting first would hang. Both fields are reset, so the destructor may run this
    // again after `close` has called it for its result.
    Error finish() {
        Error error = kOk;
        if (fd >= 0 && owned) ::close(fd);
        fd = -1;
        if (pipeChild > 0) {
            int status = 0;
            while (waitpid(pipeChild, &status, 0) < 0 && errno == EINTR) {
            }
            // A command that exits with, say, status 1 or dies by a signal turns into a write
            // fault, which the program gets from `close`.
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) error = kWriteFault;
            pipeChild = -1;
        }
        return error;
    }
};

constexpr int kHandles = 255;

// Never destroyed: a program's static objects may still close their handles while the process
// ends (a resource file released at exit).
std::vector<std::shared_ptr<Object>>& table() {
    // Filled on the first call. Slots 0 to 4 are taken here, so the first handle given to a
    // program is 5 unless it has closed a lower one.
    static auto* handles = [] {
        auto* made = new std::vector<std::shared_ptr<Object>>(kHandles);
        auto& t = *made;
        for (int i = 0; i < 3; ++i) {
            auto o = std::make_shared<Object>();
            o->kind = Kind::Standard;
            o->fd = i;
            o->owned = false;
            o->access = i == 0 ? kRead : kWrite;
            t[i] = o;
        }
        // Handle 3 has no serial port behind it: writes are discarded and reads return no bytes.
        auto aux = std::make_shared<Object>();
        aux->kind = Kind::Null;
        t[kStdaux] = aux;
        auto prn = std::make_shared<Object>();
        prn->kind = Kind::Printer;
        prn->device = "PRN";
        prn->access = kWrite;
        t[kStdprn] = prn;
        return made;
    }();
    return *handles;
}

// Gives null for a number out of range and for a free slot alike. The pointer does not keep the
// object alive, so it must not be used after the slot is closed.
Object* find(Handle handle) {
    if (handle < 0 || handle >= kHandles) return nullptr;
    return table()[handle].get();
}

// Takes the lowest free slot, as DOS does; programs redirect output by closing handle 1 and
// duplicating another handle into the gap. With a full table the object is released on return,
// which closes its descriptor unless the caller holds another reference.
Error allocate(std::shared_ptr<Object> object, Handle& handle) {
    auto& t = table();
    for (int i = 0; i < kHandles; ++i) {
        if (!t[i]) {
            t[i] = std::move(object);
            handle = static_cast<Handle>(i);
            return kOk;
        }
    }
    return kTooManyOpenFiles;
}

// Sharing modes as byte-range locks far past any real data, one byte per fact: "open for
// reading", "open for writing", "denies reading", "denies writing". Every open holds read
// locks on its facts and looks for others' facts that contradict it. The locks belong to
// the open file description, so two opens in one process conflict just as two processes do.
constexpr off_t kMarkers = 0x7FFFFFFF00000000LL;
// The order fixes the lock offsets, so every process that shares files must agree on it:
// `kDeniesWrite` is the byte at `kMarkers` + 3.
enum Marker { kOpenRead, kOpenWrite, kDeniesRead, kDeniesWrite };

// The empty braces matter: open-file-description locks require `l_pid` to be zero.
struct flock markerLock(short type, Marker marker) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kMarkers + marker;
    lock.l_len = 1;
    return lock;
}

// Asks whether a write lock would fit, since that conflicts with a read lock of any other open.
// Locks of the same open file description do not count. A failing query is taken as "not held".
bool markerHeldElsewhere(int fd, Marker marker) {
    struct flock lock = markerLock(F_WRLCK, marker);
    if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
    return lock.l_type != F_UNLCK;
}

// Read locks coexist, so many opens can state the same fact. On failure `errno` is left for the
// caller.
bool holdMarker(int fd, Marker marker) {
    struct flock lock = markerLock(F_RDLCK, marker);
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Publishes this open's facts first and looks for contradictions afterwards. Of two opens racing
// each other, at least one then sees the other; looking first could let both through. Example: a
// reader with `kDenyWrite` holds bytes 0 and 3; a later read-write open in compatibility mode
// takes 0 and 1, finds 3 held and gets `kSharingViolation`. Locks already taken go away when the
// caller closes the descriptor.
Error applySharing(int fd, uint8_t access, uint8_t sharing) {
    if ((fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY) return kOk; // read locks need a readable descriptor
    bool reads = access != kWrite, writes = access != kRead;
    bool deniesRead = sharing == kDenyAll || sharing == kDenyRead;
    bool deniesWrite = sharing == kDenyAll || sharing == kDenyWrite;
    struct Fact {
        bool held;
        Marker marker;
    };
    for (Fact fact : {Fact{reads, kOpenRead}, Fact{writes, kOpenWrite}, Fact{deniesRead, kDeniesRead},
                      Fact{deniesWrite, kDeniesWrite}}) {
        if (fact.held && !holdMarker(fd, fact.marker)) {
            if (errno == EAGAIN || errno == EACCES) return kSharingViolation;
            return kOk; // a filesystem without locks cannot share-check
        }
    }
    if ((reads && markerHeldElsewhere(fd, kDeniesRead)) ||
        (writes && markerHeldElsewhere(fd, kDeniesWrite)) ||
        (deniesRead && markerHeldElsewhere(fd, kOpenRead)) ||
        (deniesWrite && markerHeldElsewhere(fd, kOpenWrite)))
        return kSharingViolation;
    return kOk;
}

// None needs an existing file, Truncate makes or empties one, Exclusive fails if the name exists.
enum class Creation { None, Truncate, Exclusive };

// Opens a host file for a DOS handle. Truncation waits until the sharing check has passed,
// so a file that another open protects is never cut short.
Error openHost(const std::string& host, int drive, uint8_t access, uint8_t sharing, Creation creation,
               uint8_t attributes, Handle& handle) {
    // A write-only request still opens for reading too, because the sharing markers are read locks
    // and need a readable descriptor. `access` in the object keeps the program to what it asked
    // for.
    int flags = O_CLOEXEC | O_NOCTTY | (access == kRead ? O_RDONLY : O_RDWR);
    if (creation != Creation::None) flags |= O_CREAT;
    if (creation == Creation::Exclusive) flags |= O_EXCL;
    int fd = ::open(host.c_str(), flags, 0666);
    // A file the user may write but not read is opened write-only as a second try; `applySharing`
    // then lets it through without markers.
    if (fd < 0 && errno == EACCES && access == kWrite && creation == Creation::None)
        fd = ::open(host.c_str(), (flags & ~O_ACCMODE) | O_WRONLY, 0666);
    if (fd < 0) return fromErrno(errno);
    struct stat info;
    // The host opens a directory for reading without complaint, while this call must refuse it.
    bool refused = fstat(fd, &info) != 0 || S_ISDIR(info.st_mode);
    // A read-only file is not opened for writing, whoever asks; a file just created is.
    if (!refused && access != kRead && creation != Creation::Exclusive &&
        (attributesOf(info, "") & kAttrReadOnly))
        refused = true;
    if (refused) {
        ::close(fd);
        return kAccessDenied;
    }
    // From here the object owns `fd`, so an early return closes it.
    auto object = std::make_shared<Object>();
    object->fd = fd;
    object->access = access;
    object->drive = drive;
    // Host devices and pipes have no data to protect or cut, so they skip sharing, truncation and
    // the read-only attribute.
    if (S_ISREG(info.st_mode)) {
        if (Error error = applySharing(fd, access, sharing)) return error; // closes fd with the object
        if (creation == Creation::Truncate && ftruncate(fd, 0) != 0) return fromErrno(errno, Op::Write);
        // Clears the three write bits and keeps the rest: mode 0644 becomes 0444.
        if (creation != Creation::None && (attributes & kAttrReadOnly))
            fchmod(fd, info.st_mode & 07555); // the new handle still writes, as on DOS
    }
    return allocate(std::move(object), handle);
}

bool onPath(const char* program) {
    for (const std::string& dir : pathDirectories())
        if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

// A shell command reading the printer data on its standard input.
int startPipe(const std::string& command, pid_t& child) {
    int ends[2];
    // Close-on-exec keeps the write end out of the child. If the command held a copy of it, its
    // input would never end and `finish` would wait forever. The copy made on descriptor 0 does
    // not inherit the flag.
    if (pipe2(ends, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
    // The spooler's chatter ("request id is ...") would land on the program's screen.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Ignored signals stay ignored across an exec, and blocked handling here should not shape the
    // command, so SIGINT and SIGPIPE go back to their defaults in the child.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    int result = posix_spawn(&child, "/bin/sh", &actions, &attributes, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[0]);
    // `posix_spawn` returns its error instead of setting `errno`. `child` is reset so that
    // `finish` does not wait for a process that was not started.
    if (result != 0) {
        ::close(ends[1]);
        child = -1;
        return -1;
    }
    return ends[1];
}

// Opens the destination once per object. "|lp -o raw" runs `lp -o raw` in a shell; other text is a
// host file, opened for appending so that several handles do not overwrite one another. On failure
// `fd` stays -1 and `write` answers `kNotReady`.
void startPrinter(Object& printer) {
    if (printer.started) return;
    printer.started = true;
    std::string destination = printerDestination();
    if (destination.empty()) return;
    if (destination[0] == '|') {
        printer.fd = startPipe(destination.substr(1), printer.pipeChild);
    } else {
        printer.fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
    }
    if (printer.fd >= 0) host::trace("printer open " + destination);
}

// A printer that could not be started still gets a handle; the open itself fails only when the
// table is full.
Error openDevice(const std::string& device, Handle& handle) {
    auto object = std::make_shared<Object>();
    object->device = device;
    object->drive = -1;
    if (device == "NUL") {
        object->kind = Kind::Null;
    } else {
        object->kind = Kind::Printer;
        startPrinter(*object);
    }
    return allocate(std::move(object), handle);
}

// Writes to a pipe whose reader may be gone: EPIPE instead of a fatal SIGPIPE.
ssize_t writeQuietly(int fd, const void* data, size_t count) {
    // SIGPIPE is blocked for this thread, so a broken pipe leaves it pending rather than ending
    // the program. It must be taken off before the old mask returns, or it would be delivered at
    // that moment.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    ssize_t result = ::write(fd, data, count);
    int error = errno;
    // The signal comes even with a partial count, when the reader left during the write.
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE)) {
        // A zero timeout collects the pending signal without waiting.
        struct timespec none {};
        sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // The signal calls may have changed `errno`, and the caller reads it to map the write's
    // failure.
    errno = error;
    return result;
}

bool isRegular(int fd) {
    struct stat info;
    return fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

std::string printerDestination() {
    // The variable wins whenever it is set; setting it to nothing turns the `lp` default off as
    // well.
    if (const char* configured = std::getenv("DOSHOST_PRN")) return configured;
    return onPath("lp") ? "|lp -o raw" : "";
}

// Reduces the path to its last component without extension and compares that. "C:\OUT\LPT1.TXT"
// gives "LPT1", "C:PRN" gives "PRN", and "PRN:" loses its closing colon. `device` is written only
// on a match, in the upper-case form of the list.
bool printerName(std::string_view path, std::string& device) {
    size_t cut = path.find_last_of("\\/:");
    std::string_view name = path;
    if (cut != std::string_view::npos) {
        // "PRN:" keeps its colon at the end; anything before another separator is a directory.
        if (cut + 1 == path.size() && cut > 0) {
            name = path.substr(0, cut);
            size_t before = name.find_last_of("\\/:");
            if (before != std::string_view::npos) name = name.substr(before + 1);
        } else {
            name = path.substr(cut + 1);
        }
    }
    name = name.substr(0, name.find('.'));
    for (const char* known : {"PRN", "LPT1", "LPT2", "LPT3", "NUL"}) {
        if (asciiEqualNoCase(name, known)) {
            device = known;
            return true;
        }
    }
    return false;
}

} // namespace detail

using namespace detail;

Error open(std::string_view path, uint8_t mode, Handle& handle) {
    pollBreakSignal();
    // Mode 42h splits into access 2 and sharing 40h; 50h is refused because it lies above
    // `kDenyNone`. Bit 7 is not looked at: `openHost` marks its descriptors close-on-exec in any
    // case.
    uint8_t access = mode & 0x07, sharing = mode & 0x70;
    if (access > kReadWrite || sharing > kDenyNone) return kInvalidAccess;
    std::string device;
    // Tested before the path is parsed, so a device name in a folder that does not exist still
    // opens the device.
    if (printerName(path, device)) return openDevice(device, handle);
    Parsed parsed;
    if (Error error = parsePath(path, parsed)) return error;
    bool writing = access != kRead;
    return onDrive(parsed, writing, [&](Error found, const Resolved& resolved) {
        if (found) return found;
        return openHost(resolved.host, parsed.drive, access, sharing, Creation::None, 0, handle);
    });
}

namespace {
Error createFile(std::string_view path, uint8_t attributes, Handle& handle, bool exclusive) {
    pollBreakSignal();
    if (attributes & (kAttrVolume | kAttrDirectory)) return kAccessDenied;
    std::string device;
    // A device counts as an existing file, so an exclusive create must fail.
    if (printerName(path, device)) return exclusive ? kFileExists : openDevice(device, handle);
    Parsed parsed;
    if (Error error = parsePath(path, parsed)) return error;
    // A path without any component names no file to create.
    if (parsed.names.empty()) return kAccessDenied;
    if (!makeableName(parsed)) return kPathNotFound;
    return onDrive(parsed, true, [&](Error found, const Resolved& resolved) {
        if (found == kOk && exclusive) return kFileExists;
        // `kFileNotFound` is the normal case for a new file: the parent was found and
        // `resolved.host` carries the new name. Other errors mean the file has no place to go.
        if (found != kOk && found != kFileNotFound) return found;
        // The lookup ignores case and so catches names the host would treat as different;
        // exclusive creation also covers a file that appears between the lookup and the open.
        return openHost(resolved.host, parsed.drive, kReadWrite, kShareCompat,
                        exclusive ? Creation::Exclusive : Creation::Truncate, attributes, handle);
    });
}
} // namespace

Error create(std::string_view path, uint8_t attributes, Handle& handle) {
    return createFile(path, attributes, handle, false);
}

Error createNew(std::string_view path, uint8_t attributes, Handle& handle) {
    return createFile(path, attributes, handle, true);
}

Error createTemp(std::string_view directory, uint8_t attributes, Handle& handle, std::string& path) {
    pollBreakSignal();
    if (attributes & (kAttrVolume | kAttrDirectory)) return kAccessDenied;
    Parsed parsed;
    // An empty directory stands for the current one.
    if (Error error = parsePath(directory.empty() ? std::string_view(".") : directory, parsed)) return error;
    return onDrive(parsed, true, [&](Error found, const Resolved& folder) {
        // A missing folder is a path error to the caller, not a missing file.
        if (found == kFileNotFound) return kPathNotFound;
        if (found) return found;
        struct stat info;
        if (stat(folder.host.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return kPathNotFound;
        for (int attempt = 0; attempt < 100; ++attempt) {
            uint32_t number = 0;
            // Without random bytes the clock and process number serve; adding `attempt` gives a
            // new name on each turn within one second.
            if (getrandom(&number, sizeof number, 0) != sizeof number)
                number = static_cast<uint32_t>(std::time(nullptr) * 2654435761u + getpid() + attempt);
            // Eight hexadecimal digits and the terminator: 1A2Bh gives "00001A2B".
            char name[9];
            std::snprintf(name, sizeof name, "%08X", number);
            Parsed candidate = parsed;
            candidate.names.push_back(name);
            Resolved target;
            Error found = resolve(candidate, target);
            if (found == kOk) continue; // taken, in some spelling
            if (found != kFileNotFound) return found;
            Error made = openHost(target.host, parsed.drive, kReadWrite, kShareCompat, Creation::Exclusive,
                                  attributes, handle);
            // Another process took the name after the lookup, so the next number is tried.
            if (made == kFileExists) continue;
            if (made == kOk) {
                std::vector<std::string> names = folder.names;
                names.push_back(name);
                path = dosPathFromParts(parsed.drive, names);
            }
            return made;
        }
        return kCannotMake;
    });
}

Error close(Handle handle) {
    if (!find(handle)) return kInvalidHandle;
    // Moving the pointer out frees the slot at once, so the number can be reused even if finishing
    // reports an error.
    std::shared_ptr<Object> object = std::move(table()[handle]);
    // With duplicates left the object lives on, so a printer command's failure reaches whoever
    // closes the last one.
    if (object.use_count() == 1) return object->finish();
    return kOk;
}

namespace {

// A console in raw mode hands over each key as it is typed, without echo, line editing or
// Ctrl-C checking (Ctrl-C arrives as 03h). The terminal's settings come back after the read,
// and at exit.
int rawTerminal = -1;
// Meaningful only while `rawTerminal` is not -1. There is one set, so just one raw read can be
// active at a time.
termios cookedSettings{};

// Harmless when nothing is raw. The exit hook is needed because `std::exit` does not unwind the
// stack, so the destructor would be skipped if the program ended during a read.
void restoreCooked() {
    if (rawTerminal < 0) return;
    tcsetattr(rawTerminal, TCSANOW, &cookedSettings);
    rawTerminal = -1;
}

class RawRead {
public:
    // If the settings cannot be read or changed, `rawTerminal` stays -1 and the read goes on in
    // the terminal's present mode.
    explicit RawRead(int fd) {
        if (tcgetattr(fd, &cookedSettings) != 0) return;
        static const bool registered = std::atexit(restoreCooked) == 0;
        (void)registered;
        termios raw = cookedSettings;
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG);
        // The read blocks until one byte is there and has no timeout.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(fd, TCSANOW, &raw) == 0) rawTerminal = fd;
    }
    ~RawRead() { restoreCooked(); }
    RawRead(const RawRead&) = delete;
    RawRead& operator=(const RawRead&) = delete;
};

} // namespace

Error read(Handle handle, void* buffer, size_t count, size_t& got) {
    pollBreakSignal();
    got = 0;
    Object* object = find(handle);
    if (!object) return kInvalidHandle;
    if (object->access == kWrite && object->kind != Kind::Standard) return kAccessDenied;
    // No bytes with success is how DOS reports the end of a file, so a program reading one of
    // these devices stops cleanly.
    if (object->kind == Kind::Null || object->kind == Kind::Printer || count == 0) return kOk;
    bool regular = isRegular(object->fd);
    // Declared outside `guarded` so that raw mode lasts through retries and ends when this
    // function returns.
    std::optional<RawRead> raw;
    if (object->kind == Kind::Standard && object->raw && isatty(object->fd)) raw.emplace(object->fd);
    return guarded(
        object->drive, false, object->device,
        [&] {
            // DOS programs take a short count from a file as its end, so a regular file is read
            // until the count is met or the host returns 0. Asking for 512 bytes of a 100-byte
            // file reads 100, then 0, and returns 100. A retry goes on after the bytes already in
            // the buffer.
            while (got < count) {
                ssize_t n = ::read(object->fd, static_cast<char*>(buffer) + got, count - got);
                if (n < 0 && errno == EINTR) {
                    // A signal interrupted the wait, perhaps Ctrl-Break, so the break is handled
                    // before reading again.
                    pollBreakSignal();
                    continue;
                }
                // Bytes already read are delivered as a success; a lasting error shows up on the
                // next call.
                if (n < 0) return got ? kOk : fromErrno(errno, Op::Read);
                if (n == 0) break;
                got += static_cast<size_t>(n);
                if (!regular) break; // a device hands over what it has
            }
            return kOk;
        },
        true);
}

Error readWholeFile(std::string_view path, std::string& text) {
    text.clear();
    Handle in = 0;
    if (Error error = open(path, kRead | kDenyWrite, in)) return error;
    char buffer[2048];
    Error error = kOk;
    // Ends on an error or on a successful read of nothing, and `error` keeps which of the two it
    // was.
    for (size_t got = 0; (error = read(in, buffer, sizeof buffer, got)) == kOk && got > 0;)
        text.append(buffer, got);
    close(in);
    return error;
}

// The results are views into the caller's text, which must outlive them. "A\r\nB\x1AC" gives "A"
// and "B". A line feed at the very end adds no empty line, while blank lines in between are kept.
std::vector<std::string_view> textLines(std::string_view text) {
    text = text.substr(0, text.find('\x1A'));
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

namespace {
// Sums up every handle and is never reset; bytes sent to a Null device are not counted.
uint64_t totalWritten = 0;
}

uint64_t bytesWritten() {
    return totalWritten;
}

Error write(Handle handle, const void* buffer, size_t count, size_t& written) {
    pollBreakSignal();
    written = 0;
    Object* object = find(handle);
    if (!object) return kInvalidHandle;
    if (object->access == kRead && object->kind != Kind::Standard) return kAccessDenied;
    if (object->kind == Kind::Null) {
        written = count;
        return kOk;
    }
    // Handle 4 exists from the start, so its destination is opened here, at the first write.
    if (object->kind == Kind::Printer) startPrinter(*object);
    Error error = guarded(
        object->drive, true, object->device,
        [&] {
            // Returned from inside `guarded`, so that the critical error handler is asked about
            // the printer.
            if (object->kind == Kind::Printer && object->fd < 0) return kNotReady;
            if (count == 0) {
                // A write of nothing sets the end of the file at the current position.
                if (!isRegular(object->fd)) return kOk;
                // This shortens or lengthens: at position 1000 in a 400-byte file, the file grows
                // to 1000 bytes, the gap reading as zeros.
                off_t here = lseek(object->fd, 0, SEEK_CUR);
                if (here < 0 || ftruncate(object->fd, here) != 0) return fromErrno(errno, Op::Write);
                return kOk;
            }
            while (written < count) {
                const char* from = static_cast<const char*>(buffer) + written;
                // Only a pipe needs the signal handling; a printer file is written directly.
                ssize_t n = object->pipeChild > 0 ? writeQuietly(object->fd, from, count - written)
                                                  : ::write(object->fd, from, count - written);
                if (n < 0 && errno == EINTR) continue;
                // A full disk leaves `written` short with kDiskFull; a retried fault goes on from there.
                if (n < 0) return fromErrno(errno, Op::Write);
                written += static_cast<size_t>(n);
            }
            return kOk;
        },
        true);
    // Bytes that went out before an error count too.
    if (written) object->written = true;
    totalWritten += written;
    return error;
}

Error seek(Handle handle, int64_t offset, uint8_t whence, uint32_t& position) {
    Object* object = find(handle);
    if (!object) return kInvalidHandle;
    if (whence > kSeekEnd) return kInvalidFunction;
    position = 0;
    if (object->kind == Kind::Null || object->kind == Kind::Printer) return kOk;
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    off_t result = lseek(object->fd, static_cast<off_t>(offset), kWhence[whence]);
    // Pipes and terminals cannot seek and report success at position 0; a target before the start
    // of the file gives `kSeekError`.
    if (result < 0) return errno == ESPIPE ? kOk : errno == EINVAL ? kSeekError : fromErrno(errno);
    // DOS positions have 32 bits, so larger ones are reported as FFFFFFFFh; the host position
    // itself is not limited.
    position = static_cast<uint32_t>(std::min<off_t>(result, 0xFFFFFFFF));
    return kOk;
}

Error fileLength(Handle handle, uint32_t& length) {
    Object* object = find(handle);
    if (!object) return kInvalidHandle;
    length = 0;
    if (object->fd < 0) return kOk;
    struct stat info;
    if (fstat(object->fd, &info) != 0) return fromErrno(errno);
    // Things other than regular files have length 0, and sizes beyond 32 bits are capped.
    if (S_ISREG(info.st_mode)) length = static_cast<uint32_t>(std::min<off_t>(info.st_size, 0xFFFFFFFF));
    return kOk;
}

Error duplicate(Handle handle, Handle& copy) {
    if (!find(handle)) return kInvalidHandle;
    // Passes another reference to the same object, so a seek or a raw-mode change through one
    // handle shows in the other.
    return allocate(table()[handle], copy);
}

Error fileDateTime(Handle handle, uint16_t& date, uint16_t& time) {
    Object* object = find(handle);
    if (!object) return kInvalidHandle;
    struct stat info;
    if (object->fd < 0 || fstat(object->fd, &info) != 0) return kInvalidFunction;
    packDateTime(info.st_mtime, date, time);
    return kOk;
}

Error setFileDateTime(Handle handle, uint16_t date, uint16_t time) {
    Object* object = find(handle);
    if (!object) return kInvalidHandle;
    if (!isRegular(object->fd)) return kInvalidFunction;
    struct timespec times[2];
    // The first entry is the access time, left as it is; the second is the modification time,
    // which DOS shows.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(unpackDateTime(date, time));
    times[1].tv_nsec = 0;
    return futimens(object->fd, times) == 0 ? kOk : fromErrno(errno, Op::Write);
}

int hostDescriptor(Handle handle) {
    Object* object = find(handle);
    if (!object) return -1;
    // An unused printer is started so that the caller gets a real descriptor. It still belongs to
    // the handle and must not be closed by the caller.
    if (object->kind == Kind::Printer) startPrinter(*object);
    return object->fd;
}

Error adoptDescriptor(int fd, Handle& handle) {
    // Reading the flags also proves that the descriptor is open; its access mode becomes the
    // handle's.
    int flags = fd < 0 ? -1 : fcntl(fd, F_GETFL);
    if (flags < 0) return kInvalidHandle;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    auto object = std::make_shared<Object>();
    object->fd = fd;
    int mode = flags & O_ACCMODE;
    object->access = mode == O_RDONLY ? kRead : mode == O_WRONLY ? kWrite : kReadWrite;
    object->drive = state().current;
    // Passes a copy of the pointer, so the object survives a full table long enough to give up
    // ownership below.
    Error error = allocate(object, handle);
    if (error) object->owned = false; // not taken: the caller keeps its descriptor
    return error;
}

Error ioctlGetInfo(Handle handle, uint16_t& info) {
    Object* object = find(handle);
    if (!object) return kInvalidHandle;
    uint16_t raw = object->raw ? 0x20 : 0;
    switch (object->kind) {
    case Kind::Printer:
        info = 0x80 | raw;
        return kOk;
    case Kind::Null:
        info = 0x80 | 0x04 | raw;
        return kOk;
    case Kind::Standard:
        // A terminal on standard input in raw mode gives 80h + 20h + 01h = A1h. Redirected to a
        // file or pipe, the handle loses bit 7 and looks like a file on the current drive.
        if (isatty(object->fd)) {
            info = 0x80 | raw | (handle == kStdin ? 0x01 : 0x02);
            return kOk;
        }
        info = static_cast<uint16_t>(state().current & 0x3F);
        return kOk;
    case Kind::File:
        // The low bits hold the drive and bit 6 means "not written yet": a fresh file on C: gives
        // 42h, and 02h after a write.
        info = static_cast<uint16_t>((object->drive & 0x3F) | (object->written ? 0 : 0x40));
        return kOk;
    }
    return kInvalidFunction;
}

Error ioctlSetInfo(Handle handle, uint16_t info) {
    Object* object = find(handle);
    if (!object) return kInvalidHandle;
    if (object->kind == Kind::File || (object->kind == Kind::Standard && !isatty(object->fd)))
        return kInvalidFunction;
    // The high byte must be zero; of the low byte only bit 5 is kept.
    if (info & 0xFF00) return kInvalidData;
    object->raw = info & 0x20;
    return kOk;
}

Error ioctlOutputReady(Handle handle, bool& ready) {
    Object* object = find(handle);
    if (!object) return kInvalidHandle;
    // Without this, a printer handle not yet written to would look unready although its
    // destination works.
    if (object->kind == Kind::Printer) startPrinter(*object);
    ready = object->kind != Kind::Printer || object->fd >= 0;
    return kOk;
}

} // namespace dos
