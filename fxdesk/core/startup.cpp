/*
 * Runs fxdesk from its command line to its exit status. FxdeskMain turns the arguments into a
 * StartOptions, picks the colours, copies the options into the global `session` and then connects
 * to the resident manager, whose answers fill more of `session`. One of three modes follows,
 * between opening and closing the phonebook session: adding test entries, a command-line send or
 * the main menu. The multiplex number and the configuration name have to be in place before
 * ConnectResidentManager, which relies on both. Each way out ends with the same exit request to
 * the manager.
 */
#include "fxdesk/core/startup.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "common/cas/calls.h"
#include "common/ui/events.h"
#include "common/ui/screen.h"
#include "fxdesk/core/config.h"
#include "fxdesk/core/main_menu.h"
#include "fxdesk/core/session.h"
#include "fxdesk/features/command_line.h"
#include "fxdesk/features/console.h"
#include "fxdesk/features/messages.h"
#include "fxdesk/features/phonebook.h"
#include "fxdesk/features/send_job.h"
#include "host/bios/bios.h"
#include "host/dos/dos.h"

namespace fxdesk {

namespace {

bool sameText(const std::string& argument, const char* option) {
    return strcasecmp(argument.c_str(), option) == 0;
}
// The first strlen(option) characters of `argument` are `option`, case ignored.
bool startsWith(const std::string& argument, const char* option) {
    return strncasecmp(argument.c_str(), option, std::strlen(option)) == 0;
}
// The C runtime's reading of a number: leading digits, 0 for none.
long number(const std::string& text) {
    return std::strtol(text.c_str(), nullptr, 10);
}
// What follows the first `prefix` characters, or nothing if the argument ends there. Without the
// length check substr would throw for an argument shorter than its prefix, such as /mpx alone with
// a prefix of 5.
std::string after(const std::string& argument, size_t prefix) {
    return argument.size() > prefix ? argument.substr(prefix) : std::string();
}

// Drive and code hold only the latest error, while the count adds them all up.
dos::CriticalAnswer recordCriticalError(const dos::CriticalError& error) {
    session.criticalError.drive = error.drive;
    session.criticalError.code = error.code;
    ++session.criticalError.count;
    return dos::CriticalAnswer::Fail;
}

// Ctrl-Break and Ctrl-C never end the program.
bool ignoreBreak() {
    return true;
}

int colourSetOfVideoMode() {
    switch (bios::videoMode()) {
    case 0:
    case 2:
        return kBlackAndWhiteSet;
    case 7:
        return kMonochromeSet;
    default:
        return kColourSet;
    }
}

// The last call to the manager on each way out of FxdeskMain. The answer is not looked at, as the
// program ends whatever it is.
void finalInstallCheck() {
    uint16_t answer = cas::kExitRequest;
    cas::CasInstallCheck(answer);
    ui::Screen::cursorOn();
}

void clearToTopLeft(ui::Screen& screen) {
    screen.clear();
    screen.moveTo(0, 0);
    screen.placeCursor(0, 0);
}

} // namespace

StartOptions ParseOptions(const std::vector<std::string>& args) {
    StartOptions o;
    int consumed = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (sameText(a, "/bw")) {
            o.colourSet = kBlackAndWhiteSet;
        } else if (sameText(a, "/color")) {
            o.colourSet = kColourSet;
        } else if (sameText(a, "/mono")) {
            o.colourSet = kMonochromeSet;
        } else if (sameText(a, "/pb")) {
            // The two arguments after /pb are its numbers, and missing ones read as 0. `/pb 5 10`
            // gives first 5 and count 10 and skips both words; a first of 0 leaves the test mode
            // off.
            o.testFirst = i + 1 < args.size() ? number(args[i + 1]) : 0;
            o.testCount = i + 2 < args.size() ? number(args[i + 2]) : 0;
            o.phonebookTest = o.testFirst != 0;
            i += 2;
            consumed += 3;
            continue;
        } else if (startsWith(a, "/mpx")) {
            // The character after /mpx is skipped whatever it is, as in /mpx=203.
            o.multiplex = int(number(after(a, 5)) & 0xFF);
        } else if (startsWith(a, "/K")) {
            o.configName = after(a, 2);
            o.configNameSet = true;
            o.configNameTooLong = o.configName.size() > kPathLimit;
        } else if (startsWith(a, "/?")) {
            // Ends the reading at once: options after /? are ignored, while a colour set named
            // before it is still applied.
            o.usage = true;
            return o;
        } else if (startsWith(a, "/pre_bill=")) {
            o.billingPrefix = after(a, 10).substr(0, 4);
            o.billingPrefixSet = true;
        } else if (startsWith(a, "/pre_phone=")) {
            o.phonePrefix = after(a, 11).substr(0, 7);
            o.phonePrefixSet = true;
        } else if (startsWith(a, "/app_bill")) {
            o.appendBilling = true;
        } else if (startsWith(a, "/nopause")) {
            o.noPause = true;
        } else if (startsWith(a, "/nouser")) {
            o.noUser = true;
        } else {
            // `consumed` counts the option words so far, so with the options in front this is the
            // index of the first word that is none: `/bw /mpx=203 a.txt` gives 1 + 2 = 3. It
            // cannot become 0, which stands for the interactive mode.
            o.sendIndex = 1 + consumed;
            continue;
        }
        ++consumed;
    }
    return o;
}

