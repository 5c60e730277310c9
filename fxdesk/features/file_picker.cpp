/*
 * Lets the user browse folders and collect files, name a target to save to, and confirm and submit
 * a send. FilePicker keeps the path and mask being browsed and edits the caller's vector directly;
 * its run loop turns each window result into browsing, adding, removing, viewing or finishing.
 * Whatever changes the folder ends in list(), and whatever changes the selection ends in
 * rebuildSelected(), so the rows follow the data. File rows show names in lower case with "~"
 * doubled, and this is undone before a name is used as a path. RunInteractiveSend joins picker and
 * submission through the global job.
 */
#include "fxdesk/features/file_picker.h"

#include <algorithm>

#include "common/ui/editor.h"
#include "common/ui/screen.h"
#include "fxdesk/core/session.h"
#include "fxdesk/features/destination.h"
#include "fxdesk/features/dialog_parts.h"
#include "fxdesk/features/messages.h"
#include "fxdesk/features/send_job.h"
#include "fxdesk/features/submission.h"
#include "fxdesk/features/viewer.h"
#include "host/bios/bios.h"
#include "host/dos/dos.h"

namespace fxdesk {

namespace {

// Window results are told apart by range: files from 0x3001 up to below 0x4000, the "no file" row
// at 0x4000, directories from 0x4001 up to below 0x5001, selected rows from there on. The ranges
// must stay in this order and not overlap, as run() compares against the start of the next one.
enum : uint16_t {
    kPathInput = 538,
    kAdd = 338,
    kRemove = 339,
    kView = 555,
    kCoverTextRow = 551,
    kNoFileRow = 0x4000,
    kFirstFile = 0x3001,
    kFirstDirectory = 0x4001,
    kFirstSelected = 0x5001,
};
constexpr uint16_t kPathHelp = 4098, kFilesHelp = 4099, kDirectoriesHelp = 4100, kSelectedHelp = 4101;
constexpr uint8_t kDirectoryAttribute = 0x10;
constexpr int kServerNameLength = 8; // characters after the "*"

bool isDirectory(const std::string& path) {
    uint8_t attributes = 0;
    // A path whose attributes cannot be read counts as no directory.
    return dos::getAttributes(path, attributes) == dos::kOk && (attributes & kDirectoryAttribute);
}

// A directory (ending in "\") and the mask after it.
struct SplitPath {
    std::string directory, mask;
};
// "C:\DOCS\*.TXT" gives "C:\DOCS\" and "*.TXT". A colon cuts as well, so "C:A.TXT" gives "C:" and
// "A.TXT"; without any separator the whole text is the mask.
SplitPath split(const std::string& path) {
    const size_t cut = path.find_last_of("\\/:");
    if (cut == std::string::npos) return {"", path};
    return {path.substr(0, cut + 1), path.substr(cut + 1)};
}

// "*" with at most 8 name characters and the typed extension: a file the manager holds.
std::string serverName(std::string_view typed) {
    // The first character is dropped unseen, so the caller must have checked for the "*".
    // "*longname12.doc" becomes "*LONGNAME.DOC": the base is cut to 8 characters, the extension is
    // kept as typed but for its case.
    const std::string name(typed.substr(1));
    const size_t dot = name.find('.');
    const std::string base = name.substr(0, std::min(dot, size_t(kServerNameLength)));
    return dos::asciiUpper("*" + base + (dot == std::string::npos ? "" : name.substr(dot)));
}

// The picker's window and its state for one run. In the modes One and Several the selection is a
// list the user builds up; in Save it holds at most the one target path, rebuilt from folder and
// name. `selected_` refers to the caller's vector, so changes are there at once and a cancel does
// not take them back.
class FilePicker {
public:
    FilePicker(const std::string& start, PickerMode mode, std::vector<std::string>& selected)
        : mode_(mode), selected_(selected),
          window_(*session.screen, ui::Window::Centred{}, 78, 22, ui::colours.dialog,
                  mode == PickerMode::Save ? t5(275) : ""),
          field_(DialogInput(window_, 2, 1, kPathInput, 46, typed_, 62, int(kPathLimit))),
          files_(window_, 2, 4, ui::kListBox, ui::colours.control, ui::colours.focus, t5(47)),
          directories_(window_, 42, 4, ui::kListBox, ui::colours.control, ui::colours.focus, t5(48)),
          chosen_(window_, 2, 13, ui::kListBox, ui::colours.control, ui::colours.focus, t5(49)) {
        std::string full;
        // A start path that cannot be resolved is used as given.
        path_ = dos::asciiUpper(dos::fullPath(start, full) == dos::kOk ? full : start);
        mask_ = split(path_).mask;
        if (mode_ == PickerMode::Save) {
            // The proposed target; its folder is listed whole. A folder alone proposes no name
            // (its canonical form has no closing "\", so it would pass for a name in its parent).
            const bool folder = isDirectory(path_);
            // The name must be taken before the mask is overwritten. "C:\OUT\FAX.DCX" gives the
            // target "FAX.DCX" and the path "C:\OUT\*.*"; if "C:\OUT" is a folder, it gives no
            // target and the same path.
            target_ = folder ? "" : mask_;
            mask_ = "*.*";
            path_ = folder ? path_ + (path_.ends_with('\\') ? "" : "\\") + mask_ : split(path_).directory + mask_;
            selected_.clear();
        }
        if (mask_.empty()) mask_ = "*.*";
        field_->setHelpId(kPathHelp);
        files_.setSizes(6, 34);
        files_.defaultHelpId = kFilesHelp;
        directories_.setSizes(6, 30);
        directories_.defaultHelpId = kDirectoriesHelp;
        chosen_.setSizes(3, 70);
        chosen_.defaultHelpId = kSelectedHelp;
        ok_ = DialogButton(window_, 2, 19, ui::kEnter, 97, 214);
        cancel_ = DialogButton(window_, 16, 19, ui::kEsc, 98, 217);
        // When saving, add_ and remove_ stay null, which setEnabled allows for.
        if (mode_ != PickerMode::Save) {
            add_ = DialogButton(window_, 32, 19, kAdd, 99, 218);
            remove_ = DialogButton(window_, 46, 19, kRemove, 100, 219);
        }
        view_ = DialogButton(window_, 62, 19, kView, 101, 219);
        for (ui::Control* list : {&files_, &directories_, &chosen_})
            list->setOnSelect([this](ui::Control&) { enableButtons(); });
        // Builds the rows for files handed in. Each path is already in selected_, so addSelected
        // pushes nothing and the vector does not change under the loop. With no files the loop
        // does nothing, and the placeholder has to be added separately.
        for (const std::string& path : selected_) addSelected(path);
        showSelectedPlaceholder();
    }

