// A sample dialog for the headless screen test: an input field, check boxes, radio buttons and
// push buttons on a desktop, with the hint line below. Prints what was chosen.
#include <cstdio>
#include <string>

#include "common/ui/controls.h"
#include "common/ui/resource.h"
#include "common/ui/screen.h"
#include "common/ui/tests/demo_colours.h"
#include "host/dos/dos.h"

int main(int argc, char** argv) {
    dos::init(argc, argv);
    ui::Screen screen;
    ui::startMouse();

    uidemo::useColourSet();
    ui::style.selectionMarkers = true;

    ui::ResourceFile& rsc = ui::ResourceFile::open(&screen, 0, 1006, 100, 109, nullptr, "UIDEMO.RSC");
    // The dialog's own texts come from group 1; the button labels and their hints are read from
    // group 0 below.
    auto t = [&](int index) { return rsc.text(1, index); };

    ui::Screen::cursorOff();
    screen.fillRow(0, 0, 80, ui::colours.menuBar, ' ');
    screen.setColour(ui::colours.menuBar);
    screen.moveTo(0, 0);
    screen.write(t(15));
    // Leaves out row 0, the bar, and the last row, which is kept for the hint line.
    for (int row = 1; row < screen.rows() - 1; ++row) screen.fillRow(0, row, 80, ui::colours.desktop, 0xB1);

    std::string name = "Your name";
    uint16_t result;
    {
        // The window and its controls live in this block, so they are gone before the mouse stops
        // and the resource file is released.
        ui::Window w(screen, ui::Window::Centred{}, 56, 16, ui::colours.dialog, t(0));
        ui::Control field(w, 2, 1, ui::kInputField, ui::colours.control, ui::colours.focus);
        // The field works on `name` through a pointer, so the string has to outlive the control.
        field.addItem(600, t(1)).setValueBuffer(&name).setHint(t(2)).setSizes(24, 40);
        ui::Control checks(w, 2, 4, ui::kCheckGroup, ui::colours.dialog, ui::colours.focus, t(3));
        // Each setHint follows the addItem it belongs to, so the order of the chain matters.
        checks.addItem(801, t(4)).setHint(t(7)).addItem(802, t(5)).setHint(t(8)).addItem(803, t(6)).setHint(
            t(9));
        ui::Control radios(w, 30, 4, ui::kRadioGroup, ui::colours.dialog, ui::colours.focus, t(10));
        radios.setHint(t(14));
        radios.addItem(901, t(11)).addItem(902, t(12)).addItem(903, t(13));
        ui::Control ok(w, 14, 11, ui::kPushButton, ui::colours.control, ui::colours.focus);
        // 13 and 27 are the ASCII codes of Enter and Esc, and serve as the item ids of the two
        // buttons.
        ok.addItem(13, rsc.text(0, 12)).setHint(rsc.text(0, 13));
        ui::Control cancel(w, 30, 11, ui::kPushButton, ui::colours.control, ui::colours.focus);
        cancel.addItem(27, rsc.text(0, 14)).setHint(rsc.text(0, 15));
        result = w.run();
        // Printed inside the block because it still reads the controls. With no current radio
        // button the resolution is given as 0.
        std::printf("result=%u name=%s cover=%d log=%d print=%d resolution=%u\n", result, name.c_str(),
                    checks.findItem(801).selected(), checks.findItem(802).selected(),
                    checks.findItem(803).selected(), radios.current ? radios.current->id : 0);
    }
    ui::stopMouse();
    rsc.release();
    return 0;
}
