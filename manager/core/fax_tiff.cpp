/*
 * Writes fax pages as a multi-page TIFF in one of the CCITT codings, and reads TIFF files back as
 * one-bit pages, or as grey where they are anything else. libtiff works on memory only, through
 * callbacks on a TiffMemory; writeFaxTiff and readFaxTiff do the file access around it. A read
 * goes from readFaxTiff through decodeFaxTiff, which turns grey into ink, and readTiffPages to
 * readPages, which walks the directories. Problems travel as text, empty meaning success, with
 * libtiff's first error preferred over a general phrase. A failed read leaves the page list empty.
 */
#include "manager/core/fax_tiff.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <tiffio.h>

namespace manager {

namespace {

// A TIFF file in memory: read from `in`, or written to `out`.
struct TiffMemory {
    // Only a view: the caller's bytes must outlive the open TIFF.
    std::span<const uint8_t> in;
    // Set means writing, and size() and data() then follow this buffer; null means reading from
    // `in`.
    std::vector<uint8_t>* out = nullptr;
    // May lie past the end after a seek; memoryRead and memoryWrite each deal with that.
    toff_t at = 0;
    std::string message; // libtiff's first error

    size_t size() const { return out ? out->size() : in.size(); }
    const uint8_t* data() const { return out ? out->data() : in.data(); }
};

// Classic TIFF offsets are 32 bits.
constexpr toff_t kMaxTiffBytes = 0xFFFFFFFFu;
// No single buffer libtiff makes for a file may be larger than the largest page needs.
constexpr tmsize_t kMaxTiffAllocation = 256 << 20;

// Gives what is left, so a request for 20 bytes at 90 of 100 returns 10, and one past the end
// returns 0. libtiff takes the short count as a read error.
tsize_t memoryRead(thandle_t h, tdata_t buffer, tsize_t size) {
    auto* m = static_cast<TiffMemory*>(h);
    const toff_t left = m->at < m->size() ? m->size() - m->at : 0;
    const toff_t n = std::min<toff_t>(toff_t(size), left);
    if (n) std::memcpy(buffer, m->data() + m->at, size_t(n));
    m->at += n;
    return tsize_t(n);
}

tsize_t memoryWrite(thandle_t h, tdata_t buffer, tsize_t size) {
    auto* m = static_cast<TiffMemory*>(h);
    // Refuses a file opened for reading and anything past the 32-bit limit. `at` is compared first
    // so that the subtraction cannot wrap.
    if (!m->out || size < 0 || m->at > kMaxTiffBytes || toff_t(size) > kMaxTiffBytes - m->at) return -1;
    const size_t end = size_t(m->at) + size_t(size);
    // Grows only when the write passes the end, since libtiff also goes back to fill in offsets it
    // wrote earlier. A gap left by a seek is filled with zeros.
    if (end > m->out->size()) m->out->resize(end);
    if (size) std::memcpy(m->out->data() + m->at, buffer, size_t(size));
    m->at = end;
    return size;
}

toff_t memorySeek(thandle_t h, toff_t offset, int whence) {
    auto* m = static_cast<TiffMemory*>(h);
    // Offsets from the current place or the end may be negative, wrapped round.
    const toff_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->size() : 0;
    // Unsigned addition undoes the wrapping: at 100, an offset of -20 gives 80.
    m->at = base + offset;
    return m->at;
}

// Nothing to release: the bytes belong to whoever set up the TiffMemory.
int memoryClose(thandle_t) { return 0; }
toff_t memorySize(thandle_t h) { return static_cast<TiffMemory*>(h)->size(); }
// 0 says that mapping is not available, so libtiff uses memoryRead.
int memoryMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void memoryUnmap(thandle_t, tdata_t, toff_t) {}

int keepMessage(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* m = static_cast<TiffMemory*>(user);
    // Only the first error is kept, as later ones are often just its consequences.
    if (m->message.empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        m->message = std::string(module && *module ? module : "TIFF") + ": " + text;
    }
    return 1; // handled: nothing reaches libtiff's default handler (stderr)
}

// Warnings are dropped and kept out of `message`, because readPages and encodeFaxTiff treat any
// text there as failure.
int ignoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The TIFF keeps a pointer to `memory` for its callbacks and error handler, so `memory` must stay
// in place until TIFFClose. The options are only needed for the opening and are freed whether or
// not it worked.
TIFF* openTiff(TiffMemory& memory, const char* mode) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, keepMessage, &memory);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreWarning, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxTiffAllocation);
    TIFF* tiff = TIFFClientOpenExt("fax", mode, &memory, memoryRead, memoryWrite, memorySeek, memoryClose,
                                   memorySize, memoryMap, memoryUnmap, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

std::string failure(const TiffMemory& memory, const char* otherwise) {
    return memory.message.empty() ? otherwise : memory.message;
}

// mh and mr share one compression value; GROUP3OPTIONS tells them apart, both in encodeFaxTiff and
// in readTags.
uint16_t compressionOf(FaxCoding coding) {
    return coding == FaxCoding::mmr ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3;
}

std::string dateTime(std::time_t when) {
    std::tm t{};
    localtime_r(&when, &t);
    // The TIFF date form has 19 characters, plus the closing zero.
    char text[20];
    std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &t);
    return text;
}

