// Binary phonebook files (.PB): a 4160-byte header with a table of 1000 record positions,
// 87-byte records, and after each group record its member list. Every read is checked against
// the file's real length.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/dos/dos.h"

namespace pbtools {

constexpr uint16_t kPbSignature = 0xBB1A;
constexpr size_t kPbHeaderSize = 4160;
constexpr size_t kPbTableOffset = 160;
constexpr size_t kPbTableSize = 1000;
constexpr size_t kPbRecordSize = 87;

enum : uint8_t { kPbKindPhone = 1, kPbKindGroup = 2 };

struct PbHeader {
    uint16_t signature = 0;
    uint8_t major = 0, minor = 0;
    uint16_t records = 0;
    uint16_t variableFields = 0;
    std::array<uint32_t, kPbTableSize> table{}; // file position of record n, 0 = empty
};

struct PbRecord {
    uint16_t firstWord = 0;
    uint16_t memberCount = 0;
    uint8_t kind = 0;
    uint8_t binaryFlag = 0;
    std::string name;              // up to its NUL, at most 32 characters
    std::string fax;               // up to its NUL, at most 47 characters
    std::vector<uint16_t> members; // groups only
};

enum class PbError {
    None,
    Read,            // the host refused the read
    BadSignature,    // header.signature holds what was found
    ShortHeader,     // the file ends inside the header
    RecordPastEnd,   // a record runs past the end of the file
    MembersCutShort, // a group's member list runs past the end of the file
};

class BinaryPhonebook {
public:
    ~BinaryPhonebook() { close(); }
    dos::Error open(const std::string& path);
    void close();
    uint32_t length() const { return length_; }

    // The signature is checked before the length, so a short file of the wrong kind still
    // shows what it starts with.
    PbError readHeader(PbHeader& header);
    // The record at `position`, and for a group its member list.
    PbError readRecord(uint32_t position, PbRecord& record);

private:
    PbError readAt(uint32_t position, void* out, size_t count);
    dos::Handle handle_ = -1;
    uint32_t length_ = 0;
};

} // namespace pbtools
