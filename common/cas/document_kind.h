// What kind of document a file is, told by its first bytes, so that the programs that write
// control files and the manager that checks them agree.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace cas {

// Bytes of a file's start that decide its kind.
constexpr size_t kDocumentSignatureBytes = 8;

// The file type of a document with a signature (PCX, DCX, PDF, PostScript, PNG, JPEG, TIFF);
// nothing for text, which is told apart by its whole content.
std::optional<uint8_t> signatureFileType(std::span<const uint8_t> start);

// The file type a server-held file's name suggests (by its extension); text when none fits.
uint8_t nameFileType(std::string_view upperName);

// True for the kinds the manager renders through an image or page-description reader.
bool isModernDocument(uint8_t fileType);
bool knownFileType(uint8_t fileType);

} // namespace cas
