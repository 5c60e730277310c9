// PDF, PostScript and image documents sent through the manager: page counts at submission, the
// received pages against the interpreter's own render, and hostile files refused.
#include "manager/core/document_child.h"
#include "manager/core/documents.h"
#include "manager/tests/tasks.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

using tasks::Bytes;
using tasks::Task;

// Three pages of large text and a solid bar each.
constexpr const char* kThreePages = R"(%!PS
/Helvetica findfont 40 scalefont setfont
1 1 3 { /n exch def
  72 680 moveto (Page ) show n 3 string cvs show
  72 600 moveto (The quick brown fox jumps) show
  72 100 468 12 rectfill
  showpage } for
)";

// The fine fax page: 1728 x 2200 dots at 204 x 196 to the inch. One alpha bit turns smoothing off,
// so the reference has hard edges like a fax page.
const std::string kReference =
    "-r204x196 -g1728x2200 -dFIXEDMEDIA -dFitPage -dTextAlphaBits=1 -dGraphicsAlphaBits=1";

// Splits the DCX into its PCX parts and decodes each. A part that fails is reported and still
// takes its place, so later pages keep their index.
std::vector<manager::Bitmap> dcxBitmaps(const Bytes& dcx) {
    std::vector<manager::Bitmap> out;
    std::vector<std::span<const uint8_t>> parts;
    EXPECT_EQ(manager::dcxPages(dcx, parts), "");
    for (auto part : parts) {
        manager::PcxImage image;
        EXPECT_EQ(manager::decodePcx(part, image), "");
        out.push_back(image.page);
    }
    return out;
}

// Reads a raw PBM: a text header, then packed rows that are copied unchanged into the bitmap,
// which relies on both using the same bit layout.
manager::Bitmap readPbm(const std::string& path) {
    const Bytes data = tasks::readFile(path);
    std::istringstream in(std::string(data.begin(), data.end()));
    std::string magic;
    int width = 0, height = 0;
    in >> magic >> std::ws;
    if (in.peek() == '#') in.ignore(1 << 20, '\n'); // the interpreter's comment
    in >> width >> height;
    // Exactly one white space character ends the header. Skipping more could swallow raster bytes
    // that happen to look like blanks.
    in.get();
    manager::Bitmap b(width, height);
    const size_t start = size_t(in.tellg());
    // Another format or a file cut short leaves the page as it was constructed, which the callers
    // notice by its ink or its differences.
    if (magic == "P4" && data.size() >= start + b.bits.size())
        std::copy(data.begin() + long(start), data.begin() + long(start + b.bits.size()), b.bits.begin());
    return b;
}

// Dots that differ between two pages below the top margin, where the header line goes.
size_t differing(const manager::Bitmap& a, const manager::Bitmap& b) {
    size_t n = 0;
    // Starts half an inch down at the fine resolution. Rows that only one page has count by their
    // ink, so a missing tail shows up; columns are compared only across the width both share.
    for (int y = manager::kFineVdpi / 2; y < std::max(a.height, b.height); ++y)
        for (int x = 0; x < std::min(a.width, b.width); ++x)
            n += (y < a.height && a.ink(x, y)) != (y < b.height && b.ink(x, y));
    return n;
}

// The share of black dots in one row, from 0 to 1. The row must lie on the page.
double inkShare(const manager::Bitmap& page, int y) {
    int ink = 0;
    for (int x = 0; x < page.width; ++x) ink += page.ink(x, y);
    return double(ink) / page.width;
}

class Documents : public tasks::TaskTest {
protected:
    using tasks::TaskTest::TaskTest;
    // The command itself must write to path(name), because the name is only used for the path
    // returned. Its error output is dropped, and a failure is reported without ending the test.
    std::string made(const std::string& name, const std::string& command) {
        EXPECT_EQ(tasks::shell(command + " 2>/dev/null"), 0) << command;
        return path(name);
    }
    // Writes the PostScript first and lets Ghostscript turn it into a letter-size PDF, so the
    // later comparison starts from a PDF with known content.
    std::string pdf() {
        file("pages.ps", kThreePages);
        return made("pages.pdf",
                    "gs -q -dSAFER -dBATCH -dNOPAUSE -sPAPERSIZE=letter -sDEVICE=pdfwrite -sOutputFile=" +
                        path("pages.pdf") + " " + path("pages.ps"));
    }
    // Fine transfer is only the starting value; a test may change it before submitting.
    Task sendTask(std::vector<tasks::Document> documents) {
        Task t;
        t.transfer = cas::kTransferFine;
        t.documents = std::move(documents);
        return t;
    }
};

