/*
 * Carries out casctl's commands. runCommand picks a handler by the first word; the handler checks
 * its arguments, asks the manager through the Context's client or connection, and writes to c.out
 * as aligned text or, where it supports c.json, as JSON. A refused call ends in fail and a
 * malformed command line in usage; both write to c.err and return the exit status, so a handler
 * can return their result directly. Names from the manager or the command line go through
 * displayText, column or jsonString, which settle the character set and make terminal controls
 * visible.
 */
#include "manager/casctl/commands.h"

#include "common/cas/calls.h"
#include "common/cas/install_words.h"
#include "common/cas/manager_calls.h"
#include "common/cas/phonebook_items.h"
#include "host/dos/dos.h"
#include "host/video/cp437.h"
#include "manager/core/errors.h"
#include "manager/core/pagefile.h"
#include "manager/core/text.h"
#include "manager/core/whole_io.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace casctl {

// usage prints this whole text after the problem it reports. The handlers check their arguments by
// hand and not from this text, so a new command or option has to be added in both places.
const char* const kUsage =
    "Usage: casctl [--mpx N] [--json] COMMAND\n"
    "Administers the fax manager (casd) serving multiplex N (default: $MPX, else 203).\n"
    "\n"
    "  status                        the manager's state, clock, counts and your identity\n"
    "  switch on|off                 answer installation checks as switched on or off\n"
    "  users list                    every user (administrators also see disabled ones)\n"
    "  users add NAME [--display T]  a new user made from the template user\n"
    "  users remove NAME             delete a user\n"
    "  users set-admin NAME [on|off] give or take the administrator right\n"
    "  users enable|disable NAME     let an account log in again, or stop it\n"
    "  phonebook list                the entries you can see, in name order\n"
    "  phonebook show NAME           one entry, every field\n"
    "  phonebook members GROUP       the members of a group\n"
    "  phonebook clear               delete every entry of the phonebook\n"
    "  boards                        the fax boards, their numbers and what they are doing\n"
    "  settings                      the server settings and code lists\n"
    "  settings set SELECTOR VALUE   change a setting (0-6 or its name)\n"
    "  submit CONTROLFILE            submit a task control file and its documents\n"
    "  queue send|receive|log        the events of a queue that you can see\n"
    "  file EVENT NUMBER OUTPUT [--pdf|--tiff]\n"
    "                                save file NUMBER of an event (0: its control file);\n"
    "                                --pdf, --tiff: its fax pages as a PDF or a TIFF fax\n"
    "                                file (a received fax: the pages as they arrived)\n"
    "  receive FILE [--from NUMBER] [--standard]\n"
    "                                a fax (PCX, DCX or text) calls in from NUMBER\n"
    "  network [list]                the remote stations the boards can call\n"
    "  network add NUMBER [--name N] [--busy|--no-answer] [--poll FILE...]\n"
    "              [--max-speed BPS] [--no-fine] [--no-ecm] [--noise RATE] [--hang-up-after N]\n"
    "                                register a station (its poll documents with --poll; its fax\n"
    "                                machine and line with the others)\n"
    "  network remove NUMBER         forget a station\n"
    "  files [list]                  the server-held files (*NAME)\n"
    "  files add FILE [NAME]         hold a file on the server\n"
    "  files remove NAME             remove a server-held file\n"
    "  clock advance SECONDS         move a virtual clock on (the boards work meanwhile)\n"
    "  clock set YYYY-MM-DD HH:MM:SS set the manager's date and time\n"
    "  stop                          stop the manager\n"
    "\n"
    "--json prints one JSON object per line for each listed item. Changes need the\n"
    "administrator right. Exit status: 0 done, 1 refused or failed, 2 wrong usage.\n";

