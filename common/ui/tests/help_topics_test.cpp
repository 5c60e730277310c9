// Every help id the programs' sources use has a topic in their resource sources. Ids are found
// where the help header says they are written: literals given to setHelpId, and constants with
// "Help" in their name (kHelpCover, kPrinterHelp) defined with a literal. Sources and topics
// added later are picked up as they come.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "common/ui/tests/editor_fixture.h"
#include "resources/rsc/compiler.h"

namespace {

namespace fs = std::filesystem;

// Searches program sources for help ids with a regular expression and checks them against the
// parsed topics. The scanner is tested first on a small sample, since a pattern that matched
// nothing would let the real check pass unnoticed. For each program the topics of its resource
// folders are gathered into one set, then its sources are scanned and each id is looked up. The
// place of a use is kept as file and line for the failure message.
struct Use {
    unsigned id;
    std::string where;
};

// The pattern has two alternatives, a call and a constant, each with its own group for the number;
// a match fills just one of them.
std::vector<Use> helpIdsIn(const std::string& source, const std::string& name) {
    static const std::regex pattern(
        R"(setHelpId\s*\(\s*(0[xX][0-9a-fA-F]+|[0-9]+)\s*\)|\bk\w*Help\w*\s*(?:=|\{)\s*(0[xX][0-9a-fA-F]+|[0-9]+))");
    std::vector<Use> uses;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), pattern); it != std::sregex_iterator();
         ++it) {
        const std::string literal = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
        // The line number is one more than the count of line feeds ahead of the match.
        const auto line = 1 + std::count(source.begin(), source.begin() + it->position(), '\n');
        // Base 0 lets the prefix decide, so 0x1093 is read as hexadecimal and 4244 as decimal.
        uses.push_back(
            {static_cast<unsigned>(std::stoul(literal, nullptr, 0)), name + ":" + std::to_string(line)});
    }
    return uses;
}

std::vector<fs::path> filesUnder(const fs::path& dir, const std::vector<std::string>& extensions) {
    std::vector<fs::path> found;
    // A missing folder counts as empty, because the recursive iterator would throw on it.
    if (!fs::exists(dir)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        for (const std::string& ext : extensions)
            if (entry.is_regular_file() && entry.path().extension() == ext) found.push_back(entry.path());
    return found;
}

TEST(HelpTopics, TheScannerFindsBothSpellings) {
    // The sample also holds two things to pass over: an argument that is not a literal, and an
    // array, whose bracket follows the name where the pattern wants "=" or a brace. Two constants
    // in one declaration are both found.
    const auto uses = helpIdsIn("c.addItem(1, t).setHelpId(0x1093);\n"
                                "constexpr uint16_t kHelpPrinter = 4244;\n"
                                "view.setHelpId( 12 ); c.setHelpId(item.help);\n"
                                "static constexpr uint16_t kHelpIds[] = {1};\n"
                                "const uint16_t kHelpCover{0x10A0};\n"
                                "constexpr uint16_t kPrinterHelp = 0x1093, kDeviceHelp = 0x1094;\n",
                                "x.cpp");
    std::vector<unsigned> ids;
    for (const Use& u : uses) ids.push_back(u.id);
    EXPECT_EQ(ids, (std::vector<unsigned>{0x1093, 4244, 12, 0x10A0, 0x1093, 0x1094}));
    EXPECT_EQ(uses[2].where, "x.cpp:3");
}

TEST(HelpTopics, EveryHelpIdInTheSourcesHasATopic) {
    const fs::path root = SUITE_SOURCE_DIR;
    struct Program {
        const char* sources;
        std::vector<const char*> resources;
    } programs[] = {{"fxdesk", {"resources/toolkit", "resources/fdk"}},
                    {"setup", {"resources/toolkit", "resources/talvo"}}};
    for (const Program& p : programs) {
        // Declared outside the folder loop, so the shared toolkit topics and the program's own add
        // up.
        rsc::Source topics;
        for (const char* dir : p.resources)
            for (const fs::path& file : filesUnder(root / dir, {".txt"})) {
                std::string error;
                ASSERT_TRUE(rsc::parse(uitest::slurp(file), file.filename().string(), topics, error))
                    << error;
            }
        // Missing topics do not stop the test, so one run lists them all; a resource that fails to
        // parse ends it at once.
        for (const fs::path& file : filesUnder(root / p.sources, {".cpp", ".h"}))
            for (const Use& use : helpIdsIn(uitest::slurp(file), fs::relative(file, root).string()))
                EXPECT_TRUE(topics.topics.count(static_cast<uint16_t>(use.id)))
                    << use.where << ": help id 0x" << std::hex << use.id << " has no topic in "
                    << p.resources[1];
    }
}

} // namespace
