#include "host/video/video.h"
#include "pagevue/viewer.h"

int main(int argc, char** argv) {
    // Fax pages want a real window when there is a desktop; the terminal serves over ssh.
    video::preferWindow();
    return pagevue::run(argc, argv);
}
