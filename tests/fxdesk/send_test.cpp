// Sending from the command line against a real casd: what is printed, what the manager holds
// afterwards (control files byte for byte through casctl), the phonebook destinations and
// groups, and the faxes on the simulated boards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/cas/calls.h"
#include "common/cas/control_file.h"
#include "common/cas/phonebook_calls.h"
#include "common/ui/resource.h"
#include "fxdesk/features/phonebook.h"
#include "host/dos/dos.h"
#include "tests/support/casd_fixture.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Casd;
using testsupport::RunResult;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Send : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(casd_.running()) << casd_.error();
        // The expected messages are read from FDK.RSC, found by way of the fxdesk binary's path,
        // so the tests compare with the program's own texts and not with copies of them.
        ui::ResourceFile::open(nullptr, 0, 1006, 100, 109, &texts_, "FDK.RSC",
                               dos::dosPathOf(Casd::binary("fxdesk")));
        // 16 characters, a newline, 9 characters and a newline make 27 bytes, the file size
        // expected in the control file; a change of this text changes that check.
        files_.write("REPORT.TXT", "Quarterly report\nPage one.\n");
        files_.write("B.TXT", "second\n");
        files_.write("C.TXT", "third\n");
        files_.write("PRINTER.PRN", std::string("text \x1b(s3B bold\n"));
        // convert writes the three white images as pages of one DCX file, which the page count of
        // 3 rests on.
        ASSERT_EQ(std::system(("convert -size 1728x200 xc:white xc:white xc:white -monochrome " +
                               files_.file("THREE.DCX") + " 2>/dev/null")
                                  .c_str()),
                  0);
    }
    void TearDown() override { texts_.release(); }

    std::string text(int table, int index) const { return texts_.text(table, index); }
    // As the screen dump shows a line: without trailing blanks.
    static std::string trimmed(std::string s) { return s.erase(s.find_last_not_of(' ') + 1); }

    // fxdesk with `args` in the folder of the documents; `keys` answer its questions.
    RunResult fxdesk(const std::vector<std::string>& args, const std::string& keys = "") const {
        testsupport::RunOptions options;
        options.directory = files_.path();
        options.env = {"DOSHOST_DISPLAY=headless", "DOSHOST_CLOCK=virtual", "DOSHOST_KEYS=" + keys,
                       "DOSHOST_DUMP=" + files_.file("screen")};
        return casd_.run("fxdesk", args, options);
    }
    std::string screen() const { return slurp(files_.file("screen.txt")); }
    std::string queue(const std::string& which) const { return casd_.casctl({"--json", "queue", which}).out; }
    size_t events(const std::string& which) const {
        const std::string q = queue(which);
        // casctl prints one line for each event, so the newlines are the count and an empty queue
        // gives 0.
        return size_t(std::count(q.begin(), q.end(), '\n'));
    }
    // The control file of `event` as the manager keeps it.
    cas::ControlFile control(int event) const {
        const std::string out = files_.file("control" + std::to_string(event));
        EXPECT_EQ(casd_.casctl({"file", std::to_string(event), "0", out}).status, 0);
        const std::string bytes = slurp(out);
        cas::ControlFile file;
        // The test fails here if the manager's copy cannot be parsed; the struct is still
        // returned, as EXPECT does not leave the function.
        EXPECT_EQ(cas::readControlFile({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, file),
                  cas::ControlFileFault::None);
        return file;
    }
    // What is left in the CAS directory besides the configuration.
    size_t leftInCasDirectory() const {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(casd_.spool() + "/cas"))
            n += e.path().filename() != "FXDESK.CFG";
        return n;
    }
    // Shared entries User<first>... with fax number 23, through the test option.
    void addEntries(int first, int count) const {
        // The option takes the first number and the count: 5 and 2 make User5 and User6. A failed
        // ASSERT leaves only this helper, and the test that called it goes on.
        const RunResult r = fxdesk({"/pb", std::to_string(first), std::to_string(count)}, "{Enter}");
        ASSERT_EQ(r.status, 0) << r.err << screen();
    }

    Casd casd_;
    testsupport::TempDir files_;
    ui::ResourceFile texts_;
};