TEST_F(Documents, PdfPhotoAndTiffArriveAsFittedPages) {
    const std::string pdfPath = pdf();
    const std::string png =
        made("photo.png", "convert -size 640x480 gradient:white-black " + path("photo.png"));
    made("a.png",
         "convert -size 300x150 xc:white -fill black -draw 'rectangle 30,30 270,120' " + path("a.png"));
    const std::string tiff =
        made("scan.tif", "convert " + path("a.png") + " " + path("a.png") + " " + path("scan.tif"));

    // The order fixes the page numbers used below: 0 to 2 are the PDF, 3 is the photo, 4 and 5 are
    // the TIFF.
    const Task task = sendTask({{pdfPath, cas::kFilePdf}, {png, cas::kFilePng}, {tiff, cas::kFileTiff}});
    const int16_t handle = submit(admin(), task, "send.ctl");
    ASSERT_GT(handle, 0) << casd_.log();
    // File 0 of an event is its control file. It is read before the clock moves, so these counts
    // were made at submission and not by the call.
    cas::ControlFile stored;
    ASSERT_EQ(cas::readControlFile(eventFile(admin(), handle, 0), stored), cas::ControlFileFault::None);
    ASSERT_EQ(stored.records.size(), 3u);
    EXPECT_EQ(stored.records[0].pageCount.get(), 3);
    EXPECT_EQ(stored.records[1].pageCount.get(), 1);
    EXPECT_EQ(stored.records[2].pageCount.get(), 2);
    EXPECT_EQ(header(admin(), handle).totalPages.get(), 6u);

    // Moving the manager's clock on makes the waiting call. The fax arrives in this same manager's
    // receive queue, where file 1 holds its pages.
    advance(1800);
    const std::vector<int16_t> received = handles(admin(), manager::kReceiveQueue);
    ASSERT_EQ(received.size(), 1u) << casd_.log();
    const std::vector<manager::Bitmap> pages = dcxBitmaps(eventFile(admin(), received[0], 1));
    ASSERT_EQ(pages.size(), 6u);
    for (const manager::Bitmap& p : pages) EXPECT_EQ(p.width, manager::kFaxWidth);

    // The text pages as the interpreter draws them itself at the same resolution.
    ASSERT_EQ(tasks::shell("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw " + kReference +
                           " -sOutputFile=" + path("ref-%d.pbm") + " " + pdfPath),
              0);
    for (int i = 0; i < 3; ++i) {
        const manager::Bitmap reference = readPbm(path("ref-" + std::to_string(i + 1) + ".pbm"));
        // Guards the comparison: a blank or unreadable reference would have hardly any ink, and
        // the tolerance is taken from that ink.
        ASSERT_GT(reference.inkCount(), 10000u);
        // Fewer than one dot in a hundred of the reference's ink may differ. A reference with
        // 20000 black dots allows 199.
        EXPECT_LT(differing(pages[size_t(i)], reference), reference.inkCount() / 100) << "page " << i + 1;
    }

    // The photo is dithered: grey rows are part ink, shading from white at the top to black.
    const manager::Bitmap& photo = pages[3];
    // The photo grows from 640 to 1728 dots across, and its 480 rows become about 1245, so rows 20
    // and height - 20 lie close to pure white and pure black, and the middle row is about half
    // ink.
    EXPECT_LT(inkShare(photo, 20), 0.1);
    EXPECT_NEAR(inkShare(photo, photo.height / 2), 0.5, 0.15);
    EXPECT_GT(inkShare(photo, photo.height - 20), 0.9);

    // Each TIFF page: the black box at the shape it had, white round it.
    for (int i = 4; i < 6; ++i) {
        const manager::Bitmap& p = pages[size_t(i)];
        // The picture is widened from 300 to 1728 dots and its rows corrected for the finer
        // horizontal resolution: 150 * 1728 / 300 = 864, then 864 * 196 / 204 = 830 in whole
        // numbers.
        EXPECT_NEAR(p.height, 150 * 1728 / 300 * 196 / 204, 2);
        EXPECT_TRUE(p.ink(p.width / 2, p.height / 2));
        // The white border of 30 pixels is about 172 dots wide after scaling, so this dot lies
        // well inside it.
        EXPECT_FALSE(p.ink(20, 20));
    }
}

