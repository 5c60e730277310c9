// Directory search, attributes, deleting and renaming entries, packed dates.
#include "host/dos/internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

namespace dos {
namespace detail {

namespace {
// Searches directories, reads and changes attributes, deletes and renames entries, and converts
// times to and from the packed DOS words. A search has two stages: findFirst() reads the directory
// once and keeps the names that match the mask in FindData; findNext() takes them off one by one,
// examines each entry only then and filters it by attribute. The calls that change the disk parse
// their paths first and work inside onDrive(), whose lambda can run again after a critical error.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Matches without recursion by remembering just the latest '*'. For "a*c" against "abcc" the star
// first takes nothing, then "b", then "bc" because the first 'c' leaves a character over; the last
// 'c' completes the match.
bool globMatch(std::string_view mask, std::string_view name) {
    size_t m = 0, n = 0, starMask = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || lower(mask[m]) == lower(name[n]))) {
            ++m;
            ++n;
        } else if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (starMask != std::string_view::npos) {
            // The star takes one more character and matching restarts right behind it. Earlier
            // stars need no second try, since the latest one can absorb whatever they would.
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

// Owner, group or other write bit, whichever class applies to this process. Root's
// override is left out on purpose: the attribute describes the entry, not who may write it.
bool writable(const struct stat& info) {
    // The first class that applies decides, even if a later one would allow more: an owner without
    // the owner bit is refused although others may write.
    if (info.st_uid == geteuid()) return info.st_mode & S_IWUSR;
    if (info.st_gid == getegid()) return info.st_mode & S_IWGRP;
    gid_t groups[256];
    int count = getgroups(256, groups);
    for (int i = 0; i < count; ++i)
        if (groups[i] == info.st_gid) return info.st_mode & S_IWGRP;
    return info.st_mode & S_IWOTH;
}

} // namespace

// "*.*" fails on "README" for want of a dot and is retried as "*", which takes it. "*." is retried
// the same way, but not for "A.TXT", which has a dot.
bool matchMask(std::string_view mask, std::string_view name) {
    if (globMatch(mask, name)) return true;
    bool dotless = name.find('.') == std::string_view::npos;
    // "NAME.*" takes names without an extension too, "NAME." only those.
    if (dotless && mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*")
        return globMatch(mask.substr(0, mask.size() - 2), name);
    if (dotless && mask.size() >= 2 && mask.back() == '.' && mask != "..")
        return globMatch(mask.substr(0, mask.size() - 1), name);
    return false;
}

uint8_t attributesOf(const struct stat& info, std::string_view name) {
    uint8_t attributes = S_ISDIR(info.st_mode) ? kAttrDirectory : kAttrArchive;
    if (!writable(info)) attributes |= kAttrReadOnly;
    if (name.size() > 1 && name[0] == '.' && name != "..") attributes |= kAttrHidden;
    return attributes;
}

void packDateTime(int64_t seconds, uint16_t& date, uint16_t& time) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&t, &local) || local.tm_year < 80) {
        date = (1 << 5) | 1; // 1 January 1980, the first day DOS knows
        time = 0;
        return;
    }
    // The year has seven bits counted from 1980, so 2107 (tm_year 207) is the last that fits;
    // later times are pinned there instead of wrapping round.
    if (local.tm_year > 207) {
        date = (127 << 9) | (12 << 5) | 31;
        time = (23 << 11) | (59 << 5) | 29;
        return;
    }
    // 15 March 2024, 13:45:30 local time gives (44 << 9) | (3 << 5) | 15 = 22639 and (13 << 11) |
    // (45 << 5) | 15 = 28079. Seconds are halved to fit five bits, so an odd second is lost.
    date = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

// Fields out of range are not refused: mktime() carries them over, so a date of zero becomes 30
// November 1979.
int64_t unpackDateTime(uint16_t date, uint16_t time) {
    std::tm local{};
    local.tm_year = (date >> 9) + 80;
    local.tm_mon = ((date >> 5) & 15) - 1;
    local.tm_mday = date & 31;
    local.tm_hour = time >> 11;
    local.tm_min = (time >> 5) & 63;
    local.tm_sec = (time & 31) * 2;
    local.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&local));
}