// Each role is a text-mode attribute, background in the high digit and foreground in the low: 0x1F
// is bright white on blue. An unknown set number gets the colour set.
void SetColourSet(int set) {
    ui::ColourRoles& c = ui::colours;
    switch (set) {
    case kBlackAndWhiteSet:
        c.desktop = 0x0F, c.dialog = 0x70, c.control = 0x07, c.focus = 0x0F, c.menuBar = 0x70;
        c.menuBarFocus = 0x0F, c.hotKey = 0x7F, c.disabled = 0x78, c.caption = 0x70, c.captionFocus = 0x70;
        c.fieldSelection = 0x78;
        break;
    case kMonochromeSet:
        c.desktop = 0x07, c.dialog = 0x70, c.control = 0x07, c.focus = 0x07, c.menuBar = 0x70;
        c.menuBarFocus = 0x07, c.hotKey = 0x01, c.disabled = 0x70, c.caption = 0x70, c.captionFocus = 0x70;
        c.fieldSelection = 0x70;
        break;
    default:
        c.desktop = 0x1F, c.dialog = 0x30, c.control = 0x70, c.focus = 0x0F, c.menuBar = 0x70;
        c.menuBarFocus = 0x0F, c.hotKey = 0x3F, c.disabled = 0x78, c.caption = 0x30, c.captionFocus = 0x30;
        c.fieldSelection = 0x7F, c.editor = 0x3F;
        break;
    }
    ui::adoptStyleColours();
}

void InstallBreakHandlers() {
    dos::setBreakHandler(ignoreBreak);
    dos::setCriticalHandler(recordCriticalError);
}

// Undoes only half of InstallBreakHandlers: the critical error handler stays in place.
void RemoveBreakHandler() {
    dos::setBreakHandler(nullptr);
}

