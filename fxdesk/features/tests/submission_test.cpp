// Poll requests and forwarding against a real casd: the control files the manager keeps, and a
// forward that sends the old event's documents again.
#include "fxdesk/features/submission.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/cas/calls.h"
#include "common/cas/control_file.h"
#include "common/ui/resource.h"
#include "common/ui/screen.h"
#include "fxdesk/core/session.h"
#include "fxdesk/core/startup.h"
#include "fxdesk/features/send_job.h"
#include "host/bios/input.h"
#include "host/dos/dos.h"
#include "tests/support/casd_fixture.h"

namespace {

using fxdesk::job;

// Reads in binary mode so that control file bytes arrive unchanged; a file that cannot be opened
// gives an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Submission : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DOSHOST_DISPLAY", "headless", 1);
        ASSERT_TRUE(casd_.running()) << casd_.error();
        ui::ResourceFile::open(nullptr, 0, 1006, 100, 109, &texts_, "FDK.RSC",
                               dos::dosPathOf(std::string(SUITE_BIN_DIR) + "/fxdesk"));
        casd_.useInThisProcess();
        // The multiplex number is set before connecting, so that the search for the resident
        // manager finds this test's casd.
        cas::processConnection().setMultiplex(casd_.multiplex());
        // Session and job are globals, so both are emptied to keep one test's settings out of the
        // next.
        fxdesk::session = fxdesk::Session{};
        ASSERT_TRUE(fxdesk::ConnectResidentManager());
        job = fxdesk::SendJob{};
        job.senderName = "Ann";
        report_ = files_.write("REPORT.TXT", "Report\n");
    }
    void TearDown() override {
        cas::disconnectAll();
        texts_.release();
    }
    // Asks casctl for file 0 of the event, which is its control file, and decodes the copy. `raw`
    // also receives the undecoded bytes when a caller wants them.
    cas::ControlFile stored(int event, std::string* raw = nullptr) const {
        const std::string out = files_.file("control");
        EXPECT_EQ(casd_.casctl({"file", std::to_string(event), "0", out}).status, 0);
        const std::string bytes = slurp(out);
        if (raw) *raw = bytes;
        cas::ControlFile file;
        cas::readControlFile({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, file);
        return file;
    }
    testsupport::Casd casd_;
    testsupport::TempDir files_;
    ui::ResourceFile texts_;
    std::string report_;
};

// The job's destination is the station that holds the document, so in the control file it becomes
// the sender, and the job's own sender becomes the destination.
TEST_F(Submission, APollNamesTheEndsTheOtherWayRound) {
    job.destination.name = "Head office";
    job.destination.faxNumber = "555-0102";
    fxdesk::SubmitPollRequest(false);
    std::string raw;
    // The casd is new for each test, so its first accepted job is event 1.
    const cas::ControlFile f = stored(1, &raw);
    EXPECT_EQ(f.header.eventType, cas::kEventPolledReceive);
    EXPECT_EQ(cas::fieldText(f.header.destinationName), "Ann");
    EXPECT_EQ(cas::fieldText(f.header.senderName), "Head office");
    EXPECT_EQ(f.header.fileCount.get(), 0);
    EXPECT_EQ(f.header.firstFileOffset.get(), 383);
    EXPECT_EQ(f.header.coverPage, 0);

    job.multipleDestinations = 1; // one destination only
    fxdesk::SubmitPollRequest(false);
    // Status 1 from casctl shows that no event 2 exists: the request for several destinations was
    // turned down before reaching the manager.
    EXPECT_EQ(casd_.casctl({"file", "2", "0", files_.file("none")}).status, 1);
}

TEST_F(Submission, TheInteractiveFormAnswersInAWindow) {
    ui::Screen screen;
    fxdesk::session.screen = &screen;
    std::string error;
    // The key has to be waiting before the call, because the notice would otherwise have nothing
    // to close it.
    ASSERT_TRUE(bios::input::useScript("{Enter}", error)) << error;
    EXPECT_EQ(fxdesk::SubmitSendJob(true), 512); // nothing to send: the notice takes the Enter
    EXPECT_EQ(casd_.casctl({"file", "1", "0", files_.file("none")}).status, 1);
    // The screen is a local object, so the session must drop its pointer before the test ends.
    fxdesk::session.screen = nullptr;
}

