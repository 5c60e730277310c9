/*
 * Lets an administrator edit the manager's clock, settings and code lists; other users get the
 * same dialogs with the inputs disabled, and nothing is written for them. The two settings dialogs
 * and the code list dialog read the current values, build their controls from them, run the window
 * and write back what the controls hold. The clock dialog instead refreshes its fields from an
 * idle handler until the user enters one. Handlers reach a dialog's local controls through the
 * pointers `clock` and `codes`, which are set before the window runs and cleared before those
 * locals go away.
 */
#include "fxdesk/core/server_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "common/cas/calls.h"
#include "common/ui/controls.h"
#include "common/ui/events.h"
#include "common/ui/screen.h"
#include "fxdesk/core/window_text.h"
#include "fxdesk/features/schedule.h"

namespace fxdesk {

// Set when the clock dialog opens and after a successful change; cleared when the user enters the
// date or time field.
bool liveClock = true;
cas::CodeListRecord codeList;
std::string firstCodeText, secondCodeText;
// The position in this table is also the index into the `checked` arrays, so the order and the
// count of 21 must stay in step with them. No entry may be 0, because a zero byte ends a stored
// code list.
const uint8_t kOfferedCodes[21] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 17, 21, 31, 92, 93, 94, 95, 99};

namespace {

// These ids also serve as focus targets: ServerClockDialog passes one to run() to put the user
// back in the field that failed.
constexpr uint16_t kDateField = 554, kTimeField = 553;
constexpr uint16_t kDateHelp = 0x1061, kTimeHelp = 0x1063;
constexpr uint16_t kBillingHelp = 0x10A2, kHeaderHelp = 0x10A3, kKeepHelp = 0x10A4, kAnswerHelp = 0x10A5;
constexpr uint8_t kClockInterval = 18; // about a second
// Four-digit years: a two-digit one would read as 1980 or before.
constexpr int kClockFieldLength = 10;
constexpr size_t kCodeTextLength = 100;

const char* t17(int index) {
    return ResourceText(17, index);
}

// Both results mean that the dialog ends without writing anything.
bool finished(uint16_t result) {
    return result == 0 || result == ui::kEsc;
}

// Changes one bit only, so that an item's disabled state survives a change of selection, and the
// other way round in setEnabled.
void setSelected(ui::Item& item, bool on) {
    item.flags = uint8_t(on ? item.flags | ui::kItemSelected : item.flags & ~ui::kItemSelected);
}
void setEnabled(ui::Item& item, bool on) {
    item.flags = uint8_t(on ? item.flags & ~ui::kItemDisabled : item.flags | ui::kItemDisabled);
}

// Moves the window's position to the control first, and passes on the present focus state so that
// a refresh does not change the highlight.
void redraw(ui::Control& c) {
    c.window->moveTo(c.column, c.row);
    c.draw(c.focused());
}

std::string timeText(int hour, int minute, int second) {
    char text[40];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
    return text;
}

std::string dateText(int month, int day, int year) {
    char text[40];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", month, day, year);
    return text;
}

// The clock dialog's fields, for its idle handler.
struct ClockFields {
    // Both point at locals of ServerClockDialog. They are filled in before `clock` is set, since
    // tickClock uses them without a check of its own.
    ui::Control* date = nullptr;
    ui::Control* time = nullptr;
    // The input fields edit these strings directly, so tickClock changes what a field shows by
    // assigning here and redrawing.
    std::string dateText, timeText;
};
// Null except while ServerClockDialog is running. The idle handler receives only the window and
// finds the fields through this pointer.
ClockFields* clock = nullptr;

// Draws the PC's clock on row 2, then copies the manager's clock into the two fields below it. The
// PC's clock goes on ticking even while an administrator is editing.
void tickClock(ui::Screen& w) {
    const std::time_t now = std::time(nullptr);
    std::tm pc{};
    localtime_r(&now, &pc);
    writeAt(w, 2, 2, t5(353));
    // std::tm counts months from 0 and years from 1900, hence the two corrections.
    writeAt(w, 9, 2, dateText(pc.tm_mon + 1, pc.tm_mday, pc.tm_year + 1900));
    writeAt(w, 22, 2, t5(354));
    writeAt(w, 29, 2, timeText(pc.tm_hour, pc.tm_min, pc.tm_sec));
    // Once an administrator has entered a field, a refresh would overwrite the typing. Other users
    // cannot edit, so their fields keep following the manager's clock.
    if (!clock || (!liveClock && session.administrator)) return;
    cas::DateRecord date{};
    cas::TimeRecord time{};
    if (cas::CasGetEventDate(cas::kClockHandle, cas::kQueueSend, date) < 0) {
        ShowMessage(t5(272), kNotice);
        return;
    }
    if (cas::CasGetEventTime(cas::kClockHandle, cas::kQueueSend, time) < 0) {
        ShowMessage(t5(273), kNotice);
        return;
    }
    // The texts change only after both reads have succeeded, so a failed time read does not leave
    // a new date beside an old time.
    clock->dateText = dateText(date.month, date.day, date.year.get());
    clock->timeText = timeText(time.hour, time.minute, time.second);
    redraw(*clock->date);
    redraw(*clock->time);
}

// A yes/no pair: two radio buttons, yes first.
void addPair(ui::Control& pair, uint16_t yes, uint16_t help, bool administrator) {
    // The "no" button gets the id after "yes": 590 makes the pair 590 and 591. The flag is set
    // inside the loop because it has to follow each addItem.
    for (uint16_t id : {yes, uint16_t(yes + 1)}) {
        pair.addItem(id, t5(id == yes ? 60 : 61)).setHelpId(help);
        if (!administrator) pair.setFlags(ui::kItemDisabled);
    }
}

// The first selected button decides; a group with nothing selected gives false for any id.
bool chosen(const ui::Control& group, uint16_t id) {
    for (const ui::Item* it = group.first; it; it = it->next)
        if (it->selected()) return it->id == id;
    return false;
}

// Clears the other buttons in the same pass, so at most the one with this id stays selected.
void choose(ui::Control& group, uint16_t id) {
    for (ui::Item* it = group.first; it; it = it->next) setSelected(*it, it->id == id);
}

// Compares text and not value: "5" is an offered code, while "05" counts as a token of the user's
// own.
bool isOfferedCode(std::string_view token) {
    for (uint8_t code : kOfferedCodes)
        if (token == std::to_string(code)) return true;
    return false;
}

// Blanks and commas both separate, and a run of them yields no empty token: "3, 5,,7" gives "3",
// "5" and "7". Anything else is kept as typed, digits or not.
std::vector<std::string> tokens(std::string_view text) {
    std::vector<std::string> out;
    std::string token;
    for (char ch : text) {
        if (ch == ' ' || ch == ',') {
            if (!token.empty()) out.push_back(token);
            token.clear();
        } else {
            token += ch;
        }
    }
    if (!token.empty()) out.push_back(token);
    return out;
}

// A list text cut to the field's length at the last whole number.
std::string fitted(std::string text) {
    if (text.size() <= kCodeTextLength) return text;
    text.resize(kCodeTextLength);
    // A plain cut could leave half a number: ",95" cut after the 9 would read as code 9. Going
    // back to the last comma drops that piece, and a text without a comma becomes empty.
    const size_t comma = text.rfind(',');
    text.resize(comma == std::string::npos ? 0 : comma);
    return text;
}

// Up to 32 numbers of `text` into `bytes`; false when it has none.
bool storeNumbers(std::string_view text, uint8_t (&bytes)[32]) {
    // An empty text returns false with `bytes` untouched. Bytes after the last number are not
    // written either, so the caller passes a zeroed record, whose next zero then ends the list.
    // Numbers after the 32nd are ignored.
    const std::vector<std::string> list = tokens(text);
    if (list.empty()) return false;
    for (size_t i = 0; i < list.size() && i < 32; ++i) bytes[i] = uint8_t(std::atoi(list[i].c_str()));
    return true;
}

// Low codes index the text table directly, while those from 92 up are moved down to close the gap
// in the numbering: 31 uses entry 31, 92 uses 33 and 99 uses 40.
std::string codeTitle(uint8_t code) {
    return ResourceText(19, code <= 91 ? code : code - 59);
}

// The code list dialog's groups and its first list's field.
struct CodeControls {
    // The check boxes are split over two groups, so a handler that needs the full set of checked
    // codes has to look at both.
    ui::Control* groups[2] = {};
    ui::Control* firstField = nullptr;
};
// Null except while the code list window runs; rebuildFirstList does nothing without it.
CodeControls* codes = nullptr;

// Called when a check box is selected. It ignores which group reported the change and collects the
// state of all 21 codes, because the text is rebuilt as a whole.
void rebuildFirstList(ui::Control&) {
    if (!codes) return;
    bool checked[21] = {};
    for (int i = 0; i < 21; ++i)
        for (ui::Control* g : codes->groups)
            if (g->findItem(uint16_t(0x6000 + kOfferedCodes[i])).selected()) checked[i] = true;
    // The old text goes in as well, since tokens the user typed exist nowhere else.
    firstCodeText = RebuildCodeText(firstCodeText, checked);
    redraw(*codes->firstField);
}

// The information window pads these labels to line its values up; a title needs no padding.
std::string asTitle(std::string_view label) {
    // "Name   : " becomes "Name:": the trailing blanks go, the colon is lifted off, the blanks
    // before it go, and the colon is put back. A label without a colon only loses its trailing
    // blanks.
    std::string title(label);
    while (!title.empty() && title.back() == ' ') title.pop_back();
    if (title.ends_with(':')) {
        title.pop_back();
        while (!title.empty() && title.back() == ' ') title.pop_back();
        title += ':';
    }
    return title;
}

} // namespace