namespace {

// ---- Text helpers ---------------------------------------------------------------------------------

// Strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF, nothing cut short.
bool validUtf8(const std::string& s) {
    // Takes one character per pass: the lead byte tells how many bytes follow, the loop collects
    // their bits, and the finished code point is then judged. An empty string is valid.
    for (size_t i = 0; i < s.size();) {
        const unsigned char lead = static_cast<unsigned char>(s[i]);
        static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000}; // by the bytes that follow
        // The high bits of the lead byte give the number of bytes that follow. The value 4 stands
        // for a byte that cannot lead: a continuation byte such as 0x80, or 0xF8 and above.
        const size_t more = lead < 0x80         ? 0
                            : (lead >> 5) == 6  ? 1
                            : (lead >> 4) == 14 ? 2
                            : (lead >> 3) == 30 ? 3
                                                : 4;
        if (more == 4) return false;
        // Keeps only the payload bits of the lead: the mask is 0x7F for a single byte, then 0x1F,
        // 0x0F and 0x07 for one, two and three following bytes. For C3 A9 the lead gives 3, and
        // the next byte makes it 3 << 6 | 0x29 = 0xE9.
        uint32_t cp = lead & (0x7F >> (more ? more + 1 : 0));
        // The lead and its followers need more + 1 bytes. Testing this before the inner loop keeps
        // s[i + k] within the string.
        if (s.size() - i <= more) return false;
        for (size_t k = 1; k <= more; ++k) {
            const unsigned char next = static_cast<unsigned char>(s[i + k]);
            if ((next >> 6) != 2) return false;
            cp = cp << 6 | (next & 0x3F);
        }
        // kLeast refuses a character spelt with more bytes than it needs: C0 80 decodes to 0,
        // which is below the 0x80 that a two-byte form must reach.
        if (cp < kLeast[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += more + 1;
    }
    return true;
}

// Four digits, cut to the low 16 bits so that the width is constant: 0x1F gives "001F".
std::string hex4(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v & 0xFFFF);
    return text;
}

std::string dateText(const cas::DateRecord& d) {
    // A year of 0 marks a date that is not set; the user list shows it as an empty column.
    if (d.year.get() == 0) return "";
    char text[16];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", d.year.get(), d.month, d.day);
    return text;
}

const char* typeName(uint16_t type) {
    switch (type) {
    case cas::kEntryPerson:
        return "person";
    case cas::kEntryGroup:
        return "group";
    case cas::kEntryDeskList:
        return "list";
    default:
        return "other";
    }
}

const char* visibilityName(uint16_t v) {
    // A value that is neither private nor shared is shown as public, unknown ones included.
    return v == cas::kVisibilityPrivate ? "private" : v == cas::kVisibilityShared ? "shared" : "public";
}

std::string phoneText(const std::string& country, const std::string& area, const std::string& number) {
    // Only a number with a country gets the separators: "1", "212", "5550100" gives
    // "+1-212-5550100". Without the country, area and number simply run together.
    if (!country.empty()) return "+" + country + "-" + area + "-" + number;
    return area + number;
}

// ---- Output ---------------------------------------------------------------------------------------

class JsonObject {
public:
    // Each field call adds one member and returns the object, so calls can be chained and the
    // members keep the order of the calls. Text is quoted and escaped by jsonString; numbers and
    // flags go in bare.
    JsonObject& field(const char* name, const std::string& text) { return raw(name, jsonString(text)); }
    // This overload is needed: a string literal would otherwise turn into bool, a built-in
    // conversion that wins over the one to std::string, and be printed as true.
    JsonObject& field(const char* name, const char* text) { return raw(name, jsonString(text)); }
    // With both a long long and a bool overload, an int or uint16_t argument is ambiguous. That is
    // why callers cast their numbers to long long.
    JsonObject& field(const char* name, long long number) { return raw(name, std::to_string(number)); }
    JsonObject& field(const char* name, bool flag) { return raw(name, flag ? "true" : "false"); }
    JsonObject& list(const char* name, const std::vector<int>& numbers) {
        std::string text = "[";
        for (size_t i = 0; i < numbers.size(); ++i) text += (i ? "," : "") + std::to_string(numbers[i]);
        return raw(name, text + "]");
    }
    std::string str() const { return "{" + body_ + "}"; }

private:
    JsonObject& raw(const char* name, const std::string& value) {
        // The comma goes before each member except the first, so str() has nothing to trim at the
        // end and an empty object comes out as {}.
        if (!body_.empty()) body_ += ",";
        body_ += jsonString(name) + ":" + value;
        return *this;
    }
    std::string body_;
};

void printJson(Context& c, const JsonObject& o) {
    // jsonString escapes line breaks inside values, so an object stays on one line and a reader
    // can split the output at newlines.
    std::fprintf(c.out, "%s\n", o.str().c_str());
}

const char* dosErrorText(int16_t code) {
    // `code` is the negative result of a call and the DOS constants are positive, so the sign is
    // turned first: -2 is looked up as 2, file not found.
    switch (-code) {
    case dos::kFileNotFound:
        return "file not found";
    case dos::kPathNotFound:
        return "path not found";
    case dos::kTooManyOpenFiles:
        return "too many open files";
    case dos::kAccessDenied:
        return "access denied";
    case dos::kInvalidData:
        return "not a complete control file";
    case dos::kReadFault:
        return "read error";
    default:
        return "cannot be read";
    }
}

// A call handing over files fails before the manager is asked when one of them cannot be
// opened or read; the connection names that file.
int fail(Context& c, const std::string& what, int16_t code) {
    // A non-empty name means that the call stopped at a local file. `code` is then a DOS error and
    // gets its wording from dosErrorText; otherwise it is the manager's answer and is looked up
    // with errorText.
    const std::string& unopened = c.via().unopenedFile();
    if (!unopened.empty())
        std::fprintf(c.err, "casctl: %s: cannot open %s: %s (DOS error %d)\n", displayText(what).c_str(),
                     displayText(unopened).c_str(), dosErrorText(code), -code);
    else
        std::fprintf(c.err, "casctl: %s: %s (%d)\n", displayText(what).c_str(),
                     std::string(manager::errorText(code)).c_str(), code);
    return kExitFailed;
}

// "1 entry", "2 entries".
std::string counted(long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

int usage(Context& c, const std::string& problem) {
    // `problem` may quote words from the command line, so it is made displayable; kUsage is fixed
    // text and is printed as it stands.
    std::fprintf(c.err, "casctl: %s\n%s", displayText(problem).c_str(), kUsage);
    return kExitUsage;
}

// ---- status, switch, stop, clock ------------------------------------------------------------------

// The manager's status lines as key and value.
int16_t managerFacts(Context& c, std::map<std::string, std::string>& facts) {
    std::string text;
    if (int16_t ax = cas::CasManagerStatus(text, c.via())) return ax;
    // Cuts the text into lines and each line at its first '=', so a value may contain further
    // ones: "server=a=b" gives the key server and the value a=b. A line without '=' is skipped.
    // The last line needs no newline, because `end` then falls back to the size of the text.
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        size_t eq = line.find('=');
        if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
        at = end + 1;
    }
    return 0;
}

int cmdStatus(Context& c) {
    std::map<std::string, std::string> facts;
    if (int16_t ax = managerFacts(c, facts)) return fail(c, "status", ax);
    std::string date, time;
    cas::DateRecord d{};
    cas::TimeRecord t{};
    // Date and time come from the clock's own handle in two calls. If either fails, both stay
    // empty and the rest of the status is still shown.
    if (cas::CasGetEventDate(cas::kClockHandle, cas::kQueueSend, d, c.via()) == 0 &&
        cas::CasGetEventTime(cas::kClockHandle, cas::kQueueSend, t, c.via()) == 0) {
        char text[16];
        std::snprintf(text, sizeof text, "%02u:%02u:%02u", t.hour, t.minute, t.second);
        date = dateText(d);
        time = text;
    }
    // Looking up a missing key creates it with an empty value, which atoll reads as 0. A manager
    // that does not report a number therefore shows 0 here and does not end the command.
    auto number = [&](const char* key) { return std::atoll(facts[key].c_str()); };
    // Only the multiplex number, process id and counts become JSON numbers. The two yes/no facts
    // become booleans, with a missing one counting as false, and the others stay strings.
    if (c.json) {
        JsonObject o;
        o.field("multiplex", number("multiplex"))
            .field("state", facts["state"])
            .field("standalone", facts["standalone"] == "yes")
            .field("version", facts["version"])
            .field("server", facts["server"])
            .field("cas_directory", facts["cas_directory"])
            .field("pid", number("pid"))
            .field("clock", facts["clock"])
            .field("date", date)
            .field("time", time)
            .field("uptime", number("uptime"))
            .field("boards", number("boards"))
            .field("users", number("users"))
            .field("entries", number("entries"))
            .field("sessions", number("sessions"))
            .field("connections", number("connections"))
            .field("caller", facts["caller"])
            .field("administrator", facts["administrator"] == "yes");
        printJson(c, o);
        return kExitOk;
    }
    long long up = number("uptime");
    std::fprintf(c.out, "Fax manager on multiplex %s: %s%s (CAS version %s, pid %s)\n",
                 facts["multiplex"].c_str(), facts["state"].c_str(),
                 facts["standalone"] == "yes" ? ", standalone" : "", facts["version"].c_str(),
                 facts["pid"].c_str());
    std::fprintf(c.out, "  server        : %s\n", displayText(facts["server"]).c_str());
    std::fprintf(c.out, "  CAS directory : %s\n", displayText(facts["cas_directory"]).c_str());
    std::fprintf(c.out, "  clock         : %s %s (%s)\n", date.c_str(), time.c_str(), facts["clock"].c_str());
    // Splits the seconds into days, hours, minutes and seconds: 93784 is shown as 1.02:03:04.
    std::fprintf(c.out, "  up            : %lld.%02lld:%02lld:%02lld\n", up / 86400, up / 3600 % 24,
                 up / 60 % 60, up % 60);
    std::fprintf(c.out, "  boards        : %s\n", facts["boards"].c_str());
    std::fprintf(c.out, "  users         : %s\n", facts["users"].c_str());
    std::fprintf(c.out, "  phonebook     : %s, %s open\n",
                 counted(number("entries"), "entry", "entries").c_str(),
                 counted(number("sessions"), "session", "sessions").c_str());
    std::fprintf(c.out, "  connections   : %s\n", facts["connections"].c_str());
    std::fprintf(c.out, "  you           : %s%s\n", displayText(facts["caller"]).c_str(),
                 facts["administrator"] == "yes" ? " (administrator)" : "");
    return kExitOk;
}

int cmdSwitch(Context& c, const std::vector<std::string>& args) {
    // args[0] is the command word itself, so "switch on" has two elements. Anything but the exact
    // words on and off is wrong usage.
    if (args.size() != 2 || (args[1] != "on" && args[1] != "off")) return usage(c, "switch takes on or off");
    int16_t ax = cas::CasSwitchManager(args[1] == "on", c.via());
    if (ax != 0) return fail(c, "switch", ax);
    std::fprintf(c.out, "fax manager switched %s\n", args[1].c_str());
    return kExitOk;
}

int cmdStop(Context& c) {
    int16_t ax = cas::CasStopManager(c.via());
    if (ax != 0) return fail(c, "stop", ax);
    std::fprintf(c.out, "fax manager stopping\n");
    return kExitOk;
}

// "YYYY-MM-DD" and "HH:MM:SS" into the records of 0Bh and 0Dh. The time is judged here, so that a
// bad one cannot leave the date set alone; the manager judges the date.
bool parseClock(const std::string& date, const std::string& time, cas::DateRecord& day, cas::TimeRecord& clock) {
    long year = 0, month = 0, mday = 0, hour = 0, minute = 0, second = 0;
    // The lengths are tested before any character is indexed, and the separators must stand at
    // their fixed places. After this the substr calls below cut out exactly the digit groups.
    if (date.size() != 10 || date[4] != '-' || date[7] != '-' || time.size() != 8 || time[2] != ':' ||
        time[5] != ':')
        return false;
    // Month and day are held only to two digits here, because the manager decides whether the date
    // exists. Hour, minute and second get their real limits, so 24:00:00 is refused before any
    // call is made.
    if (!manager::parseDecimal(date.substr(0, 4), 0, 9999, year) ||
        !manager::parseDecimal(date.substr(5, 2), 0, 99, month) ||
        !manager::parseDecimal(date.substr(8, 2), 0, 99, mday) ||
        !manager::parseDecimal(time.substr(0, 2), 0, 23, hour) ||
        !manager::parseDecimal(time.substr(3, 2), 0, 59, minute) ||
        !manager::parseDecimal(time.substr(6, 2), 0, 59, second))
        return false;
    // The records are filled only after all six numbers have passed, so a false result leaves the
    // caller's records as they were.
    day.year = uint16_t(year);
    day.month = uint8_t(month);
    day.day = uint8_t(mday);
    clock.hour = uint8_t(hour);
    clock.minute = uint8_t(minute);
    clock.second = uint8_t(second);
    return true;
}

int cmdClockSet(Context& c, const std::vector<std::string>& args) {
    cas::DateRecord day{};
    cas::TimeRecord clock{};
    if (args.size() != 4 || !parseClock(args[2], args[3], day, clock))
        return usage(c, "clock set YYYY-MM-DD HH:MM:SS");
    // The date first: setting it keeps the time of day, which the second call then sets.
    int16_t ax = cas::CasSetTaskDate(cas::kClockHandle, day, c.via());
    // The time is sent only if the date was accepted. Should this second call fail, the new date
    // remains in force, which is why parseClock rules out bad times beforehand.
    if (ax == 0) ax = cas::CasSetTaskTime(cas::kClockHandle, clock, c.via());
    if (ax != 0) return fail(c, "clock set", ax);
    return kExitOk;
}

int cmdClock(Context& c, const std::vector<std::string>& args) {
    // "set" has its own handler; what is left must be "advance" with one number, and a bare
    // "clock" ends in the usage text.
    if (args.size() >= 2 && args[1] == "set") return cmdClockSet(c, args);
    long seconds = 0;
    if (args.size() != 3 || args[1] != "advance" || !manager::parseDecimal(args[2], 0, 0x7FFFFFFF, seconds))
        return usage(c, "clock advance SECONDS");
    int16_t ax = cas::CasAdvanceClock(uint32_t(seconds), c.via());
    std::map<std::string, std::string> facts;
    // After a refusal the status facts are read to see whether the clock is the real one, which
    // deserves a clearer message than the error code. If they cannot be read, or the clock is
    // another kind, the code of the first call is reported.
    if (ax != 0 && managerFacts(c, facts) == 0 && facts["clock"] == "real") {
        std::fprintf(
            c.err, "casctl: clock advance: the fax manager runs on the real clock, which cannot be moved\n");
        return kExitFailed;
    }
    if (ax != 0) return fail(c, "clock advance", ax);
    return kExitOk;
}

// ---- users ----------------------------------------------------------------------------------------

struct ListedUser {
    cas::UserRecord record;
    // Remains 0 for users found through readUser, which returns no flags. Such a user is listed as
    // neither disabled nor the template.
    uint16_t flags = 0;
};

// Every user: all of them for an administrator, else those the user list shows.
int16_t allUsers(Context& c, std::vector<ListedUser>& users) {
    users.clear();
    ListedUser u;
    uint16_t next = 0;
    // Tries the administrator's listing first, without asking beforehand what rights the caller
    // has. The result decides: 0 goes on with this listing, access denied falls through to the
    // plain one, and any other error ends the search.
    int16_t ax = c.client.readAnyUser(0, u.record, next, u.flags);
    if (ax == 0) {
        users.push_back(u);
        // `next` is the number to read after this one, and 0 ends the chain. An error part of the
        // way returns at once with the list incomplete, so callers must test the result first.
        while (next != 0) {
            uint16_t at = next;
            if ((ax = c.client.readAnyUser(at, u.record, next, u.flags)) != 0) return ax;
            users.push_back(u);
        }
        return 0;
    }
    if (ax != manager::kErrAccessDenied) return ax;
    uint16_t number = 0;
    do {
        // The same record is reused from the attempt above, so its flags are cleared before each
        // entry is stored.
        u.flags = 0;
        if ((ax = c.client.readUser(number, 0, u.record, next)) != 0) return ax;
        users.push_back(u);
        number = next;
    } while (next != 0);
    return 0;
}

int16_t findAnyUser(Context& c, const std::string& name, ListedUser& found) {
    std::vector<ListedUser> users;
    if (int16_t ax = allUsers(c, users)) return ax;
    // Names are compared with sameFolded and the first match wins. Searching the full list and not
    // calling findUser lets an administrator reach a disabled account, which "users enable"
    // depends on.
    for (const ListedUser& u : users)
        if (manager::sameFolded(cas::fieldText(u.record.userName), name)) {
            found = u;
            return 0;
        }
    return manager::kErrNoSuchUser;
}

int cmdUsers(Context& c, const std::vector<std::string>& args) {
    // With no second word `sub` is empty, matches none of the branches and ends in the usage text
    // at the bottom.
    const std::string sub = args.size() > 1 ? args[1] : "";
    if (sub == "list" && args.size() == 2) {
        std::vector<ListedUser> users;
        if (int16_t ax = allUsers(c, users)) return fail(c, "users list", ax);
        // The heading belongs to the text table only. In JSON mode an extra line would break the
        // rule of one object per line.
        if (!c.json)
            std::fprintf(c.out, "%5s  %-20s %-20s %-6s %-5s %-10s %-10s %s\n", "user", "name", "display",
                         "rights", "admin", "created", "last login", "");
        for (const ListedUser& u : users) {
            const cas::UserRecord& r = u.record;
            const bool admin = r.rights.get() & cas::kRightAdministrator;
            if (c.json) {
                JsonObject o;
                o.field("number", (long long)r.userNumber.get())
                    .field("name", cas::fieldText(r.userName))
                    .field("display", cas::fieldText(r.displayName))
                    .field("rights", (long long)r.rights.get())
                    .field("administrator", admin)
                    .field("send_boards", (long long)r.boardMask1.get())
                    .field("receive_boards", (long long)r.boardMask2.get())
                    .field("created", dateText(r.firstDate))
                    .field("last_login", dateText(r.secondDate))
                    .field("disabled", (u.flags & cas::kUserFlagDisabled) != 0)
                    .field("template", (u.flags & cas::kUserFlagTemplate) != 0);
                printJson(c, o);
                continue;
            }
            // There is room for one word, so a template user that is also disabled shows as
            // disabled. The JSON form reports the two flags separately.
            std::string flags = (u.flags & cas::kUserFlagDisabled)   ? "disabled"
                                : (u.flags & cas::kUserFlagTemplate) ? "template"
                                                                     : "";
            // The names are padded by column and not by a printf width, since that counts bytes:
            // "é" takes two bytes but one cell, and the columns after it would be shifted.
            std::fprintf(c.out, "%5u  %s %s %-6s %-5s %-10s %-10s %s\n", r.userNumber.get(),
                         column(cas::fieldText(r.userName), 20).c_str(),
                         column(cas::fieldText(r.displayName), 20).c_str(), hex4(r.rights.get()).c_str(),
                         admin ? "yes" : "no", dateText(r.firstDate).c_str(), dateText(r.secondDate).c_str(),
                         flags.c_str());
        }
        return kExitOk;
    }
    if (sub == "add" && (args.size() == 3 || (args.size() == 5 && args[3] == "--display"))) {
        // A new user starts as a copy of the template user: find the template's place, read its
        // record, replace what is personal, and write the record as a new one. Rights and board
        // masks are carried over unchanged.
        cas::ServerInfoRecord info;
        if (int16_t ax = c.client.serverInfo(info)) return fail(c, "users add", ax);
        cas::UserRecord record{};
        uint16_t neighbour = 0;
        // The server info gives the number just before the template, so the read asks for that
        // number plus one: 4 there leads to a read at 5.
        if (int16_t ax = c.client.readUser(uint16_t(info.templateUserBefore.get() + 1), 0, record, neighbour))
            return fail(c, "users add: template user", ax);
        cas::setField(record.userName, args[2]);
        // Without --display the account name serves as the display name too.
        cas::setField(record.displayName, args.size() == 5 ? args[4] : args[2]);
        // The password, number and dates belong to the template and must not go along with the
        // copy. The number above all has to be cleared, as it would name the template itself.
        std::memset(record.password, 0, sizeof record.password);
        record.userNumber = 0;
        cas::clearRecord(record.firstDate);
        cas::clearRecord(record.secondDate);
        if (int16_t ax = c.client.writeUser(record)) return fail(c, "users add " + args[2], ax);
        // The number is read from `record` after the call, since writeUser takes it by reference;
        // the zero set above was only the value sent.
        std::fprintf(c.out, "user %s created (number %u)\n", displayText(args[2]).c_str(),
                     record.userNumber.get());
        return kExitOk;
    }
    if ((sub == "remove" || sub == "enable" || sub == "disable") && args.size() == 3) {
        ListedUser u;
        // The calls below take a user number, so the name is looked up first. An unknown name is
        // reported from here, before anything is changed.
        if (int16_t ax = findAnyUser(c, args[2], u)) return fail(c, "users " + sub + " " + args[2], ax);
        const uint16_t number = u.record.userNumber.get();
        // CasUserCommand is the call that disables an account; the other two are named for what
        // they do.
        const int16_t ax = sub == "remove"   ? cas::CasDeleteUser(number, c.via())
                           : sub == "enable" ? cas::CasEnableUser(number, c.via())
                                             : cas::CasUserCommand(number, c.via());
        if (ax) return fail(c, "users " + sub + " " + args[2], ax);
        std::fprintf(c.out, "user %s %s\n", displayText(args[2]).c_str(),
                     sub == "remove"   ? "removed"
                     : sub == "enable" ? "enabled"
                                       : "disabled");
        return kExitOk;
    }
    if (sub == "set-admin" &&
        (args.size() == 3 || (args.size() == 4 && (args[3] == "on" || args[3] == "off")))) {
        // Leaving out the last word means on.
        const bool on = args.size() == 3 || args[3] == "on";
        ListedUser u;
        if (int16_t ax = findAnyUser(c, args[2], u)) return fail(c, "users set-admin " + args[2], ax);
        uint16_t rights = u.record.rights.get();
        // Only the administrator bit changes; the other rights go back as they were read. Giving
        // the right to someone who has it, or taking it from someone who has not, yields the same
        // value again.
        u.record.rights =
            uint16_t(on ? rights | cas::kRightAdministrator : rights & ~cas::kRightAdministrator);
        std::memset(u.record.password, 0, sizeof u.record.password);
        if (int16_t ax = c.client.writeUser(u.record)) return fail(c, "users set-admin " + args[2], ax);
        std::fprintf(c.out, "user %s is %san administrator\n", displayText(args[2]).c_str(),
                     on ? "" : "no longer ");
        return kExitOk;
    }
    return usage(c, "users list|add|remove|set-admin|enable|disable");
}

// ---- phonebook ------------------------------------------------------------------------------------

const uint8_t kAllFields[] = {cas::kTagId,         cas::kTagType,     cas::kTagRevised,    cas::kTagOwner,
                              cas::kTagPosition,   cas::kTagName,     cas::kTagCompany,    cas::kTagFax,
                              cas::kTagVoice,      cas::kTagPollCode, cas::kTagBinaryFlag, cas::kTagAudit,
                              cas::kTagVisibility, cas::kTagSendTime};

void printEntry(Context& c, const Entry& e, bool full) {
    // The JSON form carries the full set of fields whatever `full` says, so "list", "show" and
    // "members" produce the same kind of object.
    if (c.json) {
        JsonObject o;
        o.field("id", (long long)e.id)
            .field("type", (long long)e.type)
            .field("revision", (long long)e.revision)
            .field("owner", (long long)e.owner)
            .field("name", e.name)
            .field("company", e.company)
            .field("fax_country", e.faxCountry)
            .field("fax_area", e.faxArea)
            .field("fax_number", e.faxNumber)
            .field("voice_country", e.voiceCountry)
            .field("voice_area", e.voiceArea)
            .field("voice_number", e.voiceNumber)
            .field("polling_code", e.pollCode)
            .field("bft", (long long)e.bft)
            .field("audit", e.audit)
            .field("visibility", (long long)e.visibility)
            .field("time", (long long)e.time);
        printJson(c, o);
        return;
    }
    if (!full) {
        std::fprintf(c.out, "%5u  %-6s %-7s %s %s %s\n", e.id, typeName(e.type), visibilityName(e.visibility),
                     column(e.name, 30).c_str(), column(e.company, 20).c_str(),
                     displayText(phoneText(e.faxCountry, e.faxArea, e.faxNumber)).c_str());
        return;
    }
    // The revision is a packed DOS date: years since 1980 in the top seven bits, then four bits of
    // month and five of day. 0x2821 reads as 2000-01-01.
    cas::DosDate revised = cas::unpackDosDate(e.revision);
    std::fprintf(c.out, "id           : %u\n", e.id);
    std::fprintf(c.out, "name         : %s\n", displayText(e.name).c_str());
    std::fprintf(c.out, "type         : %u (%s)\n", e.type, typeName(e.type));
    std::fprintf(c.out, "visibility   : %u (%s)\n", e.visibility, visibilityName(e.visibility));
    std::fprintf(c.out, "company      : %s\n", displayText(e.company).c_str());
    std::fprintf(c.out, "fax          : %s\n",
                 displayText(phoneText(e.faxCountry, e.faxArea, e.faxNumber)).c_str());
    std::fprintf(c.out, "voice        : %s\n",
                 displayText(phoneText(e.voiceCountry, e.voiceArea, e.voiceNumber)).c_str());
    std::fprintf(c.out, "polling code : %s\n", displayText(e.pollCode).c_str());
    std::fprintf(c.out, "audit        : %s\n", displayText(e.audit).c_str());
    std::fprintf(c.out, "binary       : %u\n", e.bft);
    std::fprintf(c.out, "time         : %04X\n", e.time);
    std::fprintf(c.out, "owner        : %04X\n", e.owner);
    std::fprintf(c.out, "revised      : %04u-%02u-%02u (%04X)\n", revised.year, revised.month, revised.day,
                 e.revision);
}

int cmdPhonebook(Context& c, const std::vector<std::string>& args) {
    const std::string sub = args.size() > 1 ? args[1] : "";
    if (sub == "clear" && args.size() == 2) {
        int16_t ax = cas::CasClearPhonebook(c.via());
        // Here a result of 0 or more is the number of entries removed, so only a negative one is
        // an error. An empty phonebook gives "0 entries removed".
        if (ax < 0) return fail(c, "phonebook clear", ax);
        std::fprintf(c.out, "%s removed\n", counted(ax, "entry", "entries").c_str());
        return kExitOk;
    }
    // The form of the command is settled before a session is opened, so wrong usage costs no call
    // to the manager.
    const bool list = sub == "list" && args.size() == 2;
    const bool show = sub == "show" && args.size() == 3;
    const bool members = sub == "members" && args.size() == 3;
    if (!list && !show && !members) return usage(c, "phonebook list|show NAME|members GROUP|clear");

    uint16_t session = 0;
    // The session asks for the full field list because printEntry shows these fields. From here to
    // closeSession the code sets `status` and does not return, so that the session is closed on
    // every path.
    if (int16_t ax = c.client.openSession(kAllFields, session)) return fail(c, "phonebook session", ax);
    int status = kExitOk;
    Entry e;
    if (list) {
        if (!c.json)
            std::fprintf(c.out, "%5s  %-6s %-7s %-30s %-20s %s\n", "id", "type", "seen by", "name", "company",
                         "fax");
        // Listing starts with a search for position 1 and then steps on with readNext. Each reply
        // has to be decoded before the next step, since both calls use the client's one reply
        // buffer.
        int16_t ax = c.client.searchPosition(session, 1);
        if (ax == 0 && decodeEntry(c.client.reply(), e)) {
            printEntry(c, e, false);
            // An entry the caller may not see answers with access denied; it is passed over and
            // the loop goes on. Any other non-zero result ends the loop, and running out of
            // entries is the expected one.
            while ((ax = c.client.readNext(session, 0)) == 0 || ax == manager::kErrPbAccessDenied)
                if (ax == 0 && decodeEntry(c.client.reply(), e)) printEntry(c, e, false);
            if (ax != manager::kErrPbOutOfEntries) status = fail(c, "phonebook list", ax);
        } else if (ax != manager::kErrPbSearchFailed) {
            status = fail(c, "phonebook list", ax);
        }
    } else {
        int16_t ax = c.client.searchName(session, args[2]);
        // A name that is not found gets a message of its own that quotes it. Other errors, and a
        // reply that is not an entry, go through fail.
        if (ax == manager::kErrPbSearchFailed) {
            std::fprintf(c.err, "casctl: no entry named '%s'\n", displayText(args[2]).c_str());
            status = kExitFailed;
        } else if (ax != 0 || !decodeEntry(c.client.reply(), e)) {
            status = fail(c, "phonebook " + sub, ax);
        } else if (show) {
            printEntry(c, e, true);
        } else if (e.type != cas::kEntryGroup) {
            std::fprintf(c.err, "casctl: '%s' is not a group\n", displayText(args[2]).c_str());
            status = kExitFailed;
        } else {
            std::vector<uint16_t> ids;
            // The ids of all pages are gathered first; after that each one is looked up in the
            // open session to get a printable entry.
            if ((ax = c.client.members(e.id, ids)) != 0) {
                status = fail(c, "phonebook members", ax);
            } else {
                for (uint16_t id : ids) {
                    Entry member;
                    // A member that cannot be found or decoded is left out of the listing, and the
                    // exit status stays as it is.
                    if (c.client.searchId(session, id) == 0 && decodeEntry(c.client.reply(), member))
                        printEntry(c, member, false);
                }
            }
        }
    }
    c.client.closeSession(session);
    return status;
}

// ---- boards, settings -----------------------------------------------------------------------------

int cmdBoards(Context& c) {
    cas::ServerInfoRecord info;
    if (int16_t ax = c.client.serverInfo(info)) return fail(c, "boards", ax);
    // The manager reports boards two at a time. With boardCount 3 this asks for pairs 0 and 1, and
    // the inner condition drops the second half of pair 1, which has no board behind it.
    for (int pair = 0; 2 * pair < info.boardCount; ++pair) {
        cas::BoardStatusRecord boards[2];
        if (int16_t ax = c.client.boardStatus(uint16_t(pair), boards)) return fail(c, "boards", ax);
        for (int k = 0; k < 2 && 2 * pair + k < info.boardCount; ++k) {
            const cas::BoardStatusRecord& b = boards[k];
            // The letters are accepted in either case. The cast to unsigned char is required
            // because toupper is undefined for a negative char.
            const char configuration = char(std::toupper(static_cast<unsigned char>(b.configuration)));
            const char state = char(std::toupper(static_cast<unsigned char>(b.state)));
            const char* mode = configuration == 'S'   ? "send"
                               : configuration == 'R' ? "receive"
                               : configuration == 'B' ? "send and receive"
                                                      : "none";
            const char* activity = state == 'S'   ? "sending"
                                   : state == 'R' ? "receiving"
                                   : state == 'D' ? "dialing"
                                   : state == 'A' ? "canceled"
                                   : state == 'I' ? "idle"
                                                  : "not available";
            cas::BoardInfoRecord bi{};
            // Board details are an extra: if this call fails, the record is cleared and the board
            // is listed with an empty station and zero counts. Pairs count from 0 but boards from
            // 1, so pair 1 with k 0 is board 3.
            if (cas::CasBoardInfo(uint16_t(2 * pair + k + 1), bi, c.via()) != 0) cas::clearRecord(bi);
            const std::string station = cas::fieldText(bi.station);
            if (c.json) {
                JsonObject o;
                // The JSON form gives the letters as the manager sent them, in their own case,
                // next to the words worked out from them above.
                o.field("board", (long long)(2 * pair + k + 1))
                    .field("station", station)
                    .field("configuration", std::string(1, b.configuration))
                    .field("state", std::string(1, b.state))
                    .field("mode", mode)
                    .field("activity", activity)
                    .field("sender", cas::fieldText(b.sender))
                    .field("destination", cas::fieldText(b.destination))
                    .field("phone", cas::fieldText(b.phoneNumber))
                    .field("event", (long long)bi.handle.get())
                    .field("pages_done", (long long)bi.pagesDone.get())
                    .field("pages_total", (long long)bi.pagesTotal.get());
                printJson(c, o);
            } else {
                std::fprintf(c.out, "board %d (%s): %s, %s", 2 * pair + k + 1, displayText(station).c_str(),
                             mode, activity);
                // Sender, destination and phone are shown only while the board has a job: not when
                // idle, without a state, or when it is configured for nothing.
                if (state != 'I' && state != 0 && configuration != 'N')
                    std::fprintf(c.out, " (%s to %s, %s)", displayText(cas::fieldText(b.sender)).c_str(),
                                 displayText(cas::fieldText(b.destination)).c_str(),
                                 displayText(cas::fieldText(b.phoneNumber)).c_str());
                // A total of 0 means there is no page count to show.
                if (bi.pagesTotal.get())
                    std::fprintf(c.out, " page %u of %u", bi.pagesDone.get(), bi.pagesTotal.get());
                std::fprintf(c.out, "\n");
            }
        }
    }
    return kExitOk;
}

// The index is the selector number, so the order is fixed by the manager's settings. The names
// double as command words for "settings set" and as JSON keys.
const char* const kSettingNames[] = {"speed",        "line",    "sending", "keep_documents",
                                     "refuse_calls", "retries", "log_days"};

std::vector<int> codeBytes(const uint8_t* list) {
    std::vector<int> out;
    // A list ends at its first zero byte, or after 32 bytes when it is full: 5, 10, 0, 7 gives 5
    // and 10.
    for (int i = 0; i < 32 && list[i]; ++i) out.push_back(list[i]);
    return out;
}

int cmdSettings(Context& c, const std::vector<std::string>& args) {
    if (args.size() == 4 && args[1] == "set") {
        long selector = -1, value = 0;
        for (long i = 0; i < 7; ++i)
            if (args[2] == kSettingNames[i]) selector = i;
        // A selector may be a name or a number, so "retries" and "5" mean the same setting. The
        // number is parsed only when no name matched, which the starting value of -1 tells.
        if (selector < 0 && !manager::parseDecimal(args[2], 0, 6, selector))
            return usage(c, "unknown setting " + args[2]);
        // Only the 16-bit range is checked here; whether the value suits the setting is left to
        // the manager, whose refusal is reported by fail.
        if (!manager::parseDecimal(args[3], 0, 0xFFFF, value))
            return usage(c, "a setting's value is a number");
        if (int16_t ax = c.client.setSetting(uint16_t(selector), uint16_t(value)))
            return fail(c, "settings set " + args[2], ax);
        return kExitOk;
    }
    if (args.size() != 1) return usage(c, "settings [set SELECTOR VALUE]");
    uint16_t values[7] = {};
    // The values are fetched before anything is printed, so a refused call leaves no half-finished
    // output.
    for (uint16_t s = 0; s < 7; ++s)
        if (int16_t ax = c.client.getSetting(s, values[s])) return fail(c, "settings", ax);
    cas::CodeListRecord codes{};
    if (int16_t ax = c.client.codeList(false, codes)) return fail(c, "settings: code lists", ax);
    if (c.json) {
        JsonObject o;
        for (int s = 0; s < 7; ++s) o.field(kSettingNames[s], (long long)values[s]);
        o.list("retry_codes", codeBytes(codes.codes)).list("retry_delays", codeBytes(codes.numbers));
        printJson(c, o);
        return kExitOk;
    }
    static const char* const kSpeeds[] = {"2400", "4800", "7200", "9600", "12000", "14400", "automatic"};
    // The value indexes kSpeeds, so it is tested against the seven entries first: 3 shows 9600,
    // while 7 or more shows a question mark.
    std::fprintf(c.out, "0 speed          : %u (%s)\n", values[0], values[0] < 7 ? kSpeeds[values[0]] : "?");
    // This setting is a set of bits: bit 0 is binary transfer and bit 1 is error correction, so a
    // value of 2 reads as correction on, binary transfers off.
    std::fprintf(c.out, "1 line           : %u (error correction %s, binary transfers %s)\n", values[1],
                 values[1] & 2 ? "on" : "off", values[1] & 1 ? "on" : "off");
    // Two bits again: bit 0 requires the billing text and bit 1 prints the page header, so 3 means
    // yes for both.
    std::fprintf(c.out, "2 sending        : %u (billing text required %s, page header %s)\n", values[2],
                 values[2] & 1 ? "yes" : "no", values[2] & 2 ? "yes" : "no");
    std::fprintf(c.out, "3 keep documents : %u\n", values[3]);
    std::fprintf(c.out, "4 refuse calls   : %u\n", values[4]);
    std::fprintf(c.out, "5 retries        : %u\n", values[5]);
    std::fprintf(c.out, "6 log days       : %u\n", values[6]);
    std::string list;
    for (int v : codeBytes(codes.codes)) list += (list.empty() ? "" : ",") + std::to_string(v);
    std::fprintf(c.out, "retried codes    : %s\n", list.c_str());
    list.clear();
    for (int v : codeBytes(codes.numbers)) list += (list.empty() ? "" : ",") + std::to_string(v);
    std::fprintf(c.out, "retry delays     : %s\n", list.c_str());
    return kExitOk;
}

// ---- submit, queue, receive ----------------------------------------------------------------------

int cmdSubmit(Context& c, const std::vector<std::string>& args) {
    if (args.size() != 2) return usage(c, "submit CONTROLFILE");
    int16_t handle = 0;
    int16_t ax = cas::CasSubmitTask(args[1], handle, c.via());
    // A submitted event answers with a positive AX. Here 0 counts as a failure, unlike in cmdStop
    // and cmdSwitch, where 0 is success.
    if (ax <= 0) return fail(c, "submit " + args[1], ax);
    if (c.json) {
        JsonObject o;
        o.field("handle", (long long)handle);
        printJson(c, o);
    } else {
        std::fprintf(c.out, "event %d submitted\n", handle);
    }
    return kExitOk;
}

const char* eventTypeName(uint8_t type) {
    switch (type) {
    case 0:
        return "send";
    case 1:
        return "receive";
    case 2:
        return "polled send";
    case 3:
        return "poll";
    case 4:
        return "polled send done";
    case 5:
        return "failed receive";
    default:
        return "other";
    }
}

std::string statusText(const cas::ControlFileHeader& h) {
    const int16_t status = h.eventStatus.get();
    switch (status) {
    case 0:
        return "waiting";
    case 1:
        return "dialing";
    case 2:
        // Status 2 only says that a transfer is running; the event type tells its direction, and
        // type 1 is a receive.
        return h.eventType == 1 ? "receiving" : "sending";
    case 3:
        return "done";
    case 4:
        return "held";
    case 5:
        return "polling";
    default:
        // A finished event that failed keeps its error as a negative status, so the text comes
        // from the error table. A positive value without a case shows its number, such as "state
        // 6".
        return status < 0 ? std::string(manager::errorText(status)) : "state " + std::to_string(status);
    }
}

std::string packedDate(uint16_t d) {
    // 0 means that no date is set. Unpacked it would have month 0 and day 0, so it is shown as
    // empty text.
    if (d == 0) return "";
    cas::DosDate date = cas::unpackDosDate(d);
    char text[16];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", date.year, date.month, date.day);
    return text;
}

std::string packedTime(uint16_t t, uint16_t d) {
    // Midnight also packs to 0, so the time alone cannot say that it is missing. Only when the
    // date is 0 too is it left empty; with a date, 0 gives "00:00:00".
    if (t == 0 && d == 0) return "";
    cas::DosTime time = cas::unpackDosTime(t);
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", time.hour, time.minute, time.second);
    return text;
}

int cmdQueue(Context& c, const std::vector<std::string>& args) {
    static const char* const kQueues[] = {"send", "receive", "log"};
    int queue = -1;
    // The index of the matching name is the queue number sent to the manager, so the order of
    // kQueues must not change.
    for (int q = 0; q < 3; ++q)
        if (args.size() == 2 && args[1] == kQueues[q]) queue = q;
    if (queue < 0) return usage(c, "queue send|receive|log");
    if (!c.json)
        std::fprintf(c.out, "%6s  %-16s %-22s %-10s %-8s %-20s %-20s %-20s %7s %5s %6s\n", "event", "type",
                     "status", "date", "time", "phone", "destination", "sender", "pages", "files", "connect");
    cas::ControlFileHeader h{};
    int16_t handle = 0;
    uint8_t flag = 0;
    // findEvent gives the first event and stepEvent each following one. Both fill the same header,
    // handle and flag, so a row has to be printed before the next step.
    int16_t ax = c.client.findEvent(handle, uint8_t(queue), 1, h, flag);
    while (ax == 0) {
        // Hours, minutes and seconds are joined into one count: 1 h 2 min 5 s is 3725. JSON gives
        // that number, and the table shows it as minutes and seconds, 62:05.
        const unsigned seconds = h.connectHours * 3600u + h.connectMinutes * 60u + h.connectSeconds;
        if (c.json) {
            JsonObject o;
            o.field("handle", (long long)handle)
                .field("queue", kQueues[queue])
                .field("type", (long long)h.eventType)
                .field("transfer", (long long)h.transferType)
                .field("status", (long long)h.eventStatus.get())
                .field("status_text", statusText(h))
                .field("date", packedDate(h.eventDate.get()))
                .field("time", packedTime(h.eventTime.get(), h.eventDate.get()))
                .field("phone", cas::fieldText(h.phoneNumber))
                .field("destination", cas::fieldText(h.destinationName))
                .field("sender", cas::fieldText(h.senderName))
                .field("application", cas::fieldText(h.applicationTag))
                .field("files", (long long)h.fileCount.get())
                .field("files_sent", (long long)h.filesSent.get())
                .field("pages", (long long)h.totalPages.get())
                .field("pages_sent", (long long)h.pagesSent.get())
                .field("connect", (long long)seconds)
                .field("cover", h.coverPage != 0)
                .field("errors", (long long)h.errorCount.get())
                .field("csid", cas::fieldText(h.remoteCsid))
                .field("logo", cas::fieldText(h.logoPath))
                .field("flag", (long long)flag);
            printJson(c, o);
        } else {
            char pages[24], files[16], connect[16];
            std::snprintf(pages, sizeof pages, "%u/%u", h.pagesSent.get(), h.totalPages.get());
            std::snprintf(files, sizeof files, "%u/%u", h.filesSent.get(), h.fileCount.get());
            std::snprintf(connect, sizeof connect, "%u:%02u", seconds / 60, seconds % 60);
            std::fprintf(c.out, "%6d  %-16s %s %-10s %-8s %s %s %s %7s %5s %6s\n", handle,
                         eventTypeName(h.eventType), column(statusText(h), 22).c_str(),
                         packedDate(h.eventDate.get()).c_str(),
                         packedTime(h.eventTime.get(), h.eventDate.get()).c_str(),
                         column(cas::fieldText(h.phoneNumber), 20).c_str(),
                         column(cas::fieldText(h.destinationName), 20).c_str(),
                         column(cas::fieldText(h.senderName), 20).c_str(), pages, files, connect);
        }
        ax = c.client.stepEvent(uint8_t(queue), h, handle, flag);
    }
    // Running out of events is the normal end, whether the first search or a later step says so;
    // an empty queue therefore succeeds. Another code is an error, even though earlier rows may
    // already be printed.
    if (ax != manager::kErrNoFurtherEvent) return fail(c, std::string("queue ") + kQueues[queue], ax);
    return kExitOk;
}

int cmdFile(Context& c, const std::vector<std::string>& args) {
    long event = 0, number = 0;
    const bool pdf = args.size() == 5 && args[4] == "--pdf", tiff = args.size() == 5 && args[4] == "--tiff";
    // A fifth word counts only if it is one of the two options; otherwise neither flag is set and
    // the size differs from 4, which makes it wrong usage. Number 0 is allowed because it names
    // the control file.
    if ((args.size() != 4 && !pdf && !tiff) || !manager::parseDecimal(args[1], 1, 0x7FFE, event) ||
        !manager::parseDecimal(args[2], 0, 0xFFFF, number))
        return usage(c, "file EVENT NUMBER OUTPUT [--pdf|--tiff]");
    int fd = -1;
    // The three calls differ only in the form of the file they hand back. Each gives a descriptor
    // that this function has to close.
    if (int16_t ax = pdf    ? c.client.openFileAsPdf(int16_t(event), uint16_t(number), fd)
                     : tiff ? c.client.openFileAsTiff(int16_t(event), uint16_t(number), fd)
                            : c.client.openFile(int16_t(event), uint16_t(number), fd))
        return fail(c, "file", ax);
    std::vector<uint8_t> bytes;
    char chunk[65536];
    ssize_t n;
    // The file is read completely before the output is opened, so a read error leaves an existing
    // output file untouched. Short reads are simply added up, and a read broken off by a signal is
    // tried again.
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    // errno is kept now because the close that follows may change it.
    const int readError = n < 0 ? errno : 0;
    ::close(fd);
    if (readError) {
        std::fprintf(c.err, "casctl: file: cannot read the manager's file: %s\n", std::strerror(readError));
        return kExitFailed;
    }
    // An existing file is emptied and written over without asking.
    int out = ::open(args[3].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = out >= 0 && manager::writeAll(out, bytes.data(), bytes.size());
    // Closing can report a write error that came late, so its result counts towards success as
    // well.
    if (out >= 0 && ::close(out) != 0) ok = false;
    if (!ok) {
        std::fprintf(c.err, "casctl: file: cannot write %s: %s\n", displayText(args[3]).c_str(),
                     std::strerror(errno));
        return kExitFailed;
    }
    std::fprintf(c.out, "%s written to %s\n", counted((long long)bytes.size(), "byte", "bytes").c_str(),
                 displayText(args[3]).c_str());
    return kExitOk;
}

int cmdReceive(Context& c, const std::vector<std::string>& args) {
    if (args.size() < 2) return usage(c, "receive FILE [--from NUMBER] [--standard]");
    cas::IncomingRecord r{};
    // The caller's number when --from is not given; a later --from replaces it.
    cas::setField(r.from, "555-0000");
    // args[1] is the fax file, so options begin at 2. A --from without a number after it fails the
    // first test, matches nothing else and ends in the usage text.
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--from" && i + 1 < args.size())
            cas::setField(r.from, args[++i]);
        else if (args[i] == "--standard")
            r.transfer = 1;
        else
            return usage(c, "receive FILE [--from NUMBER] [--standard]");
    }
    uint16_t board = 0;
    if (int16_t ax = cas::CasIncomingCall(r, args[1], board, c.via()))
        return fail(c, "receive " + args[1], ax);
    const std::string from = displayText(cas::fieldText(r.from));
    // Board 0 is no board, since they count from 1. The call was accepted but is waiting, which is
    // still success.
    if (board)
        std::fprintf(c.out, "call from %s answered on board %u\n", from.c_str(), board);
    else
        std::fprintf(c.out, "call from %s waits for a board free to receive\n", from.c_str());
    return kExitOk;
}

// ---- network, files -------------------------------------------------------------------------------

// A station's fax machine and line as `network list` shows them; empty for a plain one.
std::string stationLineText(const cas::StationRecord& r) {
    std::string text;
    auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    // The speed is held in steps of 2400 bit/s, so 4 shows as 9600. With 0 no limit was given and
    // nothing is added.
    if (r.maxSpeed) add("max " + std::to_string(2400 * r.maxSpeed) + " bit/s");
    if (r.lineFlags & cas::kStationNoFine) add("no fine");
    if (r.lineFlags & cas::kStationNoEcm) add("no ECM");
    if (r.noise.get()) add("noise " + std::to_string(r.noise.get()) + " per million");
    if (r.hangUpAfter) add("hangs up after page " + std::to_string(r.hangUpAfter));
    return text;
}

int cmdNetwork(Context& c, const std::vector<std::string>& args) {
    // A bare "network" is the same as "network list".
    const std::string sub = args.size() > 1 ? args[1] : "list";
    if (sub == "list" && args.size() <= 2) {
        if (!c.json)
            std::fprintf(c.out, "%-20s %-20s %-10s %s\n", "number", "name", "answers", "poll documents");
        // `index` is both the station to read and the place for the next one; 0xFFFF says that
        // there is no next.
        for (uint16_t index = 0; index != 0xFFFF;) {
            cas::StationRecord r;
            std::vector<std::string> names;
            int16_t ax = cas::CasReadStation(index, r, names, index, c.via());
            // This ends the loop without an error, which also covers a network that has no
            // stations.
            if (ax == manager::kErrNoSuchStation) break;
            if (ax != 0) return fail(c, "network list", ax);
            const char* answer = r.answer == cas::kStationBusy       ? "busy"
                                 : r.answer == cas::kStationNoAnswer ? "no answer"
                                                                     : "yes";
            if (c.json) {
                // Only the opening bracket is put in here; the closing one stands in the format
                // string below.
                std::string list = "[";
                for (size_t i = 0; i < names.size(); ++i) list += (i ? "," : "") + jsonString(names[i]);
                // In JSON the speed is always a number: a step of 0 counts as 6 and gives 14400.
                // The two "no" bits are turned round, so a plain station reads "fine" and "ecm" as
                // true.
                std::fprintf(c.out,
                             "{\"number\":%s,\"name\":%s,\"answer\":%s,\"poll\":%s],\"max_speed\":%d,"
                             "\"fine\":%s,\"ecm\":%s,\"noise\":%u,\"hang_up_after\":%u}\n",
                             jsonString(cas::fieldText(r.number)).c_str(),
                             jsonString(cas::fieldText(r.name)).c_str(), jsonString(answer).c_str(),
                             list.c_str(), 2400 * (r.maxSpeed ? r.maxSpeed : 6),
                             r.lineFlags & cas::kStationNoFine ? "false" : "true",
                             r.lineFlags & cas::kStationNoEcm ? "false" : "true", unsigned(r.noise.get()),
                             unsigned(r.hangUpAfter));
            } else {
                std::string list;
                for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
                const std::string line = stationLineText(r);
                std::fprintf(c.out, "%s %s %-10s %s%s\n", column(cas::fieldText(r.number), 20).c_str(),
                             column(cas::fieldText(r.name), 20).c_str(), answer, displayText(list).c_str(),
                             line.empty() ? "" : ("  [" + line + "]").c_str());
            }
        }
        return kExitOk;
    }
    if (sub == "remove" && args.size() == 3) {
        if (int16_t ax = cas::CasRemoveStation(args[2], c.via())) return fail(c, "network remove", ax);
        std::fprintf(c.out, "station %s removed\n", displayText(args[2]).c_str());
        return kExitOk;
    }
    if (sub != "add" || args.size() < 3) return usage(c, "network [list]|add NUMBER ...|remove NUMBER");
    cas::StationRecord r{};
    cas::setField(r.number, args[2]);
    std::vector<std::string> files;
    // An option that needs a value matches only if a word follows it; otherwise it falls through
    // to the usage text at the end. --poll differs: it takes words up to the next one starting
    // with "--", and may be repeated.
    for (size_t i = 3; i < args.size(); ++i) {
        if (args[i] == "--name" && i + 1 < args.size()) {
            cas::setField(r.name, args[++i]);
        } else if (args[i] == "--busy") {
            // --busy and --no-answer set the same field, so the later one on the command line
            // wins.
            r.answer = cas::kStationBusy;
        } else if (args[i] == "--no-answer") {
            r.answer = cas::kStationNoAnswer;
        } else if (args[i] == "--poll") {
            while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) files.push_back(args[++i]);
        } else if (args[i] == "--no-fine") {
            // The line flags are added up, so --no-fine and --no-ecm can be given together.
            r.lineFlags |= cas::kStationNoFine;
        } else if (args[i] == "--no-ecm") {
            r.lineFlags |= cas::kStationNoEcm;
        } else if (args[i] == "--max-speed" && i + 1 < args.size()) {
            const std::string& speed = args[++i];
            const auto steps = {"2400", "4800", "7200", "9600", "12000", "14400"};
            // `speed` is a std::string, so find compares the text and not the pointers held in the
            // list.
            const auto found = std::find(steps.begin(), steps.end(), speed);
            if (found == steps.end())
                return usage(c, "--max-speed is one of 2400 4800 7200 9600 12000 14400");
            // The place in the list plus one is the step of 2400 bit/s: "9600" is at index 3 and
            // is kept as 4. That leaves 0 free to mean no limit.
            r.maxSpeed = uint8_t(found - steps.begin() + 1);
        } else if (args[i] == "--noise" && i + 1 < args.size()) {
            // A rate of garbled samples (0.0001 is one in ten thousand), kept per million.
            char* end = nullptr;
            const double rate = std::strtod(args[++i].c_str(), &end);
            // Text left over after the number is refused. The range is written as a negated
            // "inside" test so that NaN, which fails every comparison, is refused too. The upper
            // limit is the largest rate that fits 16 bits once it is counted per million.
            if (!end || *end || !(rate >= 0 && rate <= 0.065535))
                return usage(c, "--noise is a rate of garbled samples from 0 to 0.065535");
            // Rounded and not cut off, because a decimal fraction is seldom exact in binary and
            // the product may fall just under the whole number: 0.0001 has to become 100.
            r.noise = uint16_t(std::lround(rate * 1e6));
        } else if (args[i] == "--hang-up-after" && i + 1 < args.size()) {
            long page = 0;
            if (!manager::parseDecimal(args[++i], 1, 255, page))
                return usage(c, "--hang-up-after is a page number from 1 to 255");
            r.hangUpAfter = uint8_t(page);
        } else {
            return usage(
                c, "network add NUMBER [--name N] [--busy|--no-answer] [--poll FILE...] [--max-speed BPS] "
                   "[--no-fine] [--no-ecm] [--noise RATE] [--hang-up-after N]");
        }
    }
    // The documents are counted after the whole line is parsed, since several --poll options add
    // to the same list.
    if (files.size() > cas::kMaxPollDocuments) return usage(c, "at most 64 poll documents");
    if (int16_t ax = cas::CasAddStation(r, files, c.via())) return fail(c, "network add " + args[2], ax);
    std::fprintf(c.out, "station %s registered\n", displayText(args[2]).c_str());
    return kExitOk;
}

