// Dialogs and controls: the run loop, its dispatch and hot keys, mouse hits, and the simple
// controls, driven through the key script.
#include "common/ui/controls.h"

#include <vector>

#include "common/ui/tests/fixture.h"

namespace {

using uitest::attrAt;
using uitest::charAt;
using uitest::text;

using ControlTest = uitest::DialogTest;

// A dialog with an input field, a check-box group, a radio group and two buttons.
struct Dialog {
    ui::Screen screen;
    ui::Window w{screen, ui::Window::Centred{}, 50, 14, 0x30, " Test "};
    std::string name = "abc";
    ui::Control field{w, 2, 1, ui::kInputField, 0x70, 0x0F};
    ui::Control checks{w, 2, 4, ui::kCheckGroup, 0x30, 0x0F, "Options"};
    ui::Control radios{w, 24, 4, ui::kRadioGroup, 0x30, 0x0F, "~Speed"};
    ui::Control ok{w, 10, 10, ui::kPushButton, 0x70, 0x0F};
    ui::Control cancel{w, 24, 10, ui::kPushButton, 0x70, 0x0F};

    Dialog() {
        field.addItem(600, "~Name: ").setValueBuffer(&name).setSizes(10, 30);
        checks.addItem(801, "~Fax").addItem(802, "~Log").addItem(803, "~Print");
        radios.addItem(901, "Nor~mal").addItem(902, "F~ine").addItem(903, "S~uper");
        ok.addItem(13, "~OK");
        cancel.addItem(27, "~Cancel");
    }
    // Screen cell of inner (column, row).
    std::string at(int column, int row) const {
        return std::to_string(w.left() + column) + " " + std::to_string(w.top() + row);
    }
};

TEST_F(ControlTest, InputFieldEditing) {
    struct Case {
        const char* keys;
        uint16_t result;
        const char* value;
    };
    const Case cases[] = {
        {"{Enter}", 13, "abc"},          // Enter reaches the OK button
        {"xyz{Esc}", 27, "abc"},         // Esc keeps the caller's text
        {"xyz{Tab}{Esc}", 27, "xyz"},    // Tab copies it
        {"q{Enter}", 13, "q"},           // the first key replaces the text
        {"{Right}q{Enter}", 13, "abcq"}, // after a movement key it is added
        {"{Home}{Del}{End}{Bksp}Z{Enter}", 13, "bZ"},
        {"{Left}{Ins}QR{Enter}", 13, "abQR"}, // overwrite, then append at the end
        {"{Del}k{Enter}", 13, "k"},           // Del is no movement key: the text goes first
        {"{End}0123456789012345678901234567890{Enter}", 13, "abc012345678901234567890123456"},
        {"{F10}", 324, "abc"}, // no menu bar
        {"{Up}{Down}{PgDn}", ui::kPgDn, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        keys(c.keys);
        Dialog d;
        EXPECT_EQ(d.w.run(), c.result);
        EXPECT_EQ(d.name, c.value);
        ui::stopMouse();
    }
}

// Records the field as shown each time a key is read.
struct FieldWatch : ui::KeyFilter {
    int column = 0, row = 0;
    std::vector<std::string> shown;
    uint16_t filter(ui::Screen&, uint16_t event) override {
        shown.push_back(text(column, row, 10));
        return event;
    }
};

TEST_F(ControlTest, InputFieldScrollsToKeepTheCursorVisibleAndHidesSecretText) {
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden);
        keys("{End}defghijklm{Left}{Home}{Tab}{Esc}");
        Dialog d;
        if (hidden) d.field.first->flags |= ui::kItemHidden;
        FieldWatch watch;
        watch.column = d.w.left() + 8;
        watch.row = d.w.top() + 1;
        d.w.keyFilters[0] = &watch;
        EXPECT_EQ(d.w.run(), 27);
        EXPECT_EQ(d.name, "abcdefghijklm");
        ASSERT_EQ(watch.shown.size(), 15u);
        const std::vector<std::string> expected =
            hidden ? std::vector<std::string>{"...       ", "......... ", "......... ", "......... ",
                                              ".........."}
                   : std::vector<std::string>{"abc       ", "abcdefghi ", "bcdefghij ", "efghijklm ",
                                              "abcdefghij"};
        EXPECT_EQ(watch.shown[0], expected[0]);  // before the first key
        EXPECT_EQ(watch.shown[7], expected[1]);  // nine characters and the cursor cell
        EXPECT_EQ(watch.shown[8], expected[2]);  // the tenth scrolls by one
        EXPECT_EQ(watch.shown[11], expected[3]); // after "m"
        EXPECT_EQ(watch.shown[12], expected[3]); // Left stays inside
        EXPECT_EQ(watch.shown[13], expected[4]); // Home
        EXPECT_EQ(attrAt(watch.column, watch.row), 0x70);
    }
}