// With "5,77 3" as the old text and codes 3 and 10 checked, the result is "77,3,10": 77 is not
// offered and stays, 5 is offered but unchecked and goes, and 3 moves to its place in table order.
std::string RebuildCodeText(std::string_view old, const bool (&checked)[21]) {
    std::string text;
    auto append = [&](std::string_view token) {
        if (!text.empty()) text += ',';
        text += token;
    };
    for (const std::string& token : tokens(old))
        if (!isOfferedCode(token)) append(token);
    for (int i = 0; i < 21; ++i)
        if (checked[i]) append(std::to_string(kOfferedCodes[i]));
    // The checked codes stand last, so they are the first to be lost when the text is too long.
    return fitted(text);
}

uint16_t ServerClockDialog() {
    const int t = tallRows();
    const bool administrator = session.administrator != 0;
    // The flag is global and may still be false from an earlier use that ended with Esc.
    liveClock = true;
    ClockFields fields;
    ui::Window w(*session.screen, ui::Window::Centred{}, 60, 10 * t + 10, ui::colours.dialog);
    writeAt(w, 2, 1, t5(356));
    writeAt(w, 2, 4, t5(355));
    ui::Control date(w, 2, 5, ui::kInputField, ui::colours.control, ui::colours.focus);
    // Entering the field stops the refresh through the onSelect handler; otherwise the next tick
    // would replace what is being typed.
    date.addItem(kDateField, t17(3))
        .setHint(t17(2))
        .setHelpId(kDateHelp)
        .setValueBuffer(&fields.dateText)
        .setSizes(kClockFieldLength, kClockFieldLength)
        .setOnSelect([](ui::Control&) { liveClock = false; });
    if (!administrator) date.setFlags(ui::kItemDisabled);
    ui::Control time(w, 22, 5, ui::kInputField, ui::colours.control, ui::colours.focus);
    time.addItem(kTimeField, t17(4))
        .setHint(t17(1))
        .setHelpId(kTimeHelp)
        .setValueBuffer(&fields.timeText)
        .setSizes(kClockFieldLength, kClockFieldLength)
        .setOnSelect([](ui::Control&) { liveClock = false; });
    if (!administrator) time.setFlags(ui::kItemDisabled);
    ui::Control ok(w, 16, w.height(), ui::kPushButton, ui::colours.control, ui::colours.focus);
    addButton(ok, ui::kEnter, t5(21), t5(215));
    ui::Control cancel(w, 34, w.height(), ui::kPushButton, ui::colours.control, ui::colours.focus);
    addButton(cancel, ui::kEsc, t5(22), t5(216));
    fields.date = &date;
    fields.time = &time;
    // Set only when both control pointers are in place, and before the first tickClock call, which
    // would otherwise draw the PC's clock and leave the fields empty.
    clock = &fields;
    w.idleHandler = tickClock;
    w.idleInterval = kClockInterval;
    tickClock(w);
    uint16_t focus = ui::kEnter;
    for (;;) {
        const uint16_t result = w.run(focus);
        // Users who are not administrators leave on any result, before the code that sets the
        // clock.
        if (finished(result) || !administrator) break;
        cas::DateRecord newDate{};
        cas::TimeRecord newTime{};
        // Both texts are parsed before either is sent, so a mistyped time does not lead to a
        // changed date. The focus returns to the field that failed.
        if (ParseScheduleDate(fields.dateText, newDate) < 0) {
            ShowMessage(t5(265), kNotice);
            focus = kDateField;
            continue;
        }
        if (ParseScheduleTime(fields.timeText, newTime) < 0) {
            ShowMessage(t5(266), kNotice);
            focus = kTimeField;
            continue;
        }
        focus = ui::kEnter;
        if (const int16_t r = cas::CasSetTaskDate(cas::kClockHandle, newDate); r < 0) {
            // This one result is shown through ShowError; other failures get the general date
            // message. In both cases the dialog stays open and the time is not sent.
            if (r == cas::kDateRefused)
                ShowError(r);
            else
                ShowMessage(t5(272), kNotice);
            continue;
        }
        if (cas::CasSetTaskTime(cas::kClockHandle, newTime) < 0) {
            ShowMessage(t5(273), kNotice);
            continue;
        }
        liveClock = true;
        break;
    }
    // Cleared while the fields still exist, so that the pointer does not outlive them.
    clock = nullptr;
    return ui::kWindowDone;
}

