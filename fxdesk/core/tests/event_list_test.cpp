// The event list from the inside: the row text and the details box of a header, the pending
// marks at their limit, and the list run in this process against a real casd while the queue
// changes behind its back (another workstation, a fax coming in).
#include "fxdesk/core/event_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>

#include "common/cas/calls.h"
#include "common/ui/controls.h"
#include "common/ui/resource.h"
#include "common/ui/tests/fixture.h"
#include "fxdesk/core/main_menu.h"
#include "fxdesk/core/session.h"
#include "fxdesk/core/startup.h"
#include "fxdesk/features/event_rows.h"
#include "host/dos/dos.h"
#include "tests/fxdesk/events_support.h"

namespace {

using testsupport::Casd;

class EventScreen : public uitest::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        ui::ResourceFile::open(&screen_, 0, 1006, 100, 109, &texts_, "FDK.RSC",
                               dos::dosPathOf(std::string(SUITE_BIN_DIR) + "/fxdesk"));
        ASSERT_TRUE(texts_.isOpen());
        fxdesk::session.screen = &screen_;
        fxdesk::SetColourSet(fxdesk::kColourSet);
        fxdesk::eventHeader = {};
        fxdesk::eventFlags = 0;
        fxdesk::currentQueue = cas::kQueueLog;
        fxdesk::ClearPendingMarks();
    }
    void TearDown() override {
        fxdesk::session.screen = nullptr;
        texts_.release();
    }
    std::string t(int table, int index) const { return texts_.text(table, index); }
    static std::string padded(std::string text, size_t width) {
        text.resize(width, ' ');
        return text;
    }

    ui::Screen screen_;
    ui::ResourceFile texts_;
};

TEST_F(EventScreen, RowsShowStateDirectionKindNameAndSchedule) {
    struct Case {
        uint8_t queue, type, transfer;
        int16_t status;
        const char* phone;
        uint16_t date, time;
        std::string state, name, when;
    } cases[] = {
        // A fax waiting to go as soon as possible: the ASAP word in both columns.
        {cas::kQueueSend, 0, 0, 0, "555", 0, 0, t(5, 71) + t(5, 85), "To", "     ASAP ASAP"},
        {cas::kQueueSend, 0, 2, -1025, "555", cas::packDosDate(2026, 12, 24), cas::packDosTime(9, 5, 0),
         t(5, 63) + t(5, 86), "To", "12/24/26 09:05"},
        {cas::kQueueReceive, 1, 1, 2, "555", 0, 0, t(5, 64) + t(5, 85), "From", "     ASAP ASAP"},
        {cas::kQueueSend, 3, 0, 2, "{HQ}", 0, 0, t(5, 72) + t(5, 87), "From", "     ASAP ASAP"},
        // The log tells received from sent, and a refusal from a failed call.
        {cas::kQueueLog, 1, 0, 3, "555", 0, 0, t(5, 65) + t(5, 306) + t(5, 85), "From", "     ASAP ASAP"},
        {cas::kQueueLog, 0, 0, -257, "555", 0, 0, t(18, 7) + t(5, 305) + t(5, 85), "To", "     ASAP ASAP"},
        {cas::kQueueLog, 4, 9, -1025, "555", 0, 0, t(5, 70) + t(5, 305) + "    ", "To", "     ASAP ASAP"},
        {cas::kQueueLog, 0, 0, 4, "555", cas::packDosDate(1999, 1, 2), 0, t(5, 66) + t(5, 305) + t(5, 85),
         "To", "01/02/99  ASAP"},
    };
    for (const Case& c : cases) {
        cas::ControlFileHeader& h = fxdesk::eventHeader;
        h = {};
        fxdesk::currentQueue = c.queue;
        h.eventType = c.type;
        h.transferType = c.transfer;
        h.eventStatus = c.status;
        h.eventDate = c.date;
        h.eventTime = c.time;
        cas::setField(h.phoneNumber, c.phone);
        cas::setField(h.destinationName, "To");
        cas::setField(h.senderName, "From");
        EXPECT_EQ(fxdesk::FormatEventRow(), padded(c.state, 16) + " " + padded(c.name, 37) + c.when)
            << "status " << c.status << " type " << int(c.type);
    }
}

TEST_F(EventScreen, ANameWithAHotKeyMarkShowsTheMarkItself) {
    cas::setField(fxdesk::eventHeader.destinationName, "A~B");
    const std::string row = fxdesk::FormatEventRow();
    EXPECT_NE(row.find("A~~B"), std::string::npos) << row;
    EXPECT_EQ(ui::shownLength(row), 16 + 1 + 37 + 9 + 5);
}

