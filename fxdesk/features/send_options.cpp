/*
 * Moves the send settings between the configuration, the job and the options window. The defaults
 * are copied into the job, the window shows the job's values, and OK writes the choices back to
 * it. Storing defaults writes to the configuration instead and leaves the window open. The logo
 * and the working directory don't wait for OK: they change while the window runs and keep their
 * new values after a cancel.
 */
#include "fxdesk/features/send_options.h"

#include <vector>

#include "common/ui/screen.h"
#include "fxdesk/core/config.h"
#include "fxdesk/core/session.h"
#include "fxdesk/features/dialog_parts.h"
#include "fxdesk/features/file_picker.h"
#include "fxdesk/features/messages.h"
#include "fxdesk/features/send_job.h"
#include "host/dos/dos.h"

namespace fxdesk {

namespace {

// radioPair gives its second button the first id plus 1, so fine and standard, and narrow and
// wide, must stay consecutive.
enum : uint16_t {
    kFine = 556,
    kStandard = 557,
    kNarrow = 558,
    kWide = 559,
    kLogo = 560,
    kCoverPage = 561,
    kStoreDefaults = 562,
    kSenderInput = 542,
    kDirectoryInput = 609,
};
constexpr uint16_t kResolutionHelp = 4131, kWidthHelp = 4132, kLogoHelp = 4133, kCoverPageHelp = 4134,
                   kSenderHelp = 4271, kDirectoryHelp = 4272, kDefaultsHelp = 4273;
constexpr int kSenderLength = 30;
constexpr uint8_t kPcxMark = 0x0A;

// Finds the no-logo word anywhere in the path, in either case, as fillHeader does when it leaves
// the logo out of a header.
bool noLogo(const std::string& path) {
    return path.empty() || dos::asciiUpper(path).find(dos::asciiUpper(t5(281))) != std::string::npos;
}

// A pair of radio buttons, the second selected when `second`.
void radioPair(ui::Control& group, uint16_t first, int label, int hint, bool second) {
    group.addItem(first, t5(label)).setHint(t5(hint));
    if (!second) group.setFlags(ui::kItemSelected);
    group.addItem(uint16_t(first + 1), t5(label + 1)).setHint(t5(hint + 1));
    if (second) group.setFlags(ui::kItemSelected);
}

bool selected(ui::Control& group, uint16_t id) {
    return group.findItem(id).selected();
}

} // namespace

void TakeSendDefaults() {
    const FxdeskConfig& c = session.config;
    job.resolution = c.resolution ? 1 : 0;
    job.wideText = c.wideText ? 1 : 0;
    job.cover = c.cover ? 1 : 0;
    job.logoPath = cas::fieldText(c.logoPath);
    // An empty path becomes the no-logo word, so the window has something to show.
    if (job.logoPath.empty()) job.logoPath = t5(281);
    job.senderName = session.displayName.substr(0, kSenderLength);
}

void ChooseLogo(const std::string& path) {
    // The no-logo word is set first, so every refusal below ends with no logo rather than the
    // previous one.
    job.logoPath = t5(281);
    if (path.empty()) return;
    if (path[0] == '*') {
        job.logoPath = path;
        return;
    }
    dos::Handle h = -1;
    uint8_t start[4] = {};
    size_t got = 0;
    // An empty file counts as unreadable, since there is no first byte to compare with the PCX
    // mark.
    const bool read = dos::open(path, dos::kRead | dos::kDenyNone, h) == dos::kOk &&
                      dos::read(h, start, sizeof start, got) == dos::kOk && got > 0;
    // The handle is still -1 when the open failed; after a failed read it is open and must be
    // closed.
    if (h >= 0) dos::close(h);
    if (!read)
        ShowMessage(t5(255), kNotice);
    else if (start[0] != kPcxMark)
        ShowMessage(t5(256), kNotice);
    else
        job.logoPath = path;
}

uint16_t RunSendOptions() {
    ui::Window w(*session.screen, ui::Window::Centred{}, 66, 17, ui::colours.dialog);
    ui::Control resolution(w, 2, 2, ui::kRadioGroup, ui::colours.dialog, ui::colours.focus, t5(253));
    radioPair(resolution, kFine, 39, 247, job.resolution != 0);
    resolution.defaultHelpId = kResolutionHelp;
    ui::Control width(w, 24, 2, ui::kRadioGroup, ui::colours.dialog, ui::colours.focus, t5(254));
    radioPair(width, kNarrow, 41, 249, job.wideText != 0);
    width.defaultHelpId = kWidthHelp;
    ui::Control cover(w, 46, 2, ui::kCheckGroup, ui::colours.dialog, ui::colours.focus);
    cover.addItem(kCoverPage, t5(43)).setHint(t5(251)).setHelpId(kCoverPageHelp);
    if (job.cover) cover.setFlags(ui::kItemSelected);
    std::string directory = session.workingDirectory;
    auto sender = DialogInput(w, 2, 6, kSenderInput, 44, job.senderName, kSenderLength, kSenderLength);
    sender->setHelpId(kSenderHelp);
    auto folder = DialogInput(w, 2, 7, kDirectoryInput, 45, directory, 40, int(kPathLimit));
    folder->setHelpId(kDirectoryHelp);
    auto logo = DialogButton(w, 2, 12, kLogo, 36, 224, kLogoHelp);
    auto ok = DialogButton(w, 18, 12, ui::kEnter, 97, 214);
    auto cancel = DialogButton(w, 30, 12, ui::kEsc, 98, 217);
    auto defaults = DialogButton(w, 44, 12, kStoreDefaults, 102, 337, kDefaultsHelp);

    auto showLogo = [&] {
        // The row is blanked first, or a shorter path would leave the tail of a longer one on
        // screen.
        w.fillRow(2, 9, w.width() - 4, ui::colours.dialog, ' ');
        w.moveTo(2, 9);
        w.write(std::string(t5(252)) + job.logoPath.substr(0, size_t(w.width() - 20)));
    };
    // Each pass runs the window again with the focus on the button last used; only cancel and OK
    // leave the loop.
    for (uint16_t focus = kFine;;) {
        showLogo();
        const uint16_t r = w.run(focus);
        while (directory.size() > 3 && directory.back() == '\\') directory.pop_back();
        session.workingDirectory = directory;
        if (r == 0 || r == ui::kEsc) return 27;
        if (r == kLogo) {
            std::vector<std::string> chosen;
            if (!noLogo(job.logoPath)) chosen.push_back(job.logoPath);
            const uint16_t n = RunFilePicker(PickerStart(directory, "*.PCX"), PickerMode::One, chosen);
            // A picker result of 512 or an empty choice becomes an empty path, which drops the
            // current logo.
            ChooseLogo(n == 512 || chosen.empty() ? std::string() : chosen.front());
            focus = kLogo;
            continue;
        }
        const bool fine = selected(resolution, kFine), narrow = selected(width, kNarrow);
        const bool withCover = selected(cover, kCoverPage);
        job.logoPath = dos::asciiUpper(job.logoPath);
        if (r == kStoreDefaults) {
            // Resolution, width and cover go to the configuration alone, so cancelling afterwards
            // keeps the stored defaults but leaves these three job settings as they were. The
            // sender name is not stored here.
            FxdeskConfig& c = session.config;
            cas::setField(c.logoPath, job.logoPath);
            cas::setField(c.defaultDirectory, directory);
            c.resolution = fine ? 0 : 1;
            c.wideText = narrow ? 0 : 1;
            c.cover = withCover ? 1 : 0;
            SaveConfig();
            focus = kStoreDefaults;
            continue;
        }
        // Any result not handled above counts as OK.
        job.resolution = fine ? 0 : 1;
        job.wideText = narrow ? 0 : 1;
        job.cover = withCover ? 1 : 0;
        return 512;
    }
}

} // namespace fxdesk
