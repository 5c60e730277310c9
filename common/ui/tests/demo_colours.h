// The colour set of the sample programs: the colour roles an application fills at start-up.
#pragma once

#include "common/ui/screen.h"

namespace uidemo {

inline void useColourSet() {
    ui::colours.desktop = 0x1F;
    ui::colours.dialog = 0x30;
    ui::colours.control = 0x70;
    ui::colours.focus = 0x0F;
    ui::colours.menuBar = 0x70;
    ui::colours.menuBarFocus = 0x0F;
    ui::colours.hotKey = 0x3F;
    ui::colours.disabled = 0x78;
    ui::colours.caption = 0x30;
    ui::colours.captionFocus = 0x30;
    ui::colours.fieldSelection = 0x7F;
    ui::adoptStyleColours();
}

} // namespace uidemo
