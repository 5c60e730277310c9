/*
 * Paints an empty menu bar row and the desktop below it, leaving the last row alone, then reads
 * events until Esc or event 0 brings up the leave question and the answer is yes; other events are
 * dropped.
 */
#include "fxdesk/core/desktop.h"

#include "common/ui/events.h"
#include "common/ui/screen.h"
#include "fxdesk/core/session.h"
#include "fxdesk/features/messages.h"

namespace fxdesk {

namespace {
constexpr uint16_t kLeaveQuestion = 280;

void drawDesktop(ui::Screen& screen) {
    screen.fillRow(0, 0, 80, ui::colours.menuBar, ' ');
    for (int row = 1; row < screen.rows() - 1; ++row) screen.fillRow(0, row, 80, ui::colours.desktop, ' ');
}
} // namespace

void RunDesktop() {
    ui::Screen& screen = *session.screen;
    drawDesktop(screen);
    for (;;) {
        const uint16_t event = ui::readEvent(screen, 0);
        if (event != ui::kEsc && event != 0) continue;
        if (ShowMessage(ResourceText(5, kLeaveQuestion), kQuestion)) return;
    }
}

} // namespace fxdesk
