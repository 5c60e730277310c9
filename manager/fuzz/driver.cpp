// Runs the fuzz target without libFuzzer: every file of the corpus folders given, then a number
// of deterministic mutations of them (byte changes, insertions, deletions, truncations).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    std::vector<std::vector<uint8_t>> corpus;
    long mutations = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // As the last argument, with no number after it, this word falls through and is tried as a
        // folder name.
        if (arg == "--mutations" && i + 1 < argc) {
            mutations = std::atol(argv[++i]);
            continue;
        }
        DIR* dir = opendir(arg.c_str());
        if (!dir) {
            std::fprintf(stderr, "cannot read corpus folder %s\n", arg.c_str());
            return 2;
        }
        while (dirent* e = readdir(dir)) {
            // Passes over "." and "..", which readdir lists too, and other dot files.
            if (e->d_name[0] == '.') continue;
            std::ifstream file(arg + "/" + e->d_name, std::ios::binary);
            corpus.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        closedir(dir);
    }
    if (corpus.empty()) {
        std::fprintf(stderr, "usage: %s CORPUS... [--mutations N]\n", argv[0]);
        return 2;
    }
    for (const auto& input : corpus) LLVMFuzzerTestOneInput(input.data(), input.size());
    // The fixed seed gives the same draws on each run, but which input a draw selects also depends
    // on the order in which readdir listed the files.
    std::mt19937 random(20261224);
    for (long n = 0; n < mutations; ++n) {
        std::vector<uint8_t> input = corpus[random() % corpus.size()];
        for (int edits = 1 + int(random() % 4); edits > 0; --edits) {
            // An empty input gets position 0, which avoids a remainder by zero; of the four edits
            // only the insertion then changes it.
            size_t at = input.empty() ? 0 : random() % input.size();
            switch (random() % 4) {
            case 0:
                // Byte 0 picks the reader in the fuzz targets, so changes and deletions spare it.
                // Only an insertion at 0 puts a new one in front.
                if (!input.empty() && at > 0) input[at] = uint8_t(random());
                break;
            case 1:
                input.insert(input.begin() + long(at), uint8_t(random()));
                break;
            case 2:
                if (input.size() > 2 && at > 0) input.erase(input.begin() + long(at));
                break;
            default:
                // Keeps bytes 0 to at - 1, so at least the picking byte and one more remain.
                if (at > 1) input.resize(at);
                break;
            }
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    // The targets trap on a broken requirement, which ends the process, so this line prints only
    // after all inputs passed.
    std::printf("%zu corpus inputs and %ld mutations ran\n", corpus.size(), mutations);
    return 0;
}
