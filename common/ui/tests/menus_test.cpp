// Menus: the bar and its pull-downs driven through key scripts, with the screen looked at each
// time a key is read.
#include <functional>
#include <string>
#include <vector>

#include "common/ui/controls.h"
#include "common/ui/hint.h"
#include "common/ui/tests/fixture.h"

namespace {

using uitest::attrAt;
using uitest::text;

// What the screen showed each time a control read an event.
struct Shot {
    std::vector<std::string> rows;
    std::string row(int r) const { return rows[r]; }
};
std::vector<Shot> shots;
int shotRows = 25;

uint16_t watchingReader(ui::Screen& window, uint16_t itemId) {
    Shot s;
    for (int r = 0; r < shotRows; ++r) s.rows.push_back(text(0, r, 80));
    shots.push_back(s);
    return ui::readEvent(window, itemId);
}

class MenuTest : public uitest::DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        shots.clear();
        shotRows = 25;
    }
    // Watch the screen from now on (controls reset the reader when they are made).
    void watch() { ui::eventReader = watchingReader; }
};

// A desktop: a bar on the top row with four menus, and an input field further down.
struct Desk {
    ui::Screen screen;
    ui::Control bar{screen, 0, 0, ui::kMenuBar, 0x70, 0x0F};
    ui::Control file{screen, 0, 0, ui::kPullDown, 0x70, 0x0F};
    ui::Control recent{screen, 0, 0, ui::kPullDown, 0x70, 0x0F};
    ui::Control edit{screen, 0, 0, ui::kPullDown, 0x70, 0x0F};
    ui::Control view{screen, 0, 0, ui::kPullDown, 0x70, 0x0F};
    std::string name = "abc";
    ui::Control field{screen, 10, 12, ui::kInputField, 0x70, 0x0F};
    int toolsRuns = 0;

    Desk() {
        screen.clear();
        bar.addItem(501, "~File")
            .setSubmenu(&file)
            .setHint("Work with fax files")
            .addItem(502, "~Edit")
            .setSubmenu(&edit)
            .addSeparator()
            .addItem(503, "~Tools")
            .setAction([this](ui::Control&) -> uint16_t {
                ++toolsRuns;
                return 700;
            })
            .addItem(504, "~View")
            .setSubmenu(&view);
        file.setHint("File commands");
        file.addItem(601, "~New")
            .setHint("Start a new fax")
            .addItem(602, "~Save")
            .addItem(603, "~Open")
            .setSubmenu(&recent)
            .addSeparator()
            .addItem(604, "~Send")
            .addItem(605, "~Print")
            .setFlags(ui::kItemDisabled)
            .addItem(606, "E~xit");
        recent.addItem(611, "~One").addItem(612, "~Two");
        edit.addItem(621, "~Copy").addItem(622, "~Paste");
        view.addItem(631, "~List").addItem(632, "~Details");
        field.addItem(600, "~Name ").setValueBuffer(&name).setSizes(10, 10);
    }
};

TEST_F(MenuTest, KeysOpenMoveAndChoose) {
    struct Case {
        const char* keys;
        uint16_t result;
    };
    const Case cases[] = {
        {"{A-F}{Down}{Enter}", 602},         // Alt+F opens File although the field has the focus
        {"{F10}{Enter}{Enter}", 601},        // F10 reaches the bar, Enter opens, Enter chooses
        {"{F10}{Down}{Enter}", 601},         // Down opens too
        {"{F10}{Space}{Enter}", 601},        // Space opens the first entry
        {"{F10}{Right}{Enter}{Enter}", 621}, // Right moves on the bar
        {"{F10}{Left}{Enter}{Enter}", 631},  // Left wraps to the last entry
        {"{F10}e{Down}{Enter}", 622},        // a letter opens its entry
        {"{A-F}{Right}{Enter}", 621},        // Right in a pull-down opens the next one
        {"{A-V}{Right}{Enter}", 601},        // from the last entry it wraps to the first
        {"{A-E}{Left}{Enter}", 601},
        {"{A-E}{Right}{Enter}", 700},   // the neighbour acts only on Enter: its action's command
        {"{A-F}{End}{Up}{Enter}", 604}, // the disabled entry is passed over
        {"{A-F}{Up}{Up}{Enter}", 604},  // Up wraps to the last entry first
        {"{A-F}{PgDn}{PgUp}{Enter}", 601},
        {"{A-F}s", 602},                        // two entries with S: the next after New
        {"{A-F}{Down}{Down}s", 604},            // after Open: Send
        {"{A-F}{End}s", 602},                   // after Exit it wraps to Save
        {"{A-F}p{Esc}{Esc}", 27},               // the disabled Print answers to nothing
        {"{A-F}o{Down}{Enter}", 612},           // a submenu opens beside its entry
        {"{A-F}o{Esc}{Esc}{Esc}", 27},          // each Esc closes one level
        {"{A-F}o{Left}{Down}{Enter}", 604},     // Left in a submenu stays in its parent
        {"{A-F}{Tab}{Tab}{S-Tab}{Enter}", 602}, // Tab and Shift-Tab move like Down and Up
        {"{F10}x{Esc}", 27},                    // a letter no entry has is ignored
        {"{A-F}{F10}{Enter}{Enter}", 601},      // F10 in a pull-down goes back to the bar
        {"{A-F}{A-E}{Enter}", 621},             // another Alt-letter opens that menu
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        keys(c.keys);
        Desk d;
        EXPECT_EQ(d.screen.run(600), c.result);
        EXPECT_EQ(d.name, "abc");
        ui::stopMouse();
    }
}

