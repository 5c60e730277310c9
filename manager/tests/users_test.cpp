// Users over the real socket: ABh to B0h and who may do what.
#include "manager/core/database.h"
#include "manager/tests/e2e.h"

#include <cstring>

namespace {

using e2e::ManagerTest;
namespace err = manager;

// Checks the manager's user accounts through client connections: listing, finding, creating,
// changing, disabling and deleting, and the refusals an ordinary or unknown caller gets. SetUp
// first lets the base fixture start, then adds bob, alice and Carol, so each test begins with
// these three beside the template and the operating system's user, who acts through admin(). The
// usual path is to look a user up by name with numberOf, read the record, change a field and write
// it back; other tests connect under a second name to see the same calls from that side.
class Users : public ManagerTest {
protected:
    void SetUp() override {
        ManagerTest::SetUp();
        for (const char* name : {"bob", "alice", "Carol"}) addUser(name);
    }
    // Uses EXPECT because a fatal ASSERT is allowed only in functions returning void.
    uint16_t numberOf(const std::string& name) {
        cas::UserRecord r{};
        uint16_t cx = 0;
        EXPECT_EQ(admin().findUser(0xFF00, name, r, cx), 0) << name;
        return r.userNumber.get();
    }
    std::string name(const cas::UserRecord& r) { return cas::fieldText(r.userName); }
};

TEST_F(Users, ReadWalksTheListInNameOrderWithNeighbours) {
    const std::string me = testsupport::Casd::osUser();
    std::vector<std::string> expected = {"(template)", "alice", "bob", "Carol", me};
    // The template keeps first place, so sorting starts at the second entry. Case must be ignored:
    // by byte value "Carol" ('C' is 0x43) would come before "alice" ('a' is 0x61). Sorting is
    // needed because the login name differs from machine to machine.
    std::sort(expected.begin() + 1, expected.end(), [](const std::string& a, const std::string& b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    // Forward from before the first user, each step reading the neighbour given last.
    std::vector<std::string> seen;
    cas::UserRecord r{};
    uint16_t number = 0, next = 0;
    // A neighbour of 0 ends the walk. The cap of 10, twice the five users expected, stops the loop
    // if the neighbours ever form a ring.
    do {
        ASSERT_EQ(admin().readUser(number, 0, r, next), 0);
        seen.push_back(name(r));
        number = next;
    } while (next != 0 && seen.size() < 10);
    EXPECT_EQ(seen, expected);
    // Backward from after the last.
    std::vector<std::string> back;
    number = 0xFFFF;
    do {
        ASSERT_EQ(admin().readUser(number, 1, r, next), 0);
        back.push_back(name(r));
        number = next;
    } while (next != 0 && back.size() < 10);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, expected);
    // A user read in one direction names its neighbour in that direction only.
    ASSERT_EQ(admin().readUser(numberOf("bob"), 1, r, next), 0);
    EXPECT_EQ(name(r), "bob");
    EXPECT_EQ(next, numberOf("alice"));
    // 0 and 0xFFFF work as starting points outside the list, but another number must belong to a
    // user.
    EXPECT_EQ(admin().readUser(0x7000, 0, r, next), err::kErrNoSuchUser);
}

TEST_F(Users, FindUsesExactNameThenPrefixThenAnywhere) {
    const uint16_t carol = numberOf("Carol"), bob = numberOf("bob");
    // On success cx is the number of the user found. When 0xFF00 finds no exact name the call
    // fails, yet cx still carries the first step's hint: "b" gives an error with bob's number.
    // Without a hint cx comes back as the mode itself.
    const struct {
        uint16_t mode;
        const char* text;
        int16_t result;
        uint16_t cx;
        const char* found; // the record returned, when the result is 0
    } cases[] = {
        {0xFF00, "BOB", 0, bob, "bob"},
        {0xFF00, "b", err::kErrNoSuchUser, bob, nullptr},     // no exact name, bob begins with b
        {0xFF00, "zz", err::kErrNoSuchUser, 0xFF00, nullptr}, // nothing begins with zz
        {0xFF01, "aro", 0, carol, "Carol"},                   // anywhere in the name
        {0xFF01, "zz", err::kErrNoSuchUser, 0xFF01, nullptr},
        {0xFF00, "", err::kErrNoSuchUser, 0xFF00, nullptr},
    };
    for (const auto& c : cases) {
        cas::UserRecord r{};
        uint16_t cx = 0;
        EXPECT_EQ(admin().findUser(c.mode, c.text, r, cx), c.result) << c.text;
        EXPECT_EQ(cx, c.cx) << c.text;
        if (c.found) {
            EXPECT_EQ(name(r), c.found);
        }
    }
    cas::UserRecord r{};
    uint16_t cx = 0;
    // The name exists, so the error can only be about the mode.
    EXPECT_EQ(admin().findUser(0x1234, "bob", r, cx), err::kErrBadValue);
}

TEST_F(Users, PasswordsAreHashedNeverReturnedAndKeptWhenLeftEmpty) {
    cas::UserRecord r{};
    uint16_t next = 0;
    ASSERT_EQ(admin().readUser(numberOf("alice"), 0, r, next), 0);
    cas::setField(r.password, "s3cret");
    ASSERT_EQ(admin().writeUser(r), 0);
    // The write's reply replaces r, so the password is gone from the caller's copy too. All 16
    // bytes are compared because a text comparison would stop at the first NUL.
    EXPECT_EQ(std::string(r.password, 16), std::string(16, '\0'));

    manager::Database db;
    std::string error;
    ASSERT_TRUE(db.open(casd_.spool() + "/cas.db", error)) << error;
    // Prepares the query afresh on each call, so a later call sees what the manager wrote in
    // between. The text is copied out before the reset, and a missing row gives an empty string.
    auto stored = [&] {
        manager::Statement s = db.prepare("SELECT password FROM users WHERE name = 'alice'");
        std::string hash = s.step() ? s.text(0) : "";
        s.reset();
        return hash;
    };
    const std::string hash = stored();
    // rfind with position 0 matches only at the start, so this is a test for the prefix.
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
    EXPECT_EQ(hash.find("s3cret"), std::string::npos);

    ASSERT_EQ(admin().readUser(numberOf("alice"), 0, r, next), 0);
    EXPECT_EQ(std::string(r.password, 16), std::string(16, '\0'));
    cas::setField(r.displayName, "Alice A.");
    ASSERT_EQ(admin().writeUser(r), 0); // empty password field: the old one stays
    // Identical text shows that the stored hash was left alone; hashing again with a new salt
    // would change it even for the same password.
    EXPECT_EQ(stored(), hash);
    cas::setField(r.password, "other");
    ASSERT_EQ(admin().writeUser(r), 0);
    EXPECT_NE(stored(), hash);
}

TEST_F(Users, CreateFillsNumberAndDatesAndChangesTheListStamp) {
    cas::ServerInfoRecord before{}, after{};
    ASSERT_EQ(admin().serverInfo(before), 0);
    cas::UserRecord r{};
    cas::setField(r.userName, "dave");
    cas::setField(r.displayName, "Dave");
    r.rights = 0x7C00 | manager::kRightSend; // bits without a meaning are not kept
    r.boardMask1 = 1;
    // The user number in r is still 0, which makes this write a creation. The checks below read
    // the reply, which has replaced r.
    ASSERT_EQ(admin().writeUser(r), 0);
    EXPECT_GT(r.userNumber.get(), 0);
    EXPECT_EQ(r.rights.get(), manager::kRightSend);
    EXPECT_GE(r.firstDate.year.get(), 1980);
    // The second date stays empty until the user's first login.
    EXPECT_EQ(r.secondDate.year.get(), 0);
    ASSERT_EQ(admin().serverInfo(after), 0);
    EXPECT_NE(before.userListStamp.get(), after.userListStamp.get());

    cas::UserRecord again{};
    // Names are unique without regard to case, so "DAVE" collides with "dave".
    cas::setField(again.userName, "DAVE");
    EXPECT_EQ(admin().writeUser(again), err::kErrUserExists);
    cas::UserRecord longName{};
    std::memset(longName.userName, 'x', sizeof longName.userName); // no NUL
    EXPECT_EQ(admin().writeUser(longName), err::kErrBadUserName);
    cas::UserRecord empty{};
    EXPECT_EQ(admin().writeUser(empty), err::kErrBadUserName);
}

TEST_F(Users, AnOrdinaryUserChangesOnlyOwnDisplayNameAndPassword) {
    auto alice = connect("alice");
    uint16_t self = 0, rights = 0;
    ASSERT_EQ(alice->loginInfo(self, rights), 0);
    EXPECT_EQ(self, numberOf("alice"));
    EXPECT_EQ(rights & manager::kRightAdministrator, 0);

    cas::UserRecord r{};
    uint16_t next = 0;
    ASSERT_EQ(alice->readUser(self, 1, r, next), 0);
    cas::setField(r.displayName, "Alice Liddell");
    cas::setField(r.password, "pw");
    EXPECT_EQ(alice->writeUser(r), 0);
    EXPECT_EQ(cas::fieldText(r.displayName), "Alice Liddell");

    // Each attempt starts again from r, the record last accepted, and alters one field, so a
    // refusal can be pinned on that field.
    cas::UserRecord own = r;
    own.rights = uint16_t(own.rights.get() | manager::kRightAdministrator);
    EXPECT_EQ(alice->writeUser(own), err::kErrAccessDenied);
    own = r;
    own.boardMask1 = 0;
    EXPECT_EQ(alice->writeUser(own), err::kErrAccessDenied);
    own = r;
    cas::setField(own.userName, "alicia");
    EXPECT_EQ(alice->writeUser(own), err::kErrAccessDenied);

    cas::UserRecord other{};
    ASSERT_EQ(alice->readUser(numberOf("bob"), 0, other, next), 0);
    // A copy is sent because a write replaces its argument with the reply; `other` stays as it was
    // read for the next step.
    cas::UserRecord unchanged = other;
    EXPECT_EQ(alice->writeUser(unchanged), 0); // the properties dialog confirmed as it was
    cas::setField(other.displayName, "hijacked");
    EXPECT_EQ(alice->writeUser(other), err::kErrAccessDenied);
    cas::UserRecord fresh{};
    cas::setField(fresh.userName, "eve");
    EXPECT_EQ(alice->writeUser(fresh), err::kErrAccessDenied);
}

TEST_F(Users, AdministrativeCallsAreRefusedToOrdinaryUsers) {
    auto alice = connect("alice");
    // bob exists, so the calls that carry his number have no reason to fail for want of a user.
    const uint16_t bob = numberOf("bob");
    std::vector<uint8_t> codes(64), status(512), record(192);
    const struct {
        uint8_t al;
        cas::Registers regs;
        std::vector<uint8_t>* buffer;
    } calls[] = {
        {0xA8, {0, 0, 0, 1}, nullptr},
        {0xA9, {0, 1, 0x0101, 0}, nullptr},
        {0xAA, {0, 1, 0, 0}, &codes},
        {0x0B, {0, 0x7FFF, 2030, 0x0101}, nullptr},
        {0x0D, {0, 0x7FFF, 0x0A00, 0}, nullptr},
        {0xAE, {0, bob, 0, 0}, nullptr},
        {0xAF, {0, bob, 0, 0}, nullptr},
        {0xE1, {0, 0, 0, 0}, nullptr},
        {0xE2, {0, 0, 0, 0}, &record},
        {0xE3, {0, bob, 0, 0}, nullptr},
        {0xE4, {0, 0, 0, 0}, nullptr},
        {0xE5, {0, 0, 0, 0}, nullptr},
        {0xE6, {0, 0, 0, 1}, nullptr},
    };
    for (const auto& c : calls) {
        // The table is const, so each call works on its own copy of the registers.
        cas::Registers regs = c.regs;
        std::span<uint8_t> buffer = c.buffer ? std::span<uint8_t>(*c.buffer) : std::span<uint8_t>();
        EXPECT_EQ(alice->call(c.al, regs, buffer), err::kErrAccessDenied) << std::hex << int(c.al);
    }
    // Status is for everyone, and the manager is still there.
    cas::Registers regs;
    EXPECT_EQ(alice->call(0xE0, regs, status), 0);
}

TEST_F(Users, UnknownCallersAreRefusedEverythingButTheInstallationCheck) {
    // Connecting succeeds even under an unknown name; the refusal comes with each request.
    auto stranger = connect("nobody");
    uint16_t number = 0, rights = 0;
    EXPECT_EQ(stranger->loginInfo(number, rights), err::kErrUnknownUser);
    cas::ServerInfoRecord info{};
    EXPECT_EQ(stranger->serverInfo(info), err::kErrUnknownUser);
    uint16_t session = 0;
    const uint8_t fields[] = {cas::kTagName};
    EXPECT_EQ(stranger->openSession(fields, session), err::kErrUnknownUser);
    EXPECT_EQ(stranger->installCheck(cas::kWorkstationQuery), cas::kWorkstationAck);
    // The template user is no login.
    auto templ = connect("(template)");
    // The template appears in the list, yet logging in under its name fails just as for a name
    // that does not exist.
    EXPECT_EQ(templ->loginInfo(number, rights), err::kErrUnknownUser);
}

TEST_F(Users, DisablingAndDeletingKeepTheTemplateAndOneAdministrator) {
    const uint16_t bob = numberOf("bob");
    cas::Registers regs{0, bob, 0, 0};
    // 0xAF disables, 0xE3 enables again and 0xAE deletes, each taking the user number in the same
    // register. The registers are filled anew before each call so that nothing left by a reply
    // enters the next request.
    ASSERT_EQ(admin().call(0xAF, regs), 0);
    // This one connection stays open throughout. Its answers change from disabled to accepted to
    // unknown, which shows that the account is looked up for each request and not just at
    // connection.
    auto asBob = connect("bob");
    uint16_t number = 0, rights = 0;
    EXPECT_EQ(asBob->loginInfo(number, rights), err::kErrAccountDisabled);
    cas::UserRecord r{};
    uint16_t cx = 0, next = 0;
    EXPECT_EQ(admin().findUser(0xFF00, "bob", r, cx), err::kErrNoSuchUser); // gone from the list
    EXPECT_EQ(admin().readUser(bob, 0, r, next), err::kErrNoSuchUser);
    regs = {0, bob, 0, 0};
    EXPECT_EQ(admin().call(0xAF, regs), err::kErrNoSuchUser);
    regs = {0, bob, 0, 0};
    ASSERT_EQ(admin().call(0xE3, regs), 0); // enabled again
    EXPECT_EQ(asBob->loginInfo(number, rights), 0);

    regs = {0, bob, 0, 0};
    ASSERT_EQ(admin().call(0xAE, regs), 0);
    EXPECT_EQ(asBob->loginInfo(number, rights), err::kErrUnknownUser);
    regs = {0, bob, 0, 0};
    EXPECT_EQ(admin().call(0xAE, regs), err::kErrNoSuchUser);

    cas::ServerInfoRecord info{};
    ASSERT_EQ(admin().serverInfo(info), 0);
    // The server reports the number just below the template's, hence the 1 added; reading the
    // record back confirms it.
    const uint16_t templ = uint16_t(info.templateUserBefore.get() + 1);
    ASSERT_EQ(admin().readUser(templ, 0, r, next), 0);
    EXPECT_EQ(name(r), "(template)");
    for (uint8_t al : {0xAE, 0xAF}) {
        regs = {0, templ, 0, 0};
        EXPECT_EQ(admin().call(al, regs), err::kErrTemplateUser);
    }
    // The only administrator can neither go nor give up the right.
    uint16_t me = 0;
    ASSERT_EQ(admin().loginInfo(me, rights), 0);
    for (uint8_t al : {0xAE, 0xAF}) {
        regs = {0, me, 0, 0};
        EXPECT_EQ(admin().call(al, regs), err::kErrLastAdministrator);
    }
    // Removing the right by an ordinary write is the third way to lose the last administrator,
    // after deleting and disabling.
    ASSERT_EQ(admin().readUser(me, 0, r, next), 0);
    r.rights = uint16_t(r.rights.get() & ~manager::kRightAdministrator);
    EXPECT_EQ(admin().writeUser(r), err::kErrLastAdministrator);
    // With a second administrator, it can.
    ASSERT_TRUE(casd_.casctl({"users", "set-admin", "alice"}).status == 0);
    // The record refused above is sent again unchanged. It takes the right away from admin()
    // itself, so nothing that needs an administrator may follow.
    EXPECT_EQ(admin().writeUser(r), 0);
}

TEST_F(Users, LoginRecordsTheSecondDate) {
    auto carol = connect("Carol");
    uint16_t number = 0, rights = 0;
    ASSERT_EQ(carol->loginInfo(number, rights), 0);
    cas::UserRecord r{};
    uint16_t next = 0;
    ASSERT_EQ(carol->readUser(number, 1, r, next), 0);
    // Creation leaves the second date at year 0, so matching the first date's year shows that
    // loginInfo filled it in.
    EXPECT_EQ(r.secondDate.year.get(), r.firstDate.year.get());
    EXPECT_EQ(r.secondDate.month, r.firstDate.month);
}

} // namespace