// A field as wide as its longest text (a date of ten characters) shows all of it while full.
TEST_F(ControlTest, AFullFieldAsWideAsItsTextShowsItWhole) {
    keys("{Tab}{Bksp}6{Tab}{Esc}");
    Dialog d;
    d.name = "12/24/2026";
    d.field.setSizes(10, 10);
    FieldWatch watch;
    watch.column = d.w.left() + 8;
    watch.row = d.w.top() + 1;
    d.w.keyFilters[0] = &watch;
    EXPECT_EQ(d.w.run(ui::kEsc), 27);
    EXPECT_EQ(d.name, "12/24/2026");
    ASSERT_EQ(watch.shown.size(), 5u);
    EXPECT_EQ(watch.shown[1], "12/24/2026"); // focused and full
    EXPECT_EQ(watch.shown[2], "12/24/202 "); // one gone: the cursor cell is back
    EXPECT_EQ(watch.shown[3], "12/24/2026");
}

TEST_F(ControlTest, DisabledButtonsArePassedOverBothWays) {
    for (bool backwards : {false, true}) {
        SCOPED_TRACE(backwards);
        keys(backwards ? "{S-Tab}{Enter}" : "{Tab}{Enter}");
        ui::Screen screen;
        ui::Window w(screen, ui::Window::Centred{}, 40, 8, 0x30);
        std::string value;
        ui::Control field(w, 1, 1, ui::kInputField, 0x70, 0x0F);
        field.addItem(600, "Value ").setValueBuffer(&value).setSizes(10, 10);
        ui::Control a(w, 1, 4, ui::kPushButton, 0x70, 0x0F);
        a.addItem(700, " A ").setFlags(ui::kItemDisabled);
        ui::Control b(w, 10, 4, ui::kPushButton, 0x70, 0x0F);
        b.addItem(701, " B ");
        // Forwards from the field B is pressed; backwards from B the field passes Enter on.
        EXPECT_EQ(w.run(backwards ? 701 : 0), backwards ? 13 : 701);
        ui::stopMouse();
    }
}

TEST_F(ControlTest, EnterThatOnlyADisabledButtonAnswersIsDropped) {
    keys("{Enter}{Esc}");
    Dialog d;
    d.ok.first->flags |= ui::kItemDisabled;
    EXPECT_EQ(d.w.run(), 27);
}

TEST_F(ControlTest, AControlWithNothingToRunEndsTheLoop) {
    keys("");
    Dialog d;
    d.field.first->flags |= ui::kItemDisabled;
    d.checks.clearItems();
    d.radios.clearItems();
    d.ok.first->flags |= ui::kItemDisabled;
    d.cancel.first->flags |= ui::kItemDisabled;
    EXPECT_EQ(d.w.run(), 0);
}

