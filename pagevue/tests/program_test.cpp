// The program as its users meet it: command line, usage, prompts, opening by name, messages and
// exit statuses, run headless as a child with key scripts and read back from its screen dumps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "pagevue/tests/support.h"

using namespace pvtest;

namespace {

// Keys typed ahead are read all at once, and every press-any-key prompt drops them. A wait holds
// the rest of the script back: each look at the keyboard takes one of its ticks, and the program
// waiting for a key passes the rest at once. So what follows a wait meets the program when it
// next waits for a key.
const std::string kWait = "{wait 50}";
// The first wait keeps the space from being read before the prompt is up, and the second keeps the
// keys after it from being dropped together with the space.
const std::string kKey = kWait + " " + kWait; // a key for a press-any-key prompt

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The search moves on by one character after each hit, so overlapping hits count too.
int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string folder(const std::string& name) {
    std::string dir = path(name);
    // A folder that is there already is no error, and chmod then sets the same mode whatever the
    // umask is.
    std::filesystem::create_directories(dir);
    chmod(dir.c_str(), 0700);
    return dir;
}

// A small PCX page whose header dump tells it apart: `rows` rows of white.
std::vector<uint8_t> page(int rows) {
    std::vector<uint8_t> data;
    for (int r = 0; r < rows; ++r) data.insert(data.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xE4, 0xFF});
    return pcxfile(216, rows, data);
}

// With -h and no file name the usage text comes first, and a key leads on to the file-name prompt.
// With a file name, -h shows the header dump instead, which other tests here use to see which page
// was opened.
TEST(PagevueProgram, UsageScreenThenThePrompt) {
    Outcome r = runpagevue({"-h"}, "{snap usage}" + kKey + "{snap prompt}{Esc}");
    EXPECT_EQ(r.status, 0);
    std::string usage = r.snap("usage");
    for (const char* line :
         {"Usage:  pagevue [options]  filename.EXT", "Where filename must be a DCX or a PCX file",
          "-fprintfile  Printing output is sent to \"printfile\"",
          "-dn          Display type (n =0 to 9 ) where n is one of", "7   HERCMONO", "9   VGA",
          "Press any key to continue <ESC to stop>"})
        EXPECT_TRUE(has(usage, line)) << line << "\n" << usage;
    std::string prompt = r.snap("prompt");
    EXPECT_TRUE(has(prompt, "PLEASE INPUT THE FILE NAME, OR PRESS <ESC> TO QUIT.")) << prompt;
    EXPECT_TRUE(has(prompt, "THE CURRENT FILE NAME IS :")) << prompt;
    // Finding no character other than blanks and newlines means that nothing is left on the
    // screen.
    EXPECT_EQ(r.screen.find_first_not_of(" \n"), std::string::npos) << "Esc leaves a cleared screen";
}

// The name is given as REPORT each time, and the row count in the header dump tells which of the
// files was taken. The last case also needs a lookup that ignores case, as only report.DCX is
// there.
TEST(PagevueProgram, ANameIsTriedWithBothExtensions) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, int>> files; // name, rows
        int opened;                                     // rows of the page opened, 0 for none
    } cases[] = {
        {"none there", {}, 0},
        {"the name itself", {{"REPORT", 3}, {"REPORT.pcx", 5}}, 3},
        {".pcx before .dcx", {{"REPORT.pcx", 5}, {"REPORT.dcx", 7}}, 5},
        {".dcx last", {{"report.DCX", 7}}, 7},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own folder, because a file left by an earlier case could be opened in
        // place of the one expected.
        std::string dir = folder("names" + std::to_string(++n));
        for (auto& [name, rows] : c.files) {
            // The content has to fit the name: a DCX file wraps the page, while the others are the
            // bare page.
            if (name.find("DCX") != std::string::npos || name.find("dcx") != std::string::npos)
                writefile(dir + "/" + name, dcxfile({page(rows)}));
            else
                writefile(dir + "/" + name, page(rows));
        }
        RunOptions in;
        // REPORT is given without a folder, so the program has to run where the files are.
        in.cwd = dir;
        Outcome r = runpagevue({"-h", "REPORT"}, "{snap shown}" + kWait + "{Esc}", in);
        EXPECT_EQ(r.status, 0);
        std::string shown = r.snap("shown");
        if (c.opened) {
            // The dump shows the last row, counted from 0, in a field of four: a page of 3 rows
            // shows three blanks and a 2.
            EXPECT_TRUE(has(shown, "Y bottom right  : " + std::string(c.opened < 10 ? "   " : "  ") +
                                       std::to_string(c.opened - 1)))
                << shown;
        } else {
            // The message names the last file tried, with its extension, but the prompt offers the
            // name as it was typed.
            EXPECT_TRUE(has(shown, "COULD NOT FIND INPUT FILE REPORT.dcx")) << shown;
            EXPECT_TRUE(has(shown, "THE CURRENT FILE NAME IS : REPORT")) << shown;
        }
    }
}