// A resolution in dots per inch, 0 when the file gives none that makes sense.
int dotsPerInch(TIFF* tiff, ttag_t tag, uint16_t unit) {
    float value = 0;
    if (!TIFFGetField(tiff, tag, &value) || !std::isfinite(value) || value <= 0) return 0;
    // For example 77 per centimetre times 2.54 is 195.58, rounded to 196. A file that states no
    // absolute unit gives 0.
    const double dpi = unit == RESUNIT_CENTIMETER ? value * 2.54 : unit == RESUNIT_INCH ? value : 0;
    return dpi >= 1 && dpi < 100000 ? int(std::lround(dpi)) : 0;
}

// A text tag that libtiff knows with a plain string value.
std::string textTag(TIFF* tiff, ttag_t tag) {
    const TIFFField* field = TIFFFindField(tiff, tag, TIFF_ASCII);
    char* text = nullptr;
    // For a field that passes a count, TIFFGetField would expect another argument before the text
    // pointer, so such fields are left out. The text belongs to libtiff, hence the returned copy.
    if (!field || TIFFFieldPassCount(field) || !TIFFGetField(tiff, tag, &text) || !text) return "";
    return text;
}

// The page as ink, exactly, when it is one bit per pixel in strips.
bool readBilevel(TIFF* tiff, uint32_t width, uint32_t height, Bitmap& page, bool& failed) {
    // There are three outcomes: false means the page is of another kind and readGrey should try;
    // true means it was read; true with `failed` set means it is of this kind but damaged.
    uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    // This tag has no default in libtiff; a file without it is taken as a fax, where 0 is white.
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISWHITE;
    if (bits != 1 || samples != 1 || TIFFIsTiled(tiff) ||
        (photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_MINISBLACK))
        return false;
    page = Bitmap(int(width), int(height));
    // Scanlines are decoded straight into the bitmap's rows, so their sizes must agree exactly or
    // a row would be overrun.
    if (TIFFScanlineSize64(tiff) != uint64_t(page.stride)) return false;
    // Bits past the width stay clear, so that equal pages have equal bytes.
    const uint8_t lastMask = uint8_t(0xFF << ((8 - width % 8) % 8));
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = page.row(int(y));
        if (TIFFReadScanline(tiff, row, y, 0) < 0) {
            failed = true;
            return true;
        }
        if (photometric == PHOTOMETRIC_MINISBLACK)
            for (int i = 0; i < page.stride; ++i) row[i] = uint8_t(~row[i]);
        // Width 1730 leaves 2 pixels in the last byte, so the mask is 0xC0; width 1728 fills it
        // and the mask is 0xFF. This has to follow the inversion, which turns clear padding into
        // set bits.
        row[page.stride - 1] &= lastMask;
    }
    return true;
}

// Lets libtiff convert whatever it can read to RGBA, four bytes for each pixel; readPages checks
// the size beforehand.
bool readGrey(TIFF* tiff, uint32_t width, uint32_t height, GreyImage& image) {
    std::vector<uint32_t> rgba(size_t(width) * height);
    // The closing 0 tells libtiff to carry on after a decoding error, so success here is not proof
    // of an undamaged page; readPages looks at the message as well.
    if (!TIFFReadRGBAImageOriented(tiff, width, height, rgba.data(), ORIENTATION_TOPLEFT, 0)) return false;
    image = GreyImage{int(width), int(height), std::vector<uint8_t>(rgba.size())};
    for (size_t i = 0; i < rgba.size(); ++i) {
        const uint32_t p = rgba[i];
        // The weights add up to 1000, so white stays 255; pure red gives 255 * 299 / 1000 = 76.
        image.pixels[i] = uint8_t((TIFFGetR(p) * 299 + TIFFGetG(p) * 587 + TIFFGetB(p) * 114) / 1000);
    }
    return true;
}

