/*
 * Runs the dialog over the server's phonebook and works directly on the shared job: the inputs
 * edit its strings, a chosen row is copied into job.destination, and marked rows become
 * job.destinationList on confirmation. The list holds just the rows fetched so far, so marks live
 * in two places, the selected flags of held rows and job.markedEntries, and code needing the full
 * set must merge both. RunDestinationDialog resets the job unless it is reopened, then run()
 * alternates between the window and its commands until confirm() returns 0 or the user cancels.
 * The poll and phonebook commands reuse the same dialog.
 */
#include "fxdesk/features/destination.h"

#include <algorithm>
#include <string>

#include "common/cas/calls.h"
#include "common/ui/editor.h"
#include "common/ui/screen.h"
#include "fxdesk/core/session.h"
#include "fxdesk/features/dialog_parts.h"
#include "fxdesk/features/file_picker.h"
#include "fxdesk/features/group_editor.h"
#include "fxdesk/features/messages.h"
#include "fxdesk/features/schedule.h"
#include "fxdesk/features/send_options.h"
#include "fxdesk/features/send_job.h"
#include "fxdesk/features/submission.h"
#include "host/dos/dos.h"

namespace fxdesk {

namespace {

// The order of some ids matters: showEntry disables inputs by testing id <= kBillingInput, and
// visibility is stored as the id minus kPrivate, so kPrivate, kShared and kPublic must stay
// consecutive. Row ids lie above all the others, so a result of at least kFirstEntryRow is a
// phonebook row.
enum : uint16_t {
    kNameInput = 542,
    kCompanyInput = 543,
    kVoiceInput = 544,
    kFaxInput = 545,
    kBillingInput = 546,
    kFaxDocument = 547,
    kFileTransfer = 548,
    kStore = 549,
    kGroups = 550,
    kOptions = 551,
    kCoverText = 552,
    kTimeInput = 553,
    kDateInput = 554,
    kFind = 564,
    kNew = 338,
    kDelete = 339,
    kPrivate = 578,
    kShared = 579,
    kPublic = 580,
    kFirstEntryRow = 0x6000,
};
constexpr uint16_t kNameHelp = 4104, kCompanyHelp = 4105, kVoiceHelp = 4112, kFaxHelp = 4113,
                   kBillingHelp = 4114, kDateHelp = 4115, kTimeHelp = 4116, kFormatHelp = 4117,
                   kVisibilityHelp = 4118, kFindHelp = 4119, kCoverTextHelp = 4121, kNewHelp = 4128,
                   kDeleteHelp = 4129, kStoreHelp = 4130, kOptionsHelp = 4120, kGroupsHelp = 4135, kPhonebookHelp = 4102;
// Limits just the marks of rows scrolled out of the list; rows still held carry theirs in their
// own flags.
constexpr size_t kMaxPendingMarks = 200;
constexpr int kFieldLength = 30;

// Entry 5 becomes row 0x6005, and subtracting kFirstEntryRow gives the entry id back. Entry ids
// must stay below 0xA000 for the sum to fit in 16 bits.
uint16_t rowId(const PhonebookEntry& e) {
    return uint16_t(kFirstEntryRow + e.id);
}

// A person "Ann" with company "North" reads "Ann @ North"; a group of that name would read "[Ann @
// North]". Tildes are doubled last, so those in either part are covered.
std::string rowText(const PhonebookEntry& e) {
    std::string text = e.name + (e.company.empty() ? "" : " @ " + e.company);
    if (e.type == kEntryGroup) text = "[" + text + "]";
    return DoubledTildes(text);
}

// The data routines of the phonebook list, reading the server entry by entry.
std::string fetchedText;
// The returned pointer refers to fetchedText and holds until the next row is fetched. On a
// negative result it returns null and leaves `found` as it was.
const char* fetched(int16_t result, const PhonebookEntry& e, int& found) {
    if (result < 0) return nullptr;
    found = rowId(e);
    fetchedText = rowText(e);
    return fetchedText.c_str();
}
// Id -1 asks for position 1 and id -2 for position -1, the two ends of the phonebook. Other ids
// are rows: the entry is looked up first, then the read steps from it, with direction 0 for the
// next and 1 for the previous.
const char* neighbour(int id, int& found, uint8_t direction) {
    PhonebookEntry e;
    if (id == -1 || id == -2) return fetched(FindEntry(e, id == -1 ? 1 : -1, true, FindBy::Position), e, found);
    // An entry that can no longer be found has no neighbour to step to, so the list gets null
    // here.
    if (FindEntry(e, id - kFirstEntryRow, true, FindBy::Id) < 0) return nullptr;
    return fetched(ReadNextEntry(e, direction, true), e, found);
}

void setFlag(ui::Item& item, uint8_t flag, bool on) {
    if (on)
        item.flags |= flag;
    else
        item.flags &= uint8_t(~flag);
}

// The entry a typed name finds, or the one the server has next.
int16_t findNearest(const std::string& name, PhonebookEntry& e) {
    // Cleared first so that nothing left in the caller's entry takes part in the lookup besides
    // the name.
    e = PhonebookEntry{};
    e.name = name;
    const int16_t hit = FindEntry(e, 0, true, FindBy::Name);
    if (hit > 0) return hit;
    // A return of -1 means there is no next entry either; callers use `e` only when the result is
    // above 0.
    return ReadNextEntry(e, 0, true) < 0 ? int16_t(-1) : int16_t(e.id);
}

} // namespace

// `marks` is captured by reference and must outlive the list's routines, while `chosen` is copied
// into them. A mark moves between the row's selected flag and `marks` as the row comes and goes.
void FeedPhonebookList(ui::Control& list, std::vector<uint16_t>& marks, std::function<void(ui::Control&)> chosen) {
    list.data.next = [](int id, int& found) { return neighbour(id, found, 0); };
    list.data.previous = [](int id, int& found) { return neighbour(id, found, 1); };
    // Rows leaving the held page keep their marks in `marks`; rows coming back take them.
    list.data.itemRemoved = [&marks](int id, ui::Control& c) {
        if (!c.findItem(uint16_t(id)).selected()) return;
        // At the limit the row still leaves the list, so its mark is dropped and the user is told.
        if (marks.size() >= kMaxPendingMarks) {
            ShowMessage(t5(322), kNotice);
            return;
        }
        marks.push_back(uint16_t(id - kFirstEntryRow));
    };
    // Rows are fetched while the list runs, so each one gets the routine of a row moved onto.
    list.data.itemAdded = [&marks, chosen](int id, ui::Control& c) {
        ui::Item& row = c.findItem(uint16_t(id));
        if (chosen) row.onSelect = chosen;
        // `marks` holds entry ids, not row ids, hence the subtraction.
        const auto at = std::find(marks.begin(), marks.end(), uint16_t(id - kFirstEntryRow));
        if (at == marks.end()) return;
        // The flag takes over from here. If the id stayed in `marks` too, the entry would be
        // counted twice, and unmarking the row would not remove it from the job.
        marks.erase(at);
        row.flags |= ui::kItemSelected;
    };
    // Takes printable ASCII, 32 to 126. Each character is looked up alone: typing "s" and then "m"
    // searches for "m", not for "sm".
    list.keyRoutine = [chosen](ui::Control& c, uint16_t key) -> uint16_t {
        if (key < ' ' || key > '~') return 0;
        PhonebookEntry e;
        if (findNearest(std::string(1, char(key)), e) > 0) {
            c.select(rowId(e));
            if (chosen) chosen(c);
        }
        return 0;
    };
}

namespace {

// The inputs edit the strings inside job.destination, so a new entry is shown by assigning to that
// object and redrawing, not by rebinding controls.
class DestinationDialog {
public:
    // The phonebook window leaves out the date, options and cover text controls, which belong to a
    // send. The time input stays in both, because an entry stores its own preferred time.
    explicit DestinationDialog(int mode)
        : mode_(mode), window_(*session.screen, ui::Window::Centred{}, 78, 23, ui::colours.dialog),
          list_(window_, 2, 2, ui::kDataList, ui::colours.control, ui::colours.focus, t5(10)),
          format_(window_, 38, 11, ui::kRadioGroup, ui::colours.dialog, ui::colours.focus, t5(14)),
          visibility_(window_, 58, 11, ui::kRadioGroup, ui::colours.dialog, ui::colours.focus, t5(17)) {
        PhonebookEntry& e = job.destination;
        list_.setSizes(11, 30);
        list_.defaultHelpId = kPhonebookHelp;
        // The routine captures `this`, so the dialog must stay at its address while the list is in
        // use.
        FeedPhonebookList(list_, job.markedEntries, [this](ui::Control& c) { rowChosen(c); });

        inputs_.push_back(input(kNameInput, 4, e.name, 1, kNameHelp, 0));
        inputs_.push_back(input(kCompanyInput, 6, e.company, 2, kCompanyHelp, 0));
        inputs_.push_back(input(kVoiceInput, 7, e.voiceNumber, 3, kVoiceHelp, 257));
        inputs_.push_back(input(kFaxInput, 8, e.faxNumber, 4, kFaxHelp, 258));
        inputs_.push_back(input(kBillingInput, 9, e.billing, 5, kBillingHelp, 259, kFieldLength + 1));
        inputs_.push_back(input(kTimeInput, 13, job.timeText, 7, kTimeHelp, 2, 10));
        if (mode_ != kDestinationMaintenance)
            inputs_.push_back(input(kDateInput, 11, job.dateText, 8, kDateHelp, 3, 8));
        format_.addItem(kFaxDocument, t5(15)).setHint(t5(260)).setHelpId(kFormatHelp);
        format_.addItem(kFileTransfer, t5(16)).setHint(t5(261)).setHelpId(kFormatHelp);
        visibility_.addItem(kPrivate, t5(18)).setHelpId(kVisibilityHelp);
        visibility_.addItem(kShared, t5(19)).setHelpId(kVisibilityHelp);
        visibility_.addItem(kPublic, t5(20)).setHelpId(kVisibilityHelp);

        buttons_.push_back(DialogButton(window_, 2, 16, ui::kEnter, 21, 215));
        buttons_.push_back(DialogButton(window_, 14, 16, ui::kEsc, 22, 217));
        buttons_.push_back(DialogButton(window_, 26, 16, kNew, 23, 0, kNewHelp));
        buttons_.push_back(DialogButton(window_, 38, 16, kDelete, 24, 0, kDeleteHelp));
        buttons_.push_back(DialogButton(window_, 50, 16, kStore, 25, 0, kStoreHelp));
        buttons_.push_back(DialogButton(window_, 62, 16, kFind, 28, 0, kFindHelp));
        buttons_.push_back(DialogButton(window_, 38, 18, kGroups, 26, 0, kGroupsHelp));
        if (mode_ != kDestinationMaintenance) {
            buttons_.push_back(DialogButton(window_, 20, 18, kOptions, 27, 262, kOptionsHelp));
            buttons_.push_back(DialogButton(window_, 2, 18, kCoverText, 35, 0, kCoverTextHelp));
            // Relies on the cover text button being the one added last.
            if (!job.cover) buttons_.back()->setFlags(ui::kItemDisabled);
        }
        showEntry();
    }

