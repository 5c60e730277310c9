// The administration windows run inside the test against a real casd: a user who is no
// administrator is refused by the manager itself even when the windows' own checks are
// bypassed, the rights dialog's rebuilt word, and the board panel on a tall screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "common/cas/calls.h"
#include "common/ui/controls.h"
#include "common/ui/resource.h"
#include "common/ui/tests/fixture.h"
#include "fxdesk/core/boards.h"
#include "fxdesk/core/server_settings.h"
#include "fxdesk/core/session.h"
#include "fxdesk/core/startup.h"
#include "fxdesk/core/users.h"
#include "fxdesk/features/messages.h"
#include "host/dos/dos.h"
#include "tests/support/casd_fixture.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Casd;

// Runs the windows in the test process, on the fixture's own screen, logged in to its casd as
// alice. The windows work through the global session, which outlives each test, so SetUp fills
// what they read and TearDown clears the screen pointer before screen_ goes away. The connections
// are dropped there too, before casd_ is destroyed.
class AdminInProcess : public uitest::HostTest {
protected:
    void SetUp() override {
        uitest::snapFolder();
        HostTest::SetUp();
        ASSERT_TRUE(casd_.running()) << casd_.error();
        ASSERT_TRUE(casd_.addUser("alice"));
        ui::ResourceFile::open(nullptr, 0, 1006, 100, 109, &texts_, "FDK.RSC",
                               dos::dosPathOf(Casd::binary("fxdesk")));
        ASSERT_TRUE(texts_.isOpen());
        fxdesk::SetColourSet(fxdesk::kColourSet);
        fxdesk::session.screen = &screen_;
        fxdesk::session.tallScreen = 0;
        casd_.useInThisProcess("alice");
        uint16_t rights = 0;
        ASSERT_EQ(cas::CasLoginInfo(fxdesk::session.loginUser, rights), 0);
        // The refusal test rests on this: with an administrator's login the manager would have no
        // reason to refuse.
        ASSERT_FALSE(rights & cas::kRightAdministrator);
    }
    void TearDown() override {
        fxdesk::session.screen = nullptr;
        fxdesk::session.administrator = 0;
        texts_.release();
        cas::disconnectAll();
    }
    std::string casctl(const std::vector<std::string>& args) const { return casd_.casctl(args).out; }

    Casd casd_;
    ui::ResourceFile texts_;
    ui::Screen screen_;
};

// Each window tries a change with its own check switched off, so the refusal has to come from the
// manager. Two things show it: the refusal text on the screen, and casctl still listing the old
// value afterwards.
TEST_F(AdminInProcess, TheManagerRefusesAUserWhoIsNoAdministratorWhateverTheWindowsAllow) {
    struct Case {
        const char* name;
        std::function<uint16_t()> window;
        std::string keys; // ends with the refusal on the screen as snap "refused"
        std::vector<std::string> check;
        std::string unchanged; // in what casctl shows after
    };
    const Case cases[] = {
        {"board mode",
         fxdesk::BoardConfigDialog,
         "{Tab}{Space}{Enter}",
         {"--json", "boards"},
         "\"configuration\":\"B\""},
        {"settings", fxdesk::ServerSettingsDialog1, "{Enter}", {"--json", "settings"}, "\"line\":3"},
        {"more settings",
         fxdesk::ServerSettingsDialog2,
         "{A-R}{Enter}",
         {"--json", "settings"},
         "\"retries\":3"},
        {"code lists",
         fxdesk::CodeListDialog,
         "{Space}{Enter}",
         {"--json", "settings"},
         "\"retry_codes\":[1,2,5,9]"},
        {"new user", fxdesk::UserListWindow, "{A-N}mallory{Enter}", {"users", "list"}, "alice"},
    };
    const std::string refusal = fxdesk::ErrorText(-257);
    // An empty text would be found in any snapshot, and the search below would prove nothing.
    ASSERT_NE(refusal, "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A snapshot left by the case before could otherwise pass for this one's.
        fs::remove(uitest::snapFolder() / "screen-refused.txt");
        fxdesk::session.administrator = 1; // the windows' own checks out of the way
        // Every further message of the window is confirmed, then the window closed.
        script(c.keys + "{snap refused}{Enter}{Enter}{Enter}{Enter}{Enter}{Esc}{Esc}");
        EXPECT_EQ(c.window(), ui::kWindowDone);
        EXPECT_NE(uitest::snapText("refused").find(refusal), std::string::npos) << uitest::snapText("refused");
        const std::string after = casctl(c.check);
        EXPECT_NE(after.find(c.unchanged), std::string::npos) << after;
        // Needed for the new user case, where finding alice does not show that mallory was kept
        // out.
        EXPECT_EQ(after.find("mallory"), std::string::npos);
    }
}

