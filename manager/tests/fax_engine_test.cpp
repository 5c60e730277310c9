// The fax engine: loopback calls between two software terminals, checked by decoding what the
// answering end stored.
#include "manager/core/fax_engine.h"
#include "manager/core/fax_tiff.h"
#include "manager/tests/fax_pages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace manager {
namespace {

using namespace faxpages;

// EXPECT is used because gtest's ASSERT macros need a function returning void. After a failed read
// the caller still gets whatever was filled in, so the tests assert the page count before they
// index the result.
std::vector<PcxImage> received(const std::string& path) {
    std::vector<PcxImage> pages;
    EXPECT_EQ(readFaxTiff(path, 100, pages), "");
    return pages;
}

// Gives a test its own folder, so the fixed names send.tif and received.tif cannot clash between
// tests running in parallel processes. The process id separates the processes, the test name
// separates tests within one.
class FaxEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("fax-engine-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again, so a folder left behind by an aborted run is cleared
        // before use.
        std::filesystem::remove_all(dir_);
        // In a parameterized test gtest's name ends in a slash and an index, which makes dir_ two
        // levels deep; creating a single level would fail there.
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Stores the pages as the file to send and returns a setup with just the files and identities
    // filled in. Speed, resolution, error correction and line noise keep the FaxCallSetup defaults
    // until a test changes them, which it must do before building the FaxCall.
    FaxCallSetup setup(const std::vector<PcxImage>& pages) {
        EXPECT_EQ(writeFaxTiff(path("send.tif"), pages, FaxTiffTags{}), "");
        FaxCallSetup s;
        s.sendFile = path("send.tif");
        s.receiveFile = path("received.tif");
        s.callerIdent = "1 555 0100";
        s.answerIdent = "1 555 0199";
        return s;
    }

    // Steps the call one second at a time and drains its events after each step, so those of the
    // last step are collected too. It gives up silently after 600 steps: a stuck call shows up
    // only where a test checks finished() or the result.
    static std::vector<FaxEvent> runToEnd(FaxCall& call) {
        std::vector<FaxEvent> events;
        for (int second = 0; second < 600 && !call.finished(); ++second) {
            call.run(1.0);
            for (const FaxEvent& e : call.takeEvents()) events.push_back(e);
        }
        return events;
    }
    static int count(const std::vector<FaxEvent>& events, FaxEvent::Kind kind) {
        return int(
            std::count_if(events.begin(), events.end(), [&](const FaxEvent& e) { return e.kind == kind; }));
    }

    std::filesystem::path dir_;
};

// Every speed the caller may be held to, both resolutions, with and without error correction.
using LoopbackCase = std::tuple<int, bool, bool>; // bit rate, fine, error correction

class FaxLoopbackTest : public FaxEngineTest, public ::testing::WithParamInterface<LoopbackCase> {};

TEST_P(FaxLoopbackTest, PagesArriveAsSentAtTheSpeedAllowed) {
    // Gives names to the tuple's fields; (9600, false, true) becomes 9600 bit/s, standard, error
    // correction.
    struct {
        int bitRate;
        bool fine, ecm;
    } const c{std::get<0>(GetParam()), std::get<1>(GetParam()), std::get<2>(GetParam())};
    const std::vector<PcxImage> pages{makePage(c.fine ? 300 : 150, c.fine, 1),
                                      makePage(c.fine ? 300 : 150, c.fine, 2)};
    FaxCallSetup s = setup(pages);
    // Just the caller is held back, and the answerer takes everything, so the outcome must follow
    // the caller: 7200 against 14400 has to give 7200. Both ends allow fine, which leaves the
    // resolution to the pages themselves.
    s.caller = {c.bitRate, true, c.ecm};
    s.answerer = {14400, true, true};
    FaxCall call(s);
    const std::vector<FaxEvent> events = runToEnd(call);
    ASSERT_TRUE(call.finished());
    const FaxCallResult r = call.result();
    EXPECT_EQ(r.senderCode, 0) << FaxCall::codeText(r.senderCode);
    EXPECT_EQ(r.receiverCode, 0) << FaxCall::codeText(r.receiverCode);
    EXPECT_EQ(r.bitRate, c.bitRate);
    EXPECT_EQ(r.ecm, c.ecm);
    EXPECT_EQ(r.fine, c.fine);
    EXPECT_EQ(r.pagesSent, 2);
    EXPECT_EQ(count(events, FaxEvent::PageSent), 2);
    const std::vector<PcxImage> got = received(s.receiveFile);
    ASSERT_EQ(got.size(), pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(got[i].vdpi, c.fine ? kFineVdpi : kStandardVdpi);
        EXPECT_EQ(differentRows(pages[i].page, got[i].page), 0) << "page " << i + 1;
    }
}

// Six speeds by two resolutions by two error correction settings make 24 calls. The generators
// must stay in the order of the tuple's fields, since swapping the two Bool() meanings would still
// compile.
INSTANTIATE_TEST_SUITE_P(Speeds, FaxLoopbackTest,
                         ::testing::Combine(::testing::Values(14400, 12000, 9600, 7200, 4800, 2400),
                                            ::testing::Bool(), ::testing::Bool()));

TEST_F(FaxEngineTest, RemoteWithoutFineGetsTheStandardPages) {
    const std::vector<PcxImage> fine{makePage(300, true, 3)}, standard{makePage(150, false, 3)};
    FaxCallSetup s = setup(fine);
    ASSERT_EQ(writeFaxTiff(path("standard.tif"), standard, FaxTiffTags{}), "");
    // The same page in both resolutions, from seed 3, is on offer; the result is compared with the
    // standard drawing, so a fine page sent anyway would fail.
    s.sendFileStandard = path("standard.tif");
    s.answerer.fine = false;
    FaxCall call(s);
    runToEnd(call);
    const FaxCallResult r = call.result();
    EXPECT_EQ(r.senderCode, 0) << FaxCall::codeText(r.senderCode);
    EXPECT_FALSE(r.fine);
    const std::vector<PcxImage> got = received(s.receiveFile);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].vdpi, kStandardVdpi);
    EXPECT_EQ(differentRows(standard[0].page, got[0].page), 0);
}

