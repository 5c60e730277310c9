// Every program of build/bin starts without SDL, the X and Wayland client libraries or the sound
// servers' libraries: they come only with the window module, loaded when a window is opened.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

const std::regex kDesktopLibrary(R"((libSDL|libX11|libxcb|libwayland|libpulse|libasound|libpipewire)[^ ]*)");

std::string sharedLibraries(const std::string& path) {
    std::string out;
    if (FILE* p = popen(("ldd '" + path + "' 2>&1").c_str(), "r")) {
        char buffer[4096];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

std::vector<std::string> programs() {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(SUITE_BIN_DIR)) {
        struct stat info;
        if (entry.is_regular_file() && stat(entry.path().c_str(), &info) == 0 && (info.st_mode & S_IXUSR))
            found.push_back(entry.path().filename());
    }
    return found;
}

TEST(Links, NoProgramMapsTheDesktopOrSoundLibraries) {
    const std::vector<std::string> found = programs();
    for (const char* expected : {"casd", "casctl", "txtbook", "binbook", "pagevue"})
        EXPECT_NE(std::find(found.begin(), found.end(), expected), found.end()) << expected;
    for (const std::string& program : found) {
        SCOPED_TRACE(program);
        const std::string libraries = sharedLibraries(std::string(SUITE_BIN_DIR) + "/" + program);
        ASSERT_NE(libraries.find("libc.so"), std::string::npos) << libraries;
        std::smatch m;
        EXPECT_FALSE(std::regex_search(libraries, m, kDesktopLibrary)) << m.str();
    }
}

TEST(Links, TheWindowModuleBringsSdlAndToolsWithoutAScreenHaveNoTerminal) {
    const std::string module = std::string(SUITE_BIN_DIR) + "/../lib/faxsuite/doshost-window.so";
    EXPECT_NE(sharedLibraries(module).find("libSDL2"), std::string::npos);
    // The daemon and the tools without a screen have neither the terminal nor the picture files.
    for (const char* program : {"casd", "casctl", "txtbook", "binbook"}) {
        SCOPED_TRACE(program);
        const std::string libraries = sharedLibraries(std::string(SUITE_BIN_DIR) + "/" + program);
        EXPECT_EQ(libraries.find("libncurses"), std::string::npos) << libraries;
    }
}

} // namespace
