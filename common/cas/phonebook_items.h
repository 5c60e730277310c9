// The phonebook item format of the phonebook server calls: a tag byte, a length and contents.
// A tag with bit 5 set is constructed: a 16-bit little-endian length and further items inside;
// any other tag has an 8-bit length. Numbers are 16-bit words of length 2; strings travel with
// their NUL, which the string's own length counts.
//
// The length of a constructed item does not count the NULs of the strings inside it, at any
// depth: an empty voice number is E5h 0006h C8h 01h 00h C9h 01h 00h CAh 01h 00h (nine bytes of
// contents), a store request for the name AB is E3h 0004h C6h 03h 41h 42h 00h. A constructed
// item's real extent is therefore found by walking its children. The field list (E1h) is the
// exception: its contents are bare tag bytes, counted as they stand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cas {

// ---- Tags ---------------------------------------------------------------------------------------

enum : uint8_t {
    kTagType = 0xC1,       // word: 1 person, 2 group (4 also used by the desk)
    kTagRevised = 0xC2,    // word: packed DOS date
    kTagOwner = 0xC3,      // 2 bytes
    kTagPosition = 0xC4,   // word: position key of a search
    kTagId = 0xC5,         // word: entry id; in a store request the entry to replace
    kTagName = 0xC6,       // string
    kTagCompany = 0xC7,    // string
    kTagCountry = 0xC8,    // string, inside a voice or fax number
    kTagArea = 0xC9,       // string, inside a voice or fax number
    kTagNumber = 0xCA,     // string, inside a voice or fax number
    kTagPollCode = 0xCB,   // string
    kTagBinaryFlag = 0xCC, // word: 1 = send as binary file transfer
    kTagAudit = 0xCD,      // string: billing information
    kTagVisibility = 0xCE, // word: kVisibility...
    kTagSendTime = 0xCF,   // word: preferred send time
    kTagFieldList = 0xE1,  // constructed: one tag byte per field wanted in replies
    kTagStore = 0xE3,      // constructed: an entry to store
    kTagSearchKey = 0xE4,  // constructed
    kTagVoice = 0xE5,      // constructed: country, area, number
    kTagFax = 0xE6,        // constructed: country, area, number
};

constexpr bool isConstructed(uint8_t tag) {
    return (tag & 0x20) != 0;
}

enum class ItemKind : uint8_t {
    Word,
    Bytes,
    String,      // its NUL is left out of the parent's length
    Constructed, // further items
    TagList,     // constructed length, contents are bare tag bytes
};

struct TagInfo {
    uint8_t tag;
    ItemKind kind;
    const char* name;
};
// Every tag the phonebook knows; nullptr for any other.
const TagInfo* findTag(uint8_t tag);
std::span<const TagInfo> tagTable();

enum : uint16_t { kEntryPerson = 1, kEntryGroup = 2, kEntryDeskList = 4 };
enum : uint16_t { kVisibilityPrivate = 0, kVisibilityShared = 1, kVisibilityPublic = 2 };

// ---- Error codes of the phonebook server --------------------------------------------------------

enum : int16_t {
    kPbNoSessions = -1537,
    kPbDuplicate = -1538,
    kPbDatabaseFailed = -1539,
    kPbSearchTypeUnknown = -1540,
    kPbSearchFailed = -1541,
    kPbAccessDenied = -1542,
    kPbOutOfEntries = -1543,
    kPbPublicAdminOnly = -1544,
    kPbAddToNonGroup = -1549,
    kPbNotInGroup = -1550,
    kPbIllegalReplace = -1564,
};

// The text the import tools show for a result code ("unknown error 0640" for -1600).
std::string phonebookErrorText(int16_t code);

// ---- Encoder ------------------------------------------------------------------------------------

// Builds a sequence of items. Contents too long for their length field (255 bytes for a primitive
// item, 65535 for a constructed one) or an unbalanced end() make the writer fail: ok() turns
// false and the bytes must not be sent.
class ItemWriter {
public:
    ItemWriter& word(uint8_t tag, uint16_t value);
    ItemWriter& bytes(uint8_t tag, std::span<const uint8_t> contents);
    ItemWriter& string(uint8_t tag, std::string_view text);          // adds the NUL
    ItemWriter& tagList(uint8_t tag, std::span<const uint8_t> tags); // a field list (E1h)
    // Opens a constructed item; items written until the matching end() are its contents.
    ItemWriter& begin(uint8_t tag);
    ItemWriter& end();

    bool ok() const { return ok_ && open_.empty(); }
    const std::vector<uint8_t>& data() const { return out_; }
    std::vector<uint8_t> take() { return std::move(out_); }

private:
    void primitive(uint8_t tag, std::span<const uint8_t> contents, bool addNul);
    struct Open {
        size_t lengthAt;  // position of the length word
        size_t uncounted; // string NULs inside, left out of the length
    };
    std::vector<uint8_t> out_;
    std::vector<Open> open_;
    bool ok_ = true;
};

// ---- Decoder ------------------------------------------------------------------------------------

enum class ItemError : uint8_t {
    None,
    Truncated, // a tag or length runs past the end of the buffer or of its parent
    Overrun,   // contents run past the end of the buffer or of the parent's length
};

struct Item {
    uint8_t tag = 0;
    std::span<const uint8_t> contents;
    size_t offset = 0; // of the tag, from the start of the sequence read
    bool constructed() const { return isConstructed(tag); }
    // A word item's value; nullopt when the contents are not exactly two bytes.
    std::optional<uint16_t> word() const;
    // A string item's text, up to its NUL (or all contents when there is none).
    std::string_view text() const;
};

// Reads the items of one level. A constructed item is checked down to its innermost contents
// before it is handed out, and its contents are read with a reader of their own, so nothing can
// reach past the parent or the buffer.
class ItemReader {
public:
    explicit ItemReader(std::span<const uint8_t> data) : data_(data) {}
    explicit ItemReader(const Item& parent) : data_(parent.contents) {}
    // The next item; false at the end or on an error (see error()).
    bool next(Item& item);
    ItemError error() const { return error_; }
    bool atEnd() const { return pos_ >= data_.size(); }

private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    ItemError error_ = ItemError::None;
};

// ---- Entries ----------------------------------------------------------------------------------

// A phonebook entry as a search or read (93h, 94h) returns it, every field the reply can carry.
// A number's parts stay apart; each client makes its own form of them.
struct EntryRecord {
    uint16_t id = 0, type = 0, revision = 0, owner = 0, position = 0, bft = 0, visibility = 0, time = 0;
    std::string name, company, faxCountry, faxArea, faxNumber, voiceCountry, voiceArea, voiceNumber, pollCode,
        audit;
    bool operator==(const EntryRecord&) const = default;
};

// Decodes a reply: one constructed item whose items are taken by tag, unknown tags skipped.
// `record` is cleared first, so a field the reply leaves out comes out empty or 0. False when
// the reply does not start with a constructed item or an item inside it is malformed.
bool decodeEntryRecord(std::span<const uint8_t> reply, EntryRecord& record);

// Checks a whole sequence, every constructed item down to its innermost contents.
// Nesting depth is bounded only by the buffer; nothing recurses.
ItemError validateItems(std::span<const uint8_t> data);
// The first item with `tag` at the top level of `data`.
std::optional<Item> findItem(std::span<const uint8_t> data, uint8_t tag);

} // namespace cas
