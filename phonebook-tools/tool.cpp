/*
 * Drives a phonebook import run from the command line: runImport prints the banner, opens the
 * server session, hands each file to the program's callback and closes with an exit status. During
 * a file, store sends entries over that session and asks the user what to do about duplicates.
 * Questions take one of two routes: a console device is read key by key in raw mode, redirected
 * input byte by byte. On the redirected route askKey and readLine share lineEndPending_, so the
 * line end typed after an answer is not taken for the next one. Output is buffered, so it must be
 * flushed before waiting for input.
 */
#include "phonebook-tools/tool.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

#include "common/cas/calls.h"
#include "common/cas/phonebook_calls.h"
#include "common/cas/phonebook_items.h"
#include "common/text/format.h"
#include "common/text/visible.h"
#include "host/dos/dos.h"

namespace pbtools {

// ---- Console ------------------------------------------------------------------------------------

void Console::write(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// Input is read through DOS directly, not through stdio, so no read pushes out buffered output;
// without this call a prompt could appear after its answer.
void Console::flush() {
    std::fflush(stdout);
}

// End of input and a read error both give -1. Data bytes come back as 0 to 255, so FFh cannot be
// mistaken for the end.
int Console::readByte() {
    uint8_t byte = 0;
    size_t got = 0;
    if (dos::read(dos::kStdin, &byte, 1, got) != dos::kOk || got == 0) return -1;
    return byte;
}

// Bit 7 of the device information marks a character device; with input redirected from a file it
// is clear.
bool Console::interactive() {
    uint16_t info = 0;
    return dos::ioctlGetInfo(dos::kStdin, info) == dos::kOk && (info & 0x80) != 0;
}

// Raw mode delivers a key without waiting for Enter and hands over Ctrl-C as byte 03h, which
// askTypedKey treats as an end. A lone Esc returns 1Bh, while Esc followed by more bytes becomes
// kOtherKey.
int Console::readKey() {
    constexpr uint16_t kRawMode = 0x20;
    uint16_t info = 0;
    if (dos::ioctlGetInfo(dos::kStdin, info) != dos::kOk) return -1;
    // DOS wants the high byte zero when device information is set, hence the mask here and in the
    // restore.
    dos::ioctlSetInfo(dos::kStdin, (info & 0xFF) | kRawMode);
    // A key that sends a sequence arrives in one piece.
    uint8_t bytes[16];
    size_t got = 0;
    dos::Error error = dos::read(dos::kStdin, bytes, sizeof bytes, got);
    // The old mode is put back before the result is looked at, so a failed read does not leave the
    // console raw.
    dos::ioctlSetInfo(dos::kStdin, info & 0xFF);
    if (error != dos::kOk || got == 0) return -1;
    if (got > 1 && bytes[0] == 0x1B) return kOtherKey;
    return bytes[0];
}

// ---- Command line -------------------------------------------------------------------------------

std::optional<Flag> parseFlag(std::string_view argument) {
    // A lone "/" or "-" has no letter and therefore counts as a file name. "/v:shr" gives letter V
    // and value "shr"; "/Vshr" and "/V=shr" give the same.
    if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-')) return std::nullopt;
    Flag flag;
    flag.letter = char(std::toupper(static_cast<unsigned char>(argument[1])));
    std::string_view value = argument.substr(2);
    if (!value.empty() && (value[0] == ':' || value[0] == '=')) value.remove_prefix(1);
    flag.value = value;
    return flag;
}

std::optional<uint16_t> visibilityByName(std::string_view name) {
    if (dos::asciiEqualNoCase(name, "PRV")) return cas::kVisibilityPrivate;
    if (dos::asciiEqualNoCase(name, "SHR")) return cas::kVisibilityShared;
    if (dos::asciiEqualNoCase(name, "PUB")) return cas::kVisibilityPublic;
    return std::nullopt;
}

std::string normaliseFileName(std::string_view argument, std::string_view extension) {
    std::string name(argument);
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    size_t lastSeparator = name.find_last_of("\\/:");
    size_t base = lastSeparator == std::string::npos ? 0 : lastSeparator + 1;
    // The search starts after the last separator, so a dot in a directory name does not count:
    // with ".APB", "c:\my.dir\list" becomes "C:\MY.DIR\LIST.APB". A name ending in a dot stays
    // without extension.
    if (name.find('.', base) == std::string::npos) name += extension;
    return name;
}

// ---- Messages -----------------------------------------------------------------------------------

void Tool::print(std::string_view text) {
    console_.write(text);
}

void Tool::say(std::string_view message) {
    std::string line = name_;
    line += ": ";
    // Messages quote names and values from the imported file; their controls must not reach
    // the terminal as they are.
    line += text::visibleControls(message, text::Encoding::CodePage437);
    line += '\n';
    console_.write(line);
}

// The text is formatted first and then passed through say, so control characters in the arguments
// are made visible too.
void Tool::sayf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string line = text::vformat(format, args);
    va_end(args);
    say(line);
}

void Tool::banner(std::string_view purpose) {
    std::string text = "\n" + name_ + ", Version 2.1\n";
    text += purpose;
    text += "\n\n";
    print(text);
}

// ---- Start-up and session -----------------------------------------------------------------------

bool Tool::checkWorkstationManager() {
    uint16_t answer = cas::kWorkstationQuery;
    cas::CasInstallCheck(answer);
    const uint8_t ah = uint8_t(answer >> 8), al = uint8_t(answer);
    // The query goes out and the answer comes back in the same word. If the high byte is still the
    // multiplex number, AL tells which message fits; either way the start fails.
    if (ah == cas::processConnection().multiplex()) {
        if (al == 0x00 || al == 0x01)
            say("No CAS Resident Manager found.");
        else if (al == 0xFF)
            say("CAS Resident Manager is not NDX.");
        else
            sayf("Unknown response %02X from CAS Resident Manager.", al);
        return false;
    }
    if (answer == cas::kSwitchedOff) {
        say("Cannot access server, NDX is switched off!");
        return false;
    }
    return true;
}

bool Tool::openSession(bool quiet) {
    const uint8_t fields[] = {cas::kTagName, cas::kTagId};
    cas::ItemWriter request;
    request.tagList(cas::kTagFieldList, fields);
    std::string server;
    int16_t result = cas::CasPhonebookOpen(request.data(), session_, server);
    if (result != 0) {
        sayf("CAS error '%s' while opening phonebook.", cas::phonebookErrorText(result).c_str());
        return false;
    }
    // Set only after a successful open, which lets closeSession do nothing when there is no
    // session or it was already closed.
    sessionOpen_ = true;
    if (!quiet) sayf("Accessing phonebook on server '%s'.", server.c_str());
    return true;
}

void Tool::closeSession() {
    if (!sessionOpen_) return;
    cas::CasPhonebookClose(session_);
    sessionOpen_ = false;
}

// Looks for Q ahead of the main pass, because the server message appears before runImport handles
// any flag. The scan stops at H or ?, where runImport stops as well, so a Q behind it has no
// effect.
bool Tool::startUp(const std::vector<std::string>& arguments) {
    bool quiet = false;
    for (const std::string& a : arguments) {
        auto flag = parseFlag(a);
        if (flag && (flag->letter == 'H' || flag->letter == '?')) break;
        if (flag && flag->letter == 'Q') quiet = true;
    }
    return checkWorkstationManager() && openSession(quiet);
}

// ---- Input --------------------------------------------------------------------------------------

namespace {

constexpr int kCtrlC = 0x03;

// "A, R, U or S"
std::string keyList(std::string_view keys) {
    std::string list;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) list += i + 1 == keys.size() ? " or " : ", ";
        list += keys[i];
    }
    return list;
}

} // namespace

