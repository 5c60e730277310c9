// A sample desktop for the headless screen test: a menu bar over a data-source list of a
// hundred faxes and a list box of boards, with the hint line below. Prints every command
// chosen and, at the end, the current entries.
#include <cstdio>
#include <string>
#include <vector>

#include "common/ui/controls.h"
#include "common/ui/resource.h"
#include "common/ui/screen.h"
#include "common/ui/tests/demo_colours.h"
#include "host/dos/dos.h"

namespace {

constexpr int kFaxes = 100;
// Fax ids run from 2048 to 2147, clear of the menu commands (412 to 441) and the boards (601 to
// 603).
constexpr uint16_t kFirstFax = 2048;
constexpr uint16_t kExit = 430;

// fax() hands out c_str() pointers into these strings, so the vector is filled before the list is
// made and left unchanged afterwards.
std::vector<std::string> faxes;

// Turns a position into an id and a label. Outside 0 to 99 it returns null and leaves found
// untouched, which marks the end of the list in either direction.
const char* fax(int index, int& found) {
    if (index < 0 || index >= kFaxes) return nullptr;
    found = kFirstFax + index;
    return faxes[index].c_str();
}

} // namespace

int main(int argc, char** argv) {
    dos::init(argc, argv);
    ui::Screen screen;
    ui::startMouse();

    uidemo::useColourSet();
    // The captions stand on the desktop.
    ui::colours.caption = 0x1F;
    ui::colours.captionFocus = 0x1E;

    // Group 0 accepts any group. open() ends the process when no candidate loads, so the reference
    // needs no check.
    ui::ResourceFile& rsc = ui::ResourceFile::open(&screen, 0, 1006, 100, 109, nullptr, "UIDEMO.RSC");
    auto t = [&](int index) { return rsc.text(2, index); };
    for (int i = 0; i < kFaxes; ++i) {
        char line[120];
        // Text 31 serves as the format string, so it must hold one conversion that takes an int.
        std::snprintf(line, sizeof line, t(31), i + 1);
        faxes.push_back(line);
    }

    ui::Screen::cursorOff();
    // The last row is left out because it belongs to the hint line.
    for (int row = 0; row < screen.rows() - 1; ++row) screen.fillRow(0, row, 80, ui::colours.desktop, 0xB1);
    screen.fillRow(0, 0, 80, ui::colours.menuBar, ' ');

    // The lists first: the control made first has the focus when the loop starts.
    ui::Control queue(screen, 2, 3, ui::kDataList, ui::colours.control, ui::colours.focus, t(26));
    queue.setSizes(16, 40);
    // The ids -1 and -2 ask for the first and last fax. Otherwise the answer is the fax after id:
    // 2048 gives index 1, while 2147 gives index 100 and so null.
    queue.data.next = [](int id, int& found) {
        if (id == -1) return fax(0, found);
        if (id == -2) return fax(kFaxes - 1, found);
        return fax(id - kFirstFax + 1, found);
    };
    queue.data.previous = [](int id, int& found) { return fax(id - kFirstFax - 1, found); };
    ui::Control boards(screen, 52, 3, ui::kListBox, ui::colours.control, ui::colours.focus, t(27));
    boards.addItem(601, t(28)).setFlags(ui::kItemFixed).addItem(602, t(29)).addItem(603, t(30));

    const uint8_t a = ui::colours.menuBar, b = ui::colours.menuBarFocus;
    ui::Control bar(screen, 0, 0, ui::kMenuBar, a, b);
    ui::Control file(screen, 0, 0, ui::kPullDown, a, b);
    ui::Control view(screen, 0, 0, ui::kPullDown, a, b);
    ui::Control sort(screen, 0, 0, ui::kPullDown, a, b);
    file.addItem(420, t(2)).setHint(t(3)).addItem(421, t(4)).setHint(t(5)).addItem(422, t(6)).setHint(t(7));
    file.addSeparator().addItem(423, t(8)).setHint(t(9)).setFlags(ui::kItemDisabled);
    file.addItem(kExit, t(10)).setHint(t(11));
    sort.addItem(440, t(22)).addItem(441, t(23));
    view.addItem(431, t(14))
        .setHint(t(15))
        .addItem(432, t(16))
        .setHint(t(17))
        .addItem(433, t(18))
        .setHint(t(19));
    view.addSeparator().addItem(434, t(20)).setHint(t(21)).setSubmenu(&sort);
    bar.addItem(412, t(0)).setHint(t(1)).setSubmenu(&file);
    bar.addItem(413, t(12)).setHint(t(13)).setSubmenu(&view);
    bar.addItem(414, t(24)).setHint(t(25));

    uint16_t result;
    // Exit, 0 and 27 (Esc) end the loop. Any other command is printed and the same controls run
    // again, keeping their state.
    while ((result = screen.run()) != kExit && result != 0 && result != 27)
        std::printf("command=%u\n", result);
    // The queue may have no current entry, hence the empty text in that case.
    std::printf("result=%u queue=%s boards=%d\n", result, queue.current ? queue.current->label().data() : "",
                boards.countSelected());
    ui::stopMouse();
    rsc.release();
    return 0;
}
