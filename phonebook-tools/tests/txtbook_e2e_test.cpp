// txtbook against a real casd: fixture files for the tokenising rules and type checks, the
// dispositions, visibility rights and duplicates answered on standard input.
#include <cstdio>
#include <filesystem>

#include "phonebook-tools/tests/e2e.h"

namespace pbtest {
namespace {

using TxtbookTest = ImportTest;

TEST_F(TxtbookTest, QuotesEscapesAndDelimiters) {
    files.write("quoting.apb", "Name,Company,Fax\n"
                               "\"Smith, Ltd\",ACME,555-1234\n"
                               "Smith\\,Jones,\"Say \\\"so\\\"\" ,  555 0001  \n");
    files.write("SEMI.APB", "name;company;faxn\nCarter, Inc;Iron;+1 (555) 123-4567\n");
    // The delimiter flag stands between the two names and applies only to the file after it: the
    // first file is still split at commas.
    auto r = run("txtbook", {"/Q", "quoting", "/F:;", "semi.apb"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "TXTBOOK: Processing QUOTING.APB\n")) << r.out;
    // Quiet mode drops the line for each entry and the closing statistics, but not the
    // "Processing" line checked above.
    EXPECT_FALSE(contains(r.out, "Adding entry"));
    EXPECT_FALSE(contains(r.out, "Statistics"));
    EXPECT_EQ(field("Smith, Ltd", "company"), "ACME");
    EXPECT_EQ(field("Smith, Ltd", "fax_number"), "555-1234");
    // The blank after the closing quote and those around the number are trimmed, while the comma
    // and the quotes that were escaped stay in the value.
    EXPECT_EQ(field("Smith,Jones", "company"), "Say \"so\"");
    EXPECT_EQ(field("Smith,Jones", "fax_number"), "555 0001");
    EXPECT_EQ(field("Carter, Inc", "fax_number"), "+1 (555) 123-4567");
}

TEST_F(TxtbookTest, ControlCharactersInMessagesAreSpeltOut) {
    // The name holds an escape sequence that would clear a terminal and a bell character, which
    // must not reach the screen as they are.
    files.write("evil.apb", "Name,Fax\n\"Evil\x1b[2J\x07\",555-1234\n");
    auto r = run("txtbook", {"evil.apb"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
    EXPECT_TRUE(contains(r.out, "TXTBOOK: Adding entry 'Evil\\x1b[2J\\x07'.")) << r.out;
    // The entry itself keeps its name as the file gave it.
    EXPECT_EQ(field("Evil\x1b[2J\x07", "fax_number"), "555-1234");
}

TEST_F(TxtbookTest, TypeChecksWithSkip) {
    files.write("types.apb", "Name,BFTFlag,Fax,Revise,Time,Type\n"
                             "Good,-1,{ISDN 123},31-12-1999,23:59,1\n"
                             "Num1,12x,,,,\n"
                             "Num2,70000,,,,\n"
                             "Phone,,555*123,,,\n"
                             "Date1,,,1-13-1999,,\n"
                             "Date2,,,1-1-1979,,\n"
                             "Date3,,,1-1,,\n"
                             "Time1,,,,24:00,\n"
                             "Time2,,,,12:,\n"
                             "Last,1,555,1-1-1980,0:00:02,1\n");
    auto r = run("txtbook", {"/I:SKIP", "types"});
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char* line : {"Invalid value '12x' in field 'BFTFlag' on line 2.",
                             "Invalid value '70000' in field 'BFTFlag' on line 3.",
                             "Invalid value '555*123' in field 'Fax' on line 4.",
                             "Invalid value '1-13-1999' in field 'Revise' on line 5.",
                             "Invalid value '1-1-1979' in field 'Revise' on line 6.",
                             "Invalid value '1-1' in field 'Revise' on line 7.",
                             "Invalid value '24:00' in field 'Time' on line 8.",
                             "Invalid value '12:' in field 'Time' on line 9."})
        EXPECT_TRUE(contains(r.out, std::string("TXTBOOK: ") + line + "\nTXTBOOK: Skipped.\n"))
            << line << r.out;
    // With SKIP given on the command line no question may appear, as this run has no answers on
    // its standard input.
    EXPECT_FALSE(contains(r.out, "[A]bort"));
    EXPECT_TRUE(contains(r.out, "TXTBOOK:   Entries added....: 2\nTXTBOOK:   Entries skipped..: 8\n"
                                "TXTBOOK:   Errors...........: 0\nTXTBOOK: Done.\n"))
        << r.out;
    // The flag -1 is stored as its low 16 bits and comes back as 65535.
    EXPECT_EQ(field("Good", "bft"), "65535");
    EXPECT_EQ(field("Good", "fax_number"), "{ISDN 123}");
    EXPECT_EQ(field("Good", "revision"), std::to_string(0x279F));
    EXPECT_EQ(field("Good", "time"), std::to_string(0xBF60));
    // Seconds are kept in units of two, so 0:00:02 is stored as 1.
    EXPECT_EQ(field("Last", "time"), "1");
    // An empty result from show means that the phonebook has no such entry.
    EXPECT_EQ(show("Num1"), "");
}

TEST_F(TxtbookTest, AskAcceptThenSkipAll) {
    files.write("ask.apb", "Name,Revise,Company\n"
                           "One,99-1-2000,First\n"
                           "Two,1-99-2000,Second\n"
                           "Three,x,Third\n"
                           "Four,1-1-2000,Fourth\n");
    // Two answers serve three bad lines: c accepts the first, K skips the second and sets skipping
    // for the rest, so the third is reported without a question. The case of a letter does not
    // matter for the key, but the echo shows it as typed.
    auto r = run("txtbook", {"ask"}, "c\nK\n");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string prompt = "TXTBOOK: [A]bort, [S]kip, S[k]ip all, A[c]cept, Acc[e]pt all? ";
    EXPECT_TRUE(
        contains(r.out, "on line 1.\n" + prompt + "c\nTXTBOOK: Accepted.\nTXTBOOK: Adding entry 'One'.\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "on line 2.\n" + prompt + "K\nTXTBOOK: Skipped.\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Invalid value 'x' in field 'Revise' on line 3.\nTXTBOOK: Skipped.\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "Entries added....: 2\nTXTBOOK:   Entries skipped..: 2\n")) << r.out;
    // Accepting stores the entry without the bad value: the date keeps its initial 0, and the
    // other columns are stored as usual.
    EXPECT_EQ(field("One", "revision"), "0");
    EXPECT_EQ(field("One", "company"), "First");
    EXPECT_EQ(field("Four", "company"), "Fourth");
}

TEST_F(TxtbookTest, AbortStopsEveryFileButClosesAndEndsWell) {
    files.write("a.apb", "Name,Time\nFine,1:00\nBad,25:00\nNever,2:00\n");
    files.write("b.apb", "Name\nOther\n");
    // The bad time stands between two good lines, so the run shows both what an abort keeps and
    // what it leaves out.
    auto r = run("txtbook", {"/Q", "/I:ABORT", "a", "b"});
    EXPECT_EQ(r.status, 0);
    // The statistics appear although /Q is given, since an aborted run always reports how far it
    // came.
    EXPECT_TRUE(contains(r.out, "on line 2.\nTXTBOOK: Aborted.\nTXTBOOK: Statistics:\n"
                                "TXTBOOK:   Entries added....: 1\n"))
        << r.out;
    EXPECT_FALSE(contains(r.out, "Processing B.APB"));
    EXPECT_TRUE(contains(r.out, "TXTBOOK: Done.\n"));
    // The line before the abort stays in the phonebook; an abort does not undo what has already
    // been added.
    EXPECT_NE(show("Fine"), "");
    EXPECT_EQ(show("Never"), "");
}

TEST_F(TxtbookTest, HeaderAndCommandLineMessages) {
    // The repeated column differs from the first only in case, so this also covers name matching.
    // Both ignored columns lie before Company, which would get the wrong value if they did not
    // keep their places.
    files.write("head.apb", "Name,Colour,name,Company\nPat,Blue,Ignored,Firm\n");
    auto r = run("txtbook", {"/V:ALL", "/I:MAYBE", "/Z", "missing", "head"});
    // Neither ignored flags nor a missing file make the run fail as long as one of the files could
    // be opened.
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "TXTBOOK: Unrecognized visibility option '/V:ALL' ignored.\n"
                                "TXTBOOK: Unrecognized disposition option '/I:MAYBE' ignored.\n"
                                "TXTBOOK: Unrecognized command line flag '/Z' ignored.\n"
                                "TXTBOOK: Cannot open 'MISSING.APB' for reading.\n"
                                "TXTBOOK: Processing HEAD.APB\n"
                                "TXTBOOK: Unrecognized field 'Colour' ignored.\n"
                                "TXTBOOK: Field 'name' already specified. Ignored.\n"))
        << r.out;
    EXPECT_EQ(field("Pat", "company"), "Firm");
}

TEST_F(TxtbookTest, NoFileOpenedEndsWithStatusOne) {
    // Directories carrying the names the programs would build: they exist but cannot be read as
    // files, so they must count as not opened, just like a missing file.
    std::filesystem::create_directory(files.file("FOLDER.APB"));
    std::filesystem::create_directory(files.file("FOLDER.PB"));
    struct Case {
        const char* program;
        std::vector<std::string> args;
        // Only the end of the output is compared. It is worded differently for one file and for
        // several.
        const char* ending;
    };
    const Case cases[] = {
        {"txtbook",
         {"missing"},
         "TXTBOOK: Cannot open 'MISSING.APB' for reading.\n"
         "TXTBOOK: The file could not be opened; nothing was loaded.\n"},
        {"txtbook",
         {"/Q", "folder", "missing.csv"},
         "TXTBOOK: Cannot open 'MISSING.CSV' for reading.\n"
         "TXTBOOK: None of the files could be opened; nothing was loaded.\n"},
        {"binbook",
         {"folder"},
         "BINBOOK: Cannot open phonebook file 'FOLDER.PB' for reading.\n"
         "BINBOOK: The file could not be opened; nothing was loaded.\n"},
    };
    for (const Case& c : cases) {
        auto r = run(c.program, c.args);
        EXPECT_EQ(r.status, 1) << r.out;
        // Checked at the very end, so the closing "Done." must be absent when nothing was opened.
        EXPECT_TRUE(r.out.ends_with(c.ending)) << r.out;
    }
}

TEST_F(TxtbookTest, PublicEntriesNeedAnAdministrator) {
    ASSERT_TRUE(casd.addUser("alice"));
    files.write("pub.apb", "Name\nShared One\n");
    // The last two arguments are the text for standard input and the user who runs the program; an
    // ordinary user is needed to provoke the refusal.
    auto r = run("txtbook", {"/V:PUB", "pub"}, "", "alice");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out,
                         "TXTBOOK: CAS error 'PUBLIC mode allowed for administrator only' while adding "
                         "entry 'Shared One'.\n"))
        << r.out;
    // A refusal by the manager counts as an error, not as a skipped entry, and the status above
    // still stays 0.
    EXPECT_TRUE(contains(r.out, "Entries added....: 0\nTXTBOOK:   Entries skipped..: 0\n"
                                "TXTBOOK:   Errors...........: 1\n"));
    // The same file and user succeed with shared visibility, so the refusal came from the mode
    // alone. The lower-case value is understood too.
    r = run("txtbook", {"/V:shr", "pub"}, "", "alice");
    EXPECT_TRUE(contains(r.out, "Entries added....: 1\n")) << r.out;
    EXPECT_EQ(field("Shared One", "visibility"), "1");
}

