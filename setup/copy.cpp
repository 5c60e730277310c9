/*
 * Carries out the copy: it checks the room on the target drive, goes through the numbered source
 * disks, copies or runs what the list names, and makes batch files from templates. On disk 1
 * copyDisks filters the list into the product directory, then reads that result for each disk and
 * passes its lines through parseListLine to copyFile or runProgram. criticalRecord is shared
 * state: the handler only counts an error, so the copying code clears the count before an
 * operation and checks it afterwards to tell a drive error from an ordinary failure.
 * writeBatchFiles needs its templates already in the product directory.
 */
#include "setup/copy.h"

#include <cstdlib>

#include "host/dos/dos.h"

namespace setup {

namespace {

constexpr size_t kListLineLength = 159, kTemplateLineLength = 149;
constexpr size_t kPiece = 2048;

struct BatchPair {
    const char* batch;
    const char* source;
};
constexpr BatchPair kBatchFiles[] = {
    {"MANAGER.BAT", "FXDESK.TML"}, {"POPUP.BAT", "POPUP.TML"}, {"NDX.BAT", "NDX.TML"}};

std::string t(int table, int index, const std::vector<std::string>& args = {}) {
    return formatText(text(table, index), args);
}

// A failed file operation: the critical-error window when DOS reported a critical error (the
// count is cleared then), else its message and abort.
uint16_t failure(Dialogs& dialogs, const std::string& message) {
    if (criticalRecord.count) {
        // Cleared before the window opens, so the next check does not take this error for a new
        // one; last is still there for the window.
        criticalRecord.count = 0;
        return dialogs.criticalError(criticalRecord.last);
    }
    dialogs.message(message);
    return kAbortAnswer;
}

// Takes a full path. "C:\KORVANET\X.EXE" is cut at its backslash at 11; "C:\X.EXE" has it at 2, so
// "C:\" is kept, as "C:" alone would mean the drive's current directory.
std::string directoryOf(const std::string& canonical) {
    const size_t cut = canonical.find_last_of('\\');
    return cut == std::string::npos || cut < 3 ? canonical.substr(0, 3) : canonical.substr(0, cut);
}

bool writeAll(dos::Handle handle, std::string_view data) {
    size_t written = 0;
    // DOS reports a full disk as a successful write of fewer bytes, so the count must match too.
    return dos::write(handle, data.data(), data.size(), written) == dos::kOk && written == data.size();
}

// The copy of the bytes, the date and the time; on false `readFailed` tells which side failed.
bool pour(dos::Handle in, dos::Handle out, bool& readFailed) {
    char buffer[kPiece];
    for (;;) {
        size_t got = 0;
        // The handler answers Ignore, so a call may look successful after a critical error; only a
        // changed count gives it away.
        const int before = criticalRecord.count;
        // A critical error answered with Ignore reads as an early end: it is a failure here.
        if (dos::read(in, buffer, sizeof buffer, got) != dos::kOk || criticalRecord.count != before) {
            readFailed = true;
            return false;
        }
        if (got == 0) break;
        if (!writeAll(out, std::string_view(buffer, got)) || criticalRecord.count != before) {
            readFailed = false;
            return false;
        }
    }
    uint16_t date = 0, time = 0;
    // Done after the last write, which would stamp the file anew. A failure here does not spoil
    // the copy, as the bytes are complete.
    if (dos::fileDateTime(in, date, time) == dos::kOk) dos::setFileDateTime(out, date, time);
    return true;
}

bool markerPresent(char letter, int disk) {
    uint8_t attributes = 0;
    const std::string marker = std::string(1, letter) + ":\\DISK" + std::to_string(disk) + ".FLG";
    return dos::getAttributes(marker, attributes) == dos::kOk;
}

// Waits until disk `disk` is in the drive: false when the person gives up.
bool waitForDisk(int disk, char letter, Dialogs& dialogs) {
    bool asked = false;
    for (;;) {
        // An old count would make a plainly missing marker look like a drive error below.
        criticalRecord.count = 0;
        if (markerPresent(letter, disk)) return true;
        if (criticalRecord.count) {
            criticalRecord.count = 0;
            const uint16_t answer = dialogs.criticalError(criticalRecord.last);
            if (answer == kAbortAnswer) return false;
            // Retry looks at the drive again without a prompt; go on falls through to the prompt
            // below.
            if (answer == kRetryAnswer) continue;
        } else if (asked) {
            dialogs.message(t(1, 1, {std::to_string(disk), std::string(1, letter)}));
        }
        if (!dialogs.askForDisk(disk, letter)) return false;
        asked = true;
    }
}

// The file list of disk 1 through the templates into the product directory: the number of
// lines kept, or -1 after the message.
int prepareList(Installation& installation, Dialogs& dialogs, std::string_view listName,
                const std::string& processed) {
    const std::string source = std::string(1, installation.sourceLetter()) + ":\\" + std::string(listName);
    std::vector<std::string> lines;
    if (!readLines(source, kListLineLength, lines)) {
        dialogs.message(t(1, 2, {source}));
        return -1;
    }
    dos::Handle out = 0;
    if (dos::create(processed, 0, out) != dos::kOk) {
        dialogs.message(t(1, 2, {processed}));
        return -1;
    }
    int kept = 0;
    bool written = true;
    for (std::string& line : lines)
        if (installation.templates.processLine(line)) {
            // After one failed write nothing more is written, but processLine still runs for each
            // line and the result stays false.
            written = written && writeAll(out, line + "\r\n");
            ++kept;
        }
    dos::close(out);
    if (!written) {
        dialogs.message(t(13, 1, {processed}));
        return -1;
    }
    return kept;
}

} // namespace

// The result stays Malformed until the line has passed its checks, though disk may be set by then.
// With sourceLetter 'B', "2 A:\X.EXE C:\KORVANET\X.EXE" becomes a Copy of "B:\X.EXE" for disk 2.
ListLine parseListLine(std::string_view line, char sourceLetter) {
    ListLine out;
    std::vector<std::string_view> words;
    size_t i = 0;
    auto blank = [&](size_t at) { return line[at] == ' ' || line[at] == '\t'; };
    while (i < line.size() && words.size() < 3) {
        while (i < line.size() && blank(i)) ++i;
        const size_t start = i;
        while (i < line.size() && !blank(i)) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    if (words.size() < 2) return out;
    char* end = nullptr;
    const std::string number(words[0]);
    const long disk = std::strtol(number.c_str(), &end, 10);
    // The whole word must be a number in range: "2x" stops at the x, "0" and "11" fall outside. A
    // number too big for long comes back as its limit and fails too.
    if (!end || *end || disk < 1 || disk > kHighestDisk) return out;
    out.disk = static_cast<int>(disk);
    if (dos::asciiEqualNoCase(words[1], "EXEC")) {
        // The command is the rest of the line after "EXEC".
        const size_t at = static_cast<size_t>(words[1].data() - line.data()) + words[1].size();
        // In "2 EXEC X.EXE /a" the second word ends at 6, so rest starts as " X.EXE /a". It comes
        // from the line itself, as the word split stops after three words.
        std::string_view rest = line.substr(at);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
            rest.remove_suffix(1);
        if (rest.empty()) return out;
        out.kind = ListLine::Kind::Exec;
        out.command = std::string(rest);
        return out;
    }
    if (words.size() < 3) return out;
    out.kind = ListLine::Kind::Copy;
    out.source = std::string(words[1]);
    out.source[0] = sourceLetter;
    out.destination = std::string(words[2]);
    return out;
}

// Compares the beginnings of full upper-case paths; one that cannot be resolved counts as out of
// place. The sizes must be larger, so the product directory itself is refused as a destination.
bool lineStaysInPlace(const ListLine& line, char sourceLetter, const std::string& productDirectory) {
    std::string source, destination, product;
    if (dos::fullPath(line.source, source) || dos::fullPath(line.destination, destination) ||
        dos::fullPath(productDirectory, product))
        return false;
    source = dos::asciiUpper(source);
    destination = dos::asciiUpper(destination);
    product = dos::asciiUpper(product);
    // With the backslash, "C:\KORVANET2\X.EXE" does not pass as lying in "C:\KORVANET".
    if (product.back() != '\\') product += '\\';
    const std::string sourceRoot = dos::asciiUpper(std::string(1, sourceLetter)) + ":\\";
    return source.size() > sourceRoot.size() && source.compare(0, sourceRoot.size(), sourceRoot) == 0 &&
           destination.size() > product.size() && destination.compare(0, product.size(), product) == 0;
}

bool readLines(std::string_view path, size_t longest, std::vector<std::string>& lines) {
    lines.clear();
    std::string all;
    const bool ok = dos::readWholeFile(path, all) == dos::kOk;
    for (const std::string_view line : dos::textLines(all)) lines.emplace_back(line.substr(0, longest));
    return ok;
}

// Each turn of the loop is a complete attempt; its handles are closed and its temporary file
// removed before the person is asked again, so retry starts afresh. kDone also covers a failure
// the person chose to go on from.
uint16_t copyFile(const std::string& source, const std::string& destination, Dialogs& dialogs) {
    std::string target;
    if (dos::fullPath(destination, target)) {
        dialogs.message(t(18, 1, {destination}));
        return kCancelled;
    }
    for (;;) {
        criticalRecord.count = 0;
        // -1 means no source. After go on it stays so, and the target is then made as an empty
        // file.
        dos::Handle in = -1;
        // Others may read the disk at the same time (a shared disk folder); only writers are kept out.
        if (dos::open(source, dos::kRead | dos::kDenyWrite, in) != dos::kOk) {
            in = -1;
            const uint16_t answer = failure(dialogs, t(18, 0, {source}));
            if (answer == kRetryAnswer) continue;
            if (answer != kGoOnAnswer) return kCancelled;
        }
        // Written under a fresh name, so that a copy cut short never stands as the file.
        dos::Handle out = 0;
        std::string temporary;
        // Made in the target's own directory, so that the later rename stays on one drive, as DOS
        // requires.
        if (dos::createTemp(directoryOf(target), 0, out, temporary) != dos::kOk) {
            if (in >= 0) dos::close(in);
            const uint16_t answer = failure(dialogs, t(18, 1, {target}));
            if (answer == kRetryAnswer) continue;
            return answer == kGoOnAnswer ? kDone : kCancelled;
        }
        bool readFailed = false;
        const bool whole = in < 0 || pour(in, out, readFailed);
        if (in >= 0) dos::close(in);
        // Closing can still report a failed write, so it counts towards success. It comes before
        // the rename, which needs the file closed.
        const bool closed = dos::close(out) == dos::kOk;
        if (whole && closed) {
            // DOS does not rename onto an existing name. The result is ignored because there may
            // be no old file.
            dos::remove(target);
            if (dos::rename(temporary, target) == dos::kOk) return kDone;
        }
        dos::remove(temporary);
        const uint16_t answer = failure(dialogs, readFailed ? t(18, 0, {source}) : t(18, 2, {target}));
        if (answer == kRetryAnswer) continue;
        return answer == kGoOnAnswer ? kDone : kCancelled;
    }
}

uint16_t runProgram(const std::string& command, Dialogs& dialogs) {
    const size_t cut = command.find_first_of(" \t\r\n");
    std::string program = command.substr(0, cut);
    const std::string tail = cut == std::string::npos ? "" : command.substr(cut + 1);
    // No search of PATH: a bare name is a file of the current directory.
    if (program.find_first_of("\\/:") == std::string::npos) program = ".\\" + program;
    // The program's own exit status is not looked at: only a failure to start it cancels.
    int status = 0;
    if (dos::exec(program, tail, status) != dos::kOk) {
        dialogs.message(t(22, 0, {command}));
        return kCancelled;
    }
    return kDone;
}

bool enoughSpace(const Installation& installation, Dialogs& dialogs) {
    uint64_t freeBytes = 0, total = 0;
    // targetDrive counts from 0 for A, this call from 1. A failed query counts as no room.
    if (dos::freeSpace(static_cast<uint8_t>(installation.targetDrive() + 1), freeBytes, total) != dos::kOk)
        freeBytes = 0;
    criticalRecord.count = 0;
    if (freeBytes >= 1000000) return true;
    if (freeBytes >= 200000) return dialogs.question(t(3, 2, {std::to_string(freeBytes), "1000000"}));
    dialogs.message(t(3, 1));
    return false;
}

dos::Error makeDirectories(const std::string& path) {
    std::string canonical;
    if (dos::Error e = dos::fullPath(path, canonical)) return e;
    // Starts behind the root and stops at each backslash and at the end: "C:\A\B" is tried as
    // "C:\A" with at 4, then whole with at 6, so a parent exists before its child.
    for (size_t at = 3; at <= canonical.size(); ++at) {
        if (at < canonical.size() && canonical[at] != '\\') continue;
        const std::string part = canonical.substr(0, at);
        uint8_t attributes = 0;
        if (dos::getAttributes(part, attributes) == dos::kOk) {
            if (!(attributes & dos::kAttrDirectory)) return dos::kAccessDenied;
            continue;
        }
        if (dos::Error e = dos::makeDirectory(part)) return e;
    }
    return dos::kOk;
}

// The list must be in rising order of disks, since a pass ends at the first line of a later disk.
// With lines for disks 1, 1 and 3, the first pass does two lines and sets next to 3; disk 2 is not
// asked for.
uint16_t copyDisks(Installation& installation, Dialogs& dialogs, std::string_view listName) {
    if (!enoughSpace(installation, dialogs)) return kCancelled;
    const char letter = installation.sourceLetter();
    if (!dialogs.askForDisk(1, letter)) return kCancelled;
    const std::string processed = installation.productDirectory + "\\" + std::string(listName);
    int disk = 1;
    while (disk <= kHighestDisk) {
        if (!waitForDisk(disk, letter, dialogs)) return kCancelled;
        if (disk == 1) {
            const int kept = prepareList(installation, dialogs, listName, processed);
            if (kept < 0) return kCancelled;
            dialogs.startProgress(kept);
        }
        // Read from the product directory, as disk 1 may no longer be in the drive.
        std::vector<std::string> lines;
        if (!readLines(processed, kListLineLength, lines)) {
            dialogs.message(t(1, 2, {processed}));
            return kCancelled;
        }
        int next = 0;
        for (const std::string& text : lines) {
            const ListLine line = parseListLine(text, letter);
            if (line.kind == ListLine::Kind::Malformed) {
                // These lines were counted for the bar too; a later pass may meet them again and
                // must not step twice.
                if (disk == 1) dialogs.stepProgress();
                continue;
            }
            if (line.disk < disk) continue;
            if (line.disk > disk) {
                next = line.disk;
                break;
            }
            if (line.kind == ListLine::Kind::Exec) {
                if (runProgram(line.command, dialogs) != kDone) return kCancelled;
            } else {
                // The list lies on a removable disk: it may not reach outside its places.
                if (!lineStaysInPlace(line, letter, installation.productDirectory)) {
                    dialogs.message(t(1, 3, {text}));
                    return kCancelled;
                }
                if (copyFile(line.source, line.destination, dialogs) != kDone) return kCancelled;
            }
            dialogs.stepProgress();
        }
        if (!next) break;
        disk = next;
    }
    dos::remove(processed);
    return kDone;
}

uint16_t writeBatchFiles(Installation& installation, Dialogs& dialogs) {
    dialogs.working(t(23, 1));
    const std::string& directory = installation.productDirectory;
    makeDirectories(directory);
    // Changing the directory does not change the drive in DOS, so both are set. Here 0 means A,
    // without the 1 that enoughSpace adds.
    dos::setCurrentDrive(static_cast<uint8_t>(installation.targetDrive()));
    dos::changeDirectory(directory);
    for (const BatchPair& pair : kBatchFiles) {
        const std::string batch = directory + "\\" + pair.batch;
        const std::string source = directory + "\\" + pair.source;
        dos::Handle out = 0;
        if (dos::create(batch, 0, out) != dos::kOk) {
            dialogs.message(t(23, 0, {batch}));
            return kCancelled;
        }
        std::vector<std::string> lines;
        if (!readLines(source, kTemplateLineLength, lines)) {
            dos::close(out);
            dialogs.message(t(23, 0, {source}));
            return kCancelled;
        }
        bool written = true;
        for (std::string& line : lines)
            if (installation.templates.processLine(line)) written = written && writeAll(out, line + "\r\n");
        // The close stands first, so the handle is released even when a write has failed.
        if (dos::close(out) != dos::kOk || !written) {
            dialogs.message(t(23, 0, {batch}));
            return kCancelled;
        }
    }
    return kDone;
}

} // namespace setup
