/*
 * Tells a document's type from its first bytes or, where there is only a name, from the extension,
 * and tests type codes for being modern or known at all.
 */
#include "common/cas/document_kind.h"

#include "common/cas/records.h"

#include <cstring>
#include <utility>

namespace cas {

namespace {

struct Signature {
    std::string_view bytes;
    uint8_t type;
};

using namespace std::string_view_literals;
// The sv suffix keeps the NULs inside the TIFF signatures, so "II*\0" is compared as four bytes,
// not three.
constexpr Signature kSignatures[] = {
    {"\xB1\x68\xDE\x3A"sv, kFileDcx},
    {"%PDF-"sv, kFilePdf},
    {"%!"sv, kFilePostScript},
    {"\x89PNG\r\n\x1A\n"sv, kFilePng},
    {"\xFF\xD8\xFF"sv, kFileJpeg},
    {"II*\0"sv, kFileTiff},
    {"MM\0*"sv, kFileTiff},
};

} // namespace

std::optional<uint8_t> signatureFileType(std::span<const uint8_t> start) {
    // A start shorter than a signature cannot match it: two bytes can show PostScript but not PDF.
    for (const Signature& s : kSignatures)
        if (start.size() >= s.bytes.size() && std::memcmp(start.data(), s.bytes.data(), s.bytes.size()) == 0)
            return s.type;
    // PCX has only its manufacturer byte to show.
    if (!start.empty() && start[0] == 0x0A) return kFilePcx;
    return std::nullopt;
}

// Matching is case-sensitive, so "A.pdf" comes out as text; "A.PCX.PDF" is PCX because the endings
// are tried last.
uint8_t nameFileType(std::string_view name) {
    // PCX and DCX anywhere in the name, as the old programs had it; the others by the ending.
    if (name.find(".PCX") != std::string_view::npos) return kFilePcx;
    if (name.find(".DCX") != std::string_view::npos) return kFileDcx;
    constexpr std::pair<std::string_view, uint8_t> kEndings[] = {
        {".PDF", kFilePdf},  {".PS", kFilePostScript}, {".PNG", kFilePng}, {".JPG", kFileJpeg},
        {".JPEG", kFileJpeg}, {".TIF", kFileTiff},      {".TIFF", kFileTiff}};
    for (const auto& [ending, type] : kEndings)
        if (name.ends_with(ending)) return type;
    return kFileAscii;
}

bool isModernDocument(uint8_t t) {
    return t == kFilePdf || t == kFilePostScript || t == kFilePng || t == kFileJpeg || t == kFileTiff;
}

// Printer text is accepted here although neither function above returns it.
bool knownFileType(uint8_t t) {
    return t == kFileAscii || t == kFilePcx || t == kFileDcx || t == kFilePrinterText || isModernDocument(t);
}

} // namespace cas