TEST_F(Send, OneDestinationWithFilesOfEveryKind) {
    const RunResult r = fxdesk({"REPORT.TXT", "THREE.DCX", "PRINTER.PRN", "/P555-0101", "/W"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(screen().find(text(5, 343)), std::string::npos) << screen();
    EXPECT_NE(screen().find(text(5, 344) + "555-0101"), std::string::npos) << screen();
    ASSERT_EQ(events("send"), 1u) << queue("send");
    const cas::ControlFile f = control(1);
    EXPECT_EQ(f.header.eventDate.get(), 0); // ASAP
    EXPECT_EQ(f.header.eventTime.get(), 0);
    EXPECT_EQ(f.header.transferType, cas::kTransferStandard);
    EXPECT_EQ(cas::fieldText(f.header.phoneNumber), "555-0101");
    EXPECT_EQ(cas::fieldText(f.header.applicationTag), text(5, 270));
    ASSERT_EQ(f.records.size(), 3u);
    EXPECT_EQ(f.records[0].fileType, cas::kFileAscii);
    EXPECT_EQ(f.records[0].textSize, 1);
    EXPECT_EQ(f.records[0].fileSize.get(), 27u);
    EXPECT_EQ(f.records[1].fileType, cas::kFileDcx);
    EXPECT_EQ(f.records[1].pageCount.get(), 3);
    EXPECT_EQ(f.records[2].fileType, cas::kFilePrinterText);
    EXPECT_EQ(leftInCasDirectory(), 0u);

    // Advancing casd's clock lets the simulated board send, after which the task has left the send
    // queue and appears in the log.
    casd_.casctl({"clock", "advance", "600"});
    EXPECT_EQ(events("send"), 0u);
    EXPECT_NE(queue("log").find("\"phone\":\"555-0101\""), std::string::npos) << queue("log");
}

TEST_F(Send, ACoverOnlySendToTheBoardsOwnNumberComesBackIn) {
    // "/M(" runs on over the following argument until the closing parenthesis, joined by a space,
    // so the two parts give "urgent reply". 555-0102 is the board's own number, which is why the
    // fax sent also arrives as a received one.
    const RunResult r = fxdesk({"/P555-0102", "/M(urgent", "reply)", "/H"});
    ASSERT_EQ(r.status, 0) << r.err << screen();
    const cas::ControlFile f = control(1);
    EXPECT_EQ(f.coverText(), "urgent reply");
    EXPECT_EQ(f.header.fileCount.get(), 0);
    ASSERT_EQ(f.records.size(), 0u); // counted none; the one zero record follows unread
    EXPECT_EQ(f.header.coverPage, 1);
    EXPECT_EQ(f.header.transferType, cas::kTransferFine);
    EXPECT_EQ(leftInCasDirectory(), 0u) << "the cover text file is gone";
    casd_.casctl({"clock", "advance", "600"});
    EXPECT_EQ(events("receive"), 1u) << queue("receive");
}

TEST_F(Send, ACoverTextFromAFileKeepsItsLastCharacter) {
    // The file ends without a line break, so a reader that drops the last byte as if it were one
    // would give "Call m".
    files_.write("NOTE.TXT", "Call me");
    const RunResult r = fxdesk({"REPORT.TXT", "/P555-0101", "/CNOTE.TXT"});
    ASSERT_EQ(r.status, 0) << r.err << screen();
    EXPECT_EQ(control(1).coverText(), "Call me");
    EXPECT_EQ(leftInCasDirectory(), 0u);
}

TEST_F(Send, CommandLinesThatStopBeforeSending) {
    struct Case {
        std::vector<std::string> args;
        std::string keys;
        std::string shown;
    };
    // The status is 0 in all these cases, so only the text shown tells them apart. A date has to
    // follow /D without a space: after a bare /D, "12/25/91" is taken as a file name. /M with a
    // note in parentheses and /R gets as far as a question, which "n" answers.
    const Case cases[] = {
        {{"REPORT.TXT", "/P1", "/Mhello"}, "", text(16, 0)},
        {{"/P1"}, "", text(5, 283)},
        {{"REPORT.TXT", "/P1", "/D", "12/25/91"}, "", "File not found '12/25/91'"},
        {{"REPORT.TXT", "/P1", "/D"}, "", text(5, 265)},
        {{"REPORT.TXT", "/P1", "/T25:00"}, "", text(5, 266)},
        {{"REPORT.TXT", "/P1", "/Q"}, "", text(5, 340) + "/Q"},
        {{"REPORT.TXT", "/P1", "/CMISSING.TXT"}, "", text(5, 338) + "MISSING.TXT"},
        {{"REPORT.TXT", "/P1", "/Mhi", "/R"}, "", text(16, 0)},
        {{"REPORT.TXT", "/P1", "/M(note)", "/R"}, "n", trimmed(text(5, 342))},
        {{"REPORT.TXT"}, "", text(16, 0)}, // no destination
        {{"REPORT.TXT", "/P" + std::string(47, '5')}, "", std::string(47, '5') + text(5, 404)},
    };
    for (const Case& c : cases) {
        const RunResult r = fxdesk(c.args, c.keys);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(screen().find(c.shown), std::string::npos) << c.args.back() << "\n" << screen();
        EXPECT_EQ(events("send"), 0u) << c.args.back();
        // Some cases carry a cover text with /M; stopping must leave neither a task nor a file of
        // that text behind.
        EXPECT_EQ(leftInCasDirectory(), 0u) << c.args.back();
    }
}

TEST_F(Send, AWildcardSendsEveryMatchingFile) {
    // The "y" answers the question that /R brings up; "n" to the same option stops the sending in
    // the cases above.
    const RunResult r = fxdesk({"*.TXT", "/P555-0101", "/R"}, "y");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"REPORT.TXT", "B.TXT", "C.TXT"})
        EXPECT_NE(screen().find(name), std::string::npos) << name << "\n" << screen();
    // PRINTER.PRN and THREE.DCX lie in the same folder and must not match *.TXT, which leaves
    // three records.
    EXPECT_EQ(control(1).records.size(), 3u);
}

