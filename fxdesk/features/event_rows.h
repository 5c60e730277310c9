// The rows of the event list: the queue walked through the fax manager one event at a time
// (never a local copy), the text of a row, and the marks of rows that left the loaded page.
#pragma once

#include <cstdint>
#include <string>

#include "common/cas/records.h"

namespace ui {
class Control;
}

namespace fxdesk {

// An event row's item id is its handle plus this.
constexpr int kEventRowBase = 2048;
constexpr uint16_t kEventRowHelp = 0x1070;

// The queue the event list shows: cas::kQueueSend, kQueueReceive or kQueueLog. Starts at the log.
extern uint8_t currentQueue;

// The header of the event last read: by the row source for each row, and refreshed with the
// current event whenever a row becomes current. Actions read it. The handle and flag byte of
// that event stand beside it.
extern cas::ControlFileHeader eventHeader;
extern int16_t eventHandle;
extern uint8_t eventFlags;

// Row source of the data-source list: the text of the event after (before) row `id`, -1 for
// the first and -2 for the last event; nullptr at the end or on any error.
const char* NextEventRow(int id, int& found);
const char* PreviousEventRow(int id, int& found);
// The next row fetched repositions on the manager's side (after other calls moved its cursor).
void ForgetEventPosition();

// The row text of eventHeader in the current queue.
std::string FormatEventRow();

// Marked rows that are not loaded; at most kPendingMarks of them.
constexpr int kPendingMarks = 200;
extern uint16_t pendingMarks[kPendingMarks];
void ClearPendingMarks();
bool HasPendingMarks();
// Every pending mark in turn, which is then cleared.
template <typename F> void TakePendingMarks(F&& each) {
    for (uint16_t& id : pendingMarks)
        if (id) {
            const uint16_t taken = id;
            id = 0;
            each(taken);
        }
}

// Item-added and item-removed routines of the list: a marked row that leaves the page is kept
// as a pending mark and shows marked again when it comes back.
void EventRowAdded(int id, ui::Control& list);
void EventRowRemoved(int id, ui::Control& list);

} // namespace fxdesk
