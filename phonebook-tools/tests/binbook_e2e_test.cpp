// binbook against a real casd: the phone pass and the member pass, duplicates, odd records and
// damaged files, with fixtures written from readable descriptions.
#include <cstdio>

#include "phonebook-tools/tests/e2e.h"
#include "phonebook-tools/tests/pb_writer.h"

namespace pbtest {
namespace {

// The index is the record's slot in the table, and it is also the number by which a group's member
// list refers to the record.
PbRecordSpec phone(size_t index, const std::string& name, const std::string& fax, uint8_t bft = 0) {
    return {index, 1, name, fax, bft, {}, 0};
}
PbRecordSpec group(size_t index, const std::string& name, std::vector<uint16_t> members) {
    return {index, 2, name, "", 0, std::move(members), 0};
}

// Fixtures are written to the folder that run() makes the working directory, so tests name them
// without a path.
class BinbookTest : public ImportTest {
protected:
    void save(const std::string& name, const PbBook& book) { save(name, writePb(book)); }
    void save(const std::string& name, const std::vector<uint8_t>& bytes) {
        files.write(name, std::string(bytes.begin(), bytes.end()));
    }
    // The names of a group's members as casctl lists them.
    std::string members(const std::string& group) {
        auto r = casd.casctl({"phonebook", "members", group});
        // A failed listing comes back as text, so that a check for a missing member prints the
        // reason.
        return r.status == 0 ? r.out : "<failed: " + r.out + r.err + ">";
    }
};

TEST_F(BinbookTest, PhonesThenGroupMembers) {
    PbBook book;
    book.variableFields = 4;
    // Team lists records 0 and 2, which are Alpha and Gamma; Beta is left out so that a wrong
    // mapping shows.
    book.records = {phone(0, "Alpha", "555-0100", 1), phone(1, "Beta", "555-0101"),
                    phone(2, "Gamma", "555-0102"), group(3, "Team", {0, 2})};
    save("book.pb", book);
    // The argument has no extension, yet BOOK.PB is expected in the output.
    auto r = run("binbook", {"book"});
    EXPECT_EQ(r.status, 0) << r.out;
    // One unbroken text fixes the order: the entries come first in file order, and the members
    // only after them, when every record has its entry. The four records count as three entries
    // and one group.
    EXPECT_TRUE(contains(r.out, "BINBOOK: Processing: BOOK.PB\nBINBOOK: Phonebook information:\n"
                                "BINBOOK:   Version..........: 1.05\nBINBOOK:   Records..........: 4\n"
                                "BINBOOK:   Variable fields..: 4\nBINBOOK: Adding phone 'Alpha'.\n"
                                "BINBOOK: Adding phone 'Beta'.\nBINBOOK: Adding phone 'Gamma'.\n"
                                "BINBOOK: Adding group 'Team'.\nBINBOOK: Adding members to group 'Team'.\n"
                                "BINBOOK: Statistics:\nBINBOOK:   Entries added....: 3\n"
                                "BINBOOK:   Groups added.....: 1\nBINBOOK:   Entries skipped..: 0\n"
                                "BINBOOK:   Errors...........: 0\nBINBOOK: Done.\n"))
        << r.out;
    EXPECT_EQ(field("Alpha", "fax_number"), "555-0100");
    EXPECT_EQ(field("Alpha", "bft"), "1");
    EXPECT_EQ(field("Team", "type"), "2");
    const std::string list = members("Team");
    EXPECT_TRUE(contains(list, "Alpha")) << list;
    EXPECT_TRUE(contains(list, "Gamma")) << list;
    EXPECT_FALSE(contains(list, "Beta")) << list;
}

TEST_F(BinbookTest, DuplicateGroupUpdatedGetsTheMembers) {
    PbBook first;
    first.records = {group(0, "Crew", {})};
    save("first.pb", first);
    ASSERT_EQ(run("binbook", {"/Q", "first"}).status, 0);
    // The id is kept to show that the update changes the existing group instead of replacing it
    // with a new one.
    const std::string oldId = field("Crew", "id");

    PbBook book;
    book.records = {phone(0, "Dora", "1"), group(1, "Crew", {0})};
    save("second.pb", book);
    auto r = run("binbook", {"/Q", "second"}, "U\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "BINBOOK: Duplicate entry 'Crew'. [A]bort, [R]ename, [U]pdate, [S]kip? U\n"))
        << r.out;
    // /Q drops the statistics of a normal run but not the question about a duplicate.
    EXPECT_FALSE(contains(r.out, "Statistics"));
    EXPECT_EQ(field("Crew", "id"), oldId);
    EXPECT_TRUE(contains(members("Crew"), "Dora"));
}

TEST_F(BinbookTest, UnknownKindIsSkippedNotAnError) {
    PbBook book;
    // Slot 4 is used with slots 1 to 3 empty, and the message must give the slot, not the place in
    // the file. The value it prints is the record's first word, 0x0ABC, not the kind 3.
    book.records = {phone(0, "Eve", "2"), {4, 3, "Odd", "", 0, {}, 0x0ABC}};
    save("odd.pb", book);
    auto r = run("binbook", {"odd"});
    EXPECT_TRUE(contains(r.out, "BINBOOK: Unrecognized record type 0xABC in record 4.\nBINBOOK: Skipped.\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "Entries added....: 1\nBINBOOK:   Groups added.....: 0\n"
                                "BINBOOK:   Entries skipped..: 1\nBINBOOK:   Errors...........: 0\n"))
        << r.out;
    EXPECT_EQ(show("Odd"), "");
}

TEST_F(BinbookTest, AbortedRunStillAddsMembers) {
    PbBook first;
    first.records = {phone(0, "Finn", "3")};
    save("first.pb", first);
    ASSERT_EQ(run("binbook", {"/Q", "first"}).status, 0);

    PbBook book;
    // Pair comes before the duplicate Finn, so it is already stored when the run is aborted, while
    // its member 2 has no entry from this run. Hank comes after the duplicate and must never be
    // stored.
    book.records = {phone(0, "Gail", "4"), group(1, "Pair", {0, 2}), phone(2, "Finn", "5"),
                    phone(3, "Hank", "6")};
    save("abort.pb", book);
    save("later.pb", first);
    auto r = run("binbook", {"/Q", "abort", "later"}, "A\n");
    EXPECT_EQ(r.status, 0);
    // After an abort the statistics appear in spite of /Q. The duplicate counts as an error, not
    // as a skipped entry.
    EXPECT_TRUE(
        contains(r.out, "[S]kip? A\nBINBOOK: Aborted.\nBINBOOK: Statistics:\n"
                        "BINBOOK:   Entries added....: 1\nBINBOOK:   Groups added.....: 1\n"
                        "BINBOOK:   Entries skipped..: 0\nBINBOOK:   Errors...........: 1\nBINBOOK: Done.\n"))
        << r.out;
    // The abort also ends the list of files, so the second one is not even announced.
    EXPECT_FALSE(contains(r.out, "LATER.PB"));
    EXPECT_EQ(show("Hank"), "");
    const std::string list = members("Pair");
    EXPECT_TRUE(contains(list, "Gail")) << list;
    // Finn is in the phonebook from the first run, but the aborted record did not store him, so
    // Pair must not get him.
    EXPECT_FALSE(contains(list, "Finn")) << list;
}

// Stores go ahead of their answers: a refused store in the middle counts at its own record, a
// duplicate's question meets the phonebook as one store at a time leaves it, and the groups get
// the ids of the entries as they were stored last.
TEST_F(BinbookTest, RefusalsAndDuplicatesInALongRunAreAnsweredAsOneAtATime) {
    // Three digits give every name the same length, so no name is found inside another one.
    auto name = [](int i) {
        char text[8];
        std::snprintf(text, sizeof text, "P%03d", i);
        return std::string(text);
    };
    PbBook first;
    first.records = {phone(0, name(40), "Old")};
    save("first.pb", first);
    ASSERT_EQ(run("binbook", {"/Q", "first"}).status, 0);

    PbBook book;
    // A hundred phones are more than the 32 stores that kStoresAhead lets go at once. Record 20
    // has no name, which makes the server refuse it in the middle of the run.
    for (int i = 0; i < 100; ++i) book.records.push_back(phone(i, i == 20 ? "" : name(i), "555-" + name(i)));
    book.records.push_back(group(100, "Crowd", {10, 20, 40, 41, 45, 60}));
    save("long.pb", book);
    // Record 40 meets the old P040 and is renamed to P041. That name is free only if the store of
    // record 41, when sent ahead, has been taken back by then. Record 41 then meets the new P041
    // and is skipped.
    auto r = run("binbook", {"long"}, "R\nP041\nS\n");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string ask = "'. [A]bort, [R]ename, [U]pdate, [S]kip? ";
    EXPECT_TRUE(contains(r.out, "BINBOOK: Adding phone 'P019'.\nBINBOOK: Adding phone ''.\n"
                                "BINBOOK: CAS error 'illegal replace' while adding entry ''.\n"
                                "BINBOOK: Skipped.\nBINBOOK: Adding phone 'P021'.\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "BINBOOK: Adding phone 'P040'.\nBINBOOK: Duplicate entry 'P040" + ask +
                                    "R\nBINBOOK: Enter new name: P041\nBINBOOK: Adding phone 'P041'.\n"
                                    "BINBOOK: Duplicate entry 'P041" +
                                    ask + "S\nBINBOOK: Skipped.\nBINBOOK: Adding phone 'P042'.\n"))
        << r.out;
    // Of 100 phones, record 20 was refused and record 41 skipped, which leaves 98 added. The three
    // errors are that refusal and the two duplicates.
    EXPECT_TRUE(contains(r.out, "BINBOOK: Adding group 'Crowd'.\nBINBOOK: Adding members to group 'Crowd'.\n"
                                "BINBOOK: Statistics:\nBINBOOK:   Entries added....: 98\n"
                                "BINBOOK:   Groups added.....: 1\nBINBOOK:   Entries skipped..: 2\n"
                                "BINBOOK:   Errors...........: 3\n"))
        << r.out;
    EXPECT_EQ(field(name(40), "fax_number"), "Old");
    // P041 carries the fax number of record 40, which took the name, and the old P040 is
    // untouched.
    EXPECT_EQ(field(name(41), "fax_number"), "555-P040");
    EXPECT_EQ(field(name(42), "fax_number"), "555-P042");
    const std::string list = members("Crowd");
    // Member 40 is found as P041, the name it was stored under; members 20 and 41 have no entry,
    // so four of the six remain.
    for (int i : {10, 41, 45, 60}) EXPECT_TRUE(contains(list, name(i))) << name(i) << list;
    EXPECT_EQ(occurrences(list, " person "), 4u) << list;
    // The 98 phones, the group and the old P040 make 100. An entry left behind by a store sent
    // ahead would raise the number.
    EXPECT_EQ(entryCount(), 100);
}

TEST_F(BinbookTest, DamagedFilesGiveClearMessages) {
    save("text.pb", std::vector<uint8_t>{'A', 'B', 'C', 'D', '\n'});
    PbBook book;
    book.records = {phone(0, "Ivan", "7"), group(1, "Cut", {0, 0, 0})};
    std::vector<uint8_t> cut = writePb(book);
    // The three members take 6 bytes, so half of the list is missing.
    cut.erase(cut.end() - 3, cut.end());
    save("cut.pb", cut);
    // An empty book is a bare header of 4160 bytes with an all-zero table, so slot 7 is the only
    // one in use.
    std::vector<uint8_t> past = writePb({});
    past[160 + 4 * 7 + 2] = 0x01; // record 7 at 64 KiB, far past the end
    save("past.pb", past);
    PbBook nested;
    // Outer lists the group Inner before Jill, to show that a refused member does not stop the
    // rest of the list.
    nested.records = {phone(0, "Jill", "8"), group(1, "Inner", {0}), group(2, "Outer", {1, 0})};
    save("nested.pb", nested);

    // All files go through one run, so each message also shows that the damage before it did not
    // end the run. No file is saved for the last name.
    auto r = run("binbook", {"/Q", "text", "cut", "past", "nested", "none"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "BINBOOK: Invalid signature 0x4241 in phonebook file 'TEXT.PB'.\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "BINBOOK: Member list of record 1 is cut short in phonebook file 'CUT.PB'.\n"
                                "BINBOOK: Skipped.\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "BINBOOK: Record 7 lies past the end of phonebook file 'PAST.PB'.\n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "BINBOOK: Member 1 of group 'Outer' is a group; not added.\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "BINBOOK: Cannot open phonebook file 'NONE.PB' for reading.\n")) << r.out;
    // A group whose list is cut short is not stored at all, not even without members.
    EXPECT_EQ(show("Cut"), "");
    EXPECT_TRUE(contains(members("Outer"), "Jill"));
    EXPECT_TRUE(contains(members("Inner"), "Jill"));
}

} // namespace
} // namespace pbtest
