// The request parser on its own: both length conventions, and malformed items.
#include "common/cas/phonebook_items.h"
#include "manager/core/errors.h"
#include "manager/core/requests.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(RequestParser, ReadsBothLengthConventions) {
    // The import tools' form: the length leaves out string NULs.
    manager::StoreRequest store;
    // The outer length 4 is one less than the five bytes after the header (C6 03 'A' 'B' 00),
    // while the item's own length 3 does count the NUL. The parser has to let an outer length fall
    // short by one for each string inside.
    ASSERT_EQ(manager::parseStore(Bytes{0xE3, 0x04, 0x00, 0xC6, 0x03, 'A', 'B', 0x00}, store), 0);
    EXPECT_EQ(store.name, "AB");
    // An empty voice number nested in a store: E5h 0006h with three empty strings.
    Bytes nested = {0xE3, 0x10, 0x00, 0xC6, 0x02, 'X',  0x00, 0xE5, 0x06, 0x00, 0xC8, 0x01,
                    0x00, 0xC9, 0x01, 0x00, 0xCA, 0x01, 0x00, 0xCE, 0x02, 0x01, 0x00};
    // Twenty bytes follow the outer header and four of them are string NULs, hence 10h. The nested
    // number follows the same rule: nine bytes less three NULs give 0006h.
    ASSERT_EQ(manager::parseStore(nested, store), 0);
    ASSERT_TRUE(store.voice.has_value());
    EXPECT_EQ(store.voice->number, "");
    EXPECT_EQ(store.visibility, 1);
    // The desk's form counts every byte, padded out with zeros to its 512-byte buffer.
    Bytes search = {0xE4, 0x05, 0x00, 0xC6, 0x03, 'A', 'B', 0x00};
    search.resize(512, 0);
    manager::SearchRequest key;
    ASSERT_EQ(manager::parseSearch(search, key), 0);
    EXPECT_EQ(key.kind, manager::SearchRequest::Kind::Name);
    EXPECT_EQ(key.name, "AB");
    // Here 11h is all 17 bytes after the header, and the nested 0005h is the whole CA item with
    // its NUL.
    Bytes desk = {0xE3, 0x11, 0x00, 0xC5, 0x02, 0x07, 0x00, 0xC6, 0x03, 'A',
                  'B',  0x00, 0xE6, 0x05, 0x00, 0xCA, 0x03, '1',  '2',  0x00};
    desk.resize(512, 0);
    ASSERT_EQ(manager::parseStore(desk, store), 0);
    EXPECT_EQ(store.id, 7);
    EXPECT_EQ(store.fax->number, "12");
}

TEST(RequestParser, FirstItemOfATagCounts) {
    // An update puts the id to replace first; a later id column must not undo it.
    cas::ItemWriter w;
    // The id is written twice, 12 before the name and 0 after it. A parser that let the last one
    // win would give 0.
    w.begin(cas::kTagStore).word(cas::kTagId, 12).string(cas::kTagName, "N").word(cas::kTagId, 0).end();
    manager::StoreRequest store;
    ASSERT_EQ(manager::parseStore(w.data(), store), 0);
    EXPECT_EQ(store.id, 12);
}

