// The key script of DOSHOST_KEYS: what a test types, clicks and waits for.
//
// Characters stand for themselves ("abc", "é" as its code page 437 code); `{{` is a literal "{";
// newlines are ignored, so a script file may be split into lines. In braces:
//   {Enter} {Esc} {Tab} {Bksp} {Del} {Ins} {Home} {End} {PgUp} {PgDn} {Up} {Down} {Left} {Right}
//   {Space} {F1}..{F12}, a single character ({x}), each with prefixes S-, C-, A- ({S-Tab}, {C-Left},
//   {A-F}, {C-K}, {S-F3}, {A-1});
//   {wait N}      N clock ticks pass with no key;
//   {click C R}   left press and release at cell column C, row R; {rclick C R} the right button;
//   {dclick C R}  two left clicks with no time between;
//   {snap NAME}   the dumps of DOSHOST_DUMP are written now as PREFIX-NAME.* (NAME: letters,
//                 digits, "-", "_", ".");
//   {medium A FOLDER}  the removable drive A gets the host folder FOLDER (the rest of the braces)
//                 as its medium, as when a disk is swapped; {medium A} takes the medium out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/bios/keys.h"

namespace bios {

struct ScriptItem {
    enum class Kind { Key, Wait, Click, RightClick, Snap, Medium };
    Kind kind = Kind::Key;
    keys::Key key;             // Key
    int ticks = 0;             // Wait
    int column = 0, row = 0;   // Click, RightClick; Medium: the drive in `column` (0 = A)
    std::string name;          // Snap; Medium: the host folder, empty for none
    size_t begin = 0, end = 0; // where the item stands in the script's text ({dclick}: both clicks)
};

// False with a message naming the fault and its place when the script is malformed.
bool parseKeyScript(std::string_view text, std::vector<ScriptItem>& items, std::string& error);

} // namespace bios
