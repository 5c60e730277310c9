// Telling a document's kind from its first bytes and a server file's kind from its name.
#include "common/cas/document_kind.h"
#include "common/cas/records.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DocumentKind, SignaturesNameTheKind) {
    using namespace std::string_literals;
    // The s suffix keeps the NUL bytes inside the DCX and TIFF starts; a string built from a plain
    // literal would end at the first one.
    const struct {
        std::string start;
        std::optional<uint8_t> type;
    } cases[] = {
        {"\x0A\x05\x01\x01"s, cas::kFilePcx},
        {"\xB1\x68\xDE\x3A\0\0\0\0"s, cas::kFileDcx},
        {"%PDF-1.7\n"s, cas::kFilePdf},
        {"%!PS-Adobe-3.0"s, cas::kFilePostScript},
        {"\x89PNG\r\n\x1A\n"s, cas::kFilePng},
        {"\x89PNG\r\n"s, std::nullopt}, // cut short
        {"\xFF\xD8\xFF\xE0"s, cas::kFileJpeg},
        {"II*\0\x08\0\0\0"s, cas::kFileTiff},
        {"MM\0*\0\0\0\x08"s, cas::kFileTiff},
        {"Dear Bob,"s, std::nullopt},
        {""s, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.start.data());
        // The span takes its length from the string, so the cut PNG start and the empty input
        // arrive as short as they are and must give no type.
        EXPECT_EQ(cas::signatureFileType(std::span(bytes, c.start.size())), c.type) << c.start;
    }
}

// A .PCX before a later extension still decides, so LOGO.PCX.TXT is not text. The letters PDF
// without a dot in front do not count, and a name with no extension falls back to ASCII.
TEST(DocumentKind, ServerFileNamesKeepTheOldRuleForPcxAndDcx) {
    EXPECT_EQ(cas::nameFileType("*LOGO.PCX.TXT"), cas::kFilePcx);
    EXPECT_EQ(cas::nameFileType("*PAGES.DCX"), cas::kFileDcx);
    EXPECT_EQ(cas::nameFileType("*REPORT.PDF"), cas::kFilePdf);
    EXPECT_EQ(cas::nameFileType("*PHOTO.JPEG"), cas::kFileJpeg);
    EXPECT_EQ(cas::nameFileType("*SCAN.TIF"), cas::kFileTiff);
    EXPECT_EQ(cas::nameFileType("*PDF.TXT"), cas::kFileAscii);
    EXPECT_EQ(cas::nameFileType("*NOTES"), cas::kFileAscii);
}

} // namespace