// Damaged files end the program with a status and a message, unlike files of some other kind,
// which lead back to the prompt. The four cases are a DCX offset that is changed, an offset table
// that stops two bytes into its first entry, a file of two bytes, and a PCX header that is cut
// short. The two PCX messages differ in the capital of "File", and the comparison minds case.
TEST(PagevueProgram, ExitStatusesThatAFileCauses) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int status;
        const char* message;
    } cases[] = {
        {"down.dcx",
         [] {
             auto f = dcxfile({page(2), page(2)}, 4);
             // After the four signature bytes and the first page offset, bytes 8 and 9 are the low
             // half of the second offset, low byte first. The second page is now said to start at
             // byte 16.
             f[8] = 0x10;
             f[9] = 0;
             return f;
         }(),
         12, "Error reading .DCX offsets"},
        {"cut.dcx", {0xB1, 0x68, 0xDE, 0x3A, 0x20, 0x00}, 11, "Error reading .DCX offsets"},
        {"tiny.pcx", {0x0A, 0x05}, 10, "Error reading File"},
        {"head.pcx",
         [] {
             auto f = page(1);
             // A PCX header takes 128 bytes, so 60 of them end inside it, though the file still
             // starts like a real page.
             f.resize(60);
             return f;
         }(),
         10, "Error reading file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writefile(path(c.name), c.bytes);
        // The script is empty because the program has to end by itself, without a key.
        Outcome r = runpagevue({c.name}, "");
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(has(r.line(9), c.message)) << r.screen;
        // This beep goes with an exit on an error; the test of Esc below checks that it is not
        // heard there.
        EXPECT_TRUE(has(r.trace, "beep 1000 1000")) << r.trace;
    }
}

// Esc and Ctrl-C are tried from each kind of screen. In the two cases with a press-any-key prompt
// a wait comes before Esc, since a key typed ahead would be dropped by the prompt. The file
// missing.pcx is never written, which is what brings up the file-name prompt.
TEST(PagevueProgram, EscEndsWithStatus0Everywhere) {
    writefile(path("plain.pcx"), page(10));
    struct Case {
        std::vector<std::string> args;
        std::string script;
    } cases[] = {
        {{"plain.pcx"}, "{Esc}"},               // viewing
        {{"plain.pcx"}, "{C-C}"},               // Ctrl-C
        {{"-h", "plain.pcx"}, kWait + "{Esc}"}, // the header dump's press-any-key prompt
        {{"missing.pcx"}, "{Esc}"},             // the file-name prompt
        {{"plain.pcx"}, "?" + kWait + "{Esc}"}, // the help screen's prompt
    };
    for (const Case& c : cases) {
        Outcome r = runpagevue(c.args, c.script);
        EXPECT_EQ(r.status, 0) << c.script;
        // The shorter text matches a beep of this pitch whatever its length.
        EXPECT_FALSE(has(r.trace, "beep 1000")) << c.script;
    }
}

// F1 opens the help here, while other tests use the question mark. The box characters are looked
// for as well, so the frame has to reach the dump as UTF-8 and not only the words inside it.
TEST(PagevueProgram, HelpScreen) {
    writefile(path("plain.pcx"), page(10));
    Outcome r = runpagevue({"plain.pcx"}, "{F1}" + kWait + "{snap help}" + kKey + "{Esc}");
    std::string help = r.snap("help");
    for (const char* line :
         {"Left Arrow     Move Left", "<CTRL> Right Arrow   Move to Right Edge",
          "Pg Up          View Previous Page", "<CTRL> Pg Up         First Page",
          "R    Rotate Page 180 Degrees", "Esc or <CTRL> C     Exit (^C exits immediately)",
          "?                   This help Screen", "╦", "╩", "╠"})
        EXPECT_TRUE(has(help, line)) << line << "\n" << help;
    EXPECT_EQ(r.status, 0);
}

