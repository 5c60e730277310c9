// casctl against a real casd: what it prints, and what it may do for whom.
#include "manager/tests/e2e.h"

namespace {

using e2e::group;
using e2e::ManagerTest;
using e2e::person;
using e2e::storeEntry;
using testsupport::RunOptions;

// Runs the casctl program against a live casd and judges it by its exit status, its output and its
// error text. Tests first put state into the manager, either over a client connection, as with
// storeEntry and writeUser, or through casctl commands. They then read it back through casctl,
// often as a different user, to see what that user may see or change. Exit status 0 means done, 1
// means the request was refused or failed, and 2 means the command line itself was wrong. Most
// tests rely on a clock that stands still; a second fixture starts casd on the real one.
class Casctl : public ManagerTest {
protected:
    // An empty user runs casctl as the administrator, which is how the tests below write as("",
    // ...). A name runs it as that account, which a test has to create with addUser first if the
    // command is to succeed.
    testsupport::RunResult as(const std::string& user, const std::vector<std::string>& args) {
        RunOptions options;
        options.user = user;
        return casd_.casctl(args, options);
    }
};

TEST_F(Casctl, PhonebookShowListAndMembersAsJson) {
    addUser("alice");
    auto alice = connect("alice");
    casctl::Entry e = person("Smith, Ltd", cas::kVisibilityPrivate, "1234");
    e.company = "ACME \"Quotes\"";
    e.faxCountry = "49";
    e.faxArea = "89";
    e.voiceNumber = "555";
    e.pollCode = "P1";
    e.audit = "dept";
    e.bft = 1;
    // Numeric fields come out of the JSON in decimal: 0xBF60 is printed as 48992, the revision
    // 0x279F as 10143 and the owner 'O' as its character code 79.
    e.time = 0xBF60;
    e.owner = 'O';
    e.revision = 0x279F;
    uint16_t id = 0;
    ASSERT_EQ(storeEntry(*alice, e, id), 0);

    // The entry was stored as "Smith, Ltd", so this also shows that the lookup by name ignores
    // case.
    auto shown = as("alice", {"--json", "phonebook", "show", "smith, ltd"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    // The whole line is compared, so field order, empty fields, quote escaping and the final
    // newline are all part of what is checked. Only the id is filled in at run time, because the
    // manager hands it out.
    EXPECT_EQ(shown.out, "{\"id\":" + std::to_string(id) +
                             ",\"type\":1,\"revision\":10143,\"owner\":79,\"name\":\"Smith, Ltd\","
                             "\"company\":\"ACME \\\"Quotes\\\"\",\"fax_country\":\"49\",\"fax_area\":\"89\","
                             "\"fax_number\":\"1234\",\"voice_country\":\"\",\"voice_area\":\"\","
                             "\"voice_number\":\"555\",\"polling_code\":\"P1\",\"bft\":1,\"audit\":\"dept\","
                             "\"visibility\":0,\"time\":48992}\n");
    // Private to alice: the administrator's casctl does not see it.
    EXPECT_EQ(as("", {"phonebook", "show", "Smith, Ltd"}).status, 1);

    // Brown is stored before adams and also added to the group first, so the sorted list and the
    // member list must show the two in opposite orders.
    uint16_t a = 0, b = 0, g = 0;
    ASSERT_EQ(storeEntry(*alice, person("Brown", cas::kVisibilityShared), b), 0);
    ASSERT_EQ(storeEntry(*alice, person("adams", cas::kVisibilityShared), a), 0);
    ASSERT_EQ(storeEntry(*alice, group("Team"), g), 0);
    ASSERT_EQ(alice->addMember(g, b), 0);
    ASSERT_EQ(alice->addMember(g, a), 0);
    auto list = as("alice", {"--json", "phonebook", "list"});
    ASSERT_EQ(list.status, 0) << list.err;
    std::vector<std::string> lines;
    // Text after the last newline is dropped, so the count of four below also requires the last
    // line to end in one.
    for (size_t at = 0, end; (end = list.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(list.out.substr(at, end - at));
    ASSERT_EQ(lines.size(), 4u) << list.out;
    // Sorting by bytes would put "adams" last, since lower-case letters follow the capitals. First
    // place for it means that case is ignored.
    EXPECT_NE(lines[0].find("\"name\":\"adams\""), std::string::npos);
    EXPECT_NE(lines[3].find("\"name\":\"Team\""), std::string::npos);
    EXPECT_EQ(as("", {"--json", "phonebook", "list"}).out.find("Smith"), std::string::npos);

    auto members = as("", {"phonebook", "members", "team"});
    ASSERT_EQ(members.status, 0) << members.err;
    EXPECT_LT(members.out.find("Brown"), members.out.find("adams")); // in the order they were added
    // Brown is a person, not a group, so asking for members fails even though the name exists.
    EXPECT_EQ(as("", {"phonebook", "members", "Brown"}).status, 1);
}

TEST_F(Casctl, ChangesNeedTheAdministratorRight) {
    addUser("alice");
    const struct {
        std::vector<std::string> args;
    } refused[] = {
        {{"users", "add", "mallory"}}, {{"users", "set-admin", "alice"}},   {{"switch", "off"}},
        {{"phonebook", "clear"}},      {{"settings", "set", "speed", "1"}}, {{"stop"}},
    };
    for (const auto& r : refused) {
        auto result = as("alice", r.args);
        EXPECT_EQ(result.status, 1) << r.args[0];
        EXPECT_NE(result.err.find("access denied"), std::string::npos) << result.err;
    }
    // The same account can still read the status, so the refusals above come from missing rights
    // and not from a failed connection.
    EXPECT_EQ(as("alice", {"status"}).status, 0);

    uint16_t id = 0;
    ASSERT_EQ(storeEntry(admin(), person("Gone soon", cas::kVisibilityShared), id), 0);
    // The singular "1 entry" also proves that the phone book held nothing but the entry just
    // stored.
    auto cleared = as("", {"phonebook", "clear"});
    EXPECT_EQ(cleared.status, 0);
    EXPECT_EQ(cleared.out, "1 entry removed\n");
}

TEST_F(Casctl, UsersAndStatusAsJson) {
    addUser("alice");
    addUser("bob", true);
    // Alice is disabled before either listing: the administrator must still see her, marked as
    // disabled, while an ordinary user must not see her at all.
    ASSERT_EQ(as("", {"users", "disable", "alice"}).status, 0);
    auto users = as("", {"--json", "users", "list"});
    ASSERT_EQ(users.status, 0) << users.err;
    EXPECT_NE(users.out.find("\"name\":\"(template)\",\"display\":\"\",\"rights\":455"), std::string::npos)
        << users.out;
    EXPECT_NE(users.out.find("\"name\":\"alice\""), std::string::npos);
    EXPECT_NE(users.out.find("\"disabled\":true,\"template\":false"), std::string::npos);
    // Bob was added as an administrator. His rights value 471 is the template's 455 plus 16.
    EXPECT_NE(users.out.find("\"name\":\"bob\",\"display\":\"bob\",\"rights\":471,\"administrator\":true"),
              std::string::npos);
    // An ordinary user sees the list as the user window does: without disabled accounts.
    auto seen = as("bob", {"users", "list"});
    ASSERT_EQ(seen.status, 0);
    // Bob loses the right between the two listings, so the second one is made as an ordinary user.
    // The first is checked only for its exit status.
    ASSERT_EQ(as("", {"users", "set-admin", "bob", "off"}).status, 0);
    seen = as("bob", {"--json", "users", "list"});
    EXPECT_EQ(seen.out.find("alice"), std::string::npos) << seen.out;
    EXPECT_EQ(as("", {"users", "remove", "nobody"}).status, 1);

    // Switching off does not end casd: it must still answer the status request that follows, and
    // report the state as off.
    ASSERT_EQ(as("", {"switch", "off"}).status, 0);
    auto status = as("bob", {"--json", "status"});
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("\"multiplex\":203,\"state\":\"off\""), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("\"clock\":\"virtual\""), std::string::npos);
    EXPECT_NE(status.out.find("\"caller\":\"bob\",\"administrator\":false"), std::string::npos);
}

TEST_F(Casctl, ReportsAMissingManagerAndWrongUsage) {
    testsupport::TempDir empty;
    RunOptions elsewhere;
    // The directory is new and empty, so casctl finds no manager there although the fixture's casd
    // is running elsewhere.
    elsewhere.env = {"DOSHOST_CAS_DIR=" + empty.path()};
    auto missing = testsupport::runProgram(testsupport::Casd::binary("casctl"), {"status"}, elsewhere);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no fax manager answers on multiplex 203"), std::string::npos) << missing.err;
    // These fail as wrong usage with 2, unlike the unreachable manager above with 1. The first
    // case has no words at all, which is why the failure message tests for empty before it takes
    // args[0].
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{},
                                                                               {"frobnicate"},
                                                                               {"users"},
                                                                               {"switch", "sideways"},
                                                                               {"phonebook", "show"},
                                                                               {"--mpx", "300", "status"}})
        EXPECT_EQ(casd_.casctl(args).status, 2) << (args.empty() ? "" : args[0]);
}

TEST_F(Casctl, TextFromUsersIsShownWithItsControlCharactersVisible) {
    addUser("mallory");
    auto mallory = connect("mallory");
    cas::UserRecord self{};
    uint16_t cx = 0;
    // The record is read first and written back whole, so that only the display name changes.
    ASSERT_EQ(mallory->findUser(0xFF00, "mallory", self, cx), 0);
    // These are terminal sequences: ESC ]0; up to the BEL sets the window title, and ESC [2J
    // clears the screen.
    cas::setField(self.displayName, "Mal\x1b]0;owned\x07\x1b[2J");
    ASSERT_EQ(mallory->writeUser(self), 0); // anyone may set his own display name
    uint16_t id = 0;
    // The literal is split after \x9b because a hex escape takes in every hex digit that follows,
    // and the "1" would otherwise become part of it.
    ASSERT_EQ(storeEntry(*mallory,
                         person("Evil\x1b[31m\x9b"
                                "1m",
                                cas::kVisibilityShared),
                         id),
              0);

    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"users", "list"},
                                               {"phonebook", "list"},
                                               {"phonebook", "show",
                                                "Evil\x1b[31m\x9b"
                                                "1m"},
                                               {"--json", "users", "list"},
                                               {"--json", "phonebook", "list"}}) {
        auto shown = as("", args);
        ASSERT_EQ(shown.status, 0) << args[0] << " " << args[1] << shown.err;
        EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << shown.out;
        // U+009B is the one-character form of ESC [ and is written c2 9b in UTF-8. The stored lone
        // byte 9b must not turn into it on output.
        EXPECT_EQ(shown.out.find("\xc2\x9b"), std::string::npos) << shown.out;
    }
    EXPECT_NE(as("", {"users", "list"}).out.find("Mal\\u001b]0;"), std::string::npos);
    EXPECT_NE(as("", {"--json", "users", "list"}).out.find("Mal\\u001b]0;owned\\u0007"), std::string::npos);
    // Here the control characters come from the command line, and the error message must not pass
    // them on raw either.
    auto missing = as("", {"phonebook", "show", "\x1b[2Jnobody"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err.find('\x1b'), std::string::npos) << missing.err;
}

