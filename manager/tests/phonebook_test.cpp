// The phonebook server over the real socket: sessions, order and positions, searches, stores and
// duplicates, who sees and changes what, groups and their member pages, and the request bytes
// the clients send.
#include "manager/core/database.h"
#include "manager/tests/e2e.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using e2e::group;
using e2e::ManagerTest;
using e2e::person;
using e2e::storeEntry;
namespace err = manager;

const uint8_t kAllFields[] = {cas::kTagId,         cas::kTagType,     cas::kTagPosition, cas::kTagName,
                              cas::kTagCompany,    cas::kTagFax,      cas::kTagVoice,    cas::kTagAudit,
                              cas::kTagVisibility, cas::kTagSendTime, cas::kTagOwner,    cas::kTagRevised,
                              cas::kTagBinaryFlag, cas::kTagPollCode};

class Phonebook : public ManagerTest {
protected:
    uint16_t open(casctl::Client& client) {
        uint16_t session = 0;
        EXPECT_EQ(client.openSession(kAllFields, session), 0);
        return session;
    }
    casctl::Entry current(casctl::Client& client) {
        casctl::Entry e;
        EXPECT_TRUE(casctl::decodeEntry(client.reply(), e));
        return e;
    }
    uint16_t store(casctl::Client& client, const casctl::Entry& entry) {
        uint16_t id = 0;
        EXPECT_EQ(storeEntry(client, entry, id), 0) << entry.name;
        return id;
    }
    // Every name a forward read shows the client, skipping what it may not see.
    std::vector<std::string> readAll(casctl::Client& client, uint16_t session, uint8_t direction) {
        std::vector<std::string> names;
        int16_t ax;
        while ((ax = client.readNext(session, direction)) == 0 || ax == err::kErrPbAccessDenied)
            if (ax == 0) names.push_back(current(client).name);
        EXPECT_EQ(ax, err::kErrPbOutOfEntries);
        return names;
    }
};

TEST_F(Phonebook, SessionsAreLimitedAndEndWithTheirConnection) {
    // The import tools' request, and the server name written right after it.
    std::vector<uint8_t> buffer(512);
    const uint8_t request[] = {0xE1, 0x02, 0x00, 0xC6, 0xC5};
    std::copy(std::begin(request), std::end(request), buffer.begin());
    cas::Registers regs;
    ASSERT_EQ(admin().call(0x90, regs, buffer), 0);
    EXPECT_GT(regs.bx, 0);
    EXPECT_GT(std::string(reinterpret_cast<char*>(buffer.data()) + 5).size(), 0u);

    auto other = connect();
    std::vector<uint16_t> sessions;
    uint16_t session = 0;
    while (other->openSession(kAllFields, session) == 0 && sessions.size() < 100) sessions.push_back(session);
    EXPECT_EQ(sessions.size(), size_t(manager::kSessionCount - 1));
    EXPECT_EQ(admin().openSession(kAllFields, session), err::kErrPbNoSessions);
    // A session belongs to its connection.
    EXPECT_EQ(admin().readNext(sessions[0], 0), err::kErrPbNoSessions);
    ASSERT_EQ(other->closeSession(sessions[0]), 0);
    EXPECT_EQ(admin().openSession(kAllFields, session), 0);
    other.reset(); // its sessions close with it, once casd has seen the connection end
    auto openSessions = [&] {
        std::string out = casd_.casctl({"--json", "status"}).out;
        size_t at = out.find("\"sessions\":");
        return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 11);
    };
    for (int i = 0; i < 500 && openSessions() != 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(openSessions(), 2);
    std::vector<uint16_t> again;
    auto third = connect();
    while (third->openSession(kAllFields, session) == 0 && again.size() < 100) again.push_back(session);
    EXPECT_EQ(again.size(), size_t(manager::kSessionCount - 2));
}