    // Answers 512 when the user cancels or gives up after a disk error, otherwise the number of
    // selected files.
    uint16_t run() {
        if (!list()) return 512;
        uint16_t focus = kPathInput;
        for (;;) {
            const std::string shown = shownPath();
            // The field is reset on each turn, so text that differs after the window returns was
            // typed by the user.
            typed_ = shown;
            const uint16_t r = window_.run(focus);
            focus = r;
            const bool fromField = window_.lastField == field_.get();
            if (mode_ == PickerMode::Save) {
                // Typed text counts only if the field was the last one used, its text changed and
                // the window was not cancelled.
                const Typed typed = fromField && typed_ != shown && r != 0 && r != ui::kEsc
                                        ? takeTyped(typed_)
                                        : Typed::Unchanged;
                if (typed == Typed::GaveUp || r == 0 || r == ui::kEsc) return 512;
                if (r == kView) {
                    viewCurrent();
                    focus = kView;
                    continue;
                }
                if (r >= kFirstDirectory && r < kFirstSelected) {
                    if (!enterDirectory(directories_.findItem(r))) return 512;
                    focus = r;
                    continue;
                }
                // A file listed is taken as the target; Enter takes the one named.
                if (r >= kFirstFile && r < kNoFileRow && files_.current) {
                    target_ = dos::asciiUpper(SingleTildes(files_.current->label()));
                    showTarget();
                }
                const bool take = r == ui::kEnter || r == ui::kF10 || (r >= kFirstFile && r < kNoFileRow) ||
                                  r >= kFirstSelected;
                // Enter on a typed folder or mask lists it and does not also accept the old
                // target. Nothing is accepted while no name is set, and the picker stays open.
                if (take && typed != Typed::Browsed && !target_.empty()) return count();
                focus = kPathInput;
                continue;
            }
            // More than the "*" is required, so a lone "*" is not added as a name.
            if (typed_.size() > 1 && typed_[0] == '*') {
                addSelected(serverName(typed_));
                // Enter in the field just adds the name and returns to the field, ready for
                // another. Any other result goes on below, so a button pressed after typing still
                // does its work.
                if (r == kPathInput || (fromField && r == ui::kEnter)) {
                    focus = kPathInput;
                    continue;
                }
            } else if (fromField && typed_ != path_ && r != 0 && r != ui::kEsc) {
                if (!changePath(typed_)) return 512;
                focus = kPathInput;
                continue;
            }
            if (r == 0 || r == ui::kEsc) return 512;
            if (r == kView) {
                viewCurrent();
                focus = kView;
                continue;
            }
            if (r == kAdd || (r >= kFirstFile && r < kNoFileRow)) {
                addCurrentFile();
                // With One, choosing a file row finishes the picker at once, while the Add button
                // leaves it open.
                if (mode_ == PickerMode::One && r != kAdd) return count();
                focus = kAdd;
                continue;
            }
            if (r == kRemove) {
                removeCurrent();
                focus = chosen_.hasItems() ? chosen_.first->id : uint16_t(kPathInput);
                continue;
            }
            if (r >= kFirstDirectory && r < kFirstSelected) {
                if (!enterDirectory(directories_.findItem(r))) return 512;
                focus = r;
                continue;
            }
            if (r >= kFirstSelected || r == kNoFileRow) {
                focus = r;
                if (r != ui::kEnter) continue;
            }
            if (mode_ == PickerMode::One) return count();
            // The first visit opens the destination dialog for sending, later ones reopen it. A
            // positive answer brings the user back to the picker with the selection intact; any
            // other ends the run.
            const int dialogMode = destinationRuns_++ == 0 ? kDestinationSend : kDestinationReopen;
            if (RunDestinationDialog(dialogMode) > 0) continue;
            return count();
        }
    }

private:
    uint16_t count() const { return uint16_t(selected_.size()); }

