// Runs the fuzz target without libFuzzer: every file of the corpus folder, then a number of
// seeded mutations of them (bytes changed, inserted, removed, inputs cut short).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Loads the whole corpus into memory and feeds it unchanged to the target before any mutation. All
// calls share one process, so state the target keeps carries over between inputs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS [MUTATIONS]\n", argv[0]);
        return 2;
    }
    std::vector<std::vector<uint8_t>> corpus;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        std::ifstream file(entry.path(), std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // Also keeps the modulo by the corpus size below from dividing by zero.
    if (corpus.empty()) return 2;
    long mutations = argc > 2 ? std::atol(argv[2]) : 0;
    for (const auto& input : corpus) LLVMFuzzerTestOneInput(input.data(), input.size());
    // The fixed seed repeats the same draws, but directory order is unspecified, so the same draw
    // can pick another file elsewhere.
    std::mt19937 random(7);
    for (long n = 0; n < mutations; ++n) {
        // A fresh copy, so edits do not build up across mutations.
        std::vector<uint8_t> input = corpus[random() % corpus.size()];
        for (int edits = 1 + int(random() % 8); edits > 0; --edits) {
            // Zero for an empty input avoids a modulo by zero and is still a valid insertion
            // point.
            size_t at = input.empty() ? 0 : random() % input.size();
            switch (random() % 4) {
            case 0:
                if (!input.empty()) input[at] = uint8_t(random());
                break;
            case 1:
                input.insert(input.begin() + long(at), uint8_t(random()));
                break;
            case 2:
                if (!input.empty()) input.erase(input.begin() + long(at));
                break;
            default:
                // Position 0 empties the input; after that only an insertion changes it.
                input.resize(at);
                break;
            }
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("%zu corpus inputs and %ld mutations ran\n", corpus.size(), mutations);
    return 0;
}
