// Help: F1 shows the topic of the current item's help id from the resource file's help block,
// word-wrapped in a read-only text view.
//
// Help ids in the programs' sources are written as literals to setHelpId or as constants with
// "Help" in their name (kHelpCover, kPrinterHelp); the topic test finds them there and wants a
// topic for each.
#pragma once

#include <cstdint>

#include "common/ui/editor.h"

namespace ui {

class Control;

// The help window's size; the application may change it at start-up.
extern int helpWidth, helpHeight;
inline constexpr uint8_t kHelpFrameColour = 0x0F;

// The editor in view mode, without a status line or a cursor, where F1 does nothing.
class HelpView : public TextView {
public:
    using TextView::TextView;
    void drawStatus() override;
    void update() override;
    void help() override;
};

// Loads topic `id` into `view` (view mode, word wrap on). When there is no help index, it is
// damaged or the topic is missing, the view shows why and waits for a key: false then.
bool loadHelpTopic(TextView& view, uint16_t id);
// A help window for topic `id`, centred on the screen of the hint line, run until left.
void showHelpTopic(uint16_t id);
// The help of the control's current item.
void showHelp(Control& control);
// Makes F1 in every dialog show help.
void installHelp();

} // namespace ui