// Only strict UTF-8 passes as it is: overlong forms, surrogates and code points past U+10FFFF are
// read as code page 437 like any other bytes that are not UTF-8, so the JSON stays UTF-8.
TEST_F(Casctl, NamesThatAreNotStrictUtf8AreReadAsCodePage437) {
    // The bad sequences are the surrogate U+D800 (ED A0 80), a two-byte form of 7F (C1 BF),
    // U+110000 (F4 90 80 80) and a three-byte character without its last byte (E2 82). Each byte
    // then becomes one code page 437 character: ED, A0, 80 gives φ, á, Ç.
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {
        {"Caf\xC3\xA9", "Café"},
        {"\xED\xA0\x80 surrogate", "φáÇ surrogate"},
        {"\xC1\xBF overlong", "┴┐ overlong"},
        {"\xF4\x90\x80\x80 too high", "⌠ÉÇÇ too high"},
        {"cut \xE2\x82", "cut Γé"},
    };
    for (const auto& c : cases) {
        uint16_t id = 0;
        ASSERT_EQ(storeEntry(admin(), person(c.stored, cas::kVisibilityShared), id), 0) << c.shown;
        // The lookup is given the stored bytes, not the converted text, so conversion affects only
        // what is shown.
        auto shown = as("", {"--json", "phonebook", "show", c.stored});
        EXPECT_NE(shown.out.find(std::string("\"name\":\"") + c.shown + "\""), std::string::npos) << shown.out;
    }
}