    // What the path field shows: the path and mask browsed, or when saving the target.
    std::string shownPath() const {
        return mode_ == PickerMode::Save ? split(path_).directory + target_ : path_;
    }
    void showTarget() {
        // The selection is rebuilt from folder and name, so this has to run whenever either
        // changes; otherwise the caller would get a path in the folder listed before.
        selected_.clear();
        if (!target_.empty()) selected_.push_back(split(path_).directory + target_);
        rebuildSelected();
    }

    // A path typed when saving: a folder or a mask is browsed, anything else names the target.
    enum class Typed { Unchanged, Browsed, Named, GaveUp };
    Typed takeTyped(const std::string& text) {
        std::string full;
        if (dos::fullPath(text, full) != dos::kOk) full = text;
        full = dos::asciiUpper(full);
        // Tested before the text is taken as a name, since the resolved form of a folder may lack
        // the closing "\" and would split into a parent and a file name.
        if (isDirectory(full) || full.find_first_of("*?") != std::string::npos)
            return changePath(full) ? Typed::Browsed : Typed::GaveUp;
        if (full.size() > kPathLimit) {
            // Reported as browsed although nothing was listed: that keeps run() from accepting the
            // former target after the message.
            ShowMessage(full + t5(404), kNotice);
            return Typed::Browsed;
        }
        const SplitPath parts = split(full);
        target_ = parts.mask;
        // A name in the folder already shown needs no new listing. For another folder the path
        // must change first, because list() reads it.
        if (parts.directory != split(path_).directory) {
            path_ = parts.directory + mask_;
            if (!list()) return Typed::GaveUp;
        }
        showTarget();
        return Typed::Named;
    }