TEST_F(EventScreen, TheDetailsBoxShowsConnectTimeInMinutesAndTheStateOfAFailure) {
    struct Case {
        uint8_t hours, minutes, seconds;
        int16_t status;
        uint8_t flags;
        std::string connect, state;
    } cases[] = {
        {0, 1, 5, 3, 0, "1:05", t(18, 3)},
        {2, 3, 7, 4, 0, "123:07", t(5, 66)},
        // A failure of one's own event is named shortly; another's shows the manager's text.
        {0, 0, 0, -1025, 0, "0:00", t(18, 4)},
        {0, 0, 0, -1025, 1, "0:00", t(5, 237) + t(4, 1)},
    };
    for (const Case& c : cases) {
        cas::ControlFileHeader& h = fxdesk::eventHeader;
        h = {};
        h.connectHours = c.hours;
        h.connectMinutes = c.minutes;
        h.connectSeconds = c.seconds;
        h.eventStatus = c.status;
        h.fileCount = 3;
        h.filesSent = 2;
        h.totalPages = 0x10007; // the box shows the low 16 bits
        h.pagesSent = 5;
        fxdesk::eventFlags = c.flags;
        fxdesk::DrawEventDetails();
        const int top = screen_.rows() - 8;
        EXPECT_EQ(uitest::text(12, top + 3, int(c.connect.size()) + 1), c.connect + " ");
        EXPECT_EQ(uitest::text(12, top + 4, int(c.state.size())), c.state);
        EXPECT_EQ(uitest::text(59, top + 1, 6), "2" + t(5, 69) + "3");
        EXPECT_EQ(uitest::text(59, top + 2, 6), "5" + t(5, 69) + "7");
    }
}

TEST_F(EventScreen, TheTwoHundredAndFirstPendingMarkIsRefusedWithItsMessage) {
    ui::Control list(screen_, 0, 2, ui::kListBox, 0x1F, 0x70);
    for (int i = 0; i < fxdesk::kPendingMarks + 1; ++i)
        list.addItem(uint16_t(fxdesk::kEventRowBase + 1 + i), "row").setFlags(ui::kItemSelected);
    // One message, answered by the Enter; the key after it is left for the reader.
    script("{Enter}z");
    for (ui::Item* it = list.first; it; it = it->next) fxdesk::EventRowRemoved(it->id, list);
    EXPECT_EQ(ui::readKey(), 'z');
    for (int i = 0; i < fxdesk::kPendingMarks; ++i)
        EXPECT_EQ(fxdesk::pendingMarks[i], fxdesk::kEventRowBase + 1 + i);
    // A row that comes back shows marked again and frees its place.
    ui::Control again(screen_, 0, 2, ui::kListBox, 0x1F, 0x70);
    again.addItem(uint16_t(fxdesk::kEventRowBase + 7), "row");
    fxdesk::EventRowAdded(fxdesk::kEventRowBase + 7, again);
    EXPECT_TRUE(again.first->selected());
    EXPECT_EQ(fxdesk::pendingMarks[6], 0);
    EXPECT_EQ(again.first->helpId, fxdesk::kEventRowHelp);
}

// The main screen run in this process; keys of the script that the list ignores ('@', '#', '$')
// run checks and changes on the manager at that moment, as another workstation would.
class LiveList : public EventScreen {
protected:
    void SetUp() override {
        EventScreen::SetUp();
        ASSERT_TRUE(casd_.running()) << casd_.error();
        casd_.useInThisProcess();
        screen_.keyFilters[0] = &hooks_;
        uitest::snapFolder();
    }
    // Each test snaps under names of its own: the folder is the whole program's.
    std::string snap(const std::string& name) const { return uitest::snapText(name); }
    void TearDown() override {
        screen_.keyFilters[0] = nullptr;
        EventScreen::TearDown();
    }
    // Runs the command loop over `keys`, which end by leaving through the file menu.
    void run(const std::string& keys) {
        script(keys + "{A-F}x");
        ui::startMouse();
        fxdesk::RunMainMenu();
        ui::stopMouse();
    }
    void at(char key, std::function<void()> step) { hooks_.steps[uint16_t(key)] = std::move(step); }
    // The first event of a queue, as the manager has it.
    int16_t firstEvent(uint8_t queue) {
        cas::ControlFileHeader h{};
        uint8_t flags = 0;
        int16_t handle = 0;
        return cas::CasFindEvent(handle, queue, 1, h, flags) < 0 ? 0 : handle;
    }
    bool rowShows(int row, const std::string& text) const {
        return uitest::text(0, row, 80).find(text) != std::string::npos;
    }