int cmdFiles(Context& c, const std::vector<std::string>& args) {
    const std::string sub = args.size() > 1 ? args[1] : "list";
    if (sub == "list" && args.size() <= 2) {
        for (uint16_t index = 0; index != 0xFFFF;) {
            cas::ServerFileRecord r;
            // The call overwrites `index` with the next one, so whether this is the first read
            // must be noted beforehand.
            const bool first = index == 0;
            int16_t ax = cas::CasReadServerFile(index, r, index, c.via());
            // No such file on the first read means that the server holds none, which is an empty
            // list. Later in the list the same code is reported as an error.
            if (ax == manager::kErrNoSuchFile && first) break;
            if (ax != 0) return fail(c, "files list", ax);
            if (c.json)
                std::fprintf(c.out, "{\"name\":%s,\"size\":%u}\n", jsonString(cas::fieldText(r.name)).c_str(),
                             r.size.get());
            else
                std::fprintf(c.out, "*%s %10u\n", column(cas::fieldText(r.name), 40).c_str(), r.size.get());
        }
        return kExitOk;
    }
    if (sub == "remove" && args.size() == 3) {
        if (int16_t ax = cas::CasRemoveServerFile(args[2], c.via())) return fail(c, "files remove", ax);
        std::fprintf(c.out, "server file %s removed\n", displayText(args[2]).c_str());
        return kExitOk;
    }
    if (sub != "add" || (args.size() != 3 && args.size() != 4))
        return usage(c, "files [list]|add FILE [NAME]|remove NAME");
    // Without a name the last part of the path is used: "docs/a.pcx" gives "a.pcx". If there is no
    // slash, find_last_of returns npos, and adding 1 wraps to 0, so the whole text is taken.
    const std::string name = args.size() == 4 ? args[3] : args[2].substr(args[2].find_last_of('/') + 1);
    if (int16_t ax = cas::CasAddServerFile(args[2], name, c.via()))
        return fail(c, "files add " + args[2], ax);
    std::fprintf(c.out, "server file *%s stored\n", displayText(name).c_str());
    return kExitOk;
}

} // namespace

