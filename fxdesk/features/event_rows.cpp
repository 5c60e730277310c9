/*
 * Supplies the event list with rows by moving the manager's cursor through the current queue, and
 * keeps marks alive while their rows are not loaded. NextEventRow and PreviousEventRow share one
 * walk, which remembers the row and direction delivered last and repositions the cursor when a
 * request does not continue from there. Each event reached overwrites eventHeader, from which
 * FormatEventRow builds the text. Code that moves the cursor by other calls must call
 * ForgetEventPosition before the next row is fetched. Marks move between row flags and the
 * pendingMarks array as rows come and go.
 */
#include "fxdesk/features/event_rows.h"

#include <algorithm>

#include "common/cas/calls.h"
#include "common/ui/controls.h"
#include "fxdesk/features/dialog_parts.h"
#include "fxdesk/features/messages.h"

namespace fxdesk {

uint8_t currentQueue = cas::kQueueLog;
cas::ControlFileHeader eventHeader{};
int16_t eventHandle = 0;
uint8_t eventFlags = 0;
uint16_t pendingMarks[kPendingMarks] = {};

namespace {

constexpr int kStatusColumns = 16, kNameColumns = 37, kDateColumns = 9, kTimeColumns = 5;
constexpr uint8_t kForward = 1, kBackward = 0;
constexpr int kFirstRow = -1, kLastRow = -2;

// The row delivered last and the direction it was walked in: the manager's cursor stands there.
int lastRow = 0;
// -1 equals neither direction, so the next walk from a row has to find its place first.
int lastDirection = -1;
std::string rowText;

bool receivedType(uint8_t type) {
    return type == 1 || type == 3 || type == 5;
}

std::string statusText(const cas::ControlFileHeader& h) {
    const int status = h.eventStatus.get();
    switch (status) {
    case 0:
        return t5(71);
    case 1:
        return t5(63);
    case 2:
        return t5(h.eventType == cas::kEventReceive ? 64 : 72);
    case 3:
        return t5(65);
    case 4:
        return t5(66);
    default:
        // Tested before the negative range: in the send queue a status of -5 gets the same text as
        // status 1, in the other queues the resource text.
        if (currentQueue == cas::kQueueSend) return t5(63);
        if (status >= -511 && status <= -1) return ResourceText(18, 7);
        return t5(70);
    }
}

// Cut or padded to `width` columns, then with every "~" doubled so that it shows as itself.
std::string nameColumn(std::string name, size_t width) {
    // Sized before the doubling, so that `width` counts columns shown and not characters: "a~b" at
    // width 4 becomes "a~~b" and a space, five characters for four columns. A NUL turns into a
    // space, since the row is handed on as a C string and would end there.
    name.resize(width, ' ');
    std::string out;
    for (char c : name) {
        if (c == '\0') c = ' ';
        out += c;
        if (c == '~') out += '~';
    }
    return out;
}

// Text already as wide as the column or wider is returned uncut.
std::string rightAligned(const std::string& text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Walks one event on from row `id` in `direction`, or to an end of the queue for the two
// special ids; the reached event lands in eventHeader.
const char* walk(int id, int& found, uint8_t direction) {
    int16_t handle = 0;
    int16_t result;
    if (id == kFirstRow || id == kLastRow) {
        const uint8_t towards = (id == kFirstRow) == (direction == kForward) ? kForward : kBackward;
        result = cas::CasFindEvent(handle, currentQueue, towards, eventHeader, eventFlags);
        direction = towards;
    } else {
        result = 0;
        // When the cursor already stands on this row in this direction, one step is enough. After
        // row 2053 was delivered forwards, NextEventRow(2053) just steps, while
        // PreviousEventRow(2053) first finds handle 5 again. An id at or below kEventRowBase gives
        // no valid handle and counts as the end of the queue.
        if (lastRow != id || lastDirection != direction) {
            handle = static_cast<int16_t>(id - kEventRowBase);
            result = handle > 0 ? cas::CasFindEvent(handle, currentQueue, direction, eventHeader, eventFlags)
                                : int16_t(cas::kNoFurtherEvent);
        }
        if (result >= 0) result = cas::CasStepEvent(currentQueue, eventHeader, handle, eventFlags);
    }
    // The end of the queue and an error look the same to the caller. The position is dropped, so
    // the next request finds its place anew.
    if (result < 0 || handle <= 0) {
        ForgetEventPosition();
        return nullptr;
    }
    eventHandle = handle;
    lastRow = found = kEventRowBase + handle;
    lastDirection = direction;
    // The text lives in a shared string: the pointer returned holds until the next row is walked
    // to.
    rowText = FormatEventRow();
    return rowText.c_str();
}

// Slots hold row ids and 0 means unused, so searching for 0 finds a free one.
uint16_t* pendingSlot(uint16_t id) {
    uint16_t* slot = std::find(std::begin(pendingMarks), std::end(pendingMarks), id);
    return slot == std::end(pendingMarks) ? nullptr : slot;
}

} // namespace

const char* NextEventRow(int id, int& found) {
    return walk(id, found, kForward);
}

const char* PreviousEventRow(int id, int& found) {
    return walk(id, found, kBackward);
}

void ForgetEventPosition() {
    lastRow = 0;
    lastDirection = -1;
}

std::string FormatEventRow() {
    const cas::ControlFileHeader& h = eventHeader;
    std::string state = statusText(h);
    // The log holds sent and received events together, so there the state also tells the
    // direction.
    if (currentQueue == cas::kQueueLog) state += t5(receivedType(h.eventType) ? 306 : 305);
    // A number starting with "{" decides the text before the transfer type is looked at.
    if (h.phoneNumber[0] == '{')
        state += t5(87);
    else if (h.transferType <= cas::kTransferStandard)
        state += t5(85);
    else if (h.transferType == cas::kTransferBinary)
        state += t5(86);
    else
        state += "    ";

    std::string date = t5(263), time = t5(263);
    if (const uint16_t d = h.eventDate.get()) {
        const cas::DosDate when = cas::unpackDosDate(d);
        // Two digits of the year, as every other date the desk shows.
        date = TwoDigits(when.month) + "/" + TwoDigits(when.day) + "/" + TwoDigits(when.year % 100) + " ";
    }
    if (const uint16_t t = h.eventTime.get()) {
        const cas::DosTime when = cas::unpackDosTime(t);
        time = TwoDigits(when.hour) + ":" + TwoDigits(when.minute);
    }
    const std::string name =
        receivedType(h.eventType) ? cas::fieldText(h.senderName) : cas::fieldText(h.destinationName);
    return nameColumn(state, kStatusColumns) + " " + nameColumn(name, kNameColumns) +
           rightAligned(date, kDateColumns) + rightAligned(time, kTimeColumns);
}

void ClearPendingMarks() {
    std::fill(std::begin(pendingMarks), std::end(pendingMarks), uint16_t(0));
}

bool HasPendingMarks() {
    return std::any_of(std::begin(pendingMarks), std::end(pendingMarks), [](uint16_t id) { return id != 0; });
}

void EventRowAdded(int id, ui::Control& list) {
    ui::Item& row = list.findItem(static_cast<uint16_t>(id));
    row.hint = t5(229);
    row.helpId = kEventRowHelp;
    if (uint16_t* slot = pendingSlot(static_cast<uint16_t>(id))) {
        *slot = 0;
        row.flags |= ui::kItemSelected;
    }
}

void EventRowRemoved(int id, ui::Control& list) {
    // A row already pending is not entered twice. When all 200 slots are taken, the mark of this
    // row is lost and a message is shown.
    if (!list.findItem(static_cast<uint16_t>(id)).selected() || pendingSlot(static_cast<uint16_t>(id)))
        return;
    if (uint16_t* free = pendingSlot(0)) {
        *free = static_cast<uint16_t>(id);
        return;
    }
    ShowMessage(t5(322), kNotice);
}

} // namespace fxdesk