    // Returns -1 when confirmed and 512 when cancelled. Each command sets the control that gets
    // the focus when the window runs again.
    int run() {
        for (uint16_t focus = kNameInput;;) {
            const uint16_t r = window_.run(focus);
            // Radio buttons are not bound to the job as the inputs are; they are copied here,
            // before a command such as store() or confirm() reads the entry.
            readRadios();
            focus = r;
            switch (r) {
            case 0:
            case ui::kEsc:
                job.multipleDestinations = 0;
                // The cover text is a temporary file that would otherwise stay on disk after the
                // job is given up.
                if (!job.coverTextFile.empty()) dos::remove(job.coverTextFile);
                job.coverTextFile.clear();
                return 512;
            case kNew:
                // With the id cleared, store() passes on the typed fields as an entry without one;
                // the Store command keeps the id of the entry being edited.
                job.destination.id = 0;
                focus = store();
                continue;
            case kStore:
                focus = store();
                continue;
            case kDelete:
                deleteEntries();
                focus = kDelete;
                continue;
            case kGroups:
                groups();
                focus = kGroups;
                continue;
            case kOptions:
                RunSendOptions();
                // The options may have switched the cover on or off, and the cover text button
                // follows. Both buttons exist in the same modes, so coverButton() finds the right
                // one here.
                setFlag(*coverButton().first, ui::kItemDisabled, !job.cover);
                window_.redrawControls();
                focus = kOptions;
                continue;
            case kCoverText:
                EditCoverText();
                focus = ui::kEnter;
                continue;
            case kFind:
                find();
                focus = kFind;
                continue;
            default:
                break;
            }
            // Enter, F10, a phonebook row and the input lines all lead to confirmation. Other
            // results, such as a radio button's id, just run the window again with the focus
            // there.
            if (r != ui::kEnter && r != ui::kF10 && r < kFirstEntryRow && r != kNameInput && r != kFaxInput &&
                r != kDateInput && r != kTimeInput && r != kBillingInput && r != kCompanyInput && r != kVoiceInput)
                continue;
            if (const uint16_t back = confirm()) {
                focus = back;
                continue;
            }
            return -1;
        }
    }

private:
    std::unique_ptr<ui::Control> input(uint16_t id, int label, std::string& value, int row, uint16_t help,
                                       int hint, int limit = kFieldLength) {
        // At most 24 columns are shown; longer values scroll. Billing takes 31 characters in 24
        // columns, the time 10 in 10.
        auto c = DialogInput(window_, 38, row, id, label, value, std::min(limit, 24), limit);
        c->setHelpId(help);
        if (hint) c->setHint(t5(hint));
        return c;
    }