    // Lists the directory of the path; false when the user gave up after a disk error.
    bool list() {
        files_.clearItems();
        directories_.clearItems();
        const SplitPath parts = split(path_);
        uint16_t nextDirectory = kFirstDirectory;
        auto addDirectory = [&](const std::string& text, uint8_t hot, int hint) {
            directories_.addItem(nextDirectory++, text).setHint(t5(hint));
            directories_.last->hotKey = hot;
        };
        // The root lists the drives instead of a parent.
        const size_t rootSlash = parts.directory.find('\\');
        // Exactly one "\" means a root: "C:\" is one, "C:\DOCS\" is not.
        const bool root = rootSlash != std::string::npos && parts.directory.find('\\', rootSlash + 1) == std::string::npos;
        if (root) {
            const uint8_t current = dos::currentDrive();
            const uint16_t equipment = bios::equipmentWord();
            // Bit 0 of the BIOS equipment word says that floppy drives are present, and bits 6 and
            // 7 hold their number less one. A word of 0x41 therefore means two drives. With a
            // single one, B: is left out, because DOS would answer for it with the same drive as
            // A:.
            const bool secondFloppy = (equipment & 1) && ((equipment >> 6) & 3) >= 1;
            auto addDrive = [&](uint8_t drive) {
                // A drive is taken to exist if it can be made the current one and reads back as
                // such. The test really switches drives, which is why the former one is set again
                // after the loop.
                if (dos::setCurrentDrive(drive) != dos::kOk || dos::currentDrive() != drive) return;
                const char letter = char('A' + drive);
                // Five characters, with the letter at index 2; enterDirectory recognises drives by
                // this form, so both must change together.
                addDirectory(std::string("{-") + letter + "-}", uint8_t(letter), 221);
            };
            addDrive(0);
            for (uint8_t d = secondFloppy ? 1 : 2; d < 26; ++d) addDrive(d);
            dos::setCurrentDrive(current);
        }
        for (;;) {
            const int failures = session.criticalError.count;
            dos::FindData found;
            // Directories are searched with "*.*" and files in a second pass with the mask, so a
            // mask such as "*.TXT" does not hide the folders to browse.
            dos::Error e = dos::findFirst(parts.directory + "*.*", kDirectoryAttribute | 0x01, found);
            if (!root) addDirectory("[..]", '.', 222);
            std::vector<std::string> names;
            for (; e == dos::kOk; e = dos::findNext(found)) {
                // Leaves out the "." and ".." entries DOS reports; the way to the parent is the
                // "[..]" row added above.
                if (found.name.empty() || found.name[0] == '.') continue;
                if (found.attributes == kDirectoryAttribute)
                    addDirectory("[" + dos::asciiUpper(found.name) + "]", uint8_t(upperFirst(found.name)), 222);
            }
            for (e = dos::findFirst(parts.directory + mask_, kDirectoryAttribute | 0x01, found); e == dos::kOk;
                 e = dos::findNext(found)) {
                if (found.name.empty() || found.name[0] == '.' || found.attributes == kDirectoryAttribute) continue;
                // The number of rows so far gives the id, so the first file gets 0x3001 and the
                // ids run on without gaps.
                files_.addItem(uint16_t(kFirstFile + files_.itemCount()), DoubledTildes(LowerCased(found.name)))
                    .setHint(t5(223));
            }
            if (directories_.hasItems() || files_.hasItems() || session.criticalError.count == failures) break;
            const uint16_t answer = AskCriticalError();
            if (answer == kCriticalAbort) return false;
            if (answer != kCriticalRetry) break;
        }
        if (!files_.hasItems()) {
            // Disabled and with an id of its own, so that adding and viewing can pass it over.
            files_.addItem(kNoFileRow, t5(51)).setFlags(ui::kItemDisabled);
            // The folder entered next is listed whole and not by a mask that matched nothing here.
            mask_ = "*.*";
        }
        files_.current = files_.first;
        directories_.current = directories_.first;
        files_.firstVisible = directories_.firstVisible = nullptr;
        // The folder may be a new one, so the full target path is put together again.
        if (mode_ == PickerMode::Save) showTarget();
        window_.redrawControls();
        enableButtons();
        return true;
    }