TEST_F(Submission, AForwardSendsTheOldDocumentsToANewNumber) {
    job.destination.faxNumber = "555-0101";
    job.destination.name = "First";
    job.destination.bft = 1;
    job.selectedFiles = {dos::dosPathOf(report_)};
    // The length is given because the text includes its closing NUL: 12 letters and the NUL make
    // 13.
    const std::string cover = files_.write("cover", std::string("see attached\0", 13));
    job.coverTextFile = dos::dosPathOf(cover);
    job.cover = 1;
    fxdesk::SubmitSendJob(false);

    int16_t event = 1;
    cas::ControlFileHeader old{};
    uint8_t flags = 0;
    ASSERT_EQ(cas::CasReadEvent(event, old, flags), 0);
    // Row 2048 + 1 stands for event 1. The call refills the job from the old event and writes its
    // cover text to a new file, since the first one went with the send.
    fxdesk::PrepareForward(2048 + 1, old);
    EXPECT_EQ(job.destination.faxNumber, "555-0101");
    EXPECT_EQ(job.destination.name, "First");
    EXPECT_EQ(job.destination.bft, 1); // a file transfer stays one
    ASSERT_FALSE(job.coverTextFile.empty());
    EXPECT_FALSE(std::filesystem::exists(cover)); // the send removed its cover text file

    // These assignments take the place of the destination dialog, which lies between preparing and
    // submitting a forward.
    job.destination.faxNumber = "555-0199";
    job.destination.name = "Second";
    fxdesk::SubmitForward(2048 + 1, false);
    const cas::ControlFile f = stored(2);
    EXPECT_EQ(cas::fieldText(f.header.phoneNumber), "555-0199");
    EXPECT_EQ(f.coverText(), "see attached");
    EXPECT_EQ(f.header.transferType, cas::kTransferBinary);
    // The tag already carries the prefix: it is not added twice.
    EXPECT_EQ(cas::fieldText(f.header.applicationTag), cas::fieldText(old.applicationTag));
    const std::string doc = files_.file("doc");
    // File 1 of the new event is its first document; its contents must equal the report sent with
    // event 1.
    ASSERT_EQ(casd_.casctl({"file", "2", "1", doc}).status, 0);
    EXPECT_EQ(slurp(doc), "Report\n");
    // The cover file made for the forward is used up by the submission, so a later job cannot pick
    // it up.
    EXPECT_TRUE(job.coverTextFile.empty());
}

TEST_F(Submission, ACoverPageAloneIsForwardedWithItsCoverWhateverTheCoverSetting) {
    job.destination.faxNumber = "555-0101";
    job.coverTextFile = dos::dosPathOf(files_.write("cover", std::string("call me\0", 8)));
    job.cover = 1;
    fxdesk::SubmitSendJob(false); // event 1: the cover alone
    job.destination.faxNumber = "555-0102";
    job.selectedFiles = {dos::dosPathOf(report_)};
    // With the setting at 0, the forward of event 1 below has to turn it on by itself.
    job.cover = 0;
    fxdesk::SubmitSendJob(false); // event 2: a document alone

    cas::ControlFileHeader old{};
    uint8_t flags = 0;
    int16_t event = 1;
    ASSERT_EQ(cas::CasReadEvent(event, old, flags), 0);
    // The answer true reports that the setting was changed from 0 to 1, which lets a caller undo
    // it.
    EXPECT_TRUE(fxdesk::PrepareForward(2048 + 1, old));
    EXPECT_EQ(job.cover, 1);
    fxdesk::SubmitForward(2048 + 1, false);
    const cas::ControlFile f = stored(3);
    EXPECT_EQ(f.header.coverPage, 1);
    EXPECT_EQ(f.coverText(), "call me");

    // A document goes on as the job says.
    job.cover = 0;
    event = 2;
    ASSERT_EQ(cas::CasReadEvent(event, old, flags), 0);
    // Event 2 has a document to send, so the answer is false and the setting stays at 0.
    EXPECT_FALSE(fxdesk::PrepareForward(2048 + 2, old));
    EXPECT_EQ(job.cover, 0);

    // A forward given up leaves the job's own setting.
    ui::Screen screen;
    fxdesk::session.screen = &screen;
    std::string error;
    // Esc closes the destination dialog that ForwardEvent opens. By then PrepareForward has
    // already switched the cover on and made a cover file, so both must be undone.
    ASSERT_TRUE(bios::input::useScript("{Esc}", error)) << error;
    event = 1;
    ASSERT_EQ(cas::CasReadEvent(event, old, flags), 0);
    fxdesk::ForwardEvent(2048 + 1, old);
    EXPECT_EQ(job.cover, 0);
    EXPECT_TRUE(job.coverTextFile.empty());
    fxdesk::session.screen = nullptr;
}

} // namespace