// Returns one of `keys`, which must be upper case because the input is converted before the
// lookup, or `onEnd` when input ends. Redirected bytes that are not among the keys are passed over
// without a message.
char Tool::askKey(std::string_view prompt, std::string_view keys, char onEnd) {
    print(prompt);
    console_.flush();
    if (console_.interactive()) return askTypedKey(prompt, keys, onEnd);
    for (;;) {
        int byte = console_.readByte();
        if (byte < 0) {
            print("\n");
            return onEnd;
        }
        // A line end right after the previous answer belongs to it.
        if (lineEndPending_ && (byte == '\r' || byte == '\n')) {
            // After CR the flag stays set so that the LF of a CR LF pair is swallowed too; LF
            // finishes the line end.
            if (byte == '\n') lineEndPending_ = false;
            continue;
        }
        lineEndPending_ = false;
        char key = char(std::toupper(byte));
        if (key == 0 || keys.find(key) == std::string_view::npos) continue;
        // Redirected input is not echoed by the console, so the answer is written out to keep the
        // output readable.
        print(std::string(1, char(byte)) + "\n");
        lineEndPending_ = true;
        return key;
    }
}

char Tool::askTypedKey(std::string_view prompt, std::string_view keys, char onEnd) {
    for (;;) {
        int byte = console_.readKey();
        if (byte < 0 || byte == kCtrlC) {
            print(byte < 0 ? "\n" : "^C\n");
            return onEnd;
        }
        char key = byte < Console::kOtherKey ? char(std::toupper(byte)) : 0;
        if (key != 0 && keys.find(key) != std::string_view::npos) {
            print(std::string(1, char(byte)) + "\n");
            return key;
        }
        // A wrong key rings and says which keys answer, then asks again.
        print("\a\n");
        say("Please press " + keyList(keys) + ".");
        print(prompt);
        console_.flush();
    }
}

