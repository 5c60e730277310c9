// Documents as fax pages, seen at the receiving end: text pages at both resolutions and widths,
// and the cover page's logo, the received DCX decoded by ImageMagick and netpbm.
#include "manager/tests/tasks.h"

#include <sstream>

namespace {

using tasks::Bytes;
using tasks::Task;

struct Pbm {
    int width = 0, height = 0;
    Bytes bits;
    bool ink(int x, int y) const {
        return bits[size_t(y) * size_t((width + 7) / 8) + size_t(x / 8)] & (0x80 >> (x % 8));
    }
};

bool readPbm(const std::string& path, Pbm& pbm) {
    const Bytes data = tasks::readFile(path);
    std::istringstream in(std::string(data.begin(), data.end()));
    std::string magic;
    in >> magic >> pbm.width >> pbm.height;
    if (magic != "P4" || !in) return false;
    in.get();
    const size_t start = size_t(in.tellg()), size = size_t((pbm.width + 7) / 8) * size_t(pbm.height);
    if (data.size() < start + size) return false;
    pbm.bits.assign(data.begin() + long(start), data.begin() + long(start + size));
    return true;
}

class Rendering : public tasks::TaskTest {
protected:
    // Sends `task` to our own number and gives the DCX that arrived.
    Bytes sendToOurselves(const Task& task, const std::string& name) {
        const int16_t handle = submit(admin(), task, name + ".ctl");
        EXPECT_GT(handle, 0);
        advance(1800);
        const std::vector<int16_t> received = handles(admin(), manager::kReceiveQueue);
        EXPECT_FALSE(received.empty());
        if (received.empty()) return {};
        Bytes dcx = eventFile(admin(), received.back(), 1);
        tasks::writeFile(path(name + ".dcx"), dcx);
        return dcx;
    }
    // The page sizes ImageMagick finds in a DCX file, one "WxH" per page.
    std::string identify(const std::string& name) {
        const std::string out = path(name + ".sizes");
        tasks::shell("identify -format '%wx%h\\n' " + path(name + ".dcx") + " > " + out);
        const Bytes text = tasks::readFile(out);
        return std::string(text.begin(), text.end());
    }
};

TEST_F(Rendering, AHundredLinesOfTextAreTwoPagesAtBothResolutionsAndWidths) {
    const std::string text = file("hundred.txt", tasks::textLines(100));
    const struct {
        const char* name;
        uint8_t transfer, wide;
        const char* sizes;
    } cases[] = {
        {"fine", cas::kTransferFine, 0, "1728x2200\n1728x2200\n"},
        {"standard", cas::kTransferStandard, 0, "1728x1100\n1728x1100\n"},
        {"wide", cas::kTransferStandard, 1, "1728x1100\n1728x1100\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Task t;
        t.transfer = c.transfer;
        t.documents = {{text, cas::kFileAscii, c.wide}};
        const int16_t handle = submit(admin(), t, std::string(c.name) + "-count.ctl");
        EXPECT_EQ(header(admin(), handle).totalPages.get(), 2u);
        ASSERT_EQ(admin().eventControl(handle, 1), 0);
        sendToOurselves(t, c.name);
        EXPECT_EQ(identify(c.name), c.sizes);
    }
    // 61 lines are two pages at 80 columns, one at 132.
    Task t;
    t.documents = {{file("sixty-one.txt", tasks::textLines(61)), cas::kFileAscii, 0}};
    EXPECT_EQ(header(admin(), submit(admin(), t, "61.ctl")).totalPages.get(), 2u);
    t.documents[0].wide = 1;
    EXPECT_EQ(header(admin(), submit(admin(), t, "61w.ctl")).totalPages.get(), 1u);
}

TEST_F(Rendering, TheLogoIsOnTheCoverPage) {
    // A black 240 x 120 logo in the CAS directory, named by a path of the sender's own drives.
    ASSERT_EQ(
        tasks::shell("pbmmake -black 240 120 | ppmtopcx > " + casd_.spool() + "/cas/LOGO.PCX 2>/dev/null"),
        0);
    Task t;
    t.transfer = cas::kTransferFine;
    t.coverPage = true;
    t.cover = "Please find the prices attached.";
    t.logo = "C:\\FAX\\LOGO.PCX";
    auto coverPage = [&](const std::string& name, Pbm& pbm) {
        const Bytes dcx = sendToOurselves(t, name);
        std::vector<std::span<const uint8_t>> pages;
        ASSERT_EQ(manager::dcxPages(dcx, pages), "");
        tasks::writeFile(path(name + "-1.pcx"), Bytes(pages[0].begin(), pages[0].end()));
        ASSERT_EQ(tasks::shell("pcxtoppm " + path(name + "-1.pcx") + " | ppmtopgm | pgmtopbm -threshold > " +
                               path(name + "-1.pbm") + " 2>/dev/null"),
                  0);
        ASSERT_TRUE(readPbm(path(name + "-1.pbm"), pbm));
        ASSERT_EQ(pbm.width, 1728);
        ASSERT_EQ(pbm.height, 2200);
    };
    // At its own size (no resolution in its header: one pixel a dot, rows for fine resolution)
    // at the top left inside the margins.
    auto logoInk = [](const Pbm& pbm) {
        size_t ink = 0;
        for (int y = 98; y < 98 + 115; ++y)
            for (int x = 64; x < 64 + 240; ++x) ink += pbm.ink(x, y) ? 1 : 0;
        return ink;
    };
    Pbm with, without;
    coverPage("with", with);
    EXPECT_EQ(logoInk(with), 240u * 115u);
    EXPECT_FALSE(with.ink(64 + 241, 150));
    t.logo.clear();
    coverPage("without", without);
    EXPECT_EQ(logoInk(without), 0u);
    // The cover text below the fields is the same either way.
    size_t differences = 0, text = 0;
    for (int y = 660; y < 2200; ++y)
        for (int x = 0; x < 1728; ++x) {
            differences += with.ink(x, y) != without.ink(x, y) ? 1 : 0;
            text += with.ink(x, y) ? 1 : 0;
        }
    EXPECT_EQ(differences, 0u);
    EXPECT_GT(text, 500u);
}

} // namespace