uint16_t ServerSettingsDialog1() {
    const int t = tallRows();
    const bool administrator = session.administrator != 0;
    constexpr uint16_t kFirstSpeed = 4096, kCorrectionBox = 573, kBinaryBox = 574;
    uint16_t values[2] = {};
    // Both settings are read before the window is built, so a failed read shows only the error.
    for (uint16_t selector = 0; selector < 2; ++selector)
        if (const int16_t r = cas::CasGetSetting(selector, values[selector]); r < 0) {
            ShowError(r);
            return ui::kWindowDone;
        }
    ui::Window w(*session.screen, ui::Window::Centred{}, 75, 10 * t + 10, ui::colours.dialog);
    ui::Control speeds(w, 2, 0, ui::kRadioGroup, ui::colours.control, ui::colours.focus);
    for (int i = 0; i < 7; ++i) {
        // The item id carries the value of setting 0: speed 3 is item 4099, and subtracting
        // kFirstSpeed gives 3 back.
        speeds.addItem(uint16_t(kFirstSpeed + i), ResourceText(7, i)).setHelpId(0x1093);
        if (i == values[0]) speeds.setFlags(ui::kItemSelected);
        if (!administrator) speeds.setFlags(ui::kItemDisabled);
    }
    ui::Control boxes(w, 32, 5, ui::kCheckGroup, ui::colours.control, ui::colours.focus);
    boxes.addItem(kCorrectionBox, t5(310)).setHelpId(0x1059);
    // Setting 1 holds two independent bits: 2 for this box and 1 for the next.
    if (values[1] & 2) boxes.setFlags(ui::kItemSelected);
    if (!administrator) boxes.setFlags(ui::kItemDisabled);
    boxes.addItem(kBinaryBox, t5(311)).setHelpId(0x1059);
    if (values[1] & 1) boxes.setFlags(ui::kItemSelected);
    if (!administrator) boxes.setFlags(ui::kItemDisabled);
    ui::Control ok(w, 24, w.height(), ui::kPushButton, ui::colours.control, ui::colours.focus);
    addButton(ok, ui::kEnter, t5(21), t5(215));
    ui::Control cancel(w, 42, w.height(), ui::kPushButton, ui::colours.control, ui::colours.focus);
    addButton(cancel, ui::kEsc, t5(22), t5(216));
    writeAt(w, 32, 1, t5(308));
    writeAt(w, 32, 2, padded(ResourceText(7, values[0]), 40));
    writeAt(w, 32, 4, t5(309));
    const uint16_t result = w.run(ui::kEnter);
    if (finished(result) || !administrator) return ui::kWindowDone;
    // Starts from the value that was read, so a stored speed outside 0 to 6, which selects no
    // button, is written back unchanged unless the user picks one.
    uint16_t speed = values[0];
    for (const ui::Item* it = speeds.first; it; it = it->next)
        if (it->selected()) speed = uint16_t(it->id - kFirstSpeed);
    // Packs the boxes the way they were unpacked: the first alone gives 2, both give 3.
    const uint16_t line =
        uint16_t(2 * boxes.findItem(kCorrectionBox).selected() + boxes.findItem(kBinaryBox).selected());
    int16_t r = cas::CasSetSetting(0, speed);
    // The second setting is sent only if the first was accepted, so `r` holds the first failure.
    if (r >= 0) r = cas::CasSetSetting(1, line);
    if (r < 0)
        ShowError(r);
    else
        writeAt(w, 32, 2, padded(ResourceText(7, speed), 40));
    return ui::kWindowDone;
}