TEST_F(ControlTest, CheckBoxesToggleWithSpaceAndMoveWithTheCursorKeys) {
    keys("{Space}{Down}{Down}{Space}{Down}{Up}{Up}p{Enter}");
    Dialog d;
    EXPECT_EQ(d.w.run(801), 803); // Enter on a box returns its id; "p" only moved there
    EXPECT_TRUE(d.checks.findItem(801).selected());
    EXPECT_FALSE(d.checks.findItem(802).selected());
    EXPECT_TRUE(d.checks.findItem(803).selected());
    EXPECT_EQ(text(d.w.left() + 2, d.w.top() + 4, 7), "[X] Fax");
    EXPECT_EQ(text(d.w.left() + 2, d.w.top() + 5, 7), "[ ] Log");
    EXPECT_EQ(attrAt(d.w.left() + 6, d.w.top() + 4), ui::hotOn(0x30));
    EXPECT_EQ(d.checks.countSelected(), 2);
}

TEST_F(ControlTest, ASingleCheckBoxTogglesThoughItsBackgroundIsNotPainted) {
    keys("{Space}{Esc}");
    ui::Screen screen;
    ui::Window w(screen, ui::Window::Centred{}, 30, 6, 0x1F);
    ui::Control box(w, 1, 1, ui::kCheckGroup, 0x30, 0x0F);
    box.addItem(801, "Fine");
    EXPECT_EQ(w.run(), 27);
    EXPECT_TRUE(box.first->selected());
    EXPECT_EQ(text(w.left() + 1, w.top() + 1, 8), "[X] Fine");
    EXPECT_EQ(attrAt(w.left() + 1, w.top() + 1), 0x30);
    EXPECT_EQ(attrAt(w.left() + 9, w.top() + 1), 0x1F);
}

TEST_F(ControlTest, RadioButtonsKeepExactlyOneSelected) {
    keys("{Down}{Down}{Down}{Tab}{Esc}");
    Dialog d;
    d.radios.findItem(902).flags |= ui::kItemSelected;
    d.radios.findItem(903).flags |= ui::kItemSelected;
    EXPECT_EQ(d.w.run(901), 27);
    EXPECT_EQ(d.radios.countSelected(), 1);
    // From the first selected one (902), three steps down come round to it again.
    EXPECT_TRUE(d.radios.findItem(902).selected());
    EXPECT_EQ(text(d.w.left() + 24, d.w.top() + 5, 8), "(\x07) Fine");
    EXPECT_EQ(text(d.w.left() + 24, d.w.top() + 4, 10), "( ) Normal");
}

TEST_F(ControlTest, LettersFindCaptionsThenItemHotKeys) {
    struct Case {
        const char* keys;
        uint16_t initial;
        uint16_t result;
        const char* name;
        uint8_t checked; // bits for 801, 802, 803
        uint16_t radio;
    };
    const Case cases[] = {
        {"l{Esc}", 13, 27, "abc", 2, 901},            // a box's hot key toggles it at once
        {"{A-P}{Esc}", 13, 27, "abc", 4, 901},        // Alt with a letter counts as the letter
        {"nxy{Enter}", 13, 13, "xy", 0, 901},         // the field's label hot key
        {"s{Down}{Tab}{Esc}", 13, 27, "abc", 0, 902}, // a caption's hot key
        {"u{Esc}", 13, 27, "abc", 0, 903},            // an item of the radio group
        {"c", 801, 27, "abc", 0, 901},                // a button's hot key presses it
        {"z{Esc}", 13, 27, "abc", 0, 901},            // no such hot key: nothing happens
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        keys(c.keys);
        Dialog d;
        EXPECT_EQ(d.w.run(c.initial), c.result);
        EXPECT_EQ(d.name, c.name);
        const uint8_t checked = d.checks.findItem(801).selected() | d.checks.findItem(802).selected() << 1 |
                                d.checks.findItem(803).selected() << 2;
        EXPECT_EQ(checked, c.checked);
        EXPECT_TRUE(d.radios.findItem(c.radio).selected());
        ui::stopMouse();
    }
}

