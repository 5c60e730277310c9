// The body of the main screen: one queue of the fax manager as a list under the menu bar, the
// details of the current event below it, refreshed while the user reads.
#pragma once

#include <cstdint>

namespace ui {
class Control;
class Screen;
} // namespace ui

namespace fxdesk {

// Shows the list for `command` (522 received faxes, 523 send queue, 524 log; any other keeps
// the current queue) and runs it until a command it does not carry out itself: that command,
// or 27 when the list is closed.
uint16_t EventListView(uint16_t command);

// Draws the details box for the list's current item; nothing when that event is unchanged.
void ShowEventDetails(ui::Control& list);

// The labels and values of eventHeader in the details box, as they stand.
void DrawEventDetails();

// The idle handler of the main screen: the list is fetched again only when the queue changed.
void RefreshEventList(ui::Screen& screen);

// Every 108 ticks, about six seconds.
constexpr uint8_t kRefreshTicks = 108;

} // namespace fxdesk
