// fxdesk handing pages to the viewer as a user drives it, headless against a real casd: the
// programs it starts (from the trace), the event files window, saving the cover text, and a
// document gone from disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/cas/control_file.h"
#include "common/ui/resource.h"
#include "fxdesk/core/session.h"
#include "fxdesk/features/dialog_parts.h"
#include "host/dos/dos.h"
#include "pagevue/tests/pcl_reader.h"
#include "tests/fxdesk/events_support.h"

namespace {

using testsupport::Casd;
using testsupport::RunResult;

// The viewer takes the keys typed while it runs, and everything typed ahead: a wait after its
// keys is the user waiting for it to finish.
constexpr const char* kLeave = "{A-F}x";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Viewer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(casd_.running()) << casd_.error();
        ui::ResourceFile::open(nullptr, 0, 1006, 100, 109, &texts_, "FDK.RSC",
                               dos::dosPathOf(Casd::binary("fxdesk")));
        ASSERT_TRUE(texts_.isOpen());
    }
    void TearDown() override { texts_.release(); }

    RunResult run(const std::string& keys) const {
        testsupport::RunOptions options;
        options.directory = dir_.path();
        options.env = {"DOSHOST_DISPLAY=headless",
                       "DOSHOST_CLOCK=virtual",
                       "DOSHOST_KEYS=" + keys,
                       "DOSHOST_DUMP=" + dir_.file("screen"),
                       "DOSHOST_TRACE=" + dir_.file("trace"),
                       "DOSHOST_PRN=" + dir_.file("printer")};
        return casd_.run("fxdesk", {}, options);
    }
    // The programs fxdesk started, one "exec NAME ARGS" line each.
    std::vector<std::string> started() const {
        std::vector<std::string> lines;
        std::istringstream in(slurp(dir_.file("trace")));
        for (std::string line; std::getline(in, line);)
            if (line.find("exec ") != std::string::npos) lines.push_back(line.substr(line.find("exec ")));
        return lines;
    }
    std::string snap(const std::string& name) const { return slurp(dir_.file("screen-" + name + ".txt")); }
    std::string text(int table, int index) const { return texts_.text(table, index); }

    // A black bar as a PCX page, made by netpbm.
    std::string pcx(const std::string& name, int width = 64) const {
        const std::string out = dir_.file(name);
        const std::string make =
            "pbmmake -black " + std::to_string(width) + " 32 | ppmtopcx > " + out + " 2>/dev/null";
        EXPECT_EQ(std::system(make.c_str()), 0);
        return out;
    }
    // A send task with a cover text and `documents`, due in ten days; true when casd took it.
    bool submit(const std::vector<std::string>& documents) const {
        cas::ControlFile file;
        cas::ControlFileHeader& h = file.header;
        h.eventType = cas::kEventSend;
        h.eventDate = fxdesktest::daysAhead(10);
        h.coverPage = 1;
        cas::setField(h.phoneNumber, "555-0199");
        cas::setField(h.destinationName, "Branch");
        file.setCoverText("Please call back.");
        for (const std::string& path : documents) {
            cas::FileTransferRecord& r = file.records.emplace_back();
            r.fileType = cas::kFilePcx;
            cas::setField(r.path, path);
        }
        h.fileCount = uint16_t(documents.size());
        if (documents.empty()) file.records.resize(1);
        const auto bytes = cas::writeControlFile(file);
        const std::string path = dir_.write("task", std::string(bytes.begin(), bytes.end()));
        return casd_.casctl({"submit", path}).status == 0;
    }
    // The printer settings fxdesk reads from the CAS directory.
    void configurePrinter(int type, const std::string& device) const {
        fxdesk::FxdeskConfig config{};
        cas::setField(config.printerDevice, device);
        cas::setField(config.logoPath, "NONE");
        config.printerType = uint16_t(type);
        std::ofstream(casd_.spool() + "/cas/FXDESK.CFG", std::ios::binary)
            .write(reinterpret_cast<const char*>(&config), sizeof config);
    }

    Casd casd_;
    testsupport::TempDir dir_;
    ui::ResourceFile texts_;
};

TEST_F(Viewer, AReceivedFaxWithoutCoverOpensTheViewerAtOnce) {
    ASSERT_TRUE(fxdesktest::receive(casd_, dir_, "555-0142"));
    const RunResult r = run(std::string("{A-Q}r{Enter}{Esc}{wait 18}{snap after}") + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = started();
    ASSERT_EQ(lines.size(), 1u) << slurp(dir_.file("trace"));
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("exec pagevue -b [0-9]+_1_203"))) << lines[0];
    // No files window came between, and the list is back afterwards.
    EXPECT_EQ(snap("after").find(text(5, 101).substr(2, 3)), std::string::npos) << snap("after");
}