TEST(RequestParser, RefusesMalformedItems) {
    // Most rows have consistent lengths, so that only the named fault can cause the refusal.
    // Broken form gives kErrMalformed; a well-formed item whose value is out of range gives
    // kErrBadValue. The child past its parent needs seven bytes where the parent has three, more
    // than its single NUL could explain.
    const struct {
        const char* what;
        Bytes bytes;
        int16_t code;
    } cases[] = {
        {"empty", {}, manager::kErrMalformed},
        {"wrong outer tag", {0xE4, 0x00, 0x00}, manager::kErrMalformed},
        {"length past the buffer", {0xE3, 0x10, 0x00, 0xC6, 0x02, 'A', 0x00}, manager::kErrMalformed},
        {"child past its parent",
         {0xE3, 0x03, 0x00, 0xC6, 0x05, 'A', 'B', 'C', 'D', 0x00},
         manager::kErrMalformed},
        {"truncated header", {0xE3, 0x05}, manager::kErrMalformed},
        {"word of three bytes", {0xE3, 0x05, 0x00, 0xC1, 0x03, 1, 0, 0}, manager::kErrMalformed},
        {"string without its NUL", {0xE3, 0x04, 0x00, 0xC6, 0x02, 'A', 'B'}, manager::kErrMalformed},
        {"empty string item", {0xE3, 0x02, 0x00, 0xC6, 0x00}, manager::kErrMalformed},
        {"unknown tag", {0xE3, 0x04, 0x00, 0xD7, 0x02, 1, 0}, manager::kErrMalformed},
        {"number part outside a number", {0xE3, 0x03, 0x00, 0xCA, 0x02, '1', 0x00}, manager::kErrMalformed},
        {"name inside a number",
         {0xE3, 0x06, 0x00, 0xE6, 0x03, 0x00, 0xC6, 0x02, 'A', 0x00},
         manager::kErrMalformed},
        {"visibility out of range", {0xE3, 0x04, 0x00, 0xCE, 0x02, 3, 0}, manager::kErrBadValue},
        {"country code too long",
         {0xE3, 0x0F, 0x00, 0xE6, 0x0C, 0x00, 0xC8, 0x0B, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9',
          0x00},
         manager::kErrBadValue},
    };
    for (const auto& c : cases) {
        // A fresh request for each row, so that nothing parsed from one case carries over into the
        // next.
        manager::StoreRequest store;
        EXPECT_EQ(manager::parseStore(c.bytes, store), c.code) << c.what;
    }
    manager::SearchRequest key;
    // This company key is well formed, so it gets the phonebook's own code. A search with no key
    // at all is malformed.
    EXPECT_EQ(manager::parseSearch(Bytes{0xE4, 0x04, 0x00, 0xC7, 0x02, 'A', 0x00}, key),
              manager::kErrPbSearchTypeUnknown);
    EXPECT_EQ(manager::parseSearch(Bytes{0xE4, 0x00, 0x00}, key), manager::kErrMalformed);
    manager::FieldListRequest fields;
    EXPECT_EQ(manager::parseFieldList(Bytes{0xE1, 0x05, 0x00, 0xC6}, fields), manager::kErrMalformed);
}

TEST(RequestParser, FieldListKeepsKnownTagsOnce) {
    // Of the six tags, 00h and 77h are unknown and the second C6h is a repeat. E6h is kept
    // although it comes after the 00h, so a zero does not end the list.
    Bytes request = {0xE1, 0x06, 0x00, 0xC6, 0xC5, 0x00, 0xC6, 0x77, 0xE6};
    manager::FieldListRequest fields;
    ASSERT_EQ(manager::parseFieldList(request, fields), 0);
    EXPECT_EQ(fields.tags, (Bytes{0xC6, 0xC5, 0xE6}));
    // Three header bytes and all six tags, the dropped ones included.
    EXPECT_EQ(fields.requestLength, 9u);
}

TEST(RequestParser, FixedRecordSizes) {
    // Function ABh is tried on both sides of its limit: 191 bytes are refused, 192 accepted. For
    // 99h, 511 bytes would cut off the last of a page's 256 two-byte ids. A7h is accepted with no
    // buffer at all.
    EXPECT_EQ(manager::checkBufferSize(0xAB, 191), manager::kErrMalformed);
    EXPECT_EQ(manager::checkBufferSize(0xAB, 192), 0);
    EXPECT_EQ(manager::checkBufferSize(0xA6, 427), manager::kErrMalformed);
    EXPECT_EQ(manager::checkBufferSize(0x99, 511), manager::kErrMalformed);
    EXPECT_EQ(manager::checkBufferSize(0xA7, 0), 0);
}

} // namespace
