// DOS services (INT 21h) on the host: drives and paths, files and handles, directory search,
// the environment, child programs, the printer device, critical errors and Ctrl-Break.
// Every call returns a DOS error code (0 = success) and hands results back by reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

using Error = uint16_t;

// DOS error codes; host errors are mapped to these in one place. Plain constants, so that
// they mix with Error values in conditionals and lambdas without casts.
inline constexpr Error kOk = 0;
inline constexpr Error kInvalidFunction = 1;
inline constexpr Error kFileNotFound = 2;
inline constexpr Error kPathNotFound = 3;
inline constexpr Error kTooManyOpenFiles = 4;
inline constexpr Error kAccessDenied = 5;
inline constexpr Error kInvalidHandle = 6;
inline constexpr Error kInsufficientMemory = 8;
inline constexpr Error kInvalidFormat = 11;
inline constexpr Error kInvalidAccess = 12;
inline constexpr Error kInvalidData = 13;
inline constexpr Error kInvalidDrive = 15;
inline constexpr Error kRemoveCurrentDirectory = 16;
inline constexpr Error kNotSameDevice = 17;
inline constexpr Error kNoMoreFiles = 18;
inline constexpr Error kWriteProtected = 19;
inline constexpr Error kNotReady = 21;
inline constexpr Error kSeekError = 25;
inline constexpr Error kWriteFault = 29;
inline constexpr Error kReadFault = 30;
inline constexpr Error kGeneralFailure = 31;
inline constexpr Error kSharingViolation = 32;
inline constexpr Error kLockViolation = 33;
inline constexpr Error kDiskFull = 39;
inline constexpr Error kFileExists = 80;
inline constexpr Error kCannotMake = 82;
inline constexpr Error kFailOnInt24 = 83;

using Handle = int16_t;
constexpr Handle kStdin = 0, kStdout = 1, kStderr = 2, kStdaux = 3, kStdprn = 4;

// Open modes: access in bits 0-2, sharing in bits 4-6, no-inherit in bit 7.
enum : uint8_t {
    kRead = 0x00,
    kWrite = 0x01,
    kReadWrite = 0x02,
    kShareCompat = 0x00,
    kDenyAll = 0x10,
    kDenyWrite = 0x20,
    kDenyRead = 0x30,
    kDenyNone = 0x40,
    kNoInherit = 0x80,
};

// Attribute bytes.
enum : uint8_t {
    kAttrReadOnly = 0x01,
    kAttrHidden = 0x02,
    kAttrSystem = 0x04,
    kAttrVolume = 0x08,
    kAttrDirectory = 0x10,
    kAttrArchive = 0x20,
};

enum : uint8_t { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2 };

// DOS names, commands and switches compare without regard to ASCII case, and are stored
// upper-cased in ASCII only (other bytes stay as they are).
bool asciiEqualNoCase(std::string_view a, std::string_view b);
std::string asciiUpper(std::string_view text);

// Files and handles (3Ch, 3Dh, 3Eh, 3Fh, 40h, 42h, 45h, 5Ah, 5Bh).
Error open(std::string_view path, uint8_t mode, Handle& handle);
Error create(std::string_view path, uint8_t attributes, Handle& handle);    // truncates an existing file
Error createNew(std::string_view path, uint8_t attributes, Handle& handle); // kFileExists if present
// A file with a fresh unique name in `directory`; `path` receives the full DOS path.
Error createTemp(std::string_view directory, uint8_t attributes, Handle& handle, std::string& path);
Error close(Handle handle);
Error read(Handle handle, void* buffer, size_t count, size_t& got);
Error write(Handle handle, const void* buffer, size_t count, size_t& written);
// Bytes the program has written through its handles so far: one that writes is still at work.
uint64_t bytesWritten();
Error seek(Handle handle, int64_t offset, uint8_t whence, uint32_t& position);
Error fileLength(Handle handle, uint32_t& length); // keeps the position
// A whole file, read with others kept from writing; after a failure `text` holds what was read.
Error readWholeFile(std::string_view path, std::string& text);
// The lines of a DOS text file: split at line feeds, without their carriage returns, up to an
// end-of-file mark (Ctrl-Z), where the text ends.
std::vector<std::string_view> textLines(std::string_view text);
Error duplicate(Handle handle, Handle& copy);
Error fileDateTime(Handle handle, uint16_t& date, uint16_t& time);  // 5700h, packed DOS words
Error setFileDateTime(Handle handle, uint16_t date, uint16_t time); // 5701h

// Host descriptors behind handles, for the CAS transport (descriptors passed over a socket).
int hostDescriptor(Handle handle);             // -1 for an unknown handle
Error adoptDescriptor(int fd, Handle& handle); // the handle owns fd from now on

// Devices: "PRN" and "LPT1".."LPT3" (any case, a colon or an extension allowed, in any folder)
// and handle 4 write to DOSHOST_PRN, a host file (appended) or "|command" fed on its standard
// input (default "|lp -o raw" when lp is on PATH). Without a destination the open succeeds but
// the printer is not ready: writes raise a critical error for the device. "NUL" discards.
// IOCTL (44h): device information word (bit 7 = character device, bit 5 = raw mode), output status.
Error ioctlGetInfo(Handle handle, uint16_t& info);
Error ioctlSetInfo(Handle handle, uint16_t info);
Error ioctlOutputReady(Handle handle, bool& ready);

