// Fuzz target of what the manager reads from submitted files. The first byte picks the reader:
//   0: the control file check (both with and without records) and the dial string it names
//   1: a PCX page, decoded, fitted to fax pages at both resolutions and coded again
//   2: a DCX file, its pages decoded and fitted
//   3: text set as fax pages (the rest's first byte: bit 0 = 132 columns) and as a cover text
// Whatever the first byte, a rest that starts as a PNG, JPEG or TIFF file goes to the image readers
// (a TIFF to the fax file reader and writer too),
// and one that starts as a PDF or PostScript file to the interpreter, in the renderer child as the
// manager runs it (with a short deadline, so that a loop costs little).
#include "common/cas/document_kind.h"
#include "manager/core/control_file.h"
#include "manager/core/document_child.h"
#include "manager/core/documents.h"
#include "manager/core/fax_tiff.h"
#include "manager/core/pagefile.h"
#include "manager/core/render.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

void pages(const manager::PcxImage& image) {
    // Large pictures are decoded, not drawn: drawing them costs time, not coverage.
    if (uint64_t(image.page.width) * uint64_t(image.page.height) > (uint64_t(1) << 22)) return;
    for (int vdpi : {manager::kFineVdpi, manager::kStandardVdpi}) {
        const std::vector<manager::Bitmap> fitted = manager::fitToPages(image, vdpi);
        require(int(fitted.size()) == manager::fittedPageCount(image));
        for (const manager::Bitmap& page : fitted) {
            require(page.width == manager::kFaxWidth);
            require(page.height <= manager::kMaxImagePages * manager::pageRows(vdpi));
        }
        manager::PcxImage back;
        require(manager::decodePcx(manager::encodePcx(fitted[0], manager::kFaxHdpi, vdpi), back).empty());
        require(back.page.bits == fitted[0].bits);
        manager::Bitmap logo = manager::fitInBox(image, 800, 300, vdpi);
        require(logo.width <= 800 && logo.height <= 300);
    }
}

constexpr size_t kMostPages = 4;

// The count made on submission is the count drawn.
void sameReading(const std::string& countProblem, size_t counted, const std::string& drawProblem,
                 const std::vector<manager::Bitmap>& drawn) {
    require(drawProblem == countProblem);
    if (!countProblem.empty()) return;
    require(drawn.size() == counted && counted <= kMostPages);
    for (const manager::Bitmap& page : drawn)
        require(page.width == manager::kFaxWidth && page.height <= manager::kStandardPageRows);
}

void images(std::span<const uint8_t> bytes, uint8_t type) {
    size_t counted = 0;
    const std::string problem = manager::countModernPages(bytes, type, kMostPages, counted);
    std::vector<manager::Bitmap> drawn;
    sameReading(problem, counted,
                manager::renderModernDocument(bytes, type, manager::kStandardVdpi, kMostPages, drawn), drawn);
}

// A TIFF read as a fax file writes back, in its own coding, and reads again as the same pages.
void faxImage(std::span<const uint8_t> bytes) {
    std::vector<manager::PcxImage> pages;
    manager::FaxTiffTags tags;
    if (!manager::decodeFaxTiff(bytes, 4, pages, &tags).empty()) return;
    uint64_t pixels = 0;
    for (const manager::PcxImage& p : pages) pixels += uint64_t(p.page.width) * uint64_t(p.page.height);
    if (pixels > (uint64_t(1) << 22)) return;
    std::string problem;
    const std::vector<uint8_t> again = manager::encodeFaxTiff(pages, tags, problem);
    require(problem.empty());
    std::vector<manager::PcxImage> back;
    require(manager::decodeFaxTiff(again, 4, back).empty() && back.size() == pages.size());
    for (size_t i = 0; i < pages.size(); ++i) require(back[i].page.bits == pages[i].page.bits);
}

bool stoppedAtItsLimits(const std::string& problem) {
    return problem.find("seconds and was stopped") != std::string::npos ||
           problem.find("seconds of processor time") != std::string::npos;
}

void interpreted(std::span<const uint8_t> bytes, uint8_t type) {
    manager::RenderLimits limits;
    limits.seconds = 2;
    limits.memoryMb = 512;
    limits.program = SUITE_BIN_DIR "/casd-render";
    size_t counted = 0;
    const std::string problem = manager::countInChild(limits, bytes, type, kMostPages, counted);
    std::vector<manager::Bitmap> drawn;
    const std::string drawProblem =
        manager::renderInChild(limits, bytes, type, manager::kStandardVdpi, kMostPages, drawn);
    // Close to the deadline, one of the two may make it and the other not.
    if (stoppedAtItsLimits(problem) || stoppedAtItsLimits(drawProblem)) return;
    sameReading(problem, counted, drawProblem, drawn);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    const std::optional<uint8_t> kind =
        cas::signatureFileType(rest.first(std::min(rest.size(), cas::kDocumentSignatureBytes)));
    if (kind == cas::kFilePng || kind == cas::kFileJpeg || kind == cas::kFileTiff) {
        images(rest, *kind);
        if (kind == cas::kFileTiff) faxImage(rest);
        return 0;
    }
    if (kind == cas::kFilePdf || kind == cas::kFilePostScript) {
        interpreted(rest, *kind);
        return 0;
    }
    switch (data[0] % 4) {
    case 0: {
        manager::ControlFile cf;
        for (bool withRecords : {true, false}) {
            if (manager::parseControlFile(rest, withRecords, cf) != 0) continue;
            require(cf.records.size() == cf.header.fileCount.get());
            require(cf.coverText().size() < cf.cover.size() || cf.cover.empty());
            const std::string phone = cas::fieldText(cf.header.phoneNumber);
            const manager::Dialled d = manager::analyseDialString(phone);
            require(!d.valid || !d.digits.empty() || !d.name.empty());
            manager::checkFaxNumber(phone);
        }
        break;
    }
    case 1: {
        manager::PcxImage image;
        if (manager::decodePcx(rest, image).empty()) pages(image);
        break;
    }
    case 2: {
        std::vector<std::span<const uint8_t>> parts;
        if (!manager::dcxPages(rest, parts).empty()) break;
        require(!parts.empty() && parts.size() <= manager::kMaxDcxPages);
        for (size_t i = 0; i < parts.size() && i < 4; ++i) {
            manager::PcxImage image;
            if (manager::decodePcx(parts[i], image).empty()) pages(image);
        }
        break;
    }
    default: {
        static manager::Renderer renderer;
        const bool wide = !rest.empty() && (rest[0] & 1);
        const manager::TextPages text = manager::paginateText(rest, wide);
        require(!text.empty());
        for (const auto& page : text) {
            require(int(page.size()) <= manager::textGeometry(wide).linesPerPage);
            for (const std::string& line : page)
                require(int(line.size()) <= manager::textGeometry(wide).columns);
        }
        require(renderer.ready().empty());
        for (size_t i = 0; i < text.size() && i < 2; ++i)
            require(renderer.textPage(text[i], wide, manager::kStandardVdpi).height ==
                    manager::kStandardPageRows);
        manager::CoverFields cover;
        cover.text.assign(rest.begin(), rest.end());
        cover.destination = cover.text.substr(0, 40);
        require(int(renderer.cover(cover, manager::kStandardVdpi).size()) ==
                manager::coverPageCount(cover.text));
        break;
    }
    }
    return 0;
}