// The word starts as 0x8417 | 0x0600 = 0x8617. Enter with no box changed drops 0x0600 and keeps
// the rest, 0x8017, whether or not the session is an administrator's.
TEST_F(AdminInProcess, TheRightsDialogClearsTheBitsWithoutABoxAndKeepsTheOthers) {
    for (uint16_t administrator : {1, 0}) {
        fxdesk::session.administrator = administrator;
        fxdesk::editedUser.rights = uint16_t(0x8417 | 0x0600);
        script("{Enter}");
        fxdesk::UserRights();
        EXPECT_EQ(fxdesk::editedUser.rights.get(), 0x8017) << "administrator " << administrator;
    }
    // 0x0400 is among the bits Enter has just been seen to clear, so finding it again shows that
    // Esc skips the rebuilding.
    fxdesk::editedUser.rights = 0x0400;
    script("{Esc}");
    fxdesk::UserRights();
    EXPECT_EQ(fxdesk::editedUser.rights.get(), 0x0400) << "Esc keeps the word as it was";
}

// The board record is filled by hand instead of by the manager: state D gives the word Dialing,
// and configuration S the sentence at the bottom. The To, From and Phone lines are expected two
// rows apart, at 6, 8 and 10.
TEST_F(AdminInProcess, ATallScreenPutsTheTransferLinesOnEveryOtherRow) {
    fxdesk::session.tallScreen = 1;
    fxdesk::boardCount = 1;
    cas::BoardStatusRecord& board = fxdesk::boardTable[0];
    cas::clearRecord(board);
    board.configuration = 'S';
    board.state = 'D';
    cas::setField(board.destination, "Acme Ltd");
    cas::setField(board.sender, "Ann");
    cas::setField(board.phoneNumber, "555-0199");
    ui::Window w(screen_, ui::Window::Centred{}, 75, 25, ui::colours.dialog);
    ui::Item item;
    item.id = fxdesk::kFirstBoardItem;
    fxdesk::ShowBoardStatus(w, item);
    const int left = w.left(), top = w.top();
    EXPECT_EQ(uitest::text(left + 35, top + 2, 7), "Dialing");
    EXPECT_EQ(uitest::text(left + 35, top + 6, 15), "To   : Acme Ltd");
    EXPECT_EQ(uitest::text(left + 35, top + 8, 10), "From : Ann");
    EXPECT_EQ(uitest::text(left + 35, top + 10, 15), "Phone: 555-0199");
    EXPECT_EQ(uitest::text(left + 20, top + 21, 33), "This board is configured to send.");
}

// Commas and blanks both separate, and empty pieces vanish. Typed codes that have a box are
// dropped and come back only if checked: in the second example 92 and 2 go, 50 and 7x stay, then 1
// and 92 are appended.
TEST(CodeText, KeepsTypedTokensAndAppendsTheCheckedCodesInTableOrder) {
    bool checked[21] = {};
    checked[0] = checked[16] = true; // codes 1 and 92
    EXPECT_EQ(fxdesk::RebuildCodeText("", checked), "1,92");
    EXPECT_EQ(fxdesk::RebuildCodeText("92 50,,2, 7x", checked), "50,7x,1,92");
    bool none[21] = {};
    EXPECT_EQ(fxdesk::RebuildCodeText("1,2,92", none), "");
    // A text longer than the field is cut at its last whole number.
    std::string many;
    for (int i = 0; i < 40; ++i) many += "250,";
    // 25 codes with the commas between them take 99 characters and a 26th would need 103. A plain
    // cut at 100 would end in a comma, not in the 0 of a whole 250.
    const std::string cut = fxdesk::RebuildCodeText(many, none);
    EXPECT_LE(cut.size(), 100u);
    EXPECT_EQ(cut.back(), '0');
}

} // namespace
