// Shared helpers of the toolkit tests: a fresh headless PC and a look at its text buffer.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/ui/events.h"
#include "common/ui/screen.h"
#include "common/ui/tests/demo_colours.h"
#include "common/ui/toolkit.h"
#include "host/bios/clock.h"
#include "host/bios/input.h"
#include "host/video/video.h"

namespace uitest {

inline uint8_t* memory() {
    return video::textMemory();
}
inline uint8_t charAt(int column, int row) {
    return memory()[row * 160 + column * 2];
}
inline uint8_t attrAt(int column, int row) {
    return memory()[row * 160 + column * 2 + 1];
}

// The characters of `count` cells from (column, row).
inline std::string text(int column, int row, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += static_cast<char>(charAt(column + i, row));
    return s;
}

// Every cell a different character and attribute, so that any change shows.
inline void pattern() {
    for (int i = 0; i < 80 * 50; ++i) {
        memory()[i * 2] = static_cast<uint8_t>('!' + i % 90);
        memory()[i * 2 + 1] = static_cast<uint8_t>(i % 251 + 1);
    }
}

inline std::string snapshot() {
    return std::string(reinterpret_cast<char*>(memory()), 80 * 50 * 2);
}

// Where {snap NAME} writes screen-NAME.* for this test program. The host reads DOSHOST_DUMP once,
// at its first dump, so every test of the program shares this one folder; call it before that.
inline const std::filesystem::path& snapFolder() {
    struct Folder {
        Folder() : path(std::filesystem::temp_directory_path() / ("ui-snaps-" + std::to_string(getpid()))) {
            std::filesystem::create_directories(path);
            setenv("DOSHOST_DUMP", (path / "screen").c_str(), 1);
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        std::filesystem::path path;
    };
    static const Folder folder;
    return folder.path;
}

// The text dump of {snap name}; "" when there was none.
inline std::string snapText(const std::string& name) {
    std::ifstream in(snapFolder() / ("screen-" + name + ".txt"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DOSHOST_DISPLAY", "headless", 1);
        video::powerOn(video::Adapter::Vga);
        bios::clock::useVirtual(true);
        ui::resetState();
        script("");
    }
    void script(const std::string& keys) {
        std::string error;
        ASSERT_TRUE(bios::input::useScript(keys, error)) << error;
    }
};

// Dialog tests: the sample programs' colour set, and a key script with the mouse started.
class DialogTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        uidemo::useColourSet();
    }
    void keys(const std::string& k) {
        script(k);
        ui::startMouse();
    }
    void TearDown() override { ui::stopMouse(); }
};

} // namespace uitest
