/*
 * Builds the job's destination list by hand from the phonebook and can keep it on the server as a
 * named group. GroupEditor shows the phonebook on the left and the members on the right; adding
 * and removing change job.destinationList, and the right-hand list is then rebuilt from it. Saving
 * goes through AskGroupName, which leaves the name in sharedText, and SaveGroup, which stores a
 * group entry and then attaches the members one by one. The list belongs to the job, so it
 * outlives the editor.
 */
#include "fxdesk/features/group_editor.h"

#include <algorithm>
#include <vector>

#include "common/cas/phonebook_calls.h"
#include "common/cas/phonebook_items.h"
#include "common/ui/screen.h"
#include "fxdesk/core/session.h"
#include "fxdesk/features/destination.h"
#include "fxdesk/features/dialog_parts.h"
#include "fxdesk/features/messages.h"
#include "fxdesk/features/send_job.h"

namespace fxdesk {

namespace {

enum : uint16_t {
    kAdd = 338,
    kRemove = 339,
    kSave = 562,
    kGroupNameInput = 542,
    kPrivate = 578,
    // A member row's id is this base plus the entry id, so entry 5 sits at 0x2005. run() reads ids
    // from here up to kFirstPhonebookRow as members, so an entry id must stay below the distance
    // between the two bases.
    kFirstMemberRow = 0x2000,
};
constexpr uint16_t kAddHelp = 4136, kRemoveHelp = 4137, kSaveGroupHelp = 4145, kGroupNameHelp = 4104,
                   kGroupVisibilityHelp = 4118;
constexpr int kGroupNameLength = 30;

// An id that can't be looked up still gets a row, shown as "?", so it can be marked and removed.
std::string memberText(uint16_t id) {
    PhonebookEntry e;
    if (FindEntry(e, id, true, FindBy::Id) < 0) return "?";
    return DoubledTildes(e.name + (e.company.empty() ? "" : " @ " + e.company));
}

class GroupEditor {
public:
    explicit GroupEditor(uint16_t startRow)
        : window_(*session.screen, ui::Window::Centred{}, 78, 21, ui::colours.dialog),
          phonebook_(window_, 2, 2, ui::kDataList, ui::colours.control, ui::colours.focus, t5(351)),
          members_(window_, 40, 2, ui::kListBox, ui::colours.control, ui::colours.focus, t5(352)) {
        phonebook_.setSizes(11, 32);
        members_.setSizes(11, 32);
        FeedPhonebookList(phonebook_, pendingMarks_, nullptr);
        if (startRow) phonebook_.select(startRow);
        buttons_.push_back(DialogButton(window_, 2, 17, ui::kEnter, 29, 215));
        buttons_.push_back(DialogButton(window_, 16, 17, ui::kEsc, 30, 217));
        buttons_.push_back(DialogButton(window_, 30, 17, kAdd, 31, 0, kAddHelp));
        buttons_.push_back(DialogButton(window_, 44, 17, kRemove, 32, 0, kRemoveHelp));
        buttons_.push_back(DialogButton(window_, 58, 17, kSave, 33, 0, kSaveGroupHelp));
        // The editor starts without members: whatever the job held before is dropped, and
        // showMembers() then puts in the placeholder.
        job.destinationList.clear();
        showMembers(0);
    }

    uint16_t run() {
        for (uint16_t focus = phonebook_.current ? phonebook_.current->id : uint16_t(kAdd);;) {
            const uint16_t r = window_.run(focus);
            focus = r;
            // A row chosen in the phonebook acts like the Add button, and a member row like
            // Remove. The phonebook test has no upper bound, so the placeholder's id is ruled out
            // explicitly.
            if (r == kAdd || (r >= kFirstPhonebookRow && r != ui::kPlaceholderItem)) {
                add();
                focus = kAdd;
            } else if (r == kRemove || (r >= kFirstMemberRow && r < kFirstPhonebookRow)) {
                remove();
                focus = kRemove;
            } else if (r == kSave) {
                save();
            } else {
                // Enter and Esc both leave here; the list alone decides between 0 and result_.
                return job.destinationList.empty() ? 0 : result_;
            }
        }
    }

private:
    void add() {
        // Ids come from the pending marks and the selected rows; the current row counts when
        // neither gives one. An id found in both is added once, because the list is searched
        // before each insertion.
        std::vector<uint16_t> ids = pendingMarks_;
        for (ui::Item* it = phonebook_.first; it; it = it->next)
            if (it->selected() && it->id >= kFirstPhonebookRow) ids.push_back(uint16_t(it->id - kFirstPhonebookRow));
        if (ids.empty() && phonebook_.current && phonebook_.current->id >= kFirstPhonebookRow)
            ids.push_back(uint16_t(phonebook_.current->id - kFirstPhonebookRow));
        auto& list = job.destinationList;
        uint16_t last = 0;
        for (uint16_t id : ids) {
            PhonebookEntry e;
            if (FindEntry(e, id, true, FindBy::Id) < 0) continue;
            // A group goes in as its members, not as itself; ExpandGroup makes its own checks for
            // duplicates and the size limit.
            if (e.type == kEntryGroup) {
                ExpandGroup(id);
            } else if (std::find(list.begin(), list.end(), id) == list.end() && list.size() < kMaxDestinations) {
                list.push_back(id);
            }
            // Read from the end of the list rather than from `id`, since a group adds other ids
            // and a duplicate adds none.
            last = list.empty() ? 0 : list.back();
        }
        pendingMarks_.clear();
        phonebook_.clearSelection();
        if (phonebook_.current) result_ = phonebook_.current->id;
        showMembers(last);
    }