// Returns the line without its end. Characters beyond `maximum` are read and dropped, so they do
// not spill into the next answer. End of input gives what was collected, possibly nothing.
std::string Tool::readLine(size_t maximum) {
    console_.flush();
    std::string line;
    for (;;) {
        int byte = console_.readByte();
        // With "R", CR, LF, "Smith" in redirected input, askKey took the R; the CR LF is skipped
        // here, otherwise the name would come back empty.
        if (lineEndPending_) {
            lineEndPending_ = false;
            if (byte == '\r') byte = console_.readByte();
            if (byte == '\n') continue;
        }
        if (byte < 0 || byte == '\n') break;
        if (byte == '\r') continue;
        if (line.size() < maximum) line += char(byte);
    }
    if (!console_.interactive()) print(line + "\n");
    return line;
}

// ---- Storing ------------------------------------------------------------------------------------

StoreOutcome
Tool::store(const std::function<std::vector<uint8_t>(const std::string&, std::optional<uint16_t>)>& build,
            std::string& name, uint16_t& id, Counters& counters, std::optional<StoreAnswer> answered) {
    std::optional<uint16_t> replaceId;
    for (;;) {
        uint16_t bx = 0;
        int16_t result = 0;
        // A result the caller already holds stands in for the first request only; later rounds
        // build and send a new one.
        if (answered) {
            result = answered->result;
            bx = answered->id;
            answered.reset();
        } else {
            result = cas::CasPhonebookStore(session_, build(name, replaceId), bx);
        }
        if (result == 0) {
            id = bx;
            return StoreOutcome::Stored;
        }
        // Duplicates count as errors even if resolved: one answered with U and then stored leaves
        // errors one higher.
        ++counters.errors;
        if (result != cas::kPbDuplicate) {
            sayf("CAS error '%s' while adding entry '%s'.", cas::phonebookErrorText(result).c_str(),
                 name.c_str());
            return StoreOutcome::Failed;
        }
        std::string prompt = name_ + ": Duplicate entry '" + name + "'. " + duplicatePrompt_;
        char key = askKey(prompt, "ARUS", 'A');
        std::string typed;
        while (key == 'R') {
            print(name_ + ": Enter new name: ");
            typed = readLine(31);
            if (!typed.empty()) break;
            // No name is no answer: the phonebook refuses a nameless entry.
            key = askKey(prompt, "ARUS", 'A');
        }
        switch (key) {
        case 'A':
            return StoreOutcome::Aborted;
        case 'S':
            return StoreOutcome::Skipped;
        case 'R':
            name = typed;
            // A new name means a new entry, so an id kept from an earlier U must not go along.
            replaceId.reset();
            break;
        case 'U':
            // On a duplicate, bx holds the id to replace; the next round passes it to `build`.
            replaceId = bx;
            break;
        }
    }
}