TEST_F(ControlTest, MouseClicksFocusAndActOnTheControlHit) {
    struct Case {
        int column, row; // inner cell clicked
        const char* then;
        uint16_t result;
        uint8_t checked;
        uint16_t radio;
    };
    const Case cases[] = {
        {11, 10, "", 13, 0, 901},       // the OK button's label
        {10, 10, "", 13, 0, 901},       // the blank before it
        {14, 10, "{Esc}", 27, 0, 901},  // past its two blanks: nothing hit
        {3, 5, "{Esc}", 27, 2, 901},    // a check box toggles
        {2, 3, "{Esc}", 27, 0, 901},    // its caption focuses the group only
        {30, 6, "{Esc}", 27, 0, 903},   // a radio button is chosen
        {9, 1, "Z{Enter}", 13, 0, 901}, // inside the field's text: the cursor moves there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.column << "," << c.row);
        Dialog d;
        keys("{click " + d.at(c.column, c.row) + "}" + c.then);
        EXPECT_EQ(d.w.run(), c.result);
        const uint8_t checked = d.checks.findItem(801).selected() | d.checks.findItem(802).selected() << 1;
        EXPECT_EQ(checked, c.checked);
        EXPECT_TRUE(d.radios.findItem(c.radio).selected());
        if (c.column == 9) {
            EXPECT_EQ(d.name, "aZbc");
        }
        ui::stopMouse();
    }
}

TEST_F(ControlTest, PushButtonsDrawLabelShadowAndSelectionMarkers) {
    keys("{Esc}");
    ui::style.selectionMarkers = true;
    Dialog d;
    ui::Control off(d.w, 36, 10, ui::kPushButton, 0x70, 0x0F);
    off.addItem(44, " Off ").setFlags(ui::kItemDisabled);
    std::string focused;
    d.ok.setOnSelect([&](ui::Control&) { focused = text(d.w.left() + 10, d.w.top() + 10, 6); });
    EXPECT_EQ(d.w.run(13), 27);
    EXPECT_EQ(focused, "\x10OK\x11\xDC ");
    const int x = d.w.left(), y = d.w.top();
    EXPECT_EQ(text(x + 10, y + 10, 5), " OK \xDC");
    EXPECT_EQ(text(x + 11, y + 11, 4), "\xDF\xDF\xDF\xDF"); // as long as the label, less the "~"
    EXPECT_EQ(attrAt(x + 14, y + 10), 0x30);                // window background, black
    EXPECT_EQ(attrAt(x + 11, y + 10), ui::hotOn(0x70));
    EXPECT_EQ(attrAt(x + 12, y + 10), 0x70);
    EXPECT_EQ(text(x + 36, y + 10, 8), "  Off   ");
    EXPECT_EQ(attrAt(x + 37, y + 10), ui::disabledOn(0x70));
    EXPECT_EQ(text(x + 37, y + 11, 7), "       ");
}

TEST_F(ControlTest, ActionsAcceleratorsAndHelp) {
    static ui::Control* helped = nullptr;
    ui::setHelpRoutine([](ui::Control& c) { helped = &c; });

    // An action routine's answer is the button's result; F1 asks for help and goes on.
    keys("{Tab}{Tab}{Tab}{F1}{Enter}");
    {
        Dialog d;
        d.ok.first->action = [](ui::Control&) -> uint16_t { return 555; };
        helped = nullptr;
        EXPECT_EQ(d.w.run(), 555);
        EXPECT_EQ(helped, &d.ok);
    }
    // A help button (id 315) answers Enter with help.
    keys("{Enter}{Esc}");
    {
        Dialog d;
        ui::Control help(d.w, 36, 10, ui::kPushButton, 0x70, 0x0F);
        help.addItem(315, " Help ");
        helped = nullptr;
        EXPECT_EQ(d.w.run(315), 27);
        EXPECT_EQ(helped, &help);
    }
    // The focus reaching an accelerator ends the loop with its id.
    keys("{Tab}");
    {
        ui::Screen screen;
        ui::Window w(screen, ui::Window::Centred{}, 30, 6, 0x30);
        std::string v;
        ui::Control field(w, 1, 1, ui::kInputField, 0x70, 0x0F);
        field.addItem(600, "V ").setValueBuffer(&v).setSizes(5, 5);
        ui::Control accelerator(w, 0, 0, ui::kAccelerator, 0, 0);
        accelerator.addItem(520, "");
        EXPECT_EQ(w.run(), 520);
    }
    // Enter in a field with an action: the routine runs, then Enter reaches OK.
    keys("{Enter}");
    {
        Dialog d;
        int runs = 0;
        d.field.first->action = [&](ui::Control&) -> uint16_t { return ++runs; };
        EXPECT_EQ(d.w.run(), 13);
        EXPECT_EQ(runs, 1);
    }
}