// A line without a name is stored as it stands and refused by the phonebook with a code the
// tool has a text for; the lines after it go on.
TEST_F(TxtbookTest, AnEntryWithoutANameIsRefusedWithAKnownText) {
    files.write("noname.apb", "Name,Company,Fax\n,NoName,555\nNamed,ACME,556\n");
    const auto r = run("txtbook", {"noname"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "TXTBOOK: Adding entry ''.\n"
                                "TXTBOOK: CAS error 'illegal replace' while adding entry ''.\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "Entries added....: 1\nTXTBOOK:   Entries skipped..: 0\n"
                                "TXTBOOK:   Errors...........: 1\n"))
        << r.out;
    EXPECT_EQ(field("Named", "company"), "ACME");
}

TEST_F(TxtbookTest, DuplicatesRenamedUpdatedAndSkipped) {
    files.write("first.apb", "Name,Company\nAnna,Old A\nBert,Old B\nCarl,Old C\n");
    files.write("again.apb", "Name,Company\nAnna,New A\nBert,New B\nCarl,New C\n");
    ASSERT_EQ(run("txtbook", {"/Q", "first"}).status, 0);
    // One answer for each way out: Anna is renamed and stored under the new name, Bert replaces
    // the old entry, Carl is left alone.
    auto r = run("txtbook", {"again"}, "R\nAnna Two\nu\nS\n");
    EXPECT_EQ(r.status, 0);
    const std::string ask = "'. [A]bort, [R]ename, [U]update, [S]kip? ";
    // After the new name comes the next line's entry at once; the renamed one is not announced a
    // second time.
    EXPECT_TRUE(contains(r.out, "TXTBOOK: Duplicate entry 'Anna" + ask +
                                    "R\nTXTBOOK: Enter new name: Anna Two\n"
                                    "TXTBOOK: Adding entry 'Bert'.\nTXTBOOK: Duplicate entry 'Bert" +
                                    ask + "u\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "Duplicate entry 'Carl" + ask + "S\nTXTBOOK: Skipped.\n")) << r.out;
    // Each duplicate counts as an error even when the answer then resolves it. The rename and the
    // update therefore appear under both added and errors, giving 2 added, 1 skipped and 3 errors
    // for three lines.
    EXPECT_TRUE(contains(r.out, "Entries added....: 2\nTXTBOOK:   Entries skipped..: 1\n"
                                "TXTBOOK:   Errors...........: 3\n"))
        << r.out;
    EXPECT_EQ(field("Anna", "company"), "Old A");
    EXPECT_EQ(field("Anna Two", "company"), "New A");
    EXPECT_EQ(field("Bert", "company"), "New B");
    EXPECT_EQ(field("Carl", "company"), "Old C");

    // An empty new name asks again; the entry is neither refused nor lost.
    r = run("txtbook", {"/Q", "again"}, "R\n\nR\nCarl Two\nS\nS\n");
    EXPECT_TRUE(contains(r.out, "Duplicate entry 'Anna" + ask + "R\nTXTBOOK: Enter new name: \n"
                                "TXTBOOK: Duplicate entry 'Anna" + ask + "R\nTXTBOOK: Enter new name: Carl Two\n"))
        << r.out;
    EXPECT_FALSE(contains(r.out, "CAS error")) << r.out;
    EXPECT_EQ(field("Carl Two", "company"), "New A");
}

// Stores go ahead of their answers; questions about a duplicate must still meet the phonebook
// as a run storing one entry at a time leaves it: the renamed entry takes the name of the next
// line before that line is stored, an update replaces, and an abort leaves none of the later
// lines behind.
TEST_F(TxtbookTest, DuplicatesInALongRunAreAnsweredAsOneAtATime) {
    auto name = [](int i) {
        // Up to 200 the text is "E", three digits and the NUL, five bytes in all, so the buffer is
        // large enough.
        char text[8];
        std::snprintf(text, sizeof text, "E%03d", i);
        return std::string(text);
    };
    // Three names spread over the long file, so that each clash comes while stores for the lines
    // behind it may already be on their way.
    files.write("old.apb", "Name,Company\n" + name(30) + ",Old\n" + name(50) + ",Old\n" + name(120) + ",Old\n");
    ASSERT_EQ(run("txtbook", {"/Q", "old"}).status, 0);
    std::string text = "Name,Company\n";
    for (int i = 1; i <= 200; ++i) text += name(i) + ",Co " + std::to_string(i) + "\n";
    files.write("long.apb", text);
    auto r = run("txtbook", {"long"}, "R\nE031\nS\nU\nA\n");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string ask = "'. [A]bort, [R]ename, [U]update, [S]kip? ";
    EXPECT_TRUE(contains(r.out, "TXTBOOK: Adding entry 'E029'.\nTXTBOOK: Adding entry 'E030'.\n"
                                "TXTBOOK: Duplicate entry 'E030" + ask + "R\nTXTBOOK: Enter new name: E031\n"
                                "TXTBOOK: Adding entry 'E031'.\nTXTBOOK: Duplicate entry 'E031" + ask +
                                "S\nTXTBOOK: Skipped.\nTXTBOOK: Adding entry 'E032'.\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "TXTBOOK: Adding entry 'E050'.\nTXTBOOK: Duplicate entry 'E050" + ask +
                                "U\nTXTBOOK: Adding entry 'E051'.\n"))
        << r.out;
    // Of the 119 lines before the abort one was skipped, which leaves 118 added. The 4 errors are
    // the clashes at E030, E031, E050 and E120.
    EXPECT_TRUE(contains(r.out, "TXTBOOK: Duplicate entry 'E120" + ask + "A\nTXTBOOK: Aborted.\n"
                                "TXTBOOK: Statistics:\nTXTBOOK:   Entries added....: 118\n"
                                "TXTBOOK:   Entries skipped..: 1\nTXTBOOK:   Errors...........: 4\n"))
        << r.out;
    EXPECT_FALSE(contains(r.out, "'E121'")) << r.out;
    EXPECT_EQ(field(name(30), "company"), "Old");
    EXPECT_EQ(field(name(31), "company"), "Co 30");
    EXPECT_EQ(field(name(50), "company"), "Co 50");
    EXPECT_EQ(field(name(119), "company"), "Co 119");
    EXPECT_EQ(field(name(120), "company"), "Old");
    // E001 to E119 plus the old E120. The update of E050 replaced an entry and so adds nothing to
    // the number.
    EXPECT_EQ(entryCount(), 120);
    // Names just behind the abort, further on and at the end of the file: whatever was sent ahead
    // for them must have been taken back.
    for (int i : {121, 150, 200}) EXPECT_EQ(show(name(i)), "") << name(i);
}

TEST_F(TxtbookTest, SpreadsheetExport) {
    // As a spreadsheet writes it: CRLF line ends, quoted fields holding commas and doubled
    // quotes, a blank last line.
    files.write("export.apb",
                "\"Name\",\"Company\",\"FaxC\",\"FaxA\",\"FaxN\",\"VoiceN\",\"AuditInfo\"\r\n"
                "\"Doe, Jane\",\"Doe, Doe & Partners\",\"1\",\"555\",\"123-4567\",\"555-9999\",\"Dept 7\"\r\n"
                "\"Roe, Rick\",,\"44\",\"20\",\"7946 0000\",,\r\n"
                "\"Globex\",\"Globex \"\"West\"\" Division\",,,\"555 0100\",,\"\"\"Q\"\"\"\r\n"
                "\r\n");
    auto r = run("txtbook", {"EXPORT.APB"});
    EXPECT_EQ(r.status, 0);
    // Three entries and no error show that the blank last line was not taken for an entry with an
    // empty name.
    EXPECT_TRUE(contains(r.out, "Entries added....: 3\nTXTBOOK:   Entries skipped..: 0\n"
                                "TXTBOOK:   Errors...........: 0\n"))
        << r.out;
    const std::string jane = show("Doe, Jane");
    EXPECT_EQ(jsonField(jane, "company"), "Doe, Doe & Partners");
    EXPECT_EQ(jsonField(jane, "fax_country"), "1");
    EXPECT_EQ(jsonField(jane, "fax_area"), "555");
    EXPECT_EQ(jsonField(jane, "fax_number"), "123-4567");
    EXPECT_EQ(jsonField(jane, "voice_number"), "555-9999");
    EXPECT_EQ(jsonField(jane, "audit"), "Dept 7");
    // This row has empty values between and after its commas; they must hold their places or the
    // number would land in another column.
    EXPECT_EQ(field("Roe, Rick", "fax_number"), "7946 0000");
    EXPECT_EQ(field("Globex", "company"), "Globex \"West\" Division");
    // In """Q""" the outer quotes enclose the value and each doubled pair inside gives one,
    // leaving "Q" with its quotes.
    EXPECT_EQ(field("Globex", "audit"), "\"Q\"");

    // Lines ended by a CR alone, as some spreadsheets save them.
    files.write("mac.csv", "Name,Fax\r\"Mac, One\",555 0001\rMac Two,555 0002\rMac Three,555 0003\n");
    r = run("txtbook", {"/Q", "mac.csv"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(field("Mac, One", "fax_number"), "555 0001");
    EXPECT_EQ(field("Mac Two", "fax_number"), "555 0002");
    EXPECT_EQ(field("Mac Three", "fax_number"), "555 0003");
}

TEST_F(TxtbookTest, TextAfterAClosingQuoteIsAnInvalidValue) {
    files.write("stray.apb", "Name,Company,Fax\r\n"
                             "Initech,\"Initech\" Software,555 0101\r\n"
                             "Hooli,\"Hooli\" \"XYZ\",555 0102\r\n"
                             "Acme,\"Acme\" ,555 0103\r\n");
    // The first bad line is skipped and the second accepted. Acme has only a blank after its
    // closing quote, which is allowed, so no third answer is needed.
    auto r = run("txtbook", {"stray"}, "s\nc\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out,
                         "TXTBOOK: Invalid value '\"Initech\" Software' in field 'Company' on line 1.\n"
                         "TXTBOOK: [A]bort, [S]kip, S[k]ip all, A[c]cept, Acc[e]pt all? s\n"
                         "TXTBOOK: Skipped.\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "TXTBOOK: Invalid value '\"Hooli\" \"XYZ\"' in field 'Company' on line 2.\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "Entries added....: 2\nTXTBOOK:   Entries skipped..: 1\n")) << r.out;
    EXPECT_EQ(show("Initech"), "");
    // Accepting does not store the text that was marked: the company stays empty while the rest of
    // the entry goes in.
    EXPECT_EQ(field("Hooli", "company"), "");
    EXPECT_EQ(field("Hooli", "fax_number"), "555 0102");
    EXPECT_EQ(field("Acme", "company"), "Acme");
}

} // namespace
} // namespace pbtest

namespace pbtest {
namespace {

// Uses managers of its own instead of the shared fixture, since one has to be switched off and the
// other started in standalone mode. Neither file name has to exist, because the programs stop at
// the manager check.
TEST(ImportManagers, SwitchedOffAndStandaloneManagersAreRefused) {
    testsupport::Casd casd;
    ASSERT_TRUE(casd.running()) << casd.error();
    ASSERT_EQ(casd.casctl({"switch", "off"}).status, 0);
    auto r = casd.run("txtbook", {"people"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("TXTBOOK: Cannot access server, NDX is switched off!\n"), std::string::npos)
        << r.out;

    testsupport::Casd::Options options;
    options.standalone = true;
    testsupport::Casd standalone(options);
    ASSERT_TRUE(standalone.running()) << standalone.error();
    r = standalone.run("binbook", {"book"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("BINBOOK: CAS Resident Manager is not NDX.\n"), std::string::npos) << r.out;
}

} // namespace
} // namespace pbtest