namespace {

// Valid UTF-8 as it is, anything else read as code page 437.
std::string utf8Text(const std::string& bytes) {
    // The choice is made for the whole string: one invalid byte makes all of it code page 437, as
    // a mixture could not be told apart. Bytes below 0x80 are the same in both readings, and 0x82
    // becomes "é".
    if (validUtf8(bytes)) return bytes;
    std::string out;
    for (char ch : bytes) {
        const uint8_t u = static_cast<uint8_t>(ch);
        video::appendUtf8(out, u < 0x80 ? char32_t(u) : video::cp437ToUnicode(u));
    }
    return out;
}

// Calls `each` with every code point of valid UTF-8 `text` and the bytes that spell it.
template <typename F> void forEachCodePoint(const std::string& text, F each) {
    // The text must be valid UTF-8, as utf8Text returns it, for the lead byte is believed without
    // a check. `spelt` points into `text`, so a callback that wants to keep the bytes has to copy
    // them.
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const size_t n = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 4;
        uint32_t cp = n == 1 ? lead : n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
        for (size_t k = 1; k < n && i + k < text.size(); ++k)
            cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        each(cp, std::string_view(text).substr(i, n));
        i += n;
    }
}

// C0, DEL and C1 controls: what a terminal would act on instead of showing.
bool isControl(uint32_t cp) {
    // ESC (0x1B) and the one-byte CSI (0x9B) are in these ranges; the no-break space, 0xA0, is
    // just outside and is kept as text.
    return cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
}