TEST_F(MenuTest, EscapeClosesThePullDownThenLeavesTheBar) {
    keys("{A-E}{Esc}{Esc}");
    Desk d;
    watch();
    EXPECT_EQ(d.screen.run(600), 27);
    ASSERT_EQ(shots.size(), 3u);
    // Open: Edit's pull-down below its entry.
    EXPECT_EQ(shots[1].row(0).substr(0, 28), " File  Edit  \xB3  Tools  View ");
    EXPECT_EQ(shots[1].row(1).substr(6, 9), "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF");
    EXPECT_EQ(shots[1].row(2).substr(6, 9), "\xB3 Copy  \xB3");
    // After the first Esc the pull-down is gone and the bar is still waiting on Edit.
    EXPECT_EQ(shots[2].row(1), std::string(80, ' '));
    EXPECT_EQ(shots[2].row(2), std::string(80, ' '));
    EXPECT_EQ(attrAt(8, 0), 0x70); // the bar lost its focus with the second Esc
}

TEST_F(MenuTest, EntriesAreDrawnWithTheirColoursAndHints) {
    keys("{A-F}{Down}{End}{Esc}{Esc}");
    Desk d;
    ui::setHintScreen(&d.screen);
    std::vector<std::vector<uint8_t>> attrs;
    static std::function<void()> look;
    look = [&] {
        attrs.push_back({attrAt(1, 0), attrAt(2, 0), attrAt(7, 0), attrAt(2, 2), attrAt(3, 2), attrAt(2, 7),
                         attrAt(2, 3)});
    };
    ui::eventReader = [](ui::Screen& w, uint16_t id) {
        look();
        return watchingReader(w, id);
    };
    EXPECT_EQ(d.screen.run(600), 27);
    ASSERT_EQ(shots.size(), 5u);
    const uint8_t hotB = ui::hotOn(0x0F), hotA = ui::hotOn(0x70), off = ui::disabledOn(0x70);
    // File open with New current: the bar entry keeps colour B, the row of New too.
    EXPECT_EQ(attrs[1], (std::vector<uint8_t>{hotB, 0x0F, hotA, hotB, 0x0F, off, hotA}));
    EXPECT_EQ(shots[1].row(24).substr(0, 16), "Start a new fax ");
    EXPECT_EQ(shots[2].row(24), "File commands" + std::string(67, ' ')); // the control's default
    EXPECT_EQ(shots[1].row(5).substr(0, 9), "\xC3\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xB4");
    EXPECT_EQ(shots[1].row(7).substr(0, 9), "\xB3 Print \xB3");
    // On the bar again after Esc: its own hint.
    EXPECT_EQ(shots[4].row(24).substr(0, 20), "Work with fax files ");
}

TEST_F(MenuTest, APullDownLowOnTheScreenIsCutToTheFirst25RowsAndScrolls) {
    for (bool tall : {false, true}) {
        SCOPED_TRACE(tall);
        keys("{F10}{Enter}{Down}{Down}{Down}{End}{Up}{Home}{Enter}");
        ui::Screen screen;
        if (tall) {
            ASSERT_EQ(screen.tallMode(), 50);
        }
        screen.clear();
        shotRows = screen.rows();
        ui::Control bar(screen, 0, 19, ui::kMenuBar, 0x70, 0x0F);
        ui::Control menu(screen, 0, 0, ui::kPullDown, 0x70, 0x0F);
        bar.addItem(501, "~Long").setSubmenu(&menu);
        for (int i = 0; i < 10; ++i)
            menu.addItem(static_cast<uint16_t>(701 + i), "Entry " + std::to_string(i));
        shots.clear();
        watch();
        EXPECT_EQ(screen.run(), 701);
        ASSERT_EQ(shots.size(), 9u);
        auto page = [&](int shot) {
            std::string shown;
            for (int r = 21; r <= 23; ++r) shown += shots[shot].row(r).substr(2, 7) + "|";
            return shown;
        };
        EXPECT_EQ(shots[2].row(20).substr(0, 11), "\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF");
        EXPECT_EQ(shots[2].row(24).substr(0, 11), "\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9");
        EXPECT_EQ(page(2), "Entry 0|Entry 1|Entry 2|");
        EXPECT_EQ(page(5), "Entry 1|Entry 2|Entry 3|"); // the fourth Down scrolls by one
        EXPECT_EQ(page(6), "Entry 7|Entry 8|Entry 9|"); // End shows the last page
        EXPECT_EQ(page(7), "Entry 7|Entry 8|Entry 9|");
        EXPECT_EQ(page(8), "Entry 0|Entry 1|Entry 2|");
        if (tall) {
            EXPECT_EQ(shots[2].row(25), std::string(80, ' '));
        }
        ui::stopMouse();
    }
}

