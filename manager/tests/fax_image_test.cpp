// Faxes as TIFF files: a received fax kept as it arrived beside the DCX the queues show, handed
// out and opened by the standard tools, removed with its event; any event's fax pages exported.
#include "manager/core/fax_tiff.h"
#include "manager/tests/fax_pages.h"
#include "manager/tests/tasks.h"

#include <dirent.h>

namespace {

using tasks::Bytes;
using tasks::Task;

class FaxImages : public tasks::TaskTest {
protected:
    // The spool's document files that hold a TIFF.
    std::vector<std::string> tiffDocuments() {
        std::vector<std::string> out;
        const std::string folder = casd_.spool() + "/docs";
        if (DIR* d = opendir(folder.c_str())) {
            while (dirent* e = readdir(d)) {
                const Bytes bytes = e->d_name[0] == '.' ? Bytes() : tasks::readFile(folder + "/" + e->d_name);
                if (bytes.size() > 4 && bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 42) out.push_back(e->d_name);
            }
            closedir(d);
        }
        return out;
    }
    std::string run(const std::string& command) {
        const std::string out = path("out.txt");
        EXPECT_EQ(tasks::shell(command + " > " + out + " 2>&1"), 0) << command;
        const Bytes text = tasks::readFile(out);
        return std::string(text.begin(), text.end());
    }
};

using manager::faxpages::dcxImages;

TEST_F(FaxImages, AReceivedFaxIsKeptAsATiffBesideItsDcxAndGoesWithIt) {
    // The log keeps no documents, so the received event holds the only copy.
    ASSERT_EQ(admin().setSetting(manager::kSettingKeepDocuments, 0), 0);
    Task task;
    task.documents = {{file("letter.txt", tasks::textLines(100)), cas::kFileAscii}};
    ASSERT_GT(submit(admin(), task, "letter.ctl"), 0);
    advance(1800);
    const std::vector<int16_t> received = handles(admin(), manager::kReceiveQueue);
    ASSERT_EQ(received.size(), 1u) << casd_.log();
    const std::string event = std::to_string(received[0]);

    // What the queues show is as before: one DCX file of two standard pages.
    const cas::ControlFileHeader h = header(admin(), received[0]);
    EXPECT_EQ(h.fileCount.get(), 1);
    const std::vector<manager::PcxImage> dcx = dcxImages(eventFile(admin(), received[0], 1));
    ASSERT_EQ(dcx.size(), 2u);

    const std::string tiff = path("fax.tif");
    const testsupport::RunResult handed = casd_.casctl({"file", event, "1", tiff, "--tiff"});
    ASSERT_EQ(handed.status, 0) << handed.err;
    std::vector<manager::PcxImage> pages;
    manager::FaxTiffTags tags;
    ASSERT_EQ(manager::readFaxTiff(tiff, 10, pages, &tags), "");
    ASSERT_EQ(pages.size(), dcx.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_TRUE(pages[i].page.bits == dcx[i].page.bits) << "page " << i;
        EXPECT_EQ(pages[i].vdpi, manager::kStandardVdpi);
        EXPECT_EQ(dcx[i].vdpi, manager::kStandardVdpi);
    }
    EXPECT_EQ(tags.station, cas::fieldText(h.remoteCsid));
    EXPECT_EQ(tags.coding, manager::FaxCoding::mmr);

    const std::string info = run("tiffinfo " + tiff);
    for (const char* shown : {"Resolution: 204, 98 pixels/inch", "Compression Scheme: CCITT Group 4",
                              "Page Number: 1-2", "Software: casd"})
        EXPECT_NE(info.find(shown), std::string::npos) << shown << "\n" << info;
    EXPECT_EQ(run("identify -format '%w %z\\n' " + tiff), "1728 1\n1728 1\n");
    run("tiff2pdf -o " + path("fax.pdf") + " " + tiff);
    EXPECT_NE(run("pdfinfo " + path("fax.pdf")).find("Pages:           2"), std::string::npos);

    // The fax image goes with its event.
    ASSERT_EQ(tiffDocuments().size(), 1u);
    ASSERT_EQ(admin().eventControl(received[0], 1), 0);
    EXPECT_TRUE(tiffDocuments().empty());
}

// A spool from before fax images were kept gets their table when casd opens it.
TEST_F(FaxImages, AnOlderSpoolKeepsFaxImagesOnceOpened) {
    ASSERT_TRUE(casd_.stop());
    ASSERT_EQ(tasks::shell("sqlite3 " + casd_.spool() +
                           "/cas.db \"DROP TABLE fax_images; UPDATE meta SET value = 2 WHERE key = 'schema'\""),
              0);
    ASSERT_TRUE(casd_.start()) << casd_.error();
    Task task;
    task.documents = {{file("note.txt", tasks::textLines(3)), cas::kFileAscii}};
    ASSERT_GT(submit(admin(), task), 0);
    advance(600);
    const std::vector<int16_t> received = handles(admin(), manager::kReceiveQueue);
    ASSERT_EQ(received.size(), 1u) << casd_.log();
    const testsupport::RunResult handed =
        casd_.casctl({"file", std::to_string(received[0]), "1", path("fax.tif"), "--tiff"});
    EXPECT_EQ(handed.status, 0) << handed.err;
    EXPECT_EQ(tiffDocuments().size(), 1u);
}

TEST_F(FaxImages, AnEventsFaxPagesExportAsTiff) {
    Task task;
    task.transfer = cas::kTransferFine;
    task.documents = {{pcx("bar.pcx", 400, 120), cas::kFilePcx},
                      {file("note.txt", tasks::textLines(70)), cas::kFileAscii}};
    const int16_t handle = submit(admin(), task);
    ASSERT_GT(handle, 0);
    const std::string event = std::to_string(handle);

    // Each document as the fax pages it makes: the PCX page fitted to the fax width, the text
    // set on two pages.
    manager::PcxImage original;
    ASSERT_EQ(manager::decodePcx(eventFile(admin(), handle, 1), original), "");
    const std::vector<manager::Bitmap> fitted = manager::fitToPages(original, manager::kFineVdpi);
    struct Case {
        const char* file;
        size_t pages;
    } cases[] = {{"1", 1}, {"2", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string tiff = path(std::string("file") + c.file + ".tif");
        const testsupport::RunResult exported = casd_.casctl({"file", event, c.file, tiff, "--tiff"});
        ASSERT_EQ(exported.status, 0) << exported.err;
        std::vector<manager::PcxImage> pages;
        manager::FaxTiffTags tags;
        ASSERT_EQ(manager::readFaxTiff(tiff, 10, pages, &tags), "");
        ASSERT_EQ(pages.size(), c.pages);
        EXPECT_EQ(pages[0].page.width, manager::kFaxWidth);
        EXPECT_EQ(pages[0].vdpi, manager::kFineVdpi);
        EXPECT_EQ(tags.station, "");
        if (c.pages == 1) {
            EXPECT_TRUE(pages[0].page.bits == fitted[0].bits);
        }
    }
    // No cover, so no cover pages to export.
    EXPECT_NE(casd_.casctl({"file", event, "0", path("cover.tif"), "--tiff"}).status, 0);
}

} // namespace