namespace {

std::string parentHost(const std::string& host) {
    size_t slash = host.find_last_of('/');
    return (slash == 0 || slash == std::string::npos) ? "/" : host.substr(0, slash);
}

} // namespace
} // namespace detail

using namespace detail;

bool asciiEqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string asciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// A path that does not parse leaves `data` as it was. Wildcards work in the last name only; the
// directory part is resolved literally, and a missing directory gives kPathNotFound, not
// kNoMoreFiles.
Error findFirst(std::string_view mask, uint8_t attributes, FindData& data) {
    pollBreakSignal();
    Parsed parsed;
    if (Error error = parsePath(mask, parsed)) return error;
    data = FindData{};
    if (parsed.trailingSeparator || parsed.names.empty()) return kNoMoreFiles;
    std::string pattern = parsed.names.back();
    parsed.names.pop_back();
    bool atRoot = parsed.names.empty();
    std::vector<std::string> names;
    std::string directory;
    Error error = guarded(parsed.drive, false, {}, [&] {
        Resolved resolved;
        Error e = resolve(parsed, resolved);
        if (e == kFileNotFound) return kPathNotFound;
        if (e) return e;
        DIR* listing = opendir(resolved.host.c_str());
        if (!listing) return errno == ENOTDIR ? kPathNotFound : fromErrno(errno, Op::Read);
        // A retry runs this lambda again; names kept from a listing that broke off half-way would
        // appear twice.
        names.clear();
        // readdir() returns null both at the end and on failure, and only errno tells them apart.
        // It is cleared here and saved before closedir() can change it.
        errno = 0;
        while (dirent* entry = readdir(listing)) {
            std::string_view name = entry->d_name;
            if (name != "." && name != ".." && matchMask(pattern, name)) names.emplace_back(name);
        }
        int readError = errno;
        closedir(listing);
        if (readError) return fromErrno(readError, Op::Read);
        directory = resolved.host;
        return kOk;
    });
    if (error) return error;
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        std::string la(a), lb(b);
        for (auto& c : la) c = lower(c);
        for (auto& c : lb) c = lower(c);
        return la != lb ? la < lb : a < b;
    });
    // DOS lists "." and ".." first in every directory but the root.
    if (!atRoot && (attributes & kAttrDirectory)) {
        // ".." goes in first so that "." ends up in front of it.
        for (const char* dots : {"..", "."})
            if (matchMask(pattern, dots)) names.insert(names.begin(), dots);
    }
    data.directoryHost = directory;
    data.mask = pattern;
    data.searchAttributes = attributes;
    // Stored in reverse, so that findNext() can take the next name off the end.
    data.remaining.assign(names.rbegin(), names.rend());
    return findNext(data);
}

Error findNext(FindData& data) {
    pollBreakSignal();
    while (!data.remaining.empty()) {
        std::string name = std::move(data.remaining.back());
        data.remaining.pop_back();
        std::string host = name == "."    ? data.directoryHost
                           : name == ".." ? parentHost(data.directoryHost)
                                          : joinHost(data.directoryHost, name);
        struct stat info;
        if (stat(host.c_str(), &info) != 0) continue; // gone, or a dangling link
        uint8_t attributes = attributesOf(info, name);
        uint8_t hiddenKinds = kAttrDirectory | kAttrHidden | kAttrSystem;
        // Directory, hidden and system entries appear only if each such bit they carry was asked
        // for: a directory ".x" needs both directory and hidden. Read-only and archive never
        // exclude an entry.
        if ((attributes & hiddenKinds) & ~data.searchAttributes) continue;
        data.name = name;
        data.attributes = attributes;
        data.size =
            S_ISDIR(info.st_mode) ? 0 : static_cast<uint32_t>(std::min<uint64_t>(info.st_size, 0xFFFFFFFFu));
        packDateTime(info.st_mtime, data.date, data.time);
        return kOk;
    }
    return kNoMoreFiles;
}

