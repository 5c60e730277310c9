/*
 * Runs one fax queue as a scrolling list with a details box below it. EventListView owns the list
 * and loops over the commands coming from the screen; it carries out the event commands itself and
 * hands the others back to its caller. ShowEventDetails reads the current event into the shared
 * eventHandle, eventHeader and eventFlags, from which the menu states, the details box and the row
 * text are then made. It runs when a row is selected, after an action and from the idle handler,
 * which fetches the list again when the queue's status counter has moved.
 */
#include "fxdesk/core/event_list.h"

#include <cstring>
#include <initializer_list>
#include <string>

#include "common/cas/calls.h"
#include "common/ui/controls.h"
#include "common/ui/screen.h"
#include "fxdesk/core/main_menu.h"
#include "fxdesk/core/session.h"
#include "fxdesk/features/dialog_parts.h"
#include "fxdesk/features/event_actions.h"
#include "fxdesk/features/event_rows.h"
#include "fxdesk/features/messages.h"
#include "fxdesk/features/viewer.h"

namespace fxdesk {

namespace {

// Event commands of the file and fax menus.
enum : uint16_t {
    kSaveFile = 562,
    kDelete = 571,
    kPrint = 601,
    kPrintOnServer = 602,
    kHoldRelease = 600,
    kView = 555,
    kDeleteAll = 570,
    kForward = 563,
    kReschedule = 569,
    kCloseList = 301,
};
constexpr uint16_t kDeleteKey = ui::kDel;
constexpr int16_t kAllQuestions = -1;
// A value of eventFlags that leaves just hold or release, view and delete all enabled.
constexpr uint8_t kReadOnlyEvent = 0xFF;
constexpr int kListRow = 2, kFirstValueColumn = 12, kSecondLabelColumn = 46, kSecondValueColumn = 59;

// Points at the local list of EventListView while that runs and is null otherwise, which turns
// RefreshEventList into a no-op.
ui::Control* activeList = nullptr;
// Copy of the last header drawn. Clearing it makes ShowEventDetails draw again even for the same
// event.
cas::ControlFileHeader lastShown{};
int queueChange = 0;

ui::Screen& mainScreen() {
    return *session.screen;
}
int rows() {
    return mainScreen().rows();
}

// Characters written as they are, without hot-key marks; stops at a NUL or at `width`.
void put(int column, int row, std::string_view text, int width = 80) {
    ui::Screen& s = mainScreen();
    // Column 79 is left out because the right side of the frame stands there.
    for (int i = 0; i < width && i < static_cast<int>(text.size()) && text[i] && column + i < 79; ++i)
        if (uint8_t* cell = s.cell(column + i, row)) {
            cell[0] = static_cast<uint8_t>(text[i]);
            cell[1] = ui::colours.desktop;
        }
}

void blankDetails() {
    // Clears the six rows inside the frame: on a 25-row screen rows 17 to 22, with the frame's
    // edges on rows 16 and 23.
    for (int row = rows() - 8; row <= rows() - 3; ++row) mainScreen().fillRow(1, row, 78, ui::colours.desktop, ' ');
}

void drawFrame() {
    ui::Screen& s = mainScreen();
    const int top = rows() - 9, bottom = rows() - 2;
    const uint8_t colour = ui::colours.desktop;
    s.fillRow(1, top, 78, colour, 0xCD);
    s.fillRow(1, bottom, 78, colour, 0xCD);
    for (int row = top + 1; row < bottom; ++row) {
        s.fillRow(0, row, 1, colour, 0xBA);
        s.fillRow(79, row, 1, colour, 0xBA);
    }
    s.fillRow(0, top, 1, colour, 0xC9);
    s.fillRow(79, top, 1, colour, 0xBB);
    s.fillRow(0, bottom, 1, colour, 0xC8);
    s.fillRow(79, bottom, 1, colour, 0xBC);
}

void drawTitle() {
    ui::Screen& s = mainScreen();
    s.fillRow(0, 1, 80, ui::colours.desktop, ' ');
    // The titles are consecutive strings in the order of the queue numbers, so a queue's number is
    // added to the first string's id.
    const std::string title = t5(82 + currentQueue);
    put((80 - static_cast<int>(title.size())) / 2, 1, title);
}

void enable(uint16_t id, bool on) {
    for (ui::Control* menu : {fileMenu, faxMenu}) {
        if (!menu) continue;
        ui::Item& item = menu->findItem(id);
        // findItem gives back an item even when the menu lacks the id, so the id is compared
        // before the flags are touched. Each command is in one of the two menus, and without this
        // check a stray item of the other would change state.
        if (item.id != id) continue;
        if (on && CommandAvailable(id))
            item.flags &= ~ui::kItemDisabled;
        else
            item.flags |= ui::kItemDisabled;
    }
}
void enable(std::initializer_list<uint16_t> ids, bool on) {
    for (uint16_t id : ids) enable(id, on);
}

// What may be done to the event of eventHeader; none without one.
void setEventCommands(bool event) {
    // A read-only event keeps the second group, while no event at all switches both groups off,
    // because the argument is passed on as the new state.
    if (!event || eventFlags == kReadOnlyEvent) {
        enable({kSaveFile, kDelete, kPrint, kPrintOnServer, kForward, kReschedule}, false);
        enable({kHoldRelease, kView, kDeleteAll}, event);
        return;
    }
    enable({kSaveFile, kDelete, kPrint, kPrintOnServer, kHoldRelease, kView, kDeleteAll}, true);
    // Has to follow the line that enables the whole group, since it takes the two print commands
    // back out for a binary transfer.
    if (eventHeader.transferType == cas::kTransferBinary) enable({kPrint, kPrintOnServer}, false);
    const uint8_t type = eventHeader.eventType;
    if (type == cas::kEventReceive || type == cas::kEventPolledReceive) {
        enable(kForward, false);
        enable(kReschedule, true);
    } else if (eventFlags == 0) {
        enable({kForward, kReschedule}, true);
    } else {
        // The variable goes in as the question and comes back as the answer. An error or an answer
        // of 0 leaves both commands disabled.
        int16_t answers = kAllQuestions;
        const int16_t r = cas::CasEventQuery(eventHandle, answers);
        if (r < 0) ShowMessage(ErrorText(r), kNotice);
        enable({kForward, kReschedule}, r >= 0 && answers != 0);
    }
}

std::string statusText(int16_t status, std::string& secondLine) {
    secondLine.clear();
    if (status == 0) return t5(62);
    if (status >= 1 && status <= 3) return ResourceText(18, status);
    if (status == 4) return t5(66);
    if (status == 5) return ResourceText(18, 5);
    if (status > 5) return t5(68);
    const std::string error = ErrorText(status);
    if (eventFlags != 0) return error;
    // With eventFlags at 0 a failure takes two rows: a general text first and the error's own
    // reason below it. An error reading "Call failed - no answer" would give "- no answer" for the
    // second row; without a dash that row stays empty.
    if (const size_t dash = error.find("- "); dash != std::string::npos) secondLine = error.substr(dash);
    return ResourceText(18, 4);
}

} // namespace

void DrawEventDetails() {
    const cas::ControlFileHeader& h = eventHeader;
    const int top = rows() - 8;
    blankDetails();
    for (int i = 0; i < 5; ++i) put(2, top + i, t5(52 + i));
    put(kSecondLabelColumn, top + 1, t5(57));
    put(kSecondLabelColumn, top + 2, t5(58));
    put(kSecondLabelColumn, top, t5(59));

    put(kFirstValueColumn, top, cas::fieldText(h.destinationName), 30);
    // The width is 46 - 12 - 1 = 33, so a long number ends at column 44 and leaves a gap before
    // the second label on the same row.
    put(kFirstValueColumn, top + 1, cas::fieldText(h.phoneNumber), kSecondLabelColumn - kFirstValueColumn - 1);
    put(kFirstValueColumn, top + 2, cas::fieldText(h.senderName), 30);
    // Hours are folded into the minutes: 1 hour, 5 minutes and 7 seconds count as 65 minutes and 7
    // seconds.
    const unsigned minutes = h.connectHours * 60u + h.connectMinutes;
    put(kFirstValueColumn, top + 3, std::to_string(minutes) + ":" + TwoDigits(h.connectSeconds));
    std::string secondLine;
    // Also fills secondLine, so it has to run before the row below is written.
    put(kFirstValueColumn, top + 4, statusText(h.eventStatus.get(), secondLine));
    put(kFirstValueColumn, top + 5, secondLine);

    put(kSecondValueColumn, top, t5(h.coverPage ? 60 : 61));
    put(kSecondValueColumn, top + 1, std::to_string(h.filesSent.get()) + t5(69) + std::to_string(h.fileCount.get()));
    // The mask shows the counts as unsigned 16-bit numbers; a stored -1 would appear as 65535.
    put(kSecondValueColumn, top + 2,
        std::to_string(h.pagesSent.get() & 0xFFFF) + t5(69) + std::to_string(h.totalPages.get() & 0xFFFF));
}

namespace {

void redrawList(ui::Control& list) {
    // The remembered place in the queue may no longer fit the queue, so it is dropped before rows
    // are fetched again. The same row is then selected by its id, or the placeholder when there is
    // no current row.
    ForgetEventPosition();
    mainScreen().moveTo(list.column, list.row);
    list.select(list.current ? list.current->id : uint16_t(ui::kPlaceholderItem));
}

// After an action: the list follows the manager; the details follow the list.
void refreshAfter(ui::Control& list, int failures) {
    // A non-zero count, or a list without a current row, asks for a full redraw; 0 just puts the
    // focus back on the current row. Callers whose action returns -1 add 1, so that -1 arrives
    // here as 0.
    if (failures || !list.current) {
        redrawList(list);
    } else {
        mainScreen().focusItem(list.current->id);
    }
    ShowEventDetails(list);
}

void showPlaceholder(ui::Control& list, int empty) {
    if (!empty) return;
    ui::Item& row = list.insertFirst(ui::kPlaceholderItem, t5(279));
    // Marked as both first and last data row, so the list sees no further rows to fetch on either
    // side of it.
    row.flags |= ui::kItemFixed | ui::kItemFirstData | ui::kItemLastData;
    row.helpId = kEventRowHelp;
    row.onSelect = ShowEventDetails;
    list.current = list.firstVisible = &row;
}

void rowAdded(int id, ui::Control& list) {
    EventRowAdded(id, list);
    list.findItem(static_cast<uint16_t>(id)).onSelect = ShowEventDetails;
}

// Takes the status counter the list is drawn for, so that only a change redraws it.
void noteQueueState() {
    const int16_t r = cas::CasQueueStatus(currentQueue);
    // A negative result is an error and not a counter, so the old value stays.
    if (r >= 0) queueChange = r;
}

} // namespace

void ShowEventDetails(ui::Control& list) {
    const uint16_t id = list.current ? list.current->id : uint16_t(ui::kPlaceholderItem);
    if (id == ui::kPlaceholderItem || id < kEventRowBase) {
        setEventCommands(false);
        blankDetails();
        // Forgotten along with the cleared box; otherwise coming back to the same event would
        // count as unchanged and leave the box empty.
        lastShown = {};
        return;
    }
    eventHandle = static_cast<int16_t>(id - kEventRowBase);
    const int16_t r = cas::CasReadEvent(eventHandle, eventHeader, eventFlags);
    if (r < 0) {
        ShowMessage(ErrorText(r), kNotice);
        return;
    }
    // The idle handler comes through here repeatedly, so an unchanged header ends the work before
    // anything is repainted.
    if (std::memcmp(&eventHeader, &lastShown, sizeof lastShown) == 0) return;
    lastShown = eventHeader;
    setEventCommands(true);
    DrawEventDetails();
    const std::string text = FormatEventRow();
    // The row was made when the list was fetched and may be out of date by now. list.current
    // cannot be null here, because a null one took the placeholder path above.
    if (list.current->label() != text) {
        list.setItemText(*list.current, text);
        mainScreen().moveTo(list.column, list.row);
        list.draw(list.focused());
    }
}

void RefreshEventList(ui::Screen&) {
    if (!activeList) return;
    const int16_t r = cas::CasQueueStatus(currentQueue);
    if (r < 0) {
        ShowMessage(ErrorText(r), kNotice);
        return;
    }
    if (r != queueChange) {
        queueChange = r;
        redrawList(*activeList);
    }
    // Runs even when the counter has not moved, so that a change in the current event's header
    // still reaches the box.
    ShowEventDetails(*activeList);
}

uint16_t EventListView(uint16_t command) {
    if (command == 522) currentQueue = cas::kQueueReceive;
    if (command == 523) currentQueue = cas::kQueueSend;
    if (command == 524) currentQueue = cas::kQueueLog;
    ui::Screen& screen = mainScreen();
    drawTitle();
    drawFrame();
    // Other screens may have covered the box since the last view, so the first event must be drawn
    // even if it is the one shown before.
    lastShown = {};

    ui::Control list(screen, 0, kListRow, ui::kDataList, ui::colours.desktop, ui::colours.menuBar);
    // On a 25-row screen this gives 12 rows, from row 2 to row 13, which ends above the details
    // frame on row 16.
    list.setSizes(static_cast<uint8_t>(rows() - 13), 76);
    list.data.next = NextEventRow;
    list.data.previous = PreviousEventRow;
    list.data.listChanged = showPlaceholder;
    list.data.itemAdded = rowAdded;
    list.data.itemRemoved = EventRowRemoved;
    activeList = &list;
    ForgetEventPosition();
    // The counter is taken before the rows are read. A change in between then shows up as a
    // difference at the next refresh; taken afterwards, it would be missed.
    noteQueueState();
    screen.moveTo(list.column, list.row);
    list.draw(false);
    screen.idleHandler = RefreshEventList;
    screen.idleInterval = kRefreshTicks;

    uint16_t result = 0;
    for (bool open = true; open;) {
        const uint16_t focus = list.current ? list.current->id : uint16_t(ui::kPlaceholderItem);
        const uint16_t x = screen.run(focus);
        // Guards the commands that work on a single event: with rows marked it shows a notice and
        // returns true, and the command is skipped.
        auto refusedWhileMarked = [&] {
            if (!EventsMarked(list)) return false;
            ShowMessage(t5(304), kNotice);
            return true;
        };
        switch (x) {
        case kCloseList:
            result = ui::kEsc;
            open = false;
            break;
        case kDeleteKey:
        case kDelete:
            if (EventsMarked(list) || (list.current && list.current->id != ui::kPlaceholderItem))
                refreshAfter(list, DeleteEvents(list));
            break;
        case kHoldRelease:
            refreshAfter(list, ControlEvents(list) + 1);
            break;
        case kPrint:
        case kPrintOnServer:
            refreshAfter(list, PrintOrCommandEvents(x, list) + 1);
            break;
        case kDeleteAll:
            // After -1 the list is left as it is; otherwise the 1 forces a full redraw.
            if (DeleteAllEvents() != -1) refreshAfter(list, 1);
            break;
        case kReschedule:
            if (!refusedWhileMarked()) refreshAfter(list, RescheduleEvent(list) + 1);
            break;
        case kView:
        case kSaveFile:
            if (!refusedWhileMarked() && list.current && list.current->id >= kEventRowBase) {
                // A binary transfer has no pages to save apart: its files are listed instead.
                if (x == kView || eventHeader.transferType > cas::kTransferStandard) {
                    ShowEventFiles(list.current->id, kViewMode);
                } else {
                    sharedText.clear();
                    SaveEventFile(list.current->id, "");
                }
                refreshAfter(list, 0);
            }
            break;
        case kForward:
            if (!refusedWhileMarked()) refreshAfter(list, ForwardCurrentEvent(list));
            break;
        default:
            // Enter on a row views its event.
            if (x >= kEventRowBase) {
                if (!refusedWhileMarked()) ShowEventFiles(x, kViewMode);
                break;
            }
            // Not a command of this list: it ends the view and becomes the caller's next command.
            result = x;
            open = false;
            break;
        }
    }
    // The handler and the pointer must go before the function returns, because the list they use
    // is a local object.
    screen.idleHandler = nullptr;
    screen.idleInterval = 0;
    activeList = nullptr;
    return result;
}

} // namespace fxdesk
