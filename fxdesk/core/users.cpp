/*
 * Shows the manager's users in a scrolling list and lets them be viewed, created, changed,
 * disabled and deleted. The list holds no copy of all users: it asks for rows through fetchRow,
 * which reads one record at a time and remembers the neighbour for the next request.
 * UserListWindow runs the window and publishes its state through `open`, which the list callbacks
 * and the idle refresh use. The properties, rights and password dialogs share editedUser; rights
 * and password only change that record, and OK in the properties dialog writes it to the manager.
 */
#include "fxdesk/core/users.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/cas/calls.h"
#include "common/ui/controls.h"
#include "common/ui/events.h"
#include "common/ui/screen.h"
#include "fxdesk/core/window_text.h"

namespace fxdesk {

std::vector<uint16_t> markedUsers;
cas::UserRecord editedUser;

namespace {

constexpr uint16_t kProperties = 566, kNewUser = 581, kDisable = 339, kDelete = 582;
constexpr uint16_t kNameField = 583, kDisplayField = 549, kPasswordButton = 585, kRightsButton = 589;
constexpr uint16_t kSendBoardsBox = 575, kReceiveBoardsBox = 586;
// Both ranges may start at 1024 because board rows and right boxes are in different windows.
constexpr uint16_t kFirstBoardRow = 1024, kFirstRightBox = 1024;
constexpr uint16_t kUserHelp = 0x109A, kBoardHelp = 0x1096, kBoardMaskHelp = 0x109B;
constexpr uint16_t kPasswordHelp = 0x109E, kRightsHelp = 0x109C, kRightHelp = 0x109D;
constexpr uint8_t kUserListInterval = 180; // about ten seconds
constexpr int kNameRowWidth = 20;
constexpr int kNameInputLength = 79, kPasswordLength = 15;
constexpr uint16_t kFindExact = 0xFF00, kFindAnywhere = 0xFF01;

const char* t8(int index) {
    return ResourceText(8, index);
}
const char* t9(int index) {
    return ResourceText(9, index);
}
const char* t10(int index) {
    return ResourceText(10, index);
}

// Where the last row fetch left off: its direction, the user read and that user's neighbour
// in the same direction.
struct FetchPosition {
    // Requests come with direction 0 (next) or 1 (previous), so -1 matches neither and a reset
    // position forces a fresh read.
    int direction = -1; // unknown
    uint16_t user = 0;
    uint16_t neighbour = 0;
};
FetchPosition position;

// Holds the text rowOf returns a pointer to; the next row overwrites it.
std::string rowText;

// A user name as a row shows it: cut to the row's width, "~" shown as itself.
const char* rowOf(const cas::UserRecord& record, int& found) {
    // The name is cut before the "~" is doubled, so the width counts shown characters: "A~B"
    // becomes "A~~B" but still takes three places.
    const std::string name = cas::fieldText(record.userName).substr(0, kNameRowWidth);
    rowText.clear();
    for (char ch : name) {
        rowText += ch;
        if (ch == '~') rowText += '~';
    }
    found = kFirstUserItem + record.userNumber.get();
    return rowText.c_str();
}

// Reads `user` in `direction` and remembers where the read left off; false after an error.
bool readRow(int16_t user, uint8_t direction, cas::UserRecord& record) {
    uint16_t neighbour = 0;
    const int16_t result = cas::CasReadUser(user, direction, record, neighbour);
    if (result < 0) {
        // After a failed read the old neighbour must not be used, so the next fetch starts with a
        // new read.
        position = {};
        ShowError(result);
        return false;
    }
    position = {direction, record.userNumber.get(), neighbour};
    return true;
}

// The text of the row beside `id` in `direction`, or nullptr at the end or after an error. For
// item 773 (768 + 5), user 5's neighbour is looked up first, then that neighbour's own record is
// read for the row.
const char* fetchRow(int id, int& found, uint8_t direction) {
    cas::UserRecord record{};
    if (id == -1 || id == -2) {
        // The first row is read as user 0 forwards, the last as user -1 backwards. A record
        // numbered 0 means there is no user to show.
        if (!readRow(id == -1 ? 0 : -1, id == -1 ? 0 : 1, record) || record.userNumber.get() == 0)
            return nullptr;
        return rowOf(record, found);
    }
    const uint16_t user = uint16_t(id - kFirstUserItem);
    // When the last read was this user in this direction, its neighbour is already known.
    // Scrolling steadily one way therefore costs one manager call a row instead of two.
    if (position.direction != direction || position.user != user)
        if (!readRow(int16_t(user), direction, record)) return nullptr;
    if (position.neighbour == 0) return nullptr;
    if (!readRow(int16_t(position.neighbour), direction, record)) return nullptr;
    return rowOf(record, found);
}

// The open user list window: its server information, list and buttons.
struct UserListState {
    cas::ServerInfoRecord info{};
    ui::Control* list = nullptr;
    ui::Control* buttons[4] = {}; // properties, new, disable, delete
};
// Points into UserListWindow's stack frame while its loop runs, otherwise null; the callbacks test
// it before use.
UserListState* open = nullptr;
// The stamp of the user list last seen; kept for the whole run.
bool stampKnown = false;
uint16_t listStamp = 0;

void enableButton(ui::Control* button, bool enabled) {
    if (!button || !button->first) return;
    ui::Item& it = *button->first;
    it.flags = uint8_t(enabled ? it.flags & ~ui::kItemDisabled : it.flags | ui::kItemDisabled);
    button->window->moveTo(button->column, button->row);
    button->draw(false);
}

// Keeps the buttons in step with the list. An empty list gets a fixed placeholder row, and only
// the new-user button can then stay enabled, for an administrator.
void listChanged(ui::Control& list, int empty) {
    const bool administrator = session.administrator != 0;
    if (empty) list.addItem(ui::kPlaceholderItem, t5(279)).setFlags(ui::kItemFixed);
    if (!open) return;
    enableButton(open->buttons[0], !empty);
    enableButton(open->buttons[1], administrator);
    enableButton(open->buttons[2], administrator && !empty);
    enableButton(open->buttons[3], administrator && !empty);
}

// A marked row that leaves the list is remembered, and marked again when it comes back.
void rowRemoved(int id, ui::Control& list) {
    if (!list.findItem(uint16_t(id)).selected()) return;
    if (std::find(markedUsers.begin(), markedUsers.end(), id) != markedUsers.end()) return;
    // With 200 marks already saved, a further one is dropped with a notice.
    if (markedUsers.size() >= kMostMarkedUsers) {
        ShowMessage(t5(322), kNotice);
        return;
    }
    markedUsers.push_back(uint16_t(id));
}

void rowAdded(int id, ui::Control& list) {
    const auto it = std::find(markedUsers.begin(), markedUsers.end(), id);
    if (it == markedUsers.end()) return;
    list.findItem(uint16_t(id)).flags |= ui::kItemSelected;
    // The mark moves back to the row. A user is thus marked either in the list or in markedUsers,
    // not in both, and disableUsers can handle the two sets without doing a user twice.
    markedUsers.erase(it);
}

// The user the manager finds for a typed character, or 0.
uint16_t findUser(char typed) {
    cas::UserRecord search{};
    search.userName[0] = typed;
    uint16_t cx = 0;
    // A full match returns the number in the record. With kNoSuchUser, cx may still name a user:
    // 0x0012 is user 18, while a high byte of 0xFF means none.
    int16_t result = cas::CasFindUser(kFindExact, search, cx);
    if (result >= 0) return search.userNumber.get();
    if (result != cas::kNoSuchUser) return 0;
    if ((cx >> 8) != 0xFF) return cx;
    // The first call was given this record to work on, so it is emptied and filled again before
    // the second search, whose answer is read from cx.
    cas::clearRecord(search);
    search.userName[0] = typed;
    result = cas::CasFindUser(kFindAnywhere, search, cx);
    return result < 0 || (cx >> 8) == 0xFF ? 0 : cx;
}

// Type-ahead: the focus moves to the user found, silently nowhere when none is.
uint16_t typeAhead(ui::Control& list, uint16_t key) {
    // Blanks, control keys and codes above 0xFF go back unchanged for the list to handle. Other
    // characters give 0, whether or not a user was found.
    if (key <= ' ' || key > 0xFF) return key;
    if (const uint16_t user = findUser(char(key))) list.select(uint16_t(kFirstUserItem + user));
    return 0;
}

void refreshUserList(ui::Screen&) {
    if (!open) return;
    // An error is passed over silently here: this runs again and again while the window idles, and
    // a notice would keep coming back.
    if (cas::CasServerInfo(open->info) < 0) return;
    const uint16_t stamp = open->info.userListStamp.get();
    // The list is redrawn only when the manager's stamp differs from the one last seen, so an
    // unchanged list costs one query and no drawing.
    if (stamp == listStamp) return;
    listStamp = stamp;
    open->list->window->moveTo(open->list->column, open->list->row);
    open->list->draw(open->list->focused());
}

// The user number of the focused row, 773 giving 5; 0 stands for no row or the placeholder.
uint16_t currentUser(const ui::Control& list) {
    return list.current && list.current->id != ui::kPlaceholderItem && list.current->id >= kFirstUserItem
               ? uint16_t(list.current->id - kFirstUserItem)
               : 0;
}

// The characters are overwritten first, because clear() by itself only sets the length to zero.
void forgetPassword(std::string& text) {
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

// A new user from the template user; its number, or 0.
uint16_t newUser(const cas::ServerInfoRecord& info) {
    // The text is shared with other input windows, so it is emptied before the name is asked for.
    sharedText.clear();
    if (!ShowMessage(t8(10), kInput, 0, kNameInputLength)) return 0;
    cas::clearRecord(editedUser);
    uint16_t neighbour = 0;
    // The server information holds the number before the template user's: 41 there means that user
    // 42 is read.
    int16_t result = cas::CasReadUser(int16_t(info.templateUserBefore.get() + 1), 0, editedUser, neighbour);
    if (result < 0) {
        ShowError(result);
        return 0;
    }
    // The typed name serves as both user name and display name. What is not reset below, such as
    // rights and board masks, comes from the template.
    cas::setField(editedUser.userName, sharedText);
    cas::setField(editedUser.displayName, sharedText);
    // The template's password must not pass to the new account.
    std::memset(editedUser.password, 0, sizeof editedUser.password);
    // The record goes out with number 0, and the new user's number is read back from it after the
    // write.
    editedUser.userNumber = 0;
    cas::clearRecord(editedUser.firstDate);
    cas::clearRecord(editedUser.secondDate);
    result = cas::CasWriteUser(editedUser);
    if (result < 0) {
        ShowError(result);
        return 0;
    }
    const uint16_t user = editedUser.userNumber.get();
    // The account is already stored at this point, so leaving the properties dialog with Esc does
    // not undo it.
    UserProperties(user);
    // The remembered neighbour may be out of date now that a user has been added.
    position = {};
    return user;
}

void deleteUser(ui::Control& list) {
    // With only the placeholder row this is 0, and no question is asked.
    const uint16_t user = currentUser(list);
    if (!user) return;
    const std::string question = std::string(t8(12)) + " " + std::string(list.current->label()) + " ?";
    if (!ShowMessage(question, kQuestion)) return;
    if (const int16_t result = cas::CasDeleteUser(user); result < 0) ShowError(result);
}

// Sends the command for the marks saved off-screen first, then for the rows marked in the list. A
// refusal is shown and the remaining users still get their turn.
void disableUsers(ui::Control& list) {
    if (!ShowMessage(t8(11), kQuestion)) return;
    const bool noneSaved = markedUsers.empty();
    for (uint16_t id : markedUsers)
        if (const int16_t result = cas::CasUserCommand(uint16_t(id - kFirstUserItem)); result < 0)
            ShowError(result);
    // With saved marks but none in the list, the walk is skipped, so no row beyond the marked ones
    // is touched. With no saved marks it is always made.
    if (list.countSelected() > 0 || noneSaved)
        list.forEachSelected(
            [](ui::Control&, ui::Item& row) {
                // The placeholder is no user; subtracting kFirstUserItem from its id would give a
                // meaningless number.
                if (row.id == ui::kPlaceholderItem) return 1;
                const int16_t result = cas::CasUserCommand(uint16_t(row.id - kFirstUserItem));
                if (result < 0) {
                    ShowError(result);
                    return 1;
                }
                return 2;
            },
            3);
    markedUsers.clear();
}

// A zero date (never logged in) shows as a word, not as 0/0/0.
std::string dateText(const cas::DateRecord& date) {
    // All three parts must be zero for the word; otherwise the order is month, day, year, as in
    // 3/14/1995.
    if (date.year.get() == 0 && date.month == 0 && date.day == 0) return t9(5);
    return std::to_string(date.month) + "/" + std::to_string(date.day) + "/" +
           std::to_string(date.year.get());
}

// The properties dialog's board list and mask boxes.
ui::Control* maskBoxes = nullptr;
ui::Control* boardRows = nullptr;

// The zero-based board of the focused row, 1026 giving 2, or -1 when the dialog is closed or has
// no boards.
int focusedBoard() {
    return boardRows && boardRows->current ? int(boardRows->current->id) - kFirstBoardRow : -1;
}

void setSelected(ui::Item& item, bool on) {
    item.flags = uint8_t(on ? item.flags | ui::kItemSelected : item.flags & ~ui::kItemSelected);
}

void showBoardMasks(ui::Control&) {
    const int board = focusedBoard();
    // Each mask has 16 bits, so boards beyond 15 have nothing to show.
    if (!maskBoxes || board < 0 || board > 15) return;
    setSelected(maskBoxes->findItem(kSendBoardsBox), editedUser.boardMask1.get() >> board & 1);
    setSelected(maskBoxes->findItem(kReceiveBoardsBox), editedUser.boardMask2.get() >> board & 1);
    maskBoxes->window->moveTo(maskBoxes->column, maskBoxes->row);
    maskBoxes->draw(false);
}

// A box changed: the focused board's bit follows it at once.
void takeBoardMasks(ui::Control& boxes) {
    const int board = focusedBoard();
    if (board < 0 || board > 15) return;
    // Board 2 gives bit 4: ticking a box turns that bit on in its mask, clearing it turns it off,
    // and the other boards' bits stay as they are.
    const uint16_t bit = uint16_t(1u << board);
    auto follow = [&](cas::LeU16& mask, uint16_t box) {
        mask = uint16_t(boxes.findItem(box).selected() ? mask.get() | bit : mask.get() & ~bit);
    };
    follow(editedUser.boardMask1, kSendBoardsBox);
    follow(editedUser.boardMask2, kReceiveBoardsBox);
}

} // namespace

const char* UserRowFirstNext(int id, int& found) {
    return fetchRow(id, found, 0);
}

const char* UserRowPrevious(int id, int& found) {
    return fetchRow(id, found, 1);
}

// Runs the list until a result comes that is none of its actions, such as Esc. Each action works
// on the focused or marked users and then returns to the loop.
uint16_t UserListWindow() {
    const bool administrator = session.administrator != 0;
    UserListState state;
    ui::Window w(*session.screen, ui::Window::Centred{}, 43, 16, ui::colours.dialog);
    ui::Control list(w, 1, 1, ui::kDataList, ui::colours.control, ui::colours.focus);
    list.setSizes(9, kNameRowWidth);
    struct Button {
        uint16_t id;
        int text, hint;
        uint16_t help;
    };
    constexpr uint16_t kListDoneHelp = 0x1051, kPropertiesHelp = 0x1047, kNewUserHelp = 0x1048,
                       kDisableHelp = 0x1049, kDeleteUserHelp = 0x1050;
    const Button buttons[] = {{ui::kEsc, 0, -216, kListDoneHelp},
                              {kProperties, 1, 2, kPropertiesHelp},
                              {kNewUser, 3, 4, kNewUserHelp},
                              {kDisable, 5, 6, kDisableHelp},
                              {kDelete, 7, 8, kDeleteUserHelp}};
    std::vector<std::unique_ptr<ui::Control>> controls;
    int row = 1;
    for (const Button& b : buttons) {
        auto button = std::make_unique<ui::Control>(w, 27, row, ui::kPushButton, ui::colours.control,
                                                    ui::colours.focus);
        // A negative hint is a number in text group 5, so -216 means t5(216); the others are in
        // group 8.
        button->addItem(b.id, t8(b.text)).setHint(b.hint < 0 ? t5(-b.hint) : t8(b.hint)).setHelpId(b.help);
        if (!administrator && (b.id == kNewUser || b.id == kDisable || b.id == kDelete))
            button->setFlags(ui::kItemDisabled);
        // The Esc button comes first and gets no slot, so properties, at index 1, lands in slot 0.
        // listChanged relies on this order.
        if (b.id != ui::kEsc) state.buttons[&b - buttons - 1] = button.get();
        controls.push_back(std::move(button));
        row += 2;
    }
    if (const int16_t result = cas::CasServerInfo(state.info); result < 0) {
        ShowError(result);
        return ui::kWindowDone;
    }
    // Set only at the first opening. Later openings keep the stamp last seen, so a change made in
    // between shows up as a difference at the first idle check.
    if (!stampKnown) {
        listStamp = state.info.userListStamp.get();
        stampKnown = true;
    }
    state.list = &list;
    list.data.next = UserRowFirstNext;
    list.data.previous = UserRowPrevious;
    list.data.listChanged = listChanged;
    list.data.itemAdded = rowAdded;
    list.data.itemRemoved = rowRemoved;
    list.keyRoutine = typeAhead;
    // Users may have come or gone since the last fetch, so no old neighbour is reused.
    position = {};
    open = &state;
    w.idleHandler = refreshUserList;
    w.idleInterval = kUserListInterval;
    uint16_t focus = 0;
    for (;;) {
        uint16_t result = w.run(focus);
        focus = 0;
        // Choosing a row returns the row's own id, which is treated like the properties button.
        // User ids start at 768, above the button ids 566 to 582.
        if (list.current && result == list.current->id && result != ui::kPlaceholderItem)
            result = kProperties;
        if (result == kProperties) {
            if (const uint16_t user = currentUser(list)) {
                UserProperties(user);
                focus = uint16_t(kFirstUserItem + user);
            }
        } else if (result == kNewUser) {
            if (const uint16_t user = newUser(state.info)) {
                // The next run starts on the new user's row; otherwise focus is 0 again on each
                // round.
                focus = uint16_t(kFirstUserItem + user);
                list.select(focus);
            }
        } else if (result == kDelete) {
            deleteUser(list);
        } else if (result == kDisable) {
            disableUsers(list);
        } else {
            break;
        }
    }
    // The state is a local of this function, so the callbacks must lose sight of it before it
    // goes.
    open = nullptr;
    return ui::kWindowDone;
}

// Reads the user afresh into editedUser and edits it there. The manager is called directly, not
// through readRow, so the list's fetch position stays untouched.
void UserProperties(uint16_t user) {
    uint16_t neighbour = 0;
    if (const int16_t result = cas::CasReadUser(int16_t(user), 1, editedUser, neighbour); result < 0) {
        ShowError(result);
        return;
    }
    const bool administrator = session.administrator != 0;
    // Users without administrator rights may change the display name and password of their own
    // account only; the user name, boards and rights stay the administrator's.
    const bool own = user == session.loginUser;
    std::string name = cas::fieldText(editedUser.userName), display = cas::fieldText(editedUser.displayName);
    ui::Window w(*session.screen, ui::Window::Centred{}, 60, 17, ui::colours.dialog);
    ui::Control nameField(w, 2, 1, ui::kInputField, ui::colours.control, ui::colours.focus);
    nameField.addItem(kNameField, t9(0))
        .setHint(t9(1))
        .setHelpId(kUserHelp)
        .setValueBuffer(&name)
        .setSizes(30, kNameInputLength);
    if (!administrator) nameField.setFlags(ui::kItemDisabled);
    ui::Control displayField(w, 2, 3, ui::kInputField, ui::colours.control, ui::colours.focus);
    displayField.addItem(kDisplayField, t9(2))
        .setHint(t9(3))
        .setHelpId(kUserHelp)
        .setValueBuffer(&display)
        .setSizes(30, kNameInputLength);
    if (!administrator && !own) displayField.setFlags(ui::kItemDisabled);
    ui::Control password(w, 2, 5, ui::kPushButton, ui::colours.control, ui::colours.focus);
    password.addItem(kPasswordButton, t9(6)).setHint(t9(7)).setHelpId(kPasswordHelp);
    if (!administrator && !own) password.setFlags(ui::kItemDisabled);

    // The boards the manager counts in the list window's record.
    const int boards = open ? open->info.boardCount : 0;
    ui::Control boardList(w, 2, 7, ui::kListBox, ui::colours.control, ui::colours.focus);
    boardList.setSizes(3, 12);
    for (int index = 0; index < boards; ++index)
        boardList.addItem(uint16_t(kFirstBoardRow + index), t9(8) + std::to_string(index + 1))
            .setHint(t9(9))
            .setHelpId(kBoardHelp)
            .setOnSelect(showBoardMasks);
    ui::Control masks(w, 22, 8, ui::kCheckGroup, ui::colours.control, ui::colours.focus);
    masks.addItem(kSendBoardsBox, t9(10))
        .setHint(t9(11))
        .setHelpId(kBoardMaskHelp)
        .setOnSelect(takeBoardMasks);
    if (!administrator) masks.setFlags(ui::kItemDisabled);
    masks.addItem(kReceiveBoardsBox, t9(12))
        .setHint(t9(13))
        .setHelpId(kBoardMaskHelp)
        .setOnSelect(takeBoardMasks);
    if (!administrator) masks.setFlags(ui::kItemDisabled);
    ui::Control rights(w, 22, 5, ui::kPushButton, ui::colours.control, ui::colours.focus);
    rights.addItem(kRightsButton, t9(18)).setHint(t9(19)).setHelpId(kRightsHelp);
    ui::Control ok(w, 14, w.height(), ui::kPushButton, ui::colours.control, ui::colours.focus);
    addButton(ok, ui::kEnter, t5(21), t5(215));
    ui::Control cancel(w, 34, w.height(), ui::kPushButton, ui::colours.control, ui::colours.focus);
    addButton(cancel, ui::kEsc, t5(98), t5(216));
    // The select callbacks get only their own control, so each finds the other one through these
    // pointers.
    maskBoxes = &masks;
    boardRows = &boardList;
    // A board must be current before the first showBoardMasks, or the boxes would not show its
    // bits.
    if (boardList.first) boardList.current = boardList.first;
    showBoardMasks(boardList);

    writeAt(w, 40, 5, t9(4) + std::to_string(editedUser.userNumber.get()));
    writeAt(w, 2, 12, t9(21) + dateText(editedUser.secondDate));
    writeAt(w, 2, 13, t9(22) + dateText(editedUser.firstDate));

    for (;;) {
        const uint16_t result = w.run(ui::kEnter);
        if (result == ui::kEsc) break;
        if (result == kRightsButton) {
            UserRights();
            continue;
        }
        if (result == kPasswordButton) {
            UserPassword();
            continue;
        }
        // The two names are copied in only here; masks, rights and password are already in the
        // record, so one write stores everything. Esc skips it, and the next opening reads the
        // record anew.
        cas::setField(editedUser.userName, name);
        cas::setField(editedUser.displayName, display);
        const int16_t written = cas::CasWriteUser(editedUser);
        if (written < 0)
            ShowError(written);
        else if (own)
            session.displayName = cas::fieldText(editedUser.displayName);
        break;
    }
    // editedUser outlives the dialog, so the password is wiped on OK and Esc alike.
    std::memset(editedUser.password, 0, sizeof editedUser.password);
    maskBoxes = nullptr;
    boardRows = nullptr;
}

// Shows the rights word as check boxes and puts it back into editedUser. Nothing reaches the
// manager until the properties dialog is closed with OK.
void UserRights() {
    const bool administrator = session.administrator != 0;
    // The bits that have a box. A word of 0x8001 ticks the first and last, items 1024 and 1039.
    static constexpr int kBits[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 15};
    ui::Window w(*session.screen, ui::Window::Centred{}, 50, 17, ui::colours.dialog, ResourceText(10, 0));
    writeAt(w, 3, 1, t10(0));
    ui::Control boxes(w, 3, 2, ui::kCheckGroup, ui::colours.control, ui::colours.focus);
    const uint16_t word = editedUser.rights.get();
    for (int bit : kBits) {
        boxes.addItem(uint16_t(kFirstRightBox + bit), ResourceText(11, bit))
            .setHint(t10(1))
            .setHelpId(kRightHelp);
        if (word >> bit & 1) boxes.setFlags(ui::kItemSelected);
        if (!administrator) boxes.setFlags(ui::kItemDisabled);
    }
    ui::Control ok(w, 10, w.height(), ui::kPushButton, ui::colours.control, ui::colours.focus);
    addButton(ok, ui::kEnter, t5(21), t5(215));
    ui::Control cancel(w, 28, w.height(), ui::kPushButton, ui::colours.control, ui::colours.focus);
    addButton(cancel, ui::kEsc, t5(98), t5(216));
    // Without administrator rights the boxes are disabled, so the focus starts on the OK button
    // instead.
    const uint16_t result = w.run(administrator ? kFirstRightBox : uint16_t(ui::kEnter));
    if (result == ui::kEsc) return;
    // The bits without a box have no meaning and go back clear.
    uint16_t rebuilt = 0;
    // Boxes 0, 3 and 15 ticked give 1 + 8 + 0x8000 = 0x8009.
    for (int bit : kBits)
        if (boxes.findItem(uint16_t(kFirstRightBox + bit)).selected()) rebuilt |= uint16_t(1u << bit);
    editedUser.rights = rebuilt;
}

// Asks twice and takes the password only when both entries agree. Cancelling either input, or
// declining another try, leaves the record's password as it was.
void UserPassword() {
    for (;;) {
        forgetPassword(sharedText);
        if (!ShowMessage(t10(2), kInput, 1, kPasswordLength)) break;
        // The second input uses the same shared text, so the first entry needs a copy of its own.
        std::string first = sharedText;
        forgetPassword(sharedText);
        if (!ShowMessage(t10(3), kInput, 1, kPasswordLength)) {
            forgetPassword(first);
            break;
        }
        // Compared before the copy is wiped; afterwards only the result is needed.
        const bool same = first == sharedText;
        forgetPassword(first);
        if (same) {
            cas::setField(editedUser.password, sharedText);
            break;
        }
        // Wiped before the question appears, so the rejected entry is not kept while waiting for
        // the answer.
        forgetPassword(sharedText);
        if (!ShowMessage(t10(4), kQuestion)) break;
    }
    // The shared text is the next input window's: no password is left in it.
    forgetPassword(sharedText);
}

} // namespace fxdesk