    void remove() {
        auto& list = job.destinationList;
        // The ids are copied out of the rows first, because showMembers() clears the items they
        // come from.
        std::vector<uint16_t> ids;
        for (ui::Item* it = members_.first; it; it = it->next)
            if (it->selected() && it->id >= kFirstMemberRow) ids.push_back(uint16_t(it->id - kFirstMemberRow));
        if (ids.empty() && members_.current && members_.current->id >= kFirstMemberRow)
            ids.push_back(uint16_t(members_.current->id - kFirstMemberRow));
        for (uint16_t id : ids) std::erase(list, id);
        showMembers(0);
    }

    void save() {
        if (job.destinationList.empty()) return;
        const int visibility = AskGroupName();
        if (visibility < 0) return;
        // sharedText still holds the name typed in AskGroupName. SaveGroup shows its own errors,
        // so a failure just returns with result_ unchanged.
        const int16_t id = SaveGroup(sharedText, uint16_t(visibility));
        if (id <= 0) return;
        result_ = uint16_t(kFirstPhonebookRow + id);
        phonebook_.select(result_);
        window_.redrawControls();
    }

    void showMembers(uint16_t current) {
        members_.clearItems();
        for (uint16_t id : job.destinationList) members_.addItem(uint16_t(kFirstMemberRow + id), memberText(id));
        if (!members_.hasItems()) members_.addItem(ui::kPlaceholderItem, t5(50)).setFlags(ui::kItemDisabled);
        members_.firstVisible = nullptr;
        // findItem gives a reference even when there is no such row, and an id of 0 marks that
        // case. The first row then becomes current, as it does when `current` is 0.
        ui::Item& at = members_.findItem(uint16_t(kFirstMemberRow + current));
        members_.current = current && at.id ? &at : members_.first;
        window_.redrawControls();
    }

    // Declared ahead of the lists and buttons because they are built on it; destruction runs in
    // reverse, so the window goes last.
    ui::Window window_;
    ui::Control phonebook_, members_;
    std::vector<std::unique_ptr<ui::Control>> buttons_;
    std::vector<uint16_t> pendingMarks_;
    // What run() returns while there are members: 1 until an add or a save puts a phonebook row
    // here.
    uint16_t result_ = 1;
};

} // namespace

uint16_t RunGroupEditor(uint16_t startRow) {
    GroupEditor editor(startRow);
    return editor.run();
}

int AskGroupName() {
    ui::Window w(*session.screen, ui::Window::Centred{}, 50, 10, ui::colours.dialog);
    sharedText.clear();
    auto name = DialogInput(w, 2, 1, kGroupNameInput, 5, sharedText, kGroupNameLength, kGroupNameLength);
    name->setHelpId(kGroupNameHelp);
    ui::Control visibility(w, 2, 4, ui::kRadioGroup, ui::colours.dialog, ui::colours.focus, t5(17));
    // Ids count up from kPrivate, so the third choice, 580, is returned as 2. The second starts
    // selected, and the third is open to administrators alone.
    for (int i = 0; i < 3; ++i) {
        visibility.addItem(uint16_t(kPrivate + i), t5(18 + i)).setHelpId(kGroupVisibilityHelp);
        if (i == 1) visibility.setFlags(ui::kItemSelected);
        if (i == 2 && !session.administrator) visibility.setFlags(ui::kItemDisabled);
    }
    auto ok = DialogButton(w, 26, 4, ui::kEnter, 97, 215);
    auto cancel = DialogButton(w, 26, 6, ui::kEsc, 98, 216);
    for (uint16_t focus = kGroupNameInput;;) {
        const uint16_t r = w.run(focus);
        if (r == 0 || r == ui::kEsc) return -1;
        if (sharedText.empty()) {
            ShowMessage(t5(334), kNotice);
            focus = kGroupNameInput;
            continue;
        }
        for (ui::Item* it = visibility.first; it; it = it->next)
            if (it->selected()) return it->id - kPrivate;
        return 1;
    }
}

int16_t SaveGroup(const std::string& name, uint16_t visibility) {
    PhonebookEntry group;
    group.type = kEntryGroup;
    group.visibility = visibility;
    group.time = kNoPreferredTime;
    group.name = name;
    // Stored silently so that a duplicate name can be dealt with before anything is shown; an
    // error that remains is reported further down.
    int16_t id = StoreEntry(group, true);
    if (id == cas::kPbDuplicate) {
        // A group of that name is replaced, members and visibility; any other entry of that
        // name is kept, and the name refused.
        PhonebookEntry old;
        old.name = name;
        // The search goes by old.name, so the 0 is a filler. If the name belongs to something
        // other than a group, `id` stays kPbDuplicate and is reported as the error.
        if (FindEntry(old, 0, false, FindBy::Name) > 0 && old.type == kEntryGroup) {
            DeleteEntry(old.id);
            id = StoreEntry(group, true);
        }
    }
    if (id <= 0) {
        ShowMessage(ErrorText(id), kNotice);
        return id;
    }
    // A member that is refused is reported and the rest still go in, so the group's id is returned
    // even when some are left out.
    for (uint16_t member : job.destinationList)
        if (const int16_t r = cas::CasGroupAddMember(uint16_t(id), member); r < 0) ShowMessage(ErrorText(r), kNotice);
    return id;
}

} // namespace fxdesk
