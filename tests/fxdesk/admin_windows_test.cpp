// The server menu's status and administration windows as a user drives them, headless with key
// scripts against a real casd; every change is checked through casctl afterwards.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/fxdesk/events_support.h"
#include "tests/fxdesk/fdk_texts.h"

namespace {

using testsupport::Casd;
using testsupport::RunResult;
using testsupport::TempDir;

// Goes at the end of each script in run(), so a script has to be back at the main screen, its own
// windows closed, before it ends. The strings below open one window each from there.
constexpr const char* kLeave = "{A-F}x";
constexpr const char* kBoardStatus = "{A-S}SB";
constexpr const char* kServerInfo = "{A-S}SI";
constexpr const char* kUsers = "{A-S}AU";
constexpr const char* kBoards = "{A-S}AB";
constexpr const char* kClock = "{A-S}AT";
constexpr const char* kSettings2 = "{A-S}AM";
constexpr const char* kCodes = "{A-S}AR";

// A file that cannot be opened reads as an empty string and raises nothing here; it is the
// searches for expected text that then fail.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One character per cell: each UTF-8 sequence of the dump (frames, marks) becomes '#'.
std::vector<std::string> rowsOf(const std::string& text) {
    std::vector<std::string> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::string cells;
        // A lead byte adds one '#' and the continuation bytes (10xxxxxx) add nothing, so the three
        // bytes E2 94 82 of a frame line become a single cell and string offsets equal screen
        // columns.
        for (unsigned char c : line)
            if (c < 0x80)
                cells += char(c);
            else if ((c & 0xC0) != 0x80)
                cells += '#';
        rows.push_back(cells);
    }
    // Padding to at least 50 rows keeps fixed indexes such as one[24], and the rows just below a
    // match, in range even when the dump is short or absent.
    rows.resize(std::max<size_t>(rows.size(), 50));
    return rows;
}

// gtest builds a new fixture object for each test, so each one starts with its own casd, its own
// dump directory and the settings of a fresh manager. Changes do carry over between several run()
// calls inside one test, and a snap name used again there replaces the earlier dump.
class AdminWindows : public ::testing::Test {
protected:
    // Static because the derived fixtures call it while initialising this base class, before any
    // object exists to call it on.
    static Casd::Options options(int boards, const std::string& clock) {
        Casd::Options o;
        o.boards = boards;
        o.clock = clock;
        return o;
    }
    // The default argument also makes this the default constructor, which the classes generated by
    // TEST_F need.
    explicit AdminWindows(Casd::Options options = {}) : casd_(options) {}
    // A fatal failure here makes gtest skip the test body, so the tests may rely on a running
    // manager, readable texts and the users alice and bob.
    void SetUp() override {
        ASSERT_TRUE(casd_.running()) << casd_.error();
        ASSERT_TRUE(texts_.isOpen());
        ASSERT_TRUE(casd_.addUser("alice"));
        ASSERT_TRUE(casd_.addUser("bob"));
    }
    std::string text(int table, int index) const { return texts_.text(table, index); }
    // Needed for texts that carry a '~' hot-key mark: the mark is in the resource but not on the
    // screen, so text() would never match a dump there.
    std::string shown(int table, int index) const { return texts_.shown(table, index); }