    // Several destinations from the group editor; the phonebook window only builds groups.
    void groups() {
        // Row ids are passed on as they are; 0 tells the editor that no phonebook row is current.
        const uint16_t start = list_.current && list_.current->id >= kFirstEntryRow ? list_.current->id : 0;
        const uint16_t result = RunGroupEditor(start);
        // A nonzero result makes this a job for several destinations, but not in the phonebook
        // window, where nothing is sent.
        job.multipleDestinations = result != 0 && mode_ != kDestinationMaintenance;
        if (!job.multipleDestinations) job.destinationList.clear();
        reloadList();
        // The row the editor ends on is shown in the fields, as any row moved onto is.
        if (result > 1) {
            // Results above 1 are row ids. In the phonebook window rowChosen then loads the row
            // into the fields; in a send multipleDestinations is already set and it leaves them
            // alone.
            list_.select(result);
            rowChosen(list_);
        }
        showEntry();
    }

    ui::Control& coverButton() {
        for (auto& b : buttons_)
            if (b->first->id == kCoverText) return *b;
        // Reached in the phonebook window, which has no cover text button; it merely gives the
        // reference something to refer to.
        return *buttons_.front();
    }

    void rowChosen(ui::Control& c) {
        // With several destinations the entry fields are disabled and must not follow the list.
        if (job.multipleDestinations || !c.current || c.current->id < kFirstEntryRow) return;
        PhonebookEntry e;
        // A failed lookup leaves job.destination and the fields unchanged.
        if (FindEntry(e, c.current->id - kFirstEntryRow, false, FindBy::Id) < 0) return;
        if (e.type == 0) e.type = kEntryPerson;
        job.destination = e;
        showEntry();
    }

