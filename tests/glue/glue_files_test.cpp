// Glue page files written by the manager and read by the viewer: every page of the test
// documents comes back dot for dot, pages the writer cannot hold are refused, and the pages a
// queued send will send, fetched from casd, are the pages that then arrive.
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "common/cas/control_file.h"
#include "common/cas/gluefile.h"
#include "host/dos/dos.h"
#include "host/video/video.h"
#include "manager/core/glue_writer.h"
#include "manager/core/pagefile.h"
#include "manager/core/render.h"
#include "pagevue/display.h"
#include "pagevue/glue.h"
#include "pagevue/pagefile.h"
#include "pagevue/tests/screen_support.h"
#include "pagevue/tests/support.h"
#include "pagevue/viewer.h"
#include "tests/support/casd_fixture.h"

using namespace pvtest;
using manager::Bitmap;

namespace {

using Bytes = std::vector<uint8_t>;

manager::PcxImage pcxImage(const std::string& file) {
    manager::PcxImage image;
    EXPECT_EQ(manager::decodePcx(readfile(file), image), "") << file;
    return image;
}

std::vector<Bitmap> dcxPages(const Bytes& dcx) {
    std::vector<std::span<const uint8_t>> parts;
    EXPECT_EQ(manager::dcxPages(dcx, parts), "");
    std::vector<Bitmap> pages;
    for (auto part : parts) {
        manager::PcxImage image;
        EXPECT_EQ(manager::decodePcx(part, image), "");
        pages.push_back(image.page);
    }
    return pages;
}

// How often `needle` stands in `text`.
size_t occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The event handle casctl submit reports.
std::string submittedHandle(const testsupport::RunResult& submitted) {
    return std::to_string(std::stoi(submitted.out.substr(submitted.out.find_first_of("0123456789"))));
}

std::string text(int lines) {
    std::string out;
    for (int i = 1; i <= lines; ++i)
        out += "Line " + std::to_string(i) + " of the letter, with some words on it.\r\n";
    return out;
}

class GlueFiles : public ::testing::Test {
protected:
    void SetUp() override {
        pagevue::resetprogram();
        keys(kIdle);
        setupdisplay(pagevue::kVGA, false);
    }
    void TearDown() override {
        if (handle_ >= 0) dos::close(handle_);
    }

    // Every page of a glue file as the viewer's printing reads it (1 = black), each row cut to
    // the page's width in bytes.
    std::vector<Bitmap> readback(const Bytes& file) {
        writefile(path("pages.glu"), file);
        if (handle_ >= 0) dos::close(handle_);
        handle_ = -1;
        std::vector<Bitmap> pages;
        if (dos::open(path("pages.glu"), dos::kRead, handle_) != dos::kOk) return pages;
        for (int p = 0;; ++p) {
            uint32_t at = 0;
            dos::seek(handle_, 0, dos::kSeekSet, at);
            if (!pagevue::identify(handle_)) {
                ADD_FAILURE() << "not taken for a glue file";
                break;
            }
            if (p > pagevue::source.pagecount) break;
            pagevue::pvsetfile(handle_);
            pagevue::pvseek(pagevue::gluepageposition(p));
            pagevue::source.readheader(handle_);
            Bitmap page(pagevue::source.rowbytes() * 8, pagevue::source.rowcount());
            for (int y = 0; y < page.height; ++y) {
                const uint8_t* row = pagevue::gluedecoderowinv(page.stride);
                std::copy(row, row + page.stride, page.row(y));
                for (int x = page.stride; x < pagevue::kRowBuffer; ++x)
                    if (row[x] != 0) ADD_FAILURE() << "ink past the page, page " << p + 1 << " row " << y;
            }
            pages.push_back(page);
        }
        return pages;
    }

    // The rows of `got` are those of `want`, which may be narrower than a whole byte.
    static void expectSame(const std::vector<Bitmap>& want, const std::vector<Bitmap>& got) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t p = 0; p < want.size(); ++p) {
            SCOPED_TRACE("page " + std::to_string(p + 1));
            ASSERT_EQ(got[p].height, want[p].height);
            ASSERT_EQ(got[p].stride, want[p].stride);
            int differing = 0;
            for (int y = 0; y < want[p].height; ++y)
                differing += !std::equal(want[p].row(y), want[p].row(y) + want[p].stride, got[p].row(y));
            EXPECT_EQ(differing, 0) << "rows that differ";
        }
    }

    dos::Handle handle_ = -1;
};

