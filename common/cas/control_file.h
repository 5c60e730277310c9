// A task control file as bytes: the 383-byte header, the cover text (its text and NUL; nothing
// at all in a poll request) and the file transfer records, at the offset and in the number the
// header gives. The desk writes these files, the calling layer reads the records to hand the
// documents over, and the manager reads what it was handed: all through this one layout.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/cas/records.h"

namespace cas {

struct ControlFile {
    ControlFileHeader header{};
    std::vector<uint8_t> cover; // the bytes between the header and the first record
    std::vector<FileTransferRecord> records;

    // Up to the cover's NUL.
    std::string coverText() const;
    // The text and its NUL; a poll request has no cover at all (clearCover).
    void setCoverText(std::string_view text);
    void clearCover() { cover.clear(); }
};

enum class ControlFileFault {
    None,
    ShortHeader,     // fewer than 383 bytes
    BadRecordOffset, // the first record would start inside the header or past the end
    MissingRecords,  // fewer records than the header counts
};

// Where the header's records end: the bytes a reader needs to take the whole file in.
size_t controlFileLength(const ControlFileHeader& header);

// Splits `bytes` into header, cover and records. Bytes after the last record are not looked at.
ControlFileFault readControlFile(std::span<const uint8_t> bytes, ControlFile& out);

// The header as given with its record offset set to follow the cover, then the cover, then
// every record (the count in the header is the writer's: a job without files writes one empty
// record and counts none). Empty when the cover is too long for the 16-bit record offset.
std::vector<uint8_t> writeControlFile(const ControlFile& file);

} // namespace cas