void readTags(TIFF* tiff, FaxTiffTags& tags) {
    tags.station = textTag(tiff, TIFFTAG_IMAGEDESCRIPTION);
    tags.subaddress = textTag(tiff, TIFFTAG_FAXSUBADDRESS);
    uint16_t compression = COMPRESSION_NONE;
    uint32_t options = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    // The options tag comes with the Group 3 codec, so it is asked for only there. For other
    // compressions `options` stays 0, and whatever is not Group 4 is then reported as mh.
    if (compression == COMPRESSION_CCITTFAX3) TIFFGetField(tiff, TIFFTAG_GROUP3OPTIONS, &options);
    tags.coding = compression == COMPRESSION_CCITTFAX4 ? FaxCoding::mmr
                  : options & GROUP3OPT_2DENCODING    ? FaxCoding::mr
                                                      : FaxCoding::mh;
}

std::string readPages(TIFF* tiff, TiffMemory& memory, size_t maxPages, std::vector<TiffPage>& pages,
                      FaxTiffTags* tags) {
    // Read before the loop moves on, so the tags are those of the first page.
    if (tags) readTags(tiff, *tags);
    do {
        // Tested before a page is decoded: with a limit of 2, a third directory ends the read
        // without its pixels being touched.
        if (pages.size() == maxPages) return kTooManyPages;
        uint32_t width = 0, height = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        // A missing size tag leaves its zero and is refused here, before any page memory is taken.
        if (width == 0 || height == 0 || int64_t(width) * height > kMaxImagePixels) return "TIFF image too large";
        TiffPage page;
        uint16_t unit = RESUNIT_INCH;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
        page.ink.hdpi = dotsPerInch(tiff, TIFFTAG_XRESOLUTION, unit);
        page.ink.vdpi = dotsPerInch(tiff, TIFFTAG_YRESOLUTION, unit);
        bool failed = false;
        page.bilevel = readBilevel(tiff, width, height, page.ink.page, failed);
        if (failed) return failure(memory, "TIFF page cannot be read");
        if (!page.bilevel) {
            // readBilevel may have set up a bitmap before it gave up on the page; it is dropped so
            // that only `grey` holds pixels.
            page.ink.page = Bitmap();
            if (!readGrey(tiff, width, height, page.grey)) return failure(memory, "TIFF page cannot be read");
        }
        // libtiff reports some damage without failing the read.
        if (!memory.message.empty()) return memory.message;
        pages.push_back(std::move(page));
    } while (TIFFReadDirectory(tiff));
    // TIFFReadDirectory returns 0 both after the last page and on a broken directory; the message
    // tells the two apart.
    return memory.message;
}

} // namespace

std::vector<uint8_t> encodeFaxTiff(const std::vector<PcxImage>& pages, const FaxTiffTags& tags,
                                   std::string& problem) {
    problem.clear();
    if (pages.empty()) {
        problem = "a fax file needs a page";
        return {};
    }
    std::vector<uint8_t> out;
    TiffMemory memory;
    memory.out = &out;
    TIFF* tiff = openTiff(memory, "w");
    if (!tiff) {
        problem = failure(memory, "TIFF file cannot be made");
        return {};
    }
    const std::string when = dateTime(tags.when ? tags.when : std::time(nullptr));
    // Every page gets the full set of tags, because TIFFWriteDirectory starts the next page with
    // an empty directory.
    for (size_t i = 0; i < pages.size() && problem.empty(); ++i) {
        const Bitmap& page = pages[i].page;
        if (page.width <= 0 || page.height <= 0) {
            problem = "an empty page";
            break;
        }
        // A page without a resolution is labelled with the fax defaults.
        const int hdpi = pages[i].hdpi > 0 ? pages[i].hdpi : kFaxHdpi;
        const int vdpi = pages[i].vdpi > 0 ? pages[i].vdpi : kFineVdpi;
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(page.width));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(page.height));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        // The compression first: it brings the fax tags with it.
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, compressionOf(tags.coding));
        // Fill bits make each end-of-line code finish on a byte boundary.
        if (tags.coding == FaxCoding::mh) TIFFSetField(tiff, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_FILLBITS);
        if (tags.coding == FaxCoding::mr)
            TIFFSetField(tiff, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS);
        if (tags.coding == FaxCoding::mmr) TIFFSetField(tiff, TIFFTAG_GROUP4OPTIONS, 0);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // The whole page is one strip, which is why a single write to strip 0 below is enough.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(page.height));
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, float(hdpi));
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, float(vdpi));
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        // Page numbers count from 0, followed by the total.
        TIFFSetField(tiff, TIFFTAG_PAGENUMBER, uint16_t(i), uint16_t(pages.size()));
        TIFFSetField(tiff, TIFFTAG_SOFTWARE, "casd");
        TIFFSetField(tiff, TIFFTAG_DATETIME, when.c_str());
        if (!tags.station.empty()) TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, tags.station.c_str());
        if (!tags.subaddress.empty()) TIFFSetField(tiff, TIFFTAG_FAXSUBADDRESS, tags.subaddress.c_str());
        TIFFSetField(tiff, TIFFTAG_CLEANFAXDATA, CLEANFAXDATA_CLEAN);
        // The coder may work in place.
        std::vector<uint8_t> rows(page.bits);
        if (TIFFWriteEncodedStrip(tiff, 0, rows.data(), tmsize_t(rows.size())) < 0 || !TIFFWriteDirectory(tiff))
            problem = failure(memory, "TIFF page cannot be written");
    }
    // Closing may still write to `out` or report an error, so it comes before the message is
    // examined. The results of TIFFSetField are not tested one by one; the errors it reports show
    // up in the message too.
    TIFFClose(tiff);
    if (problem.empty() && !memory.message.empty()) problem = memory.message;
    if (!problem.empty()) return {};
    return out;
}