bool ConnectResidentManager() {
    uint16_t answer = cas::kStartupRequest;
    if (!cas::CasInstallCheck(answer)) {
        ShowMessage(t5(348), kNotice);
        return false;
    }
    uint16_t user = 0, rights = 0;
    cas::UserRecord record{};
    cas::ExternalDataBlock block{};
    uint16_t neighbour = 0;
    // Each of the three calls runs only if the one before it succeeded, so `result` holds the
    // first failure and a single check reports it.
    int16_t result = cas::CasLoginInfo(user, rights);
    if (result >= 0) {
        session.administrator = rights & cas::kRightAdministrator;
        session.loginUser = user;
        result = cas::CasReadUser(int16_t(user), 1, record, neighbour);
    }
    if (result >= 0) result = cas::CasGetExternalData(block);
    if (result < 0) {
        ShowMessage(ErrorText(result), kNotice);
        return false;
    }

    std::string directory = cas::fieldText(block.casDirectory);
    if (directory.size() > 1 && directory.back() != '\\') directory += '\\';
    session.casDirectory = directory;
    const std::string logo = cas::fieldText(block.logoFile);
    std::string logoPath;
    uint8_t attributes = 0;
    // The manager's logo counts only if its path can be composed and names an existing file that
    // is no directory; otherwise session.logoPath stays as it was.
    if (!logo.empty() && ComposePath(directory, logo, logoPath) &&
        dos::getAttributes(logoPath, attributes) == dos::kOk && !(attributes & dos::kAttrDirectory))
        session.logoPath = logoPath;

    // Has to follow the assignments above: the file is looked for in session.casDirectory, and
    // session.logoPath goes into the defaults.
    if (!ReadConfig()) return false;
    session.displayName = cas::fieldText(record.displayName);
    if (session.displayName.empty()) session.displayName = cas::fieldText(record.userName);
    // With no default directory configured, work starts in the current one. Drives count from 0,
    // so drive 2 with FAX gives C:\FAX.
    if (cas::fieldText(session.config.defaultDirectory).empty()) {
        std::string current;
        dos::currentDirectory(0, current);
        session.workingDirectory = std::string(1, char('A' + dos::currentDrive())) + ":\\" + current;
    }
    return true;
}

int FxdeskMain(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    // The caller must have set session.screen before this.
    ui::Screen& screen = *session.screen;
    int colourSet = colourSetOfVideoMode();
    session.configName = "FXDESK.CFG";

    const StartOptions options = ParseOptions(args);
    if (options.colourSet >= 0) colourSet = options.colourSet;
    SetColourSet(colourSet);
    if (options.usage) {
        PrintUsage();
        finalInstallCheck();
        return 0;
    }
    if (options.multiplex >= 0) cas::processConnection().setMultiplex(uint8_t(options.multiplex));
    if (options.configNameSet) session.configName = options.configName;
    session.billingPrefix = options.billingPrefix;
    session.hasBillingPrefix = options.billingPrefixSet;
    session.phonePrefix = options.phonePrefix;
    session.hasPhonePrefix = options.phonePrefixSet;
    session.appendBilling = options.appendBilling;
    session.noPause = options.noPause;
    session.noUser = options.noUser;

    const bool interactive = options.sendIndex == 0;
    if (interactive) screen.clear();
    screen.moveTo(0, 0);
    screen.placeCursor(0, 0);
    ui::style.selectionMarkers = true;
    session.tallScreen = screen.rows() > 30;
    InstallBreakHandlers();

    // Refusals that must stay readable: the screen is left as it is.
    auto refuse = [&](std::string_view line) {
        PrintConsoleLine(line);
        finalInstallCheck();
        return 1;
    };
    if (options.configNameTooLong) return refuse("/K" + options.configName + t5(400));

    // Written after setMultiplex, so the variable carries the number in use, for example 203 after
    // /mpx=203.
    dos::setEnv("MPX", std::to_string(cas::processConnection().multiplex()));
    if (!ConnectResidentManager()) {
        clearToTopLeft(screen);
        finalInstallCheck();
        return 1;
    }
    // Opened after the checks that can end the run early, so those returns have nothing to close.
    OpenPhonebookSession();
    if (options.phonebookTest) {
        AddTestEntries(options.testFirst, options.testCount);
    } else if (!interactive) {
        RunCommandLineSend(argc, argv, options.sendIndex);
        if (!job.coverTextFile.empty()) dos::remove(job.coverTextFile);
        job.coverTextFile.clear();
    } else {
        RunMainMenu();
    }
    ClosePhonebookSession();
    if (interactive) clearToTopLeft(screen);
    finalInstallCheck();
    return 0;
}

} // namespace fxdesk