TEST_F(ControlTest, HotKeysFollowTheMarkingTheIdOrTheFirstCharacter) {
    keys("");
    ui::Screen screen;
    ui::Control buttons(screen, 0, 0, ui::kCheckGroup, 0, 0);
    buttons.addItem(700, "pl~ain").addItem(65, "none").addItem(700, "no mark").addItem(701, "a~~b~c");
    ui::Control list(screen, 0, 0, ui::kListBox, 0, 0);
    list.addItem(700, "first letter").addItem(9000, "~~tilde");
    std::vector<uint8_t> keysOf;
    for (ui::Item* it = buttons.first; it; it = it->next) keysOf.push_back(it->hotKey);
    for (ui::Item* it = list.first; it; it = it->next) keysOf.push_back(it->hotKey);
    EXPECT_EQ(keysOf, (std::vector<uint8_t>{'A', 'A', 0, 'C', 'F', '~'}));
    buttons.setItemText(*buttons.first->next->next, "changed");
    EXPECT_EQ(buttons.first->next->next->hotKey, 'C');
    EXPECT_EQ(ui::markedHotKey("~~"), 0);
}

TEST_F(ControlTest, ItemsCarryTheControlDefaults) {
    keys("");
    ui::Screen screen;
    ui::Control c(screen, 0, 0, ui::kListBox, 0, 0);
    c.setHint("all").setHelpId(0x1234);
    c.addItem(1, "a").addItem(2, "b").setHint("own").setHelpId(7).addSeparator();
    EXPECT_EQ(c.findItem(1).hint, "all");
    EXPECT_EQ(c.findItem(1).helpId, 0x1234);
    EXPECT_EQ(c.findItem(2).hint, "own");
    EXPECT_EQ(c.findItem(2).helpId, 7);
    EXPECT_FALSE(c.last->text);
    ui::Control d(screen, 0, 0, ui::kListBox, 0, 0);
    d.addItem(5, "x");
    EXPECT_EQ(d.first->helpId, 5); // without a default, its own id

    // Not found: an empty item, fresh each time.
    ui::Item& none = c.findItem(99);
    EXPECT_EQ(none.id, 0);
    none.id = 42;
    EXPECT_EQ(c.findItem(98).id, 0);
    EXPECT_EQ(d.findItemInChain(2).id, 2); // found in the older control
    EXPECT_EQ(c.itemId(1), 0);
    EXPECT_EQ(c.itemId(0), 1);
}

