// casctl with the event queues: a hand-written control file submitted, watched through the queues
// to the log, the fax fetched from the receive queue; calls from outside, stations, server files.
#include "manager/tests/tasks.h"


namespace {

using tasks::Task;
using testsupport::RunOptions;

// Only text closed by a newline counts: "a\nb" gives just "a". A size check on the result
// therefore also checks that the last line was ended.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        out.push_back(text.substr(at, end - at));
    return out;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Runs casctl as a user would and judges it by exit status and printed text; the helpers inherited
// from TaskTest look at the manager's events directly.
class CasctlEvents : public tasks::TaskTest {
protected:
    // Tests pass a user name to show that a command the default caller may give is refused to
    // somebody else.
    testsupport::RunResult casctl(const std::vector<std::string>& args, const std::string& user = "") {
        RunOptions options;
        options.user = user;
        return casd_.casctl(args, options);
    }
};

// The fax goes from board 1 to the number of board 2, so one manager both sends and receives it:
// event 1 moves from the send queue to the log, and event 2 appears in the receive queue.
TEST_F(CasctlEvents, AFaxByHandWrittenControlFileThroughTheQueues) {
    auto boards = casctl({"--json", "boards"});
    ASSERT_EQ(boards.status, 0) << boards.err;
    const std::vector<std::string> b = lines(boards.out);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_TRUE(has(b[0], "\"board\":1,\"station\":\"555-0101\",\"configuration\":\"B\",\"state\":\"I\""))
        << b[0];
    EXPECT_TRUE(has(b[1], "\"station\":\"555-0102\"")) << b[1];

    // The cover page and ten lines of text, which fit on one page, make the 2 pages expected
    // below, while "files" counts only the one document.
    Task t;
    t.cover = "See you";
    t.coverPage = true;
    t.documents = {{file("note.txt", tasks::textLines(10)), cas::kFileAscii, 0}};
    const std::string control = file("note.ctl", t.bytes());
    auto submitted = casctl({"submit", control});
    ASSERT_EQ(submitted.status, 0) << submitted.err;
    ASSERT_TRUE(has(submitted.out, "event 1 submitted")) << submitted.out;
    auto send = casctl({"--json", "queue", "send"});
    ASSERT_EQ(lines(send.out).size(), 1u) << send.out;
    EXPECT_TRUE(has(send.out,
                    "\"handle\":1,\"queue\":\"send\",\"type\":0,\"transfer\":1,\"status\":1,"
                    "\"status_text\":\"dialing\",\"date\":\"\",\"time\":\"\",\"phone\":\"555-0102\","
                    "\"destination\":\"Bob\",\"sender\":\"Alice\",\"application\":\"FAX\",\"files\":1,"
                    "\"files_sent\":0,\"pages\":2,\"pages_sent\":0"))
        << send.out;
    boards = casctl({"boards"});
    EXPECT_TRUE(has(boards.out, "board 1 (555-0101): send and receive, dialing (Alice to Bob, 555-0102)"))
        << boards.out;

    // The fax stays at "dialing" until the clock is moved; this step carries it to its end without
    // a real wait.
    ASSERT_EQ(casctl({"clock", "advance", "600"}).status, 0);
    EXPECT_EQ(lines(casctl({"queue", "send"}).out).size(), 1u); // the column titles only
    auto log = casctl({"--json", "queue", "log"});
    const std::vector<std::string> entries = lines(log.out);
    ASSERT_EQ(entries.size(), 2u) << log.out;
    EXPECT_TRUE(has(entries[1], "\"handle\":1,\"queue\":\"log\",\"type\":0")) << entries[1];
    EXPECT_TRUE(has(entries[1], "\"status\":3,\"status_text\":\"done\"")) << entries[1];
    EXPECT_TRUE(has(entries[1], "\"pages\":2,\"pages_sent\":2,\"connect\":")) << entries[1];
    // The length of the connection is not fixed here, only that the field is present (the check
    // above) and not zero.
    EXPECT_FALSE(has(entries[1], "\"connect\":0,")) << entries[1];

    auto received = casctl({"--json", "queue", "receive"});
    ASSERT_EQ(lines(received.out).size(), 1u) << received.out;
    EXPECT_TRUE(has(received.out, "\"handle\":2,\"queue\":\"receive\",\"type\":1")) << received.out;
    auto saved = casctl({"file", "2", "1", path("in.dcx")});
    ASSERT_EQ(saved.status, 0) << saved.err;
    // identify prints one line for each page of the DCX file. The first grep counts those of the
    // expected size, and -x makes the second accept exactly 2, not 12 or 20.
    EXPECT_EQ(tasks::shell("identify " + path("in.dcx") + " | grep -c ' DCX 1728x1100 ' | grep -qx 2"), 0);
    // The received fax holds a single file, so asking for its second must fail.
    EXPECT_EQ(casctl({"file", "2", "2", path("none")}).status, 1);
}

TEST_F(CasctlEvents, ASubmissionThatCannotHandOverItsFilesNamesTheFile) {
    Task t;
    // path() only forms a name. The first document is written on the next line and the second
    // never is, so the error has to name the second rather than just the first in the list.
    t.documents = {{path("letter.txt")}, {path("missing.txt")}};
    file("letter.txt", "Dear Bob\r\n");
    const std::string control = file("task.ctl", t.bytes());
    auto missing = casctl({"submit", control});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(has(missing.err, "cannot open " + path("missing.txt") + ": file not found")) << missing.err;
    auto noControl = casctl({"submit", path("none.ctl")});
    EXPECT_TRUE(has(noControl.err, "cannot open " + path("none.ctl") + ": file not found")) << noControl.err;
    // A directory exists but cannot serve as a control file, so the message must differ from the
    // one for a missing file.
    auto directory = casctl({"submit", dir_.path()});
    EXPECT_EQ(directory.status, 1);
    EXPECT_TRUE(has(directory.err, "cannot open " + dir_.path() + ": access denied")) << directory.err;
    // A control file short of the records it counts: the manager says what is wrong with it.
    tasks::Bytes cut = t.bytes();
    cut.resize(cut.size() - 10);
    auto truncated = casctl({"submit", file("cut.ctl", cut)});
    EXPECT_EQ(truncated.status, 1);
    EXPECT_TRUE(has(truncated.err, "(" + std::to_string(manager::kErrRecordMalformed) + ")"))
        << truncated.err;
    // None of the failed submissions may leave an event behind.
    EXPECT_TRUE(handles(admin(), 0).empty());
}

TEST_F(CasctlEvents, BadPageFilesAreRefusedAlikeByReceiveAndSubmit) {
    const std::string good = pcx("good.pcx", 1728, 200);
    const tasks::Bytes page = tasks::readFile(good);
    // A PCX header takes 128 bytes, so this makes sure that picture data follows it and that the
    // header bytes changed below exist.
    ASSERT_GT(page.size(), 128u);
    tasks::Bytes truncated(page.begin(), page.begin() + long(page.size() / 2));
    tasks::Bytes huge = page;
    // These header bytes hold the last column and the last row, low byte first: FDE7h is 64999,
    // which makes 65000 counted from 0. The data still covers only 200 rows, so the claimed size
    // has nothing behind it.
    huge[8] = huge[10] = 0xE7; // 65000 x 65000 dots
    huge[9] = huge[11] = 0xFD;
    tasks::Bytes noise(3000);
    // A fixed seed gives the same noise on each run. The bytes come from bits 16 to 23 because the
    // lowest bits of such a generator repeat after short cycles.
    uint32_t seed = 12345;
    for (uint8_t& b : noise) b = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    // A PCX file starts with 0Ah, so this byte keeps the noise from looking like one.
    noise[0] = 0x11;
    const struct {
        const char* name;
        tasks::Bytes bytes;
    } bad[] = {{"truncated.pcx", truncated}, {"huge.pcx", huge}, {"empty.pcx", {}}, {"noise.pcx", noise}};
    // casctl prints the manager's code in parentheses; matching them too keeps a longer number
    // that contains the code from passing.
    const std::string refused = "(" + std::to_string(manager::kErrDocumentMismatch) + ")";
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        auto received = casctl({"receive", file(b.name, b.bytes)});
        EXPECT_EQ(received.status, 1);
        EXPECT_TRUE(has(received.err, refused)) << received.err;
        Task t;
        // The receive step above has already written the file, so its path is enough here.
        t.documents = {{path(b.name), cas::kFilePcx, 0}};
        auto submitted = casctl({"submit", file("task.ctl", t.bytes())});
        EXPECT_EQ(submitted.status, 1);
        EXPECT_TRUE(has(submitted.err, refused)) << submitted.err;
    }
    EXPECT_TRUE(handles(admin(), 0).empty());
    // Gives anything wrongly accepted the time to arrive before the receive side is checked.
    advance(600);
    EXPECT_TRUE(handles(admin(), 1).empty());
    // A good page still comes in.
    EXPECT_EQ(casctl({"receive", good}).status, 0);
}

