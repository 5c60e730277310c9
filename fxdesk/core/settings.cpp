/*
 * Lets the user choose the printer type and edit the device name, then stores both in the
 * configuration and saves it. The dialog works on a copy of the device name and on the selection
 * in the list, so the configuration stays untouched until the window has ended with something
 * other than Esc.
 */
#include "fxdesk/core/settings.h"

#include <string>

#include "common/ui/controls.h"
#include "common/ui/screen.h"
#include "fxdesk/core/config.h"
#include "fxdesk/core/session.h"
#include "fxdesk/features/messages.h"

namespace fxdesk {

namespace {
// Types count from 1, so the items are 769 to 776 and 768 itself belongs to none.
constexpr uint16_t kFirstPrinterItem = 768;
constexpr uint16_t kDeviceItem = 606;
constexpr uint16_t kPrinterHelp = 0x1093, kDeviceHelp = 0x1094;
} // namespace

uint16_t SettingsDialog() {
    FxdeskConfig& config = session.config;
    std::string device = cas::fieldText(config.printerDevice);
    uint16_t chosen = 0;
    uint16_t result = 0;
    {
        // The window and its controls live only in this block; the device text, choice and result
        // are declared outside because they are used after it ends.
        ui::Window w(*session.screen, ui::Window::Centred{}, 40, 16, ui::colours.dialog);
        ui::Control printers(w, 2, 2, ui::kRadioGroup, ui::colours.dialog, ui::colours.focus,
                             ResourceText(12, 0));
        const int current = printerTypeIndex(config);
        for (int type = 1; type <= kPrinterTypes; ++type) {
            printers.addItem(uint16_t(kFirstPrinterItem + type), ResourceText(13, type))
                .setHint(ResourceText(12, 1))
                .setHelpId(kPrinterHelp);
            if (type == current) printers.setFlags(ui::kItemSelected);
        }
        // The field keeps room for the NUL of its 80 bytes.
        ui::Control field(w, 2, 10, ui::kInputField, ui::colours.control, ui::colours.focus);
        field.addItem(kDeviceItem, ResourceText(12, 2))
            .setValueBuffer(&device)
            .setHint(ResourceText(12, 3))
            .setHelpId(kDeviceHelp)
            .setSizes(13, uint8_t(kPathLimit));
        ui::Control save(w, 6, 12, ui::kPushButton, ui::colours.control, ui::colours.focus);
        save.addItem(ui::kEnter, ResourceText(12, 4)).setHint(t5(214));
        ui::Control cancel(w, 22, 12, ui::kPushButton, ui::colours.control, ui::colours.focus);
        cancel.addItem(ui::kEsc, t5(98)).setHint(t5(217));
        result = w.run();
        for (const ui::Item* it = printers.first; it; it = it->next)
            if (it->selected()) chosen = it->id;
    }
    if (result == ui::kEsc) return 512;
    // `chosen` is still 0 when no item was selected, and the stored type then stays. Item 770
    // gives type 2.
    if (chosen > kFirstPrinterItem) config.printerType = uint16_t(chosen - kFirstPrinterItem);
    cas::setField(config.printerDevice, device);
    SaveConfig();
    return 512;
}

} // namespace fxdesk