std::string escaped(uint32_t cp) {
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\u%04x", unsigned(cp));
    return esc;
}

// Terminal cells of one code point: combining marks none, East Asian wide ones two.
size_t cellsOf(uint32_t cp) {
    const int w = ::wcwidth(wchar_t(cp));
    // wcwidth answers -1 for a character it does not regard as printable, which depends on the
    // locale. Counting it as one cell keeps the conversion to size_t from producing a huge width.
    return w < 0 ? 1 : size_t(w);
}

} // namespace

// Makes text fit for a terminal: the bytes are brought to UTF-8, and control characters are
// written out as escapes. Running it again on its own result changes nothing, because no control
// is left.
std::string displayText(const std::string& bytes) {
    std::string out;
    forEachCodePoint(utf8Text(bytes), [&](uint32_t cp, std::string_view spelt) {
        if (isControl(cp))
            out += escaped(cp);
        else
            out += spelt;
    });
    return out;
}

// Returns text that fills exactly `width` terminal cells, padded with spaces or shortened with an
// ellipsis. It makes the text displayable first, so that escapes are counted at their written
// length; callers pass the raw field.
std::string column(const std::string& bytes, size_t width) {
    const std::string text = displayText(bytes);
    size_t total = 0;
    forEachCodePoint(text, [&](uint32_t cp, std::string_view) { total += cellsOf(cp); });
    if (total <= width) return text + std::string(width - total, ' ');
    // As many characters as fit before the ellipsis.
    std::string out;
    size_t cells = 0;
    // For width 0 nothing may be added. Setting this at the start also keeps the test below from
    // reaching width - 1, which would wrap round to a huge number.
    bool full = width == 0;
    forEachCodePoint(text, [&](uint32_t cp, std::string_view spelt) {
        const size_t w = cellsOf(cp);
        // One cell is kept for the ellipsis. Once a character does not fit, `full` stays set, so a
        // narrower one further on cannot slip in behind the gap.
        if (full || cells + w > width - 1) {
            full = true;
            return;
        }
        out += spelt;
        cells += w;
    });
    // A wide character may leave a cell unused before the ellipsis, and the padding makes up for
    // it: "日本語" at width 4 keeps one character, the ellipsis and one space.
    return width == 0 ? out : out + "…" + std::string(width - 1 - cells, ' ');
}

