/*
 * Shows the setup windows and brings back the person's answers. showMessage, askQuestion and
 * askInput each build a StepWindow, add centred buttons and run it, the last two until a result
 * they know comes back. ScreenDialogs puts such windows behind the Dialogs interface and adds the
 * critical-error window. It also keeps one progress_ window between calls: startProgress opens it
 * and sets the scale, stepProgress advances the bar, working replaces it with a message and
 * closeProgress ends it.
 */
#include "setup/screens.h"

#include <algorithm>
#include <cstring>

#include "common/ui/events.h"

namespace setup {

namespace {

constexpr uint16_t kInputItem = 566;
constexpr int kGap = 3;

int buttonWidth(std::string_view label) {
    return ui::shownLength(label) + 3; // two marker cells and the shadow
}

// Words of `text` in lines of at most `width` characters.
std::vector<std::string> wrap(const std::string& text, int width) {
    std::vector<std::string> lines;
    std::string line;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find(' ', i);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(i, end - i);
        // The 1 is the joining blank. A word longer than width is not split: it gets a line of its
        // own.
        if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > width) {
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
        i = end + 1;
    }
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

} // namespace

StepWindow::StepWindow(ui::Screen& parent, int width, int height, std::string_view title)
    : window_(parent, ui::Window::Centred{}, width, height, ui::colours.dialog, title) {}

void StepWindow::writeLines(int row, const std::vector<std::string>& lines, bool centred) {
    const int inner = window_.width() + 1;
    for (const std::string& line : lines) {
        const int length = static_cast<int>(line.size());
        window_.moveTo(centred && length < inner ? (inner - length) / 2 : 1, row++);
        window_.write(line);
    }
}

// The StepWindow keeps its controls alive; the reference stays good when the list grows, since
// only the pointers move.
ui::Control& StepWindow::own(std::unique_ptr<ui::Control> control) {
    controls_.push_back(std::move(control));
    return *controls_.back();
}

void StepWindow::addButtons(int row, const std::vector<Button>& buttons, uint16_t helpId) {
    // Starts at minus one gap because none follows the last button: labels of 2 and 6 shown
    // characters give 5 + 3 + 9 = 17. A row too wide for the window starts at column 0.
    int total = -kGap;
    for (const Button& b : buttons) total += buttonWidth(b.label) + kGap;
    int column = std::max(0, (window_.width() + 1 - total) / 2);
    for (const Button& b : buttons) {
        ui::Control& button = own(ui::Control::create(window_, column, row, ui::kPushButton, ui::colours.control,
                                                      ui::colours.focus));
        button.addItem(b.id, b.label).setHint(b.hint);
        if (helpId) button.setHelpId(helpId);
        column += buttonWidth(b.label) + kGap;
    }
}

std::vector<StepWindow::Button> okCancel(std::string_view hint) {
    return {{kOkButton, text(2, 4), hint}, {kCancelButton, text(2, 6), text(2, 7)}};
}

std::vector<StepWindow::Button> okCancelHelp(std::string_view hint) {
    auto buttons = okCancel(hint);
    buttons.push_back({ui::kHelpButton, text(2, 8), text(2, 9)});
    return buttons;
}

void showMessage(ui::Screen& parent, const std::string& message) {
    const auto lines = wrap(message, 56);
    // Text rows start at 1 and the button stands at the number of lines plus 2, which leaves one
    // row free between them.
    StepWindow w(parent, 62, static_cast<int>(lines.size()) + 6);
    w.writeLines(1, lines, true);
    w.addButtons(static_cast<int>(lines.size()) + 2, {{kOkButton, text(2, 4), text(2, 5)}});
    w.window().run();
}

bool askQuestion(ui::Screen& parent, const std::string& question) {
    const auto lines = wrap(question, 56);
    StepWindow w(parent, 62, static_cast<int>(lines.size()) + 6);
    w.writeLines(1, lines, true);
    w.addButtons(static_cast<int>(lines.size()) + 2, okCancel(text(2, 5)));
    for (;;) {
        const uint16_t result = w.window().run();
        if (result == kOkButton) return true;
        // 0 counts as Cancel; an unknown result runs the window again.
        if (result == kCancelButton || result == 0) return false;
    }
}

bool askInput(ui::Screen& parent, const std::string& prompt, size_t length, std::string& value) {
    // The field edits this copy, so value keeps its old content on Cancel. The copy must outlive
    // the run, as the field is given its address.
    std::string typed = value.substr(0, length);
    StepWindow w(parent, 62, 9);
    w.writeLines(1, {prompt});
    ui::Control& field = w.own(ui::Control::create(w.window(), 1, 3, ui::kInputField, ui::colours.control,
                                                   ui::colours.focus));
    field.addItem(kInputItem, "")
        .setValueBuffer(&typed)
        .setSizes(56, static_cast<uint8_t>(std::min<size_t>(length, 255)));
    w.addButtons(5, okCancel(text(2, 5)));
    for (;;) {
        const uint16_t result = w.window().run(kInputItem);
        if (result == kOkButton || result == kInputItem) {
            value = typed;
            return true;
        }
        if (result == kCancelButton || result == 0) return false;
    }
}

// Gives indexes into text table 5, in the order shown. Six are common to all cases; a device error
// (drive below 0) adds three, a drive error adds two and then three or four by its code.
std::vector<int> criticalLines(const dos::CriticalError& error) {
    std::vector<int> lines = {4, 5, 6, 7, 8, 9};
    if (error.drive < 0) {
        lines.insert(lines.end(), {17, 15, 18});
        return lines;
    }
    lines.insert(lines.end(), {15, 16});
    switch (error.code) {
    case dos::kCritWriteProtected:
        lines.insert(lines.end(), {20, 21, 22, 23});
        break;
    case dos::kCritNotReady:
        lines.insert(lines.end(), {24, 25, 26, 27});
        break;
    case 1:
    case 3:
    case 4:
    case 5:
    case 6:
        lines.insert(lines.end(), {28, 29, 30, 31});
        break;
    default:
        lines.insert(lines.end(), {32, 33, 34});
        break;
    }
    return lines;
}

ScreenDialogs::~ScreenDialogs() = default;

void ScreenDialogs::message(const std::string& text) {
    showMessage(parent(), text);
}

bool ScreenDialogs::question(const std::string& text) {
    return askQuestion(parent(), text);
}

bool ScreenDialogs::askForDisk(int disk, char letter) {
    return askQuestion(parent(), formatText(text(1, 0), {std::to_string(disk), std::string(1, letter)}));
}

uint16_t ScreenDialogs::criticalError(const dos::CriticalError& error) {
    std::vector<std::string> lines;
    for (int index : criticalLines(error)) {
        std::string line = text(5, index);
        // Index 15 has the place of the error filled in: drive 1 gives "B:", a negative drive the
        // device's name.
        if (index == 15) {
            const std::string where =
                error.drive < 0 ? error.device : std::string(1, static_cast<char>('A' + error.drive)) + ":";
            line = formatText(line, {where});
            if (error.drive < 0) line += " reported the error.";
        }
        lines.push_back(line);
    }
    StepWindow w(parent(), 50, static_cast<int>(lines.size()) + 6, text(5, 0));
    w.writeLines(1, lines);
    w.addButtons(static_cast<int>(lines.size()) + 2, {{kAbortAnswer, text(5, 1), text(5, 40)},
                                                      {kRetryAnswer, text(5, 2), text(5, 41)},
                                                      {kGoOnAnswer, text(5, 3), text(5, 42)}});
    for (;;) {
        const uint16_t result = w.window().run(kRetryAnswer);
        if (result == kAbortAnswer || result == kRetryAnswer || result == kGoOnAnswer) return result;
        // Closing without a choice must neither retry nor go on, so it ends as abort.
        if (result == kCancelButton || result == 0) return kAbortAnswer;
    }
}

void ScreenDialogs::startProgress(int lines) {
    // At least 1, since stepProgress divides by it and a list with no kept lines gives 0.
    lines_ = std::max(lines, 1);
    accumulated_ = 0;
    cells_ = 0;
    if (!progress_) progress_ = ui::Window::openCentred(screen_, 64, 11, ui::colours.dialog, text(17, 0));
    progress_->moveTo(10, 3);
    progress_->write(text(17, 2));
    drawBar();
}

void ScreenDialogs::stepProgress() {
    if (!progress_) return;
    const int bar = static_cast<int>(std::strlen(text(17, 1)));
    // Counted in hundredths of a cell to keep fractions: with a bar of 50 and 8 lines each step
    // adds 625, which shows 6 cells after one step and 12 after two.
    accumulated_ += bar * 100 / lines_;
    cells_ = std::min(bar, accumulated_ / 100);
    drawBar();
}

void ScreenDialogs::drawBar() {
    const int bar = static_cast<int>(std::strlen(text(17, 1)));
    // The whole bar is blanked first, so a restarted one loses its old cells. progress_ must be
    // open here.
    progress_->fillRow(10, 7, bar, ui::colours.control, ' ');
    if (cells_) progress_->fillRow(10, 7, cells_, ui::colours.control, 0xDB);
}

void ScreenDialogs::working(const std::string& message) {
    // Closed first, as the assignment alone would open the new window while the old one was still
    // there. After this, stepProgress would draw into the message window, so the stepping must be
    // over.
    progress_.reset();
    progress_ = ui::Window::openCentred(screen_, 50, 5, ui::colours.dialog);
    progress_->moveTo(2, 1);
    progress_->write(message);
}

void ScreenDialogs::closeProgress() {
    progress_.reset();
}

} // namespace setup