TEST_F(GlueFiles, EveryPageOfTheTestDocumentsComesBackDotForDot) {
    const Fixtures& f = fixtures();
    std::vector<Bitmap> pages;
    manager::Renderer renderer;
    ASSERT_EQ(renderer.ready(), "");
    const std::string letter = text(70);
    const auto lines =
        manager::paginateText({reinterpret_cast<const uint8_t*>(letter.data()), letter.size()}, false);
    for (const auto& page : lines) pages.push_back(renderer.textPage(page, false, manager::kFineVdpi));
    pages.push_back(renderer.textPage(lines[0], true, manager::kStandardVdpi));
    for (Bitmap& b : manager::fitToPages(pcxImage(f.fine), manager::kFineVdpi)) pages.push_back(b);
    std::vector<std::span<const uint8_t>> parts;
    const Bytes dcx = readfile(f.dcx);
    ASSERT_EQ(manager::dcxPages(dcx, parts), "");
    for (auto part : parts) {
        manager::PcxImage image;
        ASSERT_EQ(manager::decodePcx(part, image), "");
        for (Bitmap& b : manager::fitToPages(image, manager::kStandardVdpi)) pages.push_back(b);
    }
    manager::CoverFields cover;
    cover.destination = "Branch office";
    cover.phone = "555-0102";
    cover.text = text(50);
    cover.logo = pcxImage(f.normal);
    for (Bitmap& b : renderer.cover(cover, manager::kFineVdpi)) pages.push_back(b);
    // Noise that no run shortens, a page a few dots narrower than a whole byte, and a white page.
    Bitmap noise(manager::kFaxWidth, 300), narrow(1001, 40);
    std::mt19937 random(7);
    for (int y = 0; y < noise.height; ++y)
        for (int x = 0; x < noise.width; ++x)
            if (random() & 1) noise.set(x, y);
    for (int y = 0; y < narrow.height; y += 3)
        for (int x = y; x < narrow.width; x += 1 + y % 5) narrow.set(x, y);
    pages.push_back(noise);
    pages.push_back(narrow);
    pages.push_back(Bitmap(manager::kFaxWidth, manager::kStandardPageRows));

    Bytes file;
    ASSERT_EQ(manager::writeGlue(pages, file), "");
    expectSame(pages, readback(file));
    EXPECT_EQ(pagevue::source.pagecount, int(pages.size()) - 1);

    // Bands leave the white out: a white page is its header and the end opcode, and a page of the
    // letter takes less than its PCX coding.
    const size_t whitePage = glue::kPageHeader + 1;
    EXPECT_EQ(file.size() - pagevue::source.offsets[pagevue::source.pagecount] - 4 * pages.size() - 4,
              whitePage);
    EXPECT_LT(pagevue::source.offsets[1] - pagevue::source.offsets[0],
              manager::encodePcx(pages[0], manager::kFaxHdpi, manager::kFineVdpi).size() * 3 / 4);
}

