// The installer's windows: the common dialogs, the critical-error window, the progress window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/ui/controls.h"
#include "common/ui/screen.h"
#include "setup/install.h"

namespace setup {

// Push buttons of the steps and dialogs.
enum : uint16_t { kOkButton = 13, kCancelButton = 27 };

// A window of the installer: its lines of text and a row of push buttons, centred as a group.
class StepWindow {
public:
    StepWindow(ui::Screen& parent, int width, int height, std::string_view title = {});
    ui::Window& window() { return window_; }
    // Writes `lines` from `row` on, one per row, each centred when `centred`.
    void writeLines(int row, const std::vector<std::string>& lines, bool centred = false);
    struct Button {
        uint16_t id;
        std::string_view label, hint; // resource texts
    };
    // The buttons on `row`; each gets `helpId` when it is not 0.
    void addButtons(int row, const std::vector<Button>& buttons, uint16_t helpId = 0);
    ui::Control& own(std::unique_ptr<ui::Control> control);

private:
    ui::Window window_;
    std::vector<std::unique_ptr<ui::Control>> controls_;
};

// OK and Cancel, with the hint lines of the steps' tables.
std::vector<StepWindow::Button> okCancel(std::string_view hint);
std::vector<StepWindow::Button> okCancelHelp(std::string_view hint);

// The common dialogs of the installer.
void showMessage(ui::Screen& parent, const std::string& text);
bool askQuestion(ui::Screen& parent, const std::string& text);
// An edit field of `length` characters under `prompt`; on OK `value` takes what was typed.
bool askInput(ui::Screen& parent, const std::string& prompt, size_t length, std::string& value);

class ScreenDialogs : public Dialogs {
public:
    explicit ScreenDialogs(ui::Screen& screen) : screen_(screen) {}
    ~ScreenDialogs() override;
    void message(const std::string& text) override;
    bool question(const std::string& text) override;
    bool askForDisk(int disk, char letter) override;
    uint16_t criticalError(const dos::CriticalError& error) override;
    void startProgress(int lines) override;
    void stepProgress() override;
    void working(const std::string& text) override;
    // Closes the progress or working window.
    void closeProgress();

private:
    ui::Screen& parent() { return progress_ ? static_cast<ui::Screen&>(*progress_) : screen_; }
    void drawBar();

    ui::Screen& screen_;
    std::unique_ptr<ui::Window> progress_;
    int lines_ = 0, accumulated_ = 0, cells_ = 0;
};

// The lines of the critical-error window that describe `error`, as (table 5) string indexes.
std::vector<int> criticalLines(const dos::CriticalError& error);

} // namespace setup
