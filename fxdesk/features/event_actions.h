// What the event commands do to the marked events of the list (or its current one when none is
// marked): delete, hold or release, print on the fax manager's printer, delete the whole queue.
#pragma once

#include <cstdint>

namespace ui {
class Control;
}

namespace fxdesk {

// Each answers how many events the fax manager refused, so that the list can be fetched again.
int DeleteEvents(ui::Control& list);
int ControlEvents(ui::Control& list);
// 602: the event file command on the server's printer.
int PrintOrCommandEvents(uint16_t command, ui::Control& list);
// 0 when the queue was emptied, -1 when the user said no, else the code the walk stopped on.
int DeleteAllEvents();

// The reschedule window of the current event; the number of refusals (0 or 1).
int RescheduleEvent(ui::Control& list);

// Forward: the current send event's documents become the job's files, and the event goes to
// the destinations the user picks; the number of refusals (0 or 1).
int ForwardCurrentEvent(ui::Control& list);

// Whether rows are marked, loaded or not.
bool EventsMarked(ui::Control& list);

} // namespace fxdesk