TEST_F(GlueFiles, BandsFollowTheInkAndWhatCannotBeWrittenIsRefused) {
    // Ink from row 100, a white gap of 10 rows kept inside the band, one of 100 rows between bands.
    Bitmap page(manager::kFaxWidth, 600);
    for (int y : {100, 101, 112, 213, 300}) page.fillRect(8 * (y % 50), y, 64, 1);
    Bytes file;
    ASSERT_EQ(manager::writeGlue(std::span(&page, 1), file), "");
    std::vector<int> starts;
    for (size_t at = glue::kFileHeader + glue::kPageHeader; at < file.size() && file[at] == glue::kBand;) {
        const int start = file[at + 1 + glue::kStartRow] << 8 | file[at + 1 + glue::kStartRow + 1];
        const int rows = (file[at + 1 + glue::kBandBottom] << 8 | file[at + 2 + glue::kBandBottom]) -
                         (file[at + 1 + glue::kBandTop] << 8 | file[at + 2 + glue::kBandTop]);
        starts.push_back(start);
        at += 1 + glue::kBandHeader;
        for (int r = 0; r < rows; ++r) at += 1 + file[at];
    }
    EXPECT_EQ(starts, (std::vector<int>{100, 213, 300}));
    expectSame({page}, readback(file));

    const struct {
        const char* what;
        std::vector<Bitmap> pages;
        const char* problem;
    } refused[] = {
        {"no pages", {}, "no pages"},
        {"too wide", {Bitmap(2040, 10)}, "2040 dots wide"},
        {"too long", {Bitmap(manager::kFaxWidth, 10), Bitmap(8, 40000)}, "page 2 has 40000 rows"},
        {"no bitmap", {Bitmap()}, "page 1 is no bitmap"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        Bytes out = {1, 2, 3};
        const std::string problem = manager::writeGlue(c.pages, out);
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        EXPECT_TRUE(out.empty());
    }
}

// A fax may have far more pages than the viewer's page table holds: the pages past it are found
// in the file's own table, so every page is shown and printed.
TEST_F(GlueFiles, PagesPastTheViewersTableAreShownAndPrinted) {
    std::vector<Bitmap> pages;
    for (int p = 0; p < 130; ++p) {
        Bitmap page(manager::kFaxWidth, 20 + p % 7);
        page.fillRect(8 * p, p % 5, 8 + p, 3);
        pages.push_back(page);
    }
    Bytes file;
    ASSERT_EQ(manager::writeGlue(pages, file), "");
    expectSame(pages, readback(file));
    EXPECT_EQ(pagevue::source.pagecount, 129);

    // Ctrl-PgDn reaches page 130, where PgDn beeps; printing prints all 130.
    Outcome viewed = runpagevue({"pages.glu"}, "{wait 5}{C-PgDn}{wait 50}{PgDn}{wait 50}{PgUp}{wait 50}{Esc}");
    EXPECT_EQ(viewed.status, 0) << viewed.screen;
    EXPECT_EQ(viewed.trace.find("beep 500 100"), viewed.trace.rfind("beep 500 100")) << viewed.trace;
    EXPECT_NE(viewed.trace.find("beep 500 100"), std::string::npos) << viewed.trace;
    Outcome printed = runpagevue({"-l2", "-f" + path("pages.prn"), "pages.glu"}, kIdle);
    EXPECT_EQ(printed.status, 0) << printed.screen;
    EXPECT_EQ(printed.screen.find("Warning"), std::string::npos) << printed.screen;
    EXPECT_EQ(occurrences(slurp(path("pages.prn")), "\033*r0A"), 130u);
}

// Written pages scroll as the viewer scrolls any glue page: Down goes two blocks whatever the
// zoom, each step decoding on from where the last stopped, across bands and the white between
// them, and Up starts again from the top; the rows shown are those of the page written.
TEST_F(GlueFiles, WrittenPagesScrollDownwardsAsThePagesTheyWere) {
    manager::Renderer renderer;
    ASSERT_EQ(renderer.ready(), "");
    const std::string letter = text(40);
    const auto lines =
        manager::paginateText({reinterpret_cast<const uint8_t*>(letter.data()), letter.size()}, false);
    const Bitmap pages[] = {renderer.textPage(lines[0], false, manager::kFineVdpi),
                            manager::fitToPages(pcxImage(fixtures().fine), manager::kFineVdpi)[0]};
    for (const Bitmap& page : pages) {
        Bytes file;
        ASSERT_EQ(manager::writeGlue(std::span(&page, 1), file), "");
        writefile(path("scrolled.glu"), file);
        const Page want = frompbm({page.width, page.height, page.stride, page.bits});
        for (int zoom : {4, 1}) {
            SCOPED_TRACE("zoom " + std::to_string(zoom) + ", " + std::to_string(page.height) + " rows");
            pagevue::resetprogram();
            keys(kIdle);
            video::powerOn(video::Adapter::Vga);
            showfile(path("scrolled.glu"), zoom, pagevue::kVGA);
            const int columns = zoom == 4 ? 54 : 80, last = page.height - zoom * 350;
            EXPECT_TRUE(same(shown(), expected(want, zoom, 0, 0), columns));
            // The last position shows the page's last screenful.
            const int lastP = last / pagevue::disp.B;
            for (int step = 1; pagevue::disp.T < last && step < 20; ++step) {
                press("{Down}");
                const int P = std::min(2 * step, lastP);
                EXPECT_EQ(pagevue::disp.P, P);
                EXPECT_EQ(pagevue::disp.T, P == lastP ? last : P * pagevue::disp.B);
                EXPECT_TRUE(same(shown(), expected(want, zoom, 0, pagevue::disp.T), columns)) << "step " << step;
            }
            EXPECT_EQ(pagevue::disp.T, last);
            press("{Up}");
            EXPECT_EQ(pagevue::disp.P, 0);
            EXPECT_TRUE(same(shown(), expected(want, zoom, 0, 0), columns));
            pagevue::freescreenbuffer();
            dos::close(pagevue::prog.handle);
            pagevue::prog.handle = -1;
        }
    }
}

// A send queued with casd: its glue file (file 999) holds the pages that then arrive at the
// other end, dot for dot, and the viewer pages and prints it as it does any glue file.
TEST_F(GlueFiles, AQueuedSendShowsThePagesItWillSend) {
    testsupport::Casd casd;
    ASSERT_TRUE(casd.running()) << casd.error();
    // Without the header line, whose time changes between now and the call.
    ASSERT_EQ(casd.casctl({"settings", "set", "2", "0"}).status, 0);
    const Fixtures& f = fixtures();
    writefile(path("letter.txt"), [] {
        const std::string t = text(12 * 60);
        return Bytes(t.begin(), t.end());
    }());
    cas::ControlFile task;
    task.header.eventType = cas::kEventSend;
    task.header.transferType = cas::kTransferFine;
    cas::setField(task.header.phoneNumber, "555-0102");
    cas::setField(task.header.destinationName, "Board two");
    task.setCoverText("");
    for (auto [file, type] :
         {std::pair{path("letter.txt"), cas::kFileAscii}, {f.fine, cas::kFilePcx}, {f.dcx, cas::kFileDcx}}) {
        cas::FileTransferRecord& r = task.records.emplace_back();
        r.fileType = type;
        cas::setField(r.path, file);
    }
    task.header.fileCount = uint16_t(task.records.size());
    writefile(path("task.ctl"), cas::writeControlFile(task));
    const testsupport::RunResult submitted = casd.casctl({"submit", path("task.ctl")});
    ASSERT_EQ(submitted.status, 0) << submitted.err;
    const std::string handle = submittedHandle(submitted);

    const testsupport::RunResult fetched = casd.casctl({"file", handle, "999", path("send.glu")});
    ASSERT_EQ(fetched.status, 0) << fetched.err;
    const Bytes glueFile = readfile(path("send.glu"));
    const std::vector<Bitmap> willSend = readback(glueFile);
    ASSERT_EQ(willSend.size(), 15u); // 12 text pages, the PCX page, the DCX's two
    EXPECT_EQ(pagevue::source.pagecount, 14);
    const testsupport::RunResult pdf = casd.casctl({"file", handle, "999", path("send.pdf"), "--pdf"});
    ASSERT_EQ(pdf.status, 0) << pdf.err;
    ASSERT_EQ(shell("pdfinfo " + path("send.pdf") + " | grep -q '^Pages: *15$'"), 0);

    // Paging through it: PgDn on the last page beeps, Ctrl-PgDn to it does not; printing at
    // 100 dpi prints every page.
    RunOptions in;
    in.env = casd.environment();
    const std::string spec = handle + "_999_203";
    Outcome viewed =
        runpagevue({"-b", spec}, "{wait 5}{C-PgDn}{wait 50}{C-PgDn}{wait 50}{PgDn}{wait 50}{Esc}", in);
    EXPECT_EQ(viewed.status, 0) << viewed.screen;
    EXPECT_EQ(occurrences(viewed.trace, "beep 500 100"), 1u) << viewed.trace;
    Outcome printed = runpagevue({"-l2", "-f" + path("send.prn"), "-b", spec}, kIdle, in);
    EXPECT_EQ(printed.status, 0) << printed.screen;
    EXPECT_EQ(occurrences(slurp(path("send.prn")), "\033*r0A"), 15u);

    // The call goes to board two's own number: what arrives is what the glue file showed.
    ASSERT_EQ(casd.casctl({"clock", "advance", "3600"}).status, 0);
    const testsupport::RunResult queue = casd.casctl({"--json", "queue", "receive"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(queue.out, m, std::regex("\"handle\":([0-9]+)")))
        << queue.out << casd.log();
    ASSERT_EQ(casd.casctl({"file", m[1], "1", path("arrived.dcx")}).status, 0);
    expectSame(dcxPages(readfile(path("arrived.dcx"))), willSend);

    // A fax that came in shows the pages it brought; a poll request has none.
    ASSERT_EQ(casd.casctl({"file", m[1], "999", path("arrived.glu")}).status, 0);
    expectSame(willSend, readback(readfile(path("arrived.glu"))));
    cas::ControlFile poll;
    poll.header.eventType = cas::kEventPolledReceive;
    cas::setField(poll.header.phoneNumber, "555-0199");
    poll.records.resize(1);
    writefile(path("poll.ctl"), cas::writeControlFile(poll));
    const testsupport::RunResult polled = casd.casctl({"submit", path("poll.ctl")});
    ASSERT_EQ(polled.status, 0) << polled.err;
    const std::string pollHandle = submittedHandle(polled);
    const testsupport::RunResult none = casd.casctl({"file", pollHandle, "999", path("none.glu")});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("(-770)"), std::string::npos) << none.err;
}

} // namespace
