// Where keys and mouse actions come from: the key script of DOSHOST_KEYS, or the front end.
//
// With a script, input is the script alone, item by item: a key is waiting while it is the next
// item; {wait N} makes N polls of keyAvailable come back empty, each moving the virtual clock
// one tick (under the real clock the wait lasts N real ticks); a click is seen by the mouse
// driver as a press on one state read and the release on a later one. Headless without
// DOSHOST_KEYS runs an empty script.
//
// When the script is exhausted and the program waits for a key, the dumps are written and the
// process ends with status 120: at once for readKey; for keyAvailable after 200 empty polls in a
// row during which no key was read, the mouse did nothing, no tone sounded and the shown screen
// did not change (a program polling in a busy loop is waiting too), and after 20000 empty polls
// whatever happens (a screen that keeps changing by itself).
// A program that reads the keyboard while a click is the next item never sees it (as on the
// PC): readKey lets it pass, and so do 200 polls of keyAvailable without a mouse reading.
// A child program (dos::exec) is lent the part of the script not read yet and reports how many
// items it read; the program goes on after them.
#pragma once

#include <string>
#include <string_view>

#include "host/frontends/frontend.h"

namespace bios::input {

// Tests: take input from `script` from now on, as if it were DOSHOST_KEYS; false (and the
// message in `error`) when it is malformed.
bool useScript(std::string_view script, std::string& error);

bool scripted();

// A mouse is attached: the front end has one, or the key script clicks.
bool mouseAttached();

// The next mouse happening for the driver; false when nothing is pending.
bool nextMouseEvent(host::InputEvent& event);

// Something the program did that shows it is not stuck (a tone).
void noteActivity();

} // namespace bios::input
