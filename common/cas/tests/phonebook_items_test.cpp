/*
 * Checks the tagged item format from both sides: bytes built by ItemWriter, the same bytes walked
 * by ItemReader, and whole replies decoded into an EntryRecord. A primitive item is a tag, a
 * length byte and its contents; a constructed one has a two-byte length, low byte first, and holds
 * further items. That longer length leaves out the NUL of each string inside, at every depth, so a
 * reader can find the true end only by walking the children. Many expected values here follow from
 * this rule.
 */
#include "common/cas/phonebook_items.h"

#include <gtest/gtest.h>

namespace cas {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ItemWriter, EmptyVoiceNumberIsNineBytes) {
    ItemWriter w;
    w.begin(kTagVoice).string(kTagCountry, "").string(kTagArea, "").string(kTagNumber, "").end();
    ASSERT_TRUE(w.ok());
    // Each empty string takes 3 bytes: tag, length 1 and the NUL. The three make 9 bytes of
    // contents, but the length word says 6 because their NULs are not counted.
    const Bytes expected{0xE5, 0x06, 0x00, 0xC8, 0x01, 0x00, 0xC9, 0x01, 0x00, 0xCA, 0x01, 0x00};
    EXPECT_EQ(w.data(), expected);

    Item voice;
    ItemReader reader(expected);
    ASSERT_TRUE(reader.next(voice));
    // The reader must give the real extent, 9, and not the stored 6; otherwise the last string
    // would be cut off and the next top-level item would start in the wrong place.
    EXPECT_EQ(voice.contents.size(), 9u);
    EXPECT_TRUE(reader.atEnd());
    int strings = 0;
    ItemReader inner(voice);
    for (Item s; inner.next(s); ++strings) EXPECT_EQ(s.text(), "");
    EXPECT_EQ(strings, 3);
}

TEST(ItemWriter, StoreRequestForNameAB) {
    ItemWriter w;
    w.begin(kTagStore).string(kTagName, "AB").end();
    ASSERT_TRUE(w.ok());
    // The string's own length byte does count its NUL, so "AB" has length 3. The item around it
    // takes up 5 bytes and states 4.
    EXPECT_EQ(w.data(), (Bytes{0xE3, 0x04, 0x00, 0xC6, 0x03, 0x41, 0x42, 0x00}));
    auto store = findItem(w.data(), kTagStore);
    ASSERT_TRUE(store);
    EXPECT_EQ(findItem(store->contents, kTagName)->text(), "AB");
}

TEST(ItemWriter, SessionFieldListHoldsBareTags) {
    const uint8_t tags[] = {kTagName, kTagId};
    ItemWriter w;
    w.tagList(kTagFieldList, tags);
    ASSERT_TRUE(w.ok());
    // A field list has the two-byte length but no items inside, just tags. Read as an item, C6 C5
    // would be a name of 197 bytes, so its contents must be taken as plain bytes.
    const Bytes expected{0xE1, 0x02, 0x00, 0xC6, 0xC5};
    EXPECT_EQ(w.data(), expected);
    auto list = findItem(expected, kTagFieldList);
    ASSERT_TRUE(list);
    EXPECT_EQ(Bytes(list->contents.begin(), list->contents.end()), (Bytes{0xC6, 0xC5}));
}

TEST(ItemWriter, NestedLengthsLeaveOutEveryStringNul) {
    ItemWriter w;
    // The first end() closes the fax item and the second the store item, so the name belongs to
    // the store and not to the fax.
    w.begin(kTagStore).word(kTagId, 0x1234).begin(kTagFax).string(kTagNumber, "5").end();
    w.string(kTagName, "X").end();
    ASSERT_TRUE(w.ok());
    // Fax: 4 bytes, one NUL -> 3. Store: 4 + 7 + 4 = 15 bytes, two NULs in all -> 13.
    const Bytes expected{0xE3, 0x0D, 0x00, 0xC5, 0x02, 0x34, 0x12, 0xE6, 0x03,
                         0x00, 0xCA, 0x02, 0x35, 0x00, 0xC6, 0x02, 0x58, 0x00};
    EXPECT_EQ(w.data(), expected);
    Item store;
    ItemReader top(expected);
    ASSERT_TRUE(top.next(store));
    // The contents are all 18 bytes less the 3 of the header: 15, where the length word says 13.
    EXPECT_EQ(store.contents.size(), expected.size() - 3);
    EXPECT_TRUE(top.atEnd());
}

