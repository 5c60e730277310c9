/*
 * Turns a document's bytes into fax pages, or only counts them. PDF and PostScript are staged as a
 * file in a scratch directory and run through Ghostscript, first to count the pages and then to
 * draw them in batches that are read back as bitmaps. PNG, JPEG and TIFF are decoded to grey
 * images, and each is scaled to the fax width and dithered to ink. Problems travel back as text,
 * an empty string meaning success. Ghostscript runs share one loaded library and the process-wide
 * TMPDIR, so a lock lets them through one at a time.
 */
#include "manager/core/documents.h"

#include "common/cas/records.h"
#include "manager/core/fax_tiff.h"
#include "manager/core/whole_io.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

#include <ghostscript/gserrors.h>
#include <ghostscript/iapi.h>
#include <jpeglib.h>
#include <png.h>

namespace manager {

namespace {

// The product is taken in 64 bits: sides of up to 31 bits, the most PNG, JPEG or an `int` can give
// here, cannot overflow it. Zero sides are refused too, since the scaling divides by them.
bool tooLarge(int64_t width, int64_t height) {
    return width <= 0 || height <= 0 || width * height > kMaxImagePixels;
}

// ---- Fitting and dithering ----

// Area average: each dot is the mean of the source pixels it covers.
GreyImage resampleGrey(const GreyImage& in, int width, int height) {
    // Shrinks and enlarges alike, by cutting the source into `width` by `height` cells. Five
    // columns onto two dots give the edges 0, 2, 5: the first dot averages columns 0 and 1, the
    // second columns 2 to 4.
    GreyImage out{width, height, std::vector<uint8_t>(size_t(width) * size_t(height))};
    std::vector<int> x0(size_t(width) + 1);
    // Multiplied in 64 bits, as 1728 times the width of a very wide image passes the range of
    // `int`.
    for (int x = 0; x <= width; ++x) x0[size_t(x)] = int(int64_t(x) * in.width / width);
    for (int y = 0; y < height; ++y) {
        const int top = int(int64_t(y) * in.height / height);
        const int bottom = std::max(top + 1, int(int64_t(y + 1) * in.height / height));
        for (int x = 0; x < width; ++x) {
            // When enlarging, neighbouring edges can be equal; the `max` keeps at least one source
            // pixel in the cell, so a pixel is repeated and the division below is not by zero. Two
            // columns onto four dots read columns 0, 0, 1, 1.
            const int left = x0[size_t(x)], right = std::max(left + 1, x0[size_t(x) + 1]);
            uint64_t sum = 0;
            for (int sy = top; sy < bottom; ++sy) {
                const uint8_t* row = &in.pixels[size_t(sy) * size_t(in.width)];
                for (int sx = left; sx < right; ++sx) sum += row[sx];
            }
            out.pixels[size_t(y) * size_t(width) + size_t(x)] =
                uint8_t(sum / uint64_t((bottom - top) * (right - left)));
        }
    }
    return out;
}

// Floyd-Steinberg error diffusion; pure black and white come through unchanged.
Bitmap dither(const GreyImage& image) {
    Bitmap page(image.width, image.height);
    // Errors are kept in sixteenths, and the cell for pixel x is x + 1. The spare cell at either
    // end takes what falls off the page's edges, so the loop needs no border checks.
    std::vector<int> error(size_t(image.width) + 2, 0), next(size_t(image.width) + 2, 0);
    for (int y = 0; y < image.height; ++y) {
        std::fill(next.begin(), next.end(), 0);
        for (int x = 0; x < image.width; ++x) {
            // Two neighbours of grey 100 on a clean row: the first is under 128 and becomes ink,
            // leaving an error of 100. It passes 700 sixteenths to the right, so the second counts
            // as 100 + 43 = 143 and stays white, leaving -112.
            const int value = image.pixels[size_t(y) * size_t(image.width) + size_t(x)] + error[size_t(x) + 1] / 16;
            const int shown = value < 128 ? 0 : 255;
            if (shown == 0) page.set(x, y);
            const int e = value - shown;
            // The shares 7, 3, 5 and 1 go to the right, lower left, below and lower right. They
            // add up to 16, so the error is handed on whole except at the edges and for rounding.
            error[size_t(x) + 2] += e * 7;
            next[size_t(x)] += e * 3;
            next[size_t(x) + 1] += e * 5;
            next[size_t(x) + 2] += e;
        }
        // The errors gathered for the row below become the current ones; the old row's buffer is
        // cleared at the top of the loop before it is used again.
        std::swap(error, next);
    }
    return page;
}

// ---- Images ----

// The resolution of the pHYs chunk (in pixels per metre), which the simple reading interface
// leaves out; it comes before the image data.
void pngResolution(std::span<const uint8_t> bytes, GreyImage& image) {
    auto be32 = [&](size_t at) {
        return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
               bytes[at + 3];
    };
    constexpr uint8_t kPerMetre = 1;
    // Starts behind the 8-byte signature, which libpng has accepted by then. Each chunk is a
    // 4-byte length, a 4-byte type, the data and a 4-byte checksum, hence the 12 bytes beside the
    // data.
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const uint32_t length = be32(at);
        const std::string_view type(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
        // The loop condition guarantees that `at` + 12 fits, so the subtraction cannot wrap,
        // whereas adding a huge claimed length might. Past this check the chunk's data lies wholly
        // inside the file.
        if (type == "IDAT" || length > bytes.size() - at - 12) return;
        if (type == "pHYs" && length == 9) {
            if (bytes[at + 16] == kPerMetre) {
                // Converts pixels per metre to pixels per inch: 2835 becomes 72. Any other unit
                // leaves both resolutions at 0, which `fitGreyPage` takes as square pixels.
                image.hdpi = int(std::lround(std::min(be32(at + 8), 1u << 24) * 0.0254));
                image.vdpi = int(std::lround(std::min(be32(at + 12), 1u << 24) * 0.0254));
            }
            return;
        }
        at += 12 + size_t(length);
    }
}

std::string readPng(std::span<const uint8_t> bytes, std::vector<GreyImage>& images) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    // This reads only the header, so the size can be judged before memory for the pixels is taken.
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::string("PNG: ") + png.message;
    if (tooLarge(png.width, png.height)) {
        png_image_free(&png);
        return "PNG image too large";
    }
    png.format = PNG_FORMAT_GRAY;
    GreyImage image{int(png.width), int(png.height), std::vector<uint8_t>(size_t(png.width) * png.height)};
    pngResolution(bytes, image);
    // Transparency shows the white page under it.
    png_color white{255, 255, 255};
    // A row stride of 0 stands for rows without padding, which matches the buffer of one byte per
    // pixel.
    if (!png_image_finish_read(&png, &white, image.pixels.data(), 0, nullptr)) {
        std::string message = std::string("PNG: ") + png.message;
        png_image_free(&png);
        return message;
    }
    images.push_back(std::move(image));
    return "";
}

// `manager` must stay the first member: libjpeg knows only the address of that part, and
// `jpegFail` casts it back to the whole to reach `escape` and `message`.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf escape;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg expects this handler not to return; its default one ends the process. The text is
// formatted before the jump, while the decoder's state is still there to describe.
void jpegFail(j_common_ptr info) {
    auto* e = reinterpret_cast<JpegError*>(info->err);
    info->err->format_message(info, e->message);
    std::longjmp(e->escape, 1);
}

std::string readJpeg(std::span<const uint8_t> bytes, GreyImage& image) {
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFail;
    // Warnings are dropped instead of printed to standard error, so a damaged file that libjpeg
    // can still decode counts as read.
    error.manager.output_message = [](j_common_ptr) {};
    // Set before the decoder is created, because creating it can already fail. `info` starts out
    // zeroed, so destroying it works even when nothing has been allocated yet.
    if (setjmp(error.escape)) {
        jpeg_destroy_decompress(&info);
        return std::string("JPEG: ") + error.message;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    if (tooLarge(info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        return "JPEG image too large";
    }
    // JFIF density in dots per inch (1) or per centimetre (2); 0 gives only the pixels' shape.
    if (info.saw_JFIF_marker && (info.density_unit == 1 || info.density_unit == 2)) {
        // A density of 118 per centimetre becomes 299.72, rounded to 300 dots per inch.
        const double perInch = info.density_unit == 1 ? 1 : 2.54;
        image.hdpi = int(std::lround(info.X_density * perInch));
        image.vdpi = int(std::lround(info.Y_density * perInch));
    }
    // Has to stand between reading the header, which sets the default output, and starting the
    // decoder. A colour space libjpeg cannot turn into grey ends in `jpegFail`.
    info.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&info);
    image.width = int(info.output_width);
    image.height = int(info.output_height);
    image.pixels.assign(size_t(image.width) * size_t(image.height), 255);
    while (info.output_scanline < info.output_height) {
        // `output_scanline` is advanced by the read itself, so the row's address is worked out
        // afresh each time round.
        JSAMPROW row = &image.pixels[size_t(info.output_scanline) * size_t(image.width)];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return "";
}

std::string readJpeg(std::span<const uint8_t> bytes, std::vector<GreyImage>& images) {
    GreyImage image;
    // Kept apart from the longjmp frame, so no object with a destructor is skipped by it.
    if (std::string problem = readJpeg(bytes, image); !problem.empty()) return problem;
    images.push_back(std::move(image));
    return "";
}

// Bilevel pages become pure black and white grey, which the fitting keeps sharp.
std::string readTiff(std::span<const uint8_t> bytes, size_t maxPages, std::vector<GreyImage>& images) {
    std::vector<TiffPage> pages;
    if (std::string problem = readTiffPages(bytes, maxPages, pages); !problem.empty()) return problem;
    for (TiffPage& page : pages) {
        GreyImage image = std::move(page.grey);
        if (page.bilevel) {
            const Bitmap& ink = page.ink.page;
            image = GreyImage{ink.width, ink.height, std::vector<uint8_t>(size_t(ink.width) * size_t(ink.height))};
            for (int y = 0; y < ink.height; ++y)
                for (int x = 0; x < ink.width; ++x)
                    image.pixels[size_t(y) * size_t(ink.width) + size_t(x)] = ink.ink(x, y) ? 0 : 255;
        }
        // Set after the bilevel branch, which replaces the whole image and would wipe them. The
        // resolution is taken from `ink` for grey pages too.
        image.hdpi = page.ink.hdpi;
        image.vdpi = page.ink.vdpi;
        images.push_back(std::move(image));
    }
    return "";
}

// ---- PDF and PostScript ----

bool writeFile(const std::string& path, std::span<const uint8_t> bytes) {
    // O_EXCL refuses a name that already exists, a symbolic link included, and the mode keeps the
    // document readable by its owner alone.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = writeAll(fd, bytes.data(), bytes.size());
    // `close` comes first in the condition so that the descriptor is released even after a failed
    // write; an error it reports also counts as a failure.
    return close(fd) == 0 && written;
}

// A raw PBM as the interpreter writes it: rows of bits, set for ink, as a Bitmap holds them.
bool readPbm(const std::string& path, Bitmap& page) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    int width = 0, height = 0;
    // The interpreter puts a comment line after the magic number.
    const bool header = std::fscanf(f, "P4 ") == 0 && std::fscanf(f, "#%*[^\n] ") >= 0 &&
                        std::fscanf(f, "%d %d", &width, &height) == 2 && std::fgetc(f) != EOF &&
                        !tooLarge(width, height);
    if (header) page = Bitmap(width, height);
    const bool ok = header && std::fread(page.bits.data(), 1, page.bits.size(), f) == page.bits.size();
    std::fclose(f);
    return ok;
}

// What the interpreter says: its messages, and the pages it reports ending.
struct InterpreterOutput {
    // `line` gathers text until its newline, since the interpreter may hand over a line in several
    // pieces; `message` joins the finished lines with spaces.
    std::string message, line;
    size_t pages = 0;
};

// Printed by the page procedure in `countWithInterpreter` and matched as a whole line in
// `gsCollect`; both use this constant so that they cannot drift apart.
constexpr std::string_view kPageMark = "%%Page";

// Answering 0 means end of input, so the interpreter does not wait on the manager's standard
// input.
int gsNoInput(void*, char*, int) { return 0; }
int gsCollect(void* handle, const char* text, int len) {
    auto* out = static_cast<InterpreterOutput*>(handle);
    for (int i = 0; i < len; ++i) {
        if (text[i] != '\n') {
            // Characters past 200 in a line are dropped. With the check on `message` below, which
            // is made before a line is added, the text stays within 500 characters: 299, a space
            // and 200.
            if (out->line.size() < 200) out->line.push_back(text[i]);
            continue;
        }
        if (out->line == kPageMark)
            ++out->pages;
        else if (out->message.size() < 300 && !out->line.starts_with("%%") && !out->line.empty())
            out->message += (out->message.empty() ? "" : " ") + out->line;
        out->line.clear();
    }
    // Reports the whole text as taken, including what was dropped; a smaller number would look
    // like a failed write.
    return len;
}

// The interpreter keeps global state: one document at a time.
std::mutex interpreterLock;

// The interpreter's library is loaded on first use: it brings the X libraries with it, which a
// manager that never draws a PDF has no need of.
struct InterpreterLibrary {
    // `decltype` takes the signatures from Ghostscript's header without calling for the functions
    // at link time.
    decltype(&gsapi_new_instance) newInstance = nullptr;
    decltype(&gsapi_set_stdio) setStdio = nullptr;
    decltype(&gsapi_set_arg_encoding) setArgEncoding = nullptr;
    decltype(&gsapi_init_with_args) initWithArgs = nullptr;
    decltype(&gsapi_exit) exit = nullptr;
    decltype(&gsapi_delete_instance) deleteInstance = nullptr;

    // Has no lock of its own and relies on `interpret` holding `interpreterLock`. The library is
    // left open after success, as the pointers lead into it.
    bool load() {
        if (newInstance) return true;
        void* library = nullptr;
        for (const char* name : {"libgs.so.10", "libgs.so"})
            if ((library = dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
        if (!library) return false;
        auto symbol = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
            return function != nullptr;
        };
        // `newInstance` is looked up last because it doubles as the sign that loading is complete:
        // it is set only once the others have been found, and a failed load is tried again at the
        // next call.
        if (symbol(setStdio, "gsapi_set_stdio") && symbol(setArgEncoding, "gsapi_set_arg_encoding") &&
            symbol(initWithArgs, "gsapi_init_with_args") && symbol(exit, "gsapi_exit") &&
            symbol(deleteInstance, "gsapi_delete_instance") && symbol(newInstance, "gsapi_new_instance"))
            return true;
        newInstance = nullptr;
        return false;
    }
} interpreter;

// Runs the interpreter over `input` with the device arguments given; empty on success.
std::string interpret(const std::string& scratch, const std::string& input, const std::vector<std::string>& device,
                      InterpreterOutput& out) {
    // Every argument is the manager's own; the document is only ever a file to read. SAFER
    // keeps the document itself from opening, writing or deleting any other file.
    std::vector<std::string> words = {"casd", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dQUIET", "-dPDFSTOPONERROR"};
    // The input comes last, after the options that govern it. Its `-f` also ends the PostScript
    // that `countWithInterpreter` passes after `-c`, which would otherwise swallow the file name.
    words.insert(words.end(), device.begin(), device.end());
    words.insert(words.end(), {"-f", input});
    std::vector<const char*> args;
    // These pointers lead into `words`, which must not change from here until the interpreter is
    // done.
    for (const std::string& w : words) args.push_back(w.c_str());
    int code = 0;
    {
        std::lock_guard hold(interpreterLock);
        // The interpreter lets a document delete files in its temporary directory: that is only
        // ever the scratch directory of this one document.
        const char* previous = std::getenv("TMPDIR");
        // Copied because `setenv` may invalidate what `getenv` returned; `previous` is only tested
        // for null afterwards.
        const std::string kept = previous ? previous : "";
        setenv("TMPDIR", scratch.c_str(), 1);
        // Declared after the lock and so destroyed before it: TMPDIR is put back while other runs
        // still wait, on the early return as well.
        struct RestoreTemporary {
            const char* previous;
            const std::string& kept;
            ~RestoreTemporary() { previous ? setenv("TMPDIR", kept.c_str(), 1) : unsetenv("TMPDIR"); }
        } restore{previous, kept};
        void* gs = nullptr;
        if (!interpreter.load() || interpreter.newInstance(&gs, &out) < 0)
            return "the PostScript interpreter cannot start";
        interpreter.setStdio(gs, gsNoInput, gsCollect, gsCollect);
        interpreter.setArgEncoding(gs, GS_ARG_ENCODING_UTF8);
        // Does the whole job, since `-dBATCH` makes the interpreter quit after the input. `&out`,
        // given at creation, is the handle that `gsCollect` receives meanwhile.
        code = interpreter.initWithArgs(gs, int(args.size()), const_cast<char**>(args.data()));
        const int exitCode = interpreter.exit(gs);
        // Quitting is the normal end, so the result of `exit` counts then; an earlier real error
        // is kept and not overwritten by it.
        if (code == 0 || code == gs_error_Quit) code = exitCode;
        interpreter.deleteInstance(gs);
    }
    // Ends a last line that came without a newline, so that it still reaches the message or the
    // page count.
    gsCollect(&out, "\n", 1);
    if (code < 0 && code != gs_error_Quit)
        return "Ghostscript: " + (out.message.empty() ? "error " + std::to_string(code) : out.message);
    return "";
}

std::string stage(const ScratchDirectory& scratch, std::span<const uint8_t> bytes, uint8_t fileType,
                  std::string& input) {
    if (scratch.path().empty()) return "no scratch directory for rendering";
    // The caller's `scratch` must outlive the interpreter's run, because its destructor removes
    // this file.
    input = scratch.path() + (fileType == cas::kFilePdf ? "/document.pdf" : "/document.ps");
    return writeFile(input, bytes) ? "" : "the document cannot be staged for rendering";
}

// A PDF ends with its end-of-file marker; the interpreter would quietly mend one cut short.
bool endsAsPdf(std::span<const uint8_t> bytes) {
    constexpr std::string_view kMarker = "%%EOF";
    // Only the last 1024 bytes are searched, as other bytes may follow the marker. The `min` is
    // needed because asking `last` for more bytes than there are is undefined.
    const auto tail = bytes.last(std::min<size_t>(bytes.size(), 1024));
    return std::search(tail.begin(), tail.end(), kMarker.begin(), kMarker.end()) != tail.end();
}

std::string countWithInterpreter(std::span<const uint8_t> bytes, uint8_t fileType, size_t maxPages, size_t& pages) {
    if (fileType == cas::kFilePdf && !endsAsPdf(bytes)) return "the PDF is cut short: it has no end-of-file marker";
    ScratchDirectory scratch("casd-render");
    std::string input;
    if (std::string problem = stage(scratch, bytes, fileType, input); !problem.empty()) return problem;
    // One page beyond the limit is enough to refuse a document: with `maxPages` 10, a 500-page
    // file stops after 11 marks. The procedure gets a page count and a reason; it drops the count
    // and prints the mark unless the reason is 2, which means the device is being switched off and
    // no page has ended.
    InterpreterOutput out;
    // Nothing is drawn: each page only says that it ends.
    const std::string problem = interpret(
        scratch.path(), input,
        {"-sDEVICE=nullpage", "-dLastPage=" + std::to_string(maxPages + 1), "-c",
         "<< /EndPage { exch pop 2 ne dup { (" + std::string(kPageMark) + "\\n) print flush } if } >> setpagedevice"},
        out);
    if (!problem.empty()) return problem;
    if (out.pages == 0) return "Ghostscript: the document has no pages";
    if (out.pages > maxPages) return kTooManyPages;
    pages = out.pages;
    return "";
}

// Pages are drawn a batch at a time, so that the scratch files of a long document stay few.
constexpr size_t kPagesPerRun = 64;

std::string renderWithInterpreter(std::span<const uint8_t> bytes, uint8_t fileType, int vdpi, size_t maxPages,
                                  std::vector<Bitmap>& pages) {
    size_t count = 0;
    // Counting first refuses an overlong document before anything is drawn and fixes the batches:
    // 150 pages are drawn as 1 to 64, 65 to 128 and 129 to 150.
    if (std::string problem = countWithInterpreter(bytes, fileType, maxPages, count); !problem.empty())
        return problem;
    ScratchDirectory scratch("casd-render");
    std::string input;
    if (std::string problem = stage(scratch, bytes, fileType, input); !problem.empty()) return problem;
    for (size_t first = 1; first <= count; first += kPagesPerRun) {
        const size_t last = std::min(count, first + kPagesPerRun - 1);
        InterpreterOutput out;
        const std::string problem = interpret(
            scratch.path(), input,
            // The interpreter's own halftone shades grey; text and lines stay solid.
            {"-sDEVICE=pbmraw", "-r" + std::to_string(kFaxHdpi) + "x" + std::to_string(vdpi),
             "-g" + std::to_string(kFaxWidth) + "x" + std::to_string(pageRows(vdpi)), "-dFIXEDMEDIA", "-dFitPage",
             "-dTextAlphaBits=1", "-dGraphicsAlphaBits=1", "-dFirstPage=" + std::to_string(first),
             "-dLastPage=" + std::to_string(last), "-sOutputFile=" + scratch.path() + "/page-%05d.pbm"},
            out);
        if (!problem.empty()) return problem;
        // The interpreter numbers its output files from 1 in each run, so page 65 of the document
        // is again page-00001.pbm.
        for (size_t n = 1; n <= last - first + 1; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "/page-%05zu.pbm", n);
            const std::string file = scratch.path() + name;
            Bitmap page;
            const bool read = readPbm(file, page);
            // Removed at once, read or not: the next batch uses the same names, and a page it
            // failed to write must not be answered with an old one.
            unlink(file.c_str());
            // Drawn at the fax size already.
            if (!read || page.width != kFaxWidth) return "a rendered page cannot be read";
            pages.push_back(std::move(page));
        }
    }
    return "";
}

std::vector<GreyImage> readImages(std::span<const uint8_t> bytes, uint8_t fileType, size_t maxPages,
                                  std::string& problem) {
    std::vector<GreyImage> images;
    problem = fileType == cas::kFilePng    ? readPng(bytes, images)
              : fileType == cas::kFileJpeg ? readJpeg(bytes, images)
              : fileType == cas::kFileTiff ? readTiff(bytes, maxPages, images)
                                           : "not a document of today";
    if (problem.empty() && images.size() > maxPages) problem = kTooManyPages;
    // A failed file yields no images, so `countModernPages` reports 0 and nothing is fitted for
    // drawing.
    if (!problem.empty()) images.clear();
    return images;
}

} // namespace

ScratchDirectory::ScratchDirectory(const char* prefix, const std::string& parent) {
    // Read once, before any run of the interpreter has pointed TMPDIR at a scratch directory.
    static const std::string temporary = [] {
        const char* value = std::getenv("TMPDIR");
        return std::string(value && *value ? value : "/tmp");
    }();
    // The result is ignored because the folder usually exists already; if it cannot be made,
    // `mkdtemp` fails below and the path stays empty.
    if (!parent.empty()) ::mkdir(parent.c_str(), 0700);
    std::string pattern = (parent.empty() ? temporary : parent) + "/" + prefix + "-XXXXXX";
    // `mkdtemp` replaces the X's in `pattern` itself, so the string holds the real name only after
    // the call.
    if (mkdtemp(pattern.data())) path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    // The error code keeps `remove_all` from throwing out of a destructor, and the check avoids a
    // removal when no folder was made.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

Bitmap fitGreyPage(const GreyImage& image, int vdpi) {
    const int rowsMax = pageRows(vdpi);
    int width = kFaxWidth;
    // Pixels are square unless the file gives a resolution (a fax scanned at 98 lines per inch).
    const bool known = image.hdpi >= 10 && image.hdpi <= 2400 && image.vdpi >= 10 && image.vdpi <= 2400;
    // With equal horizontal resolutions and a width of 1728, a scan of 1000 lines at 98 per inch
    // gets 1000 * 196 / 98 = 2000 rows for a `vdpi` of 196. Without a known resolution both
    // factors are 1.
    const double across = known ? image.hdpi : 1, down = known ? image.vdpi : 1;
    // In floating point: a long thin picture would overflow the row count.
    int rows = int(std::clamp(
        double(image.height) * width * vdpi * across / (double(image.width) * kFaxHdpi * down), 1.0, 1e9));
    if (rows > rowsMax) {
        // A page too long is shrunk in both directions to keep its shape. If 4000 rows were needed
        // and 2000 allowed, the width would fall to 864, and the margin below would be 432 dots on
        // either side. The `max` keeps an extremely thin picture one dot wide.
        width = std::max(1, int(int64_t(width) * rowsMax / rows));
        rows = rowsMax;
    }
    const GreyImage fitted =
        width == image.width && rows == image.height ? image : resampleGrey(image, width, rows);
    Bitmap ink = dither(fitted);
    if (ink.width == kFaxWidth) return ink;
    Bitmap page(kFaxWidth, ink.height);
    page.draw(ink, (kFaxWidth - ink.width) / 2, 0);
    return page;
}


std::string renderModernDocument(std::span<const uint8_t> bytes, uint8_t fileType, int vdpi, size_t maxPages,
                                 std::vector<Bitmap>& pages) {
    pages.clear();
    if (fileType == cas::kFilePdf || fileType == cas::kFilePostScript)
        return renderWithInterpreter(bytes, fileType, vdpi, maxPages, pages);
    std::string problem;
    for (const GreyImage& image : readImages(bytes, fileType, maxPages, problem))
        pages.push_back(fitGreyPage(image, vdpi));
    if (!problem.empty()) pages.clear();
    return problem;
}

// Images are decoded in full even for a count, so a file whose pixels cannot be read gives its
// problem here already.
std::string countModernPages(std::span<const uint8_t> bytes, uint8_t fileType, size_t maxPages, size_t& pages) {
    pages = 0;
    if (fileType == cas::kFilePdf || fileType == cas::kFilePostScript)
        return countWithInterpreter(bytes, fileType, maxPages, pages);
    std::string problem;
    pages = readImages(bytes, fileType, maxPages, problem).size();
    return problem;
}

} // namespace manager