TEST_F(MenuTest, TheMouseOpensChoosesAndCloses) {
    struct Case {
        const char* keys;
        uint16_t result;
    };
    const Case cases[] = {
        {"{click 2 0}{click 3 3}", 602},            // the bar entry, then Save
        {"{click 2 0}{click 9 0}{click 9 2}", 621}, // another bar entry opens its menu instead
        {"{click 2 0}{click 3 0}{Enter}", 601},     // the entry that opened it is ignored
        {"{click 2 0}{click 3 5}{Enter}", 601},     // the separator row: ignored
        {"{click 2 0}{click 70 20}{Esc}", 27},      // elsewhere: closed, the bar waits
        {"{click 2 0}{click 3 4}{click 9 6}", 612}, // Open's submenu, then Two
        {"{click 2 0}{dclick 3 6}", 604},           // a double click chooses too
        {"{F10}{dclick 9 0}{Enter}", 621},          // a double click on the bar opens
        {"{click 30 0}{Esc}", 27},                  // past the last entry: not the bar
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        keys(c.keys);
        Desk d;
        EXPECT_EQ(d.screen.run(600), c.result);
        ui::stopMouse();
    }
}

TEST_F(MenuTest, ActionRoutinesAnswerWithTheNextEvent) {
    // A pull-down entry's action closes its menu with Esc; the bar's action gives a command.
    keys("{A-F}{Enter}{A-T}");
    Desk d;
    int runs = 0;
    d.file.findItem(601).action = [&](ui::Control& menu) -> uint16_t {
        ++runs;
        EXPECT_EQ(&menu, &d.file);
        return ui::kEsc;
    };
    EXPECT_EQ(d.screen.run(600), 700);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(d.toolsRuns, 1);
}

TEST_F(MenuTest, EmptyAndDisabledMenus) {
    // An empty pull-down closes at once; a bar whose entries are all disabled ends like Esc.
    keys("{A-F}{Esc}");
    {
        Desk d;
        d.file.clearItems();
        EXPECT_EQ(d.screen.run(600), 27);
    }
    keys("{F10}");
    {
        ui::Screen screen;
        ui::Control bar(screen, 0, 0, ui::kMenuBar, 0x70, 0x0F);
        bar.addItem(501, "~Off").setFlags(ui::kItemDisabled);
        std::string v;
        ui::Control field(screen, 1, 5, ui::kInputField, 0x70, 0x0F);
        field.addItem(600, "V ").setValueBuffer(&v).setSizes(5, 5);
        EXPECT_EQ(screen.run(600), 27);
    }
}

TEST_F(MenuTest, APullDownInTheFocusOrderOpensWhenTabReachesIt) {
    keys("{Tab}{Down}{Enter}");
    ui::Screen screen;
    screen.clear();
    std::string v;
    ui::Control field(screen, 1, 1, ui::kInputField, 0x70, 0x0F);
    field.addItem(600, "V ").setValueBuffer(&v).setSizes(5, 5);
    ui::Control menu(screen, 1, 3, ui::kMenu, 0x70, 0x0F);
    menu.addItem(801, "~First").addItem(802, "~Second");
    EXPECT_EQ(screen.run(), 802);
    EXPECT_EQ(text(1, 3, 1), " "); // never drawn by the dialog: closed, it leaves nothing
}

TEST_F(MenuTest, APushButtonOpensItsPullDownBelowIt) {
    keys("{Enter}{Down}{Enter}");
    ui::Screen screen;
    ui::Window w(screen, ui::Window::Centred{}, 40, 10, 0x30);
    ui::Control menu(w, 0, 0, ui::kPullDown, 0x70, 0x0F);
    menu.addItem(801, "~First").addItem(802, "~Second");
    ui::Control button(w, 4, 2, ui::kPushButton, 0x70, 0x0F);
    button.addItem(800, "~More").setSubmenu(&menu);
    watch();
    EXPECT_EQ(w.run(800), 802);
    ASSERT_GE(shots.size(), 2u);
    EXPECT_EQ(shots[1].row(w.top() + 4).substr(w.left() + 4, 10), "\xB3 First  \xB3");
}

} // namespace