TEST(ItemWriter, FailsOnOversizeOrUnbalancedItems) {
    // The length byte counts the NUL, so 254 characters give 255 and fit, while 255 characters
    // would need 256.
    EXPECT_FALSE(ItemWriter().string(kTagName, std::string(255, 'x')).ok());
    EXPECT_TRUE(ItemWriter().string(kTagName, std::string(254, 'x')).ok());
    EXPECT_FALSE(ItemWriter().begin(kTagStore).ok());      // never closed
    EXPECT_FALSE(ItemWriter().end().ok());                 // nothing open
    EXPECT_FALSE(ItemWriter().begin(kTagName).end().ok()); // not a constructed tag
    EXPECT_FALSE(ItemWriter().word(kTagStore, 1).ok());    // constructed tag as a word
    ItemWriter big;
    big.begin(kTagStore);
    // Each string takes 253 bytes and counts as 252 in its parent. 300 of them come to 75600, more
    // than a 16-bit length can hold, so closing the item must fail.
    for (int i = 0; i < 300; ++i) big.string(kTagName, std::string(250, 'y'));
    EXPECT_FALSE(big.end().ok());
}

TEST(ItemReader, ReadsNestedItemsAndWhatFollowsThem) {
    // The store holds a 4-byte word and a 6-byte fax item with one NUL, hence 10 bytes under a
    // length of 9. The group item after it is found only if that byte is added back.
    const Bytes data{0xE3, 0x09, 0x00, 0xC5, 0x02, 0x34, 0x12, 0xE6, 0x02,
                     0x00, 0xCA, 0x01, 0x00, 0xC1, 0x02, 0x02, 0x00};
    ItemReader top(data);
    Item store, item;
    ASSERT_TRUE(top.next(store));
    EXPECT_EQ(store.tag, kTagStore);
    ItemReader inner(store);
    ASSERT_TRUE(inner.next(item));
    EXPECT_EQ(item.word(), 0x1234);
    ASSERT_TRUE(inner.next(item));
    EXPECT_TRUE(item.constructed());
    EXPECT_EQ(findItem(item.contents, kTagNumber)->text(), "");
    EXPECT_FALSE(inner.next(item));
    // next() returns false both at the end and on bad data; error() tells the two apart.
    EXPECT_EQ(inner.error(), ItemError::None);
    ASSERT_TRUE(top.next(item));
    EXPECT_EQ(item.word(), kEntryGroup);
    EXPECT_FALSE(top.next(item));
    EXPECT_EQ(top.error(), ItemError::None);
}

TEST(ItemReader, RefusesLengthsThatRunPastTheBufferOrTheParent) {
    struct Case {
        Bytes data;
        ItemError error;
    };
    // Truncated means the bytes ran out where a header or another child was due. Overrun means an
    // item's stated contents do not fit in the buffer or the parent. In the case with C1, the word
    // needs 4 bytes and is all there, but its parent allows 3.
    const Case cases[] = {
        {{0xC6}, ItemError::Truncated},                               // no length byte
        {{0xE3, 0x01}, ItemError::Truncated},                         // half a length word
        {{0xC6, 0x05, 0x41, 0x42}, ItemError::Overrun},               // contents cut short
        {{0xE1, 0x03, 0x00, 0xC6}, ItemError::Overrun},               // field list cut short
        {{0xE3, 0xFF, 0xFF, 0xC6, 0x01, 0x00}, ItemError::Truncated}, // parent longer than the buffer
        {{0xE3, 0x03, 0x00, 0xC6, 0x05, 0x41}, ItemError::Overrun},   // child longer than its parent
        {{0xE3, 0x03, 0x00, 0xC1, 0x02, 0x01, 0x00}, ItemError::Overrun},
        {{0xE3, 0x02, 0x00, 0xE6, 0x01}, ItemError::Truncated}, // nested header cut short
        {{0xE3, 0x08, 0x00, 0xE6, 0x05, 0x00, 0xCA, 0x01, 0x00}, ItemError::Truncated},
        {{0xC6, 0x01, 0x00, 0xC5}, ItemError::Truncated}, // good item, then a stray tag
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validateItems(c.data), c.error) << testing::PrintToString(c.data);
        // The second walk stays at the top level and checks that even items handed out before an
        // error lie within the buffer.
        Item item;
        ItemReader reader(c.data);
        while (reader.next(item)) EXPECT_LE(item.offset + item.contents.size(), c.data.size());
    }
}