std::string jsonString(const std::string& bytes) {
    std::string out = "\"";
    forEachCodePoint(utf8Text(bytes), [&](uint32_t cp, std::string_view spelt) {
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += spelt;
        } else if (isControl(cp)) {
            out += escaped(cp);
        } else {
            out += spelt;
        }
    });
    return out + "\"";
}

// The commands without arguments have their length tested here, so "stop now" falls through and is
// reported as unknown. The others get the full list, command word included, and check it
// themselves, which is why their indexes start at 1.
int runCommand(Context& c, const std::vector<std::string>& args) {
    if (args.empty()) return usage(c, "no command");
    const std::string& command = args[0];
    if (command == "status" && args.size() == 1) return cmdStatus(c);
    if (command == "switch") return cmdSwitch(c, args);
    if (command == "stop" && args.size() == 1) return cmdStop(c);
    if (command == "clock") return cmdClock(c, args);
    if (command == "users") return cmdUsers(c, args);
    if (command == "phonebook") return cmdPhonebook(c, args);
    if (command == "boards" && args.size() == 1) return cmdBoards(c);
    if (command == "settings") return cmdSettings(c, args);
    if (command == "submit") return cmdSubmit(c, args);
    if (command == "queue") return cmdQueue(c, args);
    if (command == "receive") return cmdReceive(c, args);
    if (command == "file") return cmdFile(c, args);
    if (command == "network") return cmdNetwork(c, args);
    if (command == "files") return cmdFiles(c, args);
    return usage(c, "unknown command " + command);
}

} // namespace casctl
