/*
 * Turns the raw bytes of a request into checked structures. The parse functions let readRequest
 * build a tree of nodes from the tagged items and then copy the values they know into their
 * output. The tree only points into the caller's buffer, which must outlive it, while the results
 * own their data. readItem settles the lengths that wordOf and textOf rely on, so those two must
 * be given only nodes it has accepted. After a negative return the output may be partly filled.
 */
#include "manager/core/requests.h"

#include "common/cas/phonebook_items.h"
#include "manager/core/errors.h"

#include <cstring>

namespace manager {

std::optional<size_t> requiredBufferSize(uint8_t al) {
    switch (al) {
    case 0x0E:
        return 256;
    case 0xA0:
    case 0xA1:
    case 0xA2:
        return 383;
    case 0xA5:
        return 66;
    case 0xA6:
        return 428;
    case 0xAA:
    case 0xEB:
        return 64;
    case 0xB1:
        return 120;
    case 0xE7:
    case 0xE8:
    case 0xE9:
        return 128;
    case 0xEA:
        return 32;
    case 0xEC:
        return 96;
    case 0xAB:
    case 0xAC:
    case 0xAD:
    case 0xE2:
        return 192;
    case 0x99:
    case 0xE0:
        return 512;
    default:
        return std::nullopt;
    }
}

// A larger buffer is fine, and a function without a listed size passes at any size: for A5h, 65
// bytes are refused and 66 accepted.
int16_t checkBufferSize(uint8_t al, size_t size) {
    std::optional<size_t> need = requiredBufferSize(al);
    return need && size < *need ? kErrMalformed : 0;
}

// Unlike textOf, a missing NUL is a refusal here. Bytes after the first NUL are ignored, so "AB",
// NUL, "C" gives "AB".
std::optional<std::string> recordText(std::span<const uint8_t> field) {
    if (field.empty()) return std::nullopt;
    const void* nul = std::memchr(field.data(), 0, field.size());
    if (!nul) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(field.data()),
                       static_cast<const uint8_t*>(nul) - field.data());
}

