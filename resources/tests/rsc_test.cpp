// The resource compiler: its source format, the faults it refuses, and the files it builds.
#include "resources/rsc/compiler.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/ui/resource.h"
#include "host/dos/dos.h"

namespace {

namespace fs = std::filesystem;

TEST(Rsc, TextsAndTopicsAreReadFromTheSource) {
    rsc::Source s;
    std::string error;
    // Table 1 stands before table 0 because the order of tables in a source is free. The text "
    // Help " keeps its inner blanks, while the carriage return after its closing quote is dropped.
    ASSERT_TRUE(rsc::parse("# comment\n"
                           "table 1\n"
                           "0 \"~OK\"\n"
                           "1  \"say \\\"hi\\\"\\x10\\\\\" # trailing comment\n"
                           "table 0\n"
                           "0 \" Help \"\r\n"
                           "topic 0x1006\n"
                           "First line.\n"
                           "   indented\n"
                           "\n"
                           "end\n"
                           "topic 7\n"
                           "end\n",
                           "a.txt", s, error))
        << error;
    EXPECT_EQ(s.tables[1][0], "~OK");
    EXPECT_EQ(s.tables[1][1], "say \"hi\"\x10\\");
    EXPECT_EQ(s.tables[0][0], " Help ");
    // Three lines are joined by two line feeds, so the blank line before "end" shows up as the one
    // at the end.
    EXPECT_EQ(s.topics[0x1006], "First line.\n   indented\n");
    EXPECT_EQ(s.topics[7], "");
    EXPECT_TRUE(rsc::check(s, error)) << error;
}

TEST(Rsc, FaultsAreRefusedWithTheirPlace) {
    struct Case {
        const char* source;
        const char* message;
    };
    // The expected places count lines from 1. A repeated text or topic is reported at its second
    // definition and names the first, while an unclosed topic is reported at its opening line.
    const Case cases[] = {
        {"table 0\n0 \"a\"\n0 \"b\"\n", "a.txt:3: duplicate index 0 in table 0 (first defined at a.txt:2)"},
        {"0 \"a\"\n", "a.txt:1: text 0 comes before any \"table\" line"},
        {"table 0\n0 a\n", "a.txt:2: expected a text in double quotes"},
        {"table 0\n0 \"a\n", "a.txt:2: the text has no closing quote"},
        {"table 0\n0 \"\\q\"\n", "a.txt:2: unknown escape \\q"},
        {"table 0\n0 \"\\x00\"\n", "a.txt:2: \\x00 would end the text"},
        {"table 0\n0 \"\xc3\xa9\"\n", "a.txt:2: a byte above 7Fh; write PC character codes as \\xHH"},
        {"table 0\n0 \"a\" b\n", "a.txt:2: unexpected \"b\" after the text"},
        {"tabel 0\n", "a.txt:1: expected \"table N\", \"topic ID\" or a text index, found \"tabel\""},
        {"table x\n", "a.txt:1: \"table\" needs a table number"},
        {"topic 5\ntext\n", "a.txt:1: help topic 5 has no \"end\" line"},
        {"topic 5\nend\ntopic 5\nend\n", "a.txt:3: help topic 5 is already defined at a.txt:1"},
        {"topic 70000\nend\n", "a.txt:1: \"topic\" needs a help id from 0 to 0xFFFF"},
    };
    for (const Case& c : cases) {
        // A new Source for each case, or definitions from one case would count as duplicates in
        // the next.
        rsc::Source s;
        std::string error;
        EXPECT_FALSE(rsc::parse(c.source, "a.txt", s, error)) << c.source;
        EXPECT_EQ(error, c.message);
    }
}

TEST(Rsc, EveryTableAndIndexUpToTheHighestMustBeThere) {
    struct Case {
        const char* source;
        const char* message; // "" when it passes
    };
    // All of these parse without a fault; only check can see a gap. The first passes because an
    // empty text still fills its index and a table line without texts still makes the table.
    const Case cases[] = {
        {"table 0\n0 \"a\"\n1 \"\"\ntable 1\n", ""},
        {"table 0\n0 \"a\"\n2 \"c\"\n", "table 0: index 1 is missing (an unused index is written as 1 \"\")"},
        {"table 0\n1 \"b\"\n", "table 0: index 0 is missing (an unused index is written as 0 \"\")"},
        {"table 2\n0 \"a\"\n",
         "table 0 is missing (tables run from 0 to 2; an unused table is a \"table 0\" line with no texts)"},
    };
    for (const Case& c : cases) {
        rsc::Source s;
        std::string error;
        ASSERT_TRUE(rsc::parse(c.source, "a.txt", s, error)) << error;
        // check must succeed exactly when the expected message is empty.
        EXPECT_EQ(rsc::check(s, error), *c.message == '\0') << c.source;
        if (*c.message) {
            EXPECT_EQ(error, c.message);
        }
    }
    // The same index in two files is a duplicate too.
    rsc::Source s;
    std::string error;
    ASSERT_TRUE(rsc::parse("table 0\n0 \"a\"\n", "one.txt", s, error));
    // Parses into the Source that already holds one.txt, so the message names a place in each
    // file.
    EXPECT_FALSE(rsc::parse("table 0\n0 \"b\"\n", "two.txt", s, error));
    EXPECT_EQ(error, "two.txt:2: duplicate index 0 in table 0 (first defined at one.txt:2)");
}

TEST(Rsc, TheCommandRefusesABadSourceAndWritesNothing) {
    // The process id keeps test runs going on at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("rsc-test-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // command reads it.
    std::ofstream(dir / "bad.txt") << "table 0\n0 \"a\"\n2 \"c\"\n";
    std::ofstream(dir / "good.txt") << "table 0\n0 \"a\"\n1 \"b\"\ntopic 9\nnine\nend\n";
    const std::string rsc = std::string(SUITE_BIN_DIR) + "/rsc";
    // Standard error goes to a file so that the message can be compared word for word.
    const std::string bad = rsc + " -o " + (dir / "BAD.RSC").string() + " --entry 1006 --version 100 " +
                            (dir / "bad.txt").string() + " 2>" + (dir / "err").string();
    // system returns a wait status, from which the macro takes the exit code. 1 is a refused
    // source; a bad command line would give 2.
    EXPECT_EQ(WEXITSTATUS(std::system(bad.c_str())), 1);
    // The program runs its checks before it opens any output.
    EXPECT_FALSE(fs::exists(dir / "BAD.RSC"));
    std::ifstream err(dir / "err");
    std::string message((std::istreambuf_iterator<char>(err)), {});
    EXPECT_EQ(message, "rsc: table 0: index 1 is missing (an unused index is written as 1 \"\")\n");

    const std::string good = rsc + " -o " + (dir / "GOOD.RSC").string() +
                             " --entry 1006 --version 105 --group 4 " + (dir / "good.txt").string();
    ASSERT_EQ(std::system(good.c_str()), 0);
    ui::ResourceFile r;
    // Group 4, entry 1006 and version 105 repeat the values passed to the command above. This is
    // an ASSERT because the reads below need a loaded file.
    ASSERT_TRUE(r.load(dos::dosPathOf((dir / "GOOD.RSC").string()), 4, 1006, 105, 105));
    EXPECT_STREQ(r.text(0, 1), "b");
    std::string topic;
    EXPECT_TRUE(r.helpTopic(9, topic));
    // The line feed before "end" is not part of the topic.
    EXPECT_EQ(topic, "nine");
    r.release();
    fs::remove_all(dir);
}

TEST(Rsc, BothResourceFilesHoldTheToolkitTexts) {
    struct Case {
        const char* file;
        uint16_t entry;
    };
    for (const Case& c : {Case{"FDK.RSC", 1006}, Case{"TALVO.RSC", 1000}}) {
        // Adds the file's name to any failure in this round of the loop.
        SCOPED_TRACE(c.file);
        ui::ResourceFile r;
        const std::string path = dos::dosPathOf(std::string(SUITE_BIN_DIR) + "/" + c.file);
        ASSERT_TRUE(r.load(path, 0, c.entry, 100, 109));
        // 32 texts means indexes 0 to 31, which covers the highest index read below.
        EXPECT_EQ(r.tableSize(0), 32);
        // The roles the help window and the editor use.
        for (int index : {0, 3, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 29, 30, 31})
            EXPECT_STRNE(r.text(0, index), "") << index;
        // Every button label marks a hot key.
        for (int index : {8, 10, 12, 14, 18, 20, 29})
            EXPECT_NE(std::string(r.text(0, index)).find('~'), std::string::npos);
        EXPECT_EQ(r.loadHelpIndex(), ui::ResourceFile::HelpIndex::Loaded);
    }
}

} // namespace
