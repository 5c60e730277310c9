/*
 * Sets up the host layer with the raw arguments, then runs txtbook without the program name.
 */
#include "host/dos/dos.h"
#include "phonebook-tools/text_import.h"

int main(int argc, char** argv) {
    dos::init(argc, argv);
    pbtools::Console console;
    return pbtools::runTxtbook(std::vector<std::string>(argv + 1, argv + argc), console);
}