// Share of ink in the dots from (x0, y0) up to (x1, y1).
double inkIn(const manager::Bitmap& page, int x0, int y0, int x1, int y1) {
    // Clamped to the page, so a rectangle may reach past the edges. One with no dots left gives 0
    // and no division by zero.
    size_t ink = 0, all = 0;
    for (int y = std::max(0, y0); y < std::min(page.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(page.width, x1); ++x, ++all) ink += page.ink(x, y);
    return all ? double(ink) / double(all) : 0;
}

TEST_F(Documents, ImagesKeepTheShapeTheirResolutionGives) {
    // 400 x 200 pixels with a black box in the middle half; at 200 x 100 dpi the picture is square.
    const struct {
        const char* name;
        uint8_t type;
        const char* density;
        // The height of a pixel over its width: 200 / 100 = 2 for a picture with that density, and
        // 1 where no density is asked for.
        double aspect;
    } cases[] = {
        {"tall.png", cas::kFilePng, "-density 200x100 -units PixelsPerInch", 2},
        {"tall.jpg", cas::kFileJpeg, "-density 200x100 -units PixelsPerInch", 2},
        {"tall.tif", cas::kFileTiff, "-density 200x100 -units PixelsPerInch", 2},
        {"square.jpg", cas::kFileJpeg, "", 1},
    };
    // All pictures travel in one send, one page each, so received page i belongs to cases[i].
    std::vector<tasks::Document> documents;
    for (const auto& c : cases)
        documents.push_back({made(c.name, std::string("convert -size 400x200 xc:white -fill black -draw "
                                                      "'rectangle 100,50 299,149' ") +
                                              c.density + " " + path(c.name)),
                             c.type});
    ASSERT_GT(submit(admin(), sendTask(documents), "images.ctl"), 0) << casd_.log();
    advance(1800);
    const std::vector<int16_t> received = handles(admin(), manager::kReceiveQueue);
    ASSERT_EQ(received.size(), 1u) << casd_.log();
    const std::vector<manager::Bitmap> pages = dcxBitmaps(eventFile(admin(), received[0], 1));
    ASSERT_EQ(pages.size(), std::size(cases));
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const manager::Bitmap& p = pages[i];
        // With 1728 dots across, aspect 2 gives 200 * 2 * 1728 * 196 / (400 * 204) = 1660 rows and
        // aspect 1 gives 830. A density that was ignored would miss by half the page.
        const int rows = int(200 * cases[i].aspect * 1728 * manager::kFineVdpi / (400 * manager::kFaxHdpi));
        EXPECT_NEAR(p.height, rows, 2);
        constexpr int kEdge = 8; // where the scaling and the dither blur the box's border
        // The box covers pixels 100 to 299 of 400 and 50 to 149 of 200. On the page that is dots
        // 432 to 1296 and the middle half of the rows, less the blurred edge on each side.
        EXPECT_GT(inkIn(p, 432 + kEdge, rows / 4 + kEdge, 1296 - kEdge, rows * 3 / 4 - kEdge), 0.98);
        // The strips above, below and to the left of the box must stay white, which catches a box
        // that is shifted or stretched.
        EXPECT_LT(inkIn(p, 0, 0, 1728, rows / 4 - kEdge), 0.02);
        EXPECT_LT(inkIn(p, 0, rows * 3 / 4 + kEdge, 1728, rows), 0.02);
        EXPECT_LT(inkIn(p, 0, 0, 432 - kEdge, rows), 0.02);
    }
}