    // The fields, radio buttons and what may be pressed, from the entry.
    void showEntry() {
        PhonebookEntry& e = job.destination;
        // Entries with id 0 are not in the phonebook, so the time text the user typed is kept for
        // them.
        if (e.id != 0) {
            char text[8];
            // The hour is in the high byte and the minute in the low one: 0x0E1E shows as "14:30".
            // The remainders keep both parts to two digits, so the text fits the buffer.
            std::snprintf(text, sizeof text, "%02u:%02u", unsigned(e.time >> 8) % 100, unsigned(e.time & 0xFF) % 100);
            // A stored 0 counts as no preferred time, which matches store(), where 00:00 becomes
            // kNoPreferredTime.
            job.timeText = e.time == kNoPreferredTime || e.time == 0 ? "ASAP" : text;
        }
        const bool group = e.type == kEntryGroup;
        const bool several = job.multipleDestinations != 0;
        for (ui::Item* it = format_.first; it; it = it->next) {
            // Comparing the two truth values selects exactly one button: file transfer when bft is
            // nonzero, fax document when it is 0.
            setFlag(*it, ui::kItemSelected, (it->id == kFileTransfer) == (e.bft != 0));
            setFlag(*it, ui::kItemDisabled, group || several);
        }
        for (ui::Item* it = visibility_.first; it; it = it->next) {
            // Values above 2 show as public. Without administrator rights the public button is
            // disabled, yet it still shows as selected for a public entry.
            setFlag(*it, ui::kItemSelected, it->id - kPrivate == std::min<int>(e.visibility, 2));
            setFlag(*it, ui::kItemDisabled, group || several || (it->id == kPublic && !session.administrator));
        }
        for (auto& b : buttons_) {
            const uint16_t id = b->first->id;
            // Store is also closed for groups, because store() would turn the entry into a person
            // or a number.
            if (id == kStore) setFlag(*b->first, ui::kItemDisabled, group || several);
            if (id == kNew || id == kDelete || id == kFind) setFlag(*b->first, ui::kItemDisabled, several);
        }
        // Stops at billing on purpose: the time and date apply to the whole job and stay editable
        // with several destinations.
        for (auto& in : inputs_)
            if (in->first->id <= kBillingInput) setFlag(*in->first, ui::kItemDisabled, several);
        window_.redrawControls();
    }