    static char upperFirst(const std::string& name) { return dos::asciiUpper(name.substr(0, 1))[0]; }

    // The typed path: a directory gets the mask, and its name and extension become the mask.
    bool changePath(const std::string& typedPath) {
        std::string full;
        if (dos::fullPath(typedPath, full) != dos::kOk) full = typedPath;
        full = dos::asciiUpper(full);
        // "C:\DOCS" with the mask "*.TXT" becomes "C:\DOCS\*.TXT". A path that is no directory
        // keeps its last part, which then serves as the mask, so a typed file name lists just that
        // file.
        if (isDirectory(full)) full += (full.back() == '\\' ? "" : "\\") + mask_;
        if (full.size() > kPathLimit) {
            ShowMessage(full + t5(404), kNotice);
            // True although nothing changed: false is kept for giving up and would close the
            // picker. The old path stays in use.
            return true;
        }
        path_ = full;
        mask_ = split(path_).mask;
        if (mask_.empty()) mask_ = "*.*";
        return list();
    }

    bool enterDirectory(ui::Item& row) {
        const std::string text(row.label());
        const SplitPath parts = split(path_);
        std::string to;
        if (text == "[..]") {
            // Drops the closing "\" and then the last name: "C:\A\B\" leads to "C:\A\", and
            // "C:\A\" to "C:\".
            std::string directory = parts.directory.substr(0, parts.directory.size() - 1);
            const size_t cut = directory.find_last_of('\\');
            to = (cut == std::string::npos ? directory + "\\" : directory.substr(0, cut + 1)) + mask_;
        } else if (text.size() == 5 && text.starts_with("{-")) {
            to = std::string(1, text[2]) + ":\\" + mask_;
        } else {
            // Takes the brackets off again: "[DOCS]" is the folder "DOCS".
            const std::string directory = parts.directory + text.substr(1, text.size() - 2);
            if (!isDirectory(directory)) return true; // gone meanwhile
            to = directory + "\\" + mask_;
        }
        if (to.size() > kPathLimit) {
            ShowMessage(to + t5(404), kNotice);
            return true;
        }
        // The mask is part of the new path already, so it carries over from folder to folder.
        path_ = to;
        return list();
    }

    void addSelected(const std::string& path) {
        // A path already selected is not entered again, so a file cannot be sent twice by choosing
        // it twice.
        if (std::find(selected_.begin(), selected_.end(), path) == selected_.end()) selected_.push_back(path);
        rebuildSelected();
        // Set after the rebuild, which makes the first row current.
        chosen_.current = chosen_.last;
    }

    void addCurrentFile() {
        ui::Item* row = files_.current;
        if (!row || row->id == kNoFileRow) return;
        // One holds a single file: a second is refused with a message until the first is removed.
        if (mode_ == PickerMode::One && !selected_.empty()) {
            ShowMessage(t5(307), kNotice);
            return;
        }
        // The row shows the name in lower case with "~" doubled, so "abc~~1.txt" is turned back
        // into "ABC~1.TXT".
        addSelected(split(path_).directory + dos::asciiUpper(SingleTildes(row->label())));
    }