uint16_t ServerSettingsDialog2() {
    const int t = tallRows();
    const bool administrator = session.administrator != 0;
    constexpr uint16_t kRetriesBox = 598, kDaysBox = 599, kRetriesField = 554, kDaysField = 553;
    // Indexed by selector, so values[2] is setting 2; the first two entries stay unused here.
    uint16_t values[7] = {};
    for (uint16_t selector = 2; selector <= 6; ++selector)
        if (const int16_t r = cas::CasGetSetting(selector, values[selector]); r < 0) {
            ShowError(r);
            return ui::kWindowDone;
        }
    ui::Window w(*session.screen, ui::Window::Centred{}, 75, 23 * t + 21, ui::colours.dialog);
    writeAt(w, 1, 1, asTitle(t5(301)));
    writeAt(w, 35, 1, asTitle(t5(302)));
    writeAt(w, 1, 5, asTitle(t5(358)));
    writeAt(w, 35, 5, asTitle(t5(303)));
    writeAt(w, 21, 11, t5(359));
    writeAt(w, 55, 11, t5(360));
    ui::Control billing(w, 1, 2, ui::kRadioGroup, ui::colours.control, ui::colours.focus);
    addPair(billing, 590, kBillingHelp, administrator);
    ui::Control header(w, 35, 2, ui::kRadioGroup, ui::colours.control, ui::colours.focus);
    addPair(header, 592, kHeaderHelp, administrator);
    ui::Control keep(w, 1, 6, ui::kRadioGroup, ui::colours.control, ui::colours.focus);
    addPair(keep, 594, kKeepHelp, administrator);
    ui::Control answer(w, 35, 6, ui::kRadioGroup, ui::colours.control, ui::colours.focus);
    addPair(answer, 596, kAnswerHelp, administrator);
    // Setting 2 packs two answers: bit 1 selects billing and bit 2 the header, so a value of 2
    // shows "no" for billing and "yes" for the header.
    choose(billing, values[2] & 1 ? 590 : 591);
    choose(header, values[2] & 2 ? 592 : 593);
    choose(keep, values[3] == 1 ? 594 : 595);
    // The sense is reversed for this pair: a stored 1 selects 597, the "no" button.
    choose(answer, values[4] == 1 ? 597 : 596);

    // Zero means switched off, and shows as an empty field with its box unchecked.
    std::string retries = values[5] ? std::to_string(values[5]) : "";
    std::string days = values[6] ? std::to_string(values[6]) : "";
    ui::Control retriesField(w, 14, 14, ui::kInputField, ui::colours.control, ui::colours.focus);
    retriesField.addItem(kRetriesField, t5(363)).setHelpId(0x10A7).setValueBuffer(&retries).setSizes(5, 5);
    ui::Control daysField(w, 48, 14, ui::kInputField, ui::colours.control, ui::colours.focus);
    daysField.addItem(kDaysField, t5(364)).setHelpId(0x10A9).setValueBuffer(&days).setSizes(5, 5);
    // A number field is usable while its box is checked.
    auto follow = [administrator](ui::Control& box, ui::Control& field) {
        setEnabled(*field.first, administrator && box.first->selected());
        redraw(field);
    };
    ui::Control retriesBox(w, 14, 12, ui::kCheckGroup, ui::colours.control, ui::colours.focus);
    // The handlers refer to the fields and to `follow` by reference, so those must be declared
    // before the boxes and outlive the window's run.
    retriesBox.addItem(kRetriesBox, t5(361)).setHelpId(0x10A6).setOnSelect([&](ui::Control& box) {
        follow(box, retriesField);
    });
    ui::Control daysBox(w, 48, 12, ui::kCheckGroup, ui::colours.control, ui::colours.focus);
    daysBox.addItem(kDaysBox, t5(362)).setHelpId(0x10A8).setOnSelect([&](ui::Control& box) {
        follow(box, daysField);
    });
    // Sets the starting state straight on the items, so that box and field agree before the user
    // touches either.
    setSelected(*retriesBox.first, values[5] != 0);
    setSelected(*daysBox.first, values[6] != 0);
    setEnabled(*retriesField.first, administrator && values[5] != 0);
    setEnabled(*daysField.first, administrator && values[6] != 0);
    if (!administrator) {
        retriesBox.setFlags(ui::kItemDisabled);
        daysBox.setFlags(ui::kItemDisabled);
    }
    ui::Control ok(w, 24, w.height(), ui::kPushButton, ui::colours.control, ui::colours.focus);
    addButton(ok, ui::kEnter, t5(21), t5(215));
    ui::Control cancel(w, 42, w.height(), ui::kPushButton, ui::colours.control, ui::colours.focus);
    addButton(cancel, ui::kEsc, t5(22), t5(216));
    const uint16_t result = w.run(ui::kEnter);
    if (result == ui::kEsc || !administrator) return ui::kWindowDone;
    // The order must follow selectors 2 to 6, since the loop below indexes with selector - 2. An
    // unchecked box writes 0 whatever its field still holds.
    const uint16_t written[5] = {
        uint16_t((chosen(billing, 590) ? 1 : 0) | (chosen(header, 592) ? 2 : 0)),
        uint16_t(chosen(keep, 594) ? 1 : 0),
        uint16_t(chosen(answer, 597) ? 1 : 0),
        uint16_t(retriesBox.first->selected() ? std::atoi(retries.c_str()) : 0),
        uint16_t(daysBox.first->selected() ? std::atoi(days.c_str()) : 0),
    };
    // A refused setting is reported and the remaining ones are still sent.
    for (uint16_t selector = 2; selector <= 6; ++selector)
        if (const int16_t r = cas::CasSetSetting(selector, written[selector - 2]); r < 0) ShowError(r);
    return ui::kWindowDone;
}

