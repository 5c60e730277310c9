/*
 * Decodes fax files into pages and writes pages out as a PDF built in memory. Bytes with the DCX
 * signature are cut into their PCX parts, and other input is taken as a single PCX. The PDF grows
 * in one byte vector: objects are appended in number order and the offset of each is noted as it
 * starts, because the cross-reference table at the end is made from those offsets. Object numbers
 * are worked out beforehand, so the order of appending must not change.
 */
#include "manager/core/pdf_export.h"

#include <cstdio>
#include <string>
#include <zlib.h>

namespace manager {

namespace {

std::vector<uint8_t> deflate(const Bitmap& page) {
    uLongf size = compressBound(uLong(page.bits.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, page.bits.data(), uLong(page.bits.size()), Z_BEST_COMPRESSION) != Z_OK)
        return {};
    // compressBound gave the worst case; compress2 has since put the real length in size.
    out.resize(size);
    return out;
}

std::string points(int dots, int dpi) {
    char text[32];
    // 1728 dots at 204 dpi give "609.88", and 2200 rows at 196 dpi give "808.16".
    std::snprintf(text, sizeof text, "%.2f", double(dots) * 72.0 / dpi);
    return text;
}

} // namespace

std::string faxFilePages(std::span<const uint8_t> bytes, std::vector<PcxImage>& pages) {
    std::vector<std::span<const uint8_t>> parts;
    if (isDcx(bytes)) {
        if (std::string problem = dcxPages(bytes, parts); !problem.empty()) return problem;
    } else {
        parts.push_back(bytes);
    }
    // Decoding stops at the first bad page, so after a problem `pages` is full length but only
    // partly filled.
    pages.resize(parts.size());
    for (size_t i = 0; i < parts.size(); ++i)
        if (std::string problem = decodePcx(parts[i], pages[i]); !problem.empty()) return problem;
    return "";
}

std::vector<uint8_t> pagesAsPdf(const std::vector<PcxImage>& pages) {
    std::vector<uint8_t> pdf;
    std::vector<size_t> offsets; // of objects 1..n
    auto append = [&](const std::string& text) { pdf.insert(pdf.end(), text.begin(), text.end()); };
    auto object = [&](const std::string& body) {
        // The offset is noted before the text goes in, and the count of offsets is then the
        // object's number.
        offsets.push_back(pdf.size());
        append(std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n");
    };
    append("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    // Objects: 1 catalogue, 2 page tree, then page, contents and image for each page.
    std::string kids;
    // Each page takes three objects, so the pages themselves are 3, 6, 9 and so on.
    for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(3 + 3 * i) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Count " + std::to_string(pages.size()) + " /Kids [" + kids + "] >>");
    for (size_t i = 0; i < pages.size(); ++i) {
        const Bitmap& page = pages[i].page;
        const int hdpi = pages[i].hdpi > 0 ? pages[i].hdpi : kFaxHdpi;
        const int vdpi = pages[i].vdpi > 0 ? pages[i].vdpi : kFineVdpi;
        const std::string w = points(page.width, hdpi), h = points(page.height, vdpi);
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h + "] /Contents " +
               std::to_string(4 + 3 * i) + " 0 R /Resources << /XObject << /Page " + std::to_string(5 + 3 * i) +
               " 0 R >> >> >>");
        // An image fills a one by one square, which the matrix stretches to the page's size in
        // points.
        const std::string drawing = "q " + w + " 0 0 " + h + " 0 0 cm /Page Do Q";
        object("<< /Length " + std::to_string(drawing.size()) + " >>\nstream\n" + drawing + "\nendstream");
        // A set bit is ink: decoded so that 1 is black.
        const std::vector<uint8_t> packed = deflate(page);
        offsets.push_back(pdf.size());
        append(std::to_string(offsets.size()) + " 0 obj\n<< /Type /XObject /Subtype /Image /Width " +
               std::to_string(page.width) + " /Height " + std::to_string(page.height) +
               " /ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0] /Filter /FlateDecode /Length " +
               std::to_string(packed.size()) + " >>\nstream\n");
        pdf.insert(pdf.end(), packed.begin(), packed.end());
        append("\nendstream\nendobj\n");
    }
    const size_t xref = pdf.size();
    append("xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n");
    for (size_t at : offsets) {
        // A table entry is exactly 20 bytes, line end included, as PDF readers seek by it.
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
        append(line);
    }
    append("trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n");
    return pdf;
}

} // namespace manager
