/*
 * Shows counters and yes/no flags under a user name in a centred window that refreshes itself
 * while open. ServerInfoWindow reads the serverInfo record once to find the title, paints the
 * frames and their captions, and then installs ShowServerInfo as the idle handler. Each idle call
 * rereads the same record and overwrites the figures in place, leaving the frames alone. The
 * frames are drawn before the captions, which lie on their top edges.
 */
#include "fxdesk/core/server_info.h"

#include <cstdio>

#include "common/cas/calls.h"
#include "common/ui/controls.h"
#include "common/ui/events.h"
#include "fxdesk/core/boards.h"
#include "fxdesk/core/window_text.h"

namespace fxdesk {

namespace {

constexpr uint16_t kF10Result = 324;
constexpr uint8_t kInfoInterval = 18; // about a second

// A box of single lines from (left, top) to (right, bottom), inner coordinates.
void drawBox(ui::Screen& w, int left, int top, int right, int bottom) {
    const uint8_t colour = ui::colours.dialog;
    w.fillRow(left, top, 1, colour, 0xDA);
    // The run leaves out both corners: a box from column 2 to 34 gets 31 cells, columns 3 to 33.
    w.fillRow(left + 1, top, right - left - 1, colour, 0xC4);
    w.fillRow(right, top, 1, colour, 0xBF);
    for (int row = top + 1; row < bottom; ++row) {
        w.fillRow(left, row, 1, colour, 0xB3);
        w.fillRow(right, row, 1, colour, 0xB3);
    }
    w.fillRow(left, bottom, 1, colour, 0xC0);
    w.fillRow(left + 1, bottom, right - left - 1, colour, 0xC4);
    w.fillRow(right, bottom, 1, colour, 0xD9);
}

// The value follows its label directly, so the label's own length and trailing blanks decide the
// column where the value starts.
void figure(ui::Screen& w, int label, int column, int row, const std::string& value) {
    writeAt(w, column, row, std::string(t5(label)) + value);
}

struct Flag {
    int label, column, row;
    uint16_t bit;
};
constexpr Flag kFlags[] = {{297, 4, 11, 0x08},  {298, 4, 12, 0x02},  {299, 4, 13, 0x80},
                           {300, 4, 14, 0x100}, {301, 40, 11, 0x20}, {302, 40, 12, 0x40}};
constexpr uint16_t kCallsRefusedFlag = 0x04; // shown as "Y" when clear

} // namespace

// 93784 seconds give "1.02:03:04". The largest 32-bit value is 49710 days, so the text fits the
// buffer with room to spare.
std::string DaysAndTime(uint32_t seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%02u:%02u:%02u", seconds / 86400, seconds / 3600 % 24,
                  seconds / 60 % 60, seconds % 60);
    return text;
}

void ShowServerInfo(ui::Screen& w) {
    const int16_t result = cas::CasServerInfo(serverInfo);
    // A failed read returns before anything is drawn, so no figure comes from a record that was
    // not filled.
    if (result < 0) {
        ShowError(result);
        return;
    }
    const cas::ServerInfoRecord& info = serverInfo;
    // Blanks after each value wipe what a longer earlier value left.
    auto number = [](long long n) { return std::to_string(n) + "  "; };
    figure(w, 287, 4, 3, number(info.value287.get()));
    figure(w, 288, 4, 4, number(info.value288.get()));
    figure(w, 289, 4, 5, number(info.value289.get()));
    figure(w, 290, 40, 3, DaysAndTime(info.upSeconds.get()) + "  ");
    figure(w, 291, 40, 4, number(info.value291.get()));
    figure(w, 292, 40, 5, number(info.value292.get()));
    figure(w, 293, 40, 6, number(info.boardCount));
    figure(w, 294, 40, 7, number(info.userListStamp.get()));
    const uint16_t flags = info.flags.get();
    for (const Flag& f : kFlags) figure(w, f.label, f.column, f.row, flags & f.bit ? "Y" : "N");
    // Kept out of kFlags because its sense is reversed: the bit set means "N".
    figure(w, 303, 40, 13, flags & kCallsRefusedFlag ? "N" : "Y");
}

uint16_t ServerInfoWindow() {
    cas::clearRecord(serverInfo);
    const int t = tallRows();
    ui::Window w(*session.screen, ui::Window::Centred{}, 75, 8 * t + 21, ui::colours.dialog);
    // Two buttons in one place: Enter and Esc both close.
    ui::Control cancel(w, 32, w.height(), ui::kPushButton, ui::colours.control, ui::colours.focus);
    addButton(cancel, ui::kEsc, t5(97), t5(214));
    ui::Control ok(w, 32, w.height(), ui::kPushButton, ui::colours.control, ui::colours.focus);
    addButton(ok, ui::kEnter, t5(97), t5(214));
    // Read before the title is drawn, because the title's user is looked up through a field of
    // this record.
    const int16_t result = cas::CasServerInfo(serverInfo);
    if (result < 0) {
        ShowError(result);
        return ui::kWindowDone;
    }
    cas::UserRecord templateUser{};
    uint16_t neighbour = 0;
    // The record number read is one above the stored field; if that read fails, a fixed text takes
    // the name's place.
    const std::string name =
        cas::CasReadUser(int16_t(serverInfo.templateUserBefore.get() + 1), 0, templateUser, neighbour) < 0
            ? std::string(t5(284))
            : cas::fieldText(templateUser.userName);
    const int innerWidth = w.width() + 1;
    // With an inner width of 74, a name of 10 characters starts at column 32. A name wider than
    // the window starts at 0 instead of a negative column.
    writeAt(w, std::max(0, (innerWidth - int(name.size())) / 2), 0, name);
    drawBox(w, 2, 2, 34, 8);
    drawBox(w, 38, 2, 70, 8);
    drawBox(w, 2, 10, 34, 15);
    drawBox(w, 38, 10, 70, 15);
    writeAt(w, 4, 2, t5(285));
    writeAt(w, 40, 2, t5(286));
    writeAt(w, 4, 10, t5(295));
    writeAt(w, 40, 10, t5(296));
    w.idleHandler = ShowServerInfo;
    w.idleInterval = kInfoInterval;
    // Fills in the figures at once instead of leaving the boxes empty until the first idle call.
    ShowServerInfo(w);
    // Results other than these four send the user back into the same window.
    for (;;) {
        const uint16_t r = w.run(ui::kEnter);
        if (r == 0 || r == ui::kEnter || r == ui::kEsc || r == kF10Result) break;
    }
    return ui::kWindowDone;
}

} // namespace fxdesk