    // The current file row, or the current selected row when the selected list was the last one
    // used, shown read-only; the row shows the whole path meanwhile.
    void viewCurrent() {
        // Pressing the View button takes the focus off the list, so the list used last decides
        // which row is meant.
        ui::Item* row = lastList_ == &chosen_ ? chosen_.current : files_.current;
        if (!row || !row->enabled()) return;
        std::string shown;
        if (lastList_ == &chosen_) {
            const size_t index = size_t(row->id - kFirstSelected);
            if (row->id < kFirstSelected || index >= selected_.size()) return;
            shown = DoubledTildes(selected_[index]);
        } else {
            if (row->id == kNoFileRow) return;
            // The label has its "~" doubled already; only the directory still needs it.
            shown = DoubledTildes(split(path_).directory) + std::string(row->label());
        }
        // A copy, since the row's text is overwritten next and this is what restores it after
        // viewing.
        const std::string before(row->label());
        row->text = shown;
        window_.redrawControls();
        ViewLocalFile(shown, false);
        row->text = before;
        window_.redrawControls();
    }

    void removeCurrent() {
        ui::Item* row = chosen_.current;
        // The placeholder row has the id of the first selected file, so the id alone does not show
        // that there is nothing to remove.
        if (!row || row->id < kFirstSelected || selected_.empty()) return;
        const size_t index = size_t(row->id - kFirstSelected);
        if (index < selected_.size()) selected_.erase(selected_.begin() + long(index));
        rebuildSelected();
    }

    void rebuildSelected() {
        // Built anew in the order of the vector, so that a row's id less kFirstSelected is its
        // index there. viewCurrent and removeCurrent rely on this, and after a removal the later
        // rows move up by one.
        chosen_.clearItems();
        for (size_t i = 0; i < selected_.size(); ++i)
            chosen_.addItem(uint16_t(kFirstSelected + i), DoubledTildes(selected_[i])).setHint(t5(220));
        showSelectedPlaceholder();
        chosen_.firstVisible = nullptr;
        chosen_.current = chosen_.first;
        window_.redrawControls();
        enableButtons();
    }

    void showSelectedPlaceholder() {
        if (!chosen_.hasItems()) chosen_.addItem(kFirstSelected, t5(50)).setFlags(ui::kItemDisabled);
    }

    // Add on a file row, remove on a selected row.
    void enableButtons() {
        const bool onFile = window_.focusControl == &files_ && files_.current && files_.current->enabled();
        const bool onSelected = window_.focusControl == &chosen_ && !selected_.empty();
        // In effect Add is off while the focus is in the selected list, and Remove is off while it
        // is in the file list. With the focus on the path field or a button, both are available.
        setEnabled(add_.get(), onFile || window_.focusControl != &chosen_);
        setEnabled(remove_.get(), onSelected || window_.focusControl != &files_);
        // Remembered for viewCurrent; the directory list and the buttons leave it as it is.
        if (window_.focusControl == &files_ || window_.focusControl == &chosen_) lastList_ = window_.focusControl;
        const bool onList = window_.focusControl == &files_ || window_.focusControl == &chosen_ ||
                            window_.focusControl == &directories_;
        // Within a list, View needs a real file or selected row, so it is off in the directory
        // list. Outside the lists it stays on.
        setEnabled(view_.get(), onFile || onSelected || !onList);
    }
    static void setEnabled(ui::Control* button, bool on) {
        if (!button || !button->first) return;
        const bool was = button->first->enabled();
        if (on)
            button->first->flags &= uint8_t(~ui::kItemDisabled);
        else
            button->first->flags |= ui::kItemDisabled;
        // Drawn again only when the state has changed, as this runs on each selection in any of
        // the three lists.
        if (was != on) {
            button->window->moveTo(button->column, button->row);
            button->draw(false);
        }
    }