// Names (41h, 43h, 56h).
Error remove(std::string_view path);
Error rename(std::string_view from, std::string_view to);
Error getAttributes(std::string_view path, uint8_t& attributes);
Error setAttributes(std::string_view path, uint8_t attributes);

// Directory search (4Eh, 4Fh): mask with "?" and "*", matched case-insensitively, "*.*" also
// matching names without a dot; ordinary files always, directories, hidden and system
// entries only when `attributes` asks for them.
struct FindData {
    std::string name;
    uint8_t attributes = 0;
    uint16_t date = 0, time = 0; // packed DOS words
    uint32_t size = 0;
    // Search state.
    std::string directoryHost;
    std::string mask;
    uint8_t searchAttributes = 0;
    std::vector<std::string> remaining;
};
Error findFirst(std::string_view mask, uint8_t attributes, FindData& data);
Error findNext(FindData& data);

// Reads DOSHOST_DRIVES again and maps the host working directory anew (current drive and
// directories are forgotten; open handles stay). For tests that change the drive map.
void reloadConfiguration();

// Drives and directories (0Eh, 19h, 36h, 39h, 3Ah, 3Bh, 47h, 60h). Drive numbers: 0 = A.
uint8_t currentDrive();
Error setCurrentDrive(uint8_t drive);
bool driveExists(uint8_t drive);
bool driveRemovable(uint8_t drive);
// Removable media: the host folder behind a removable drive changes as a disk is swapped; an
// empty folder leaves the drive without a medium, where calls meet "not ready" as on DOS. The
// drive's current directory goes back to its root. kInvalidDrive for other drives.
Error changeMedium(uint8_t drive, std::string_view hostFolder);
// The next of the folders listed for the drive ("A=/disks/one|/disks/two,removable"), round.
Error nextMedium(uint8_t drive);
// Current directory of a drive (0 = default drive, 1 = A, as 47h), without drive and leading "\".
Error currentDirectory(uint8_t drive, std::string& directory);
Error changeDirectory(std::string_view path);
Error makeDirectory(std::string_view path);
Error removeDirectory(std::string_view path);
Error freeSpace(uint8_t drive, uint64_t& freeBytes, uint64_t& totalBytes); // 0 = default, 1 = A

// Paths. `fullPath` gives the canonical DOS form ("C:\DIR\FILE.EXT") without touching the disk;
// `hostPath` resolves a DOS path to the host path of an existing entry (case-insensitive lookup,
// exact case preferred), or, for a name that does not exist yet, its parent resolved and the
// last component as given (kFileNotFound is still returned then, with `host` filled).
Error fullPath(std::string_view path, std::string& canonical);
Error hostPath(std::string_view path, std::string& host);
// The DOS path under which a host path is reached through the drive map ("" if none).
std::string dosPathOf(std::string_view host);

// Environment.
std::string getEnv(std::string_view name); // "" when unset
bool hasEnv(std::string_view name);
void setEnv(std::string_view name, std::string_view value); // inherited by children

// Child programs (4B00h, 4Dh): NAME.EXE and NAME.COM find the host executable `name`
// (case-insensitive, extension optional); a bare name is searched on PATH. The tail is split
// into arguments as the DOS C runtime splits it.
Error exec(std::string_view program, std::string_view commandTail, int& exitStatus);
std::vector<std::string> splitCommandTail(std::string_view tail);
// The tail that splits back into `args`: plain words as they are, others quoted.
std::string commandTailOf(const std::vector<std::string>& args);

// The program's own path as a DOS path (argv[0] resolved), set by `init`.
void init(int argc, char** argv);
std::string programPath();

// Critical errors (INT 24h).
enum class CriticalAnswer : uint8_t { Ignore = 0, Retry = 1, Abort = 2, Fail = 3 };
enum : uint8_t {
    kCritWriteProtected = 0x00,
    kCritUnknownUnit = 0x01,
    kCritNotReady = 0x02,
    kCritCrcError = 0x04,
    kCritSeekError = 0x06,
    kCritSectorNotFound = 0x08,
    kCritPrinterOutOfPaper = 0x09,
    kCritWriteFault = 0x0A,
    kCritReadFault = 0x0B,
    kCritGeneralFailure = 0x0C,
};
struct CriticalError {
    int drive;    // 0 = A; negative for a character device
    uint8_t code; // one of kCrit...
    bool writing;
    std::string device; // "PRN" etc. for a character device
};
// Called for not-ready, write-protected and failing drives (drive flags `notready`,
// `readonly`; host EROFS, EIO, ENOMEDIUM) and for a printer without a destination. Retry
// repeats the call; Fail makes it return kFailOnInt24; Ignore makes a read or write return
// kOk with the bytes done so far, while calls that cannot pretend (open, search...) fail as
// with Fail; Abort ends the program with status 3 through std::exit.
using CriticalHandler = CriticalAnswer (*)(const CriticalError&);
// nullptr restores the default: no question asked, the call returns its own code (21, 19...).
void setCriticalHandler(CriticalHandler handler);

// Ctrl-Break (INT 23h). The handler returns true to go on, false to end the program.
using BreakHandler = bool (*)();
void setBreakHandler(BreakHandler handler); // nullptr restores the default (end the program)
void raiseBreak(); // called by the host when Ctrl-Break is seen; ends the program with 130
// SIGINT is caught while a break handler is installed and raised at the next DOS call; wait
// loops of the host that make no DOS call (the keyboard) call this to raise it sooner.
void pollBreak();

} // namespace dos
