// fxdesk's main screen as a user drives it, headless with key scripts against a real casd: the
// queues and their lists, the details box, the menus' event commands, marks and deletions, and
// the command loop around the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/cas/calls.h"
#include "common/ui/resource.h"
#include "host/dos/dos.h"
#include "tests/fxdesk/events_support.h"

namespace {

using testsupport::Casd;
using testsupport::RunResult;
using testsupport::TempDir;

constexpr const char* kLeave = "{A-F}x";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One character per cell: each UTF-8 sequence of the dump (frames, marks) becomes '#'.
std::string cells(const std::string& line) {
    std::string out;
    for (unsigned char c : line)
        if (c < 0x80)
            out += char(c);
        else if ((c & 0xC0) != 0x80)
            out += '#';
    return out;
}

std::vector<std::string> linesOf(const std::string& text, bool asCells = true) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(asCells ? cells(line) : line);
    lines.resize(std::max<size_t>(lines.size(), 25));
    return lines;
}

class MainScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(casd_.running()) << casd_.error();
        ui::ResourceFile::open(nullptr, 0, 1006, 100, 109, &texts_, "FDK.RSC", dos::dosPathOf(Casd::binary("fxdesk")));
        ASSERT_TRUE(texts_.isOpen());
    }
    void TearDown() override { texts_.release(); }

    std::string text(int table, int index) const { return texts_.text(table, index); }
    std::string shown(int index) const {
        std::string plain = text(5, index);
        std::erase(plain, '~');
        return plain;
    }

    RunResult run(const std::string& keys, const std::string& user = "") const {
        testsupport::RunOptions options;
        options.user = user;
        options.env = {"DOSHOST_DISPLAY=headless", "DOSHOST_CLOCK=virtual", "DOSHOST_KEYS=" + keys,
                       "DOSHOST_DUMP=" + dir_.file("screen")};
        return casd_.run("fxdesk", {}, options);
    }
    // The text rows of a snap (or of the last screen).
    std::vector<std::string> screen(const std::string& snap = "") const {
        return linesOf(slurp(dir_.file(snap.empty() ? "screen.txt" : "screen-" + snap + ".txt")));
    }
    std::string whole(const std::string& snap) const { return slurp(dir_.file("screen-" + snap + ".txt")); }
    // The attribute of a cell of a snap.
    std::string attribute(const std::string& snap, int column, int row) const {
        const std::vector<std::string> rows = linesOf(slurp(dir_.file("screen-" + snap + ".attr")), false);
        return rows[size_t(row)].substr(size_t(column) * 2, 2);
    }
    // The attribute of the first letter of the menu entry of text `index` in a snap.
    std::string entryAttribute(const std::string& snap, int index) const {
        const std::vector<std::string> rows = screen(snap);
        for (size_t r = 0; r < rows.size(); ++r)
            if (const size_t at = rows[r].find(shown(index)); at != std::string::npos)
                return attribute(snap, int(at), int(r));
        ADD_FAILURE() << shown(index) << " is not in " << snap;
        return "";
    }
    // The rows of the list that show an event (rows 2 to 15, text from column 2).
    static int eventRows(const std::vector<std::string>& rows) {
        int n = 0;
        for (int r = 2; r <= 15; ++r) {
            const std::string row = rows[size_t(r)].substr(0, 76) + std::string(76, ' ');
            n += row.find_first_not_of(' ', 2) < 76;
        }
        return n;
    }

    // A user "viewer" who may look at every event (right 8000h) and change only his own.
    bool addViewer() const {
        if (!casd_.addUser("viewer")) return false;
        casd_.useInThisProcess();
        cas::UserRecord user{};
        cas::setField(user.userName, "viewer");
        uint16_t number = 0;
        if (cas::CasFindUser(0xFF00, user, number) != 0) return false;
        user.rights = uint16_t(user.rights | 0x8000);
        return cas::CasWriteUser(user) == 0;
    }

    Casd casd_;
    TempDir dir_;
    ui::ResourceFile texts_;
};