// Both spellings, -p and -P, show the setup screen. The driver asked for and the one set up can
// differ: -d4 is reported as 4 but set up as 2, and the last line then names 2 as well. Without -d
// the driver found is 9.
TEST(PagevueProgram, SetupScreen) {
    writefile(path("plain.pcx"), page(10));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } cases[] = {
        {{"-p", "plain.pcx"},
         {"Autodetection of graphics driver specified.", "Setting up with graphics driver #9",
          "Graphics driver auto-detected was #9, graphmode #1"}},
        {{"-d4", "-P", "plain.pcx"},
         {"Graphics driver specified was #4", "Setting up with graphics driver #2",
          "Graphics driver auto-detected was #2, graphmode #5"}},
    };
    for (const Case& c : cases) {
        // The snapshot comes before the key, because the key takes the program on from the setup
        // screen to the page.
        Outcome r = runpagevue(c.args, "{snap setup}" + kKey + "{Esc}");
        std::string setup = r.snap("setup");
        for (const std::string& line : c.lines) EXPECT_TRUE(has(setup, line)) << line << "\n" << setup;
    }
}

// The first PgDn moves to page 2, the second finds no further page and beeps, and Ctrl-PgDn on the
// last page stays silent.
TEST(PagevueProgram, PgDnOnTheLastDcxPageBeeps) {
    writefile(path("two.dcx"), dcxfile({page(30), page(40)}));
    Outcome r = runpagevue({"two.dcx"}, "{PgDn}" + kWait + "{PgDn}" + kWait + "{C-PgDn}" + kWait + "{Esc}");
    EXPECT_EQ(r.status, 0);
    // An exact count is needed: a beep from the first PgDn or from Ctrl-PgDn would make it 2.
    EXPECT_EQ(count(r.trace, "beep 500 100"), 1) << r.trace;
}

// A file that can be read but holds no page is no reason to exit: a message comes up, and a key
// leads to the prompt. The 300 bytes are more than a PCX header needs, so the read succeeds and
// the content alone is refused; a file of two bytes would end the program with status 10.
TEST(PagevueProgram, AFileThatIsNoPageLeadsToThePrompt) {
    // The message names the file as it was opened: the name that opened, or the handle.
    const struct {
        std::string file;
        std::vector<uint8_t> bytes;
        std::vector<std::string> args;
        // The message and the prompt can name different things. For "memo" the message has
        // memo.pcx, the file that was opened, and the prompt has memo, as typed. With -k7 the
        // message has the handle, and the prompt the name given beside it.
        std::string redirect, message, prompt;
    } cases[] = {
        {"notes.txt", std::vector<uint8_t>(300, 'a'), {"notes.txt"}, "", "notes.txt is not a PCX or DCX file",
         "notes.txt"},
        {"memo.pcx", std::vector<uint8_t>(300, 'a'), {"memo"}, "", "memo.pcx is not a PCX or DCX file", "memo"},
        {"kept.txt", std::vector<uint8_t>(300, 'a'), {"-k7", "ignored.pcx"}, "7<kept.txt",
         "File of handle 7 is not a PCX or DCX file", "ignored.pcx"},
        {"empty.dcx", dcxfile({}), {"empty.dcx"}, "", "empty.dcx is a DCX file without any page", "empty.dcx"},
    };
    for (const auto& c : cases) {
        writefile(path(c.file), c.bytes);
        RunOptions in;
        // The shell opens the file on descriptor 7 before the program starts; for the other cases
        // this is empty.
        in.redirect = c.redirect;
        Outcome r = runpagevue(c.args, "{snap message}" + kKey + "{snap prompt}{Esc}", in);
        EXPECT_TRUE(has(r.snap("message"), c.message)) << r.snap("message");
        EXPECT_TRUE(has(r.snap("prompt"), "THE CURRENT FILE NAME IS : " + c.prompt)) << r.snap("prompt");
        EXPECT_EQ(r.status, 0);
    }
}