TEST(ItemReader, DeepNestingIsCheckedWithoutRecursion) {
    // Each level is a bare 3-byte header, so the outermost length is 19999 * 3 = 59997, which
    // still fits in 16 bits. A recursive check would need 20000 nested calls.
    const size_t depth = 20000;
    Bytes data(depth * 3);
    for (size_t i = 0; i < depth; ++i) {
        size_t inner = (depth - i - 1) * 3;
        data[i * 3] = kTagStore;
        data[i * 3 + 1] = uint8_t(inner);
        data[i * 3 + 2] = uint8_t(inner >> 8);
    }
    EXPECT_EQ(validateItems(data), ItemError::None);
    // Dropping one byte cuts the innermost header, so the fault shows only if the check reaches
    // the last level.
    data.pop_back();
    EXPECT_EQ(validateItems(data), ItemError::Truncated);
}

// Every field of a reply, in the order the server sends them.
Bytes fullReply() {
    ItemWriter w;
    // The owner is sent as raw bytes, low byte first, and must decode to 0x1234.
    const uint8_t owner[2] = {0x34, 0x12};
    w.begin(kTagStore)
        .word(kTagType, kEntryPerson)
        .word(kTagPosition, 3)
        .word(kTagId, 17)
        .word(kTagRevised, 0x5A21)
        .bytes(kTagOwner, owner)
        .string(kTagName, "Anna")
        .string(kTagCompany, "Mill & Co")
        .string(kTagPollCode, "P1")
        .string(kTagAudit, "Dept 4")
        .word(kTagBinaryFlag, 1)
        .word(kTagVisibility, kVisibilityShared)
        .word(kTagSendTime, 0x1630);
    w.begin(kTagFax).string(kTagCountry, "49").string(kTagArea, "89").string(kTagNumber, "1234").end();
    // The voice number has no country item, so that part of the record must stay empty.
    w.begin(kTagVoice).string(kTagArea, "30").string(kTagNumber, "555").end();
    w.end();
    return w.take();
}

// Has to match fullReply() field by field. It also serves as the old contents that each decode
// must replace.
EntryRecord fullRecord() {
    EntryRecord r;
    r.id = 17;
    r.type = kEntryPerson;
    r.revision = 0x5A21;
    r.owner = 0x1234;
    r.position = 3;
    r.bft = 1;
    r.visibility = kVisibilityShared;
    r.time = 0x1630;
    r.name = "Anna";
    r.company = "Mill & Co";
    r.pollCode = "P1";
    r.audit = "Dept 4";
    r.faxCountry = "49";
    r.faxArea = "89";
    r.faxNumber = "1234";
    r.voiceArea = "30";
    r.voiceNumber = "555";
    return r;
}

// Lets a table row build its reply in place: a lambda without captures converts to this function
// pointer.
Bytes written(void (*fill)(ItemWriter&)) {
    ItemWriter w;
    fill(w);
    return w.take();
}