TEST_F(Viewer, TheSecondFileOfAQueuedFaxIsViewedAndPrintedThroughTheManager) {
    configurePrinter(3, "PRN");
    ASSERT_TRUE(submit({pcx("one.pcx"), pcx("two.pcx")}));
    // The rows are the cover text, then the files: the third is file 2.
    const RunResult r = run(std::string("{A-Q}s{A-A}v{Down}{Down}{A-V}{Esc}{wait 18}{Esc}") +
                            "{A-F}p{Enter}{Down}{Down}{Tab}p{wait 182}" + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = started();
    ASSERT_EQ(lines.size(), 2u) << slurp(dir_.file("trace"));
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("exec pagevue -b [0-9]+_2_203"))) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("exec pagevue -l3 -fPRN -b [0-9]+_2_203"))) << lines[1];
    // The viewer printed the page to the printer.
    EXPECT_GT(std::filesystem::file_size(dir_.file("printer")), 0u);
}

TEST_F(Viewer, SavingTheCoverRowProposesCoverTxtHereAndWritesTheText) {
    ASSERT_TRUE(submit({}));
    const RunResult r =
        run(std::string("{A-Q}s{A-A}v{Tab}{Tab}{Enter}{snap path}{Enter}{snap saved}{Enter}{Esc}") + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    // The picker names the target in capitals, as it names every path.
    EXPECT_NE(snap("path").find(dos::asciiUpper(dos::dosPathOf(dir_.path())) + "\\COVER.TXT"),
              std::string::npos)
        << snap("path");
    EXPECT_NE(snap("saved").find(text(5, 277)), std::string::npos) << snap("saved");
    EXPECT_EQ(slurp(dir_.file("COVER.TXT")), "Please call back.");
}

// Two marked rows saved at once: the folder picked for the first is proposed for the second.
TEST_F(Viewer, MarkedRowsAreSavedWhereThePickerWentForTheFirst) {
    ASSERT_TRUE(submit({pcx("one.pcx")}));
    std::filesystem::create_directory(dir_.file("sub"));
    const RunResult r =
        run(std::string("{A-Q}s{A-A}v{Space}{Down}{Space}{Tab}{Tab}{Enter}") +
            "{Tab}{Tab}{Down}{Enter}{snap cover}{A-O}{Enter}{snap second}{A-O}{Enter}{Esc}" + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string sub = dos::asciiUpper(dos::dosPathOf(dir_.path())) + "\\SUB\\";
    EXPECT_NE(snap("cover").find(sub + "COVER.TXT"), std::string::npos) << snap("cover");
    EXPECT_NE(snap("second").find(sub + "ONE.PCX"), std::string::npos) << snap("second");
    EXPECT_EQ(slurp(dir_.file("sub/COVER.TXT")), "Please call back.");
    EXPECT_EQ(slurp(dir_.file("sub/ONE.PCX")), slurp(dir_.file("one.pcx")));
}

// The last row of a queued send is the pages it will send, drawn by the manager: the viewer shows
// them through the manager, and a save to a name ending in .PDF gets them, or a file's pages, as
// a PDF.
TEST_F(Viewer, TheQueuedSendsPagesAreViewedAndSavedAsAPdf) {
    ASSERT_TRUE(submit({pcx("one.pcx"), pcx("two.pcx")}));
    const std::string save = "{Tab}{Tab}{Enter}";
    const RunResult r = run(std::string("{A-Q}s{A-A}v{Down}{Down}{Down}{snap rows}{A-V}{Esc}{wait 18}") + save +
                            "{snap pages}{Enter}{Enter}{Up}{Up}" + save +
                            "{End}{Bksp}{Bksp}{Bksp}PDF{snap one}{Enter}{Enter}{Esc}" + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string rows = snap("rows");
    const size_t pagesRow = rows.find(text(5, 405));
    ASSERT_NE(pagesRow, std::string::npos) << rows;
    // The list's scroll bar runs inside the window's frame.
    const std::string line = rows.substr(pagesRow, rows.find('\n', pagesRow) - pagesRow);
    EXPECT_NE(line.find("▒│"), std::string::npos) << rows;
    const auto lines = started();
    ASSERT_EQ(lines.size(), 1u) << slurp(dir_.file("trace"));
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("exec pagevue -b [0-9]+_999_203"))) << lines[0];
    EXPECT_NE(snap("pages").find("\\PAGES.PDF"), std::string::npos) << snap("pages");
    EXPECT_NE(snap("one").find("\\ONE.PDF"), std::string::npos) << snap("one");
    // The cover page and both files' pages; then the first file alone.
    for (auto [name, pages] : {std::pair{"PAGES.PDF", 3}, {"ONE.PDF", 1}}) {
        SCOPED_TRACE(name);
        const std::string info = dir_.file(std::string(name) + ".txt");
        ASSERT_EQ(std::system(("pdfinfo " + dir_.file(name) + " > " + info).c_str()), 0);
        EXPECT_NE(slurp(info).find("Pages:           " + std::to_string(pages)), std::string::npos)
            << slurp(info);
    }
}

// Printing that row prints the pages through the manager too: the PCL the viewer writes,
// decoded back, is every page of the TIFF copy the manager gives of them.
TEST_F(Viewer, TheQueuedSendsPagesArePrintedAsTheyWillBeSent) {
    configurePrinter(5, "PRN");
    // Without the header line, whose time is that of each request.
    ASSERT_EQ(casd_.casctl({"settings", "set", "2", "0"}).status, 0);
    ASSERT_TRUE(submit({pcx("one.pcx"), pcx("two.pcx", 96)}));
    const RunResult r = run(std::string("{A-Q}s{A-F}p{Enter}{Down}{Down}{Down}{Tab}p{wait 20000}") + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto lines = started();
    ASSERT_EQ(lines.size(), 1u) << slurp(dir_.file("trace"));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, std::regex("exec pagevue -l5 -fPRN -b ([0-9]+)_999_203"))) << lines[0];

    ASSERT_EQ(casd_.casctl({"file", m[1], "999", dir_.file("pages.tif"), "--tiff"}).status, 0);
    const std::string split = "cd " + dir_.path() +
                              " && tiffsplit pages.tif page && for f in page*.tif; do tifftopnm $f > $f.pbm "
                              "2>/dev/null || exit 1; done";
    ASSERT_EQ(std::system(split.c_str()), 0);
    const std::string printed = slurp(dir_.file("printer"));
    const pvtest::Pcl pcl = pvtest::readpcl({printed.begin(), printed.end()}, 300);
    ASSERT_EQ(pcl.error, "");
    ASSERT_EQ(pcl.pages.size(), 3u); // the cover page and a page of each file
    for (size_t p = 0; p < pcl.pages.size(); ++p) {
        SCOPED_TRACE("page " + std::to_string(p + 1));
        pvtest::Pbm page;
        ASSERT_TRUE(pvtest::readpbm(dir_.file(std::string("pageaa") + char('a' + p) + ".tif.pbm"), page));
        EXPECT_TRUE(pvtest::samerows(pcl.pages[p].rows, pvtest::at300(page)));
    }
}