    PickerMode mode_;
    std::vector<std::string>& selected_;
    // Members are constructed in the order declared: the window must come before the controls
    // built in it, and typed_ before the field that edits it.
    ui::Window window_;
    std::string path_, mask_, typed_;
    std::string target_; // when saving: the file name in the folder listed
    std::unique_ptr<ui::Control> field_;
    ui::Control files_, directories_, chosen_;
    std::unique_ptr<ui::Control> ok_, cancel_, add_, remove_, view_;
    // Lets View work on the file list before the user has entered any list.
    ui::Control* lastList_ = &files_;
    int destinationRuns_ = 0;
};

} // namespace

uint16_t RunFilePicker(const std::string& startPath, PickerMode mode, std::vector<std::string>& selected) {
    FilePicker picker(startPath, mode, selected);
    return picker.run();
}

int ConfirmSend() {
    ui::Window w(*session.screen, ui::Window::Centred{}, 70, 16, ui::colours.dialog);
    ui::Control rows(w, 2, 2, ui::kListBox, ui::colours.control, ui::colours.focus, t5(47));
    rows.setSizes(6, 62);
    rows.defaultHelpId = kSelectedHelp;
    for (size_t i = 0; i < job.selectedFiles.size(); ++i)
        rows.addItem(uint16_t(kFirstSelected + i), DoubledTildes(job.selectedFiles[i])).setHint(t5(220));
    // The cover row appears only if there is a cover text file and the job has its cover switched
    // on.
    const bool cover = !job.coverTextFile.empty() && job.cover;
    if (cover) rows.addItem(kCoverTextRow, t5(76)).setHint(t5(220));
    if (!rows.hasItems()) rows.addItem(kFirstSelected, t5(50)).setFlags(ui::kItemDisabled);
    w.moveTo(2, 10);
    w.write("The following files are selected to be sent");
    w.moveTo(2, 11);
    w.write("  Is it OK to send?");
    auto yes = DialogButton(w, 8, 13, ui::kEnter, 365, 214);
    auto no = DialogButton(w, 24, 13, ui::kEsc, 98, 217);
    auto view = DialogButton(w, 40, 13, kView, 101, 219);
    for (uint16_t focus = ui::kEnter;;) {
        const uint16_t r = w.run(focus);
        if (r == ui::kEnter || r == ui::kF10) return 1;
        if (r == 0 || r == ui::kEsc) return 0;
        // The cover row edits the cover text; a file row shows the file read-only.
        ui::Item* row = r == kView ? rows.current : &rows.findItem(r);
        if (row && row->id == kCoverTextRow) {
            EditCoverText();
            focus = ui::kEnter;
            continue;
        }
        // A file is opened through the View button, and the disabled "no file" row is passed over.
        // Afterwards the focus returns to the button so that another row can be viewed.
        if (row && r == kView && row->enabled() && row->id >= kFirstSelected) {
            ViewLocalFile(row->label(), false);
            focus = kView;
            continue;
        }
        focus = r;
    }
}

std::string PickerStart(std::string directory, std::string_view mask) {
    if (directory.empty()) {
        std::string here;
        dos::currentDirectory(0, here);
        // DOS reports the current directory without drive or leading "\", so both are put in
        // front. Drive 2 with "DOCS" and the mask "*.*" gives "C:\DOCS\*.*"; in the root the text
        // is just "C:\", and the test below adds no second "\".
        directory = std::string(1, char('A' + dos::currentDrive())) + ":\\" + here;
    }
    if (!directory.ends_with('\\')) directory += '\\';
    return directory + std::string(mask);
}

uint16_t RunInteractiveSend() {
    // Each interactive send starts without the cover text and files of an earlier one.
    job.coverTextFile.clear();
    job.selectedFiles.clear();
    const std::string start = PickerStart(session.workingDirectory, "*.*");
    if (RunFilePicker(start, PickerMode::Several, job.selectedFiles) == 512) {
        // The picker has written straight into the job, so files chosen before the cancel must be
        // taken out here.
        job.selectedFiles.clear();
        return 512;
    }
    return SubmitSendJob(true);
}

} // namespace fxdesk
