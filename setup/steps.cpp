/*
 * Leads the user through the installer's windows, then carries out the installation they describe.
 * runSteps goes forward on kDone and back otherwise. A step builds its own StepWindow, lets
 * runStep reduce the window's result to kDone or kCancelled, and stores its choices in the shared
 * Installation after OK, so a cancelled window leaves that state alone. Some steps also define
 * template symbols that later select lines. install needs the finished choices: it prepares the
 * copy from them before it writes anything.
 */
#include "setup/steps.h"

#include <algorithm>
#include <memory>

#include "common/ui/controls.h"
#include "setup/copy.h"
#include "setup/screens.h"

namespace setup {

namespace {

constexpr uint16_t kDirectoryField = 516;
constexpr uint16_t kOptionC = 541, kOptionS = 542, kOptionH = 543;
// A list row's id is this base plus the drive number, so D: is 1024 + 3 = 1027 and sourceStep
// subtracts the base again.
constexpr uint16_t kFirstDriveRow = 1024;
constexpr uint16_t kPopupHelp = 4098, kKindHelp = 4099, kNetworkHelp = 4100, kDirectoryHelp = 4101;
constexpr size_t kDirectoryLength = 80, kLoginLength = 80;

// Both ends are included: 0 to 5 gives six lines. A `last` below `first` gives none.
std::vector<std::string> tableLines(int table, int first, int last) {
    std::vector<std::string> lines;
    for (int i = first; i <= last; ++i) lines.push_back(text(table, i));
    return lines;
}

// Runs a step's window until OK or Cancel: the Help button and F1 show help inside the loop.
// Enter on one of the step's items (their ids lie above 512) is OK as well.
uint16_t runStep(ui::Window& w, uint16_t focus = 0) {
    for (;;) {
        const uint16_t result = w.run(focus);
        if (result == kOkButton || result > ui::kWindowDone) return kDone;
        if (result == kCancelButton || result == 0) return kCancelled;
        // The start item counts for the first run only; a round that ended in neither OK nor
        // Cancel continues with 0.
        focus = 0;
    }
}

// The radio button chosen in `group`, or `otherwise`.
uint16_t chosen(const ui::Control& group, uint16_t otherwise) {
    // The first selected item wins. With none selected the caller's present value comes back, so a
    // stored choice is not lost.
    for (const ui::Item* it = group.first; it; it = it->next)
        if (it->selected()) return it->id;
    return otherwise;
}

// The flag has to follow addItem directly, while this item is the latest one in the group.
void addRadio(ui::Control& group, uint16_t id, const std::string& label, uint16_t current) {
    group.addItem(id, label);
    if (id == current) group.setFlags(ui::kItemSelected);
}

} // namespace

// Fills the shared ui::colours, so call it before a step opens: the steps pass these values to
// their controls on creation. The colour set is written in full first; black-and-white replaces
// six roles and keeps the desktop and both menu bar values.
void chooseColours(bool blackAndWhite) {
    ui::colours.desktop = 0x1F;
    ui::colours.dialog = 0x1F;
    ui::colours.control = 0x70;
    ui::colours.focus = 0x7F;
    ui::colours.menuBar = 0x70;
    ui::colours.menuBarFocus = 0x0F;
    ui::colours.hotKey = 0x3F;
    ui::colours.disabled = 0x78;
    ui::colours.fieldSelection = 0x2F;
    if (blackAndWhite) {
        ui::colours.dialog = 0x7F;
        ui::colours.control = 0x0F;
        ui::colours.focus = 0x70;
        ui::colours.hotKey = 0x4F;
        ui::colours.disabled = 0x70;
        ui::colours.fieldSelection = 0x0F;
    }
    // Comes last, when the roles have their final values.
    ui::adoptStyleColours();
}

std::string memoryLine(bool s, bool c, bool h) {
    // Whole tenths avoid floating point: 356 becomes "35" + "." + "6", and 40 becomes "4.0".
    const int tenths = popupMemoryTenths(s, c, h);
    return formatText(text(19, 1), {std::to_string(tenths / 10) + "." + std::to_string(tenths % 10)});
}

uint16_t welcomeStep(ui::Screen& desktop) {
    StepWindow w(desktop, 60, 13);
    w.writeLines(1, tableLines(7, 0, 5), true);
    w.addButtons(8, okCancel(text(7, 7)));
    return runStep(w.window());
}

uint16_t kindStep(ui::Screen& desktop, Installation& installation) {
    StepWindow w(desktop, 60, 11);
    w.writeLines(1, {text(16, 0)});
    ui::Control& kinds = w.own(
        ui::Control::create(w.window(), 4, 3, ui::kRadioGroup, ui::colours.dialog, ui::colours.focus));
    kinds.setHint(text(16, 3)).setHelpId(kKindHelp);
    addRadio(kinds, kSharedInstall, text(16, 2), installation.kind);
    addRadio(kinds, kLocalInstall, text(16, 1), installation.kind);
    w.addButtons(6, okCancelHelp(text(16, 3)), kKindHelp);
    const uint16_t result = runStep(w.window());
    if (result != kDone) return result;
    // Stored after OK only. The symbol defined next decides which `$if(Shared_Inst)` or
    // `$if(Local_Inst)` lines survive.
    installation.kind = chosen(kinds, installation.kind);
    installation.templates.defineSymbol(installation.kind == kSharedInstall ? "Shared_Inst" : "Local_Inst");
    return kDone;
}

uint16_t sourceStep(ui::Screen& desktop, Installation& installation) {
    int last = 0;
    // Finds the highest existing drive, not the number of drives. With only A: and C: present
    // `last` is 2, and B: is listed too; with none found A: is still offered.
    for (int d = 0; d < 26; ++d)
        if (dos::driveExists(static_cast<uint8_t>(d))) last = d;
    StepWindow w(desktop, 44, 16);
    w.writeLines(1, {text(14, 0)});
    ui::Control& drives =
        w.own(ui::Control::create(w.window(), 10, 3, ui::kListBox, ui::colours.control, ui::colours.focus));
    drives.setHint(text(14, 1));
    for (int d = 0; d <= last; ++d) {
        std::string row = "   ?:             ";
        // Index 3 is the question mark of the pattern, so d = 2 turns the row into "   C:".
        row[3] = static_cast<char>('A' + d);
        drives.addItem(static_cast<uint16_t>(kFirstDriveRow + d), row);
    }
    // The first size follows the list up to six: three drives give 3, twenty-six give 6.
    drives.setSizes(static_cast<uint8_t>(std::min(last + 1, 6)), 20);
    w.addButtons(11, okCancel(text(14, 1)));
    // A stored drive beyond the list is pulled back to the last row, so the start id belongs to an
    // existing item.
    const uint16_t start = static_cast<uint16_t>(kFirstDriveRow + std::min(installation.sourceDrive, last));
    drives.select(start);
    const uint16_t result = runStep(w.window(), start);
    if (result != kDone) return result;
    // Without a current row the earlier source drive stays. Otherwise row id 1025 gives drive 1,
    // which is B:.
    if (drives.current && drives.current->id >= kFirstDriveRow)
        installation.sourceDrive = drives.current->id - kFirstDriveRow;
    return kDone;
}

uint16_t directoryStep(ui::Screen& desktop, Installation& installation) {
    // The field edits this buffer through a pointer. It is declared before the window so that it
    // outlives it, and the installation sees the text only after OK.
    std::string typed = kDefaultDirectory;
    StepWindow w(desktop, 64, 11);
    w.writeLines(1, tableLines(15, 0, 1));
    ui::Control& field = w.own(
        ui::Control::create(w.window(), 2, 4, ui::kInputField, ui::colours.control, ui::colours.focus));
    field.addItem(kDirectoryField, text(15, 2))
        .setValueBuffer(&typed)
        .setHint(text(15, 3))
        .setHelpId(kDirectoryHelp)
        .setSizes(46, static_cast<uint8_t>(kDirectoryLength));
    w.addButtons(6, okCancelHelp(text(15, 3)), kDirectoryHelp);
    if (runStep(w.window(), kDirectoryField) != kDone) return kCancelled;
    installation.productDirectory = dos::asciiUpper(typed);
    installation.templates.defineSymbol("DosOnly");
    return kDone;
}

uint16_t popupStep(ui::Screen& desktop, Installation& installation) {
    StepWindow w(desktop, 60, 14, text(9, 0));
    w.writeLines(1, tableLines(9, 1, 2));
    ui::Control& options = w.own(
        ui::Control::create(w.window(), 6, 4, ui::kCheckGroup, ui::colours.dialog, ui::colours.focus));
    options.setHint(text(9, 6)).setHelpId(kPopupHelp);
    // `initial`, `ids` and the texts from 3 on run in the same order, C, S, H; a change to one
    // needs the same change in the others.
    const bool initial[] = {installation.popupC, installation.popupS, installation.popupH};
    const uint16_t ids[] = {kOptionC, kOptionS, kOptionH};
    for (int i = 0; i < 3; ++i) {
        options.addItem(ids[i], text(9, 3 + i));
        if (initial[i]) options.setFlags(ui::kItemSelected);
    }
    ui::Window& window = w.window();
    // Rewritten whenever the group comes back to an item, so a changed box shows at once.
    auto update = [&window](ui::Control& group) {
        window.moveTo(6, 8);
        window.setColour(ui::colours.dialog);
        // memoryLine takes S before C, unlike the arrays above.
        window.write(memoryLine(group.findItem(kOptionS).selected(), group.findItem(kOptionC).selected(),
                                group.findItem(kOptionH).selected()));
    };
    for (ui::Item* it = options.first; it; it = it->next) it->onSelect = update;
    // Draws the line once now, since the callbacks run only when an item is selected.
    update(options);
    w.addButtons(10, okCancelHelp(text(9, 6)), kPopupHelp);
    const uint16_t result = runStep(window);
    if (result != kDone) return result;
    installation.popupC = options.findItem(kOptionC).selected();
    installation.popupS = options.findItem(kOptionS).selected();
    installation.popupH = options.findItem(kOptionH).selected();
    return kDone;
}

uint16_t networkStep(ui::Screen& desktop, Installation& installation) {
    // Lives outside the loop, so the radio button picked last is chosen again when the window is
    // rebuilt after a cancelled login name.
    uint16_t choice = installation.network;
    for (;;) {
        uint16_t result = kCancelled;
        {
            StepWindow w(desktop, 60, 13, text(11, 0));
            w.writeLines(1, tableLines(11, 1, 2));
            ui::Control& types = w.own(
                ui::Control::create(w.window(), 6, 4, ui::kRadioGroup, ui::colours.dialog, ui::colours.focus));
            types.setHint(text(11, 8)).setHelpId(kNetworkHelp);
            // Needs consecutive ids from kIpxSpx to kNetBiosLm, with their labels at texts 3 to 6
            // in the same order; `kSymbols` below is indexed the same way.
            for (uint16_t id = kIpxSpx; id <= kNetBiosLm; ++id) addRadio(types, id, text(11, 3 + (id - kIpxSpx)), choice);
            w.addButtons(9, okCancelHelp(text(11, 8)), kNetworkHelp);
            result = runStep(w.window());
            choice = chosen(types, choice);
        }
        if (result != kDone) return result;
        // The window above is already closed when this prompt opens. Only a local NetBIOS
        // installation is asked for a login name.
        if (choice == kNetBios && installation.kind == kLocalInstall &&
            !askInput(desktop, text(11, 7), kLoginLength, installation.loginName))
            continue; // Esc on the login name: back to the network types
        installation.network = choice;
        static constexpr const char* kSymbols[] = {"IPX/SPX", "NetBIOS", "NetBIOS3COM", "NetBIOSLM"};
        installation.templates.defineSymbol(kSymbols[choice - kIpxSpx]);
        return kDone;
    }
}

bool runSteps(ui::Screen& desktop, Installation& installation) {
    int step = 1;
    for (;;) {
        // Read afresh each round, because step 2 can change the kind. Only the moves out of steps
        // 4 and 6 depend on it.
        const bool local = installation.kind == kLocalInstall;
        uint16_t result = kCancelled;
        switch (step) {
        case 1: result = welcomeStep(desktop); break;
        case 2: result = kindStep(desktop, installation); break;
        case 3: result = sourceStep(desktop, installation); break;
        case 4: result = directoryStep(desktop, installation); break;
        case 5: result = popupStep(desktop, installation); break;
        default: result = networkStep(desktop, installation); break;
        }
        if (result == kDone) {
            if (step == 6) return true;
            // The pop-up step is for local installations only: a shared one goes 1, 2, 3, 4, 6,
            // and Cancel on 6 returns to 4.
            step = step == 4 && !local ? 6 : step + 1;
        } else {
            if (step == 1) return false;
            step = step == 6 && !local ? 4 : step - 1;
        }
    }
}

void install(ui::Screen& desktop, Installation& installation) {
    installation.prepareCopy();
    const std::string& directory = installation.productDirectory;
    ScreenDialogs dialogs(desktop);
    if (makeDirectories(directory) != dos::kOk) dialogs.message(formatText(text(13, 0), {directory}));
    if (installation.kind == kSharedInstall) {
        const std::string file = directory + "\\NDXSETUP.DOC";
        dos::Handle out = 0;
        if (dos::create(file, 0, out) != dos::kOk) {
            dialogs.message(formatText(text(13, 0), {file}));
            return;
        }
        // The file holds the network's position counted from kIpxSpx, low byte first: kIpxSpx
        // gives 00 00, the next id 01 00.
        const uint16_t word = static_cast<uint16_t>(installation.network - kIpxSpx);
        const uint8_t bytes[2] = {static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)};
        size_t written = 0;
        const bool ok = dos::write(out, bytes, 2, written) == dos::kOk && written == 2;
        // A short write counts as failure. close stands first in the condition so that the handle
        // is released even when the write failed.
        if (dos::close(out) != dos::kOk || !ok) {
            dialogs.message(formatText(text(13, 1), {"NDXSETUP.DOC"}));
            return;
        }
    }
    dialogs.startProgress(1);
    const uint16_t copied = copyDisks(installation, dialogs);
    // Closed before the result is looked at, so the window also disappears after a failed copy.
    // Such a copy gets neither the closing window nor batch files.
    dialogs.closeProgress();
    if (copied != kDone) return;
    {
        std::vector<std::string> lines = {text(12, 1)};
        if (installation.kind == kSharedInstall) lines.insert(lines.end(), {"", text(12, 2), text(12, 3)});
        // Height and button row follow the text: one line gives height 7 with the button on row 3,
        // four lines give 10 and row 6.
        StepWindow w(desktop, 60, static_cast<int>(lines.size()) + 6, text(12, 0));
        w.writeLines(1, lines, true);
        w.addButtons(static_cast<int>(lines.size()) + 2, {{kOkButton, text(2, 4), text(2, 5)}});
        w.window().run();
    }
    if (installation.kind == kLocalInstall) writeBatchFiles(installation, dialogs);
    // Takes down a working window that may still be up after the batch files.
    dialogs.closeProgress();
}

} // namespace setup