// The file is checked before the printer is chosen, so a print-only run also gets the message and
// the prompt.
TEST(PagevueProgram, PrintOnlyAsksAgainForAFileThatIsNoPage) {
    writefile(path("notes.txt"), std::vector<uint8_t>(300, 'a'));
    Outcome r = runpagevue({"-l1", "notes.txt"}, "{snap message}" + kKey + "{snap prompt}{Esc}");
    EXPECT_TRUE(has(r.snap("message"), "notes.txt is not a PCX or DCX file")) << r.snap("message");
    EXPECT_TRUE(has(r.snap("prompt"), "THE CURRENT FILE NAME IS : notes.txt")) << r.snap("prompt");
    // A failed choice of printer would show this text and end with status 82, so its absence and
    // the status 0 go together.
    EXPECT_FALSE(has(r.screen, "Printer selection error")) << r.screen;
    EXPECT_EQ(r.status, 0);
}

// The first name does not exist, so the prompt comes up by itself. The name typed in the end has
// no extension, which shows that typed names are tried with the extensions too.
TEST(PagevueProgram, TheNameTypedAtThePromptIsOpened) {
    writefile(path("good.pcx"), page(12));
    // Home empties the field; a name that starts with "-" is asked for again.
    Outcome r = runpagevue({"-h", "bad.pcx"},
                           "{Home}-x{Enter}{snap again}{Home}good{Enter}{snap shown}" + kWait + "{Esc}");
    // After -x was refused the message is still the one about bad.pcx, so -x was not looked for as
    // a file.
    EXPECT_TRUE(has(r.snap("again"), "COULD NOT FIND INPUT FILE bad.pcx")) << r.snap("again");
    // The page written as good.pcx has 12 rows, and the last one is number 11.
    EXPECT_TRUE(has(r.snap("shown"), "Y bottom right  :   11")) << r.snap("shown");
    EXPECT_EQ(r.status, 0);
}

// No ignored.pcx is written, so the 9 rows shown as a last row of 8 can only come from handle 7.
TEST(PagevueProgram, InheritedHandle) {
    writefile(path("kept.pcx"), page(9));
    RunOptions in;
    in.redirect = "7<kept.pcx";
    Outcome r = runpagevue({"-h", "-k7", "ignored.pcx"}, "{snap shown}" + kWait + "{Esc}", in);
    EXPECT_TRUE(has(r.snap("shown"), "Y bottom right  :    8")) << r.snap("shown");
    EXPECT_EQ(r.status, 0);
}

// No key asks for printing here, yet the message comes up, so the print file is opened at the
// start. The page name is kept and offered at the prompt.
TEST(PagevueProgram, UnopenablePrintFile) {
    writefile(path("plain.pcx"), page(10));
    Outcome r =
        runpagevue({"-fno/such/dir/out.prn", "plain.pcx"}, "{snap message}" + kKey + "{snap prompt}{Esc}");
    EXPECT_TRUE(has(r.snap("message"), "Can't open print file no/such/dir/out.prn")) << r.snap("message");
    EXPECT_TRUE(has(r.snap("prompt"), "THE CURRENT FILE NAME IS : plain.pcx")) << r.snap("prompt");
}

// A name that starts with an asterisk and an event-file argument after -b both need the fax
// manager. The program first asks whether one is there, and without an answer it must not go on to
// the call that would use it.
TEST(PagevueProgram, NoManagerForCasNames) {
    // Nothing is put into this folder, so the host finds no manager behind it.
    std::string nocas = folder("nocas");
    struct Case {
        std::vector<std::string> args;
        const char* function; // must not be called
    } cases[] = {{{"*FAX.DCX"}, "cas B7"}, {{"-b", "12-1-203"}, "cas 07"}};
    for (const Case& c : cases) {
        RunOptions in;
        in.env = {"DOSHOST_CAS_DIR=" + nocas, "MPX=203"};
        Outcome r = runpagevue(c.args, "{snap message}" + kKey + "{snap prompt}{Esc}", in);
        // The multiplex number is the high byte of AX and the function the low byte: 203 is CB in
        // hex, and function 0 gives CB00.
        EXPECT_TRUE(has(r.trace, "cas 00 ax=CB00 bx=0000 cx=0000 dx=0000")) << r.trace;
        EXPECT_FALSE(has(r.trace, c.function)) << r.trace;
        EXPECT_TRUE(has(r.snap("message"), "No fax manager answers on multiplex number 203"))
            << r.snap("message");
        EXPECT_TRUE(has(r.snap("prompt"), "PLEASE INPUT THE FILE NAME")) << r.snap("prompt");
        EXPECT_EQ(r.status, 0);
    }
}

