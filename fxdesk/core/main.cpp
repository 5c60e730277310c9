// fxdesk's start-up and exit hooks around its main routine: the screen, the mouse and the
// resource file live for the whole run.
#include "common/ui/events.h"
#include "common/ui/help.h"
#include "common/ui/resource.h"
#include "common/ui/screen.h"
#include "fxdesk/core/session.h"
#include "fxdesk/core/startup.h"
#include "host/dos/dos.h"

int main(int argc, char** argv) {
    dos::init(argc, argv);
    ui::Screen screen;
    ui::mouseRows = screen.rows();
    ui::startMouse();
    ui::ResourceFile& resource = ui::ResourceFile::open(&screen, 0, 1006, 100, 109, nullptr, "FDK.RSC");
    fxdesk::session.screen = &screen;
    ui::installHelp();
    const int status = fxdesk::FxdeskMain(argc, argv);
    resource.release();
    ui::stopMouse();
    return status;
}
