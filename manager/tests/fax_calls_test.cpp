// Calls carried by the fax engine inside casd: the speed and error correction settings, the
// resolution asked for, and what a registered station's machine and line do to a call.
#include "manager/tests/fax_pages.h"
#include "manager/tests/tasks.h"

#include <filesystem>
#include <ostream>

namespace {

using manager::faxpages::dcxImages;
using manager::faxpages::differentRows;
using tasks::Bytes;
using tasks::Task;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class FaxCalls : public tasks::TaskTest {
protected:
    void SetUp() override {
        tasks::TaskTest::SetUp();
        setting(manager::kSettingSending, 0); // no header line: the pages arrive as drawn
    }
    void setting(uint16_t selector, uint16_t value) { ASSERT_EQ(admin().setSetting(selector, value), 0); }
    void station(const std::vector<std::string>& args) {
        std::vector<std::string> all{"network", "add"};
        all.insert(all.end(), args.begin(), args.end());
        auto r = casd_.casctl(all);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // A task of `count` pages drawn as PCX files at the resolution it is sent in.
    Task pages(int count, bool fine, const std::string& phone, std::vector<manager::PcxImage>& drawn) {
        Task t;
        t.phone = phone;
        t.transfer = fine ? cas::kTransferFine : cas::kTransferStandard;
        for (int i = 0; i < count; ++i) {
            drawn.push_back(manager::faxpages::makePage(fine ? 800 : 400, fine, unsigned(100 + i)));
            const manager::PcxImage& p = drawn.back();
            const std::string name = "page" + std::to_string(i + 1) + ".pcx";
            t.documents.push_back({file(name, manager::encodePcx(p.page, p.hdpi, p.vdpi)), cas::kFilePcx, 0});
        }
        return t;
    }

    // Runs the virtual clock until `handle` has left the send queue (or an hour has gone).
    void untilDone(int16_t handle) {
        for (int minute = 0; minute < 60; ++minute) {
            advance(60);
            const std::vector<int16_t> waiting = handles(admin(), manager::kSendQueue);
            if (std::find(waiting.begin(), waiting.end(), handle) == waiting.end()) return;
        }
        FAIL() << "event " << handle << " still waits";
    }
};

struct LoopbackCase {
    uint16_t speed; // the speed setting: 0 = 2400 ... 5 = 14400
    bool ecm, fine;
    const char* how; // as the log tells it
};
// Named by what the log tells, so that a case keeps its test name from run to run.
void PrintTo(const LoopbackCase& c, std::ostream* out) {
    *out << c.how;
}

class FaxLoopback : public FaxCalls, public ::testing::WithParamInterface<LoopbackCase> {};

TEST_P(FaxLoopback, TheFaxArrivesOnTheOtherBoardAsSent) {
    const LoopbackCase c = GetParam();
    setting(manager::kSettingSpeed, c.speed);
    setting(manager::kSettingLine, c.ecm ? 3 : 1);
    std::vector<manager::PcxImage> drawn;
    const int16_t handle = submit(admin(), pages(2, c.fine, "555-0102", drawn));
    ASSERT_GT(handle, 0);
    untilDone(handle);
    // The call's page files went with it.
    EXPECT_TRUE(std::filesystem::is_empty(casd_.spool() + "/lines"));
    const cas::ControlFileHeader h = header(admin(), handle);
    EXPECT_EQ(h.eventStatus.get(), manager::kStatusDone);
    EXPECT_EQ(h.pagesSent.get(), 2u);
    EXPECT_EQ(cas::fieldText(h.remoteCsid), "555-0102"); // the answering board's identity
    EXPECT_TRUE(has(casd_.log(), "event " + std::to_string(handle) + ": 2 pages at " + c.how)) << casd_.log();

    const std::vector<int16_t> received = handles(admin(), manager::kReceiveQueue);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(header(admin(), received[0]).transferType,
              c.fine ? cas::kTransferFine : cas::kTransferStandard);
    const std::vector<manager::PcxImage> got = dcxImages(eventFile(admin(), received[0], 1));
    ASSERT_EQ(got.size(), 2u);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].vdpi, drawn[i].vdpi);
        EXPECT_EQ(differentRows(drawn[i].page, got[i].page), 0) << "page " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FaxLoopback,
    ::testing::Values(LoopbackCase{5, true, true, "14400 bit/s, fine, error correction"},
                      LoopbackCase{4, false, true, "12000 bit/s, fine"},
                      LoopbackCase{3, true, false, "9600 bit/s, standard, error correction"},
                      LoopbackCase{1, false, false, "4800 bit/s, standard"},
                      LoopbackCase{0, true, true, "2400 bit/s, fine, error correction"}));

