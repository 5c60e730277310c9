// The renderer child seen from the manager's side: it answers the pages the readers draw in
// process, and whatever a child does wrong becomes a reason, never pages.
#include "manager/core/document_child.h"
#include "manager/core/documents.h"
#include "tests/support/casd_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives empty bytes, not an error.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Keeps the default limits and sets only the program, which is looked up among the built binaries.
manager::RenderLimits renderer() {
    manager::RenderLimits limits;
    limits.program = testsupport::Casd::binary(manager::kRendererProgram);
    return limits;
}

TEST(RendererChild, AnswersThePagesTheReadersDrawInProcess) {
    testsupport::TempDir dir;
    // The loop variable is popped, so both pages are alike: text and a half-grey bar. The grey
    // makes the comparison cover the dither as well as solid ink.
    const std::string ps = dir.write("two.ps", "%!PS\n/Helvetica findfont 30 scalefont setfont\n"
                                               "1 1 2 { 72 600 moveto (Page) show 0.5 setgray 72 100 300 "
                                               "200 rectfill 0 setgray showpage pop } for\n");
    ASSERT_EQ(std::system(("convert -size 300x200 gradient:white-black " + dir.file("photo.png")).c_str()),
              0);
    const struct {
        std::string path;
        uint8_t type;
        size_t pages;
    } cases[] = {{ps, cas::kFilePostScript, 2}, {dir.file("photo.png"), cas::kFilePng, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Bytes bytes = readFile(c.path);
        std::vector<manager::Bitmap> direct, child;
        // Both calls get the same bytes, resolution and limit of 10 pages. An empty string means
        // no problem.
        ASSERT_EQ(manager::renderModernDocument(bytes, c.type, manager::kFineVdpi, 10, direct), "");
        ASSERT_EQ(manager::renderInChild(renderer(), bytes, c.type, manager::kFineVdpi, 10, child), "");
        ASSERT_EQ(child.size(), c.pages);
        for (size_t i = 0; i < c.pages; ++i) {
            EXPECT_EQ(child[i].width, direct[i].width);
            EXPECT_EQ(child[i].height, direct[i].height);
            // Compared inside EXPECT_TRUE, so a difference reports the page number and does not
            // print the whole bitmap.
            EXPECT_TRUE(child[i].bits == direct[i].bits) << "page " << i + 1;
        }
        // Counted first under a limit of 10, then under one page fewer than the document has: 1
        // for the two-page PostScript, 0 for the photo. The second count must be refused.
        size_t counted = 0;
        EXPECT_EQ(manager::countInChild(renderer(), bytes, c.type, 10, counted), "");
        EXPECT_EQ(counted, c.pages);
        // Its limits hold in the child as in process.
        EXPECT_EQ(manager::countInChild(renderer(), bytes, c.type, c.pages - 1, counted),
                  manager::kTooManyPages);
    }
}

TEST(RendererChild, AChildThatFailsIsAReasonAndNoPages) {
    testsupport::TempDir dir;
    const struct {
        const char* name;
        const char* script; // empty: no such program
        const char* reason;
    } cases[] = {
        {"silent", "exit 0", "the renderer's answer cannot be read"},
        {"babbling", "echo these are not pages", "the renderer's answer cannot be read"},
        {"failing", "exit 3", "the renderer failed with status 3"},
        {"killed", "kill -KILL $$", "the renderer ended by signal SIGKILL"},
        {"asleep", "exec sleep 30", "the renderer took longer than 1 second and was stopped"},
        {"missing", nullptr, "cannot be started: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager::RenderLimits limits;
        // One second is enough for the scripts that end by themselves and cuts off the one that
        // sleeps for 30. That script uses exec, so the process stopped is the sleeper itself and
        // no shell is left between.
        limits.seconds = 1;
        // For the case without a script nothing is written here, so the path names no program.
        limits.program = dir.file(c.name);
        if (c.script) {
            dir.write(c.name, std::string("#!/bin/sh\n") + c.script + "\n");
            ASSERT_EQ(::chmod(limits.program.c_str(), 0755), 0);
        }
        // Just the PNG signature: the scripts do not read the document, so the reason depends on
        // their behaviour alone.
        const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        // Starts with one bitmap in it, so the emptiness checked below shows that a failure clears
        // what the caller passed in.
        std::vector<manager::Bitmap> pages(1);
        const std::string problem =
            manager::renderInChild(limits, png, cas::kFilePng, manager::kFineVdpi, 10, pages);
        EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
        EXPECT_TRUE(pages.empty());
    }
}

} // namespace
