// Fax pages as a glue page file (layout in common/cas/gluefile.h): each page is its header, one
// band per stretch of rows with ink, and the end opcode; white stretches between bands cost
// nothing, and each row is coded only up to its last byte of ink.
#pragma once

#include "manager/core/pagefile.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace manager {

// The widest row a reader's 256-byte row buffer takes whose PackBits code still fits the
// row's length byte.
constexpr int kMaxGlueRowBytes = 252;
// Page sizes are signed words, file positions signed 32-bit numbers.
constexpr int kMaxGlueRows = 0x7FFF;
constexpr uint64_t kMaxGlueBytes = 0x7FFFFFFF;

// Empty on success with `out` holding the file, else why the pages cannot be written (and
// `out` empty): no pages, a page too wide or too long, or a file too large.
std::string writeGlue(std::span<const Bitmap> pages, std::vector<uint8_t>& out);

} // namespace manager