TEST_F(FaxCalls, AStationWithoutFineGetsStandardPagesAtItsOwnSpeed) {
    station({"555-0300", "--no-fine", "--no-ecm", "--max-speed", "7200"});
    std::vector<manager::PcxImage> drawn;
    const int16_t handle = submit(admin(), pages(1, true, "555-0300", drawn));
    untilDone(handle);
    EXPECT_EQ(header(admin(), handle).eventStatus.get(), manager::kStatusDone);
    EXPECT_TRUE(has(casd_.log(), "event " + std::to_string(handle) + ": 1 page at 7200 bit/s, standard\n"))
        << casd_.log();
}

TEST_F(FaxCalls, ACallFromARegisteredStationComesOverItsMachineAndLine) {
    station({"555-0199", "--name", "Weather Office", "--max-speed", "4800", "--no-ecm"});
    std::vector<manager::PcxImage> drawn{manager::faxpages::makePage(800, true, 7)};
    const std::string scan =
        file("scan.pcx", manager::encodePcx(drawn[0].page, drawn[0].hdpi, drawn[0].vdpi));
    auto call = casd_.casctl({"receive", scan, "--from", "555-0199"});
    ASSERT_EQ(call.status, 0) << call.err;
    advance(600);
    const std::vector<int16_t> received = handles(admin(), manager::kReceiveQueue);
    ASSERT_EQ(received.size(), 1u) << casd_.log();
    EXPECT_TRUE(has(casd_.log(), "call from 555-0199: 1 page at 4800 bit/s, fine\n")) << casd_.log();
    const std::vector<manager::PcxImage> got = dcxImages(eventFile(admin(), received[0], 1));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(differentRows(drawn[0].page, got[0].page), 0);
}

TEST_F(FaxCalls, ANoisyLineWithoutErrorCorrectionDeliversAndLogsTheRetrain) {
    station({"555-0301", "--no-ecm", "--noise", "0.0002"});
    std::vector<manager::PcxImage> drawn;
    const int16_t handle = submit(admin(), pages(3, true, "555-0301", drawn));
    untilDone(handle);
    const cas::ControlFileHeader h = header(admin(), handle);
    EXPECT_EQ(h.eventStatus.get(), manager::kStatusDone);
    EXPECT_EQ(h.pagesSent.get(), 3u);
    const std::string log = casd_.log();
    EXPECT_TRUE(has(log, "damaged rows")) << log;
    EXPECT_TRUE(has(log, "the receiver asked for a retrain") || has(log, "retraining slower")) << log;
}

TEST_F(FaxCalls, AHangUpAfterPageTwoIsLoggedAndRetriedByTheCodeLists) {
    station({"555-0302", "--hang-up-after", "2"});
    std::vector<manager::PcxImage> drawn;
    const int16_t handle = submit(admin(), pages(4, false, "555-0302", drawn));
    // The first attempt: two pages through, then the line drops; the event waits for its retry.
    for (int second = 0; second < 600; ++second) {
        advance(1);
        if (header(admin(), handle).errorCount.get() > 0) break;
    }
    cas::ControlFileHeader h = header(admin(), handle);
    ASSERT_EQ(h.errorCount.get(), 1);
    EXPECT_EQ(h.eventStatus.get(), manager::kStatusWaiting);
    std::string log = casd_.log();
    const std::string name = "event " + std::to_string(handle);
    EXPECT_TRUE(has(log, name + ": the remote hung up after page 2")) << log;
    EXPECT_TRUE(has(log, name + ": the call failed after 2 of 4 pages")) << log;
    EXPECT_TRUE(has(log, "tried again in 2 minutes")) << log;

    // Every retry ends the same way; the last failure stays in the log with the pages it got through.
    untilDone(handle);
    h = header(admin(), handle);
    EXPECT_EQ(h.errorCount.get(), 4); // the call and its three retries
    EXPECT_TRUE(h.eventStatus.get() == manager::failureCode(manager::kFailNoResponse) ||
                h.eventStatus.get() == manager::failureCode(manager::kFailLineDropped))
        << h.eventStatus.get();
    EXPECT_EQ(h.pagesSent.get(), 2u);
}

} // namespace