TEST_F(ControlTest, ForEachSelectedVisitsAndRemovesByTheRoutineAnswers) {
    keys("");
    ui::Screen screen;
    auto make = [&](ui::Control& c) {
        c.clearItems();
        for (uint16_t id = 1; id <= 5; ++id) c.addItem(id, std::string(1, char('a' + id)));
        c.findItem(2).flags |= ui::kItemSelected;
        c.findItem(4).flags |= ui::kItemSelected;
    };
    ui::Control c(screen, 0, 0, ui::kListBox, 0, 0);
    auto ids = [&] {
        std::vector<int> v;
        for (ui::Item* it = c.first; it; it = it->next) v.push_back(it->id);
        return v;
    };
    std::vector<int> seen;
    auto answer = [&](int a) {
        return [&seen, a](ui::Control&, ui::Item& it) {
            seen.push_back(it.id);
            return a;
        };
    };

    make(c);
    EXPECT_EQ(c.forEachSelected(answer(1), 0), 2);
    EXPECT_EQ(seen, (std::vector<int>{2, 4}));

    make(c);
    seen.clear();
    EXPECT_EQ(c.forEachSelected(answer(2), 0), 2);
    EXPECT_EQ(ids(), (std::vector<int>{1, 3, 5}));

    make(c);
    seen.clear();
    EXPECT_EQ(c.forEachSelected(answer(1), 2), 5);

    make(c);
    seen.clear();
    EXPECT_EQ(c.forEachSelected(answer(3), 0), 2); // removes and starts again from the first
    EXPECT_EQ(ids(), (std::vector<int>{1, 3, 5}));

    make(c);
    c.clearSelection();
    c.current = &c.findItem(3);
    seen.clear();
    EXPECT_EQ(c.forEachSelected(answer(2), 3), 1); // none selected: the current one
    EXPECT_EQ(seen, (std::vector<int>{3}));
    EXPECT_EQ(ids(), (std::vector<int>{1, 2, 4, 5}));

    c.invertSelection();
    EXPECT_EQ(c.countSelected(), 4);
    EXPECT_EQ(c.clearSelection(), 4);
    EXPECT_FALSE(c.allDisabled());
    EXPECT_TRUE(c.removeItem(4));
    EXPECT_FALSE(c.removeItem(4));
}

TEST_F(ControlTest, SortExchangesItemContentsIntoAscendingOrder) {
    keys("");
    ui::Screen screen;
    ui::Control c(screen, 0, 0, ui::kListBox, 0, 0);
    const char* texts[] = {"pear", "apple", "fig", "apple", "date", "kiwi"};
    uint16_t id = 1001;
    for (const char* t : texts) c.addItem(id++, t).setHint(t);
    ui::Item* firstNode = c.first;
    c.sort([](std::string_view a, std::string_view b) { return a.compare(b); });
    std::vector<std::string> order;
    for (ui::Item* it = c.first; it; it = it->next) {
        order.push_back(*it->text);
        EXPECT_EQ(it->hint, *it->text); // the hint moved with its text
    }
    EXPECT_EQ(order, (std::vector<std::string>{"apple", "apple", "date", "fig", "kiwi", "pear"}));
    EXPECT_EQ(c.first, firstNode); // the links stay
    EXPECT_EQ(c.last->id, 1001);
    EXPECT_EQ(c.first->hotKey, 'A');
}

TEST_F(ControlTest, ControlsUnlinkFromTheirWindowInAnyOrder) {
    keys("");
    ui::Screen screen;
    auto a = ui::Control::create(screen, 0, 0, ui::kPushButton, 0, 0);
    auto b = ui::Control::create(screen, 0, 0, ui::kMenuBar, 0, 0);
    auto c = ui::Control::createCaptioned(screen, 0, 0, ui::kCheckGroup, 0, 0, "~Go");
    EXPECT_EQ(screen.controls, c.get());
    EXPECT_EQ(screen.menuBar, b.get());
    EXPECT_EQ(c->captionHotKey, 'G');
    b.reset();
    EXPECT_EQ(screen.menuBar, nullptr);
    EXPECT_EQ(c->next, a.get());
    EXPECT_EQ(a->previous, c.get());
    ui::Control::destroy(*c); // unlinked, the object still its owner's
    EXPECT_EQ(screen.controls, a.get());
    EXPECT_EQ(c->next, nullptr);
    c.reset();
    a.reset();
    EXPECT_EQ(screen.controls, nullptr);
}

} // namespace
