// Accelerator: never drawn; the focus reaching it is the choice of its item.
#include "common/ui/control_kinds.h"

namespace ui {

namespace {

uint16_t run(Control& c, int, uint16_t previous) {
    if (c.first) return c.first->id;
    return passFocusOn(previous);
}

} // namespace

ControlKind acceleratorKind() {
    return {.run = run, .traits = kIgnoresMouse};
}

} // namespace ui