// A handle that is no open session and a direction that is neither way answer phonebook codes,
// which the import tools and the desk have texts for.
TEST_F(Phonebook, ABadSessionOrReadDirectionGetsAPhonebookCode) {
    store(admin(), person("Alpha"));
    const uint16_t live = open(admin()), closed = open(admin());
    ASSERT_EQ(admin().closeSession(closed), 0);
    const struct {
        const char* what;
        uint16_t session;
        uint8_t direction;
        int16_t code;
    } cases[] = {
        {"no handle", 0, 0, err::kErrPbNoSessions},
        {"past the last session", uint16_t(manager::kSessionCount + 1), 0, err::kErrPbNoSessions},
        {"a closed session", closed, 0, err::kErrPbNoSessions},
        {"direction 2", live, 2, err::kErrPbSearchTypeUnknown},
        {"direction 255", live, 255, err::kErrPbSearchTypeUnknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(admin().readNext(c.session, c.direction), c.code) << c.what;
        EXPECT_EQ(cas::phonebookErrorText(c.code).find("unknown error"), std::string::npos) << c.what;
    }
    EXPECT_EQ(admin().searchPosition(closed, 1), err::kErrPbNoSessions);
    // The live session was left where it stood.
    ASSERT_EQ(admin().readNext(live, 0), 0);
    EXPECT_EQ(current(admin()).name, "Alpha");
}

TEST_F(Phonebook, EntriesAreOrderedByNameWithPositionKeys) {
    for (const char* name : {"delta", "Alpha", "charlie", "Bravo"}) store(admin(), person(name));
    uint16_t s = open(admin());
    EXPECT_EQ(readAll(admin(), s, 0), (std::vector<std::string>{"Alpha", "Bravo", "charlie", "delta"}));

    const struct {
        int16_t position;
        const char* name;
        uint16_t key;
    } positions[] = {{1, "Alpha", 1}, {2, "Bravo", 2}, {4, "delta", 4}, {-1, "delta", 4}, {-2, "charlie", 3}};
    for (const auto& p : positions) {
        ASSERT_EQ(admin().searchPosition(s, p.position), 0) << p.position;
        casctl::Entry e = current(admin());
        EXPECT_EQ(e.name, p.name);
        EXPECT_EQ(e.position, p.key);
    }
    EXPECT_EQ(admin().searchPosition(s, 5), err::kErrPbSearchFailed);
    EXPECT_EQ(admin().searchPosition(s, 0), err::kErrPbSearchFailed);
    // From the last entry backwards, with keys counted on.
    ASSERT_EQ(admin().searchPosition(s, -1), 0);
    ASSERT_EQ(admin().readNext(s, 1), 0);
    EXPECT_EQ(current(admin()).name, "charlie");
    EXPECT_EQ(current(admin()).position, 3);
    EXPECT_EQ(readAll(admin(), s, 1), (std::vector<std::string>{"Bravo", "Alpha"}));
    // A fresh session reads nothing backwards.
    uint16_t fresh = open(admin());
    EXPECT_EQ(admin().readNext(fresh, 1), err::kErrPbOutOfEntries);
}

TEST_F(Phonebook, SearchesByNameAndIdPositionTheSession) {
    uint16_t bravo = 0;
    for (const char* name : {"Alpha", "Bravo", "Charlie"}) {
        uint16_t id = store(admin(), person(name));
        if (std::string(name) == "Bravo") bravo = id;
    }
    uint16_t s = open(admin());
    ASSERT_EQ(admin().searchName(s, "bRAVO"), 0);
    EXPECT_EQ(current(admin()).id, bravo);
    ASSERT_EQ(admin().readNext(s, 0), 0);
    EXPECT_EQ(current(admin()).name, "Charlie");
    // A miss leaves the session where the name would stand.
    EXPECT_EQ(admin().searchName(s, "B"), err::kErrPbSearchFailed);
    ASSERT_EQ(admin().readNext(s, 0), 0);
    EXPECT_EQ(current(admin()).name, "Bravo");
    EXPECT_EQ(admin().searchName(s, "Bz"), err::kErrPbSearchFailed);
    ASSERT_EQ(admin().readNext(s, 1), 0);
    EXPECT_EQ(current(admin()).name, "Bravo");

    ASSERT_EQ(admin().searchId(s, bravo), 0);
    EXPECT_EQ(current(admin()).name, "Bravo");
    EXPECT_EQ(admin().searchId(s, 0x7000), err::kErrPbSearchFailed);
    std::vector<uint8_t> buffer(512);
    const uint8_t byCompany[] = {0xE4, 0x04, 0x00, 0xC7, 0x02, 'A', 0x00};
    std::copy(std::begin(byCompany), std::end(byCompany), buffer.begin());
    cas::Registers regs{0, s, 0, 0};
    EXPECT_EQ(admin().call(0x93, regs, buffer), err::kErrPbSearchTypeUnknown);
}

TEST_F(Phonebook, StoreAddsReplacesAndReportsDuplicates) {
    casctl::Entry e = person("Smith, Ltd", cas::kVisibilityShared);
    e.company = "ACME";
    e.faxCountry = "49";
    e.faxArea = "89";
    e.faxNumber = "1234";
    e.voiceNumber = "555";
    e.audit = "dept 7";
    e.pollCode = "pc";
    e.bft = 1;
    e.time = 0x6363;
    e.owner = 'X';
    e.revision = 0x279F;
    const uint16_t id = store(admin(), e);
    uint16_t s = open(admin());
    ASSERT_EQ(admin().searchId(s, id), 0);
    casctl::Entry got = current(admin());
    EXPECT_EQ(got.name, "Smith, Ltd");
    EXPECT_EQ(got.company, "ACME");
    EXPECT_EQ(got.faxCountry, "49");
    EXPECT_EQ(got.faxArea, "89");
    EXPECT_EQ(got.faxNumber, "1234");
    EXPECT_EQ(got.voiceNumber, "555");
    EXPECT_EQ(got.audit, "dept 7");
    EXPECT_EQ(got.pollCode, "pc");
    EXPECT_EQ(got.bft, 1);
    EXPECT_EQ(got.time, 0x6363);
    EXPECT_EQ(got.owner, 'X');
    EXPECT_EQ(got.revision, 0x279F);
    EXPECT_EQ(got.visibility, cas::kVisibilityShared);

    // The same name in any case is a duplicate, answered with the id holding it.
    uint16_t other = 0;
    EXPECT_EQ(storeEntry(admin(), person("SMITH, LTD"), other), err::kErrPbDuplicate);
    EXPECT_EQ(other, id);
    // Storing again with that id replaces the entry in place.
    casctl::Entry update = person("SMITH, LTD", cas::kVisibilityShared, "999");
    update.id = id;
    uint16_t replaced = 0;
    ASSERT_EQ(storeEntry(admin(), update, replaced), 0);
    EXPECT_EQ(replaced, id);
    ASSERT_EQ(admin().searchId(s, id), 0);
    EXPECT_EQ(current(admin()).faxNumber, "999");
    EXPECT_EQ(current(admin()).company, "");
    update.id = 0x7001;
    EXPECT_EQ(storeEntry(admin(), update, replaced), err::kErrPbIllegalReplace);
    casctl::Entry nameless = person("");
    EXPECT_EQ(storeEntry(admin(), nameless, replaced), err::kErrPbIllegalReplace);

    ASSERT_EQ(admin().remove(s, id), 0);
    EXPECT_EQ(admin().searchId(s, id), err::kErrPbSearchFailed);
    EXPECT_EQ(admin().remove(s, id), err::kErrPbSearchFailed);
}

// Ids are positive 16-bit numbers: a phonebook holds 32,767 entries. A full one refuses new
// entries, still replaces, and takes a new entry again once one goes.
TEST_F(Phonebook, AFullPhonebookRefusesNewEntriesUntilOneGoes) {
    const uint16_t first = store(admin(), person("First", cas::kVisibilityShared));
    {
        // All the other ids but the last, put straight into the database.
        manager::Database db;
        std::string error;
        ASSERT_TRUE(db.open(casd_.spool() + "/cas.db", error)) << error;
        ASSERT_TRUE(db.exec("WITH RECURSIVE n(id) AS (SELECT 1 UNION ALL SELECT id + 1 FROM n WHERE id < 32765) "
                            "INSERT INTO entries SELECT id + 1, 'Filler ' || id, 1, 0, 0, 1, '', '', '', '', '', "
                            "'', '', '', '', 0, 1, 0 FROM n WHERE id + 1 != " + std::to_string(first)))
            << db.lastError();
    }
    uint16_t id = 0;
    const uint16_t last = store(admin(), person("Last"));
    EXPECT_EQ(last, 32767);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(storeEntry(admin(), person("More"), id), err::kErrPbOutOfEntries);
    // A duplicate name is still told as one.
    EXPECT_EQ(storeEntry(admin(), person("first"), id), err::kErrPbDuplicate);
    casctl::Entry replacing = person("Last again");
    replacing.id = last;
    ASSERT_EQ(storeEntry(admin(), replacing, id), 0);
    EXPECT_EQ(storeEntry(admin(), person("More"), id), err::kErrPbOutOfEntries);
    ASSERT_EQ(admin().remove(0, first), 0);
    EXPECT_EQ(store(admin(), person("More")), first);
    EXPECT_EQ(storeEntry(admin(), person("Still more"), id), err::kErrPbOutOfEntries);
}

TEST_F(Phonebook, PrivateSharedAndPublicEntries) {
    addUser("alice");
    addUser("bob");
    auto alice = connect("alice"), bob = connect("bob");
    const uint16_t mine = store(*alice, person("A private"));
    const uint16_t shared = store(*alice, person("A shared", cas::kVisibilityShared));
    uint16_t id = 0;
    EXPECT_EQ(storeEntry(*alice, person("A public", cas::kVisibilityPublic), id), err::kErrPbPublicAdminOnly);
    const uint16_t pub = store(admin(), person("Public", cas::kVisibilityPublic));

    // Bob reads past Alice's private entry, which answers -1542.
    uint16_t s = open(*bob);
    EXPECT_EQ(readAll(*bob, s, 0), (std::vector<std::string>{"A shared", "Public"}));
    ASSERT_EQ(bob->searchPosition(s, 1), 0);
    EXPECT_EQ(current(*bob).name, "A shared");
    EXPECT_EQ(bob->searchId(s, mine), err::kErrPbAccessDenied);
    EXPECT_EQ(bob->searchName(s, "A private"), err::kErrPbSearchFailed);
    // Not even an administrator sees another user's private entry.
    uint16_t as = open(admin());
    EXPECT_EQ(admin().searchId(as, mine), err::kErrPbAccessDenied);
    // A private entry of someone else is no duplicate.
    EXPECT_EQ(storeEntry(*bob, person("A private"), id), 0);
    EXPECT_EQ(storeEntry(*bob, person("a shared"), id), err::kErrPbDuplicate);

    // Changes: shared ones by the owner or an administrator, public ones by administrators.
    casctl::Entry change = person("A shared", cas::kVisibilityShared, "1");
    change.id = shared;
    EXPECT_EQ(storeEntry(*bob, change, id), err::kErrPbAccessDenied);
    EXPECT_EQ(bob->remove(0, shared), err::kErrPbAccessDenied);
    EXPECT_EQ(storeEntry(*alice, change, id), 0);
    EXPECT_EQ(storeEntry(admin(), change, id), 0);
    change = person("Public", cas::kVisibilityShared);
    change.id = pub;
    EXPECT_EQ(storeEntry(*alice, change, id), err::kErrPbAccessDenied);
    EXPECT_EQ(alice->remove(0, pub), err::kErrPbAccessDenied);
    change = person("A private", cas::kVisibilityPrivate);
    change.id = mine;
    EXPECT_EQ(storeEntry(admin(), change, id), err::kErrPbAccessDenied);
    EXPECT_EQ(admin().remove(0, mine), err::kErrPbAccessDenied);
    // Turning an entry public is for administrators too.
    change = person("A shared", cas::kVisibilityPublic);
    change.id = shared;
    EXPECT_EQ(storeEntry(*alice, change, id), err::kErrPbPublicAdminOnly);

    // The right to edit shared entries lets Bob change Alice's.
    cas::UserRecord r{};
    uint16_t cx = 0, next = 0;
    ASSERT_EQ(admin().findUser(0xFF00, "bob", r, cx), 0);
    ASSERT_EQ(admin().readUser(r.userNumber.get(), 0, r, next), 0);
    r.rights = uint16_t(r.rights.get() | manager::kRightEditShared);
    ASSERT_EQ(admin().writeUser(r), 0);
    change = person("A shared", cas::kVisibilityShared, "2");
    change.id = shared;
    EXPECT_EQ(storeEntry(*bob, change, id), 0);
}

TEST_F(Phonebook, GroupsListTheirMembersInPagesOf256) {
    const uint16_t g = store(admin(), group("Everyone"));
    std::vector<uint16_t> ids;
    for (int i = 0; i < 300; ++i) ids.push_back(store(admin(), person("Member " + std::to_string(i))));
    for (uint16_t id : ids) ASSERT_EQ(admin().addMember(g, id), 0);
    ASSERT_EQ(admin().addMember(g, ids[5]), 0); // already there: still once

    std::vector<uint8_t> page(512);
    cas::Registers regs{0, 0, g, 0};
    EXPECT_EQ(admin().call(0x99, regs, page), 1); // one more page follows
    EXPECT_EQ(regs.cx, 256);
    EXPECT_EQ(cas::loadLe16(page.data()), ids[0]);
    regs = {0, 1, g, 0};
    EXPECT_EQ(admin().call(0x99, regs, page), 0);
    EXPECT_EQ(regs.cx, 44);
    EXPECT_EQ(cas::loadLe16(page.data() + 2 * 43), ids[299]);
    EXPECT_EQ(cas::loadLe16(page.data() + 2 * 44), 0);

    std::vector<uint16_t> members;
    ASSERT_EQ(admin().members(g, members), 0);
    EXPECT_EQ(members, ids);

    EXPECT_EQ(admin().addMember(ids[0], ids[1]), err::kErrPbAddToNonGroup);
    EXPECT_EQ(admin().addMember(g, g), err::kErrBadValue);
    EXPECT_EQ(admin().addMember(g, 0x7002), err::kErrPbSearchFailed);
    ASSERT_EQ(admin().removeMember(g, ids[0]), 0);
    EXPECT_EQ(admin().removeMember(g, ids[0]), err::kErrPbNotInGroup);
    ASSERT_EQ(admin().remove(0, ids[1]), 0); // a deleted entry leaves its groups
    ASSERT_EQ(admin().members(g, members), 0);
    EXPECT_EQ(members.size(), 298u);
    EXPECT_EQ(members.front(), ids[2]);
}

TEST_F(Phonebook, GroupMembersFollowWhatTheCallerMaySee) {
    addUser("alice");
    addUser("bob");
    auto alice = connect("alice"), bob = connect("bob");
    const uint16_t g = store(*alice, group("Team"));
    const uint16_t hidden = store(*alice, person("Alice's friend"));
    const uint16_t open = store(*alice, person("Colleague", cas::kVisibilityShared));
    ASSERT_EQ(alice->addMember(g, hidden), 0);
    ASSERT_EQ(alice->addMember(g, open), 0);
    std::vector<uint16_t> members;
    ASSERT_EQ(bob->members(g, members), 0);
    EXPECT_EQ(members, (std::vector<uint16_t>{open}));
    EXPECT_EQ(bob->addMember(g, open), err::kErrPbAccessDenied);
    EXPECT_EQ(bob->removeMember(g, open), err::kErrPbAccessDenied);
    // A group that stops being one loses its members.
    casctl::Entry now = person("Team", cas::kVisibilityShared);
    now.id = g;
    uint16_t id = 0;
    ASSERT_EQ(storeEntry(*alice, now, id), 0);
    EXPECT_EQ(alice->members(g, members), err::kErrPbAddToNonGroup);
}

TEST_F(Phonebook, RequestBytesOfTheClientsAreUnderstood) {
    // The store request of the import tools' edge case: only a name.
    uint16_t id = 0;
    const uint8_t ab[] = {0xE3, 0x04, 0x00, 0xC6, 0x03, 0x41, 0x42, 0x00};
    ASSERT_EQ(admin().store(0, ab, id), 0);
    // The desk's name search counts the NUL in its length.
    std::vector<uint8_t> buffer(512);
    const uint8_t search[] = {0xE4, 0x05, 0x00, 0xC6, 0x03, 0x41, 0x42, 0x00};
    std::copy(std::begin(search), std::end(search), buffer.begin());
    uint16_t s = open(admin());
    cas::Registers regs{0, s, 0, 0};
    ASSERT_EQ(admin().call(0x93, regs, buffer), 0);
    casctl::Entry e;
    ASSERT_TRUE(casctl::decodeEntry(buffer, e));
    EXPECT_EQ(e.id, id);
    EXPECT_EQ(e.type, cas::kEntryPerson);

    // A session asking for name and id gets just those, in that order.
    uint16_t narrow = 0;
    const uint8_t fields[] = {cas::kTagName, cas::kTagId};
    ASSERT_EQ(admin().openSession(fields, narrow), 0);
    ASSERT_EQ(admin().readNext(narrow, 0), 0);
    const std::vector<uint8_t> expected = {0xE3, 0x08, 0x00, 0xC6, 0x03,        'A',
                                           'B',  0x00, 0xC5, 0x02, uint8_t(id), uint8_t(id >> 8)};
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), admin().reply().begin()));

    // Malformed requests are refused and the manager goes on.
    const uint8_t broken[] = {0xE3, 0x03, 0x00, 0xC6, 0x05, 'A', 'B', 'C', 'D', 0x00};
    EXPECT_EQ(admin().store(0, broken, id), err::kErrMalformed);
    std::vector<uint8_t> small(100);
    regs = {0, 0, 1, 0};
    EXPECT_EQ(admin().call(0x99, regs, small), err::kErrMalformed);
    EXPECT_EQ(admin().installCheck(cas::kStartupRequest), cas::kStartupAck);
}

} // namespace
