// casd-render: draws one PDF, PostScript or image document for casd, which starts it with the
// document on its standard input and reads the pages from its standard output. It holds itself
// to the time and memory it is given before it reads a byte of the document.
#include "manager/core/document_child.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool parseLimit(const char* text, long low, long high, int& value) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || n < low || n > high) return false;
    value = int(n);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    auto usage = [] {
        std::fprintf(stderr, "casd-render: started by casd only: --seconds N --memory MB\n");
        return 2;
    };
    if (argc % 2 == 0) return usage();
    manager::RenderLimits limits;
    for (int i = 1; i + 1 < argc; i += 2) {
        const bool ok =
            std::strcmp(argv[i], "--seconds") == 0  ? parseLimit(argv[i + 1], 1, 86400, limits.seconds)
            : std::strcmp(argv[i], "--memory") == 0 ? parseLimit(argv[i + 1], 16, 1 << 20, limits.memoryMb)
                                                    : false;
        if (!ok) return usage();
    }
    manager::limitThisProcess(limits);
    return manager::serveRenderRequest(0, 1, limits) ? 0 : 1;
}