TEST_F(Viewer, ADocumentGoneFromDiskCanNeitherBeViewedNorSaved) {
    ASSERT_TRUE(submit({pcx("one.pcx"), pcx("two.pcx", 96)}));
    // Gone from the sender's disk and from the manager's copies.
    const std::string second = slurp(dir_.file("two.pcx"));
    std::filesystem::remove(dir_.file("two.pcx"));
    int removed = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(casd_.spool() + "/docs"))
        if (entry.is_regular_file() && slurp(entry.path()) == second)
            removed += std::filesystem::remove(entry.path());
    ASSERT_EQ(removed, 1);
    const RunResult r = run(
        std::string("{A-Q}s{A-A}v{Down}{snap first}{Down}{snap second}{A-V}{Up}{snap back}{Esc}") + kLeave);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(started().empty()) << slurp(dir_.file("trace"));
    // The window lists the cover text and both files.
    const std::string first = snap("first");
    EXPECT_NE(first.find(text(5, 76)), std::string::npos) << first;
    EXPECT_NE(first.find("one.pcx"), std::string::npos) << first;
    EXPECT_NE(first.find("two.pcx"), std::string::npos) << first;
    // The button row dims on the second file and comes back on the first.
    auto buttons = [&](const std::string& name) {
        std::istringstream in(slurp(dir_.file("screen-" + name + ".attr")));
        std::string line;
        for (int row = 0; row <= 17; ++row) std::getline(in, line);
        return line;
    };
    EXPECT_NE(buttons("first"), buttons("second"));
    EXPECT_EQ(buttons("first"), buttons("back"));
}

// Saving a whole event proposes no name: the picker lists the folder it names, the one fxdesk
// runs in, not its parent.
TEST_F(Viewer, SavingAnEventListsTheFolderItNames) {
    ASSERT_TRUE(submit({pcx("one.pcx")}));
    std::filesystem::create_directory(dir_.file("inner"));
    const RunResult r = run(std::string("{A-Q}s{A-F}s{snap picker}{Esc}") + kLeave);
    EXPECT_EQ(r.status, 0) << r.err << slurp(dir_.file("screen.txt"));
    const std::string picker = snap("picker");
    const std::string here = dos::asciiUpper(dos::dosPathOf(dir_.path()));
    EXPECT_NE(picker.find(here), std::string::npos) << picker;
    EXPECT_NE(picker.find("one.pcx"), std::string::npos) << picker;
    EXPECT_NE(picker.find("[INNER]"), std::string::npos) << picker;
    // Nothing of the parent folder: the folder itself is not a name in it.
    const std::string self = here.substr(here.find_last_of('\\') + 1);
    EXPECT_EQ(picker.find("[" + self + "]"), std::string::npos) << picker;
}

} // namespace
