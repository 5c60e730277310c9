/*
 * Puts up the program's modal windows and turns result codes into text. Each window is built on
 * parentScreen(), filled by writeCentred and placeButtons, and then run in a loop until it returns
 * a result its function knows; other results run it again. Texts come from the loaded resource
 * file through ResourceText. Input has no return path of its own: ShowMessage binds its field to
 * the global sharedText, where callers set the initial text and read the answer, so the next use
 * of that string overwrites it.
 */
#include "fxdesk/features/messages.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/ui/controls.h"
#include "common/ui/resource.h"
#include "common/ui/screen.h"
#include "fxdesk/core/session.h"

namespace fxdesk {

std::string sharedText;

namespace {

constexpr uint16_t kInputItem = 566;
constexpr uint16_t kOk = ui::kEnter, kCancel = ui::kEsc;
// ShowMessage takes this as confirmation and ShowAbout as a reason to close; the critical-error
// prompt ignores it.
constexpr uint16_t kF10Command = 324;

// The fallback lets a message appear while the session has no screen yet. It is a function-local
// static, so it is built once, at the first call.
ui::Screen& parentScreen() {
    static ui::Screen fallback;
    return session.screen ? *session.screen : fallback;
}

bool tallScreen() {
    return parentScreen().rows() > 30;
}

// Push buttons on one row of `w`, centred as a group; each takes its label, two marker cells
// and one shadow column.
void placeButtons(ui::Window& w, int row, std::vector<std::unique_ptr<ui::Control>>& owned,
                  std::initializer_list<std::tuple<uint16_t, int, int>> buttons) {
    // The total starts at minus one gap to cancel the gap counted after the last button. Labels of
    // 2 and 6 characters give -3 + 8 + 12 = 17, which is 5 + 3 + 9 columns.
    const int gap = 3;
    int total = -gap;
    for (auto [id, label, hint] : buttons) total += ui::shownLength(t5(label)) + 3 + gap;
    const int innerWidth = w.width() + 1;
    int column = std::max(0, (innerWidth - total) / 2);
    for (auto [id, label, hint] : buttons) {
        auto button = std::make_unique<ui::Control>(w, column, row, ui::kPushButton, ui::colours.control,
                                                    ui::colours.focus);
        button->addItem(id, t5(label)).setHint(t5(hint));
        column += ui::shownLength(t5(label)) + 3 + gap;
        // The caller's vector owns the buttons and has to keep them until the window has finished
        // running.
        owned.push_back(std::move(button));
    }
}

// Writes `text` centred on `row` of the window, from column 0 when it is wider.
void writeCentred(ui::Window& w, int row, std::string_view text) {
    const int innerWidth = w.width() + 1;
    const int length = static_cast<int>(text.size());
    w.moveTo(length < innerWidth ? (innerWidth - length) / 2 : 0, row);
    w.write(text);
}

std::string decimal(int n) {
    return std::to_string(n);
}

// The text of one negative code whose table text is known: the class label, then the text; a
// number the table has no text for reads as the generic form, so nothing is ever blank.
std::string genericError(unsigned errorClass, unsigned number) {
    return std::string(t5(239)) + decimal(int(errorClass)) + t5(240) + decimal(int(number)) + " )";
}

} // namespace

const char* ResourceText(int table, int index) {
    const ui::ResourceFile* resource = ui::currentResource();
    return resource ? resource->text(table, index) : "";
}

int ShowMessage(std::string_view text, int kind, int hidden, int maxLength) {
    const bool tall = tallScreen();
    const int height = tall ? 9 : 7;
    ui::Window w(parentScreen(), ui::Window::Centred{}, 64, height, ui::colours.dialog);
    // A tall screen gives height 9, with the text on row 1 and the buttons on row 5; otherwise the
    // height is 7, with rows 0 and 3. An input line takes the row just above the buttons.
    const int innerRows = height - 2;
    const int buttonRow = innerRows - 2;
    writeCentred(w, tall ? 1 : 0, text);

    std::vector<std::unique_ptr<ui::Control>> controls;
    std::optional<ui::Control> input;
    uint16_t focus = kOk;
    if (kind < 0) {
        placeButtons(w, buttonRow, controls, {{kOk, 97, 214}});
    } else {
        placeButtons(w, buttonRow, controls, {{kOk, 97, 215}, {kCancel, 98, 216}});
        if (kind > 0) {
            // Text left over from an earlier use may exceed this caller's limit, so it is cut
            // before the field is bound to it.
            if (static_cast<int>(sharedText.size()) > maxLength) sharedText.resize(std::max(0, maxLength));
            input.emplace(w, 2, buttonRow - 1, ui::kInputField, ui::colours.control, ui::colours.focus);
            // The field works on sharedText itself. Its sizes are passed as bytes, hence the clamp
            // to 1..255; a maxLength of 0 empties the text but still gives a field of one
            // character.
            input->addItem(kInputItem, "")
                .setValueBuffer(&sharedText)
                .setSizes(static_cast<uint8_t>(w.width() - 3),
                          static_cast<uint8_t>(std::clamp(maxLength, 1, 255)));
            if (hidden) input->setFlags(ui::kItemHidden);
            focus = kInputItem;
        }
    }
    for (;;) {
        const uint16_t result = w.run(focus);
        if (result == kOk || result == kF10Command || result == kInputItem) return 1;
        if (result == 0 || result == kCancel) return 0;
    }
}

std::string ErrorText(int code) {
    // Zero lands here too and gets the default text followed by "0".
    if (code >= 0) {
        switch (code) {
        case 2:
            return ResourceText(14, 2);
        case 8:
            return ResourceText(14, 4);
        case 19:
            return ResourceText(14, 1);
        case 20:
            return ResourceText(14, 0);
        case 21:
            return ResourceText(14, 3);
        default:
            return std::string(ResourceText(14, 5)) + decimal(code);
        }
    }
    // The magnitude splits into two bytes: -640 is 0x0280, so class 2 and number 128.
    const unsigned magnitude = unsigned(-code) & 0xFFFF;
    const unsigned errorClass = magnitude >> 8, number = magnitude & 0xFF;
    int label = 0, table = 0;
    unsigned index = number;
    switch (errorClass) {
    case 0:
        label = 235, table = 1;
        break;
    case 1:
        label = 236, table = 3;
        break;
    case 2:
        label = 237, table = 2;
        // The numbers in this table are not contiguous: from 128 on they continue at index 16, so
        // 128 - 112 = 16.
        if (number >= 128) index = number - 112;
        break;
    case 3:
        label = 238, table = 3;
        break;
    case 4:
        label = 237, table = 4;
        // The same folding with another offset: number 92 is found at index 33.
        if (number >= 92) index = number - 59;
        break;
    case 6:
        label = 237, table = 6;
        break;
    default:
        return genericError(errorClass, number);
    }
    const ui::ResourceFile* resource = ui::currentResource();
    // The index is checked against the table's size first. Past the end, with no resource loaded
    // or with an empty text, the code is still reported by its class and number.
    const bool known = resource && static_cast<int>(index) < resource->tableSize(table);
    const char* specific = known ? ResourceText(table, static_cast<int>(index)) : "";
    if (!*specific) return genericError(errorClass, number);
    return std::string(t5(label)) + specific;
}

uint16_t AskCriticalError() {
    const CriticalErrorRecord& failure = session.criticalError;
    // Drives count from 0, so 2 gives "C:". A negative drive leaves the letter out and also
    // selects the first branch below, whatever the code.
    const std::string drive = failure.drive >= 0 ? std::string(1, char('A' + failure.drive % 26)) + ":" : "";
    auto onDrive = [&](int index) { return std::string(t5(index)) + drive; };

    std::vector<std::string> lines = {t5(174), t5(175), t5(176), t5(177), t5(178), t5(179)};
    std::optional<uint16_t> focus; // the window's default unless the failure calls for retry
    const unsigned code = failure.code;
    if (failure.drive < 0) {
        for (int i = 180; i <= 184; ++i) lines.push_back(t5(i));
    } else if (code == 0) {
        lines.insert(lines.end(), {t5(190), t5(191), t5(188), t5(192)});
        focus = kCriticalRetry;
    } else if (code == 1 || (code >= 3 && code <= 8)) {
        // Codes 3 to 8 map to texts 197 to 202, and code 1 has 196 to itself. Code 2 is not
        // matched here and falls to the last branch.
        lines.insert(lines.end(), {onDrive(186), t5(187), t5(code == 1 ? 196 : 194 + int(code))});
    } else if (code >= 9 && code <= 11) {
        lines.insert(lines.end(), {onDrive(186), t5(187), t5(194 + int(code))});
    } else if (code == 12) {
        lines.insert(lines.end(), {t5(193), onDrive(194), t5(188), t5(195)});
        focus = kCriticalRetry;
    } else if (code == 13 || code == 14) {
        lines.insert(lines.end(), {onDrive(186), t5(187), t5(206)});
    } else if (code == 15) {
        lines.push_back(t5(207));
    } else {
        lines.insert(lines.end(), {t5(185), onDrive(186), t5(187), t5(188), t5(189)});
        focus = kCriticalRetry;
    }

    // Five more than the line count puts the buttons at row lines + 1, leaving one blank row under
    // the text: ten lines fill rows 0 to 9 and the buttons stand on row 11.
    const int height = static_cast<int>(lines.size()) + 5;
    ui::Window w(parentScreen(), ui::Window::Centred{}, 64, height, ui::colours.dialog);
    for (size_t i = 0; i < lines.size(); ++i) writeCentred(w, static_cast<int>(i), lines[i]);
    std::vector<std::unique_ptr<ui::Control>> buttons;
    placeButtons(w, height - 4, buttons, {{kCriticalAbort, 208, 209}, {kCriticalRetry, 210, 211}});
    for (;;) {
        // A focus of 0 leaves the choice to the window; the branches that set it put the cursor on
        // Retry.
        const uint16_t result = w.run(focus.value_or(0));
        if (result == kCriticalAbort || result == kCriticalRetry) return result;
        // Leaving without a choice counts as abort, so the caller gets one of the two commands in
        // every case.
        if (result == 0 || result == kCancel) return kCriticalAbort;
    }
}

uint16_t ShowAbout() {
    ui::Window w(parentScreen(), ui::Window::Centred{}, 52, 13, ui::colours.dialog);
    const std::pair<int, int> lines[] = {{1, 92}, {2, 93}, {4, 94}, {6, 95}, {7, 96}};
    for (auto [row, index] : lines) writeCentred(w, row, t5(index));
    // Both buttons close the window; the one for Esc lies under the one for Enter.
    std::vector<std::unique_ptr<ui::Control>> buttons;
    placeButtons(w, 9, buttons, {{kCancel, 97, 214}});
    placeButtons(w, 9, buttons, {{kOk, 97, 214}});
    // The return value is the same however the window is closed, so it tells nothing about the key
    // used.
    for (;;) {
        const uint16_t result = w.run(kOk);
        if (result == 0 || result == kOk || result == kCancel || result == kF10Command) return 512;
    }
}

} // namespace fxdesk
