// The editor and help tests: a headless PC with the toolkit's own texts in a resource file,
// key scripts, the screen dumps of {snap NAME} and the beeps of the trace.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/ui/events.h"
#include "common/ui/resource.h"
#include "common/ui/screen.h"
#include "common/ui/tests/fixture.h"
#include "host/dos/dos.h"
#include "resources/rsc/compiler.h"

namespace uitest {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Where the host writes the dumps and the trace of this test program; set before the host
// first looks at them.
inline const fs::path& outputDir() {
    static const fs::path dir = [] {
        const fs::path& d = snapFolder();
        setenv("DOSHOST_TRACE", (d / "trace").c_str(), 1);
        return d;
    }();
    return dir;
}
// Before any test runs: the host reads both names once, at its first trace or dump.
inline const bool outputReady = !outputDir().empty();

// A help block with topics in this order, duplicates allowed.
inline std::vector<uint8_t> helpBlock(const std::vector<std::pair<uint16_t, std::string>>& topics) {
    std::vector<uint8_t> b;
    auto put16 = [&](unsigned v) {
        b.push_back(v & 0xFF);
        b.push_back((v >> 8) & 0xFF);
    };
    put16(static_cast<unsigned>(topics.size()));
    for (const auto& t : topics) put16(t.first);
    for (const auto& t : topics) put16(static_cast<unsigned>(t.second.size()));
    for (const auto& t : topics) b.insert(b.end(), t.second.begin(), t.second.end());
    return b;
}

class EditorTest : public HostTest {
protected:
    void SetUp() override {
        outputDir();
        HostTest::SetUp();
        ui::colours.control = 0x70;
        ui::colours.focus = 0x0F;
        ui::colours.hotKey = 0x3F;
        ui::adoptStyleColours();
        dir_ = fs::temp_directory_path() / ("editor-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        ASSERT_EQ(dos::changeDirectory(dos::dosPathOf(dir_.string())), dos::kOk);
    }
    void TearDown() override {
        ui::stopMouse();
        resource_.release();
        dos::changeDirectory("C:\\");
        fs::remove_all(dir_);
    }

    // Loads FDK.RSC with the toolkit's table 0 and the given help block.
    void openResource(const std::vector<uint8_t>& help) {
        rsc::Source source;
        std::string error;
        const std::string table = slurp(std::string(SUITE_SOURCE_DIR) + "/resources/toolkit/table00.txt");
        ASSERT_TRUE(rsc::parse(table, "table00.txt", source, error)) << error;
        rsc::Entry entry{1006, 100, {}, help};
        ASSERT_TRUE(rsc::stringBlock(source, entry.strings, error)) << error;
        const std::vector<uint8_t> bytes = rsc::container({{1, {entry}}});
        std::ofstream(dir_ / "FDK.RSC", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ui::ResourceFile::open(&screen_, 0, 1006, 100, 109, &resource_, "FDK.RSC", "C:\\NOWHERE\\X.EXE");
    }

    void keys(const std::string& k) {
        script(k);
        ui::startMouse();
    }
    void put(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    std::string file(const std::string& name) { return slurp(dir_ / name); }

    // The rows of the dump of {snap name}.
    std::vector<std::string> snap(const std::string& name) {
        std::istringstream in(slurp(outputDir() / ("screen-" + name + ".txt")));
        std::vector<std::string> rows;
        for (std::string row; std::getline(in, row);) rows.push_back(row);
        return rows;
    }
    // Beeps of the refused-key tone traced so far.
    int beeps() {
        std::istringstream in(slurp(outputDir() / "trace"));
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line == "beep 440 100";
        return n;
    }

    fs::path dir_;
    ui::Screen screen_;
    ui::ResourceFile resource_;
};

// Whether any dump row holds `text`.
inline bool shows(const std::vector<std::string>& rows, const std::string& text) {
    for (const std::string& r : rows)
        if (r.find(text) != std::string::npos) return true;
    return false;
}

} // namespace uitest
