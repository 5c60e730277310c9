/*
 * Writes control files to bytes, reads them back, and checks both the parsed fields and the raw
 * offsets. A file is a 383-byte header, then the cover text with its NUL if there is a cover, then
 * records of 128 bytes. The 16-bit value at 0x0A says where the records begin, and the reader
 * depends on it. The fault cases all start from one good file and damage or extend a copy of it.
 */
#include "common/cas/control_file.h"

#include <gtest/gtest.h>

namespace cas {
namespace {

FileTransferRecord document(const char* path, uint8_t type) {
    FileTransferRecord r{};
    r.fileType = type;
    setField(r.path, path);
    return r;
}

TEST(ControlFile, AJobIsHeaderCoverAndRecordsAndReadsBackAsWritten) {
    ControlFile job;
    job.header.eventType = kEventSend;
    job.header.fileCount = 2;
    job.header.coverPage = 1;
    setField(job.header.phoneNumber, "9,555-0102");
    job.setCoverText("hi");
    job.records = {document("C:\\FAX\\LETTER.TXT", kFileAscii), document("*LOGO.PCX", kFilePcx)};
    const std::vector<uint8_t> bytes = writeControlFile(job);
    // The header takes 383 bytes, "hi" with its NUL 3 and the two records 256, so 642 in all.
    ASSERT_EQ(bytes.size(), 386u + 2 * 128);
    EXPECT_EQ(loadLe16(&bytes[0x0A]), 386); // the first record follows the text and its NUL
    EXPECT_EQ(bytes[383], 'h');
    EXPECT_EQ(bytes[385], 0);
    EXPECT_EQ(bytes[386 + 0x0F], 'C');
    // Writing leaves job.header as it was, so this length lacks the 3 cover bytes. The header read
    // back carries offset 386 and gives the full size.
    EXPECT_EQ(controlFileLength(job.header), 383u + 2 * 128); // the offset is the writer's

    ControlFile read;
    ASSERT_EQ(readControlFile(bytes, read), ControlFileFault::None);
    EXPECT_EQ(read.coverText(), "hi");
    EXPECT_EQ(fieldText(read.header.phoneNumber), "9,555-0102");
    ASSERT_EQ(read.records.size(), 2u);
    EXPECT_EQ(fieldText(read.records[1].path), "*LOGO.PCX");
    EXPECT_EQ(controlFileLength(read.header), bytes.size());
}

TEST(ControlFile, APollHasNoCoverAndAJobWithoutFilesOneEmptyRecordItDoesNotCount) {
    ControlFile poll;
    poll.header.eventType = kEventPolledReceive;
    poll.clearCover();
    const std::vector<uint8_t> pollBytes = writeControlFile(poll);
    ASSERT_EQ(pollBytes.size(), 383u);
    // Without a cover not even a NUL is written, so the record offset is the header size itself.
    EXPECT_EQ(loadLe16(&pollBytes[0x08]), 0);
    EXPECT_EQ(loadLe16(&pollBytes[0x0A]), 383);

    ControlFile empty;
    // An empty text is still a cover of one NUL, which moves the record to 384. fileCount is not
    // set, so the reader returns no records although 128 bytes of one are present.
    empty.setCoverText("");
    empty.records.resize(1);
    const std::vector<uint8_t> bytes = writeControlFile(empty);
    ASSERT_EQ(bytes.size(), 384u + 128);
    ControlFile read;
    ASSERT_EQ(readControlFile(bytes, read), ControlFileFault::None);
    EXPECT_TRUE(read.records.empty());
    EXPECT_EQ(read.coverText(), "");

    ControlFile tooLong;
    tooLong.cover.assign(0x10000, 'x');
    EXPECT_TRUE(writeControlFile(tooLong).empty()); // the record offset could not say where
}

TEST(ControlFile, LayoutFaults) {
    ControlFile job;
    job.header.fileCount = 2;
    job.setCoverText("cover");
    job.records.resize(2);
    // This is 383 + 6 + 256 = 645 bytes, with the records at 389. Cutting 64 bytes leaves 192
    // after that offset, too few for the two records the header counts.
    const std::vector<uint8_t> good = writeControlFile(job);
    auto withOffset = [&](uint16_t offset) {
        std::vector<uint8_t> b = good;
        storeLe16(&b[0x0A], offset);
        return b;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        ControlFileFault fault;
    };
    std::vector<uint8_t> longer = good;
    longer.resize(good.size() + 100, 0xEE);
    const Case cases[] = {
        {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 382),
         ControlFileFault::ShortHeader},
        {"records inside the header", withOffset(300), ControlFileFault::BadRecordOffset},
        {"records past the end", withOffset(uint16_t(good.size() + 1)), ControlFileFault::BadRecordOffset},
        {"half a record short", std::vector<uint8_t>(good.begin(), good.end() - 64),
         ControlFileFault::MissingRecords},
        {"bytes after the records", longer, ControlFileFault::None},
    };
    for (const Case& c : cases) {
        ControlFile read;
        EXPECT_EQ(readControlFile(c.bytes, read), c.fault) << c.name;
    }
}

} // namespace
} // namespace cas