// The form accepted is three numbers joined by hyphens, as in 12-1-203. The cases are no number at
// all, a missing third number, a third number too large for a byte, an empty middle part, and a
// character left over at the end.
TEST(PagevueProgram, AMalformedEventFileArgumentIsNamed) {
    for (const char* argument : {"garbage", "12-1", "12-1-999", "12--203", "12-1-203x"}) {
        SCOPED_TRACE(argument);
        Outcome r = runpagevue({"-b", argument}, "{snap message}" + kKey + "{snap prompt}{Esc}");
        EXPECT_TRUE(has(r.snap("message"), std::string("Malformed argument after -b: ") + argument))
            << r.snap("message");
        // The argument is refused before the manager is asked, so a bad one leaves no call in the
        // trace.
        EXPECT_FALSE(has(r.trace, "cas 00")) << r.trace;
        EXPECT_TRUE(has(r.snap("prompt"), "PLEASE INPUT THE FILE NAME")) << r.snap("prompt");
        EXPECT_EQ(r.status, 0);
    }
}

// With the only drive set to read-only the temporary file can't be made. The page has to stay as
// it was, and the viewer has to go on working, so R is pressed twice and must bring the same
// message both times.
TEST(PagevueProgram, RotationWithoutTemporaryFilesLeavesThePageUnrotated) {
    writefile(path("plain.pcx"), page(10));
    RunOptions in;
    in.env = {"DOSHOST_DRIVES=C=/,readonly"};
    // The second R asks again: the page is unrotated and R still works.
    Outcome r =
        runpagevue({"plain.pcx"},
                   "r" + kWait + "{snap first}" + kKey + "r" + kWait + "{snap second}" + kKey + "{Esc}", in);
    for (const char* name : {"first", "second"}) {
        std::string shown = r.snap(name);
        // The text is compared as the program shows it, spelling included, so a change there has
        // to be made here as well.
        EXPECT_TRUE(has(shown, "Can't create temporay file")) << name << "\n" << shown;
        EXPECT_TRUE(has(shown, "║           Please change default drive, and try again")) << name << "\n"
                                                                                          << shown;
    }
    EXPECT_EQ(r.status, 0);
}

// The shell line runs the program in the background and looks every 0.05 seconds, at most 600
// times or about 30 seconds, for the dump that the "waiting" snapshot writes. Only then does it
// send the signal. The wait at its end hands the exit status of the program on as that of the
// shell.
TEST(PagevueProgram, SignalsEndThroughDie) {
    writefile(path("plain.pcx"), page(10));
    RunOptions in;
    in.env = {"DOSHOST_CLOCK=real"};
    // The signal comes once the viewer waits for a key, not after a time that a slow start
    // could outlast.
    in.wrap = "sh -c '\"$@\" & p=$!; n=0; until ls \"$DOSHOST_DUMP\"-waiting.* >/dev/null 2>&1 || [ $n -ge 600 ]; "
              "do sleep 0.05; n=$((n+1)); done; kill -TERM $p; wait $p' sh";
    Outcome r = runpagevue({"plain.pcx"}, "{snap waiting}{wait 100000}", in);
    // A process killed outright by signal 15 would be reported by the shell as 128 + 15 = 143. So
    // 231 shows that the program caught the signal and ended by its own exit path, with its
    // message on the screen.
    EXPECT_EQ(r.status, 231);
    EXPECT_TRUE(has(r.line(9), "Exit due to signal # 15")) << r.screen;
}

} // namespace
