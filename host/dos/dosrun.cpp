// The host's command line: runs one DOS program or batch file through dos::exec, as COMMAND /C
// would, so that a batch file the installer wrote can be started from a Linux shell.
#include <cstdio>
#include <string>
#include <vector>

#include "host/dos/dos.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: dosrun PROGRAM [ARGUMENTS]\n");
        return 2;
    }
    dos::init(argc, argv);
    // Each argument reaches the program as the shell gave it, blanks and quotes included.
    const std::string tail = dos::commandTailOf(std::vector<std::string>(argv + 2, argv + argc));
    int status = 0;
    if (dos::Error error = dos::exec(argv[1], tail, status)) {
        std::fprintf(stderr, "dosrun: %s: DOS error %d\n", argv[1], error);
        return 99;
    }
    return status;
}