    // Where no button is selected, the entry keeps the value it had.
    void readRadios() {
        for (ui::Item* it = format_.first; it; it = it->next)
            if (it->selected()) job.destination.bft = it->id == kFileTransfer;
        for (ui::Item* it = visibility_.first; it; it = it->next)
            if (it->selected()) job.destination.visibility = uint16_t(it->id - kPrivate);
    }

    // Stores the typed entry; the focus after it.
    uint16_t store() {
        PhonebookEntry& e = job.destination;
        cas::TimeRecord time{};
        const std::string timeText = dos::asciiUpper(job.timeText);
        // An empty field, "ASAP" and text 281 all mean no preferred time, in upper or lower case,
        // and are not parsed.
        const bool none = timeText.empty() || timeText == "ASAP" || timeText == dos::asciiUpper(t5(281));
        if (!none && ParseScheduleTime(job.timeText, time) != 0) {
            ShowMessage(t5(266), kNotice);
            return kTimeInput;
        }
        // Packed as showEntry unpacks it: 14:30 gives 14 * 256 + 30 = 3614.
        e.time = none || (time.hour == 0 && time.minute == 0) ? uint16_t(kNoPreferredTime)
                                                              : uint16_t(time.hour * 256 + time.minute);
        // A fax number that starts with a brace makes a number entry. The type is set anew on each
        // store, so New pressed on a group's row gives a person or a number.
        e.type = !e.faxNumber.empty() && e.faxNumber[0] == '{' ? kEntryNumber : kEntryPerson;
        // Taken before the call because StoreEntry works on the job's entry itself, and the
        // failure path puts these fields back.
        const PhonebookEntry typed = e;
        const int16_t id = StoreEntry(e);
        if (id <= 0) {
            // Changed or gone behind our back: the list is read again, the typed fields stay.
            reloadList();
            job.destination = typed;
            window_.redrawControls();
            return kStore;
        }
        // Selecting the row and loading it again shows the entry as the server now holds it, with
        // its id.
        list_.select(uint16_t(kFirstEntryRow + id));
        rowChosen(list_);
        return kStore;
    }

