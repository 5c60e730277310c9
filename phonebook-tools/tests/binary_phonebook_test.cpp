/*
 * Checks that the binary phonebook reader takes apart a well-formed file and reports each kind of
 * damage as its own error, and that store requests come out byte for byte as expected. The file
 * tests describe a book, turn it into bytes with the writer, damage the bytes where needed and
 * save them under a DOS path. The reader then has to open the file and read the header first,
 * because the header's table gives the record positions. The request tests touch no file.
 */
#include "phonebook-tools/binary_phonebook.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "common/cas/phonebook_items.h"
#include "host/dos/dos.h"
#include "phonebook-tools/binary_import.h"
#include "phonebook-tools/tests/pb_writer.h"

namespace pbtools {
namespace {

class BinaryPhonebookTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time out of each other's folder.
        dir = std::filesystem::temp_directory_path() / ("pbfile-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string save(const std::vector<uint8_t>& bytes) {
        std::filesystem::path p = dir / "TEST.PB";
        // The stream is a temporary, so the file is written out and closed before its path is
        // returned.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return dos::dosPathOf(p.string());
    }
    std::filesystem::path dir;
};

TEST_F(BinaryPhonebookTest, ReadsHeaderRecordsAndMembers) {
    pbtest::PbBook book;
    book.variableFields = 3;
    // The records sit in slots 0 and 5, so the slots between them stay 0 in the table although the
    // records follow each other in the file.
    book.records = {{0, 1, "Alpha", "555-0100", 1, {}, 0}, {5, 2, "Team", "", 0, {0, 7}, 0}};
    BinaryPhonebook file;
    ASSERT_EQ(file.open(save(pbtest::writePb(book))), dos::kOk);
    PbHeader header;
    ASSERT_EQ(file.readHeader(header), PbError::None);
    EXPECT_EQ(header.major, 1);
    EXPECT_EQ(header.minor, 5);
    EXPECT_EQ(header.records, 2);
    EXPECT_EQ(header.variableFields, 3);
    EXPECT_EQ(header.table[0], kPbHeaderSize);
    EXPECT_EQ(header.table[1], 0u);
    PbRecord record;
    ASSERT_EQ(file.readRecord(header.table[0], record), PbError::None);
    EXPECT_EQ(record.kind, kPbKindPhone);
    EXPECT_EQ(record.name, "Alpha");
    EXPECT_EQ(record.fax, "555-0100");
    EXPECT_EQ(record.binaryFlag, 1);
    ASSERT_EQ(file.readRecord(header.table[5], record), PbError::None);
    EXPECT_EQ(record.kind, kPbKindGroup);
    EXPECT_EQ(record.members, (std::vector<uint16_t>{0, 7}));
}

TEST_F(BinaryPhonebookTest, DamagedFilesAreRefusedNotRead) {
    BinaryPhonebook file;
    PbHeader header;
    PbRecord record;

    // A text file starting with AB.
    ASSERT_EQ(file.open(save({'A', 'B', 'C', '\n'})), dos::kOk);
    EXPECT_EQ(file.readHeader(header), PbError::BadSignature);
    // The signature is read low byte first: 'A' is 0x41 and 'B' is 0x42, which gives 0x4241.
    EXPECT_EQ(header.signature, 0x4241);

    // The right signature on a file that ends inside the header.
    std::vector<uint8_t> bytes = pbtest::writePb({});
    bytes.resize(100);
    ASSERT_EQ(file.open(save(bytes)), dos::kOk);
    EXPECT_EQ(file.readHeader(header), PbError::ShortHeader);

    // A record position past the end, and a record that starts inside the file but ends outside.
    pbtest::PbBook book;
    book.records = {{0, 1, "Alpha", "1", 0, {}, 0}, {1, 2, "Team", "", 0, {0, 1, 2}, 0}};
    bytes = pbtest::writePb(book);
    ASSERT_EQ(file.open(save(bytes)), dos::kOk);
    ASSERT_EQ(file.readHeader(header), PbError::None);
    // The file has 4160 + 87 + 87 + 6 = 4340 bytes. Position 4350 is outside; 4290 is inside, but
    // its record would end at 4377.
    EXPECT_EQ(file.readRecord(uint32_t(bytes.size()) + 10, record), PbError::RecordPastEnd);
    EXPECT_EQ(file.readRecord(uint32_t(bytes.size()) - 50, record), PbError::RecordPastEnd);
    // Adding 87 to this position in 32 bits wraps round to 71, which would look like a place
    // inside the file.
    EXPECT_EQ(file.readRecord(0xFFFFFFF0u, record), PbError::RecordPastEnd);

    // The member list cut short by the end of the file.
    bytes.resize(bytes.size() - 1);
    ASSERT_EQ(file.open(save(bytes)), dos::kOk);
    ASSERT_EQ(file.readHeader(header), PbError::None);
    EXPECT_EQ(file.readRecord(header.table[0], record), PbError::None);
    // Team's record ends at 4334 and its three members need 6 bytes, but only 5 are left.
    EXPECT_EQ(file.readRecord(header.table[1], record), PbError::MembersCutShort);
}

TEST(BinaryStoreRequests, PhoneAndGroupWithTheUpdateIdLast) {
    using Bytes = std::vector<uint8_t>;
    // The length 0x0B is the 12 bytes that follow less the name's NUL. Without an update id the
    // request has no 0xC5 item.
    EXPECT_EQ(
        buildGroupStoreRequest("G", 1, std::nullopt),
        (Bytes{0xE3, 0x0B, 0x00, 0xC6, 0x02, 'G', 0x00, 0xC1, 0x02, 0x02, 0x00, 0xCE, 0x02, 0x01, 0x00}));
    const Bytes phone{0xE3, 0x19, 0x00,                        // 27 bytes less 2 NULs
                      0xE6, 0x03, 0x00, 0xCA, 0x02, '5', 0x00, // fax number only
                      0xCC, 0x02, 0x01, 0x00,                  // binary file transfer flag
                      0xC6, 0x02, 'P',  0x00,                  // name
                      0xC1, 0x02, 0x01, 0x00,                  // phone entry
                      0xCE, 0x02, 0x00, 0x00,                  // visibility
                      0xC5, 0x02, 0x34, 0x12};                 // id of the update, last
    EXPECT_EQ(buildPhoneStoreRequest("P", "5", 1, 0, 0x1234), phone);
}

} // namespace
} // namespace pbtools
