/*
 * Writes and reads nested tag-length items. The writer appends bytes to one vector and keeps a
 * stack of open items, whose lengths are filled in when they are closed. The reader measures an
 * item completely before handing it out, and the entry decoder runs one reader over the outer
 * item's fields and another over each number's parts. Both directions use the same tag table and
 * the same counting rule for string NULs, so a change to either alters what is written and what is
 * accepted.
 */
#include "common/cas/phonebook_items.h"

#include <array>
#include <cstdio>
#include <vector>

namespace cas {

namespace {

// The kind is more than a label: String takes the NUL out of the parent's length and TagList makes
// the contents bare bytes. A tag missing here is counted in full.
constexpr std::array<TagInfo, 20> kTags{{
    {kTagType, ItemKind::Word, "type"},
    {kTagRevised, ItemKind::Word, "revised"},
    {kTagOwner, ItemKind::Bytes, "owner"},
    {kTagPosition, ItemKind::Word, "position"},
    {kTagId, ItemKind::Word, "id"},
    {kTagName, ItemKind::String, "name"},
    {kTagCompany, ItemKind::String, "company"},
    {kTagCountry, ItemKind::String, "country"},
    {kTagArea, ItemKind::String, "area"},
    {kTagNumber, ItemKind::String, "number"},
    {kTagPollCode, ItemKind::String, "poll code"},
    {kTagBinaryFlag, ItemKind::Word, "binary transfer"},
    {kTagAudit, ItemKind::String, "audit"},
    {kTagVisibility, ItemKind::Word, "visibility"},
    {kTagSendTime, ItemKind::Word, "send time"},
    {kTagFieldList, ItemKind::TagList, "field list"},
    {kTagStore, ItemKind::Constructed, "store"},
    {kTagSearchKey, ItemKind::Constructed, "search key"},
    {kTagVoice, ItemKind::Constructed, "voice"},
    {kTagFax, ItemKind::Constructed, "fax"},
}};

} // namespace

const TagInfo* findTag(uint8_t tag) {
    for (const TagInfo& info : kTags)
        if (info.tag == tag) return &info;
    return nullptr;
}

std::span<const TagInfo> tagTable() {
    return kTags;
}

std::string phonebookErrorText(int16_t code) {
    switch (code) {
    case kPbNoSessions:
        return "no sessions available";
    case kPbDuplicate:
        return "duplicate entry";
    case kPbDatabaseFailed:
        return "database failed";
    case kPbSearchTypeUnknown:
        return "search type unknown";
    case kPbSearchFailed:
        return "search failed";
    case kPbAccessDenied:
        return "access denied";
    case kPbOutOfEntries:
        return "out of entries";
    case kPbPublicAdminOnly:
        return "PUBLIC mode allowed for administrator only";
    case kPbAddToNonGroup:
        return "add to non-group";
    case kPbNotInGroup:
        return "entry not in group";
    case kPbIllegalReplace:
        return "illegal replace";
    default:
        break;
    }
    char text[32];
    // Widening to int before negating keeps -32768 in range, giving 8000. The sign is lost: 1600
    // and -1600 produce the same text.
    unsigned magnitude = code < 0 ? unsigned(-int(code)) : unsigned(code);
    std::snprintf(text, sizeof text, "unknown error %04X", magnitude);
    return text;
}

// ---- Encoder ------------------------------------------------------------------------------------

namespace {

bool isString(uint8_t tag) {
    const TagInfo* info = findTag(tag);
    return info && info->kind == ItemKind::String;
}
bool isTagList(uint8_t tag) {
    const TagInfo* info = findTag(tag);
    return info && info->kind == ItemKind::TagList;
}

// What a primitive item adds to its parent's length: everything but a string's NUL.
size_t countedSize(uint8_t tag, size_t length) {
    // The 2 is the tag and length byte. The name AB has length 3 with its NUL and counts 2 + 3 - 1
    // = 4. A string item of length 0 has no NUL to leave out and counts 2.
    return 2 + length - (isString(tag) && length > 0 ? 1 : 0);
}

} // namespace

// The NUL is part of the one-byte length, so a string holds at most 254 characters. Both checks
// come before the first push, so a refused item leaves no partial bytes, but the writer stays
// failed from then on.
void ItemWriter::primitive(uint8_t tag, std::span<const uint8_t> contents, bool addNul) {
    const size_t length = contents.size() + (addNul ? 1 : 0);
    if (isConstructed(tag) || length > 0xFF) {
        ok_ = false;
        return;
    }
    out_.push_back(tag);
    out_.push_back(uint8_t(length));
    out_.insert(out_.end(), contents.begin(), contents.end());
    if (addNul) out_.push_back(0);
    // Adds 1 for a string and 0 for other items. Only the innermost open item is charged; end()
    // carries the sum outwards.
    if (!open_.empty()) open_.back().uncounted += 2 + length - countedSize(tag, length);
}

ItemWriter& ItemWriter::word(uint8_t tag, uint16_t value) {
    const uint8_t contents[2] = {uint8_t(value), uint8_t(value >> 8)};
    primitive(tag, contents, false);
    return *this;
}

ItemWriter& ItemWriter::bytes(uint8_t tag, std::span<const uint8_t> contents) {
    primitive(tag, contents, false);
    return *this;
}

ItemWriter& ItemWriter::string(uint8_t tag, std::string_view text) {
    primitive(tag, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, true);
    return *this;
}

// The tags are appended directly, not through primitive(), so nothing is left uncounted: the tags
// C6h CAh become E1h 02h 00h C6h CAh.
ItemWriter& ItemWriter::tagList(uint8_t tag, std::span<const uint8_t> tags) {
    if (!isTagList(tag)) {
        ok_ = false;
        return *this;
    }
    begin(tag);
    out_.insert(out_.end(), tags.begin(), tags.end());
    return end();
}

ItemWriter& ItemWriter::begin(uint8_t tag) {
    if (!isConstructed(tag)) {
        ok_ = false;
        return *this;
    }
    out_.push_back(tag);
    out_.push_back(0);
    out_.push_back(0);
    // Remembers an index, not a pointer, because later appends may reallocate the vector. The two
    // zero bytes hold the place of the length until end().
    open_.push_back({out_.size() - 2, 0});
    return *this;
}

ItemWriter& ItemWriter::end() {
    if (open_.empty()) {
        ok_ = false;
        return *this;
    }
    const Open item = open_.back();
    open_.pop_back();
    // Takes everything written after the length word, less the NULs inside. For a store request
    // with the name AB, 8 bytes are written and the length word is at 1, so the length is 8 - 3 -
    // 1 = 4.
    const size_t length = out_.size() - (item.lengthAt + 2) - item.uncounted;
    if (length > 0xFFFF) {
        ok_ = false;
        return *this;
    }
    out_[item.lengthAt] = uint8_t(length);
    out_[item.lengthAt + 1] = uint8_t(length >> 8);
    // The enclosing item leaves out the same NULs, at every depth. Without this a store holding a
    // fax number would count the three NULs of its parts.
    if (!open_.empty()) open_.back().uncounted += item.uncounted;
    return *this;
}

// ---- Decoder ------------------------------------------------------------------------------------

std::optional<uint16_t> Item::word() const {
    if (contents.size() != 2) return std::nullopt;
    return uint16_t(contents[0] | (contents[1] << 8));
}

// The view points into the buffer that was read, so it must be copied if it has to outlive that
// buffer.
std::string_view Item::text() const {
    const char* p = reinterpret_cast<const char*>(contents.data());
    size_t n = 0;
    while (n < contents.size() && p[n] != '\0') ++n;
    return std::string_view(p, n);
}

namespace {

// Finds where the item starting at `pos` really ends, checking every item inside it.
ItemError measure(std::span<const uint8_t> data, size_t pos, size_t& end) {
    // Remaining counted length of each open constructed item, innermost last.
    std::vector<size_t> open;
    // Each pass either closes a used-up item or reads one header. For E3h 0004h C6h 03h 41h 42h
    // 00h, the outer item opens with 4 left, the name uses all 4, and the end comes out as 8, one
    // more than header plus length.
    do {
        if (!open.empty() && open.back() == 0) {
            open.pop_back();
            // In a do-while loop this goes to the condition, so closing the outermost item ends
            // the walk without reading the bytes after it.
            continue;
        }
        if (pos >= data.size()) return ItemError::Truncated;
        const size_t left = data.size() - pos;
        const uint8_t tag = data[pos];
        const bool constructed = isConstructed(tag);
        const size_t headerSize = constructed ? 3 : 2;
        if (left < headerSize) return ItemError::Truncated;
        size_t length = data[pos + 1];
        if (constructed) length |= size_t(data[pos + 2]) << 8;
        const bool opaque = !constructed || isTagList(tag);
        // A nested constructed item is charged to its parent in full here, header and stated
        // length; its own children are then charged only to it.
        const size_t counted = constructed ? 3 + length : countedSize(tag, length);
        if (!open.empty()) {
            // Must come before the subtraction, which would otherwise wrap around and let children
            // run past their parent.
            if (counted > open.back()) return ItemError::Overrun;
            open.back() -= counted;
        }
        if (opaque) {
            // `left` is at least the header size by now, so the subtraction cannot wrap.
            if (length > left - headerSize) return ItemError::Overrun;
            pos += headerSize + length;
        } else {
            // The stated length is not compared with the buffer here, since it leaves out NULs. If
            // it is too large, the walk runs out of data and fails there.
            pos += headerSize;
            open.push_back(length);
        }
    } while (!open.empty());
    end = pos;
    return ItemError::None;
}

} // namespace

// The position moves only after a complete check, and an error is final: later calls return false
// and leave `item` unchanged.
bool ItemReader::next(Item& item) {
    if (error_ != ItemError::None || pos_ >= data_.size()) return false;
    size_t end = 0;
    error_ = measure(data_, pos_, end);
    if (error_ != ItemError::None) return false;
    const size_t headerSize = isConstructed(data_[pos_]) ? 3 : 2;
    item.tag = data_[pos_];
    item.offset = pos_;
    // Sized from the measured end, not the length field, so it includes the uncounted NULs. The
    // store request for AB yields 5 bytes although its length says 4.
    item.contents = data_.subspan(pos_ + headerSize, end - pos_ - headerSize);
    pos_ = end;
    return true;
}

ItemError validateItems(std::span<const uint8_t> data) {
    ItemReader reader(data);
    Item item;
    while (reader.next(item)) {
    }
    return reader.error();
}

// A malformed item before the match also gives nullopt, while one after it goes unnoticed. The
// result still refers to `data`.
std::optional<Item> findItem(std::span<const uint8_t> data, uint8_t tag) {
    ItemReader reader(data);
    Item item;
    while (reader.next(item))
        if (item.tag == tag) return item;
    return std::nullopt;
}

namespace {

// No error check is needed here, because the outer item was measured down to these parts before
// its fields were read. If a part is repeated, the last one wins.
void readNumber(const Item& number, std::string& country, std::string& area, std::string& local) {
    ItemReader parts(number);
    Item part;
    while (parts.next(part)) {
        if (part.tag == kTagCountry) country = part.text();
        if (part.tag == kTagArea) area = part.text();
        if (part.tag == kTagNumber) local = part.text();
    }
}

} // namespace

bool decodeEntryRecord(std::span<const uint8_t> reply, EntryRecord& record) {
    record = {};
    ItemReader top(reply);
    Item outer;
    // Damage anywhere inside the outer item already fails here, with `record` still cleared. Bytes
    // after that item are not examined, so a whole padded reply buffer can be passed.
    if (!top.next(outer) || !outer.constructed()) return false;
    ItemReader fields(outer);
    Item item;
    while (fields.next(item)) {
        // Tried on every item, strings included, and used only by the word cases. A word field
        // that is not exactly two bytes long reads as 0 without failing the decode.
        const uint16_t word = item.word().value_or(0);
        switch (item.tag) {
        case kTagId:
            record.id = word;
            break;
        case kTagType:
            record.type = word;
            break;
        case kTagRevised:
            record.revision = word;
            break;
        case kTagOwner:
            // The table lists the owner as plain bytes, but here its two bytes are read low byte
            // first like any word.
            record.owner = word;
            break;
        case kTagPosition:
            record.position = word;
            break;
        case kTagBinaryFlag:
            record.bft = word;
            break;
        case kTagVisibility:
            record.visibility = word;
            break;
        case kTagSendTime:
            record.time = word;
            break;
        case kTagName:
            record.name = item.text();
            break;
        case kTagCompany:
            record.company = item.text();
            break;
        case kTagPollCode:
            record.pollCode = item.text();
            break;
        case kTagAudit:
            record.audit = item.text();
            break;
        case kTagFax:
            readNumber(item, record.faxCountry, record.faxArea, record.faxNumber);
            break;
        case kTagVoice:
            readNumber(item, record.voiceCountry, record.voiceArea, record.voiceNumber);
            break;
        default:
            break;
        }
    }
    return fields.error() == ItemError::None;
}

} // namespace cas