// A PNG claiming 100000 x 100000 pixels in a few bytes.
Bytes pngBomb() {
    // The CRC-32 that PNG uses, worked bit by bit from the given offset to the end of the data.
    auto crc = [](const Bytes& data, size_t from) {
        uint32_t c = 0xFFFFFFFF;
        for (size_t i = from; i < data.size(); ++i) {
            c ^= data[i];
            // 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is mixed in only for a set bit.
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
        }
        return ~c;
    };
    // PNG numbers put the high byte first: 100000 is written as 00 01 86 A0.
    auto be32 = [](Bytes& out, uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
    };
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The length of the header's data: two sizes of 4 bytes and 5 bytes of format.
    be32(png, 13);
    // The checksum covers the chunk's type and data but not its length, so its start is noted
    // here, after the length.
    const size_t type = png.size();
    png.insert(png.end(), {'I', 'H', 'D', 'R'});
    be32(png, 100000);
    be32(png, 100000);
    png.insert(png.end(), {8, 0, 0, 0, 0});
    // A matching checksum lets a reader get as far as the claimed size. At one byte a pixel that
    // size would need 10 GB.
    be32(png, crc(png, type));
    png.insert(png.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
    return png;
}

TEST_F(Documents, HostileFilesAreRefusedAndTheManagerServesOn) {
    const Bytes whole = tasks::readFile(pdf());
    // The file that deletes.ps tries to remove. It must still exist when all the cases have been
    // submitted.
    const std::string victim = file("victim.txt", "keep me");
    const struct {
        const char* name;
        uint8_t type;
        Bytes bytes;
        int16_t error;
    } cases[] = {
        {"truncated.pdf", cas::kFilePdf, Bytes(whole.begin(), whole.begin() + long(whole.size() / 2)),
         manager::kErrDocumentMismatch},
        {"reads.ps", cas::kFilePostScript,
         tasks::Bytes(
             std::string_view("%!PS\n(/etc/passwd) (r) file 100 string readstring pop pop showpage\n")
                 .begin(),
             std::string_view("%!PS\n(/etc/passwd) (r) file 100 string readstring pop pop showpage\n").end()),
         manager::kErrDocumentMismatch},
        {"deletes.ps", cas::kFilePostScript, {}, manager::kErrDocumentMismatch},
        {"bomb.png", cas::kFilePng, pngBomb(), manager::kErrDocumentMismatch},
        {"many.ps", cas::kFilePostScript, {}, manager::kErrTooManyPages},
    };
    for (const auto& c : cases) {
        // Copied because the table is constant and two cases get their bytes only here: deletes.ps
        // needs the path of the victim, which is known at run time, and many.ps a loop of 1100
        // empty pages.
        Bytes bytes = c.bytes;
        const std::string name = c.name;
        std::string text;
        if (name == "deletes.ps") text = "%!PS\n(" + victim + ") deletefile showpage\n";
        if (name == "many.ps") text = "%!PS\n1 1 1100 { pop showpage } for\n";
        if (!text.empty()) bytes.assign(text.begin(), text.end());
        const Task task = sendTask({{file(name, bytes), c.type}});
        EXPECT_EQ(submit(admin(), task, name + ".ctl"), c.error) << name;
    }
    struct stat st {};
    EXPECT_EQ(stat(victim.c_str(), &st), 0);
    // A refused submission must leave no event behind, and the manager must still answer the call
    // that follows.
    EXPECT_TRUE(handles(admin(), manager::kSendQueue).empty());
    cas::ServerInfoRecord info{};
    EXPECT_EQ(admin().serverInfo(info), 0);
    // The interpreter's own words reach the log, where the client gets only an error number.
    EXPECT_NE(casd_.log().find("Ghostscript: "), std::string::npos);
}

TEST_F(Documents, AReceivedFaxExportsAsAPdfOfItsPagesAtTheirResolution) {
    Task task = sendTask({{file("letter.txt", tasks::textLines(100)), cas::kFileAscii}});
    // Replaces the fine transfer of sendTask: the received rows are then 98 to the inch, the
    // figure used for the page height and the drawing below.
    task.transfer = cas::kTransferStandard;
    ASSERT_GT(submit(admin(), task, "letter.ctl"), 0);
    advance(1800);
    const std::vector<int16_t> received = handles(admin(), manager::kReceiveQueue);
    ASSERT_EQ(received.size(), 1u) << casd_.log();
    const std::vector<manager::Bitmap> pages = dcxBitmaps(eventFile(admin(), received[0], 1));
    ASSERT_EQ(pages.size(), 2u);

    const std::string pdf = path("fax.pdf");
    const testsupport::RunResult run =
        casd_.casctl({"file", std::to_string(received[0]), "1", pdf, "--pdf"}, testsupport::RunOptions{});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(tasks::shell("pdfinfo -f 1 -l 2 " + pdf + " > " + path("info.txt")), 0);
    const Bytes info = tasks::readFile(path("info.txt"));
    const std::string text(info.begin(), info.end());
    EXPECT_NE(text.find("Pages:           2"), std::string::npos) << text;
    char size[80];
    // PDF sizes are in points of 1/72 inch. The width is 1728 * 72 / 204 = 609.88, and a page of
    // 1100 rows would be 1100 * 72 / 98 = 808.16 high. Two decimals must match the text pdfinfo
    // prints.
    std::snprintf(size, sizeof size, "Page    1 size:  %.2f x %.2f pts", 1728 * 72.0 / 204,
                  pages[0].height * 72.0 / 98);
    EXPECT_NE(text.find(size), std::string::npos) << text;

    // Drawn back at the fax resolution, every page is the page that arrived.
    ASSERT_EQ(tasks::shell("pdftoppm -rx 204 -ry 98 -mono " + pdf + " " + path("back")), 0);
    for (int i = 0; i < 2; ++i) {
        const manager::Bitmap back = readPbm(path("back-" + std::to_string(i + 1) + ".pbm"));
        EXPECT_EQ(back.width, 1728);
        // The tolerance is half a percent of the page's ink, tighter than for the Ghostscript
        // comparison, since this PDF holds the very dots that arrived.
        EXPECT_LT(differing(pages[size_t(i)], back), pages[size_t(i)].inkCount() / 200) << "page " << i + 1;
    }

    const testsupport::RunResult notFax = casd_.casctl(
        {"file", std::to_string(received[0]), "0", path("control.pdf"), "--pdf"}, testsupport::RunOptions{});
    EXPECT_NE(notFax.status, 0);
    EXPECT_NE(notFax.err.find("(-770)"), std::string::npos) << notFax.err; // no cover pages
}

// Each file of a queued send as a PDF: the cover pages, the pages a text and a PCX image make,
// and every page the send will send; only for those who see the event.
TEST_F(Documents, EachFileOfAQueuedSendExportsAsAPdf) {
    Task task = sendTask({{file("letter.txt", tasks::textLines(100)), cas::kFileAscii},
                          {pcx("bar.pcx", 400, 100), cas::kFilePcx}});
    task.phone = "555-0199"; // nobody answers: it stays in the queue
    task.coverPage = true;
    task.cover = "See the letter.";
    const int16_t handle = submit(admin(), task, "send.ctl");
    ASSERT_GT(handle, 0) << casd_.log();
    // The last entry adds up the others: 1 cover, 2 pages of text and 1 image make 4. The image
    // becomes 1728 dots wide and 415 rows high, and 415 * 72 / 196 = 152.45 points.
    const struct {
        uint16_t file;
        int pages;
        const char* size;
    } cases[] = {
        {0, 1, "609.88 x 808.16"},
        {1, 2, "609.88 x 808.16"},
        {2, 1, "609.88 x 152.45"}, // fitted across the page
        {cas::kPagesFileNumber, 4, "609.88 x 808.16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        int fd = -1;
        ASSERT_EQ(admin().openFileAsPdf(handle, c.file, fd), 0);
        tasks::writeFile(path("file.pdf"), tasks::readDescriptor(fd));
        ASSERT_EQ(tasks::shell("pdfinfo " + path("file.pdf") + " > " + path("info.txt")), 0);
        const Bytes info = tasks::readFile(path("info.txt"));
        const std::string text(info.begin(), info.end());
        EXPECT_NE(text.find("Pages:           " + std::to_string(c.pages)), std::string::npos) << text;
        // Without a page range pdfinfo prints the size of the first page only, so for the whole
        // send this is the cover page.
        EXPECT_NE(text.find(c.size), std::string::npos) << text;
    }
    int fd = -1;
    // The send has two documents, so 3 is the first number past them.
    EXPECT_EQ(admin().openFileAsPdf(handle, 3, fd), manager::kErrNoSuchFile);
    addUser("carol");
    // The answer is the same as for an event that does not exist, so it does not tell the user
    // that there is one.
    EXPECT_EQ(connect("carol")->openFileAsPdf(handle, 1, fd), manager::kErrNoSuchEvent);
}

// The children of `parent` drawing a document now.
std::vector<pid_t> renderers(pid_t parent) {
    // Looks through /proc for processes that have the renderer's name and the given parent. The
    // result is a snapshot: a child may start or end while the list is read.
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        // Only entries made of digits are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        // If the process has ended meanwhile, the line stays empty and the entry is skipped below.
        std::getline(in, line);
        // The name stands in parentheses and may itself hold blanks or a parenthesis, so the
        // fields are counted from the last one. In "4242 (name) S 4100" the state S and the parent
        // 4100 follow it.
        const size_t end = line.rfind(')');
        // Linux keeps only 15 characters of a process name here, so the match needs a program name
        // no longer than that.
        if (end == std::string::npos ||
            line.find("(" + std::string(manager::kRendererProgram) + ")") == std::string::npos)
            continue;
        std::istringstream rest(line.substr(end + 1));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        // The parent tells this manager's renderers from those of another manager running at the
        // same time.
        if (ppid == parent) found.push_back(pid_t(std::stol(name)));
    }
    return found;
}

// Loops before any page, so even the page count at submission does not finish.
constexpr const char* kEndlessLoop = "%!PS\n{} loop\n";
// Reads through when its pages are counted, loops when they are drawn.
constexpr const char* kDrawLoop =
    "%!PS\ncurrentpagedevice /OutputDevice get /nullpage ne { {} loop } if showpage\n";

// A request made from a thread of its own on a connection of its own, held by a renderer that
// stays until it is ended.
class RendererHeld : public Documents {
protected:
    // The renderers drawing for it (none found: empty).
    std::vector<pid_t> start(std::function<int16_t(casctl::Client&)> request) {
        // An earlier request must have ended first: its thread still uses client_, and assigning
        // to a std::thread that has not been joined terminates the program.
        result();
        client_ = connect();
        // The request is captured by copy, because the parameter is gone once start returns while
        // the thread runs on.
        requesting_ = std::thread([this, request] { result_ = request(*client_); });
        std::vector<pid_t> running;
        // Looks every 10 ms, at most 3000 times, so it waits about 30 seconds for a renderer to
        // appear. Callers check the size of the list, as an empty one means none was seen.
        for (int i = 0; i < 3000 && running.empty(); ++i) {
            running = renderers(casd_.pid());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return running;
    }
    // Waits for the request to end, so the test must first kill the renderer or stop the manager.
    // The join also makes the thread's write to result_ visible here. A second call returns the
    // same value.
    int16_t result() {
        if (requesting_.joinable()) requesting_.join();
        return result_;
    }
    void TearDown() override {
        // The renderers must go before the join. After a failed assertion one may still be
        // looping, and the request would then hold the test up.
        for (pid_t child : renderers(casd_.pid())) ::kill(child, SIGKILL);
        result();
    }

private:
    std::unique_ptr<casctl::Client> client_;
    std::thread requesting_;
    int16_t result_ = 0;
};

// An endless loop submitted.
class LoopSubmission : public RendererHeld {
protected:
    std::vector<pid_t> start() {
        // The files are written here on the test's thread; the request thread gets only the path,
        // by copy.
        const std::string control =
            file("loop.ctl", sendTask({{file("loop.ps", kEndlessLoop), cas::kFilePostScript}}).bytes());
        // The qualified name is needed because the start without arguments hides the one in the
        // base class.
        return RendererHeld::start([control](casctl::Client& client) {
            int16_t handle = 0;
            return client.submit(control, handle);
        });
    }
};

TEST_F(LoopSubmission, OthersAreServedWhileADocumentIsReadAndAKilledRendererIsARefusal) {
    const std::vector<pid_t> running = start();
    ASSERT_EQ(running.size(), 1u);
    // Answered while the child still reads the document.
    cas::ServerInfoRecord info{};
    EXPECT_EQ(admin().serverInfo(info), 0);
    // The same pid after the answer proves that the answer came during the read and not after it.
    EXPECT_EQ(renderers(casd_.pid()), running);
    ::kill(running[0], SIGKILL);
    EXPECT_EQ(result(), manager::kErrDocumentMismatch);
    EXPECT_NE(casd_.log().find("refused: the renderer ended by signal SIGKILL"), std::string::npos)
        << casd_.log();
    EXPECT_TRUE(handles(admin(), manager::kSendQueue).empty());
}

TEST_F(LoopSubmission, AStopEndsTheRendersUnderWay) {
    const std::vector<pid_t> running = start();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_TRUE(casd_.stop()) << casd_.log();
    // An ended child that nobody has waited for would still accept signal 0, so this asks for the
    // renderer to be gone altogether.
    EXPECT_NE(::kill(running[0], 0), 0);
    // The submission cannot succeed once its manager has stopped; which error the client sees is
    // left open.
    EXPECT_NE(result(), 0);
}

// A queued send whose document loops when it is drawn: for a PDF of its pages, then for its call.
class LoopingSend : public RendererHeld {};

TEST_F(LoopingSend, OthersAreServedWhileItsPagesAreDrawnAndADeletedCallIsDropped) {
    // Without retries a failed call is final, so the event leaves the send queue at once, as
    // checked further down.
    ASSERT_EQ(admin().setSetting(manager::kSettingRetries, 0), 0);
    const Task task = sendTask({{file("draw-loop.ps", kDrawLoop), cas::kFilePostScript}});
    const int16_t handle = submit(admin(), task, "draw-loop.ctl");
    ASSERT_GT(handle, 0) << casd_.log();
    int stored = 0;
    // Answered while the child still draws.
    auto servedMeanwhile = [&](const std::vector<pid_t>& running) {
        cas::ServerInfoRecord info{};
        EXPECT_EQ(admin().serverInfo(info), 0);
        uint16_t id = 0;
        EXPECT_EQ(e2e::storeEntry(admin(), e2e::person("Ann " + std::to_string(++stored)), id), 0);
        EXPECT_EQ(renderers(casd_.pid()), running);
    };

    std::vector<pid_t> running = start([handle](casctl::Client& client) {
        int fd = -1;
        // The export draws the pages while the client waits, so this request lasts as long as the
        // renderer does.
        const int16_t rc = client.openFileAsPdf(handle, cas::kPagesFileNumber, fd);
        if (fd >= 0) ::close(fd);
        return rc;
    });
    ASSERT_EQ(running.size(), 1u);
    servedMeanwhile(running);
    ::kill(running[0], SIGKILL);
    // Only the export fails. The event stays queued, and the next step makes its call.
    EXPECT_EQ(result(), manager::kErrDocumentMismatch);

    // The call is made within the clock request, which returns only when the drawing has ended. It
    // therefore has to run on the other thread.
    const auto call = [](casctl::Client& client) { return cas::CasAdvanceClock(1800, client.connection()); };
    running = start(call);
    ASSERT_EQ(running.size(), 1u);
    servedMeanwhile(running);
    // A task submitted meanwhile goes out after the call, within the same advance.
    EXPECT_GT(submit(admin(), sendTask({{file("note.txt", "A note\n")}}), "note.ctl"), 0);
    EXPECT_EQ(renderers(casd_.pid()), running);
    ::kill(running[0], SIGKILL);
    // Advancing the clock succeeds although the call failed: the failure belongs to the event and
    // is read from its status.
    EXPECT_EQ(result(), 0);
    EXPECT_NE(casd_.log().find("event " + std::to_string(handle) +
                               ": document 1: the renderer ended by signal SIGKILL"),
              std::string::npos)
        << casd_.log();
    EXPECT_EQ(header(admin(), handle).eventStatus.get(), manager::failureCode(manager::kFailConversion));
    // Both events have left the queue, the looping one as failed and the note as sent. The one fax
    // received is the note.
    EXPECT_TRUE(handles(admin(), manager::kSendQueue).empty()) << casd_.log();
    EXPECT_EQ(handles(admin(), manager::kReceiveQueue).size(), 1u) << casd_.log();

    // A call whose event is deleted while its pages are drawn ends with the deletion alone.
    const int16_t deleted = submit(admin(), task, "draw-loop.ctl");
    ASSERT_GT(deleted, 0) << casd_.log();
    running = start(call);
    ASSERT_EQ(running.size(), 1u);
    // Control 1 deletes the event while its renderer is still running. The kill that follows lets
    // the call find its event gone.
    EXPECT_EQ(admin().eventControl(deleted, 1), 0);
    ::kill(running[0], SIGKILL);
    EXPECT_EQ(result(), 0);
    // With no event left to fail, the killed renderer must not be logged against it.
    EXPECT_EQ(casd_.log().find("event " + std::to_string(deleted) + ": document 1"), std::string::npos)
        << casd_.log();
    cas::BoardStatusRecord boards[2]{};
    ASSERT_EQ(admin().boardStatus(0, boards), 0);
    EXPECT_EQ(std::string() + boards[0].state + boards[1].state, "II");
}

TEST_F(LoopingSend, AStopWhileACallsPagesAreDrawnLeavesTheCallToWaitAgain) {
    const int16_t handle =
        submit(admin(), sendTask({{file("draw-loop.ps", kDrawLoop), cas::kFilePostScript}}), "draw-loop.ctl");
    ASSERT_GT(handle, 0) << casd_.log();
    const std::vector<pid_t> running =
        start([](casctl::Client& client) { return cas::CasAdvanceClock(1800, client.connection()); });
    ASSERT_EQ(running.size(), 1u);
    EXPECT_TRUE(casd_.stop()) << casd_.log();
    EXPECT_NE(::kill(running[0], 0), 0);
    // The outcome of the interrupted advance does not matter here, but its thread is joined before
    // the manager starts again.
    result();
    ASSERT_TRUE(casd_.start()) << casd_.log();
    // The old connection went to the manager that was stopped, so it is dropped and admin() makes
    // a new one.
    admin_.reset();
    // The event has outlived the restart and counts as waiting, not failed: a stop is not the
    // document's fault, so no failure is logged either.
    EXPECT_EQ(header(admin(), handle).eventStatus.get(), manager::kStatusWaiting);
    EXPECT_EQ(casd_.log().find("event " + std::to_string(handle) + ": document 1"), std::string::npos)
        << casd_.log();
}

// A manager that gives a document 3 seconds and 256 MB.
class ConfinedDocuments : public Documents {
protected:
    ConfinedDocuments() : Documents(confined()) {}
    // Static because it runs to build the base class's argument, before the object exists.
    static testsupport::Casd::Options confined() {
        testsupport::Casd::Options options;
        options.extraArgs = {"--render-seconds", "3", "--render-memory", "256"};
        return options;
    }
};

// Elapsed time and processor time share the limit of 3 seconds, and a busy loop uses up both at
// nearly the same moment, so either message is accepted.
bool stoppedFor(const std::string& log, const std::string& what) {
    return log.find(what + ": the renderer took longer than 3 seconds and was stopped") !=
               std::string::npos ||
           log.find(what + ": the renderer used more than 3 seconds of processor time") != std::string::npos;
}

TEST_F(ConfinedDocuments, ALoopOrAMemoryHogIsStoppedAndTheManagerServesOn) {
    // The second program keeps asking for strings of 10 million bytes, so about 26 of them fill
    // the 256 MB.
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"loop.ps", kEndlessLoop},
        {"hog.ps", "%!PS\n{ 10000000 string } loop\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Task task = sendTask({{file(c.name, c.text), cas::kFilePostScript}});
        EXPECT_EQ(submit(admin(), task, std::string(c.name) + ".ctl"), manager::kErrDocumentMismatch);
    }
    // One line about time is enough: the plain loop can only run out of time, while the hog may
    // reach its memory limit first.
    EXPECT_TRUE(stoppedFor(casd_.log(), "a submitted document is refused")) << casd_.log();

    // One that reads through but loops when it is drawn is stopped when the call connects.
    const Task drawLoop =
        sendTask({{file("draw-loop.ps", "%!PS\ncurrentpagedevice /OutputDevice get /nullpage ne "
                                        "{ {} loop } if showpage\n"),
                   cas::kFilePostScript}});
    const int16_t handle = submit(admin(), drawLoop, "draw-loop.ctl");
    // Accepted, because counting its pages ends normally; the limit has to work a second time,
    // during the call.
    ASSERT_GT(handle, 0) << casd_.log();
    // Returns once the renderer has been stopped, so the log and the queue can be read straight
    // afterwards.
    advance(1800);
    EXPECT_TRUE(handles(admin(), manager::kReceiveQueue).empty());
    EXPECT_TRUE(stoppedFor(casd_.log(), "event " + std::to_string(handle) + ": document 1")) << casd_.log();

    cas::ServerInfoRecord info{};
    EXPECT_EQ(admin().serverInfo(info), 0);
}

TEST(DocumentPages, PureBlackAndWhiteSurviveTheDither) {
    // Already 1728 dots wide, so only the rows are scaled. It starts all white and the left half
    // is then made black.
    manager::GreyImage image{1728, 100, std::vector<uint8_t>(1728 * 100, 255)};
    for (int x = 0; x < 864; ++x)
        for (int y = 0; y < 100; ++y) image.pixels[size_t(y) * 1728 + size_t(x)] = 0;
    const manager::Bitmap page = manager::fitGreyPage(image, manager::kFineVdpi);
    // 100 rows * 196 / 204 = 96.08, which gives 96.
    ASSERT_EQ(page.height, 96);
    // Exactly 864 * 96 = 82944 dots with no tolerance: one stray dot in the white, or one hole in
    // the black that is not made up elsewhere, fails the test.
    EXPECT_EQ(page.inkCount(), size_t(864) * 96);
}

} // namespace
