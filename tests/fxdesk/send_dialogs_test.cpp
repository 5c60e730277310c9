// Sending from fxdesk's own windows, headless with key scripts against a real casd: the file
// picker, the destination and phonebook dialog and the confirmation, each case checked by what
// casd holds afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "common/cas/calls.h"
#include "common/cas/control_file.h"
#include "common/cas/phonebook_calls.h"
#include "fxdesk/features/phonebook.h"
#include "fxdesk/features/send_job.h"
#include "tests/fxdesk/fdk_texts.h"
#include "tests/support/casd_fixture.h"

namespace {

using testsupport::Casd;
using testsupport::RunResult;
using testsupport::TempDir;

// {A-A} is Alt with A, which opens a menu, and the letter after it picks the entry. The scripts
// below end with kLeave, because Exit ends the program without a question that would need another
// key.
constexpr const char* kSend = "{A-A}s";       // Fax, Send fax
constexpr const char* kPhonebook = "{A-P}p"; // Phonebook, Phonebook
constexpr const char* kLeave = "{A-F}x";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa". For the quoted JSON keys counted here the result is the number of records with
// that key.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The text from cell `column` on of every row (frames and marks counted as one cell each).
std::string fromColumn(const std::string& screen, size_t column) {
    std::string out, cells;
    // The loop goes one step past the end and treats that step as a line end, so a last row
    // without a newline is still put out.
    for (size_t i = 0; i <= screen.size(); ++i) {
        const unsigned char c = i < screen.size() ? screen[i] : '\n';
        if (c == '\n') {
            // substr throws when it starts beyond the end, so a row of `column` cells or fewer
            // becomes an empty line instead.
            out += (cells.size() > column ? cells.substr(column) : "") + "\n";
            cells.clear();
        } else if (c < 0x80) {
            cells += char(c);
        } else if ((c & 0xC0) != 0x80) {
            // In UTF-8 the first byte of a longer character becomes one '#' and the bytes after
            // it, 10xxxxxx in binary, are dropped. The two bytes of "»" so count as one cell, and
            // column numbers match the screen.
            cells += '#';
        }
    }
    return out;
}

class SendDialogs : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(casd_.running()) << casd_.error(); }

    RunResult run(const std::string& keys) const {
        testsupport::RunOptions options;
        // The program starts in the folder that holds the test's documents, so the file picker
        // opens on what dir_.write put there.
        options.directory = dir_.path();
        options.env = {"DOSHOST_DISPLAY=headless", "DOSHOST_CLOCK=virtual", "DOSHOST_KEYS=" + keys,
                       "DOSHOST_DUMP=" + dir_.file("screen")};
        return casd_.run("fxdesk", {}, options);
    }
    std::string snap(const std::string& name) const { return slurp(dir_.file("screen-" + name + ".txt")); }
    std::string sendQueue() const { return casd_.casctl({"--json", "queue", "send"}).out; }
    // The paths of the file records of send event `handle`.
    std::vector<std::string> sentFiles(int handle) const {
        // File 0 of an event is its control file; casctl copies it out and the parsed records give
        // the paths. EXPECT is used because ASSERT needs a function returning void, so callers
        // check the size of the list before they index it.
        const std::string out = dir_.file("control" + std::to_string(handle));
        EXPECT_EQ(casd_.casctl({"file", std::to_string(handle), "0", out}).status, 0);
        const std::string bytes = slurp(out);
        cas::ControlFile file;
        cas::readControlFile({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, file);
        std::vector<std::string> paths;
        for (const auto& r : file.records) paths.push_back(cas::fieldText(r.path));
        return paths;
    }

    // Phonebook entries stored from this process, as any client would.
    struct Book {
        // The order matters: this process is pointed at the test's casd and its multiplex number
        // before the installation check makes the first call, and the phonebook session is opened
        // after that.
        explicit Book(const Casd& casd) {
            casd.useInThisProcess();
            cas::processConnection().setMultiplex(casd.multiplex());
            uint16_t answer = cas::kStartupRequest;
            cas::CasInstallCheck(answer);
            fxdesk::OpenPhonebookSession();
        }
        // The session is closed while the connection still stands. The tests put a Book in its own
        // block so that both are gone before fxdesk starts.
        ~Book() {
            fxdesk::ClosePhonebookSession();
            cas::disconnectAll();
        }
        uint16_t add(const std::string& name, const std::string& fax, uint16_t type = fxdesk::kEntryPerson) {
            fxdesk::PhonebookEntry e;
            e.type = type;
            e.name = name;
            e.faxNumber = fax;
            e.visibility = 1;
            e.time = fxdesk::kNoPreferredTime;
            return uint16_t(fxdesk::StoreEntry(e));
        }
    };

    // googletest builds a new fixture for each test, so casd holds no tasks from earlier tests and
    // the first one sent has handle 1, which sentFiles(1) relies on.
    Casd casd_;
    TempDir dir_;
};

