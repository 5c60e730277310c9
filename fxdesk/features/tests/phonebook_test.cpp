// The phonebook client: replies decoded into entries, the store request as bytes, and against
// a real casd storing, finding and expanding a group of 300 members over several pages.
#include "fxdesk/features/phonebook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/cas/calls.h"
#include "common/cas/phonebook_calls.h"
#include "common/cas/phonebook_items.h"
#include "fxdesk/features/send_job.h"
#include "tests/support/casd_fixture.h"

namespace {

using fxdesk::PhonebookEntry;

// Builds a store item that holds an id, a name and a nested fax item with the number in three
// parts. Each begin needs its end, inner item first, before the bytes are taken.
std::vector<uint8_t> reply(const std::string& country) {
    cas::ItemWriter w;
    w.begin(cas::kTagStore).word(cas::kTagId, 7).string(cas::kTagName, "Anna");
    w.begin(cas::kTagFax)
        .string(cas::kTagCountry, country)
        .string(cas::kTagArea, "89")
        .string(cas::kTagNumber, "1234")
        .end();
    w.end();
    return w.take();
}

TEST(PhonebookClient, NumbersReadWithAndWithoutTheCountryCode) {
    // One entry takes both replies, so the second decoding must also replace the number left by
    // the first. With a country code the parts are joined as "+49-89-1234"; without one, area and
    // number run together as "891234".
    PhonebookEntry e;
    ASSERT_TRUE(fxdesk::DecodeEntry(reply("49"), e));
    EXPECT_EQ(e.id, 7);
    EXPECT_EQ(e.name, "Anna");
    EXPECT_EQ(e.faxNumber, "+49-89-1234");
    ASSERT_TRUE(fxdesk::DecodeEntry(reply(""), e));
    EXPECT_EQ(e.faxNumber, "891234");
}

TEST(PhonebookClient, TheStoreRequestOfANewEntry) {
    PhonebookEntry e;
    e.name = "AB";
    // A string item's own length counts its NUL, so "AB" has length 3, but the lengths of the
    // enclosing items do not. After the three leading bytes come 43 bytes with five strings in
    // them, and 43 - 5 is 38, or 0x26. In the same way each number item holds three bytes and
    // states 2.
    const std::vector<uint8_t> expected = {
        0xE3, 0x26, 0x00,       // the request; its length leaves out the strings' NULs
        0xC5, 0x02, 0x00, 0x00, // id 0: a new entry
        0xC1, 0x02, 0x00, 0x00, 0xCC, 0x02, 0x00, 0x00, 0xCE, 0x02, 0x00,
        0x00, 0xCF, 0x02, 0x00, 0x00, 0xC6, 0x03, 'A',  'B',  0x00, // the name
        0xC7, 0x01, 0x00, 0xCD, 0x01, 0x00,                         // company and billing, empty
        0xE5, 0x02, 0x00, 0xCA, 0x01, 0x00, // voice and fax numbers, one empty number each
        0xE6, 0x02, 0x00, 0xCA, 0x01, 0x00,
    };
    EXPECT_EQ(fxdesk::StoreRequest(e), expected);
}

class PhonebookServer : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DOSHOST_DISPLAY", "headless", 1);
        ASSERT_TRUE(casd_.running()) << casd_.error();
        casd_.useInThisProcess();
        // This process must be pointed at the test's own casd and its multiplex number before the
        // install check, which asks under that number.
        cas::processConnection().setMultiplex(casd_.multiplex());
        uint16_t answer = cas::kStartupRequest;
        ASSERT_TRUE(cas::CasInstallCheck(answer));
        ASSERT_EQ(fxdesk::OpenPhonebookSession(), 0);
    }
    void TearDown() override {
        // The phonebook session is closed while the connection it belongs to still stands.
        fxdesk::ClosePhonebookSession();
        cas::disconnectAll();
    }
    testsupport::Casd casd_;
};

TEST_F(PhonebookServer, AGroupOf300IsExpandedPageByPageEachMemberOnce) {
    PhonebookEntry group;
    group.type = fxdesk::kEntryGroup;
    group.name = "Everyone";
    // The group is stored first because adding a member needs the group's id.
    const int16_t groupId = fxdesk::StoreEntry(group);
    ASSERT_GT(groupId, 0);
    std::set<uint16_t> members;
    for (int i = 0; i < 300; ++i) {
        PhonebookEntry e;
        e.type = fxdesk::kEntryPerson;
        e.name = "Member " + std::to_string(i);
        e.faxNumber = "555-" + std::to_string(1000 + i);
        const int16_t id = fxdesk::StoreEntry(e);
        ASSERT_GT(id, 0);
        members.insert(uint16_t(id));
        ASSERT_EQ(cas::CasGroupAddMember(uint16_t(groupId), uint16_t(id)), 0);
    }
    fxdesk::job = fxdesk::SendJob{};
    // The list already holds one member, so an expansion that did not look for duplicates would
    // end with 301 entries.
    fxdesk::job.destinationList = {*members.begin()}; // already there: not added again
    ASSERT_EQ(fxdesk::ExpandGroup(uint16_t(groupId)), 0);
    const std::vector<uint16_t>& list = fxdesk::job.destinationList;
    // The two checks complement each other: the count catches an id listed twice, and the set
    // catches one that is absent or foreign.
    EXPECT_EQ(list.size(), 300u);
    EXPECT_EQ(std::set<uint16_t>(list.begin(), list.end()), members);

    PhonebookEntry found;
    found.name = "Member 7";
    // Names such as "Member 70" begin with the same letters; the number 1000 + 7 proves that the
    // exact entry was found.
    ASSERT_GT(fxdesk::FindEntry(found, 0, true, fxdesk::FindBy::Name), 0);
    EXPECT_EQ(found.faxNumber, "555-1007"); // stored as typed, read back the same
    EXPECT_EQ(fxdesk::DeleteEntry(found.id), 0);
    // The entry still carries the id of the deleted record, so the search by id must now fail with
    // a negative answer.
    EXPECT_LT(fxdesk::FindEntry(found, found.id, true, fxdesk::FindBy::Id), 0);
}

} // namespace