TEST(EntryRecord, DecodesRepliesAndRefusesMalformedOnes) {
    EntryRecord onlyName;
    onlyName.name = "AB";
    Bytes fullInBuffer = fullReply();
    fullInBuffer.resize(512); // the rest of the call's buffer follows the item
    const struct Case {
        const char* what;
        Bytes reply;
        bool ok;
        EntryRecord expected;
    } cases[] = {
        {"every field", fullReply(), true, fullRecord()},
        {"in a zeroed buffer", fullInBuffer, true, fullRecord()},
        {"a name only", {0xE3, 0x04, 0x00, 0xC6, 0x03, 'A', 'B', 0x00}, true, onlyName},
        {"no fields", {0xE3, 0x00, 0x00}, true, {}},
        {"any constructed item", {0xE4, 0x04, 0x00, 0xC6, 0x03, 'A', 'B', 0x00}, true, onlyName},
        {"unknown tags skipped", written([](ItemWriter& w) {
             // Neither 0xD0 nor 0xE7 is known to the decoder. The id 5 inside 0xE7 must be skipped
             // with it and not end up as the record's own id.
             w.begin(kTagStore).word(0xD0, 9).string(kTagName, "AB");
             w.begin(0xE7).word(kTagId, 5).end();
             w.end();
         }),
         true, onlyName},
        {"a word of the wrong size reads 0",
         {0xE3, 0x07, 0x00, 0xC5, 0x01, 0x07, 0xC6, 0x03, 'A', 'B', 0x00},
         true,
         onlyName},
        {"empty", {}, false, {}},
        {"a zeroed buffer", Bytes(512, 0), false, {}},
        {"a primitive item", {0xC6, 0x03, 'A', 'B', 0x00}, false, {}},
        {"cut in the length", {0xE3, 0x04}, false, {}},
        {"contents past the buffer", {0xE3, 0x09, 0x00, 0xC6, 0x20, 'A'}, false, {}},
        {"a field past its parent", {0xE3, 0x03, 0x00, 0xC6, 0x05, 'A', 'B', 'C', 'D', 0x00}, false, {}},
        {"a number's part past the number",
         {0xE3, 0x06, 0x00, 0xE6, 0x03, 0x00, 0xCA, 0x09, '1', 0x00},
         false,
         {}},
    };
    for (const Case& c : cases) {
        // Starting from a full record shows that fields absent from the reply are reset: "a name
        // only" must leave just the name.
        EntryRecord record = fullRecord(); // what a previous reply left
        const bool ok = decodeEntryRecord(c.reply, record);
        EXPECT_EQ(ok, c.ok) << c.what;
        // After a refused reply only the return value is checked, so nothing here settles what the
        // record then holds.
        if (ok && c.ok) {
            EXPECT_TRUE(record == c.expected) << c.what;
        }
    }
}

TEST(PhonebookErrors, TextsAndUnknownCodes) {
    EXPECT_EQ(phonebookErrorText(kPbDuplicate), "duplicate entry");
    EXPECT_EQ(phonebookErrorText(kPbPublicAdminOnly), "PUBLIC mode allowed for administrator only");
    EXPECT_EQ(phonebookErrorText(kPbIllegalReplace), "illegal replace");
    // An unknown code is shown as its magnitude in four hex digits: 1600 is 0640. For -32768 the
    // magnitude is 8000 hex, which does not fit in int16_t, so the negation needs a wider type.
    EXPECT_EQ(phonebookErrorText(-1600), "unknown error 0640");
    EXPECT_EQ(phonebookErrorText(-1545), "unknown error 0609");
    EXPECT_EQ(phonebookErrorText(-32768), "unknown error 8000");
}

TEST(Tags, TableCoversEveryTagWithItsKind) {
    for (const TagInfo& t : tagTable()) {
        // A tag list counts as constructed because it too has the two-byte length, though it holds
        // no items.
        bool constructed = t.kind == ItemKind::Constructed || t.kind == ItemKind::TagList;
        EXPECT_EQ(constructed, isConstructed(t.tag)) << int(t.tag);
    }
    EXPECT_EQ(findTag(kTagOwner)->kind, ItemKind::Bytes);
    EXPECT_EQ(findTag(0xC0), nullptr);
}

} // namespace
} // namespace cas