Error getAttributes(std::string_view path, uint8_t& attributes) {
    Parsed parsed;
    if (Error error = parsePath(path, parsed)) return error;
    return guarded(parsed.drive, false, {}, [&] {
        Resolved resolved;
        if (Error e = resolve(parsed, resolved)) return e;
        struct stat info;
        if (stat(resolved.host.c_str(), &info) != 0) return fromErrno(errno);
        attributes = attributesOf(info, parsed.names.empty() ? "" : resolved.names.back());
        return kOk;
    });
}

Error setAttributes(std::string_view path, uint8_t attributes) {
    if (attributes & (kAttrVolume | kAttrDirectory)) return kAccessDenied;
    Parsed parsed;
    if (Error error = parsePath(path, parsed)) return error;
    return onDrive(parsed, true, [&](Error found, const Resolved& resolved) {
        if (found) return found;
        struct stat info;
        if (stat(resolved.host.c_str(), &info) != 0) return fromErrno(errno);
        mode_t mode = info.st_mode & 07777;
        if (attributes & kAttrReadOnly)
            mode &= ~static_cast<mode_t>(0222);
        else if (!writable(info))
            mode |= S_IWUSR;
        // Skipping a chmod() that changes nothing lets the call succeed on an entry that belongs
        // to another user.
        if (mode == (info.st_mode & 07777)) return kOk;
        return ::chmod(resolved.host.c_str(), mode) == 0 ? kOk : fromErrno(errno);
    });
}

Error remove(std::string_view path) {
    std::string device;
    if (printerName(path, device)) return kAccessDenied;
    Parsed parsed;
    if (Error error = parsePath(path, parsed)) return error;
    return onDrive(parsed, true, [&](Error found, const Resolved& resolved) {
        if (found) return found;
        struct stat info;
        // lstat() looks at a link itself, so a link to a directory is deleted like a file and its
        // target stays.
        if (lstat(resolved.host.c_str(), &info) != 0) return fromErrno(errno);
        if (S_ISDIR(info.st_mode)) return kAccessDenied;
        // A read-only file is not deleted, as on DOS.
        if (!S_ISLNK(info.st_mode) && !writable(info)) return kAccessDenied;
        return ::unlink(resolved.host.c_str()) == 0 ? kOk : fromErrno(errno);
    });
}

Error rename(std::string_view from, std::string_view to) {
    std::string device;
    if (printerName(from, device) || printerName(to, device)) return kAccessDenied;
    Parsed source, target;
    if (Error error = parsePath(from, source)) return error;
    if (Error error = parsePath(to, target)) return error;
    if (source.drive != target.drive) return kNotSameDevice;
    if (source.names.empty() || target.names.empty()) return kAccessDenied;
    if (!makeableName(target)) return kPathNotFound;
    return onDrive(source, true, [&](Error found, const Resolved& old) {
        if (found) return found;
        Resolved fresh;
        Error e = resolve(target, fresh);
        std::string destination = fresh.host;
        if (e == kOk) {
            // Only a change of case of the same entry may land on an existing name.
            if (fresh.host != old.host) return kAccessDenied;
            // Renaming "README" to "readme" resolves both to the same host entry, so the new
            // spelling must come from the parsed name.
            destination = joinHost(parentHost(fresh.host), target.names.back());
            if (destination == old.host) return kOk;
            return ::rename(old.host.c_str(), destination.c_str()) == 0 ? kOk : fromErrno(errno);
        }
        if (e != kFileNotFound) return e;
        // The kernel checks for the target and renames in one step, so a file created after
        // resolve() looked is not overwritten.
        if (renameat2(AT_FDCWD, old.host.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
            return kOk;
        int error = errno;
        if (error == EEXIST) return kAccessDenied;
        // EINVAL also comes from moving a directory below itself; the plain rename() further down
        // then reports that error again.
        if (error != EINVAL) return fromErrno(error);
        // Filesystems without no-replace renames: check, then rename.
        struct stat info;
        if (lstat(destination.c_str(), &info) == 0) return kAccessDenied;
        return ::rename(old.host.c_str(), destination.c_str()) == 0 ? kOk : fromErrno(errno);
    });
}

} // namespace dos
