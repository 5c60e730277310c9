/*
 * Builds the menu bar with its pull-downs and runs the main screen as a chain of commands. Each
 * view or dialog returns the next command, and RunMainMenu dispatches it until the user leaves.
 * Event commands are built disabled here and switched by the event list through fileMenu and
 * faxMenu, which point into the live MainMenu. CommandAvailable decides for both sides which
 * commands may be enabled at all.
 */
#include "fxdesk/core/main_menu.h"

#include <initializer_list>

#include "common/cas/calls.h"
#include "common/ui/events.h"
#include "common/ui/screen.h"
#include "fxdesk/core/admin_commands.h"
#include "fxdesk/core/event_list.h"
#include "fxdesk/core/session.h"
#include "fxdesk/core/settings.h"
#include "fxdesk/features/destination.h"
#include "fxdesk/features/event_rows.h"
#include "fxdesk/features/file_picker.h"
#include "fxdesk/features/messages.h"
#include "fxdesk/features/send_options.h"

namespace fxdesk {

// Set by the MainMenu constructor and null when no menu exists; the event list tests for that
// before using them.
ui::Control* fileMenu = nullptr;
ui::Control* faxMenu = nullptr;

namespace {

constexpr uint16_t kLeaveQuestion = 280;

struct Entry {
    uint16_t id; // 0: a separator
    // Ids of strings for the item's label and its hint line, both fetched with t5.
    int text, hint;
    uint16_t help;
};
constexpr Entry kSeparator{0, 0, 0, 0};

// Help ids of the menus and their commands.
constexpr uint16_t kQueueMenuHelp = 0x1066, kSaveHelp = 0x1038, kDeleteHelp = 0x1039, kPrintHelp = 0x1090,
                   kPrinterSetupHelp = 0x1091, kServerPrintHelp = 0x1092, kAboutHelp = 0x1040,
                   kExitHelp = 0x1000, kSendHelp = 0x1001, kPollHelp = 0x1032, kForwardHelp = 0x1033,
                   kRescheduleHelp = 0x1034, kHoldHelp = 0x1035, kViewHelp = 0x1036, kDeleteAllHelp = 0x1037,
                   kPhonebookHelp = 0x1041, kAdministrationHelp = 0x1044, kStatusHelp = 0x1045,
                   kDateTimeHelp = 0x1060, kSettingsHelp = 0x1058, kBoardsHelp = 0x1047, kUsersHelp = 0x1046,
                   kRetryCodesHelp = 0x1054, kMoreSettingsHelp = 0x10A1, kServerInfoHelp = 0x1064,
                   kBoardStatusHelp = 0x1065, kReceivedHelp = 0x1067, kSendQueueHelp = 0x1068,
                   kLogHelp = 0x1069;

// The event commands start disabled: the event list enables them for its current event.
bool eventCommand(uint16_t id) {
    // These ids match the event commands that the event list enables and disables. One added here
    // but not there would stay disabled for good.
    switch (id) {
    case 555:
    case 562:
    case 563:
    case 569:
    case 570:
    case 571:
    case 600:
    case 601:
    case 602:
        return true;
    default:
        return false;
    }
}

uint16_t listCommand(uint8_t queue) {
    // The inverse of the mapping at the start of EventListView, so passing the result there opens
    // the same queue again. A queue that is neither send nor receive counts as the log.
    return queue == cas::kQueueSend      ? kCommandSendQueue
           : queue == cas::kQueueReceive ? kCommandReceived
                                         : kCommandLog;
}

void addEntries(ui::Control& menu, std::initializer_list<Entry> entries) {
    for (const Entry& e : entries) {
        if (e.id == 0) {
            menu.addSeparator();
            continue;
        }
        menu.addItem(e.id, t5(e.text)).setHint(t5(e.hint)).setHelpId(e.help);
        // An event command is disabled even when it is available, because no event has been read
        // while the menus are being built.
        if (!CommandAvailable(e.id) || eventCommand(e.id)) menu.setFlags(ui::kItemDisabled);
    }
}

void addSubmenu(ui::Control& menu, const Entry& e, ui::Control& submenu) {
    menu.addItem(e.id, t5(e.text)).setHint(t5(e.hint)).setSubmenu(&submenu);
    // A help id of 0 means none is set; four of the five entries on the bar are given that way.
    if (e.help) menu.setHelpId(e.help);
}

void drawDesktop(ui::Screen& screen) {
    // Starts at row 1 to keep the menu bar on row 0, and stops short of the last row.
    for (int row = 1; row < screen.rows() - 1; ++row) screen.fillRow(0, row, 80, ui::colours.desktop, ' ');
}

} // namespace

MainMenu::MainMenu(ui::Screen& screen)
    : bar(screen, 0, 0, ui::kMenuBar, ui::colours.menuBar, ui::colours.menuBarFocus),
      files(screen, 0, 0, ui::kPullDown, ui::colours.menuBar, ui::colours.menuBarFocus),
      fax(screen, 0, 0, ui::kPullDown, ui::colours.menuBar, ui::colours.menuBarFocus),
      phonebook(screen, 0, 0, ui::kPullDown, ui::colours.menuBar, ui::colours.menuBarFocus),
      server(screen, 0, 0, ui::kPullDown, ui::colours.menuBar, ui::colours.menuBarFocus),
      administration(screen, 0, 0, ui::kPullDown, ui::colours.menuBar, ui::colours.menuBarFocus),
      status(screen, 0, 0, ui::kPullDown, ui::colours.menuBar, ui::colours.menuBarFocus),
      queues(screen, 0, 0, ui::kPullDown, ui::colours.menuBar, ui::colours.menuBarFocus) {
    // The menus are linked by address, here and in fileMenu and faxMenu, so the object has to stay
    // in place while it is in use. The order of the calls sets the order on the bar, not the ids:
    // 513, 515, 514, 517, 516.
    addSubmenu(bar, {513, 169, 164, 0}, files);
    addSubmenu(bar, {515, 171, 166, 0}, fax);
    addSubmenu(bar, {514, 139, 135, 0}, phonebook);
    addSubmenu(bar, {517, 173, 168, 0}, server);
    addSubmenu(bar, {516, 172, 167, kQueueMenuHelp}, queues);

    addEntries(files, {{562, 116, 108, kSaveHelp},
                       {571, 118, 110, kDeleteHelp},
                       kSeparator,
                       {601, 122, 113, kPrintHelp},
                       {kCommandPrinterSetup, 124, 115, kPrinterSetupHelp},
                       {602, 123, 114, kServerPrintHelp},
                       kSeparator,
                       {kCommandAbout, 107, 105, kAboutHelp},
                       kSeparator,
                       {kCommandLeave, 106, 104, kExitHelp}});
    // Printer settings run inside the menu; the dialog's 512 is the menu's next event.
    files.findItem(kCommandPrinterSetup).action = [](ui::Control&) { return SettingsDialog(); };
    addEntries(fax, {{kCommandSend, 130, 125, kSendHelp},
                     {kCommandPoll, 131, 126, kPollHelp},
                     {563, 103, 127, kForwardHelp},
                     {569, 89, 128, kRescheduleHelp},
                     {600, 117, 109, kHoldHelp},
                     kSeparator,
                     {555, 119, 112, kViewHelp},
                     kSeparator,
                     {570, 121, 111, kDeleteAllHelp}});
    addEntries(phonebook, {{kCommandPhonebook, 170, 135, kPhonebookHelp}});
    // The two submenus are still empty at this point; that works because the link is a pointer and
    // their entries are added below.
    addSubmenu(server, {526, 162, 160, kAdministrationHelp}, administration);
    addSubmenu(server, {527, 163, 161, kStatusHelp}, status);
    addEntries(administration, {{532, 150, 144, kDateTimeHelp},
                                {530, 149, 143, kSettingsHelp},
                                {529, 147, 141, kBoardsHelp},
                                {528, 146, 140, kUsersHelp},
                                {531, 148, 142, kRetryCodesHelp},
                                {533, 151, 145, kMoreSettingsHelp}});
    addEntries(status, {{534, 156, 152, kServerInfoHelp}, {535, 157, 153, kBoardStatusHelp}});
    addEntries(queues,
               {{522, 136, 132, kReceivedHelp}, {523, 137, 133, kSendQueueHelp}, {524, 138, 134, kLogHelp}});
    fileMenu = &files;
    faxMenu = &fax;
}

MainMenu::~MainMenu() {
    // Cleared so that nothing reaches the menus through these pointers once they are destroyed.
    fileMenu = faxMenu = nullptr;
}

// Tells whether the program can carry out a command at all, not whether it suits the current
// event. A new command has to be listed here or accepted by IsAdminCommand, or its menu item stays
// disabled.
bool CommandAvailable(uint16_t id) {
    switch (id) {
    case kCommandLeave:
    case kCommandAbout:
    case kCommandPrinterSetup:
    case kCommandReceived:
    case kCommandSendQueue:
    case kCommandLog:
    case 555: // view
    case 562: // save
    case 563: // forward
    case 569: // reschedule
    case 570: // delete all
    case 571: // delete
    case 600: // hold or release
    case 601: // print
    case 602: // print on the server
    case kCommandSend:
    case kCommandPoll:
    case kCommandPhonebook:
        return true;
    default:
        return IsAdminCommand(id);
    }
}

void RunMainMenu() {
    ui::Screen& screen = *session.screen;
    // Must exist before the first EventListView, which looks up the event commands in its menus.
    MainMenu menu(screen);
    TakeSendDefaults();
    ClearPendingMarks();
    drawDesktop(screen);
    uint16_t command = EventListView(listCommand(currentQueue));
    for (;;) {
        // Choosing the send queue while the log is shown goes like this: EventListView does not
        // know the command and returns it, the switch calls EventListView with it, and that sets
        // currentQueue. Later returns to the list then open the send queue.
        switch (command) {
        case 0:
        case ui::kEsc:
            // Closing the list ends up here, since it returns Esc. If the user declines to leave,
            // the list opens again on the same queue; the leave command below returns without
            // asking.
            if (ShowMessage(t5(kLeaveQuestion), kQuestion)) return;
            command = EventListView(listCommand(currentQueue));
            break;
        case kCommandLeave:
            return;
        case kCommandReceived:
        case kCommandSendQueue:
        case kCommandLog:
            command = EventListView(command);
            break;
        case kCommandAbout:
            command = ShowAbout();
            break;
        case kCommandSend:
            command = RunInteractiveSend();
            break;
        case kCommandPoll:
            command = RunPoll();
            break;
        case kCommandPhonebook:
            command = RunPhonebook();
            break;
        default:
            // An empty result means the command was not an administration command. The list is
            // then opened again, so an unknown command cannot keep the loop spinning.
            if (const auto result = RunAdminCommand(command))
                command = *result;
            else
                command = EventListView(listCommand(currentQueue));
            break;
        }
    }
}

} // namespace fxdesk
