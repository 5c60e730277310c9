// casctl: the fax manager's administration tool, a CAS client like any other.
#include "manager/casctl/commands.h"

#include "common/cas/install_words.h"
#include "manager/core/text.h"

#include <clocale>
#include <cstdlib>

int main(int argc, char** argv) {
    // Column widths count the cells a name takes on the terminal, whatever the user's locale.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    long multiplex = cas::kDefaultMultiplex;
    // The environment is read before the arguments, so --mpx overrides MPX. An MPX that is set but
    // empty counts as unset.
    if (const char* env = std::getenv("MPX"); env && *env) manager::parseDecimal(env, 0, 255, multiplex);
    bool json = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--json") {
            json = true;
        } else if (arg == "--mpx" && i + 1 < argc) {
            // Stepping i here consumes the number, so the loop does not take it for a command
            // word.
            if (!manager::parseDecimal(argv[++i], 0, 255, multiplex)) {
                std::fprintf(stderr, "casctl: --mpx takes a number from 0 to 255\n");
                return casctl::kExitUsage;
            }
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(casctl::kUsage, stdout);
            return casctl::kExitOk;
        } else {
            // Options are picked out wherever they stand, so --json may follow the command. What
            // is left goes to runCommand in its order, a last --mpx without a value included.
            args.push_back(arg);
        }
    }
    if (args.empty()) {
        std::fputs(casctl::kUsage, stderr);
        return casctl::kExitUsage;
    }
    casctl::Client client;
    if (!client.connect(uint8_t(multiplex))) {
        // A manager that answered in another protocol gets its own message, because "no fax
        // manager answers" would send the user looking for the wrong trouble.
        if (client.socket().otherProtocol()) {
            std::fprintf(stderr, "casctl: %s\n", client.socket().otherProtocolMessage().c_str());
            return casctl::kExitFailed;
        }
        std::fprintf(stderr, "casctl: no fax manager answers on multiplex %ld (%s)\n", multiplex,
                     cas::socketPath(uint8_t(multiplex)).c_str());
        return casctl::kExitFailed;
    }
    casctl::Context context{client, json};
    return casctl::runCommand(context, args);
}
