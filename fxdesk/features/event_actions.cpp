#include "fxdesk/features/event_actions.h"

#include <functional>
#include <string>

#include "common/cas/calls.h"
#include "common/ui/controls.h"
#include "common/ui/screen.h"
#include "fxdesk/core/session.h"
#include "fxdesk/features/event_rows.h"
#include "fxdesk/features/messages.h"

namespace fxdesk {

namespace {

constexpr uint8_t kDeleteEvent = 1, kHoldOrRelease = 0;
constexpr uint8_t kPrintOnServer = 1;
constexpr uint16_t kCommandOnServer = 602;
enum : int { kGoOn = 1, kRemoveRow = 2 };

const char* t5(int index) {
    return ResourceText(5, index);
}

int16_t handleOf(uint16_t id) {
    return static_cast<int16_t>(id - kEventRowBase);
}

// The marked rows, or the current one when nothing is marked anywhere; the placeholder is
// never acted on.
void forEachMarkedRow(ui::Control& list, const std::function<int(ui::Item&)>& act) {
    const int mode = list.countSelected() == 0 && HasPendingMarks() ? 0 : 3;
    list.forEachSelected(
        [&](ui::Control&, ui::Item& row) { return row.id == ui::kPlaceholderItem ? kGoOn : act(row); }, mode);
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

} // namespace

bool EventsMarked(ui::Control& list) {
    return list.countSelected() > 0 || HasPendingMarks();
}

int DeleteEvents(ui::Control& list) {
    if (!ShowMessage(t5(242), kQuestion)) return 0;
    int failures = 0;
    auto remove = [&](uint16_t id) {
        const int16_t r = cas::CasEventControl(handleOf(id), kDeleteEvent);
        if (r != 0) refused(failures, std::string(t5(241)) + ErrorText(r));
        return r == 0;
    };
    TakePendingMarks(remove);
    forEachMarkedRow(list, [&](ui::Item& row) { return remove(row.id) ? kRemoveRow : kGoOn; });
    ClearPendingMarks();
    return failures;
}

int ControlEvents(ui::Control& list) {
    if (!ShowMessage(t5(324), kQuestion)) return 0;
    int failures = 0;
    auto control = [&](uint16_t id) {
        const int16_t r = cas::CasEventControl(handleOf(id), kHoldOrRelease);
        if (r < 0) refused(failures, ErrorText(r));
    };
    forEachMarkedRow(list, [&](ui::Item& row) {
        control(row.id);
        row.flags &= ~ui::kItemSelected;
        return kGoOn;
    });
    TakePendingMarks(control);
    return failures;
}

int PrintOrCommandEvents(uint16_t command, ui::Control& list) {
    if (command != kCommandOnServer) return 0;
    WaitWindow wait(327);
    if (!ShowMessage(t5(325), kQuestion)) return 0;
    int failures = 0;
    auto print = [&](uint16_t id) {
        const int16_t r = cas::CasEventFileCommand(handleOf(id), kPrintOnServer);
        if (r < 0) refused(failures, ErrorText(r));
        if (r == 0) ShowMessage(t5(326), kNotice);
        return r > 0;
    };
    forEachMarkedRow(list, [&](ui::Item& row) {
        if (print(row.id)) row.flags &= ~ui::kItemSelected;
        return kGoOn;
    });
    TakePendingMarks(print);
    return failures;
}

int DeleteAllEvents() {
    if (!ShowMessage(t5(243), kQuestion)) return -1;
    cas::ControlFileHeader header{};
    uint8_t flags = 0;
    int16_t handle = 0;
    int16_t r = cas::CasFindEvent(handle, currentQueue, 0, header, flags);
    while (r >= 0) {
        r = cas::CasEventControl(handle, kDeleteEvent);
        if (r < 0) break;
        r = cas::CasStepEvent(currentQueue, header, handle, flags);
        if (r == cas::kNoFurtherEvent) {
            r = 0;
            break;
        }
    }
    ForgetEventPosition();
    if (r < 0) ShowMessage(ErrorText(r), kNotice);
    return r < 0 ? r : 0;
}

} // namespace fxdesk