TEST_F(Casctl, PhonebookListKeepsItsColumnsWithLongAndUtf8Names) {
    // The names mix characters of one, two and three bytes, some of them two cells wide, so
    // padding by bytes or by characters would push the later columns out of line.
    const std::string names[] = {"Ann", "Zoë Ångström-Øresund", "Müller 李小龍 und Söhne",
                                 "A name far longer than the thirty cells of its column"};
    for (const std::string& name : names) {
        casctl::Entry e = person(name, cas::kVisibilityShared);
        e.company = "Çompany of " + name;
        uint16_t id = 0;
        ASSERT_EQ(storeEntry(admin(), e, id), 0) << name;
    }
    auto list = as("", {"phonebook", "list"});
    ASSERT_EQ(list.status, 0) << list.err;
    // Where the fax column starts, in terminal cells (the wide CJK characters take two).
    auto faxColumn = [](const std::string& line) {
        size_t cells = 0;
        for (size_t i = 0; i < line.size() && line.compare(i, 8, "555-1234") != 0; ++i) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            // UTF-8 continuation bytes take no cell of their own; the lead byte has already
            // counted for the character. 李 is E6 9D 8E and so counts 2 + 0 + 0.
            if ((c & 0xC0) == 0x80) continue;
            cells += c >= 0xE4 && c <= 0xE9 ? 2 : 1; // the CJK block
        }
        return cells;
    };
    std::vector<size_t> columns;
    // Lines with "seen by" are left out, which must leave one line for each of the four stored
    // names.
    for (size_t at = 0, end; (end = list.out.find('\n', at)) != std::string::npos; at = end + 1)
        if (list.out.substr(at, end - at).find("seen by") == std::string::npos)
            columns.push_back(faxColumn(list.out.substr(at, end - at)));
    ASSERT_EQ(columns.size(), 4u) << list.out;
    for (size_t c : columns) EXPECT_EQ(c, columns[0]) << list.out;
    // 29 characters and the ellipsis fill the thirty cells exactly.
    EXPECT_NE(list.out.find("A name far longer than the th…"), std::string::npos) << list.out;
    // The whole name is still there to be seen.
    EXPECT_NE(as("", {"phonebook", "show", names[3]}).out.find(names[3]), std::string::npos);
}

