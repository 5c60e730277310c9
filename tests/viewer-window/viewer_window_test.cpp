// pagevue shows a page made by Ghostscript in a real window: what the window shows must be the
// frame of the headless run's dump, scaled; closing the window ends the viewer cleanly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/frontends/tests/child.h"
#include "host/frontends/tests/images.h"
#include "host/frontends/tests/xvfb.h"
#include "pagevue/tests/support.h"

namespace {

// The frame as the window shows it: lit pixels white, 200-line modes scanned twice.
hosttest::Image shown(const hosttest::Image& frame) {
    const int scans = frame.height <= 200 ? 2 : 1;
    hosttest::Image p;
    p.width = frame.width;
    p.height = frame.height * scans;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) p.pixels.push_back(frame.at(x, y / scans));
    return p;
}

TEST(ViewerWindow, ShowsThePageAsTheHeadlessDumpHasIt) {
    if (!xvfb::installed()) GTEST_SKIP() << "Xvfb is not installed";
    xvfb::Server server;
    ASSERT_TRUE(server.start());
    const std::string page = pvtest::fixtures().fine;
    for (const char* adapter : {"vga", "cga", "herc"}) {
        SCOPED_TRACE(adapter);
        pvtest::RunOptions options;
        options.env = {std::string("DOSHOST_VIDEO=") + adapter};
        const pvtest::Outcome reference = pvtest::runpagevue({page}, "{snap page}", options);
        ASSERT_EQ(reference.status, 120);
        const hosttest::Image frame = hosttest::readPbm(reference.prefix + "-page.pbm");
        ASSERT_GT(frame.width, 0);

        hosttest::Environment environment =
            server.windowEnvironment(pvtest::path(std::string("window-") + adapter));
        environment.insert(environment.end(), {{"DOSHOST_TRACE", ""}, {"DOSHOST_VIDEO", adapter}});
        const pid_t pid =
            hosttest::spawnProgram(SUITE_BIN_DIR "/pagevue", {page}, environment, {}, pvtest::tempdir());
        const ::Window w = server.waitForWindow("pagevue");
        ASSERT_NE(w, 0u);
        EXPECT_EQ(server.waitForPicture(w, shown(frame)), 0);
        // Closing the window is Ctrl-Break, which the viewer answers by ending with status 0.
        server.close(w);
        EXPECT_EQ(hosttest::waitExit(pid), 0);
        ASSERT_TRUE(server.waitForNoWindow("pagevue"));
    }
}

} // namespace