uint16_t CodeListDialog() {
    const int t = tallRows();
    const bool administrator = session.administrator != 0;
    constexpr uint16_t kSecondField = 567, kFirstField = 568;
    cas::clearRecord(codeList);
    // A first argument of 0 reads the lists into the record; the call with 1 at the end writes
    // them.
    if (const int16_t r = cas::CasCodeList(0, codeList); r < 0) {
        ShowError(r);
        return ui::kWindowDone;
    }
    secondCodeText.clear();
    // The list ends at its first zero byte, or after the full array if there is none.
    for (uint8_t n : codeList.numbers) {
        if (!n) break;
        if (!secondCodeText.empty()) secondCodeText += ',';
        secondCodeText += std::to_string(n);
    }
    secondCodeText = fitted(secondCodeText);
    // Codes of the manager's list that the dialog does not offer stay in the first list's
    // text, so that OK never drops them.
    const std::vector<std::string> kept = tokens(firstCodeText);
    for (uint8_t code : codeList.codes) {
        if (!code) break;
        const std::string token = std::to_string(code);
        if (isOfferedCode(token) || std::find(kept.begin(), kept.end(), token) != kept.end()) continue;
        if (!firstCodeText.empty()) firstCodeText += ',';
        firstCodeText += token;
    }
    auto listed = [](uint8_t code) {
        for (uint8_t c : codeList.codes) {
            if (!c) return false;
            if (c == code) return true;
        }
        return false;
    };
    ui::Window w(*session.screen, ui::Window::Centred{}, 75, 23 * t + 21, ui::colours.dialog);
    // The offered codes in two columns of one frame.
    CodeControls controls;
    ui::Control left(w, 2, 1, ui::kCheckGroup, ui::colours.control, ui::colours.focus);
    ui::Control right(w, 36, 1, ui::kCheckGroup, ui::colours.control, ui::colours.focus);
    for (int i = 0; i < 21; ++i) {
        // The first 11 codes, 1 to 11, go into the left column and the other ten into the right.
        ui::Control& group = i < 11 ? left : right;
        const uint8_t code = kOfferedCodes[i];
        // rebuildFirstList finds the boxes by this id, 0x6000 plus the code, so both places must
        // use the same base.
        group.addItem(uint16_t(0x6000 + code), codeTitle(code))
            .setHelpId(0x1056)
            .setOnSelect(rebuildFirstList);
        if (listed(code)) group.setFlags(ui::kItemSelected);
        if (!administrator) group.setFlags(ui::kItemDisabled);
    }
    ui::Control second(w, 2, 14, ui::kInputField, ui::colours.control, ui::colours.focus);
    second.addItem(kSecondField, t5(315))
        .setHelpId(0x1055)
        .setValueBuffer(&secondCodeText)
        .setSizes(40, uint8_t(kCodeTextLength));
    ui::Control first(w, 2, 16, ui::kInputField, ui::colours.control, ui::colours.focus);
    first.addItem(kFirstField, t5(317))
        .setHelpId(0x1057)
        .setValueBuffer(&firstCodeText)
        .setSizes(40, uint8_t(kCodeTextLength));
    if (!administrator) {
        second.setFlags(ui::kItemDisabled);
        first.setFlags(ui::kItemDisabled);
    }
    ui::Control ok(w, 24, w.height(), ui::kPushButton, ui::colours.control, ui::colours.focus);
    addButton(ok, ui::kEnter, t5(21), t5(215));
    ui::Control cancel(w, 42, w.height(), ui::kPushButton, ui::colours.control, ui::colours.focus);
    addButton(cancel, ui::kEsc, t5(22), t5(216));
    controls.groups[0] = &left;
    controls.groups[1] = &right;
    controls.firstField = &first;
    // Set after both groups and the field are filled in, because the handler uses all three.
    codes = &controls;
    // Starts on the box of code 1, the first in the table.
    const uint16_t result = w.run(0x6001);
    codes = nullptr;
    if (finished(result) || !administrator) return ui::kWindowDone;
    // Zeroed so that the byte after the last stored number ends each list.
    cas::CodeListRecord record{};
    // Both lists need at least one number; if either text is empty, nothing is sent and the dialog
    // closes after the message.
    if (!storeNumbers(secondCodeText, record.numbers) || !storeNumbers(firstCodeText, record.codes)) {
        ShowMessage(t5(321), kNotice);
        return ui::kWindowDone;
    }
    if (const int16_t r = cas::CasCodeList(1, record); r < 0)
        ShowError(r);
    else
        codeList = record;
    return ui::kWindowDone;
}

} // namespace fxdesk
