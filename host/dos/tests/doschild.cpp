// Started by the exec tests: writes its arguments, MPX and its working directory to the
// file named by DOSCHILD_OUT, one per line, and ends with the status in DOSCHILD_STATUS.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const char* out = std::getenv("DOSCHILD_OUT");
    if (!out) return 100;
    std::FILE* file = std::fopen(out, "w");
    if (!file) return 101;
    for (int i = 1; i < argc; ++i) std::fprintf(file, "[%s]\n", argv[i]);
    const char* mpx = std::getenv("MPX");
    std::fprintf(file, "MPX=%s\n", mpx ? mpx : "(unset)");
    char cwd[PATH_MAX];
    std::fprintf(file, "cwd=%s\n", getcwd(cwd, sizeof cwd) ? cwd : "?");
    std::fclose(file);
    const char* status = std::getenv("DOSCHILD_STATUS");
    return status ? std::atoi(status) : 0;
}
