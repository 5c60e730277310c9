/*
 * Checks the parts of the text import that need no server: splitting a line into values, checking
 * and packing those values, finding fields by name and building the bytes of a store request,
 * together with the reading of flags and file names. Several tests are tables whose rows go
 * straight into one function, and a failing row prints its input. The tests share no state, so a
 * new rule usually needs just one more row.
 */
#include "phonebook-tools/text_import.h"

#include <gtest/gtest.h>

#include "common/cas/phonebook_items.h"

namespace pbtools {
namespace {

using Values = std::vector<std::string>;

TEST(SplitLine, QuotesEscapesAndDelimiters) {
    struct Case {
        const char* line;
        Syntax syntax;
        // With nullopt the line itself decides how many values there are; with a number the result
        // is padded with empty values or cut to that many.
        std::optional<size_t> count;
        Values values;
        // Zero-based positions of the values expected to be marked malformed; rows that leave it
        // out expect none.
        std::vector<size_t> malformed = {};
    };
    Syntax semicolon;
    semicolon.delimiter = ';';
    Syntax caret;
    caret.escape = '^';
    const Case cases[] = {
        {"\"Smith, Ltd\",ACME,555-1234", {}, std::nullopt, {"Smith, Ltd", "ACME", "555-1234"}},
        {"Smith\\,Jones,x", {}, std::nullopt, {"Smith,Jones", "x"}},
        {"  a  ,\tb\t ", {}, std::nullopt, {"a", "b"}},
        {"\"say \\\"hi\\\"\",next", {}, std::nullopt, {"say \"hi\"", "next"}},
        // Spreadsheets double a quote inside a quoted value.
        {"\"Globex \"\"West\"\" Division\",x", {}, std::nullopt, {"Globex \"West\" Division", "x"}},
        {"\"\"\"\",\"\"\"a\"\"\"", {}, std::nullopt, {"\"", "\"a\""}},
        {"\"a\" \t,b", {}, std::nullopt, {"a", "b"}},
        // Text after the closing quote is kept as written and marked, never dropped.
        {"\"say\" junk,next", {}, std::nullopt, {"\"say\" junk", "next"}, {0}},
        {"x,\"Globex\" \"West\"", {}, 3, {"x", "\"Globex\" \"West\"", ""}, {1}},
        {"\"unterminated,x", {}, std::nullopt, {"unterminated,x"}},
        {"a\\", {}, std::nullopt, {"a"}},
        {"a;b,c", semicolon, std::nullopt, {"a", "b,c"}},
        {"a^;b,c\\d", caret, std::nullopt, {"a;b", "c\\d"}},
        {"a,b\r\nc,d", {}, 4, {"a", "b", "", ""}},
        {"a,,\"\",b", {}, std::nullopt, {"a", "", "", "b"}},
        {"x,y,z", {}, 2, {"x", "y"}},
    };
    for (const Case& c : cases) {
        Values texts;
        std::vector<size_t> malformed;
        for (const LineValue& v : splitLine(c.line, c.syntax, c.count)) {
            // Taken before the push, so size() is the index this value is about to get.
            if (v.malformed) malformed.push_back(texts.size());
            texts.push_back(v.text);
        }
        EXPECT_EQ(texts, c.values) << c.line;
        EXPECT_EQ(malformed, c.malformed) << c.line;
    }
}

TEST(ValueChecks, Numbers) {
    struct Case {
        const char* value;
        std::optional<uint16_t> result;
    };
    // An empty value counts as 0 and -1 as 0xFFFF, its low 16 bits. 70000 is read in full and then
    // refused by the range test, whereas the twenty-digit number is given up while its digits are
    // still being read.
    const Case cases[] = {
        {"", 0},
        {"12", 12},
        {"65535", 65535},
        {"-1", 0xFFFF},
        {"12x", std::nullopt},
        {"70000", std::nullopt},
        {"65536", std::nullopt},
        {"-", std::nullopt},
        {"1 2", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseNumber(c.value), c.result) << c.value;
}

TEST(ValueChecks, Phones) {
    // Braces let any text through, as in "{ISDN 123}"; otherwise each character must be in the
    // accepted set, which an empty value meets trivially.
    for (const char* good : {"{ISDN 123}", "+1 (555) 123-4567", "9,,555#12@3", "", "[0]1/2.3;4:5"})
        EXPECT_TRUE(isPhoneValue(good)) << good;
    // A brace counts only as part of a pair in the right order, so "{open" and "}{" fall back to
    // the character test and fail there.
    for (const char* bad : {"555*123", "{open", "ext 5", "}{"}) EXPECT_FALSE(isPhoneValue(bad)) << bad;
}

TEST(ValueChecks, DatesAndTimes) {
    struct Case {
        const char* value;
        char separator;
        std::optional<uint16_t> result;
    };
    // The packed form is (year - 1980) * 512 + month * 32 + day, so 31-12-1999 gives 19 * 512 + 12
    // * 32 + 31 = 10143, or 0x279F. Both ends of the year range are tried, and a day and month of
    // zero are accepted.
    const Case dates[] = {
        {"31-12-1999", '-', 0x279F},      {"1-13-1999", '-', std::nullopt},
        {"1-1-1979", '-', std::nullopt},  {"0-0-1980", '-', 0x0000},
        {"31-12-2088", '-', 0xD99F},      {"1-1-2089", '-', std::nullopt},
        {"32-1-1990", '-', std::nullopt}, {"1-1", '-', std::nullopt},
        {"1-1-", '-', std::nullopt},      {"1--1999", '-', std::nullopt},
        {"31/12/1999", '/', 0x279F},      {"31-12-1999", '/', std::nullopt},
        {"1-1-1999x", '-', std::nullopt}, {"", '-', 0},
    };
    for (const Case& c : dates) EXPECT_EQ(parseDate(c.value, c.separator), c.result) << c.value;
    // Packed as hours * 2048 + minutes * 32 + seconds / 2: 23:59 gives 47104 + 1888 = 0xBF60, and
    // 58 seconds become 29. Seconds may be left out, but not after a second separator.
    const Case times[] = {
        {"23:59", ':', 0xBF60},        {"24:00", ':', std::nullopt},
        {"12:60", ':', std::nullopt},  {"0:0:58", ':', 29},
        {"0:0:60", ':', std::nullopt}, {"12", ':', std::nullopt},
        {"12:", ':', std::nullopt},    {"12:30:", ':', std::nullopt},
        {"12.30", '.', 0x63C0},        {"", ':', 0},
    };
    for (const Case& c : times) EXPECT_EQ(parseTime(c.value, c.separator), c.result) << c.value;
}

TEST(Fields, NamesMatchWithoutCaseAndFaxSharesFaxN) {
    ASSERT_NE(findField("faxn"), nullptr);
    // Two names for one slot: a file may head the column either way and the value ends up in the
    // same place.
    EXPECT_EQ(findField("FAX")->slot, findField("FaxN")->slot);
    EXPECT_EQ(findField("voice")->slot, findField("VOICEN")->slot);
    EXPECT_EQ(findField("Revise")->type, FieldType::Date);
    EXPECT_EQ(findField("Phone"), nullptr);
}

TEST(StoreRequest, ColumnOrderWithOneItemPerNumber) {
    // The null pointer stands for a column whose heading was not recognised; it must add no bytes.
    // FaxN comes before FaxA to show that the first fax column fixes where the whole number goes.
    std::vector<const FieldInfo*> columns{findField("Name"),  findField("FaxN"), nullptr,
                                          findField("Owner"), findField("FaxA"), findField("Time")};
    TextEntry entry;
    entry.text[size_t(FieldSlot::Name)] = "AB";
    entry.text[size_t(FieldSlot::FaxNumber)] = "5";
    entry.text[size_t(FieldSlot::FaxArea)] = "7";
    entry.text[size_t(FieldSlot::Owner)] = "Q";
    entry.word[size_t(FieldSlot::Time)] = 0xBF60;
    // The nested fax item follows the same length rule as the outer one: 11 bytes of contents less
    // 3 string NULs give 0x08. Words are stored low byte first, so 0xBF60 appears as 60 BF.
    const std::vector<uint8_t> expected{
        0xE3, 0x1F, 0x00,             // 35 bytes of contents less 4 string NULs
        0xCE, 0x02, 0x02, 0x00,       // visibility first
        0xC5, 0x02, 0x07, 0x00,       // then the id of the update
        0xC6, 0x03, 'A',  'B',  0x00, // Name
        0xE6, 0x08, 0x00, 0xC8, 0x01, 0x00, 0xC9, 0x02, '7', 0x00, 0xCA, 0x02, '5', 0x00, // FaxN
        0xC3, 0x02, 'Q',  0x00,                                                           // Owner, two bytes
        0xCF, 0x02, 0x60, 0xBF, // Time; FaxA added nothing more
    };
    auto request = buildTextStoreRequest(entry, columns, cas::kVisibilityPublic, 7);
    EXPECT_EQ(request, expected);
    EXPECT_EQ(cas::validateItems(request), cas::ItemError::None);
}

TEST(CommandLine, FlagsAndFileNames) {
    struct Case {
        const char* argument;
        char letter;
        const char* value;
    };
    // The value may follow a colon, an equals sign or the letter directly. Only the first colon is
    // a separator, so "/F::" sets the delimiter to a colon.
    for (Case c : {Case{"/V:PUB", 'V', "PUB"}, Case{"-vshr", 'V', "shr"}, Case{"/f=;", 'F', ";"},
                   Case{"/F::", 'F', ":"}, Case{"/?", '?', ""}, Case{"-q", 'Q', ""}}) {
        auto flag = parseFlag(c.argument);
        ASSERT_TRUE(flag) << c.argument;
        EXPECT_EQ(flag->letter, c.letter);
        EXPECT_EQ(flag->value, c.value);
    }
    EXPECT_FALSE(parseFlag("people"));
    EXPECT_FALSE(parseFlag("/"));
    EXPECT_EQ(normaliseFileName("people", ".APB"), "PEOPLE.APB");
    // The dot in the directory name is no extension, so the default one is still added; a name
    // with its own extension, as in the next check, keeps it.
    EXPECT_EQ(normaliseFileName("c:\\dir.x\\list", ".APB"), "C:\\DIR.X\\LIST.APB");
    EXPECT_EQ(normaliseFileName("sub/Book.txt", ".PB"), "SUB/BOOK.TXT");
    EXPECT_EQ(visibilityByName("pub"), cas::kVisibilityPublic);
    EXPECT_FALSE(visibilityByName("PUBLIC"));
    EXPECT_EQ(dispositionByName("Accept"), Disposition::Accept);
}

} // namespace
} // namespace pbtools
