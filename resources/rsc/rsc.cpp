// rsc: compiles resource sources into a resource file.
//   rsc -o FILE --entry ID --version N [--group ID] SOURCE...
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "resources/rsc/compiler.h"

namespace {

// Status 2 marks a bad command line; unreadable or faulty sources and failed writes end with 1.
int usage() {
    std::fprintf(stderr, "usage: rsc -o FILE --entry ID --version N [--group ID] SOURCE...\n");
    return 2;
}

// Base 0 takes decimal, 0x-hexadecimal and octal with a leading 0, so 010 is 8 here but 10 in a
// source file.
bool readNumber(const char* text, long& value) {
    char* end = nullptr;
    value = std::strtol(text, &end, 0);
    return end && *end == '\0' && value >= 0 && value <= 0xFFFF;
}

} // namespace

int main(int argc, char** argv) {
    std::string output;
    // -1 stands for "not given"; only the group has a default.
    long entry = -1, version = -1, group = 1;
    std::vector<std::string> sources;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i on to the value it reads, so the loop does not take that value for a source.
        auto value = [&](long& into) { return i + 1 < argc && readNumber(argv[++i], into); };
        if (arg == "-o" && i + 1 < argc) {
            output = argv[++i];
        } else if (arg == "--entry") {
            if (!value(entry)) return usage();
        } else if (arg == "--version") {
            if (!value(version)) return usage();
        } else if (arg == "--group") {
            // Group id 0 is the container's end mark.
            if (!value(group) || group == 0) return usage();
        } else if (!arg.empty() && arg[0] == '-') {
            // Also reached by "-o" as the last argument, with no file name after it.
            return usage();
        } else {
            sources.push_back(arg);
        }
    }
    if (output.empty() || entry <= 0 || version < 0 || sources.empty()) return usage();

    // Shared by all files, so one file can continue a table another began.
    rsc::Source source;
    std::string error;
    for (const std::string& path : sources) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "rsc: cannot read %s\n", path.c_str());
            return 1;
        }
        std::ostringstream text;
        text << in.rdbuf();
        if (!rsc::parse(text.str(), path, source, error)) {
            std::fprintf(stderr, "rsc: %s\n", error.c_str());
            return 1;
        }
    }
    rsc::Entry e;
    e.id = static_cast<uint16_t>(entry);
    e.version = static_cast<uint16_t>(version);
    // The first step to fail skips the rest and leaves its own message in error.
    if (!rsc::check(source, error) || !rsc::stringBlock(source, e.strings, error) ||
        !rsc::helpBlock(source, e.help, error)) {
        std::fprintf(stderr, "rsc: %s\n", error.c_str());
        return 1;
    }
    const std::vector<uint8_t> bytes = rsc::container({{static_cast<uint16_t>(group), {e}}});

    // Written under another name and renamed when complete, so a failed write leaves an existing
    // output file as it was.
    const std::string temporary = output + ".tmp";
    {
        // The enclosing block closes the file before the rename.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "rsc: cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::fprintf(stderr, "rsc: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
