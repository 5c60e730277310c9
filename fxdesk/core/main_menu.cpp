#include "fxdesk/core/main_menu.h"

#include <initializer_list>

#include "common/ui/events.h"
#include "common/ui/screen.h"
#include "fxdesk/core/session.h"
#include "fxdesk/core/settings.h"
#include "fxdesk/features/messages.h"

namespace fxdesk {

ui::Control* fileMenu = nullptr;
ui::Control* faxMenu = nullptr;

namespace {

constexpr uint16_t kLeaveQuestion = 280;

struct Entry {
    uint16_t id; // 0: a separator
    int text, hint;
    uint16_t help;
};
constexpr Entry kSeparator{0, 0, 0, 0};

// The commands that work while the event list and the other windows are still to come; the
// rest are shown disabled.
bool available(uint16_t id) {
    return id == kCommandLeave || id == kCommandAbout || id == kCommandPrinterSetup;
}

void addEntries(ui::Control& menu, std::initializer_list<Entry> entries) {
    for (const Entry& e : entries) {
        if (e.id == 0) {
            menu.addSeparator();
            continue;
        }
        menu.addItem(e.id, ResourceText(5, e.text)).setHint(ResourceText(5, e.hint)).setHelpId(e.help);
        if (!available(e.id)) menu.setFlags(ui::kItemDisabled);
    }
}

void addSubmenu(ui::Control& menu, const Entry& e, ui::Control& submenu) {
    menu.addItem(e.id, ResourceText(5, e.text)).setHint(ResourceText(5, e.hint)).setSubmenu(&submenu);
    if (e.help) menu.setHelpId(e.help);
}

void drawDesktop(ui::Screen& screen) {
    for (int row = 1; row < screen.rows() - 1; ++row) screen.fillRow(0, row, 80, ui::colours.desktop, ' ');
}

// The bar's entry for an Alt-letter, or nullptr.
ui::Item* entryForKey(ui::Control& bar, uint16_t event) {
    uint16_t letter = event;
    ui::hotKeyOf(letter);
    for (ui::Item* it = bar.first; it; it = it->next)
        if (it->text && it->enabled() && it->hotKey == letter) return it;
    return nullptr;
}

} // namespace

MainMenu::MainMenu(ui::Screen& screen)
    : bar(screen, 0, 0, ui::kMenuBar, ui::colours.menuBar, ui::colours.menuBarFocus),
      files(screen, 0, 0, ui::kPullDown, ui::colours.menuBar, ui::colours.menuBarFocus),
      fax(screen, 0, 0, ui::kPullDown, ui::colours.menuBar, ui::colours.menuBarFocus),
      phonebook(screen, 0, 0, ui::kPullDown, ui::colours.menuBar, ui::colours.menuBarFocus),
      server(screen, 0, 0, ui::kPullDown, ui::colours.menuBar, ui::colours.menuBarFocus),
      administration(screen, 0, 0, ui::kPullDown, ui::colours.menuBar, ui::colours.menuBarFocus),
      status(screen, 0, 0, ui::kPullDown, ui::colours.menuBar, ui::colours.menuBarFocus),
      queues(screen, 0, 0, ui::kPullDown, ui::colours.menuBar, ui::colours.menuBarFocus) {
    addSubmenu(bar, {513, 169, 164, 0}, files);
    addSubmenu(bar, {515, 171, 166, 0}, fax);
    addSubmenu(bar, {514, 139, 135, 0}, phonebook);
    addSubmenu(bar, {517, 173, 168, 0}, server);
    addSubmenu(bar, {516, 172, 167, 0x1066}, queues);

    addEntries(files, {{562, 116, 108, 0x1038},
                       {571, 118, 110, 0x1039},
                       kSeparator,
                       {601, 122, 113, 0x1090},
                       {kCommandPrinterSetup, 124, 115, 0x1091},
                       {602, 123, 114, 0x1092},
                       kSeparator,
                       {kCommandAbout, 107, 105, 0x1040},
                       kSeparator,
                       {kCommandLeave, 106, 104, 0x1000}});
    // Printer settings run inside the menu; the dialog's 512 is the menu's next event.
    files.findItem(kCommandPrinterSetup).action = [](ui::Control&) { return SettingsDialog(); };
    addEntries(fax, {{520, 130, 125, 0x1001},
                     {521, 131, 126, 0x1032},
                     {563, 103, 127, 0x1033},
                     {569, 89, 128, 0x1034},
                     {600, 117, 109, 0x1035},
                     kSeparator,
                     {555, 119, 112, 0x1036},
                     kSeparator,
                     {570, 121, 111, 0x1037}});
    addEntries(phonebook, {{525, 170, 135, 0x1041}});
    addSubmenu(server, {526, 162, 160, 0x1044}, administration);
    addSubmenu(server, {527, 163, 161, 0x1045}, status);
    addEntries(administration, {{532, 150, 144, 0x1060},
                                {530, 149, 143, 0x1058},
                                {529, 147, 141, 0x1047},
                                {528, 146, 140, 0x1046},
                                {531, 148, 142, 0x1054},
                                {533, 151, 145, 0x10A1}});
    addEntries(status, {{534, 156, 152, 0x1064}, {535, 157, 153, 0x1065}});
    addEntries(queues, {{522, 136, 132, 0x1067}, {523, 137, 133, 0x1068}, {524, 138, 134, 0x1069}});
    fileMenu = &files;
    faxMenu = &fax;
}

MainMenu::~MainMenu() {
    fileMenu = faxMenu = nullptr;
}

void RunMainMenu() {
    ui::Screen& screen = *session.screen;
    MainMenu menu(screen);
    drawDesktop(screen);
    auto showBar = [&] {
        screen.moveTo(0, 0);
        menu.bar.draw(false);
    };
    showBar();
    for (;;) {
        const uint16_t event = ui::readEvent(screen, 0);
        uint16_t command = 0;
        screen.moveTo(0, 0);
        if (event == ui::kF10) {
            menu.bar.current = menu.bar.first;
            command = menu.bar.run(ui::kRunPlain, 0);
        } else if (ui::isMenuKey(event) && entryForKey(menu.bar, event)) {
            menu.bar.current = entryForKey(menu.bar, event);
            command = menu.bar.run(ui::kRunAct, 0);
        } else if (event == ui::kClick && menu.bar.hit(screen.mouseColumn(), screen.mouseRow(), true)) {
            command = menu.bar.run(ui::kRunAct, 0);
        } else if (event == ui::kEsc) {
            if (ShowMessage(ResourceText(5, kLeaveQuestion), kQuestion)) return;
            continue;
        }
        showBar();
        if (command == kCommandLeave) return;
        if (command == kCommandAbout) ShowAbout();
    }
}

} // namespace fxdesk
