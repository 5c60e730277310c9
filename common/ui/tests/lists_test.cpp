// List boxes and data-source lists: drawing, keys, the mouse and fetching, driven through key
// scripts on the text buffer.
#include <algorithm>
#include <string>
#include <vector>

#include "common/ui/controls.h"
#include "common/ui/tests/fixture.h"

namespace {

using uitest::attrAt;
using uitest::charAt;
using uitest::text;

using ListTest = uitest::DialogTest;

// A window at (5, 3) with room for `rows` rows.
struct Win {
    ui::Screen screen;
    ui::Window w;
    explicit Win(int rows) : w(screen, ui::Window::At{5, 3}, 40, rows + 2, 0x30) {}
    int x(int column) const { return w.left() + column; }
    int y(int row) const { return w.top() + row; }
};

// A list box at inner (2, 0) of a window with room for 10 rows.
struct Box : Win {
    ui::Control list{w, 2, 0, ui::kListBox, 0x70, 0x0F};
    Box() : Win(10) {}
};

const char* const kFruit[] = {"apple", "banana", "cherry", "date",   "elder",  "fig",   "grape",
                              "guava", "kiwi",   "lemon",  "lime",   "mango",  "melon", "nut",
                              "olive", "pear",   "plum",   "quince", "raisin", "sloe"};

void addFruit(ui::Control& list) {
    uint16_t id = 1001;
    for (const char* f : kFruit) list.addItem(id++, f);
}

TEST_F(ListTest, AListWithoutASizeShowsItsItemsAndTwoBlankRows) {
    keys("{Esc}");
    Box b;
    b.list.addItem(1001, "one").addItem(1002, "two").addItem(1003, "three");
    EXPECT_EQ(b.w.run(), 0); // Esc leaves a list with 0
    // Three items and two blank rows in colour A, then the window again.
    EXPECT_EQ(text(b.x(2), b.y(0), 8), "\xAF one   ");
    EXPECT_EQ(text(b.x(2), b.y(2), 8), "  three ");
    for (int row = 0; row < 5; ++row) EXPECT_EQ(attrAt(b.x(3), b.y(row)), 0x70) << row;
    EXPECT_EQ(attrAt(b.x(3), b.y(5)), 0x30);
    // The scroll bar right of the text (width 5 + 3), over the five rows.
    EXPECT_EQ(charAt(b.x(10), b.y(0)), 0x1E);
    EXPECT_EQ(charAt(b.x(10), b.y(4)), 0x1F);
    EXPECT_EQ(charAt(b.x(10), b.y(1)), 0xFE); // the first item is current
    EXPECT_EQ(charAt(b.x(10), b.y(5)), ' ');
}

TEST_F(ListTest, RowsShowMarksAndCutLongTexts) {
    keys("{Down}{Space}{Down}{Down}{Space}{Up}{Up}{Tab}{Enter}");
    Box b;
    b.list.setSizes(0, 10);
    b.list.addItem(1001, "short")
        .addItem(1002, "fifteen letters") // w + 5: the first w - 3 and "..."
        .addItem(1003, "ten letter")
        .addItem(1004, "a~~b")
        .addSeparator();
    ui::Control other(b.w, 2, 9, ui::kPushButton, 0x70, 0x0F);
    other.addItem(13, "OK");
    EXPECT_EQ(b.w.run(1001), 13);
    EXPECT_EQ(text(b.x(2), b.y(0), 13), "  short      ");
    EXPECT_EQ(text(b.x(2), b.y(1), 13), "\xAF\xFB"
                                        "fifteen... ");
    EXPECT_EQ(text(b.x(2), b.y(2), 13), "  ten letter ");
    EXPECT_EQ(text(b.x(2), b.y(3), 13), "\xFB a~b        ");
    EXPECT_EQ(text(b.x(2), b.y(4), 13), "  \xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4 ");
    EXPECT_TRUE(b.list.findItem(1002).selected());
    EXPECT_TRUE(b.list.findItem(1004).selected());
}

TEST_F(ListTest, KeysMoveTheCursorAndEnterChoosesIt) {
    struct Case {
        const char* keys;
        uint16_t result;
    };
    const Case cases[] = {
        {"{Enter}", 1001},
        {"{Down}{Down}{Enter}", 1003},
        {"{Up}{Enter}", 1001}, // no wrapping at the top
        {"{End}{Enter}", 1020},
        {"{End}{Down}{Enter}", 1020},
        {"{PgDn}{Enter}", 1007}, // seven rows: down by six
        {"{PgDn}{PgDn}{PgDn}{PgDn}{Enter}", 1020},
        {"{End}{PgUp}{Enter}", 1014},
        {"{End}{Home}{Enter}", 1001},
        {"g{Enter}", 1007}, // type-ahead: the next item with that first letter
        {"gg{Enter}", 1008},
        {"ggg{Enter}", 1007}, // wrapping to the first
        {"{End}a{Enter}", 1001},
        {"m{Right}{Left}{Left}{Enter}", 1011},
        {"{Ins}", 338}, // Ins and Del go back to the dialog
        {"{F10}", 324},
        {"{dclick 12 6}", 1003}, // a double click on an item acts as Enter
        {"{click 12 5}{Enter}", 1002},
        {"{click 19 10}{Enter}", 1002}, // the scroll bar's down arrow
        {"{click 19 9}{Enter}", 1007},  // the track below the thumb: a page down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        keys(c.keys);
        Box b;
        b.list.setSizes(5, 8);
        addFruit(b.list);
        EXPECT_EQ(b.w.run(), c.result);
        ui::stopMouse();
    }
}

TEST_F(ListTest, EndShowsTheLastPageWithTheThumbAtTheBottom) {
    keys("{End}{Esc}");
    Box b;
    b.list.setSizes(5, 8);
    addFruit(b.list);
    EXPECT_EQ(b.w.run(), 0);
    EXPECT_EQ(text(b.x(4), b.y(0), 3), "nut");
    EXPECT_EQ(text(b.x(2), b.y(6), 6), "\xAF sloe");
    const int bar = b.x(2 + 8 + 3);
    EXPECT_EQ(charAt(bar, b.y(6)), 0x1F);
    EXPECT_EQ(charAt(bar, b.y(5)), 0xFE);
    for (int row = 1; row < 5; ++row) EXPECT_EQ(charAt(bar, b.y(row)), 0xB1) << row;
}

TEST_F(ListTest, FixedAndDisabledItems) {
    // Space and clicks do not toggle a fixed item; the cursor never rests on a disabled one.
    keys("{Space}{click 10 4}{Down}{Space}{Down}{Space}{Esc}");
    Box b;
    b.list.addItem(1001, "fixed").setFlags(ui::kItemFixed);
    b.list.addItem(1002, "off").setFlags(ui::kItemDisabled);
    b.list.addItem(1003, "free");
    b.list.addItem(1004, "last");
    EXPECT_EQ(b.w.run(), 0);
    EXPECT_FALSE(b.list.findItem(1001).selected());
    EXPECT_TRUE(b.list.findItem(1003).selected());
    EXPECT_TRUE(b.list.findItem(1004).selected());
    EXPECT_FALSE(b.list.findItem(1002).selected());
    EXPECT_EQ(attrAt(b.x(4), b.y(1)), ui::disabledOn(0x70));
}

TEST_F(ListTest, AClickTogglesAndAKeyRoutineSeesTheRest) {
    keys("{click 10 5}xq{Esc}");
    Box b;
    addFruit(b.list);
    b.list.setSizes(5, 8);
    std::vector<uint16_t> seen;
    b.list.keyRoutine = [&](ui::Control&, uint16_t key) -> uint16_t {
        seen.push_back(key);
        return key == 'q' ? 700 : 0;
    };
    EXPECT_EQ(b.w.run(), 700);
    EXPECT_TRUE(b.list.findItem(1002).selected());
    EXPECT_EQ(seen, (std::vector<uint16_t>{'x', 'q'}));
}

TEST_F(ListTest, AClickOnTheBarOfAListWithoutTheFocusFocusesIt) {
    keys("{Tab}{click 19 10}{Enter}");
    Box b;
    b.list.setSizes(5, 8);
    addFruit(b.list);
    std::string v;
    ui::Control field(b.w, 2, 8, ui::kInputField, 0x70, 0x0F);
    field.addItem(600, "V ").setValueBuffer(&v).setSizes(5, 5);
    EXPECT_EQ(b.w.run(), 1001);
}

TEST_F(ListTest, EnterRunsAnItemsPullDownOrAction) {
    // A pull-down beside the list: a command closes the list with it, Esc goes back to it.
    keys("{Enter}{Esc}{Down}{Enter}{Enter}{Down}{Enter}");
    Box b;
    ui::Control menu(b.w, 0, 0, ui::kPullDown, 0x70, 0x0F);
    menu.addItem(801, "~View").addItem(802, "~Print");
    int actions = 0;
    b.list.addItem(1001, "first").setSubmenu(&menu);
    b.list.addItem(1002, "second").setAction([&](ui::Control&) -> uint16_t {
        ++actions;
        return ui::kUp; // the next key: back to the first item, whose menu opens on Enter
    });
    EXPECT_EQ(b.w.run(), 802);
    EXPECT_EQ(actions, 1);
}

// A hundred entries served one at a time, with a log of what the list asked and held.
struct Data {
    std::vector<std::string> texts;
    std::vector<std::string> log;
    int held = 0, mostHeld = 0;
    int changed = -1;
    explicit Data(int count) {
        for (int i = 0; i < count; ++i) texts.push_back("Entry " + std::to_string(i));
    }
    static int idOf(int index) { return 2048 + index; }
    int indexOf(int id) const { return id - 2048; }
    const char* at(int index, int& found) {
        if (index < 0 || index >= static_cast<int>(texts.size())) return nullptr;
        found = idOf(index);
        return texts[index].c_str();
    }
    void connect(ui::Control& c) {
        c.data.next = [this](int id, int& found) -> const char* {
            if (id == -1) return at(0, found);
            if (id == -2) return at(static_cast<int>(texts.size()) - 1, found);
            return at(indexOf(id) + 1, found);
        };
        c.data.previous = [this](int id, int& found) { return at(indexOf(id) - 1, found); };
        c.data.itemAdded = [this](int id, ui::Control&) {
            log.push_back("+" + std::to_string(indexOf(id)));
            mostHeld = std::max(mostHeld, ++held);
        };
        c.data.itemRemoved = [this](int id, ui::Control&) {
            log.push_back("-" + std::to_string(indexOf(id)));
            --held;
        };
        c.data.listChanged = [this](ui::Control&, int empty) { changed = empty; };
    }
};

// A data-source list of size 10 (twelve rows) over a hundred entries.
struct DataBox : Win {
    Data data{100};
    ui::Control source{w, 2, 0, ui::kDataList, 0x70, 0x0F};
    DataBox() : Win(14) {
        source.setSizes(10, 12);
        data.connect(source);
    }
};

TEST_F(ListTest, ADataSourceListHoldsOnlyItsPagePlusTwo) {
    std::string walk;
    for (int i = 0; i < 11; ++i) walk += "{Down}";
    keys(walk + "{Down}{Esc}");
    DataBox b;
    EXPECT_EQ(b.w.run(), 0);
    // The first fill takes twelve entries; Down on the last row drops the first entry, then
    // fetches the next one.
    EXPECT_EQ(b.data.log, (std::vector<std::string>{"+0", "+1", "+2", "+3", "+4", "+5", "+6", "+7", "+8",
                                                    "+9", "+10", "+11", "-0", "+12"}));
    EXPECT_EQ(b.data.changed, 0);
    EXPECT_EQ(b.data.mostHeld, 12);
    EXPECT_EQ(b.source.itemCount(), 12);
    EXPECT_EQ(b.source.current->id, Data::idOf(12));
    EXPECT_EQ(text(b.x(4), b.y(0), 7), "Entry 1");
    EXPECT_EQ(text(b.x(2), b.y(11), 10), "\xAF Entry 12");
}

TEST_F(ListTest, ADataSourceListPagesAndJumpsWithoutHoldingMore) {
    struct Case {
        const char* keys;
        int current;  // entry index of the current item
        int firstRow; // entry index on the first row
        int thumb;    // row of the thumb: 1 top, 10 bottom, else the middle
    };
    const Case cases[] = {
        {"{End}", 99, 88, 10},
        {"{End}{Up}{Up}", 97, 88, 10},
        {"{End}{Home}", 0, 0, 1},
        {"{PgDn}", 11, 11, 5}, // the cursor keeps its row; the last entry stays in sight
        {"{Down}{Down}{PgDn}", 13, 11, 5},
        {"{PgDn}{PgUp}", 0, 0, 1},
        {"{PgDn}{PgUp}{PgUp}", 0, 0, 1},
        {"{Up}", 0, 0, 1},           // nothing before the first entry
        {"{End}{PgDn}", 99, 88, 10}, // nothing after the last
        {"{End}{PgUp}", 88, 77, 5},
        {"{End}{Down}", 99, 88, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        keys(std::string(c.keys) + "{Esc}");
        DataBox b;
        EXPECT_EQ(b.w.run(), 0);
        EXPECT_LE(b.data.mostHeld, 12);
        EXPECT_EQ(b.data.held, b.source.itemCount());
        ASSERT_NE(b.source.current, nullptr);
        EXPECT_EQ(b.source.current->id, Data::idOf(c.current));
        EXPECT_EQ(text(b.x(4), b.y(0), 8), ("Entry " + std::to_string(c.firstRow) + "  ").substr(0, 8));
        const int bar = b.x(2 + 12 + 3);
        int thumb = -1;
        for (int row = 1; row < 11; ++row)
            if (charAt(bar, b.y(row)) == 0xFE) thumb = row;
        if (c.thumb == 5) {
            EXPECT_GT(thumb, 1);
            EXPECT_LT(thumb, 10);
        } else {
            EXPECT_EQ(thumb, c.thumb);
        }
        ui::stopMouse();
    }
}

TEST_F(ListTest, ADataSourceListSelectsAnEntryAndRefillsAfterARemoval) {
    keys("{Esc}");
    DataBox b;
    EXPECT_EQ(b.w.run(), 0);
    b.source.select(static_cast<uint16_t>(Data::idOf(50)));
    EXPECT_EQ(b.source.current->id, Data::idOf(50));
    EXPECT_EQ(b.source.itemCount(), 12);
    EXPECT_EQ(b.source.first->id, Data::idOf(45));
    b.source.select(7); // no such entry: from the first again
    EXPECT_EQ(b.source.current->id, Data::idOf(0));

    // Two entries removed by the application: the list takes two more from beyond its end.
    b.source.findItem(static_cast<uint16_t>(Data::idOf(3))).flags |= ui::kItemSelected;
    b.source.findItem(static_cast<uint16_t>(Data::idOf(4))).flags |= ui::kItemSelected;
    EXPECT_EQ(b.source.forEachSelected([](ui::Control&, ui::Item&) { return 2; }, 0), 2);
    EXPECT_EQ(b.source.itemCount(), 12);
    EXPECT_EQ(b.source.last->id, Data::idOf(13));
}

TEST_F(ListTest, ARedrawFetchesThePageAgainAndKeepsTheCursorAndTheMarks) {
    keys("{PgDn}{Down}{Down}{Space}{Down}{Esc}");
    DataBox b;
    EXPECT_EQ(b.w.run(), 0);
    b.data.texts[12] = "Changed";
    b.data.log.clear();
    b.w.redrawControls();
    EXPECT_EQ(b.data.log.size(), 24u); // every held entry dropped and fetched again
    EXPECT_EQ(b.data.held, 12);
    EXPECT_EQ(b.source.current->id, Data::idOf(14));
    EXPECT_TRUE(b.source.findItem(static_cast<uint16_t>(Data::idOf(13))).selected());
    EXPECT_EQ(text(b.x(4), b.y(1), 8), "Changed ");
    EXPECT_EQ(text(b.x(2), b.y(2), 10), "\xFB Entry 13");
}

TEST_F(ListTest, AnEmptyDataSourceListSaysSo) {
    keys("{Down}{End}{Esc}");
    Win b(10);
    Data data(0);
    ui::Control source(b.w, 2, 0, ui::kDataList, 0x70, 0x0F);
    source.setSizes(3, 10);
    data.connect(source);
    // The application shows a placeholder row while there is nothing.
    source.data.listChanged = [&](ui::Control& c, int empty) {
        if (empty) c.addItem(ui::kPlaceholderItem, "(nothing)");
    };
    EXPECT_EQ(b.w.run(), 0);
    EXPECT_EQ(source.itemCount(), 1);
    EXPECT_EQ(text(b.x(2), b.y(0), 11), "\xAF (nothing)");
}

} // namespace