namespace {

// How an item's size is charged to the item around it. A name "Al" with its NUL takes 5 bytes
// (tag, length 3, three contents); LeaveOutNuls charges 4 for it, CountAll 5.
enum class Convention { LeaveOutNuls, CountAll };

// The contents are a view into the request buffer, not a copy.
struct Node {
    uint8_t tag = 0;
    std::span<const uint8_t> contents; // of a primitive item or a tag list
    std::vector<Node> children;        // of a constructed item
};

// Tags whose contents must be exactly two bytes, low byte first.
bool isWordTag(uint8_t tag) {
    switch (tag) {
    case cas::kTagType:
    case cas::kTagRevised:
    case cas::kTagOwner:
    case cas::kTagPosition:
    case cas::kTagId:
    case cas::kTagBinaryFlag:
    case cas::kTagVisibility:
    case cas::kTagSendTime:
        return true;
    default:
        return false;
    }
}

// Tags whose contents must end in a NUL, which the item's own length byte counts in either
// convention.
bool isStringTag(uint8_t tag) {
    switch (tag) {
    case cas::kTagName:
    case cas::kTagCompany:
    case cas::kTagCountry:
    case cas::kTagArea:
    case cas::kTagNumber:
    case cas::kTagPollCode:
    case cas::kTagAudit:
        return true;
    default:
        return false;
    }
}

// Where each item may stand: this is what keeps the two length conventions apart.
bool allowedIn(uint8_t parent, uint8_t child) {
    // Suppose a fax item counts every byte and holds the number "5": 4 bytes. Read as LeaveOutNuls
    // it charges 3 and 1 is left, so the item after the fax would be taken as part of it. As a
    // name, say, may not stand there, the reading fails and CountAll gets its turn.
    switch (parent) {
    case cas::kTagStore:
        return child == cas::kTagVoice || child == cas::kTagFax ||
               ((isWordTag(child) || isStringTag(child)) && child != cas::kTagCountry &&
                child != cas::kTagArea && child != cas::kTagNumber && child != cas::kTagPosition);
    case cas::kTagSearchKey:
        return isWordTag(child) || isStringTag(child);
    case cas::kTagVoice:
    case cas::kTagFax:
        return child == cas::kTagCountry || child == cas::kTagArea || child == cas::kTagNumber;
    default:
        return false;
    }
}

// Reads the item at `pos`; `end` receives the position after it. Nesting is bounded by
// allowedIn (a number item holds primitives only), so the recursion is at most two deep.
bool readItem(std::span<const uint8_t> data, size_t pos, Convention convention, Node& node, size_t& end,
              size_t& counted) {
    if (pos >= data.size()) return false;
    node = {};
    node.tag = data[pos];
    const size_t left = data.size() - pos;
    // A primitive item is a tag, one length byte and the contents. Both header bytes must be there
    // before the length is read, and the subtraction below can't wrap after that check.
    if (!cas::isConstructed(node.tag)) {
        if (left < 2) return false;
        const size_t length = data[pos + 1];
        if (length > left - 2) return false;
        node.contents = data.subspan(pos + 2, length);
        if (isWordTag(node.tag)) {
            if (length != 2) return false;
        } else if (isStringTag(node.tag)) {
            if (length == 0 || node.contents[length - 1] != 0) return false;
        } else {
            return false;
        }
        end = pos + 2 + length;
        // `end` moves by the bytes really present, `counted` by what the convention charges; they
        // differ by one for each string.
        counted = 2 + length - (convention == Convention::LeaveOutNuls && isStringTag(node.tag) ? 1 : 0);
        return true;
    }
    if (left < 3) return false;
    // A constructed item has a two-byte length, low byte first.
    size_t remaining = size_t(data[pos + 1]) | size_t(data[pos + 2]) << 8;
    counted = 3 + remaining;
    size_t at = pos + 3;
    // A field list holds bare tag bytes, not items, so its contents are taken as they are.
    if (node.tag == cas::kTagFieldList) {
        if (remaining > data.size() - at) return false;
        node.contents = data.subspan(at, remaining);
        end = at + remaining;
        return true;
    }
    // `remaining` falls by the charged sizes while `at` moves by real bytes. A child charged more
    // than is left is refused, which also keeps the unsigned subtraction from wrapping.
    while (remaining > 0) {
        if (at >= data.size() || !allowedIn(node.tag, data[at])) return false;
        Node child;
        size_t childEnd = 0, childCounted = 0;
        if (!readItem(data, at, convention, child, childEnd, childCounted) || childCounted > remaining)
            return false;
        remaining -= childCounted;
        at = childEnd;
        node.children.push_back(std::move(child));
    }
    end = at;
    return true;
}

// The request's first item, which must carry `tag`, read in whichever convention fits.
bool readRequest(std::span<const uint8_t> buffer, uint8_t tag, Node& node, size_t& end) {
    if (buffer.empty() || buffer[0] != tag) return false;
    // readItem clears the node at its start, so nothing of a failed first reading stays for the
    // second.
    for (Convention convention : {Convention::LeaveOutNuls, Convention::CountAll}) {
        size_t counted = 0;
        if (readItem(buffer, 0, convention, node, end, counted)) return true;
    }
    return false;
}

// Low byte first: 34h 12h gives 1234h.
uint16_t wordOf(const Node& node) {
    return uint16_t(node.contents[0] | node.contents[1] << 8);
}

// Stops at the first NUL, which may come before the last byte of the contents.
std::string textOf(const Node& node) {
    const char* p = reinterpret_cast<const char*>(node.contents.data());
    return std::string(p, strnlen(p, node.contents.size()));
}

// A repeated item is passed over before its length is looked at, so only the first can fail. The
// limit doesn't count the NUL.
int16_t takeText(const Node& node, size_t limit, std::optional<std::string>& field) {
    if (field) return 0;
    std::string text = textOf(node);
    if (text.size() > limit) return kErrBadValue;
    field = std::move(text);
    return 0;
}

int16_t takeNumber(const Node& node, std::optional<PhoneNumber>& field) {
    if (field) return 0;
    PhoneNumber number;
    for (const Node& part : node.children) {
        int16_t rc = 0;
        if (part.tag == cas::kTagCountry)
            rc = takeText(part, EntryLimits::kCountry, number.country);
        else if (part.tag == cas::kTagArea)
            rc = takeText(part, EntryLimits::kArea, number.area);
        else
            rc = takeText(part, EntryLimits::kNumber, number.number);
        if (rc != 0) return rc;
    }
    // Set only when all parts have passed, so a refused number leaves the field empty.
    field = std::move(number);
    return 0;
}

} // namespace