// Returns true only when the whole run should stop. Failed needs no message here because store has
// already reported it.
bool Tool::sayNotStored(StoreOutcome outcome, Counters& counters) {
    if (outcome == StoreOutcome::Skipped) {
        say("Skipped.");
        ++counters.skipped;
    } else if (outcome == StoreOutcome::Aborted) {
        say("Aborted.");
        return true;
    }
    return false;
}

void Tool::statistics(const Counters& counters, bool withGroups) {
    const char* n = name_.c_str();
    std::string lines = text::format("%s: Statistics:\n%s:   Entries added....: %u\n", n, n, counters.added);
    if (withGroups) lines += text::format("%s:   Groups added.....: %u\n", n, counters.groupsAdded);
    lines += text::format("%s:   Entries skipped..: %u\n%s:   Errors...........: %u\n", n, counters.skipped,
                          n, counters.errors);
    print(lines);
}

// ---- The program -------------------------------------------------------------------------------

int runImport(Tool& tool, const std::vector<std::string>& arguments, ImportSettings& settings,
              const ImportProgram& program) {
    tool.banner(program.purpose);
    if (arguments.empty()) {
        tool.print(program.usage);
        tool.console().flush();
        return int(Status::Ok);
    }
    if (!tool.startUp(arguments)) {
        tool.console().flush();
        return int(Status::Failed);
    }
    bool more = true;
    unsigned named = 0, opened = 0;
    // Arguments take effect in order, so a flag applies to the files named after it, not to those
    // before.
    for (auto a = arguments.begin(); more && a != arguments.end(); ++a) {
        if (auto flag = parseFlag(*a)) {
            switch (flag->letter) {
            case 'Q':
                settings.quiet = true;
                continue;
            case 'V':
                if (auto vis = visibilityByName(flag->value))
                    settings.visibility = *vis;
                else
                    tool.sayf("Unrecognized visibility option '%s' ignored.", a->c_str());
                continue;
            case 'H':
            case '?':
                tool.print(program.usage);
                more = false;
                continue;
            default:
                // A flag the program does not take falls through to the warning below, and the run
                // goes on.
                if (program.ownFlag && program.ownFlag(*flag, *a)) continue;
                break;
            }
            tool.sayf("Unrecognized command line flag '%s' ignored.", a->c_str());
            continue;
        }
        ++named;
        FileOutcome outcome = program.processFile(normaliseFileName(*a, program.extension));
        // An aborted file still counts as opened; only NotOpened does not.
        opened += outcome != FileOutcome::NotOpened;
        more = outcome != FileOutcome::Aborted;
    }
    tool.closeSession();
    // The run fails only if files were named and none opened. One opened file out of three, or
    // flags alone, still ends with Ok.
    if (named > 0 && opened == 0) {
        tool.say(named == 1 ? "The file could not be opened; nothing was loaded."
                            : "None of the files could be opened; nothing was loaded.");
        tool.console().flush();
        return int(Status::Failed);
    }
    tool.say("Done.");
    tool.console().flush();
    return int(Status::Ok);
}

} // namespace pbtools