std::string writeFaxTiff(const std::string& path, const std::vector<PcxImage>& pages, const FaxTiffTags& tags) {
    std::string problem;
    // Encoding comes before the file is opened, so pages that cannot be encoded leave an existing
    // file as it was.
    const std::vector<uint8_t> bytes = encodeFaxTiff(pages, tags, problem);
    if (!problem.empty()) return problem;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return path + ": " + std::strerror(errno);
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes; the loop goes on from `done`, and an
        // interrupted call is repeated.
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    // Taken before close(), which may change errno. EIO stands in when the write stopped short and
    // errno is zero.
    const int error = done == bytes.size() ? 0 : errno ? errno : EIO;
    // close() comes first in the test so that the descriptor is released after a failed write too.
    // Its own failure counts, as some file systems report write errors only then; an earlier write
    // error takes precedence.
    if (close(fd) != 0 || error) return path + ": " + std::strerror(error ? error : errno);
    return "";
}

// Keeps grey pages grey, for callers that want to do their own conversion. `tags` may be null, and
// may already be filled in when a later page fails.
std::string readTiffPages(std::span<const uint8_t> bytes, size_t maxPages, std::vector<TiffPage>& pages,
                          FaxTiffTags* tags) {
    pages.clear();
    TiffMemory memory;
    memory.in = bytes;
    // "m": no mapping; the bytes are in memory already.
    TIFF* tiff = openTiff(memory, "rm");
    if (!tiff) return failure(memory, "TIFF cannot be read");
    std::string problem = readPages(tiff, memory, maxPages, pages, tags);
    TIFFClose(tiff);
    // Pages read before the problem are thrown away, so a caller gets the whole document or
    // nothing.
    if (!problem.empty()) pages.clear();
    return problem;
}

std::string decodeFaxTiff(std::span<const uint8_t> bytes, size_t maxPages, std::vector<PcxImage>& pages,
                          FaxTiffTags* tags) {
    pages.clear();
    std::vector<TiffPage> read;
    if (std::string problem = readTiffPages(bytes, maxPages, read, tags); !problem.empty()) return problem;
    for (TiffPage& page : read) {
        if (!page.bilevel) {
            // Only the bitmap is replaced; the resolution readPages put into `ink` stays.
            page.ink.page = Bitmap(page.grey.width, page.grey.height);
            for (int y = 0; y < page.grey.height; ++y)
                for (int x = 0; x < page.grey.width; ++x)
                    if (page.grey.pixels[size_t(y) * size_t(page.grey.width) + size_t(x)] < 128)
                        page.ink.page.set(x, y);
        }
        // `read` is local and not used again, so the pixels are moved rather than copied.
        pages.push_back(std::move(page.ink));
    }
    return "";
}

std::string readFaxTiff(const std::string& path, size_t maxPages, std::vector<PcxImage>& pages, FaxTiffTags* tags) {
    pages.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return path + ": " + std::strerror(errno);
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    ssize_t n = 0;
    // Ends at the end of the file (0) or on an error other than an interruption; an interrupted
    // read adds nothing and is tried again.
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    // Saved before close(), which may overwrite errno.
    const int error = n < 0 ? errno : 0;
    close(fd);
    if (error) return path + ": " + std::strerror(error);
    return decodeFaxTiff(bytes, maxPages, pages, tags);
}

} // namespace manager
