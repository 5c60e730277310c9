/*
 * Reads the server's board records into a shared table and shows them in two windows, one for the
 * current activity of a board and one for its send and receive mode. LoadBoardTable has to run
 * before the list is filled, since the rows are made from boardCount. A row's id is
 * kFirstBoardItem plus its table index, and the select routines use that to get back to the
 * record. Two file-level pointers give the idle handler and the mode display their controls; they
 * are set before the window runs and cleared before its function returns.
 */
#include "fxdesk/core/boards.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/cas/calls.h"
#include "common/ui/controls.h"
#include "common/ui/events.h"
#include "common/ui/screen.h"
#include "fxdesk/core/window_text.h"

namespace fxdesk {

cas::BoardStatusRecord boardTable[cas::kBoardTableSize];
// Number of valid entries in boardTable. It is 0 after a failed load, and boardIndex then rejects
// every row.
uint8_t boardCount = 0;
cas::ServerInfoRecord serverInfo;

namespace {

constexpr uint16_t kBoardHelp = 0x1096, kBoardModeHelp = 0x1097;
constexpr uint16_t kSendBox = 575, kReceiveBox = 576;
constexpr uint16_t kF10Result = 324;
constexpr uint8_t kStatusInterval = 36; // about two seconds

// Turns a row's id back into a table index, or -1 for other items and for rows past the current
// count. With two boards, kFirstBoardItem + 1 gives 1 and kFirstBoardItem + 2 gives -1.
int boardIndex(const ui::Item& item) {
    const int index = int(item.id) - kFirstBoardItem;
    return index >= 0 && index < boardCount ? index : -1;
}

bool closes(uint16_t result) {
    return result == 0 || result == ui::kEnter || result == ui::kEsc || result == kF10Result;
}

// The board list of the status window; its idle handler finds it here.
ui::Control* statusList = nullptr;

// Runs while the window waits for input. If the reload fails, boardCount is 0 and ShowBoardStatus
// just blanks its fields.
void refreshStatus(ui::Screen& window) {
    LoadBoardTable();
    if (statusList && statusList->current) ShowBoardStatus(window, *statusList->current);
}

// The configuration dialog's check boxes, set from the focused board.
ui::Control* modeBoxes = nullptr;

void showBoardMode(ui::Control& list) {
    if (!modeBoxes || !list.current) return;
    const int index = boardIndex(*list.current);
    // Without a valid board the letter is 0, which matches no mode and clears both boxes.
    const char letter = index < 0 ? 0 : boardTable[index].configuration;
    const bool sends = letter == 'B' || letter == 'b' || letter == 'S' || letter == 's';
    const bool receives = letter == 'B' || letter == 'b' || letter == 'R' || letter == 'r';
    ui::Item& send = modeBoxes->findItem(kSendBox);
    ui::Item& receive = modeBoxes->findItem(kReceiveBox);
    // Changes the selected bit alone, so a box disabled for a user who is not an administrator
    // stays disabled.
    send.flags = uint8_t(sends ? send.flags | ui::kItemSelected : send.flags & ~ui::kItemSelected);
    receive.flags =
        uint8_t(receives ? receive.flags | ui::kItemSelected : receive.flags & ~ui::kItemSelected);
    list.window->moveTo(modeBoxes->column, modeBoxes->row);
    modeBoxes->draw(false);
}

void addBoardItems(ui::Control& list, std::string_view prefix, ui::SelectRoutine onSelect, bool disabled) {
    for (int index = 0; index < boardCount; ++index) {
        // Ids count from 0 and labels from 1: index 0 is shown with the number 1.
        list.addItem(uint16_t(kFirstBoardItem + index), std::string(prefix) + std::to_string(index + 1))
            .setHint(t5(215))
            .setHelpId(kBoardHelp)
            .setOnSelect(onSelect);
        if (disabled) list.setFlags(ui::kItemDisabled);
    }
}

// Sends the mode the check boxes show for the board the list stands on.
void ApplyBoardMode(ui::Control& list, ui::Control& boxes) {
    if (!list.current || boardIndex(*list.current) < 0) return;
    const bool sends = boxes.findItem(kSendBox).selected(), receives = boxes.findItem(kReceiveBox).selected();
    // Bit 0 stands for sending and bit 1 for receiving, so both boxes give 3 and neither gives 0.
    const uint8_t mode = sends && receives ? 3 : sends ? 1 : receives ? 2 : 0;
    // The call numbers boards from 1, the table from 0.
    const int16_t result = cas::CasSetBoardMode(uint8_t(boardIndex(*list.current) + 1), mode);
    if (result < 0)
        ShowError(result);
    else
        LoadBoardTable();
}

} // namespace

int LoadBoardTable() {
    int16_t result = cas::CasServerInfo(serverInfo);
    if (result < 0) {
        boardCount = 0;
        ShowError(result);
        return 0;
    }
    // The table holds the first boards of a larger manager.
    const int count = std::min<int>(serverInfo.boardCount, cas::kBoardTableSize);
    // The server answers for two boards at a time. With 5 boards, pairs 0 to 2 are read, and the
    // second record of the last pair is dropped because index 5 is past the end.
    for (int pair = 0; 2 * pair < count; ++pair) {
        cas::BoardStatusRecord records[2];
        uint16_t cx = 0;
        result = cas::CasBoardStatus(uint16_t(pair), records, cx);
        if (result < 0) {
            // One failed pair gives up the whole table, as its entries may by now be a mix of old
            // and new records.
            boardCount = 0;
            ShowError(result);
            return 0;
        }
        boardTable[2 * pair] = records[0];
        if (2 * pair + 1 < count) boardTable[2 * pair + 1] = records[1];
    }
    boardCount = uint8_t(count);
    return count;
}

void ShowBoardStatus(ui::Screen& window, const ui::Item& board) {
    // t + 1 is the line spacing of the detail rows, so they spread out when tallRows() is larger.
    const int t = tallRows(), lineRow = window.height() - 1;
    // Blanks the old texts first, as the new ones may be shorter or start further right. 43 is the
    // length of the longest mode line, "send & receive".
    writeAt(window, 15, lineRow, std::string(43, ' '));
    writeAt(window, 35, t + 1, std::string(13, ' '));
    for (int line = 3; line <= 5; ++line) writeAt(window, 35, line * (t + 1), std::string(38, ' '));
    const int index = boardIndex(board);
    if (index < 0) return;
    const cas::BoardStatusRecord& record = boardTable[index];
    switch (record.configuration) {
    case 'B':
    case 'b':
        writeAt(window, 15, lineRow, "This board is configured to send & receive.");
        break;
    case 'R':
    case 'r':
        writeAt(window, 20, lineRow, "This board is configured to receive.");
        break;
    case 'S':
    case 's':
        writeAt(window, 20, lineRow, "This board is configured to send.");
        break;
    default:
        writeAt(window, 20, lineRow, "No status available for this board.");
        return;
    }
    const char* state = nullptr;
    switch (record.state) {
    case 'A':
    case 'a':
        state = "Canceled";
        break;
    case 'D':
    case 'd':
        state = "Dialing";
        break;
    case 'R':
    case 'r':
        state = "Receiving";
        break;
    case 'S':
    case 's':
        state = "Sending";
        break;
    case 'I':
    case 'i':
        // An idle board has no partner to show; the To, From and Phone lines stay blank.
        writeAt(window, 35, t + 1, "Idle");
        return;
    default:
        writeAt(window, 35, t + 1, "Not Available");
        return;
    }
    writeAt(window, 35, t + 1, state);
    writeAt(window, 35, 3 * (t + 1), "To   : " + padded(cas::fieldText(record.destination), 30));
    writeAt(window, 35, 4 * (t + 1), "From : " + padded(cas::fieldText(record.sender), 30));
    writeAt(window, 35, 5 * (t + 1), "Phone: " + cas::fieldText(record.phoneNumber));
}

uint16_t BoardStatusWindow() {
    const int t = tallRows();
    ui::Window w(*session.screen, ui::Window::Centred{}, 75, 8 * t + 17, ui::colours.dialog);
    ui::Control list(w, 1, t + 1, ui::kListBox, ui::colours.control, ui::colours.focus);
    list.setSizes(uint8_t(3 * t + 4), 25);
    // Two buttons in one place: Enter and Esc both close.
    ui::Control ok(w, 30, w.height(), ui::kPushButton, ui::colours.control, ui::colours.focus);
    addButton(ok, ui::kEnter, t5(97), t5(214));
    ui::Control cancel(w, 30, w.height(), ui::kPushButton, ui::colours.control, ui::colours.focus);
    addButton(cancel, ui::kEsc, t5(97), t5(214));
    // Has to be set before run, because the idle handler finds the list through it.
    statusList = &list;
    w.idleHandler = refreshStatus;
    w.idleInterval = kStatusInterval;
    uint16_t focus = kFirstBoardItem;
    for (;;) {
        LoadBoardTable();
        addBoardItems(
            list, "Board ", [](ui::Control& c) { ShowBoardStatus(*c.window, *c.current); }, false);
        const uint16_t result = w.run(focus);
        if (closes(result)) break;
        // Any other result is taken as the id of a row, and the window runs again with the focus
        // there.
        focus = result;
        // The next pass adds the rows again; without this each board would be listed twice.
        list.clearItems();
    }
    // The list is a local of this function, so the pointer must not outlive it.
    statusList = nullptr;
    return ui::kWindowDone;
}

uint16_t BoardConfigDialog() {
    const int t = tallRows();
    const bool administrator = session.administrator != 0;
    ui::Window w(*session.screen, ui::Window::Centred{}, 75, 10 * t + 10, ui::colours.dialog);
    ui::Control list(w, 2, 1, ui::kListBox, ui::colours.control, ui::colours.focus);
    list.setSizes(uint8_t(2 + 4 * t), 20);
    ui::Control boxes(w, 36, 2, ui::kCheckGroup, ui::colours.control, ui::colours.focus);
    boxes.addItem(kSendBox, t5(313)).setHelpId(kBoardModeHelp);
    // The flag goes to the item added last, so it is set once after each addItem.
    if (!administrator) boxes.setFlags(ui::kItemDisabled);
    boxes.addItem(kReceiveBox, t5(314)).setHelpId(kBoardModeHelp);
    if (!administrator) boxes.setFlags(ui::kItemDisabled);
    ui::Control ok(w, 20, w.height() - 1, ui::kPushButton, ui::colours.control, ui::colours.focus);
    addButton(ok, ui::kEnter, t5(21), t5(215));
    ui::Control cancel(w, 40, w.height() - 1, ui::kPushButton, ui::colours.control, ui::colours.focus);
    addButton(cancel, ui::kEsc, t5(22), t5(216));
    // Must come before showBoardMode, which does nothing while the pointer is null.
    modeBoxes = &boxes;
    LoadBoardTable();
    addBoardItems(list, t5(357), showBoardMode, !administrator);
    // Disabled rows never become current: the first board's mode shows all the same.
    list.current = list.first;
    showBoardMode(list);
    const uint16_t result = w.run(kFirstBoardItem);
    // Results other than 0 and Esc apply the mode, not just Enter, and only for an administrator.
    // With no boards loaded ApplyBoardMode returns without a call.
    if (result != 0 && result != ui::kEsc && administrator) ApplyBoardMode(list, boxes);
    modeBoxes = nullptr;
    return ui::kWindowDone;
}

} // namespace fxdesk
