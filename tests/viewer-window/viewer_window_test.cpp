// pagevue shows a page made by Ghostscript in a real window: what the window shows must be the
// frame of the headless run's dump, scaled; closing the window ends the viewer cleanly.
#include <gtest/gtest.h>

#include <unistd.h>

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

int mismatches(const xvfb::Shot& shot, const hosttest::Image& picture) {
    const int scale = std::min(shot.width / picture.width, shot.height / picture.height);
    if (scale < 1) return -1;
    const int left = (shot.width - picture.width * scale) / 2,
              top = (shot.height - picture.height * scale) / 2;
    int wrong = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const int px = (x - left) / scale, py = (y - top) / scale;
            const bool inside = x >= left && y >= top && px < picture.width && py < picture.height;
            wrong += shot.at(x, y) != (inside ? picture.at(px, py) : 0u);
        }
    return wrong;
}

int waitExit(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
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

        const std::string dump = pvtest::path(std::string("window-") + adapter);
        const pid_t pid = fork();
        if (pid == 0) {
            for (const char* name : {"DOSHOST_KEYS", "DOSHOST_CLOCK", "DOSHOST_TRACE", "WAYLAND_DISPLAY"})
                unsetenv(name);
            setenv("DISPLAY", server.name().c_str(), 1);
            setenv("DOSHOST_DISPLAY", "window", 1);
            setenv("DOSHOST_VIDEO", adapter, 1);
            setenv("DOSHOST_DUMP", dump.c_str(), 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            setenv("LSAN_OPTIONS", hosttest::windowLeakOptions().c_str(), 1);
            std::freopen("/dev/null", "r", stdin);
            std::freopen("/dev/null", "w", stdout);
            if (chdir(pvtest::tempdir().c_str()) != 0) _exit(126);
            execl(SUITE_BIN_DIR "/pagevue", "pagevue", page.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const ::Window w = server.waitForWindow("pagevue");
        ASSERT_NE(w, 0u);
        const hosttest::Image picture = shown(frame);
        int wrong = -1;
        for (int i = 0; i < 200 && wrong != 0; ++i) {
            xvfb::Shot shot;
            if (server.grab(w, shot)) wrong = mismatches(shot, picture);
            if (wrong != 0) usleep(25000);
        }
        EXPECT_EQ(wrong, 0);
        // Closing the window is Ctrl-Break, which the viewer answers by ending with status 0.
        server.close(w);
        EXPECT_EQ(waitExit(pid), 0);
        ASSERT_TRUE(server.waitForNoWindow("pagevue"));
    }
}

} // namespace