    void reloadList() {
        list_.clearItems();
        // Both pointers refer to items that were just removed and must be cleared before the
        // redraw, which fills the list again from the server.
        list_.current = list_.firstVisible = nullptr;
        window_.redrawControls();
    }

    void deleteEntries() {
        if (ShowMessage(t5(328), kQuestion) != 1) return;
        // Starts with the marks of rows scrolled away; the loop below adds those of rows still
        // held. The job's own copy is emptied, since the ids are about to be deleted.
        std::vector<uint16_t> ids = job.markedEntries;
        job.markedEntries.clear();
        for (ui::Item* it = list_.first; it; it = it->next)
            if (it->selected() && it->id >= kFirstEntryRow) ids.push_back(uint16_t(it->id - kFirstEntryRow));
        // With nothing marked, the row under the cursor is the one to delete.
        if (ids.empty() && list_.current && list_.current->id >= kFirstEntryRow)
            ids.push_back(uint16_t(list_.current->id - kFirstEntryRow));
        for (uint16_t id : ids) DeleteEntry(id);
        // Cleared as a fresh dialog starts, time field included.
        job.destination = PhonebookEntry{};
        job.destination.time = kNoPreferredTime;
        job.timeText = t5(263);
        reloadList();
        showEntry();
    }

    // The fields show the entry found, or the current one again when none is: a typed name
    // left over the current entry's other fields would rename it on the next store.
    void find() {
        PhonebookEntry e;
        if (findNearest(job.destination.name, e) > 0) list_.select(rowId(e));
        rowChosen(list_);
    }

    // Adds `id` (a group: its members) to the destination list once.
    static void collect(uint16_t id) {
        auto& list = job.destinationList;
        PhonebookEntry e;
        // Groups are never listed themselves; ExpandGroup takes over for their members.
        if (FindEntry(e, id, true, FindBy::Id) >= 0 && e.type == kEntryGroup) {
            ExpandGroup(id);
            return;
        }
        // An id already listed is skipped, so a person marked both alone and through a group is
        // sent to once. Ids beyond kMaxDestinations are skipped as well.
        if (list.size() < kMaxDestinations && std::find(list.begin(), list.end(), id) == list.end())
            list.push_back(id);
    }

    // 0 when the job may be sent, else the control to go back to.
    uint16_t confirm() {
        // The schedule is checked first because it applies to one destination and to several
        // alike; a failure returns the field to correct.
        if (mode_ != kDestinationMaintenance) {
            AlignNowWord(ScheduleField::Date);
            if (ParseScheduleDate() != 0) {
                ShowMessage(t5(265), kNotice);
                return kDateInput;
            }
            AlignNowWord(ScheduleField::Time);
            if (ParseScheduleTime() != 0) {
                ShowMessage(t5(266), kNotice);
                return kTimeInput;
            }
        }
        if (mode_ == kDestinationMaintenance) return 0;
        PhonebookEntry& e = job.destination;
        // A list built in the group editor has already set the flag and takes precedence over
        // marks and typed names.
        if (!job.multipleDestinations) {
            // Works on a copy, so the marks outside the list survive if the user declines to send.
            std::vector<uint16_t> marked = job.markedEntries;
            for (ui::Item* it = list_.first; it; it = it->next)
                if (it->selected() && it->id >= kFirstEntryRow) marked.push_back(uint16_t(it->id - kFirstEntryRow));
            if (!marked.empty()) {
                job.multipleDestinations = 1;
                for (uint16_t id : marked) collect(id);
            } else if (!e.name.empty()) {
                // Looked up in a separate entry so that the typed fields stay intact when the name
                // is not a group's.
                PhonebookEntry named;
                named.name = e.name;
                // The whole name must match, ignoring case: "sales" picks the group "Sales", but
                // "sal" does not.
                if (FindEntry(named, 0, true, FindBy::Name) > 0 && named.type == kEntryGroup &&
                    dos::asciiUpper(named.name) == dos::asciiUpper(e.name)) {
                    e = named;
                    job.multipleDestinations = 1;
                    ExpandGroup(named.id);
                }
            }
        }
        if (!job.multipleDestinations) {
            if (e.faxNumber.empty()) {
                ShowMessage(t5(267), kNotice);
                return kFaxInput;
            }
            // Completes an unclosed brace, so "{555" becomes "{555}". The empty number was turned
            // away above, which makes the first and last characters valid to read.
            if (e.faxNumber[0] == '{' && e.faxNumber.back() != '}') e.faxNumber += '}';
            cas::DestinationCheckRecord check{};
            cas::setField(check.faxNumber, e.faxNumber);
            cas::setField(check.billing, e.billing);
            // A negative result is an error code, shown as text; the user goes back to the billing
            // field whatever the error was.
            if (const int16_t r = cas::CasCheckDestination(check); r < 0) {
                ShowMessage(ErrorText(r), kNotice);
                return kBillingInput;
            }
        }
        // Declining clears the flag and the list, so the next confirmation collects the
        // destinations afresh instead of taking the old list as final.
        if (!ConfirmSend()) {
            job.multipleDestinations = 0;
            job.destinationList.clear();
            return ui::kEnter;
        }
        // The cover may have been switched off after its text was written. The file goes only once
        // sending is confirmed, so declining keeps the text.
        if (!job.coverTextFile.empty() && !job.cover) {
            dos::remove(job.coverTextFile);
            job.coverTextFile.clear();
        }
        return 0;
    }