TEST_F(MainScreen, TheFirstScreenShowsTheLogWithTheDetailsOfItsFirstEvent) {
    ASSERT_TRUE(fxdesktest::receive(casd_, dir_, "555-0142"));
    const RunResult r = run(std::string("{snap log}{A-F}{snap file}{Esc}") + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto rows = screen("log");
    EXPECT_NE(rows[1].find(text(5, 84)), std::string::npos) << whole("log");
    // A received fax in the log: its state, the way it went, and the sender's number as name.
    EXPECT_NE(rows[2].find(text(5, 65) + text(5, 306)), std::string::npos) << rows[2];
    EXPECT_NE(rows[2].find("555-0142"), std::string::npos) << rows[2];
    EXPECT_NE(rows[21].find(text(5, 56)), std::string::npos) << whole("log");
    EXPECT_NE(rows[21].find(text(18, 3)), std::string::npos) << rows[21];
    EXPECT_NE(rows[19].find(text(5, 58) + "       1" + text(5, 69) + "1"), std::string::npos) << rows[19];
    // Delete and save work on it.
    EXPECT_EQ(entryAttribute("file", 118), entryAttribute("file", 122));
}

TEST_F(MainScreen, AnEmptyQueueShowsThePlaceholderABlankBoxAndNoEventCommand) {
    const RunResult r = run(std::string("{snap list}{A-F}{snap file}{Right}{snap fax}{Esc}{Esc}{Esc}") + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto rows = screen("list");
    EXPECT_NE(rows[2].find(text(5, 279)), std::string::npos) << whole("list");
    for (int row = 17; row <= 22; ++row)
        EXPECT_EQ(rows[size_t(row)], "#" + std::string(78, ' ') + "#");
    // "View" has no event to act on: it shows how a disabled entry looks.
    const std::string disabled = entryAttribute("fax", 119);
    EXPECT_NE(entryAttribute("file", 106), disabled) << "Exit works";
    EXPECT_NE(entryAttribute("fax", 130), disabled) << "Send fax works";
    for (int entry : {116, 118, 122, 123})
        EXPECT_EQ(entryAttribute("file", entry), disabled) << shown(entry);
    for (int entry : {103, 89, 117, 121})
        EXPECT_EQ(entryAttribute("fax", entry), disabled) << shown(entry);
}

TEST_F(MainScreen, EscAsksAndNoReturnsToTheSameList) {
    const RunResult r = run(std::string("{A-Q}s{Esc}{snap ask}{Esc}{snap back}") + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(whole("ask").find(text(5, 280)), std::string::npos) << whole("ask");
    EXPECT_EQ(whole("back").find(text(5, 280)), std::string::npos) << whole("back");
    EXPECT_NE(screen("back")[1].find(text(5, 82)), std::string::npos) << whole("back");
}

TEST_F(MainScreen, AWindowThatClosesBringsBackTheListShownBefore) {
    const RunResult r = run(std::string("{A-Q}r{A-F}a{snap about}{Enter}{snap back}") + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(whole("about").find(text(5, 94)), std::string::npos) << whole("about");
    EXPECT_EQ(whole("back").find(text(5, 94)), std::string::npos) << whole("back");
    EXPECT_NE(screen("back")[1].find(text(5, 83)), std::string::npos) << whole("back");
}

TEST_F(MainScreen, ExitLeavesWithoutAsking) {
    const RunResult r = run("{A-F}x");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(MainScreen, HoldAndReleaseShowInTheRowAndInTheManager) {
    ASSERT_TRUE(fxdesktest::submit(casd_, dir_, "Harbour Office"));
    const RunResult r = run(std::string("{A-Q}s{A-A}h{Enter}{snap held}{A-A}h{Enter}{snap released}") + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(screen("held")[2].find(text(5, 66)), 2u) << whole("held");
    EXPECT_EQ(screen("held")[21].find(text(5, 66)), 12u) << whole("held");
    EXPECT_EQ(screen("released")[2].find(text(5, 71)), 2u) << whole("released");
    EXPECT_NE(casd_.casctl({"--json", "queue", "send"}).out.find("\"status\":0"), std::string::npos);
}

TEST_F(MainScreen, ForwardSendsTheEventsDocumentsAgainToTheDestinationPicked) {
    dir_.write("NOTE.TXT", "Call me after lunch.\r\n");
    testsupport::RunOptions options;
    options.directory = dir_.path();
    options.env = {"DOSHOST_DISPLAY=headless"};
    ASSERT_EQ(casd_.run("fxdesk", {"NOTE.TXT", "/P5550101"}, options).status, 0);
    const RunResult r = run(std::string("{A-Q}s{A-A}f{snap dialog}{Enter}{Enter}{snap done}{Enter}{snap list}") + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(whole("dialog").find("5550101"), std::string::npos) << whole("dialog");
    EXPECT_NE(whole("done").find(text(5, 271)), std::string::npos) << whole("done");
    const std::string queue = casd_.casctl({"--json", "queue", "send"}).out;
    size_t events = 0;
    for (size_t at = queue.find("\"handle\""); at != std::string::npos; at = queue.find("\"handle\"", at + 1)) ++events;
    EXPECT_EQ(events, 2u) << queue;
}

// A user who may look at every event but change only his own: of three marked events, his two
// go and the other one stays with one message.
TEST_F(MainScreen, ThreeMarkedDeletionsOfWhichOneIsRefused) {
    ASSERT_TRUE(addViewer());

    ASSERT_TRUE(fxdesktest::submit(casd_, dir_, "First of mine", 10, "viewer"));
    ASSERT_TRUE(fxdesktest::submit(casd_, dir_, "Not mine", 10));
    ASSERT_TRUE(fxdesktest::submit(casd_, dir_, "Second of mine", 10, "viewer"));
    const RunResult r =
        run(std::string("{A-Q}s {Down} {Down} {snap marked}{Del}{Enter}{snap refused}{Enter}{snap after}") + kLeave,
            "viewer");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(eventRows(screen("marked")), 3) << whole("marked");
    EXPECT_NE(whole("refused").find(text(5, 241)), std::string::npos) << whole("refused");
    const auto after = screen("after");
    EXPECT_EQ(eventRows(after), 1) << whole("after");
    EXPECT_NE(after[2].find("Not mine"), std::string::npos) << whole("after");
    const std::string left = casd_.casctl({"queue", "send"}).out;
    EXPECT_NE(left.find("Not mine"), std::string::npos) << left;
    EXPECT_EQ(left.find("of mine"), std::string::npos) << left;
}

TEST_F(MainScreen, RescheduleRefusesAnImpossibleTimeAndStaysOpenUntilItIsRight) {
    ASSERT_TRUE(fxdesktest::submit(casd_, dir_, "Harbour Office"));
    const RunResult r = run(std::string("{A-Q}s{A-A}r{snap window}12/30/26{Tab}25:00{Enter}{snap bad}{Enter}"
                                        "{snap kept}14:30{Enter}{snap done}") +
                            kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(whole("window").find("Harbour Office"), std::string::npos) << whole("window");
    EXPECT_NE(whole("bad").find(text(5, 266)), std::string::npos) << whole("bad");
    EXPECT_NE(whole("kept").find("Billing info:"), std::string::npos) << whole("kept");
    EXPECT_NE(screen("done")[2].find("12/30/26 14:30"), std::string::npos) << whole("done");
    const std::string queued = casd_.casctl({"--json", "queue", "send"}).out;
    EXPECT_NE(queued.find("\"date\":\"2026-12-30\""), std::string::npos) << queued;
    EXPECT_NE(queued.find("\"time\":\"14:30:00\""), std::string::npos) << queued;
}

TEST_F(MainScreen, OneMarkedRowRefusesACommandForOneEvent) {
    ASSERT_TRUE(fxdesktest::submit(casd_, dir_, "Harbour Office"));
    const RunResult r = run(std::string("{A-Q}s {A-A}r{snap refused}{Enter}{snap after}") + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(whole("refused").find(text(5, 304)), std::string::npos) << whole("refused");
    EXPECT_EQ(whole("after").find("Billing info:"), std::string::npos) << "no reschedule window";
}

TEST_F(MainScreen, PrintOnTheServerSendsTheEventToTheManagersPrinter) {
    ASSERT_TRUE(fxdesktest::receive(casd_, dir_, "555-0142"));
    const RunResult r = run(std::string("{A-F}v{snap ask}{Enter}") + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(whole("ask").find(text(5, 325)), std::string::npos) << whole("ask");
    int jobs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(casd_.spool() + "/printer"))
        jobs += entry.path().filename().string().rfind("JOB", 0) == 0;
    EXPECT_EQ(jobs, 1);
}

// What may be done to another user's event: the administrator asks the manager (B8h) and may
// reschedule a waiting task; a user who may only look gets hold, view and delete-all alone.
TEST_F(MainScreen, AnotherUsersEventOffersWhatTheManagerAllows) {
    ASSERT_TRUE(addViewer());
    ASSERT_TRUE(casd_.addUser("alice"));
    const std::string keys = std::string("{A-Q}s{A-F}{snap file}{Right}{snap fax}{Esc}{Esc}{Esc}") + kLeave;
    // View in the empty queue shows how a disabled entry looks.
    ASSERT_EQ(run(keys).status, 0);
    const std::string disabled = entryAttribute("fax", 119);
    ASSERT_TRUE(fxdesktest::submit(casd_, dir_, "Alice's fax", 10, "alice"));
    ASSERT_EQ(run(keys).status, 0);
    EXPECT_NE(entryAttribute("fax", 89), disabled) << "the administrator may reschedule it";
    EXPECT_NE(entryAttribute("file", 118), disabled);

    ASSERT_EQ(run(keys, "viewer").status, 0);
    EXPECT_EQ(entryAttribute("fax", 89), disabled);
    EXPECT_EQ(entryAttribute("file", 118), disabled);
    EXPECT_EQ(entryAttribute("file", 123), disabled);
    EXPECT_NE(entryAttribute("fax", 117), disabled) << "hold and release are offered";
    EXPECT_NE(entryAttribute("fax", 121), disabled) << "delete all is offered";
}


// The hot keys a snap shows below the menu bar from column `first` on: letters drawn in a colour
// of their own between cells of the same background. A focused or disabled entry shows none.
std::string shownHotKeys(const std::vector<std::string>& text, const std::vector<std::string>& attributes,
                         size_t first) {
    std::string keys;
    for (size_t r = 1; r < text.size() && r < attributes.size(); ++r) {
        const std::string& t = text[r];
        auto at = [&](size_t c) { return attributes[r].substr(c * 2, 2); };
        for (size_t c = std::max<size_t>(first, 1); c + 1 < t.size() && (c + 2) * 2 <= attributes[r].size(); ++c) {
            if (!std::isalnum(static_cast<unsigned char>(t[c]))) continue;
            const std::string mine = at(c), before = at(c - 1), after = at(c + 1);
            if (mine != before && mine != after && mine[0] == before[0] && mine[0] == after[0])
                keys += char(std::toupper(static_cast<unsigned char>(t[c])));
        }
    }
    return keys;
}

TEST_F(MainScreen, EveryMenuAndWindowShowsEachHotKeyOnce) {
    ASSERT_TRUE(fxdesktest::receive(casd_, dir_, "555-0142")); // so that the event commands are on
    std::ofstream(dir_.file("NOTE.TXT")) << "Meeting at ten.\r\n";
    // Each menu and window opened on its own from the main screen, with the hot keys it shows at
    // least (its focused entry shows none) and where it lies clear of the menu it was opened from.
    struct Window {
        const char* name;
        const char* keys;
        size_t least, firstColumn = 0;
    };
    const Window windows[] = {
        {"file", "{A-F}{Down}", 6},          {"fax", "{A-A}", 5},
        {"queues", "{A-Q}{Down}", 2},        {"administration", "{A-S}a{Down}", 5, 39},
        {"printer", "{A-F}t", 11, 20},       {"picker", "{A-A}s", 8},
        {"destination", "{A-A}s{Tab}{Enter}{A-O}", 20},
        {"phonebook", "{A-P}p", 15},         {"clock", "{A-S}at", 3},
        {"settings", "{A-S}as", 3},          {"boards", "{A-S}ab", 3},
        {"users", "{A-S}au", 4},             {"codes", "{A-S}ar", 3},
        {"more", "{A-S}am", 4},
    };
    for (const Window& w : windows) {
        SCOPED_TRACE(w.name);
        run(std::string(w.keys) + "{wait 2}{snap w}");
        const std::string hot =
            shownHotKeys(screen("w"), linesOf(slurp(dir_.file("screen-w.attr")), false), w.firstColumn);
        EXPECT_GE(hot.size(), w.least) << hot << "\n" << whole("w");
        for (char k : hot)
            EXPECT_EQ(std::count(hot.begin(), hot.end(), k), 1) << k << " in " << hot << "\n" << whole("w");
    }
}

} // namespace