TEST_F(SendDialogs, AFilePickedWithKeysIsSentToATypedNumberUnderItsOwnName) {
    dir_.write("A~B.TXT", "Prices for next year.\r\n");
    // Path, Tab to the files, Enter adds the file; OK; name, three fields on, the fax number.
    const RunResult r = run(std::string(kSend) + "{Tab}{snap files}{Enter}{snap added}{A-O}Ann{Tab}{Tab}{Tab}555-0102{Enter}"
                            "{snap confirm}{Enter}" + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    // The "~" shows as it is, not as a hot key.
    EXPECT_NE(snap("files").find("a~b.txt"), std::string::npos) << snap("files");
    EXPECT_NE(snap("confirm").find("Is it OK to send?"), std::string::npos) << snap("confirm");
    fxdesktest::FdkTexts texts;
    EXPECT_NE(snap("confirm").find(texts.text(5, 214)), std::string::npos) << "the hint of the Send button";
    const std::string queue = sendQueue();
    EXPECT_NE(queue.find("\"phone\":\"555-0102\""), std::string::npos) << queue;
    EXPECT_NE(queue.find("\"destination\":\"Ann\""), std::string::npos) << queue;
    const auto files = sentFiles(1);
    ASSERT_EQ(files.size(), 1u);
    // The record holds a full DOS path, so only its end is compared; the name comes back in upper
    // case although the picker lists it as a~b.txt.
    EXPECT_TRUE(files[0].ends_with("\\A~B.TXT")) << files[0];
}

TEST_F(SendDialogs, ViewShowsTheCurrentFileRowReadOnlyAndSendsNothing) {
    dir_.write("NOTE.TXT", "Call me after lunch.\r\n");
    // Alt-V opens the file on the current row without adding it. The first Esc closes the viewer,
    // so the second snap must show the picker again, and the next Esc leaves the picker.
    const RunResult r = run(std::string(kSend) + "{Tab}{A-V}{snap viewed}{Esc}{snap back}{Esc}" + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(snap("viewed").find("Call me after lunch."), std::string::npos) << snap("viewed");
    EXPECT_NE(snap("back").find("note.txt"), std::string::npos) << snap("back");
    EXPECT_EQ(sendQueue().find("\"handle\""), std::string::npos) << sendQueue();
}

TEST_F(SendDialogs, AServerFileTypedInThePathIsSentWithoutALocalFile) {
    // The page lies in a second temp folder, outside the program's working folder, so the name
    // typed below can only lead to the copy casctl stores as REPORT.PCX.
    const TempDir elsewhere;
    const std::string page = elsewhere.file("r.pcx");
    ASSERT_EQ(std::system(("pbmmake -white 64 32 | ppmtopcx > " + page + " 2>/dev/null").c_str()), 0);
    ASSERT_EQ(casd_.casctl({"files", "add", page, "REPORT.PCX"}).status, 0);
    // The leading "*" marks a file held by the manager. It is typed in lower case but shown and
    // sent in upper case, with no directory in front.
    const RunResult r = run(std::string(kSend) + "*report.pcx{Enter}{snap picked}{A-O}Bo{Tab}{Tab}{Tab}555-0102{Enter}{Enter}" + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(snap("picked").find("*REPORT.PCX"), std::string::npos) << snap("picked");
    const auto files = sentFiles(1);
    ASSERT_EQ(files.size(), 1u) << sendQueue();
    EXPECT_EQ(files[0], "*REPORT.PCX");
}

TEST_F(SendDialogs, TheRootListsDrivesWithoutAParentAndASubdirectoryStartsWithTheParent) {
    ASSERT_EQ(::mkdir(dir_.file("DOCS").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir_.file("LOCKED").c_str(), 0555), 0);
    const RunResult r = run(std::string(kSend) + "{snap here}C:\\{Enter}{snap root}{Esc}" + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string here = snap("here"), root = snap("root");
    EXPECT_NE(here.find("» [..]"), std::string::npos) << here;
    EXPECT_NE(here.find("[DOCS]"), std::string::npos) << here;
    EXPECT_EQ(root.find("[..]"), std::string::npos) << root;
    EXPECT_NE(root.find("{-C-}"), std::string::npos) << root;
    // Root may write despite mode 0555, so LOCKED is checked only when access confirms that this
    // user cannot write there.
    if (::access(dir_.file("LOCKED").c_str(), W_OK) != 0) {
        // A directory without write permission is listed with the files.
        EXPECT_NE(here.find("locked"), std::string::npos) << here;
        EXPECT_EQ(here.find("[LOCKED]"), std::string::npos) << here;
    }
    EXPECT_EQ(sendQueue(), "");
}

TEST_F(SendDialogs, MovingOntoARowFillsTheFieldsAndThatEntryGetsTheFax) {
    {
        Book book(casd_);
        ASSERT_GT(book.add("Anne", "555-0101"), 0);
        ASSERT_GT(book.add("Bert", "555-0102"), 0);
    }
    dir_.write("NOTE.TXT", "Meeting at ten.\r\n");
    // After the file is added, Alt-L goes to the phonebook list and {Down} from Anne to Bert.
    // Nothing is typed, so the name and number of the task can only come from the row. The first
    // Enter sends and the second confirms.
    const RunResult r = run(std::string(kSend) + "{Tab}{Enter}{A-O}{A-L}{Down}{snap moved}{Enter}{Enter}" + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    // Cutting the first 38 cells leaves out the list on the left, so the match comes from the
    // entry's fields.
    EXPECT_NE(fromColumn(snap("moved"), 38).find("Fax:      555-0102"), std::string::npos) << snap("moved");
    const std::string queue = sendQueue();
    EXPECT_EQ(count(queue, "\"destination\":"), 1u) << queue;
    EXPECT_NE(queue.find("\"destination\":\"Bert\""), std::string::npos) << queue;
    EXPECT_NE(queue.find("\"phone\":\"555-0102\""), std::string::npos) << queue;
}

TEST_F(SendDialogs, AGroupNameTypedInAnotherCaseSendsToEveryMember) {
    {
        Book book(casd_);
        // The group has no number of its own, so exactly two destinations show that it was
        // replaced by its members.
        const uint16_t group = book.add("Sales", "", fxdesk::kEntryGroup);
        ASSERT_GT(group, 0);
        for (const char* name : {"Carla", "Dave"})
            ASSERT_EQ(cas::CasGroupAddMember(group, book.add(name, "555-0102")), 0);
    }
    dir_.write("NOTE.TXT", "Meeting at ten.\r\n");
    const RunResult r = run(std::string(kSend) + "{Tab}{Enter}{A-O}sALES{Enter}{Enter}" + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string queue = sendQueue();
    EXPECT_EQ(count(queue, "\"destination\":"), 2u) << queue;
    EXPECT_NE(queue.find("\"destination\":\"Carla\""), std::string::npos) << queue;
    EXPECT_NE(queue.find("\"destination\":\"Dave\""), std::string::npos) << queue;
}

TEST_F(SendDialogs, ThreeMarkedRowsStayMarkedAcrossScrollingAndGetTheFax) {
    {
        Book book(casd_);
        // Starting at 10 gives every name two digits, so sorting by name keeps the numeric order
        // and Person 10, 11 and 12 are the first three rows. Forty entries leave room to page away
        // from them.
        for (int i = 10; i < 50; ++i) ASSERT_GT(book.add("Person " + std::to_string(i), "555-0102"), 0);
    }
    dir_.write("NOTE.TXT", "Meeting at ten.\r\n");
    // Focus from the name field back to the list (Shift-Tab), mark three, page away and back.
    const RunResult r = run(std::string(kSend) + "{Tab}{Enter}{A-O}{A-L} {Down} {Down} {PgDn}{PgDn}{PgDn}{Home}"
                            "{snap back}{A-O}{Enter}" + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string queue = sendQueue();
    // Each space marks a row and {Home} ends on the first, so a count of 3 shows that the marks
    // are used and not only the current row.
    EXPECT_EQ(count(queue, "\"destination\":"), 3u) << queue << snap("back");
    for (const char* name : {"Person 10", "Person 11", "Person 12"})
        EXPECT_NE(queue.find(std::string("\"destination\":\"") + name + "\""), std::string::npos) << queue;
}

TEST_F(SendDialogs, ThePhonebookWindowStoresNumbersInBracesAndNeverAsksForADate) {
    // In a script "{{" types one brace, so the number entered is {SALES}. Alt-S stores the entry
    // and Alt-O closes the window.
    const RunResult r = run(std::string(kPhonebook) + "{snap book}Sales desk{Tab}{Tab}{Tab}{{SALES}{A-S}{A-O}" + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(snap("book").find("Date:"), std::string::npos) << snap("book");
    const std::string entry = casd_.casctl({"--json", "phonebook", "list"}).out;
    EXPECT_NE(entry.find("\"type\":4"), std::string::npos) << entry;
    EXPECT_NE(entry.find("{SALES}"), std::string::npos) << entry;
    EXPECT_EQ(sendQueue(), "");
}

TEST_F(SendDialogs, AStoredNumberTypedWithoutItsClosingBraceGetsIt) {
    dir_.write("NOTE.TXT", "Meeting at ten.\r\n");
    // "{{SALES" types {SALES with no closing brace, while the queue must hold {SALES}.
    const RunResult r = run(std::string(kSend) + "{Tab}{Enter}{A-O}Desk{Tab}{Tab}{Tab}{{SALES{Enter}{Enter}" + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(sendQueue().find("{SALES}"), std::string::npos) << sendQueue() << r.err;
}

// The logo the options window leaves: a name typed as the logo list's path, Tab to the file,
// Enter takes it.
TEST_F(SendDialogs, OnlyAPcxFileBecomesTheLogoAndLeavingThePickerRemovesIt) {
    ASSERT_EQ(std::system(("pbmmake -black 32 16 | ppmtopcx > " + dir_.file("GOOD.PCX") + " 2>/dev/null").c_str()), 0);
    dir_.write("NOTE.TXT", "Meeting at ten.\r\n");
    struct Case {
        const char* pick; // keys in the options window
        const char* logo; // the logo of the task, after the directory
    };
    // The name ends in .PCX but the content is no picture, so a check of the extension alone would
    // let it through and fail the first case.
    dir_.write("BAD.PCX", "PX not a picture");
    // The first script has one {Enter} more than the second, which answers the refusal of the
    // file. The third picks the good file, then opens the picker again and leaves it with Esc,
    // which takes the logo away.
    for (const Case& c : {Case{"{A-L}bad.pcx{Enter}{Tab}{Enter}{Enter}", ""},
                          Case{"{A-L}good.pcx{Enter}{Tab}{Enter}", "GOOD.PCX"},
                          Case{"{A-L}good.pcx{Enter}{Tab}{Enter}{A-L}{Esc}", ""}}) {
        const RunResult r = run(std::string(kSend) + "note.txt{Enter}{Tab}{Enter}{A-O}{A-J}" + c.pick +
                                "{A-O}{A-N}Ann{A-X}555-0102{Enter}{Enter}" + kLeave);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string queue = casd_.casctl({"--json", "queue", "send"}).out;
        // An empty logo has to match in full, as "logo":"". For a chosen one only the end is
        // compared, since the directory before GOOD.PCX changes with the temp folder.
        const std::string logo = std::string(c.logo).empty() ? "\"logo\":\"\"" : std::string(c.logo) + "\"";
        EXPECT_NE(queue.find(logo), std::string::npos) << c.pick << "\n" << queue;
        // Advancing casd's clock lets the task finish and leave the send queue, so the next case
        // looks only at its own.
        casd_.casctl({"clock", "advance", "600"});
    }
}

// The script turns the cover page on with Alt-J and Alt-V, writes its text after Alt-E, then goes
// through the same two keys to turn it off before sending. A text file left behind would be an
// extra name in the second listing.
TEST_F(SendDialogs, ACoverTextWrittenAndThenSwitchedOffIsDeletedAndNotSent) {
    dir_.write("NOTE.TXT", "Meeting at ten.\r\n");
    const std::string casDirectory = casd_.spool() + "/cas";
    auto files = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(casDirectory)) names.push_back(e.path().filename());
        return names;
    };
    const std::vector<std::string> before = files();
    const RunResult r = run(std::string(kSend) + "note.txt{Enter}{Tab}{Enter}{A-O}{A-J}{A-V}{A-O}{A-E}Dear Ann{A-O}" +
                            "{snap written}{A-J}{A-V}{A-O}{A-N}Ann{A-X}555-0102{Enter}{Enter}" + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string queue = sendQueue();
    EXPECT_NE(queue.find("\"cover\":false"), std::string::npos) << queue;
    EXPECT_EQ(files(), before);
}

TEST_F(SendDialogs, TheGroupEditorAddsAGroupsMembersOnceAndSavesThemAsAGroup) {
    {
        Book book(casd_);
        const uint16_t group = book.add("Sales", "", fxdesk::kEntryGroup);
        for (const char* name : {"Carla", "Dave"})
            ASSERT_EQ(cas::CasGroupAddMember(group, book.add(name, "555-0102")), 0);
        ASSERT_GT(book.add("Team", "", fxdesk::kEntryGroup), 0); // replaced by the save
        ASSERT_GT(book.add("Eve", "555-0102"), 0);
    }
    dir_.write("NOTE.TXT", "Meeting at ten.\r\n");
    // "s" goes to the group Sales, added twice; saved as Team, public (one down from shared).
    const RunResult r = run(std::string(kSend) + "note.txt{Enter}{Tab}{Enter}{A-O}{A-G}s{A-A}{A-A}{snap members}"
                            "{A-S}Team{Tab}{Down}{A-O}{A-O}{snap chosen}{A-O}{Enter}" + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    // The names can also stand in the phonebook list on the left, so only the part from column 40
    // on, with the group's members, is counted.
    const std::string members = fromColumn(snap("members"), 40);
    EXPECT_EQ(count(members, "Carla"), 1u) << members;
    EXPECT_EQ(count(members, "Dave"), 1u) << members;
    const std::string queue = sendQueue();
    EXPECT_EQ(count(queue, "\"destination\":"), 2u) << queue << snap("chosen");
    const std::string team = casd_.casctl({"phonebook", "members", "Team"}).out;
    EXPECT_NE(team.find("Carla"), std::string::npos) << team;
    EXPECT_NE(team.find("Dave"), std::string::npos) << team;
    const std::string book = casd_.casctl({"--json", "phonebook", "list"}).out;
    EXPECT_EQ(count(book, "\"name\":\"Team\""), 1u) << book;
    // The search starts at Team's name so that earlier entries are not looked at. The entries made
    // through Book have visibility 1, so a 2 can only come from the save.
    const size_t saved = book.find("\"name\":\"Team\"");
    EXPECT_NE(book.find("\"visibility\":2", saved), std::string::npos) << book;
}

// In the script, Enter closes the refusal and the two Esc leave the group editor and the phonebook
// window, so kLeave finds the menu again.
TEST_F(SendDialogs, SavingAGroupUnderTheNameOfAPersonKeepsThePersonAndSavesNothing) {
    {
        Book book(casd_);
        ASSERT_GT(book.add("Anne", "555-0101"), 0);
        ASSERT_GT(book.add("Desk", "555-0199"), 0);
    }
    // The phonebook window's group editor: the first row added, saved under the person's name.
    const RunResult r = run(std::string(kPhonebook) + "{A-G}{A-A}{A-S}Desk{Enter}{snap refused}{Enter}{Esc}{Esc}" +
                            kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string desk = casd_.casctl({"phonebook", "show", "Desk"}).out;
    EXPECT_NE(desk.find("(person)"), std::string::npos) << desk;
    EXPECT_NE(desk.find("555-0199"), std::string::npos) << desk;
    EXPECT_EQ(casd_.casctl({"--json", "phonebook", "list"}).out.find("\"type\":2"), std::string::npos);
    fxdesktest::FdkTexts texts;
    EXPECT_NE(snap("refused").find(texts.text(5, 237)), std::string::npos) << snap("refused");
}

// Store writes the fields to the current entry. If "zz" stayed in the name field after the failed
// look-up, Alt-S would rename Bert to zz, so the look-up has to put the entry's own values back
// first.
TEST_F(SendDialogs, ALookUpThatFindsNothingShowsTheCurrentEntryAgainSoAStoreKeepsItsName) {
    {
        Book book(casd_);
        ASSERT_GT(book.add("Anne", "555-0101"), 0);
        ASSERT_GT(book.add("Bert", "555-0102"), 0);
    }
    // Bert current; a name after every entry looked up; then Store.
    const RunResult r = run(std::string(kPhonebook) + "{A-L}{Down}{A-N}zz{A-K}{snap found}{A-S}{A-O}" + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string book = casd_.casctl({"--json", "phonebook", "list"}).out;
    EXPECT_NE(book.find("\"name\":\"Bert\""), std::string::npos) << book;
    EXPECT_EQ(book.find("zz"), std::string::npos) << book;
    EXPECT_NE(fromColumn(snap("found"), 38).find("Name:     Bert"), std::string::npos) << snap("found");
}

// Alt-X and Alt-T go to the fax and time fields, Alt-S stores, and Alt-R with Enter deletes. The
// snap before the deletion proves that 14:30 was really in the field, so ASAP afterwards is a
// change.
TEST_F(SendDialogs, DeletingAnEntryClearsItsTimeWithItsOtherFields) {
    const RunResult r =
        run(std::string(kPhonebook) +
            "Anne{A-X}555-0101{A-T}14:30{A-S}{snap stored}{A-R}{Enter}{snap deleted}{A-O}" + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(fromColumn(snap("stored"), 38).find("Time:  14:30"), std::string::npos) << snap("stored");
    const std::string deleted = fromColumn(snap("deleted"), 38);
    EXPECT_NE(deleted.find("Time:  ASAP"), std::string::npos) << snap("deleted");
    EXPECT_EQ(deleted.find("555-0101"), std::string::npos) << snap("deleted");
    EXPECT_EQ(casd_.casctl({"phonebook", "list"}).out.find("Anne"), std::string::npos);
}

TEST_F(SendDialogs, AFileReadIntoTheCoverTextIsChosenInThePicker) {
    dir_.write("NOTE.TXT", "Meeting at ten.\r\n");
    dir_.write("INSERT.TXT", "Directions to the office.\r\n");
    // Cover page on, the cover text opened; Ctrl-K R picks INSERT.TXT as a document is picked.
    const RunResult r =
        run(std::string(kSend) +
            "note.txt{Enter}{Tab}{Enter}{A-O}{A-J}{A-V}{A-O}{A-E}Dear Ann"
            "{C-K}r{snap picker}insert.txt{Enter}{Tab}{Enter}{A-O}{A-N}Ann{A-X}555-0102{Enter}{Enter}" +
            kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(snap("picker").find("note.txt"), std::string::npos) << snap("picker");
    const std::string queue = sendQueue();
    const size_t at = queue.find("\"handle\":");
    ASSERT_NE(at, std::string::npos) << queue;
    // The key with its quotes and colon is 9 characters long, so the number begins at `at` + 9,
    // and atoi stops at the first character that is no digit.
    const int handle = std::atoi(queue.c_str() + at + 9);
    const std::string out = dir_.file("control");
    ASSERT_EQ(casd_.casctl({"file", std::to_string(handle), "0", out}).status, 0);
    const std::string bytes = slurp(out);
    cas::ControlFile file;
    cas::readControlFile({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, file);
    // Both parts are checked, since the inserted file must add to the typed text and not replace
    // it.
    EXPECT_NE(file.coverText().find("Dear Ann"), std::string::npos) << file.coverText();
    EXPECT_NE(file.coverText().find("Directions to the office."), std::string::npos) << file.coverText();
}

TEST_F(SendDialogs, TheGroupSavedInThePhonebookWindowIsTheEntryShownAfterTheEditor) {
    {
        Book book(casd_);
        ASSERT_GT(book.add("Anne", "555-0101"), 0);
        ASSERT_GT(book.add("Bert", "555-0102"), 0);
    }
    // Bert shown; Anne put in a group saved as Team; back in the phonebook window.
    const RunResult r = run(std::string(kPhonebook) + "{A-L}{Down}{A-G}{Up}{A-A}{A-S}Team{Enter}{A-O}{snap back}{Esc}" +
                            kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string back = fromColumn(snap("back"), 38);
    EXPECT_NE(back.find("Name:     Team"), std::string::npos) << snap("back");
    // Team has no fax number, so Bert's number still in the fields would mean they were not filled
    // again after the editor closed.
    EXPECT_EQ(back.find("555-0102"), std::string::npos) << snap("back");
}

} // namespace