TEST_F(Casctl, ClockAdvanceStopsWhereDatesEnd) {
    auto dateNow = [&] {
        std::string out = casd_.casctl({"--json", "status"}).out;
        size_t at = out.find("\"date\":\"");
        // The searched text is 8 characters long and a date 10. Without a date the whole output is
        // returned, so a failed comparison shows what casctl printed.
        return at == std::string::npos ? out : out.substr(at + 8, 10);
    };
    // The manager's clock near the end of what packed dates hold.
    cas::Registers set{0, 0x7FFF, 2099, 12 << 8 | 1};
    // The last register holds the month in its high byte and the day in its low byte: 12 << 8 | 1
    // is 1 December.
    ASSERT_EQ(admin().call(0x0B, set, {}), 0);
    ASSERT_EQ(dateNow(), "2099-12-01");
    // Sixty days on would be 2100-01-30. The advance is refused as a whole and not cut off at the
    // last possible day, so the date must be unchanged afterwards; twenty days still fit.
    auto advanced = casd_.casctl({"clock", "advance", std::to_string(60 * 86400)});
    EXPECT_EQ(advanced.status, 1);
    EXPECT_NE(advanced.err.find("(" + std::to_string(manager::kErrBadDate) + ")"), std::string::npos) << advanced.err;
    EXPECT_EQ(dateNow(), "2099-12-01");
    EXPECT_EQ(casd_.casctl({"clock", "advance", std::to_string(20 * 86400)}).status, 0);
    EXPECT_EQ(dateNow(), "2099-12-21");
}

