/*
 * Sends a fax straight from the program's arguments. RunCommandLineSend fills a fresh shared job,
 * collecting files and options in the order given, then checks that there is something to send and
 * somewhere to send it, reads the schedule and submits. The helpers print their own message on
 * failure and the caller just returns. A cover text goes through a temporary file whose path is
 * kept in the job.
 */
#include "fxdesk/features/command_line.h"

#include <string>
#include <vector>

#include "common/ui/events.h"
#include "common/ui/screen.h"
#include "fxdesk/core/session.h"
#include "fxdesk/features/console.h"
#include "fxdesk/features/messages.h"
#include "fxdesk/features/phonebook.h"
#include "fxdesk/features/schedule.h"
#include "fxdesk/features/send_job.h"
#include "fxdesk/features/submission.h"
#include "host/dos/dos.h"

namespace fxdesk {

namespace {

// Only the character after the slash counts, in either case: "/r" and "/Review" are both R. A lone
// "/" gives 0, which ends up as an unknown option.
char optionLetter(const std::string& argument) {
    const char c = argument.size() > 1 ? argument[1] : 0;
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// A fresh cover text file in the CAS directory holding `bytes`; false (reported) on failure.
bool newCoverText(const std::string& bytes) {
    dos::Handle h = -1;
    std::string path;
    if (dos::createTemp(session.casDirectory, 0, h, path) != dos::kOk) {
        PrintConsoleLine(t5(338));
        return false;
    }
    job.coverTextFile = path;
    size_t written = 0;
    // A full disk can show as a successful write of fewer bytes, so the count is checked as well
    // as the result.
    const bool ok = dos::write(h, bytes.data(), bytes.size(), written) == dos::kOk && written == bytes.size();
    dos::close(h);
    if (!ok) PrintConsoleLine(t5(339));
    return ok;
}

// The file's bytes for /C; false (reported) when it cannot be read.
bool readSource(const std::string& path, std::string& bytes) {
    dos::Handle h = -1;
    if (dos::open(path, dos::kRead | dos::kDenyNone, h) != dos::kOk) {
        PrintConsoleLine(t5(338) + path);
        return false;
    }
    bytes.clear();
    char block[1024];
    // Reading goes on until a read brings 0 bytes: a file of 2500 bytes comes as 1024, 1024, 452
    // and then 0.
    for (;;) {
        size_t got = 0;
        if (dos::read(h, block, sizeof block, got) != dos::kOk) {
            dos::close(h);
            PrintConsoleLine(t5(338) + path);
            return false;
        }
        if (got == 0) break;
        bytes.append(block, got);
    }
    dos::close(h);
    return true;
}

// Every ordinary file matching `spec`, as the folder part of `spec` and the name found.
void addMatches(const std::string& spec) {
    const size_t cut = spec.find_last_of("\\/:");
    // The search returns bare names, so the folder is put back with its separator: C:\FAX\*.PCX
    // gives C:\FAX\, and A:*.TXT gives A:.
    const std::string folder = cut == std::string::npos ? std::string() : spec.substr(0, cut + 1);
    dos::FindData found;
    bool any = false;
    for (dos::Error e = dos::findFirst(spec, 0, found); e == dos::kOk; e = dos::findNext(found)) {
        if (found.attributes & dos::kAttrDirectory) continue;
        job.selectedFiles.push_back(folder + found.name);
        any = true;
    }
    // A miss is only reported and the remaining arguments are still read; the check for an empty
    // job comes later.
    if (!any) PrintConsoleLine("File not found '" + spec + "'");
}

// /B: the entry of exactly that name.
bool lookUp(const std::string& name) {
    PhonebookEntry entry;
    entry.name = name;
    int16_t result = FindEntry(entry, 0, true, FindBy::Name);
    if (result < 0) {
        // No exact match: the entry the search stopped at, fetched whole.
        PhonebookEntry next;
        result = ReadNextEntry(next, 0, true);
        if (result >= 0) result = FindEntry(entry, next.id, true, FindBy::Id);
    }
    // The search may have settled on a neighbouring entry, so the name is compared once more,
    // letter case included.
    if (result < 0 || entry.name != name) {
        PrintConsoleLine("'" + name + "'" + t5(341));
        return false;
    }
    // The whole destination is replaced, so /P and /X act on this entry when they come after /B.
    job.destination = entry;
    return true;
}

} // namespace

void RunCommandLineSend(int argc, char** argv, int index) {
    ui::Screen& screen = *session.screen;
    screen.clear();
    screen.moveTo(0, 0);
    screen.placeCursor(0, 0);
    // The job is shared, so nothing from an earlier one may remain. Resolution 1 is the default
    // and /H sets it to 0.
    job = SendJob{};
    job.resolution = 1;
    job.senderName = session.displayName;
    bool review = false;

    for (int i = index; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the following argument as an option's value and steps past it, so the loop does
        // not read it again as a file; false when there is none.
        auto next = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        if (a.empty() || a[0] != '/') {
            addMatches(a);
            continue;
        }
        // The value written directly behind the letter: "/P5551234" gives 5551234. The limit
        // matters for a lone "/", where substr(2) would throw.
        const std::string attached = a.substr(std::min<size_t>(2, a.size()));
        switch (optionLetter(a)) {
        case 'L': {
            // The word "default" in any letter case picks the configured logo; other text is used
            // as the path as typed.
            std::string lower = attached;
            for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
            job.logoPath = lower == "default" ? cas::fieldText(session.config.logoPath) : attached;
            job.cover = 1;
            break;
        }
        case 'U':
            if (attached.empty() && !next(job.senderName)) return PrintUsage();
            if (!attached.empty()) job.senderName = attached;
            break;
        case 'C': {
            // The byte after the text is a NUL of our own, so the file's last character stays.
            std::string bytes;
            if (!readSource(attached, bytes) || !newCoverText(bytes + '\0')) return;
            job.cover = 1;
            break;
        }
        case 'M': {
            std::string text;
            if (attached.empty()) {
                if (!next(text)) return PrintUsage();
                text.push_back('\0');
            } else {
                // A text with blanks arrives as several arguments, which are joined until one
                // holds ")": "/M(Call", "me", "back)" becomes "Call me back)". The bracket stays
                // as the extra last byte, in the place of the NUL that the other form adds.
                const size_t open = attached.find('(');
                if (open == std::string::npos) return PrintUsage();
                std::string part = attached.substr(open + 1);
                for (;;) {
                    const size_t close = part.find(')');
                    if (close != std::string::npos) {
                        text += part.substr(0, close + 1);
                        break;
                    }
                    text += part + " ";
                    if (!next(part)) break;
                }
            }
            if (!newCoverText(text)) return;
            job.cover = 1;
            break;
        }
        case '?':
            return PrintUsage();
        case 'R':
            review = true;
            break;
        case 'D':
            job.dateText = attached;
            break;
        case 'T':
            job.timeText = attached;
            break;
        case 'P':
            job.destination.faxNumber = attached;
            break;
        case 'X':
            job.destination.bft = 1;
            break;
        case 'H':
            job.resolution = 0;
            break;
        case 'W':
            job.wideText = 1;
            break;
        case 'B': {
            std::string name = attached;
            if (name.empty() && !next(name)) return PrintUsage();
            if (!lookUp(name)) return;
            break;
        }
        default:
            PrintConsoleLine(t5(340) + a);
            return;
        }
    }

    // A cover page alone is enough to send; files are not required.
    if (job.selectedFiles.empty() && !job.cover) return PrintConsoleLine(t5(283));
    const bool group = job.destination.type == kEntryGroup;
    // A group needs no fax number of its own, since its members are expanded below.
    if (job.destination.faxNumber.empty() && !group) return PrintUsage();
    if (group) {
        job.multipleDestinations = 1;
        ExpandGroup(job.destination.id);
    }
    AlignNowWord(ScheduleField::Time);
    // Both schedule texts must parse before anything is submitted; a nonzero result ends the run
    // with a message.
    if (ParseScheduleTime() != 0) return PrintConsoleLine(t5(266));
    AlignNowWord(ScheduleField::Date);
    if (ParseScheduleDate() != 0) return PrintConsoleLine(t5(265));

    PrintConsoleLine(t5(343));
    for (const std::string& path : job.selectedFiles) PrintConsoleLine(path);
    PrintConsoleLine(t5(344) + (group ? job.destination.name : job.destination.faxNumber));
    bool send = true;
    // With /R only Y or y sends; any other key drops the job. Without /R there is no question.
    if (review) {
        screen.write(t5(342));
        screen.placeCursor(screen.column(), screen.row());
        const uint16_t key = ui::readKey();
        PrintConsoleLine("");
        send = key == 'Y' || key == 'y';
    }
    if (send) {
        // The screen position is kept across the submission so that later output goes on from the
        // same place.
        const int column = screen.column(), row = screen.row();
        SubmitSendJob(false);
        screen.moveTo(column, row);
    }
    // The temporary cover text is removed after either answer to the question.
    if (!job.coverTextFile.empty()) dos::remove(job.coverTextFile);
    job.coverTextFile.clear();
}

} // namespace fxdesk
