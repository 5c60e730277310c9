// Drives, DOS paths and their host counterparts, current directories, free space.
#include "host/dos/internal.h"
#include "host/trace.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace dos {
namespace detail {
namespace {

// Maps drive letters to host folders and translates paths both ways. configure() fills the shared
// State from the environment, on first use through state() or on reload. A DOS path passes through
// parsePath(), which works on text alone and applies the drive's current directory, then through
// resolve(), which walks the host disk name by name regardless of case. The public calls wrap that
// walk in guarded() or onDrive(), so the critical-error handler can ask for another attempt.
// Changes of drive or directory are stored in State first, then carried over to the host's working
// directory.
bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

std::string hostWorkingDirectory() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string("/");
}

// Absolute, without ".", ".." or doubled slashes; symbolic links are left alone.
std::string normalizeHost(std::string_view path) {
    // A relative or empty path is taken from the working directory. The cleaning is textual:
    // "/a/../b//c/." becomes "/b/c", whether or not "/a" is a link.
    std::string absolute =
        path.empty() || path[0] != '/' ? hostWorkingDirectory() + "/" + std::string(path) : std::string(path);
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= absolute.size()) {
        size_t slash = absolute.find('/', start);
        if (slash == std::string::npos) slash = absolute.size();
        std::string part = absolute.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string out;
    for (const auto& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

std::vector<std::string> splitHost(std::string_view rest) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < rest.size()) {
        size_t slash = rest.find('/', start);
        if (slash == std::string_view::npos) slash = rest.size();
        if (slash > start) parts.emplace_back(rest.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// Length of `root` when it contains `host` (at a name boundary), else -1.
int rootMatch(const std::string& root, const std::string& host) {
    if (root.empty()) return -1;
    if (root == "/") return 1;
    if (host.compare(0, root.size(), root) != 0) return -1;
    // Without this test the root "/data" would also claim "/database"; the character after the
    // match must be a slash.
    if (host.size() != root.size() && host[root.size()] != '/') return -1;
    return static_cast<int>(root.size());
}

// The drive and names under which `host` (normalized) lies; the longest root wins and the
// current drive wins a tie.
bool mapHost(const std::string& host, int& drive, std::vector<std::string>& names) {
    const State& s = state();
    int best = -1, bestLength = -1;
    std::string bestRoot;
    for (int i = 0; i < 26; ++i) {
        const Drive& d = s.drives[i];
        if (!d.mapped) continue;
        for (const std::string* root : {&d.root, &d.realRoot}) {
            if (root->empty()) continue; // a drive without a medium
            int length = rootMatch(*root, host);
            // With "/" on C and "/work" on D, "/work/x" scores 1 and 5 and goes to D. On equal
            // lengths the lowest letter stays unless the current drive matches too.
            if (length > bestLength || (length == bestLength && length >= 0 && i == s.current)) {
                best = i;
                bestLength = length;
                bestRoot = *root;
            }
        }
    }
    if (best < 0) return false;
    drive = best;
    names = splitHost(std::string_view(host).substr(bestRoot == "/" ? 0 : bestRoot.size()));
    return true;
}

void insertMedium(Drive& d, const std::string& root) {
    d.root = root;
    char real[PATH_MAX];
    // If the folder cannot be resolved, the unresolved path stands in, so realRoot is empty only
    // when root is.
    d.realRoot = root.empty() ? root : realpath(root.c_str(), real) ? std::string(real) : root;
    // The old names belong to the folder just taken out. Clearing them also keeps an empty root
    // paired with an empty current directory.
    d.cwd.clear();
}

// Entries look like "D=/srv/data,readonly,free=1000000" and are separated by ';'. A malformed
// entry or an unknown flag is skipped without a report, and a later entry for the same letter
// replaces the earlier one entirely.
void parseDrives(State& s, const char* map) {
    std::string_view text = map ? map : "";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        std::string entry(trimmed(text.substr(start, end - start)));
        start = end + 1;
        if (entry.size() < 3 || entry[1] != '=' || !std::isalpha(static_cast<unsigned char>(entry[0])))
            continue;
        Drive d;
        std::string_view rest = std::string_view(entry).substr(2);
        size_t comma = rest.find(',');
        // A removable drive may list its media: "A=/disks/one|/disks/two,removable".
        std::string roots(trimmed(rest.substr(0, comma)));
        if (roots.empty()) continue;
        for (size_t from = 0; from <= roots.size();) {
            size_t bar = roots.find('|', from);
            if (bar == std::string::npos) bar = roots.size();
            std::string medium(trimmed(std::string_view(roots).substr(from, bar - from)));
            if (!medium.empty()) d.media.push_back(normalizeHost(medium));
            from = bar + 1;
        }
        if (d.media.empty()) continue;
        while (comma != std::string_view::npos) {
            size_t next = rest.find(',', comma + 1);
            std::string flag(
                trimmed(rest.substr(comma + 1, next == std::string_view::npos ? next : next - comma - 1)));
            comma = next;
            if (flag == "removable")
                d.removable = true;
            else if (flag == "readonly")
                d.readonly = true;
            else if (flag == "notready")
                d.notready = true;
            else if (flag.rfind("free=", 0) == 0) {
                char* stop = nullptr;
                unsigned long long value = std::strtoull(flag.c_str() + 5, &stop, 10);
                // The number must reach the end of the flag, so "free=12k" and a bare "free="
                // leave the real free space in force.
                if (stop && *stop == '\0' && flag.size() > 5) d.freeBytes = value;
            }
        }
        d.mapped = true;
        insertMedium(d, d.media.front());
        s.drives[std::toupper(static_cast<unsigned char>(entry[0])) - 'A'] = d;
    }
}

// Set before configure() does its work, because configure() itself calls state() and would
// otherwise start over without end.
bool configured = false;

} // namespace

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

State& state() {
    static State s;
    if (!configured) {
        configured = true;
        configure();
    }
    return s;
}

// Everything changed at run time is dropped: current directories, the current drive and exchanged
// media. Without a single valid entry, C: becomes the whole host tree, so at least one drive is
// mapped afterwards.
void configure() {
    configured = true;
    State& s = state();
    for (auto& d : s.drives) d = Drive{};
    parseDrives(s, std::getenv("DOSHOST_DRIVES"));
    bool any = std::any_of(std::begin(s.drives), std::end(s.drives), [](const Drive& d) { return d.mapped; });
    if (!any) {
        s.drives[2].mapped = true;
        s.drives[2].root = s.drives[2].realRoot = "/";
    }
    // No drive is current while the host directory is being mapped, so the previous choice cannot
    // win a tie between drives that share a root.
    s.current = -1;
    int drive = 0;
    std::vector<std::string> names;
    if (mapHost(hostWorkingDirectory(), drive, names)) {
        s.current = drive;
        s.drives[drive].cwd = names;
    } else if (s.drives[2].mapped) {
        s.current = 2;
    } else {
        for (int i = 0; i < 26 && s.current < 0; ++i)
            if (s.drives[i].mapped) s.current = i;
    }
}

std::string joinHost(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string dosPathFromParts(int drive, const std::vector<std::string>& names) {
    std::string out(1, static_cast<char>('A' + drive));
    out += ":\\";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += '\\';
        out += names[i];
    }
    return out;
}

// Does not touch the disk, so success says nothing about existence. With C: current in \WORK,
// "..\A.TXT" gives the single name "A.TXT", and "D:A.TXT" starts from the current directory of D:.
// Names keep the spelling they were given.
Error parsePath(std::string_view path, Parsed& out) {
    const State& s = state();
    // An embedded NUL is refused because the host calls take C strings and would stop there,
    // acting on a shorter path.
    if (path.empty() || path.find('\0') != std::string_view::npos) return kPathNotFound;
    out = Parsed{};
    out.drive = s.current;
    size_t i = 0;
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        out.drive = std::toupper(static_cast<unsigned char>(path[0])) - 'A';
        i = 2;
    }
    if (out.drive < 0 || !s.drives[out.drive].mapped) return kInvalidDrive;
    if (i < path.size() && isSeparator(path[i]))
        ++i;
    else
        out.names = s.drives[out.drive].cwd;
    while (i < path.size()) {
        size_t end = i;
        while (end < path.size() && !isSeparator(path[end])) ++end;
        std::string name(path.substr(i, end - i));
        if (name == "..") {
            // Above the root stays at the root: a path never leaves its drive.
            if (!out.names.empty()) out.names.pop_back();
        } else if (!name.empty() && name != ".") {
            out.names.push_back(std::move(name));
        }
        i = end + 1;
    }
    out.trailingSeparator = path.size() > 2 && isSeparator(path.back());
    return kOk;
}

// Checks the last name only, and a root has none, so it fails. Going through unsigned char keeps
// bytes above 127 from looking like control characters.
bool makeableName(const Parsed& parsed) {
    if (parsed.names.empty()) return false;
    for (unsigned char c : parsed.names.back())
        if (c < 0x20 || std::string_view("*?<>|\"").find(char(c)) != std::string_view::npos) return false;
    return true;
}

namespace {

// One name looked up in a host directory: the exact spelling wins, else the first
// case-insensitive match in byte order.
Error lookup(const std::string& dir, const std::string& name, std::string& found) {
    struct stat info;
    // lstat() lets a dangling link count as present. A hit here also spares reading the directory.
    if (lstat(joinHost(dir, name).c_str(), &info) == 0) {
        found = name;
        return kOk;
    }
    int error = errno;
    if (error != ENOENT) return error == ENOTDIR ? kPathNotFound : fromErrno(error);
    DIR* listing = opendir(dir.c_str());
    if (!listing) return errno == ENOENT ? kPathNotFound : fromErrno(errno);
    found.clear();
    while (dirent* entry = readdir(listing)) {
        std::string_view candidate = entry->d_name;
        if (candidate == "." || candidate == "..") continue;
        // With "readme" and "ReadMe" on disk, "README" finds "ReadMe", since 'R' sorts before 'r';
        // the result does not depend on the listing order.
        if (asciiEqualNoCase(candidate, name) && (found.empty() || candidate < found)) found = candidate;
    }
    closedir(listing);
    return found.empty() ? kFileNotFound : kOk;
}

bool isDirectory(const std::string& host) {
    struct stat info;
    return stat(host.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

// `parsed.drive` must be a valid index, as parsePath() leaves it. `out` is reset on each call, so
// an attempt that is repeated starts clean, and found names replace the typed spelling.
Error resolve(const Parsed& parsed, Resolved& out) {
    const Drive& d = state().drives[parsed.drive];
    out = Resolved{};
    if (d.notready) return kNotReady;
    struct stat info;
    // A drive whose directory is gone behaves as a drive without a disk.
    if (stat(d.root.c_str(), &info) != 0) {
        int error = errno;
        return (error == ENOENT || error == ENOTDIR) ? kNotReady : fromErrno(error);
    }
    if (!S_ISDIR(info.st_mode)) return kNotReady;
    out.host = d.root;
    for (size_t i = 0; i < parsed.names.size(); ++i) {
        bool last = i + 1 == parsed.names.size();
        std::string found;
        Error error = lookup(out.host, parsed.names[i], found);
        if (error == kFileNotFound) {
            // The rest is appended as typed, so callers can create the entry there. If B is
            // missing in A\B\C, host ends in "A/B/C" and the answer is kPathNotFound; if only C is
            // missing, it is kFileNotFound.
            for (size_t j = i; j < parsed.names.size(); ++j) {
                out.host = joinHost(out.host, parsed.names[j]);
                out.names.push_back(parsed.names[j]);
            }
            return last ? kFileNotFound : kPathNotFound;
        }
        if (error) return error;
        out.host = joinHost(out.host, found);
        out.names.push_back(found);
        if (!last && !isDirectory(out.host)) return kPathNotFound;
    }
    return kOk;
}

// Looks at the configuration only; a root folder that has vanished is noticed by resolve(). Not
// ready takes precedence over write-protected.
Error driveCondition(int drive, bool writing) {
    const Drive& d = state().drives[drive];
    if (d.notready || d.root.empty()) return kNotReady;
    if (writing && d.readonly) return kWriteProtected;
    return kOk;
}

namespace {

// A failing chdir() is not reported: the DOS side has already changed, and the host process stays
// where it was.
void syncHostDirectory() {
    State& s = state();
    const Drive& d = s.drives[s.current];
    std::string host = d.root;
    for (const auto& name : d.cwd) host = joinHost(host, name);
    // The host follows so that children start in the DOS current directory.
    if (chdir(host.c_str()) != 0) return;
}

// Here 0 means the current drive and 1 means A:, unlike setCurrentDrive() and driveExists(), where
// 0 is A:. The result can lie outside the table, so callers check the range.
int driveFromNumber(uint8_t drive) {
    return drive == 0 ? state().current : drive - 1;
}

} // namespace
} // namespace detail

using namespace detail;

void reloadConfiguration() {
    configure();
}

Error fullPath(std::string_view path, std::string& canonical) {
    Parsed parsed;
    if (Error error = parsePath(path, parsed)) return error;
    canonical = dosPathFromParts(parsed.drive, parsed.names);
    return kOk;
}

// `host` is set even when the lookup fails, so after kFileNotFound the caller has the place where
// the file would be. Only a path that does not parse leaves it untouched.
Error hostPath(std::string_view path, std::string& host) {
    Parsed parsed;
    if (Error error = parsePath(path, parsed)) return error;
    Resolved resolved;
    Error error = guarded(parsed.drive, false, {}, [&] { return resolve(parsed, resolved); });
    host = resolved.host;
    return error;
}

// The host path need not exist, since it is cleaned and compared as text. An empty result means
// that no drive contains it.
std::string dosPathOf(std::string_view host) {
    if (host.empty()) return {};
    int drive = 0;
    std::vector<std::string> names;
    if (!mapHost(normalizeHost(host), drive, names)) return {};
    return dosPathFromParts(drive, names);
}

uint8_t currentDrive() {
    return static_cast<uint8_t>(state().current);
}

// Only the mapping is checked, not the medium, so selecting an empty drive succeeds without asking
// the critical-error handler.
Error setCurrentDrive(uint8_t drive) {
    if (!driveExists(drive)) return kInvalidDrive;
    state().current = drive;
    syncHostDirectory();
    return kOk;
}

bool driveExists(uint8_t drive) {
    return drive < 26 && state().drives[drive].mapped;
}

bool driveRemovable(uint8_t drive) {
    return driveExists(drive) && state().drives[drive].removable;
}

// An empty folder name takes the medium out, after which driveCondition() answers kNotReady. The
// list that nextMedium() steps through is not altered.
Error changeMedium(uint8_t drive, std::string_view hostFolder) {
    if (!driveRemovable(drive)) return kInvalidDrive;
    insertMedium(state().drives[drive], hostFolder.empty() ? std::string() : normalizeHost(hostFolder));
    host::trace("medium " + std::string(1, char('A' + drive)) + ": " +
                (hostFolder.empty() ? std::string("none") : std::string(hostFolder)));
    return kOk;
}

Error nextMedium(uint8_t drive) {
    if (!driveRemovable(drive)) return kInvalidDrive;
    const Drive& d = state().drives[drive];
    auto at = std::find(d.media.begin(), d.media.end(), d.root);
    // After the last folder comes the first again, and so it does when the drive is empty or holds
    // a folder outside the list. front() is valid because parseDrives() accepts no drive without
    // media.
    const std::string next = at == d.media.end() || at + 1 == d.media.end() ? d.media.front() : *(at + 1);
    return changeMedium(drive, next);
}

// The result has neither drive letter nor leading backslash, and is empty at the root.
Error currentDirectory(uint8_t drive, std::string& directory) {
    int index = driveFromNumber(drive);
    if (index < 0 || index >= 26 || !state().drives[index].mapped) return kInvalidDrive;
    directory.clear();
    for (const auto& name : state().drives[index].cwd) {
        if (!directory.empty()) directory += '\\';
        directory += name;
    }
    return kOk;
}

// State is altered only after the directory has been found, so a failure leaves the old one in
// place. The names stored are those on disk, and the host follows only when the drive is the
// current one.
Error changeDirectory(std::string_view path) {
    pollBreakSignal();
    Parsed parsed;
    if (Error error = parsePath(path, parsed)) return error;
    Resolved resolved;
    Error error = guarded(parsed.drive, false, {}, [&] {
        Error e = resolve(parsed, resolved);
        if (e == kFileNotFound || (e == kOk && !isDirectory(resolved.host))) return kPathNotFound;
        return e;
    });
    if (error) return error;
    State& s = state();
    s.drives[parsed.drive].cwd = resolved.names;
    if (parsed.drive == s.current) syncHostDirectory();
    return kOk;
}

Error makeDirectory(std::string_view path) {
    Parsed parsed;
    if (Error error = parsePath(path, parsed)) return error;
    // The root is let through although it has no name to make: onDrive() then reports the drive's
    // condition, or kAccessDenied because it exists.
    if (!parsed.names.empty() && !makeableName(parsed)) return kPathNotFound;
    return onDrive(parsed, true, [&](Error found, const Resolved& resolved) {
        if (found == kOk) return kAccessDenied; // already there
        if (found != kFileNotFound) return found;
        return ::mkdir(resolved.host.c_str(), 0777) == 0 ? kOk : fromErrno(errno);
    });
}

Error removeDirectory(std::string_view path) {
    Parsed parsed;
    if (Error error = parsePath(path, parsed)) return error;
    if (parsed.names.empty()) return kAccessDenied;
    return onDrive(parsed, true, [&](Error found, const Resolved& resolved) {
        if (found == kFileNotFound) return kPathNotFound;
        if (found) return found;
        if (!isDirectory(resolved.host)) return kPathNotFound;
        const State& s = state();
        // Every mapped drive is compared, not just the one in the path, because roots may overlap
        // and the folder can be current under another letter.
        for (const Drive& d : s.drives) {
            if (!d.mapped) continue;
            std::string host = d.root;
            for (const auto& name : d.cwd) host = joinHost(host, name);
            if (host == resolved.host) return kRemoveCurrentDirectory;
        }
        if (::rmdir(resolved.host.c_str()) == 0) return kOk;
        int error = errno;
        // POSIX allows either code for a directory that still has entries.
        return (error == ENOTEMPTY || error == EEXIST) ? kAccessDenied : fromErrno(error);
    });
}

// Both results are capped at 65535 * 64 * 512 = 2147450880 bytes and are written only on success.
Error freeSpace(uint8_t drive, uint64_t& freeBytes, uint64_t& totalBytes) {
    int index = driveFromNumber(drive);
    if (index < 0 || index >= 26 || !state().drives[index].mapped) return kInvalidDrive;
    // What the disk-free call can express: 65535 clusters of 64 sectors of 512 bytes.
    constexpr uint64_t kLargest = 65535ull * 64 * 512;
    return guarded(index, false, {}, [&] {
        const Drive& d = state().drives[index];
        if (Error e = driveCondition(index, false)) return e;
        struct statvfs info;
        if (statvfs(d.root.c_str(), &info) != 0) return errno == ENOENT ? kNotReady : fromErrno(errno);
        uint64_t total = static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
        uint64_t available = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
        // The configured figure replaces the measured one, and the total is raised where needed so
        // that free space never exceeds it.
        if (d.freeBytes) {
            available = *d.freeBytes;
            total = std::max(total, available);
        }
        freeBytes = std::min(available, kLargest);
        totalBytes = std::min(total, kLargest);
        return kOk;
    });
}

} // namespace dos