TEST_F(Casctl, ClockSetMovesTheManagersDateAndTime) {
    ASSERT_EQ(casd_.casctl({"clock", "set", "2031-02-28", "23:59:58"}).status, 0);
    // The time can be compared to the second because this clock stands still. A running one could
    // pass midnight between the two commands.
    std::string status = casd_.casctl({"--json", "status"}).out;
    EXPECT_NE(status.find("\"date\":\"2031-02-28\",\"time\":\"23:59:58\""), std::string::npos) << status;
    // The manager refuses what is no date; a malformed date or a bad time never reaches it.
    const std::pair<std::vector<std::string>, int> refused[] = {
        {{"2100-01-01", "10:00:00"}, 1}, {{"2031-02-29", "10:00:00"}, 1}, {{"2031-03-01", "24:00:00"}, 2},
        {{"2031-3-1", "10:00:00"}, 2},   {{"2031-03-01", "10:00"}, 2},    {{"2031-03-01"}, 2},
    };
    // Status 1 is the manager's refusal of a well-formed date, such as 29 February in 2031, which
    // is no leap year. Status 2 is casctl's own.
    for (const auto& [words, exitStatus] : refused) {
        std::vector<std::string> command = {"clock", "set"};
        command.insert(command.end(), words.begin(), words.end());
        EXPECT_EQ(casd_.casctl(command).status, exitStatus) << words[0];
    }
    // None of the refused commands may have moved the clock, not even in part.
    status = casd_.casctl({"--json", "status"}).out;
    EXPECT_NE(status.find("\"date\":\"2031-02-28\",\"time\":\"23:59:58\""), std::string::npos) << status;
}

// Numbers on the command line are decimal, leading zeros and all.
TEST_F(Casctl, NumbersWithLeadingZerosAreDecimal) {
    // Read as octal, "010" would be 8 and "09" no number at all.
    ASSERT_EQ(as("", {"settings", "set", "log_days", "010"}).status, 0);
    ASSERT_EQ(as("", {"settings", "set", "retries", "09"}).status, 0);
    auto shown = as("", {"--json", "settings"});
    EXPECT_NE(shown.out.find("\"retries\":9,\"log_days\":10,"), std::string::npos) << shown.out;
    // A signed, hexadecimal or space-padded number is wrong usage, though common C conversions
    // would accept some of these.
    for (const char* refused : {"0x10", "+5", " 5", "5 "})
        EXPECT_EQ(as("", {"settings", "set", "log_days", refused}).status, 2) << refused;
}

class CasctlOnARealClock : public ManagerTest {
protected:
    CasctlOnARealClock() : ManagerTest(options()) {}
    // Static because it runs to supply the argument for the base class, before the base has been
    // constructed.
    static testsupport::Casd::Options options() {
        testsupport::Casd::Options o;
        o.clock = "real";
        return o;
    }
};

TEST_F(CasctlOnARealClock, ClockAdvanceSaysTheClockIsReal) {
    auto advanced = casd_.casctl({"clock", "advance", "60"});
    EXPECT_EQ(advanced.status, 1);
    EXPECT_NE(advanced.err.find("real clock"), std::string::npos) << advanced.err;
    // The user must be told the reason in words, not just given the bare error number.
    EXPECT_EQ(advanced.err.find("(-3)"), std::string::npos) << advanced.err;
}

} // namespace