    int mode_;
    // Declared before the controls, which are built on it: it is constructed before them and
    // destroyed after them.
    ui::Window window_;
    ui::Control list_, format_, visibility_;
    // Held by pointer, so the controls keep their addresses while the vectors grow.
    std::vector<std::unique_ptr<ui::Control>> inputs_, buttons_;
};

} // namespace

// A reopened dialog keeps the schedule, marks and entry of the job; other modes start empty. The
// cover text path is not reset here.
int RunDestinationDialog(int mode) {
    if (mode != kDestinationReopen) {
        job.timeText = job.dateText = "ASAP";
        job.destinationList.clear();
        job.markedEntries.clear();
        job.multipleDestinations = 0;
        job.destination = PhonebookEntry{};
        job.destination.time = kNoPreferredTime;
    }
    DestinationDialog dialog(mode);
    return dialog.run();
}

void EditCoverText() {
    if (job.coverTextFile.empty()) {
        std::string path;
        dos::Handle h = -1;
        // On failure coverTextFile stays empty, so the next call tries to create the file again.
        if (dos::createTemp(session.casDirectory, 0, h, path) != dos::kOk) {
            ShowMessage(std::string(t5(338)) + session.casDirectory, kNotice);
            return;
        }
        size_t written = 0;
        // Writes two bytes, a space and a zero byte, so the editor opens a file that is not empty.
        dos::write(h, " \0", 2, written);
        // Closed first, because the editor opens the file again by name.
        dos::close(h);
        job.coverTextFile = path;
    }
    ui::TextView editor(*session.screen, ui::Window::Centred{}, 76, 20, ui::colours.dialog, job.coverTextFile);
    editor.setMode(ui::kEditSimple).setHelpId(kCoverTextHelp).setFileChooser([] {
        // A file read into the text is chosen in the picker, as the documents are.
        std::vector<std::string> chosen;
        const uint16_t n =
            RunFilePicker(PickerStart(session.workingDirectory, "*.*"), PickerMode::One, chosen);
        // An empty name tells the editor that no file was chosen; 512 is the picker's cancel
        // result.
        return n == 512 || chosen.empty() ? std::string() : chosen.front();
    });
    editor.editFile(job.coverTextFile);
}

uint16_t RunPoll() {
    // Dropped because the dialog does not reset it: cancelling would otherwise delete a file left
    // in the job by an earlier send.
    job.coverTextFile.clear();
    if (RunDestinationDialog(kDestinationSend) != -1) return 512;
    SubmitPollRequest(true);
    return 512;
}

uint16_t RunPhonebook() {
    // The result is not needed: entries are stored and deleted on the server while the window is
    // open.
    RunDestinationDialog(kDestinationMaintenance);
    return 512;
}

} // namespace fxdesk
