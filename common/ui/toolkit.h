// The toolkit as a whole.
#pragma once

namespace ui {

// Puts the toolkit's program-wide state back as a program finds it at start: the colour roles,
// the style record, the help routine, the hint line, the mouse and idle records and the event
// reader, the noted resource problem. Tests call it before each case.
void resetState();

} // namespace ui
