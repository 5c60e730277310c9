#include "fxdesk/features/console.h"

#include <string>

#include "common/ui/screen.h"
#include "fxdesk/core/session.h"
#include "fxdesk/features/messages.h"

namespace fxdesk {

namespace {
constexpr int kUsageLines = 23;

ui::Screen& console() {
    static ui::Screen fallback;
    return session.screen ? *session.screen : fallback;
}
} // namespace

void PrintConsoleLine(std::string_view text) {
    ui::Screen& screen = console();
    // The screen reads "~" as a hot-key mark; a console line shows it as it is.
    std::string plain;
    for (char c : text) {
        plain += c;
        if (c == '~') plain += '~';
    }
    screen.write(plain);
    screen.write("\n\r");
    screen.placeCursor(screen.column(), screen.row());
}

void PrintUsage() {
    ui::Screen& screen = console();
    screen.clear();
    screen.moveTo(0, 0);
    for (int line = 0; line < kUsageLines; ++line) PrintConsoleLine(ResourceText(16, line));
}

} // namespace fxdesk
