// Runs one DOS program or batch file through dos::exec, as a shell would: batrun PROGRAM [ARGS].
#include <cstdio>
#include <string>

#include "host/dos/dos.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: batrun PROGRAM [ARGUMENTS]\n");
        return 2;
    }
    dos::init(argc, argv);
    std::string tail;
    for (int i = 2; i < argc; ++i) tail += (i > 2 ? " " : "") + std::string(argv[i]);
    int status = 0;
    if (dos::Error error = dos::exec(argv[1], tail, status)) {
        std::fprintf(stderr, "batrun: %s: DOS error %d\n", argv[1], error);
        return 99;
    }
    return status;
}
