// The menus built from their tables: every entry has a text and a hint from FDK.RSC, and no two
// entries of one menu answer to the same hot key.
#include "fxdesk/core/main_menu.h"

#include <gtest/gtest.h>

#include <set>

#include "common/ui/resource.h"
#include "common/ui/tests/fixture.h"
#include "host/dos/dos.h"

namespace {

class Menus : public uitest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        ui::ResourceFile::open(nullptr, 0, 1006, 100, 109, &texts_, "FDK.RSC",
                               dos::dosPathOf(std::string(SUITE_BIN_DIR) + "/fxdesk"));
        ASSERT_TRUE(texts_.isOpen());
    }
    void TearDown() override { texts_.release(); }
    ui::ResourceFile texts_;
};

TEST_F(Menus, EveryMenuHasWordedEntriesWithTheirOwnHotKeys) {
    ui::Screen screen;
    fxdesk::MainMenu menu(screen);
    const ui::Control* menus[] = {&menu.bar,    &menu.files,          &menu.fax,    &menu.phonebook,
                                  &menu.server, &menu.administration, &menu.status, &menu.queues};
    for (const ui::Control* m : menus) {
        std::set<uint8_t> keys;
        for (const ui::Item* it = m->first; it; it = it->next) {
            if (!it->text) continue;
            EXPECT_NE(*it->text, "") << it->id;
            EXPECT_FALSE(it->hint.empty()) << it->id;
            EXPECT_NE(it->hotKey, 0) << *it->text;
            EXPECT_TRUE(keys.insert(it->hotKey).second) << "hot key of " << *it->text << " taken";
        }
    }
    EXPECT_EQ(fxdesk::fileMenu, &menu.files);
    EXPECT_EQ(fxdesk::faxMenu, &menu.fax);
}

} // namespace