    struct Hooks : ui::KeyFilter {
        std::map<uint16_t, std::function<void()>> steps;
        uint16_t filter(ui::Screen&, uint16_t event) override {
            if (auto step = steps.find(event); step != steps.end()) step->second();
            return event;
        }
    };
    Casd casd_;
    testsupport::TempDir dir_;
    Hooks hooks_;
};

// The refresh under test: every cell of the list and the box gets a mark first, and what is
// left of the marks afterwards is counted.
int marksLeft = 0;
void markedRefresh(ui::Screen& screen) {
    for (int row = 2; row < screen.rows() - 1; ++row)
        for (int column = 0; column < 80; ++column) uitest::memory()[row * 160 + column * 2] = '!';
    fxdesk::RefreshEventList(screen);
    marksLeft = 0;
    for (int row = 2; row < screen.rows() - 1; ++row)
        for (int column = 0; column < 80; ++column) marksLeft += uitest::charAt(column, row) == '!';
}

TEST_F(LiveList, ARefreshRedrawsOnlyWhenTheQueueChanged) {
    ASSERT_TRUE(fxdesktest::receive(casd_, dir_, "555-0142"));
    const int cells = (screen_.rows() - 3) * 80;
    int unchanged = -1;
    bool newRow = false;
    at('@', [&] { screen_.idleHandler = markedRefresh; });
    at('#', [&] {
        unchanged = marksLeft;
        ASSERT_TRUE(fxdesktest::receive(casd_, dir_, "555-0143"));
    });
    at('$', [&] { newRow = rowShows(3, "555-0143"); });
    run("@{wait 120}#{wait 120}$");
    EXPECT_EQ(unchanged, cells) << "nothing is written while the queue stays as it was";
    EXPECT_LT(marksLeft, cells - 14 * 76) << "a change redraws the list";
    EXPECT_TRUE(newRow) << uitest::text(0, 3, 80);
}

TEST_F(LiveList, AnEventDeletedElsewhereIsReportedAndLeavesTheList) {
    ASSERT_TRUE(fxdesktest::submit(casd_, dir_, "Gone meanwhile"));
    ASSERT_TRUE(fxdesktest::submit(casd_, dir_, "Still here"));
    const int16_t gone = firstEvent(cas::kQueueSend);
    ASSERT_GT(gone, 0);
    bool refetched = false;
    at('@', [&] { ASSERT_EQ(cas::CasEventControl(gone, 1), 0); });
    // The refusal window stands over the list while its Enter is read.
    at('#', [&] {
        refetched =
            rowShows(2, "Still here") && !rowShows(3, "Gone meanwhile") && !rowShows(2, "Gone meanwhile");
    });
    run("{A-Q}s@{Del}{Enter}{snap stale}{Enter}#");
    EXPECT_NE(snap("stale").find(t(5, 241) + t(5, 237) + t(2, 1)), std::string::npos) << snap("stale");
    EXPECT_TRUE(refetched) << uitest::text(0, 2, 80) << "\n" << uitest::text(0, 3, 80);
}

TEST_F(LiveList, DeleteAllOnAQueueEmptiedMeanwhileShowsTheManagersAnswer) {
    ASSERT_TRUE(fxdesktest::submit(casd_, dir_, "Gone meanwhile"));
    const int16_t gone = firstEvent(cas::kQueueSend);
    bool placeholder = false;
    at('@', [&] { ASSERT_EQ(cas::CasEventControl(gone, 1), 0); });
    at('#', [&] { placeholder = rowShows(2, t(5, 279)); });
    run("{A-Q}s@{A-A}a{Enter}{snap empty}{Enter}#");
    EXPECT_NE(snap("empty").find(t(5, 237) + t(2, 4)), std::string::npos) << snap("empty");
    EXPECT_TRUE(placeholder) << uitest::text(0, 2, 80);
}

TEST_F(LiveList, RescheduleOfAnEventGoneMeanwhileShowsTheManagersAnswer) {
    ASSERT_TRUE(fxdesktest::submit(casd_, dir_, "Gone meanwhile"));
    const int16_t gone = firstEvent(cas::kQueueSend);
    bool placeholder = false;
    at('@', [&] { ASSERT_EQ(cas::CasEventControl(gone, 1), 0); });
    at('#', [&] { placeholder = rowShows(2, t(5, 279)); });
    run("{A-Q}s@{A-A}r12/30/26{Tab}14:30{Enter}{snap gone}{Enter}#");
    EXPECT_NE(snap("gone").find(t(5, 237) + t(2, 1)), std::string::npos) << snap("gone");
    EXPECT_TRUE(placeholder) << uitest::text(0, 2, 80);
}

} // namespace
