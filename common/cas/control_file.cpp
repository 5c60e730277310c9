/*
 * Converts a task control file between its bytes and a ControlFile, in both directions. Reading
 * checks the record offset and the record count before it copies what they govern, and stops at
 * the first one that does not fit. Writing works the offset out afresh from the cover, so the one
 * stored in the header has no effect.
 */
#include "common/cas/control_file.h"

#include <algorithm>

namespace cas {

std::string ControlFile::coverText() const {
    // Without a NUL the whole cover is the text.
    auto nul = std::find(cover.begin(), cover.end(), 0);
    return std::string(cover.begin(), nul);
}

void ControlFile::setCoverText(std::string_view text) {
    cover.assign(text.begin(), text.end());
    // Empty text still leaves one byte in the cover, unlike clearCover.
    cover.push_back(0);
}

size_t controlFileLength(const ControlFileHeader& header) {
    return std::max<size_t>(header.firstFileOffset.get(), sizeof header) +
           size_t(header.fileCount.get()) * sizeof(FileTransferRecord);
}

ControlFileFault readControlFile(std::span<const uint8_t> bytes, ControlFile& out) {
    out = ControlFile{};
    if (!loadRecord(bytes, out.header)) return ControlFileFault::ShortHeader;
    const size_t offset = out.header.firstFileOffset.get();
    if (offset < sizeof(ControlFileHeader) || offset > bytes.size()) return ControlFileFault::BadRecordOffset;
    out.cover.assign(bytes.begin() + long(sizeof(ControlFileHeader)), bytes.begin() + long(offset));
    const size_t count = out.header.fileCount.get();
    // Dividing drops a partial last record, and the offset check above keeps the subtraction from
    // wrapping.
    if ((bytes.size() - offset) / sizeof(FileTransferRecord) < count) return ControlFileFault::MissingRecords;
    out.records.resize(count);
    for (size_t i = 0; i < count; ++i)
        loadRecord(bytes.subspan(offset + i * sizeof(FileTransferRecord)), out.records[i]);
    return ControlFileFault::None;
}

std::vector<uint8_t> writeControlFile(const ControlFile& file) {
    ControlFileHeader header = file.header;
    // With a 383-byte header the cover can take at most 65152 bytes.
    if (sizeof header + file.cover.size() > 0xFFFF) return {};
    header.firstFileOffset = uint16_t(sizeof header + file.cover.size());
    std::vector<uint8_t> bytes;
    bytes.reserve(sizeof header + file.cover.size() + file.records.size() * sizeof(FileTransferRecord));
    const auto head = recordBytes(header);
    bytes.insert(bytes.end(), head.begin(), head.end());
    bytes.insert(bytes.end(), file.cover.begin(), file.cover.end());
    for (const FileTransferRecord& r : file.records) {
        const auto record = recordBytes(r);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    return bytes;
}

} // namespace cas
