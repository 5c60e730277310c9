// Checks and decodes the buffers of incoming requests before anything acts on them: fixed record
// sizes per function and the phonebook items of 90h, 93h and 95h. Everything here is pure, so
// the fuzz target drives it directly.
//
// Constructed items are read in either of the two length conventions clients use: lengths that
// leave out the NULs of the strings inside (as the import tools write them) or lengths that
// count every byte. Each item may appear only where it belongs, which leaves at most one
// convention that reads a request cleanly; the first that does is taken.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace manager {

// The least DS:DX size function `al` needs, or nullopt for a function that takes no buffer.
std::optional<size_t> requiredBufferSize(uint8_t al);
// 0, or kErrMalformed when the buffer is too small for function `al`.
int16_t checkBufferSize(uint8_t al, size_t size);

// Field limits of a phonebook entry, in characters (the NUL comes on top).
struct EntryLimits {
    static constexpr size_t kName = 79, kCompany = 79, kCountry = 9, kArea = 9, kNumber = 79, kPollCode = 31,
                            kAudit = 31;
};

struct PhoneNumber {
    std::optional<std::string> country, area, number;
};

// A store request (E3h). Fields left out are nullopt; the first item of a tag counts.
struct StoreRequest {
    std::optional<uint16_t> id, type, revision, bft, visibility, time;
    std::optional<std::array<uint8_t, 2>> owner;
    std::optional<std::string> name, company, pollCode, audit;
    std::optional<PhoneNumber> voice, fax;
};

struct SearchRequest {
    enum class Kind { Position, Id, Name } kind = Kind::Position;
    uint16_t value = 0;
    std::string name;
};

struct FieldListRequest {
    std::vector<uint8_t> tags; // the reply fields wanted, in the client's order, no repeats
    size_t requestLength = 0;  // bytes of the request, where the server name goes
};

// Each returns 0 or a negative CAS code: kErrMalformed for broken items, kErrBadValue for a
// value out of range, kErrPbSearchTypeUnknown for a search on a field that is no key.
int16_t parseFieldList(std::span<const uint8_t> buffer, FieldListRequest& out);
int16_t parseSearch(std::span<const uint8_t> buffer, SearchRequest& out);
int16_t parseStore(std::span<const uint8_t> buffer, StoreRequest& out);

// A NUL-terminated text field of a fixed-width record; nullopt when it has no NUL.
std::optional<std::string> recordText(std::span<const uint8_t> field);

} // namespace manager
