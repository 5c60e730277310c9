// setup's start-up and exit around its steps: the screen, the mouse, the resource file and the
// critical-error handler live for the whole run.
#include <string_view>

#include "common/ui/events.h"
#include "common/ui/help.h"
#include "common/ui/resource.h"
#include "common/ui/screen.h"
#include "host/dos/dos.h"
#include "setup/install.h"
#include "setup/steps.h"

namespace {

bool blackAndWhite(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (dos::asciiEqualNoCase(argv[i], "/bw")) return true;
    return false;
}

void drawDesktop(ui::Screen& screen) {
    for (int row = 0; row < screen.rows(); ++row) screen.fillRow(0, row, 80, ui::colours.desktop, ' ');
    const std::string title = setup::text(24, 2);
    screen.setColour(ui::colours.menuBar);
    screen.fillRow(0, 0, 80, ui::colours.menuBar, ' ');
    screen.moveTo(static_cast<int>(80 - title.size()) / 2, 0);
    screen.write(title);
}

} // namespace

int main(int argc, char** argv) {
    dos::init(argc, argv);
    ui::Screen screen;
    ui::mouseRows = screen.rows();
    ui::startMouse();
    ui::ResourceFile& resource = ui::ResourceFile::open(&screen, 0, 1000, 100, 109, nullptr, "TALVO.RSC");
    ui::installHelp();
    setup::chooseColours(blackAndWhite(argc, argv));
    dos::setCriticalHandler(setup::recordCriticalError);
    drawDesktop(screen);
    ui::Screen::cursorOff();

    setup::Installation installation;
    // The drive setup was started from holds the disks, when its path names one.
    installation.sourceDrive = setup::driveOf(dos::programPath(), installation.sourceDrive);
    if (setup::runSteps(screen, installation)) setup::install(screen, installation);

    screen.setColour(0x07);
    screen.clear();
    ui::Screen::cursorOn();
    dos::setCriticalHandler(nullptr);
    resource.release();
    ui::stopMouse();
    return 0;
}
