// Fax pages as a PDF file: one page per fax page, its size from the page's resolution, the dots
// kept as a one-bit image, compressed.
#pragma once

#include "manager/core/pagefile.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace manager {

// Pages without a resolution are taken as fine ones.
std::vector<uint8_t> pagesAsPdf(const std::vector<PcxImage>& pages);

// The pages of a PCX or DCX file as they are; empty on success, else what is wrong.
std::string faxFilePages(std::span<const uint8_t> bytes, std::vector<PcxImage>& pages);

} // namespace manager
