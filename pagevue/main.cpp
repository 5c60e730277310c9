#include "pagevue/viewer.h"

int main(int argc, char** argv) {
    return pagevue::run(argc, argv);
}
