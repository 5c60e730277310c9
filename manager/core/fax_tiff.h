// Fax pages as TIFF class F files: one multi-page file per fax, the pages coded as on the line
// (one- or two-dimensional Group 3, or Group 4), with the resolution and the far station's
// identity in tags. Reading takes any TIFF that libtiff decodes; its messages are kept for the
// caller, never printed.
#pragma once

#include "manager/core/documents.h"
#include "manager/core/pagefile.h"

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <vector>

namespace manager {

// How the pages are coded: modified Huffman (Group 3 one-dimensional), modified READ (Group 3
// two-dimensional), modified modified READ (Group 4).
enum class FaxCoding : uint8_t { mh, mr, mmr };

// What a fax file says besides its pages.
struct FaxTiffTags {
    FaxCoding coding = FaxCoding::mmr;
    std::string station;    // the far end's station identity (ImageDescription)
    std::string subaddress; // the subaddress the fax was sent to, when it had one (FaxSubAddress)
    std::time_t when = 0;   // DateTime of every page; 0 means now
};

// A fax file's pages with the resolution of each (pages without one are written as 204 by 196
// dpi) as the bytes of a TIFF class F file; empty with `problem` set when libtiff refuses.
std::vector<uint8_t> encodeFaxTiff(const std::vector<PcxImage>& pages, const FaxTiffTags& tags, std::string& problem);
// The same written to `path` (replaced when it exists); empty on success, else what is wrong.
std::string writeFaxTiff(const std::string& path, const std::vector<PcxImage>& pages, const FaxTiffTags& tags);

// One page of a TIFF as read: a bilevel page exactly (`ink` with its resolution in dpi, 0 when
// the file gives none); any other page through libtiff's colour reader as grey.
struct TiffPage {
    bool bilevel = false;
    PcxImage ink;
    GreyImage grey;
};

// Every page of a TIFF held in memory. Empty on success, else what is wrong (libtiff's own
// message where it has one): a page over kMaxImagePixels, more than `maxPages` pages
// (kTooManyPages), or a file cut short or malformed. On failure `pages` is empty. `tags`, when
// given, gets the first page's station, subaddress and coding (`when` is left alone).
std::string readTiffPages(std::span<const uint8_t> bytes, size_t maxPages, std::vector<TiffPage>& pages,
                          FaxTiffTags* tags = nullptr);

// A fax file read back as ink pages with their resolution; pages that are not bilevel are
// made ink where they are dark.
std::string decodeFaxTiff(std::span<const uint8_t> bytes, size_t maxPages, std::vector<PcxImage>& pages,
                          FaxTiffTags* tags = nullptr);
std::string readFaxTiff(const std::string& path, size_t maxPages, std::vector<PcxImage>& pages,
                        FaxTiffTags* tags = nullptr);

} // namespace manager