int16_t parseFieldList(std::span<const uint8_t> buffer, FieldListRequest& out) {
    Node node;
    size_t end = 0;
    if (!readRequest(buffer, cas::kTagFieldList, node, end)) return kErrMalformed;
    out = {};
    out.requestLength = end;
    for (uint8_t tag : node.contents) {
        // Country, area and number are parts of the voice and fax fields and can't be asked for
        // alone.
        bool known = (isWordTag(tag) || isStringTag(tag) || tag == cas::kTagVoice || tag == cas::kTagFax) &&
                     tag != cas::kTagCountry && tag != cas::kTagArea && tag != cas::kTagNumber;
        // Other bytes (the NUL some clients end the list with) ask for nothing.
        if (!known) continue;
        bool repeated = false;
        for (uint8_t seen : out.tags) repeated = repeated || seen == tag;
        if (!repeated) out.tags.push_back(tag);
    }
    return 0;
}

int16_t parseSearch(std::span<const uint8_t> buffer, SearchRequest& out) {
    Node node;
    size_t end = 0;
    if (!readRequest(buffer, cas::kTagSearchKey, node, end) || node.children.empty()) return kErrMalformed;
    // Only the first item is the key; any after it are checked for form but not used.
    const Node& key = node.children.front();
    out = {};
    switch (key.tag) {
    case cas::kTagPosition:
        out.kind = SearchRequest::Kind::Position;
        out.value = wordOf(key);
        return 0;
    case cas::kTagId:
        out.kind = SearchRequest::Kind::Id;
        out.value = wordOf(key);
        return 0;
    case cas::kTagName:
        out.kind = SearchRequest::Kind::Name;
        out.name = textOf(key);
        return out.name.size() > EntryLimits::kName ? kErrBadValue : 0;
    default:
        return kErrPbSearchTypeUnknown;
    }
}

int16_t parseStore(std::span<const uint8_t> buffer, StoreRequest& out) {
    Node node;
    size_t end = 0;
    if (!readRequest(buffer, cas::kTagStore, node, end)) return kErrMalformed;
    out = {};
    for (const Node& item : node.children) {
        int16_t rc = 0;
        // Keeps the first value when a tag is repeated.
        auto word = [&](std::optional<uint16_t>& field) {
            if (!field) field = wordOf(item);
        };
        switch (item.tag) {
        case cas::kTagId:
            word(out.id);
            break;
        case cas::kTagType:
            word(out.type);
            break;
        case cas::kTagRevised:
            word(out.revision);
            break;
        case cas::kTagBinaryFlag:
            word(out.bft);
            break;
        case cas::kTagVisibility:
            word(out.visibility);
            // Tests the value kept, so a repeated visibility item is not judged.
            if (*out.visibility > cas::kVisibilityPublic) rc = kErrBadValue;
            break;
        case cas::kTagSendTime:
            word(out.time);
            break;
        case cas::kTagOwner:
            if (!out.owner) out.owner = std::array<uint8_t, 2>{item.contents[0], item.contents[1]};
            break;
        case cas::kTagName:
            rc = takeText(item, EntryLimits::kName, out.name);
            break;
        case cas::kTagCompany:
            rc = takeText(item, EntryLimits::kCompany, out.company);
            break;
        case cas::kTagPollCode:
            rc = takeText(item, EntryLimits::kPollCode, out.pollCode);
            break;
        case cas::kTagAudit:
            rc = takeText(item, EntryLimits::kAudit, out.audit);
            break;
        case cas::kTagVoice:
            rc = takeNumber(item, out.voice);
            break;
        case cas::kTagFax:
            rc = takeNumber(item, out.fax);
            break;
        default:
            rc = kErrMalformed;
            break;
        }
        if (rc != 0) return rc;
    }
    return 0;
}

} // namespace manager
