// Shared state and helpers of the DOS services; not part of the public interface.
#pragma once

#include "host/dos/dos.h"

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos::detail {

struct Drive {
    bool mapped = false;
    std::string root;     // absolute host directory, no trailing '/' except for "/"; empty: no medium
    std::vector<std::string> media; // the folders listed for the drive, the first one inserted
    std::string realRoot; // the same with symbolic links resolved (for mapping the host cwd)
    bool removable = false, readonly = false, notready = false;
    std::optional<uint64_t> freeBytes;
    std::vector<std::string> cwd; // current directory below the root, one name per level
};

struct State {
    Drive drives[26];
    int current = 2;
};

State& state();
void configure(); // (re)reads DOSHOST_DRIVES and maps the host working directory

// A DOS path taken apart: drive and the absolute list of names below its root.
struct Parsed {
    int drive = 0;
    std::vector<std::string> names;
    bool trailingSeparator = false;
};
Error parsePath(std::string_view path, Parsed& out);
// Whether DOS could make a file or directory of the parsed path's last name: no wildcard,
// redirection, quote or control character.
bool makeableName(const Parsed& parsed);

// A parsed path looked up on the host. On kFileNotFound the last name is missing and `host`
// still holds where it would be; on kPathNotFound a directory on the way is missing.
struct Resolved {
    std::string host;
    std::vector<std::string> names; // the names as found on disk
};
Error resolve(const Parsed& parsed, Resolved& out);
std::string joinHost(const std::string& dir, const std::string& name);
std::string dosPathFromParts(int drive, const std::vector<std::string>& names);

// Text without the white space at its ends (drive map entries, batch lines).
std::string_view trimmed(std::string_view text);

// errno to DOS error code; the one place where that mapping lives.
enum class Op { Read, Write, Other };
Error fromErrno(int error, Op op = Op::Other);

// Not-ready, write-protected and failing media: the calls that run into them ask the
// critical-error handler. A critical error code is one of these four.
bool isCritical(Error error);

// Asks the installed handler about a critical error. Sets `retry` when the call is to be
// repeated; otherwise returns what the call reports: the natural code without a handler,
// kFailOnInt24 on Fail, kOk on Ignore where the call can pretend success (`ignorable`).
// Abort ends the program.
Error criticalError(int drive, Error natural, bool writing, std::string_view device, bool ignorable,
                    bool& retry);

// Runs `attempt` until it succeeds, fails normally, or the critical-error handler lets it go.
template <class F>
Error guarded(int drive, bool writing, std::string_view device, F&& attempt, bool ignorable = false) {
    for (;;) {
        Error error = attempt();
        if (!isCritical(error)) return error;
        bool retry = false;
        error = criticalError(drive, error, writing, device, ignorable, retry);
        if (!retry) return error;
    }
}

// The drive-level conditions checked before touching the disk.
Error driveCondition(int drive, bool writing);

// The shape of a call that works on a parsed path: every attempt, under the critical-error
// handler, checks the drive's condition and looks the path up; `use` gets what resolve()
// answered (kOk, kFileNotFound...) and what it found, and decides what that means.
template <class F> Error onDrive(const Parsed& parsed, bool writing, F&& use) {
    return guarded(parsed.drive, writing, {}, [&] {
        if (Error e = driveCondition(parsed.drive, writing)) return e;
        Resolved resolved;
        Error found = resolve(parsed, resolved);
        return use(found, resolved);
    });
}

// Attributes of a host entry by DOS rules.
uint8_t attributesOf(const struct stat& info, std::string_view name);
void packDateTime(int64_t seconds, uint16_t& date, uint16_t& time);
int64_t unpackDateTime(uint16_t date, uint16_t time);

bool matchMask(std::string_view mask, std::string_view name);

// The printer destination from DOSHOST_PRN (or the lp default); empty when there is none.
std::string printerDestination();
// Whether a DOS path names the printer device, and which ("PRN", "LPT1"...).
bool printerName(std::string_view path, std::string& device);

// The named folders of PATH, in order; empty entries (the working directory) are left out.
std::vector<std::string> pathDirectories();

// exec of a .BAT file: its lines run in this process (batch.cpp).
Error runBatch(std::string_view path, std::string_view commandTail, int& exitStatus);

void pollBreakSignal(); // turns a recorded SIGINT into raiseBreak()
void installBreakSignal();

} // namespace dos::detail