    // Runs fxdesk to its end and leaves the snaps in dir_. An empty user is how these tests act as
    // the administrator; a name makes fxdesk run as that user. With virtualClock false the clock
    // variable is left out, which the tests of a moving clock need.
    RunResult run(const std::string& keys, const std::string& user = "", bool virtualClock = true,
                  std::vector<std::string> env = {}) const {
        testsupport::RunOptions options;
        options.user = user;
        options.env = {"DOSHOST_DISPLAY=headless", "DOSHOST_KEYS=" + keys + kLeave,
                       "DOSHOST_DUMP=" + dir_.file("screen")};
        if (virtualClock) options.env.push_back("DOSHOST_CLOCK=virtual");
        options.env.insert(options.env.end(), env.begin(), env.end());
        return casd_.run("fxdesk", {}, options);
    }
    // The dump variable names only the prefix "screen"; a {snap one} in the script is read back
    // from "screen-one.txt".
    std::string whole(const std::string& snap) const { return slurp(dir_.file("screen-" + snap + ".txt")); }
    std::vector<std::string> rows(const std::string& snap) const { return rowsOf(whole(snap)); }
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns one.
    std::string casctl(const std::vector<std::string>& args) const {
        const RunResult r = casd_.casctl(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
    // The JSON line of `name` in a listing.
    std::string line(const std::string& listing, const std::string& name) const {
        // The name is searched with its quotes, so "bob" does not match a longer name such as
        // "bobby". The first hit wins, and no hit gives an empty string.
        std::istringstream in(listing);
        for (std::string l; std::getline(in, l);)
            if (l.find("\"" + name + "\"") != std::string::npos) return l;
        return "";
    }
    std::string board(int number) const {
        // line() puts a quote on either side, so for board 1 the search text becomes
        // "board":1,"station" with its quotes complete. The comma after the number keeps 1 from
        // matching 10.
        return line(casctl({"--json", "boards"}), "board\":" + std::to_string(number) + ",\"station");
    }

    Casd casd_;
    TempDir dir_;
    fxdesktest::FdkTexts texts_;
};

// The row of a snap holding `needle`, or -1.
int rowWith(const std::vector<std::string>& rows, const std::string& needle) {
    // Gives the topmost match only. Tests check presence with >= 0 and absence with < 0.
    for (size_t r = 0; r < rows.size(); ++r)
        if (rows[r].find(needle) != std::string::npos) return int(r);
    return -1;
}

// Both boards start as "B". Clearing the first box of board 1 leaves "R"; clearing both boxes of
// board 2 leaves "N".
TEST_F(AdminWindows, BoardStatusShowsAnIdleBoardAndWhatEachConfigurationLetterMeans) {
    // Board 1 to receive only, board 2 to neither: through the configuration dialog.
    RunResult r = run(std::string(kBoards) + "{Tab}{Space}{Enter}" + kBoards +
                      "{Down}{Tab}{Space}{Down}{Space}{Enter}");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(board(1).find("\"configuration\":\"R\""), std::string::npos) << board(1);
    EXPECT_NE(board(2).find("\"configuration\":\"N\""), std::string::npos) << board(2);

    r = run(std::string(kBoardStatus) + "{snap one}{Down}{snap two}{Esc}");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto one = rows("one"), two = rows("two");
    EXPECT_GE(rowWith(one, "This board is configured to receive."), 0);
    EXPECT_GE(rowWith(one, "Idle"), 0);
    EXPECT_LT(rowWith(one, "To   : "), 0);
    EXPECT_LT(rowWith(one, "Phone: "), 0);
    // Compared for equality, not searched, so the hint must make up the whole row, including any
    // padding in the resource text.
    EXPECT_EQ(one[24], text(5, 215)) << "the hint of a board row";
    EXPECT_GE(rowWith(two, "No status available for this board."), 0);
    EXPECT_LT(rowWith(two, "Idle"), 0);
    EXPECT_LT(rowWith(two, "configured to"), 0);
}

TEST_F(AdminWindows, ANonAdministratorSeesTheBoardModesButSendsNothing) {
    const std::string trace = dir_.file("trace");
    const RunResult r = run(std::string(kBoards) + "{snap boxes}{Tab}{Space}{Tab}{Space}{Enter}{Enter}",
                            "alice", true, {"DOSHOST_TRACE=" + trace});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(whole("boxes").find("[X] " + shown(5, 313)), std::string::npos) << whole("boxes");
    // The dialog is operated and closed with Enter just as an administrator would do it, so the
    // trace shows that the request is held back in fxdesk and not merely refused by the manager.
    EXPECT_EQ(slurp(trace).find("cas A9"), std::string::npos) << "no board mode is sent";
    EXPECT_NE(board(1).find("\"configuration\":\"B\""), std::string::npos) << board(1);
}

class ThreeBoards : public AdminWindows {
protected:
    ThreeBoards() : AdminWindows(options(3, "virtual")) {}
};

TEST_F(ThreeBoards, AreReadWithTwoStatusCalls) {
    const std::string trace = dir_.file("trace");
    const RunResult r =
        run(std::string(kBoardStatus) + "{End}{snap third}{Esc}", "", true, {"DOSHOST_TRACE=" + trace});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string calls = slurp(trace);
    size_t count = 0;
    // Walks through the trace by restarting one character after each hit. The count covers the
    // whole run, so moving to the last board with {End} must not cost a further call.
    for (size_t at = calls.find("cas A6 "); at != std::string::npos; at = calls.find("cas A6 ", at + 1)) {
        // Cuts the call out up to the end of its line, so that the cx check cannot pick up a
        // register from a later call.
        const std::string call = calls.substr(at, calls.find('\n', at) - at);
        EXPECT_EQ(call.find("cx=0002"), std::string::npos) << call;
        ++count;
    }
    EXPECT_EQ(count, 2u) << calls;
    EXPECT_GE(rowWith(rows("third"), "Board 3"), 0);
    EXPECT_GE(rowWith(rows("third"), "This board is configured to send & receive."), 0);
}

TEST_F(AdminWindows, TypeAheadFindsAUserThroughTheManagerAndNothingSilently) {
    const RunResult r = run(std::string(kUsers) + "b{snap bob}z{snap none}{Esc}");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(rowWith(rows("bob"), "# bob"), 0) << whole("bob");
    // Whole screens are compared, so a moved list or a message box would both show up as a
    // difference.
    EXPECT_EQ(rows("none"), rows("bob")) << "nothing found: no move, no message";
}

TEST_F(AdminWindows, ANewUserStartsFromTheTemplateUser) {
    const RunResult r =
        run(std::string(kUsers) + "{A-N}carol{Enter}{snap properties}{Enter}{snap list}{Esc}");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(whole("properties").find(shown(9, 0) + "carol"), std::string::npos) << whole("properties");
    EXPECT_NE(whole("properties").find(text(9, 21) + text(9, 5)), std::string::npos) << whole("properties");
    EXPECT_GE(rowWith(rows("list"), "# carol"), 0) << whole("list");
    const std::string users = casctl({"--json", "users", "list"});
    const std::string carol = line(users, "carol"), model = line(users, "(template)");
    ASSERT_FALSE(carol.empty()) << users;
    for (const char* field : {"\"rights\":", "\"send_boards\":", "\"receive_boards\":"}) {
        // Returns the field with its value up to the next comma, for example "rights":455. The
        // field must be in the line, since substr throws when find has returned npos.
        const auto value = [&](const std::string& l) {
            const size_t at = l.find(field);
            return l.substr(at, l.find(',', at) - at);
        };
        EXPECT_EQ(value(carol), value(model)) << field;
    }
    EXPECT_NE(carol.find("\"last_login\":\"\""), std::string::npos) << carol;
}

TEST_F(AdminWindows, AnAdministratorGivesAUserARightAndTakesABoardAway) {
    // Board 2 in the list, its send box cleared; the rights' fourth box checked.
    const RunResult r =
        run(std::string(kUsers) +
            "b{Enter}{S-Tab}{S-Tab}{S-Tab}{Down}{Tab}{Space}{snap masks}{Tab}{Enter}{Down}{Down}{Down}"
            "{Space}{Enter}{Enter}{Esc}");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bob = line(casctl({"--json", "users", "list"}), "bob");
    // Board n is bit n-1 of the mask: taking board 2 away clears the bit worth 2, and 65535 - 2 =
    // 65533. The receive mask below keeps all 16 bits.
    EXPECT_NE(bob.find("\"send_boards\":65533"), std::string::npos) << bob;
    EXPECT_NE(bob.find("\"receive_boards\":65535"), std::string::npos) << bob;
    EXPECT_NE(bob.find("\"rights\":463"), std::string::npos) << bob; // 01C7h and 0008h
}

// The password a user sets, as the manager keeps it.
std::string storedPassword(const Casd& casd, const std::string& user) {
    // sqlite3 ends each row it prints with a newline, so an empty password comes back as "\n" and
    // not as "". The tests compare with "\n" to see that one is set.
    return testsupport::runProgram(
               "/usr/bin/sqlite3",
               {casd.spool() + "/cas.db", "SELECT password FROM users WHERE name = '" + user + "'"})
        .out;
}

TEST_F(AdminWindows, AUserChangesHisOwnDisplayNameAndPasswordButNothingElse) {
    const std::string trace = dir_.file("trace");
    const RunResult r =
        run(std::string(kUsers) + "a{Enter}{snap own}{A-N}{A-D}Alice Smith{A-W}Secret1{snap hidden}{Enter}"
                                  "Secret1{Enter}{Enter}{Esc}",
            "alice", true, {"DOSHOST_TRACE=" + trace});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string alice = line(casctl({"--json", "users", "list"}), "alice");
    EXPECT_NE(alice.find("\"display\":\"Alice Smith\""), std::string::npos) << alice;
    EXPECT_NE(storedPassword(casd_, "alice"), "\n");
    // What the others may not change is shown but not usable.
    EXPECT_NE(whole("own").find(shown(9, 0) + "alice"), std::string::npos);
    // Seven dots, one for each character of the password typed.
    EXPECT_NE(whole("hidden").find("......."), std::string::npos);
    for (const std::string& seen : {whole("hidden"), slurp(trace), casd_.log()})
        EXPECT_EQ(seen.find("Secret1"), std::string::npos);
}

TEST_F(AdminWindows, TwoDifferentPasswordsAnsweredNoLeaveThePasswordAsItWas) {
    // Sets a password first; without it the later comparison would only show that an empty
    // password stayed empty.
    ASSERT_EQ(run(std::string(kUsers) + "a{Enter}{A-W}first{Enter}first{Enter}{Enter}{Esc}", "alice").status,
              0);
    const std::string before = storedPassword(casd_, "alice");
    ASSERT_NE(before, "\n");
    // The {Esc} after the snap answers the question about the differing passwords with no; the
    // {Enter} and {Esc} after it close the user's properties and the list.
    const RunResult r =
        run(std::string(kUsers) + "a{Enter}{A-W}one{Enter}two{Enter}{snap differ}{Esc}{Enter}{Esc}", "alice");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(whole("differ").find(text(10, 4)), std::string::npos);
    EXPECT_EQ(storedPassword(casd_, "alice"), before);
}

TEST_F(AdminWindows, SecondSettingsShowSelectorFourAndWriteTheRetryField) {
    casctl({"settings", "set", "4", "1"});
    RunResult r = run(std::string(kSettings2) + "{snap shown}{A-R}{Enter}");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto shownRows = rows("shown");
    // The information window pads its labels before the colon; the titles here are not padded.
    const std::string label = shown(5, 303);
    // Cuts the label at its first double space and adds the colon directly, so "Label   : " would
    // become "Label:".
    const std::string title = label.substr(0, label.find("  ")) + ":";
    EXPECT_LT(rowWith(shownRows, " :"), 0) << whole("shown");
    const int answered = rowWith(shownRows, title);
    ASSERT_GE(answered, 0);
    // The choices stand under their title, so its column is where the two rows below are read.
    const size_t column = shownRows[size_t(answered)].find(title);
    // Setting 4 is 1, so the first choice is empty and the second carries the mark.
    EXPECT_EQ(shownRows[size_t(answered) + 1].substr(column, 5), "( ) " + shown(5, 60).substr(0, 1));
    EXPECT_EQ(shownRows[size_t(answered) + 2].substr(column, 3), "(#)");
    EXPECT_NE(casctl({"--json", "settings"}).find("\"retries\":0"), std::string::npos);

    r = run(std::string(kSettings2) + "{A-R}{A-T}15{Enter}");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string settings = casctl({"--json", "settings"});
    EXPECT_NE(settings.find("\"retries\":15"), std::string::npos) << settings;
    // The 1 set through casctl at the start has to survive two dialogs closed with Enter.
    EXPECT_NE(settings.find("\"refuse_calls\":1"), std::string::npos) << settings;
}

TEST_F(AdminWindows, CodeListKeepsTypedTokensAndAddsCheckedCodes) {
    // Code 92 is the sixth of the second column; 50 is typed after the list's own codes.
    RunResult r = run(std::string(kCodes) +
                      "{Tab}{Down}{Down}{Down}{Down}{Down}{Space}{snap checked}{A-F}{End},50{Enter}");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(whole("checked").find(shown(5, 317) + "1,2,5,9,92"), std::string::npos) << whole("checked");
    // The codes are stored in the order of the text line, 50 last; the window opened again below
    // shows 50 in front.
    EXPECT_NE(casctl({"--json", "settings"}).find("\"retry_codes\":[1,2,5,9,92,50]"), std::string::npos);

    r = run(std::string(kCodes) + "{snap again}{Esc}");
    EXPECT_NE(whole("again").find(shown(5, 317) + "50,1,2,5,9,92"), std::string::npos) << whole("again");
}

TEST_F(AdminWindows, CodeListWithAnEmptySecondListWritesNothing) {
    const RunResult r = run(std::string(kCodes) + "{A-D} {Enter}{snap empty}{Enter}");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(whole("empty").find(text(5, 321)), std::string::npos);
    // These are the delays a fresh manager has; the blank typed into the second list must not
    // replace them.
    EXPECT_NE(casctl({"--json", "settings"}).find("\"retry_delays\":[2,5,10]"), std::string::npos);
}

TEST_F(AdminWindows, ServerInformationShowsDaysAndTimeAndTheFlagLetters) {
    // 90061 = 86400 + 3600 + 60 + 1 seconds: one day, one hour, one minute and one second, shown
    // as 1.01:01:01.
    casctl({"clock", "advance", "90061"});
    struct Case {
        std::vector<std::pair<const char*, const char*>> settings;
        const char* letters; // labels 297 to 303
    };
    // The cases build on each other because the manager keeps its settings: the second changes
    // only setting 4, and the third relies on it still being 0. That setting works the other way
    // round from the rest, as 0 gives Y for label 303.
    const Case cases[] = {
        {{{"1", "0"}, {"2", "0"}, {"3", "0"}, {"4", "1"}, {"5", "0"}}, "NNNNNNN"},
        {{{"4", "0"}}, "NNNNNNY"},
        {{{"1", "3"}, {"2", "3"}, {"3", "1"}, {"5", "2"}}, "YYYYYYY"},
    };
    for (const Case& c : cases) {
        for (auto [selector, value] : c.settings) casctl({"settings", "set", selector, value});
        const RunResult r = run(std::string(kServerInfo) + "{snap info}{Esc}");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string info = whole("info");
        EXPECT_NE(info.find(text(5, 290) + "1.01:01:01"), std::string::npos) << info;
        for (int label = 297; label <= 303; ++label)
            EXPECT_NE(info.find(text(5, label) + c.letters[label - 297]), std::string::npos)
                << c.letters << " label " << label << "\n"
                << info;
    }
}

TEST_F(AdminWindows, AnAdministratorSetsTheServerClockAndATextThatDoesNotParseSetsNothing) {
    RunResult r = run(
        std::string(kClock) +
        "{A-D}13/45/2027{Enter}{snap date}{Enter}{A-D}12/25/2027{A-T}25:00{Enter}{snap time}{Enter}{Esc}");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(whole("date").find(text(5, 265)), std::string::npos) << whole("date");
    EXPECT_NE(whole("time").find(text(5, 266)), std::string::npos) << whole("time");
    // The second attempt pairs a valid date with a bad time, so finding no 2027 shows that the
    // date is not set on its own when the time is refused.
    EXPECT_EQ(casctl({"status"}).find("2027-"), std::string::npos);

    r = run(std::string(kClock) + "{A-D}12/25/2027{A-T}10:20:30{Enter}");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(casctl({"status"}).find("2027-12-25 10:20:30"), std::string::npos) << casctl({"status"});
}

// Gives casd the real clock; the tests must also pass false for virtualClock to run(), so that
// fxdesk's side moves too.
class RealClock : public AdminWindows {
protected:
    RealClock() : AdminWindows(options(2, "real")) {}
    // The server time the clock dialog shows in a snap.
    std::string serverTime(const std::string& snap) const {
        const auto r = rows(snap);
        const int row = rowWith(r, shown(5, 355));
        if (row < 0) return "";
        // The time stands in the row below the heading, after the last occurrence of its label
        // there; 8 characters hold a time such as 10:20:30.
        const std::string& l = r[size_t(row) + 1];
        const size_t at = l.rfind(shown(17, 4)) + shown(17, 4).size();
        return l.substr(at, 8);
    }
};

TEST_F(RealClock, TheServerClockTicksUntilItIsTypedInto) {
    RunResult r = run(std::string(kClock) + "{snap a}{wait 40}{snap b}{Esc}", "alice", false);
    ASSERT_EQ(r.status, 0) << r.err;
    // serverTime() gives "" when the heading is not found, so this makes sure that a real time was
    // read before the two are compared.
    EXPECT_NE(serverTime("a"), "");
    EXPECT_NE(serverTime("a"), serverTime("b")) << "it ticks for a user who cannot set it";

    // The digit goes into the date field, yet it is the time that is compared: typing in one field
    // has to stop the other as well.
    r = run(std::string(kClock) + "{A-D}1{snap a}{wait 40}{snap b}{Esc}", "", false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(serverTime("a"), serverTime("b")) << "typing stops the live fields";
}

} // namespace
