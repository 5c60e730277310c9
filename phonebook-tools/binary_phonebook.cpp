/*
 * Reads a binary phonebook file by position: a header with a table of record offsets, then single
 * records, each group record followed directly by its member list. open must succeed first,
 * because it sets the handle and the length against which readHeader and readRecord check before
 * they read. Numbers are stored low byte first.
 */
#include "phonebook-tools/binary_phonebook.h"

#include <cstring>

#include "common/cas/records.h"

namespace pbtools {

namespace {

// A field filled to its last byte has no terminating zero, so the size also ends the text.
std::string textOf(const uint8_t* p, size_t size) {
    size_t n = 0;
    while (n < size && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

} // namespace

dos::Error BinaryPhonebook::open(const std::string& path) {
    // Releases the file of an earlier open, so one object can be used again.
    close();
    dos::Error err = dos::open(path, dos::kRead | dos::kDenyWrite, handle_);
    if (err != dos::kOk) {
        handle_ = -1;
        return err;
    }
    err = dos::fileLength(handle_, length_);
    if (err != dos::kOk) close();
    return err;
}

void BinaryPhonebook::close() {
    if (handle_ >= 0) dos::close(handle_);
    handle_ = -1;
    length_ = 0;
}

PbError BinaryPhonebook::readAt(uint32_t position, void* out, size_t count) {
    uint32_t at = 0;
    if (dos::seek(handle_, position, dos::kSeekSet, at) != dos::kOk) return PbError::Read;
    size_t got = 0;
    // A read that ends early counts as a failure, so callers never decode a partly filled buffer.
    if (dos::read(handle_, out, count, got) != dos::kOk || got != count) return PbError::Read;
    return PbError::None;
}

PbError BinaryPhonebook::readHeader(PbHeader& header) {
    header = PbHeader{};
    uint8_t bytes[kPbHeaderSize];
    const size_t available = length_ < kPbHeaderSize ? length_ : kPbHeaderSize;
    // Two bytes are enough to judge the signature. A 10-byte file with a wrong one therefore gives
    // BadSignature, and with the right one ShortHeader.
    if (available < 2) return PbError::ShortHeader;
    if (PbError e = readAt(0, bytes, available); e != PbError::None) return e;
    header.signature = cas::loadLe16(bytes);
    if (header.signature != kPbSignature) return PbError::BadSignature;
    if (available < kPbHeaderSize) return PbError::ShortHeader;
    header.major = bytes[2];
    header.minor = bytes[3];
    header.records = cas::loadLe16(bytes + 4);
    header.variableFields = cas::loadLe16(bytes + 8);
    for (size_t i = 0; i < kPbTableSize; ++i) header.table[i] = cas::loadLe32(bytes + kPbTableOffset + 4 * i);
    return PbError::None;
}

PbError BinaryPhonebook::readRecord(uint32_t position, PbRecord& record) {
    record = PbRecord{};
    // Subtracting after the first test avoids position + kPbRecordSize, which could wrap around in
    // 32 bits for a large offset.
    if (position > length_ || length_ - position < kPbRecordSize) return PbError::RecordPastEnd;
    uint8_t bytes[kPbRecordSize];
    if (PbError e = readAt(position, bytes, sizeof bytes); e != PbError::None) return e;
    record.firstWord = cas::loadLe16(bytes);
    record.memberCount = cas::loadLe16(bytes + 2);
    record.kind = bytes[6];
    record.binaryFlag = bytes[7];
    record.name = textOf(bytes + 8, 32);
    record.fax = textOf(bytes + 40, 47);
    if (record.kind != kPbKindGroup) return PbError::None;
    const uint32_t listAt = position + kPbRecordSize;
    const uint64_t listSize = uint64_t(record.memberCount) * 2;
    // Three members need 6 bytes after the record. If they are not there, the fields read so far
    // stay set and members stays empty.
    if (listSize > length_ - listAt) return PbError::MembersCutShort;
    std::vector<uint8_t> list(listSize);
    if (listSize && readAt(listAt, list.data(), list.size()) != PbError::None) return PbError::Read;
    for (size_t i = 0; i < record.memberCount; ++i) record.members.push_back(cas::loadLe16(&list[2 * i]));
    return PbError::None;
}

} // namespace pbtools
