/*
 * Carries out the user's orders for rows of the event list: reschedule, forward, delete, hold or
 * release, print. Row ids become manager handles through handleOf, and the marked-row commands run
 * one callback per event over two sources, the loaded rows and the pending marks kept by
 * event_rows. Refusals are shown, counted and reported to the caller. Reschedule and forward work
 * on the current row and borrow the global job: the one puts it back afterwards, the other empties
 * its file list. DeleteAllEvents ignores rows and marks and walks the manager's queue itself.
 */
#include "fxdesk/features/event_actions.h"

#include <functional>
#include <memory>
#include <string>

#include "common/cas/calls.h"
#include "common/ui/controls.h"
#include "common/ui/screen.h"
#include "fxdesk/core/session.h"
#include "fxdesk/features/dialog_parts.h"
#include "fxdesk/features/event_rows.h"
#include "fxdesk/features/messages.h"
#include "fxdesk/features/schedule.h"
#include "fxdesk/features/send_job.h"
#include "fxdesk/features/submission.h"
#include "fxdesk/features/viewer.h"

namespace fxdesk {

namespace {

constexpr uint8_t kDeleteEvent = 1, kHoldOrRelease = 0;
constexpr uint8_t kPrintOnServer = 1;
constexpr uint16_t kPrintHere = 601, kCommandOnServer = 602;
// The answers a row callback gives to forEachSelected: leave the row in the list, or take it out
// because its event is gone.
enum : int { kGoOn = 1, kRemoveRow = 2 };

// Undoes the offset of the row ids: row 2053 is handle 5.
int16_t handleOf(uint16_t id) {
    return static_cast<int16_t>(id - kEventRowBase);
}

// The marked rows, or the current one when nothing is marked anywhere; the placeholder is
// never acted on.
void forEachMarkedRow(ui::Control& list, const std::function<int(ui::Item&)>& act) {
    // Marks that exist just on rows not loaded select mode 0, so that the current row is not taken
    // in place of the rows the user chose; in every other case the mode is 3.
    const int mode = list.countSelected() == 0 && HasPendingMarks() ? 0 : 3;
    list.forEachSelected(
        [&](ui::Control&, ui::Item& row) { return row.id == ui::kPlaceholderItem ? kGoOn : act(row); }, mode);
}

// Acts on the marked rows as above and then on the marks of rows not loaded; a row is unmarked
// once `act` is done with it.
void eachMarkedEvent(ui::Control& list, const std::function<bool(uint16_t)>& act) {
    // The row callback answers kGoOn whatever `act` says: a false from `act` keeps the mark, and
    // the walk continues with the next row.
    forEachMarkedRow(list, [&](ui::Item& row) {
        if (act(row.id)) row.flags &= ~ui::kItemSelected;
        return kGoOn;
    });
    TakePendingMarks(act);
}

// Shows a refusal; counts it.
void refused(int& failures, const std::string& text) {
    ++failures;
    ShowMessage(text, kNotice);
}

// A small window that stays while the manager works.
struct WaitWindow {
    explicit WaitWindow(int text)
        : window(*session.screen, ui::Window::Centred{}, 40, 3, ui::colours.dialog) {
        window.moveTo(0, 0);
        window.command('c');
        window.write(t5(text));
    }
    ui::Window window;
};

// The event's schedule as the inputs show it: month/day/year and hour:minute; empty when the
// manager does not tell.
std::string scheduledDate(int16_t handle) {
    cas::DateRecord d{};
    if (cas::CasGetEventDate(handle, currentQueue, d) < 0) return "";
    // The year is cut to two digits, 1997 to 97, the same form the event rows use.
    return TwoDigits(d.month) + "/" + TwoDigits(d.day) + "/" + TwoDigits(d.year.get() % 100);
}
std::string scheduledTime(int16_t handle) {
    cas::TimeRecord t{};
    if (cas::CasGetEventTime(handle, currentQueue, t) < 0) return "";
    return TwoDigits(t.hour) + ":" + TwoDigits(t.minute);
}

// Each event's documents through the event files window in print mode; a cancel ends the run.
int printEvents(ui::Control& list, int& failures) {
    bool cancelled = false;
    auto print = [&](uint16_t id) {
        // The walk itself cannot be stopped from here, so after a cancel each further call returns
        // at once; loaded rows not yet reached keep their mark that way.
        if (cancelled) return false;
        int16_t handle = handleOf(id);
        // Loads this event's header and flags into the shared variables before its files window
        // opens; until then they describe whichever event was read last. A failed read counts as
        // one refusal and ends the run just as a cancel does.
        const int16_t r = cas::CasReadEvent(handle, eventHeader, eventFlags);
        if (r < 0) {
            refused(failures, ErrorText(r));
            cancelled = true;
            return false;
        }
        cancelled = ShowEventFiles(id, kPrintMode) == ui::kEsc;
        return !cancelled;
    };
    eachMarkedEvent(list, print);
    return failures;
}

} // namespace

int RescheduleEvent(ui::Control& list) {
    if (!list.current || list.current->id == ui::kPlaceholderItem) return 0;
    constexpr uint16_t kDateInput = 554, kTimeInput = 553;
    constexpr uint16_t kDateHelp = 4115, kTimeHelp = 4116;
    const int16_t handle = handleOf(list.current->id);
    // Not read again here: the window shows whatever event was read last, so eventHeader must
    // already belong to the current row.
    const cas::ControlFileHeader& h = eventHeader;

    // The inputs edit the job's schedule texts, which the parsers read; the job keeps its own.
    const SendJob saved = job;
    // Filled before the inputs are built, since both take these strings as their value buffers and
    // start out with the event's present schedule.
    job.dateText = scheduledDate(handle);
    job.timeText = scheduledTime(handle);

    ui::Window w(*session.screen, ui::Window::Centred{}, 72, 11, ui::colours.dialog);
    auto line = [&](int column, int row, const std::string& text) {
        for (size_t i = 0; i < text.size(); ++i)
            w.fillRow(column + int(i), row, 1, ui::colours.dialog, uint8_t(text[i]));
    };
    line(1, 0, "To:          " + cas::fieldText(h.destinationName));
    line(40, 0, "Fax:    " + cas::fieldText(h.phoneNumber).substr(0, 22));
    line(1, 1, "Billing info:" + cas::fieldText(h.applicationTag).substr(0, 56));
    line(40, 2,
         std::string("Format: ") + (h.transferType == cas::kTransferBinary ? "Binary File" : "Fax Document"));

    ui::Control date(w, 2, 4, ui::kInputField, ui::colours.control, ui::colours.focus);
    date.addItem(kDateInput, t5(11))
        .setHint(t5(3))
        .setHelpId(kDateHelp)
        .setValueBuffer(&job.dateText)
        .setSizes(10, 8);
    ui::Control time(w, 2, 5, ui::kInputField, ui::colours.control, ui::colours.focus);
    time.addItem(kTimeInput, t5(13))
        .setHint(t5(2))
        .setHelpId(kTimeHelp)
        .setValueBuffer(&job.timeText)
        .setSizes(10, 8);
    auto ok = DialogButton(w, 22, 7, ui::kEnter, 97, 215);
    auto cancel = DialogButton(w, 38, 7, ui::kEsc, 98, 217);

    int failures = 0;
    for (uint16_t focus = kDateInput;;) {
        const uint16_t r = w.run(focus);
        if (r == 0 || r == ui::kEsc) break;
        // Any result other than Enter or one of the two inputs reopens the window with the focus
        // it had.
        if (r != ui::kEnter && r != kDateInput && r != kTimeInput) continue;
        AlignNowWord(ScheduleField::Date);
        // Nonzero means the text was not accepted; the window comes back on the date with the
        // typed text still in job. The time is parsed only after the date has passed.
        if (ParseScheduleDate() != 0) {
            ShowMessage(t5(265), kNotice);
            focus = kDateInput;
            continue;
        }
        AlignNowWord(ScheduleField::Time);
        if (ParseScheduleTime() != 0) {
            ShowMessage(t5(266), kNotice);
            focus = kTimeInput;
            continue;
        }
        // Takes the values the two parsers left in job, so it has to run before the saved job is
        // put back. A refusal is shown and closes the window too.
        const int16_t result = cas::CasRescheduleEvent(handle, job.eventTime, job.eventDate);
        if (result < 0) refused(failures, ErrorText(result));
        break;
    }
    // Every way out of the loop is a break, so this line is reached on cancel, success and refusal
    // alike. A return inside the loop would leave this event's schedule in the job of the next
    // send.
    job = saved;
    return failures;
}

bool EventsMarked(ui::Control& list) {
    return list.countSelected() > 0 || HasPendingMarks();
}

int ForwardCurrentEvent(ui::Control& list) {
    if (!list.current || list.current->id < kEventRowBase) return 0;
    const uint16_t row = list.current->id;
    cas::ControlFile file;
    if (const int16_t r = ReadEventControlFile(int16_t(row - kEventRowBase), file); r < 0) {
        ShowMessage(ErrorText(r), kNotice);
        return 1;
    }
    // Replaces any files left in the job; they are emptied again after the forward so that the
    // event's documents do not slip into a later send.
    job.selectedFiles.clear();
    for (const auto& record : file.records) job.selectedFiles.push_back(cas::fieldText(record.path));
    ForwardEvent(row, file.header);
    job.selectedFiles.clear();
    return 0;
}

int DeleteEvents(ui::Control& list) {
    if (!ShowMessage(t5(242), kQuestion)) return 0;
    int failures = 0;
    auto remove = [&](uint16_t id) {
        // Any nonzero result is a refusal here, while ControlEvents counts negative ones alone. A
        // refused loaded row stays in the list with its mark.
        const int16_t r = cas::CasEventControl(handleOf(id), kDeleteEvent);
        if (r != 0) refused(failures, std::string(t5(241)) + ErrorText(r));
        return r == 0;
    };
    TakePendingMarks(remove);
    forEachMarkedRow(list, [&](ui::Item& row) { return remove(row.id) ? kRemoveRow : kGoOn; });
    // A deleted row may still be marked as it leaves the list, and EventRowRemoved keeps such rows
    // as pending marks. Clearing them last prevents a later command from acting on handles already
    // deleted.
    ClearPendingMarks();
    return failures;
}

int ControlEvents(ui::Control& list) {
    if (!ShowMessage(t5(324), kQuestion)) return 0;
    int failures = 0;
    // A refused row is unmarked too: the refusal has been shown.
    eachMarkedEvent(list, [&](uint16_t id) {
        const int16_t r = cas::CasEventControl(handleOf(id), kHoldOrRelease);
        if (r < 0) refused(failures, ErrorText(r));
        return true;
    });
    return failures;
}

int PrintOrCommandEvents(uint16_t command, ui::Control& list) {
    if (command != kCommandOnServer && command != kPrintHere) return 0;
    WaitWindow wait(327);
    if (!ShowMessage(t5(325), kQuestion)) return 0;
    int failures = 0;
    if (command == kPrintHere) return printEvents(list, failures);
    auto print = [&](uint16_t id) {
        // The result has three cases: negative is a refusal and is counted, 0 brings up a message
        // without counting, and a positive one passes silently. Only the last unmarks a loaded
        // row.
        const int16_t r = cas::CasEventFileCommand(handleOf(id), kPrintOnServer);
        if (r < 0) refused(failures, ErrorText(r));
        if (r == 0) ShowMessage(t5(326), kNotice);
        return r > 0;
    };
    eachMarkedEvent(list, print);
    return failures;
}

int DeleteAllEvents() {
    if (!ShowMessage(t5(243), kQuestion)) return -1;
    cas::ControlFileHeader header{};
    uint8_t flags = 0;
    int16_t handle = 0;
    int16_t r = cas::CasFindEvent(handle, currentQueue, 0, header, flags);
    while (r >= 0) {
        // The event found is deleted first and the step then moves on from there, filling header,
        // handle and flags for the next round. A refused deletion ends the walk, so the events
        // after it stay in the queue.
        r = cas::CasEventControl(handle, kDeleteEvent);
        if (r < 0) break;
        r = cas::CasStepEvent(currentQueue, header, handle, flags);
        // Running out of events is the normal end of the walk and becomes 0, so that no error is
        // shown for it.
        if (r == cas::kNoFurtherEvent) {
            r = 0;
            break;
        }
    }
    // The walk moved the manager's cursor, so the row source must not step on from the place it
    // remembers.
    ForgetEventPosition();
    if (r < 0) ShowMessage(ErrorText(r), kNotice);
    return r < 0 ? r : 0;
}

} // namespace fxdesk