TEST_F(Send, PhonebookDestinationsByExactName) {
    addEntries(5, 2);
    // The entry User5 has the number 23, so 123 in the control file would mean that /P had
    // overridden /B.
    RunResult r = fxdesk({"REPORT.TXT", "/P123", "/B", "User5"});
    ASSERT_EQ(r.status, 0) << r.err << screen();
    EXPECT_EQ(cas::fieldText(control(1).header.phoneNumber), "23"); // the entry's number wins
    EXPECT_EQ(cas::fieldText(control(1).header.destinationName), "User5");

    // The option letter may be lower case, but the name has to match in case: "user6" does not
    // find User6.
    r = fxdesk({"REPORT.TXT", "/buser6"});
    EXPECT_NE(screen().find("'user6'" + text(5, 341)), std::string::npos) << screen();
    EXPECT_EQ(screen().find("'user6''"), std::string::npos) << "the name is quoted once";
    // The one task is that of the first run, so the second added none.
    EXPECT_EQ(events("send"), 1u);
}

TEST_F(Send, AGroupIsABroadcastThatReusesTheFirstTasksDocuments) {
    // A group of three made through the phonebook client of this process.
    setenv("DOSHOST_DISPLAY", "headless", 1);
    casd_.useInThisProcess();
    cas::processConnection().setMultiplex(casd_.multiplex());
    uint16_t answer = cas::kStartupRequest;
    ASSERT_TRUE(cas::CasInstallCheck(answer));
    ASSERT_EQ(fxdesk::OpenPhonebookSession(), 0);
    fxdesk::PhonebookEntry group;
    group.type = fxdesk::kEntryGroup;
    group.name = "Team";
    // The result is kept as a signed int16_t so that a negative one fails the check before the
    // number is passed on as a group id.
    const int16_t groupId = fxdesk::StoreEntry(group);
    ASSERT_GT(groupId, 0);
    for (const char* number : {"555-0201", "555-0202", "555-0203"}) {
        fxdesk::PhonebookEntry e;
        e.type = fxdesk::kEntryPerson;
        e.name = std::string("To ") + number;
        e.faxNumber = number;
        const int16_t id = fxdesk::StoreEntry(e);
        ASSERT_GT(id, 0);
        ASSERT_EQ(cas::CasGroupAddMember(uint16_t(groupId), uint16_t(id)), 0);
    }
    // This process lets go of the session and then the connection before fxdesk starts its own.
    fxdesk::ClosePhonebookSession();
    cas::disconnectAll();

    const RunResult r = fxdesk({"REPORT.TXT", "THREE.DCX", "/BTeam", "/M(hello all)"});
    ASSERT_EQ(r.status, 0) << r.err << screen();
    EXPECT_NE(screen().find(text(5, 344) + "Team"), std::string::npos) << screen();
    ASSERT_EQ(events("send"), 3u) << queue("send");
    // The tasks follow the order in which the members were added, so event 2 has the second number
    // and event 3 the third name.
    const cas::ControlFile first = control(1), second = control(2), third = control(3);
    EXPECT_EQ(first.records.size(), 2u);
    EXPECT_EQ(second.records.size(), 2u); // the manager keeps the records it took over
    EXPECT_EQ(cas::fieldText(second.header.phoneNumber), "555-0202");
    EXPECT_EQ(cas::fieldText(third.header.destinationName), "To 555-0203");
    EXPECT_EQ(third.coverText(), "hello all");
    // The later tasks send the first task's documents.
    for (int event : {2, 3}) {
        // File 0 is the control file and 1 the report, so 2 is THREE.DCX. Comparing bytes with the
        // local file shows that the later tasks reach the documents handed over with the first.
        const std::string out = files_.file("doc" + std::to_string(event));
        EXPECT_EQ(casd_.casctl({"file", std::to_string(event), "2", out}).status, 0) << event;
        EXPECT_EQ(slurp(out), slurp(files_.file("THREE.DCX"))) << event;
    }
    EXPECT_EQ(leftInCasDirectory(), 0u);
}

} // namespace