// The steps build on each other: the stations added first are listed, called from and removed
// further down, and the setting that refuses calls stays on once set.
TEST_F(CasctlEvents, CallsFromOutsideStationsAndServerFiles) {
    ASSERT_EQ(casctl({"network", "add", "555-0199", "--name", "Weather Office", "--poll",
                      file("forecast.txt", "Sun\r\n")})
                  .status,
              0);
    ASSERT_EQ(casctl({"network", "add", "555-0177", "--busy", "--max-speed", "9600", "--no-fine", "--noise",
                      "0.0001", "--hang-up-after", "2"})
                  .status,
              0);
    auto stations = casctl({"--json", "network", "list"});
    // The whole text is compared, which also fixes the order by number, not by time of adding, and
    // the defaults of the station added without limits. A noise of 0.0001 is listed as 100 per
    // million, and the poll file by its name without the folder.
    EXPECT_EQ(stations.out,
              "{\"number\":\"555-0177\",\"name\":\"\",\"answer\":\"busy\",\"poll\":[],"
              "\"max_speed\":9600,\"fine\":false,\"ecm\":true,\"noise\":100,\"hang_up_after\":2}\n"
              "{\"number\":\"555-0199\",\"name\":\"Weather Office\",\"answer\":\"yes\","
              "\"poll\":[\"forecast.txt\"],\"max_speed\":14400,\"fine\":true,\"ecm\":true,"
              "\"noise\":0,\"hang_up_after\":0}\n");
    EXPECT_TRUE(has(casctl({"network", "list"}).out,
                    "[max 9600 bit/s, no fine, noise 100 per million, hangs up after page 2]"));
    // A value joined with "=", a missing value and two values out of range. Each must end with
    // status 2, which sets a wrong command line apart from the status 1 of a refused request.
    for (const char* bad : {"--max-speed=9600", "--noise", "--noise 0.5", "--hang-up-after 0"}) {
        std::vector<std::string> args{"network", "add", "555-0155"};
        std::string word;
        // Splits at blanks, so "--noise 0.5" reaches casctl as two arguments, as a shell would
        // pass it.
        for (std::istringstream in(bad); in >> word;) args.push_back(word);
        EXPECT_EQ(casctl(args).status, 2) << bad;
    }

    auto call = casctl({"receive", pcx("scan.pcx", 1728, 400), "--from", "555-0199"});
    ASSERT_EQ(call.status, 0) << call.err;
    EXPECT_EQ(call.out, "call from 555-0199 answered on board 1\n");
    auto boards = casctl({"--json", "boards"});
    EXPECT_TRUE(
        has(boards.out, "\"board\":1,\"station\":\"555-0101\",\"configuration\":\"B\",\"state\":\"R\""))
        << boards.out;
    // The board shows "R" while the call runs; the event is looked for only after the clock has
    // passed its end.
    ASSERT_EQ(casctl({"clock", "advance", "120"}).status, 0);
    auto received = casctl({"--json", "queue", "receive"});
    EXPECT_TRUE(has(received.out, "\"phone\":\"555-0199\",\"destination\":")) << received.out;
    // The name comes from the station entry added above for 555-0199, as the command gave only the
    // number.
    EXPECT_TRUE(has(received.out, "\"sender\":\"Weather Office\"")) << received.out;
    EXPECT_TRUE(has(received.out, "\"pages\":1,")) << received.out;
    // Refused calls leave a note in the log.
    ASSERT_EQ(casctl({"settings", "set", "refuse_calls", "1"}).status, 0);
    auto refused = casctl({"receive", file("hello.txt", "hello\r\n"), "--from", "555-0123"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(has(refused.err, "no answer")) << refused.err;
    EXPECT_TRUE(has(casctl({"--json", "queue", "log"}).out, "\"type\":5,\"transfer\":0,\"status\":-1026"));

    addUser("alice");
    EXPECT_EQ(casctl({"receive", file("x.txt", "x\r\n")}, "alice").status, 1);
    // Tried while the station still exists, so the failure is due to the user. The same command
    // then succeeds for the default caller, and fails once more when the station is gone.
    EXPECT_EQ(casctl({"network", "remove", "555-0177"}, "alice").status, 1);
    EXPECT_EQ(casctl({"network", "remove", "555-0177"}).status, 0);
    EXPECT_EQ(casctl({"network", "remove", "555-0177"}).status, 1);

    ASSERT_EQ(casctl({"files", "add", file("prices.txt", "1 EUR\r\n"), "PRICES.TXT"}).status, 0);
    // The size counts the line end too: five characters, CR and LF make 7.
    EXPECT_EQ(casctl({"--json", "files"}).out, "{\"name\":\"PRICES.TXT\",\"size\":7}\n");
    // A name that climbs out of the folder must be refused.
    EXPECT_EQ(casctl({"files", "add", file("evil.txt", "x"), "../evil.txt"}).status, 1);
    EXPECT_EQ(casctl({"files", "remove", "PRICES.TXT"}, "alice").status, 1);
    EXPECT_EQ(casctl({"files", "remove", "PRICES.TXT"}).status, 0);
    // An empty list prints nothing at all here, unlike the queue listing, which keeps its column
    // titles.
    EXPECT_EQ(casctl({"files"}).out, "");
}

} // namespace