TEST_F(FaxEngineTest, NoisyLineWithErrorCorrectionStillDeliversExactPages) {
    const std::vector<PcxImage> pages{makePage(1500, true, 4), makePage(1500, true, 5)};
    FaxCallSetup s = setup(pages);
    s.line.sampleErrorRate = 1e-4;
    FaxCall call(s);
    const std::vector<FaxEvent> events = runToEnd(call);
    const FaxCallResult r = call.result();
    ASSERT_EQ(r.senderCode, 0) << FaxCall::codeText(r.senderCode);
    EXPECT_TRUE(r.ecm);
    // Proves the noise really hit the call; without a retransmission, exact pages would say
    // nothing about error correction.
    EXPECT_GT(count(events, FaxEvent::EcmRetransmit), 0);
    const std::vector<PcxImage> got = received(s.receiveFile);
    ASSERT_EQ(got.size(), 2u);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(differentRows(pages[i].page, got[i].page), 0) << "page " << i + 1;
}

TEST_F(FaxEngineTest, NoisyLineWithoutErrorCorrectionDeliversDamagedRowsAndRetrains) {
    const std::vector<PcxImage> pages{makePage(1500, true, 6), makePage(1500, true, 7),
                                      makePage(1500, true, 8)};
    FaxCallSetup s = setup(pages);
    // Switching it off at the caller is enough, as the r.ecm check below confirms.
    s.caller.ecm = false;
    s.line.sampleErrorRate = 2e-4;
    FaxCall call(s);
    const std::vector<FaxEvent> events = runToEnd(call);
    const FaxCallResult r = call.result();
    EXPECT_EQ(r.senderCode, 0) << FaxCall::codeText(r.senderCode);
    EXPECT_FALSE(r.ecm);
    EXPECT_GT(r.badRows, 0);
    EXPECT_GT(count(events, FaxEvent::PageBad), 0);
    // Either reaction to a damaged page will do, so the two counts are added.
    EXPECT_GT(count(events, FaxEvent::PageRejected) + count(events, FaxEvent::Retrain), 0);
    const std::vector<PcxImage> got = received(s.receiveFile);
    ASSERT_EQ(got.size(), 3u);
    // Damage stays on the pages the receiver reported damaged; the others arrive exact.
    int damaged = 0;
    for (size_t i = 0; i < 3; ++i) {
        // Events number pages from 1 and the vectors from 0, so got[1] is looked up as page 2.
        const bool reported = std::any_of(events.begin(), events.end(), [&](const FaxEvent& e) {
            return e.kind == FaxEvent::PageBad && e.page == int(i + 1);
        });
        const int rows = differentRows(pages[i].page, got[i].page);
        // The check runs one way: an unreported page must be exact, while a reported one may
        // differ in any number of rows, even none.
        if (!reported) {
            EXPECT_EQ(rows, 0) << "page " << i + 1;
        }
        damaged += rows;
    }
    // Keeps the loop from passing on a call that delivered no damage at all.
    EXPECT_GT(damaged, 0);
}

TEST_F(FaxEngineTest, APollFetchesThePagesTheAnsweringEndHolds) {
    const std::vector<PcxImage> pages{makePage(300, true, 20), makePage(300, true, 21)};
    FaxCallSetup s = setup(pages);
    // Turns the direction round: the answering end now sends send.tif and the caller stores
    // received.tif. The identities stay with their ends, so the answerer still hears the caller's
    // 1 555 0100.
    s.callerSends = false;
    FaxCall call(s);
    const std::vector<FaxEvent> events = runToEnd(call);
    const FaxCallResult r = call.result();
    ASSERT_EQ(r.senderCode, FaxCall::kCompleted) << FaxCall::codeText(r.senderCode);
    EXPECT_EQ(r.pagesSent, 2);
    EXPECT_EQ(r.answererHeard, "1 555 0100");
    const std::vector<PcxImage> got = received(s.receiveFile);
    ASSERT_EQ(got.size(), 2u);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(differentRows(pages[i].page, got[i].page), 0);
}

TEST_F(FaxEngineTest, HangUpAfterPageTwoEndsTheCallWithTwoPages) {
    std::vector<PcxImage> pages;
    for (unsigned i = 0; i < 4; ++i) pages.push_back(makePage(200, true, 10 + i));
    FaxCallSetup s = setup(pages);
    // With four pages queued, the cut leaves two unsent, so pagesSent must stop at 2 and the
    // sender must report a failure code.
    s.line.hangUpAfterPage = 2;
    FaxCall call(s);
    const std::vector<FaxEvent> events = runToEnd(call);
    ASSERT_TRUE(call.finished());
    const FaxCallResult r = call.result();
    EXPECT_NE(r.senderCode, 0);
    EXPECT_EQ(r.pagesSent, 2);
    EXPECT_EQ(count(events, FaxEvent::LineCut), 1);
    EXPECT_EQ(count(events, FaxEvent::PageSent), 2);
    // The sender has to notice the dead line by itself; runToEnd would let it hang on for 600
    // seconds.
    EXPECT_LT(call.elapsed(), 120);
}

} // namespace
} // namespace manager
