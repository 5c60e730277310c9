/*
 * Shows, prints and saves the files of an event, and views or edits files from disk. Files are
 * asked for from the manager first, and an event's document can also be opened by its path; their
 * first bytes then decide between the external viewer for fax pages and the text window or text
 * printing. ShowEventFiles runs the list dialog and passes the chosen rows to the view, print and
 * save functions. These rely on shared state: `eventHandle` and `eventHeader` name the current
 * event and must be set before they are called, and `sharedText` carries the last save target from
 * one file to the next.
 */
#include "fxdesk/features/viewer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/cas/calls.h"
#include "common/cas/control_file.h"
#include "common/cas/manager_calls.h"
#include "common/ui/controls.h"
#include "common/ui/editor.h"
#include "common/ui/screen.h"
#include "fxdesk/core/session.h"
#include "fxdesk/core/startup.h"
#include "fxdesk/features/dialog_parts.h"
#include "fxdesk/features/event_rows.h"
#include "fxdesk/features/file_picker.h"
#include "fxdesk/features/messages.h"
#include "host/dos/dos.h"

namespace fxdesk {

namespace {

// Button ids double as the dialog's results: ShowEventFiles compares what the window run returns
// with them. The last two are help topics.
enum : uint16_t {
    kViewButton = 555,
    kSaveButton = 562,
    kPrintButton = 603,
    kDoneButton = 604,
    kViewFilesHelp = 4266,
    kSaveFilesHelp = 4267,
};
constexpr int16_t kNoSuchFile = -770; // the manager's answer for a file an event does not hold
constexpr size_t kCopyBlock = 512;
// The first file record follows the header directly when there is no cover text, so an offset
// equal to this size means no cover.
constexpr size_t kHeaderSize = sizeof(cas::ControlFileHeader);

std::string padded(std::string text, size_t width) {
    // Only ever lengthens: a text already wider than `width` is kept whole, not cut.
    text.resize(std::max(text.size(), width), ' ');
    return text;
}

std::string printDevice() {
    return cas::fieldText(session.config.printerDevice);
}

// Reads what is left of an open file, then closes it.
std::string readAll(dos::Handle handle) {
    std::string bytes;
    char block[kCopyBlock];
    // A read error ends the loop just as the end of the file does, and the bytes read so far are
    // returned.
    for (size_t got = 0; dos::read(handle, block, sizeof block, got) == dos::kOk && got > 0;)
        bytes.append(block, got);
    // The handle is used up here, so callers must not close it again.
    dos::close(handle);
    return bytes;
}


// A small window that stays while a job runs.
struct WaitWindow {
    // The window lasts as long as the object, so callers keep it in a named local until the job is
    // done.
    explicit WaitWindow(int text) : window(*session.screen, ui::Window::Centred{}, 40, 3, ui::colours.dialog) {
        window.moveTo(0, 0);
        window.command('c');
        window.write(t5(text));
    }
    ui::Window window;
};

// The read-only text window over `bytes`.
void showText(std::string_view bytes, std::string_view title) {
    ui::Screen& screen = *session.screen;
    ui::TextView view(screen, ui::Window::Centred{}, 78, screen.rows() - 2, ui::colours.dialog, title);
    view.setMode(ui::kEditView).setHint(t5(330));
    view.loadText(bytes);
    view.edit();
}

// Text to the print file through the editor's printing.
bool printText(std::string_view bytes) {
    WaitWindow wait(345);
    ui::TextBuffer text;
    text.loadText(bytes, nullptr);
    return text.print(printDevice());
}

// Opens a file of the current event through the manager, or else by its path: the handle and
// whether it came through the manager; -1 when neither worked (after its message when `tell`).
dos::Handle openEventFile(int16_t handle, uint16_t fileNumber, std::string_view path, bool& throughCas,
                          bool tell) {
    int16_t dosHandle = -1;
    // File numbers count from 1 for documents, with 0 for the control file. When both attempts
    // fail, the message gives the manager's error and not that of the local open.
    const int16_t r = cas::CasOpenFile(handle, fileNumber, dosHandle);
    throughCas = r >= 0;
    if (throughCas) return dosHandle;
    dos::Handle local = -1;
    if (dos::open(path, 0, local) == dos::kOk) return local;
    if (tell) ShowMessage(ErrorText(r), kNotice);
    return -1;
}

// Whether the first bytes of a file can be read; they land in `first`.
bool readFirst(dos::Handle handle, uint8_t* first, size_t count, size_t& got) {
    // An empty file counts as unreadable. The bytes are consumed, so a caller that goes on reading
    // must put `first` in front of the rest.
    return dos::read(handle, first, count, got) == dos::kOk && got > 0;
}

void drawControl(ui::Control& control) {
    // Used for repainting a control outside the window's own run; the window's position is set to
    // the control's corner before it draws.
    control.window->moveTo(control.column, control.row);
    control.draw(control.focused());
}

} // namespace

// Fails only when the manager cannot open file 0. A damaged control file still answers 0, with no
// records and at least a zeroed header, so callers must not take 0 to mean that the records are
// complete.
int16_t ReadEventControlFile(int16_t handle, cas::ControlFile& file) {
    int16_t dosHandle = -1;
    const int16_t r = cas::CasOpenFile(handle, 0, dosHandle);
    if (r < 0) return r;
    const std::string bytes = readAll(dosHandle);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    if (cas::readControlFile({data, bytes.size()}, file) != cas::ControlFileFault::None) {
        // A short or damaged file still tells its header, if that much came.
        file = {};
        // The size is checked first because fewer bytes than a header would make the copy read
        // past the end.
        if (bytes.size() >= kHeaderSize) std::memcpy(&file.header, data, kHeaderSize);
    }
    return 0;
}

// Handle 12, file 2 and multiplex number 203 give " -b 12_2_203". The leading space lets the text
// follow PrintArgument directly.
std::string EventFileArgument(int handle, int fileNumber) {
    return " -b " + std::to_string(handle) + "_" + std::to_string(fileNumber) + "_" +
           std::to_string(cas::processConnection().multiplex());
}

std::string PrintArgument() {
    // Ends without a space, so a plain path needs one added by the caller.
    return "-l" + std::to_string(session.config.printerType.get()) + " -f" + printDevice();
}

bool IsFaxFile(const uint8_t* bytes, size_t count) {
    static constexpr uint8_t kDcx[4] = {0xB1, 0x68, 0xDE, 0x3A};
    // The count is tested before each access, so short and empty files are never read past their
    // end.
    if (count >= 1 && bytes[0] == 0x0A) return true;
    return count >= 4 && std::equal(bytes, bytes + 4, kDcx);
}

// Returns the DOS error of starting the program, not the program's own exit status.
int RunViewer(std::string_view commandLine) {
    const std::string name = t5(0);
    std::string program = dos::programPath();
    // Keeps the folder up to its last backslash. Without one, find_last_of gives npos, npos + 1
    // wraps to 0, and the bare name remains.
    program = program.substr(0, program.find_last_of('\\') + 1) + name;

    ui::Screen& screen = *session.screen;
    const int rows = screen.rows();
    // Two bytes a cell, character and colour: 25 rows need 80 * 25 * 2 = 4000 bytes. The viewer
    // takes over the screen, so its contents and the cursor are saved first.
    std::vector<uint8_t> cells(size_t(80 * rows * 2));
    screen.saveCells(0, 0, 80, rows, cells.data());
    const int column = screen.column(), row = screen.row();
    // Our handlers must not stay in place while another program runs; they return as soon as it
    // ends, whether or not it could be started.
    RemoveBreakHandler();
    int status = 0;
    // Beside fxdesk first; the program search finds it elsewhere.
    dos::Error error = dos::exec(program, commandLine, status);
    // Only a program that was not found is tried again by name alone. Any other error concerns a
    // program that is there, and a second start would hide it.
    if (error == dos::kFileNotFound || error == dos::kPathNotFound) error = dos::exec(name, commandLine, status);
    InstallBreakHandlers();
    // The screen mode has to be back before the cells are, since the saved picture has the old
    // number of rows.
    if (rows > 30) screen.tallMode();
    screen.restoreCells(0, 0, 80, rows, cells.data());
    screen.placeCursor(column, row);
    // Shown after the restore, which would otherwise paint over it.
    if (error != dos::kOk) ShowMessage(ErrorText(error), kNotice);
    return error;
}

// Views a file from disk, or edits it when `edit` is set. A leading "*" marks a file that the
// manager opens; other names go to DOS.
int ViewLocalFile(std::string_view rowText, bool edit) {
    const std::string path = SingleTildes(rowText);
    dos::Handle handle = -1;
    if (!path.empty() && path[0] == '*') {
        int16_t got = -1;
        const int16_t r = cas::CasOpenServerFile(path, got);
        if (r < 0) {
            ShowMessage(ErrorText(r), kNotice);
            return r;
        }
        handle = got;
    } else if (dos::open(path, 0, handle) != dos::kOk) {
        ShowMessage(t5(244), kNotice);
        return -1;
    }
    uint8_t first[4] = {};
    size_t got = 0;
    // Editing skips this probe, so an empty file can be opened in the editor but not viewed; `got`
    // then stays 0 and nothing is put in front of the text below.
    if (!edit && !readFirst(handle, first, sizeof first, got)) {
        dos::close(handle);
        ShowMessage(t5(245), kNotice);
        return -1;
    }
    if (!edit && IsFaxFile(first, got)) {
        // The viewer is given the path and opens the file itself, so this handle is closed before
        // it starts.
        dos::close(handle);
        return RunViewer(path);
    }
    std::string bytes(reinterpret_cast<char*>(first), got);
    // The probe has moved the file position past up to four bytes, so the text is those bytes plus
    // the remainder.
    bytes += readAll(handle);
    if (!edit) {
        showText(bytes, path);
        return 0;
    }
    ui::Screen& screen = *session.screen;
    ui::TextView view(screen, ui::Window::Centred{}, 78, screen.rows() - 2, ui::colours.dialog, path);
    view.setMode(ui::kEditFull).setHint(t5(329)).setFileName(path);
    view.loadText(bytes);
    view.edit();
    return 0;
}

int ViewOrPrintEventFile(uint16_t row, int mode, std::string_view rowText) {
    // The pages row is the manager's own page file: no path of the sender's, always fax pages.
    const bool pagesRow = row == kPagesRow;
    // A row's label is the path, padding and a status, so the path ends at the first space. Tildes
    // were doubled for the list and are made single again.
    const std::string path = pagesRow ? "" : SingleTildes(rowText.substr(0, rowText.find(' ')));
    // The cover row counts as file 0, which makes the rows after it files 1, 2 and so on.
    const auto fileNumber = static_cast<uint16_t>(row - kCoverRow);
    bool throughCas = false;
    const dos::Handle handle = openEventFile(eventHandle, fileNumber, path, throughCas, true);
    if (handle < 0) return -1;
    uint8_t first[4] = {};
    size_t got = 0;
    if (!readFirst(handle, first, sizeof first, got)) {
        dos::close(handle);
        ShowMessage(t5(245), kNotice);
        return -1;
    }
    if (pagesRow || IsFaxFile(first, got)) {
        dos::close(handle);
        // A file that came through the manager is named to the viewer by event and number, as the
        // sender's path may not exist here; one opened by its path is passed as that path.
        const std::string file = throughCas ? EventFileArgument(eventHandle, fileNumber) : path;
        if (mode != kPrintMode) return RunViewer(file);
        WaitWindow wait(345);
        return RunViewer(PrintArgument() + " " + file);
    }
    std::string bytes(reinterpret_cast<char*>(first), got);
    bytes += readAll(handle);
    if (mode == kPrintMode) return printText(bytes) ? 0 : -1;
    showText(bytes, path);
    return 0;
}

// Views the cover text, prints it, or writes it to `target` when one is given in print mode. It
// works on the event in `eventHandle`; an event without a cover text answers Esc and shows
// nothing.
int ShowOrWriteCoverText(uint16_t, int mode, std::string_view target) {
    cas::ControlFile file;
    if (const int16_t r = ReadEventControlFile(eventHandle, file); r < 0) {
        ShowMessage(ErrorText(r), kNotice);
        return r;
    }
    if (file.header.firstFileOffset.get() <= kHeaderSize) return ui::kEsc;
    std::string text(file.cover.begin(), file.cover.end());
    // The stored cover is closed by a NUL; the text stops at the first one.
    if (const size_t end = text.find('\0'); end != std::string::npos) text.resize(end);
    if (mode != kPrintMode) {
        showText(text, t5(76));
        return 0;
    }
    if (target.empty()) return printText(text) ? 0 : -1;
    WaitWindow wait(346);
    dos::Handle out = -1;
    size_t written = 0;
    bool ok = dos::create(target, 0, out) == dos::kOk;
    if (ok) {
        // DOS can report success and still write less, as on a full disk, so the count is compared
        // too.
        ok = dos::write(out, text.data(), text.size(), written) == dos::kOk && written == text.size();
        // The close stands first in the condition so that it happens even after a failed write;
        // its own failure also counts.
        ok = dos::close(out) == dos::kOk && ok;
    }
    if (!ok) ShowMessage(ResourceText(17, 0), kNotice);
    return ok ? 0 : -1;
}

// `row` is either a row of the file list or, below kCoverRow, a row of the event list, which
// stands for the event's main file. The extension the user picks decides between a PDF and a plain
// copy.
int SaveEventFile(uint16_t row, std::string_view rowText) {
    std::string name;
    if (!rowText.empty()) {
        // The file name: DOS takes "/" as a separator too, and a drive letter before ":".
        std::string_view word = rowText.substr(0, rowText.find(' '));
        // "C:\DOCS\A.TXT" becomes "A.TXT"; a name without a separator stays whole, because npos +
        // 1 is 0.
        name = SingleTildes(word.substr(word.find_last_of("\\/:") + 1));
    }
    // Proposes the folder of the previous save, so several files saved in a row go to the same
    // place without choosing it again.
    std::string directory = sharedText.substr(0, sharedText.find_last_of('\\') + 1);
    if (directory.empty()) {
        std::string here;
        dos::currentDirectory(0, here);
        directory = std::string(1, char('A' + dos::currentDrive())) + ":\\" + here;
        // The root directory already ends in a backslash, so one is added only where it is absent.
        if (directory.back() != '\\') directory += '\\';
    }
    if (row == kCoverRow) name = "COVER.TXT";
    if (row == kPagesRow) name = "PAGES.PDF";
    const bool eventRow = row < kCoverRow;
    if (eventRow) name.clear();
    std::vector<std::string> picked;
    if (RunFilePicker(directory + name, PickerMode::Save, picked) == 512 || picked.empty()) return ui::kEsc;
    sharedText = picked[0];
    const std::string target = sharedText;
    const bool pdf = dos::asciiUpper(target).ends_with(".PDF");

    dos::FindData found{};
    if (dos::findFirst(target, 0, found) == dos::kOk) {
        if (!ShowMessage(t5(276), kQuestion)) return ui::kEsc;
        // The old file is removed once the user agrees, because the plain copy below uses
        // createNew, which refuses an existing name.
        dos::remove(target);
    }
    const int16_t handle = eventRow ? static_cast<int16_t>(row - kEventRowBase) : eventHandle;
    uint16_t fileNumber = eventRow ? 1 : static_cast<uint16_t>(row - kCoverRow);
    const bool received =
        eventHeader.eventType == cas::kEventReceive || eventHeader.eventType == cas::kEventPolledReceive;
    // For an event that was not received, a PDF of the whole event is made from the manager's page
    // file; a received one has its pages in file 1.
    if (pdf && eventRow && !received) fileNumber = cas::kPagesFileNumber;
    int16_t in = -1;
    int16_t r = 0;
    if (pdf)
        r = cas::CasOpenFileAsPdf(handle, fileNumber, in);
    else
        r = row == kCoverRow ? kNoSuchFile : cas::CasOpenFile(handle, fileNumber, in);
    // The cover is not a file the manager can open, so its row is given this answer without
    // asking. An event whose file 1 does not exist takes the same way and has its cover text saved
    // instead.
    if (r == kNoSuchFile && !pdf) {
        const int16_t saved = eventHandle;
        // The cover function reads the global handle, so the event being saved is put there for
        // the call and the current one is restored afterwards.
        eventHandle = handle;
        const int result = ShowOrWriteCoverText(kCoverRow, kPrintMode, target);
        eventHandle = saved;
        if (result == 0) ShowMessage(t5(277), kNotice);
        return result;
    }
    if (r < 0) {
        ShowMessage(ErrorText(r), kNotice);
        return r;
    }
    dos::Handle out = -1;
    // If the target cannot be created, the copy loop is skipped but the source handle is still
    // closed below.
    bool ok = dos::createNew(target, 0, out) == dos::kOk;
    char block[kCopyBlock];
    for (size_t got = 0; ok && dos::read(in, block, sizeof block, got) == dos::kOk && got > 0;) {
        size_t written = 0;
        ok = dos::write(out, block, got, written) == dos::kOk && written == got;
    }
    dos::close(in);
    if (out >= 0) ok = dos::close(out) == dos::kOk && ok;
    ShowMessage(ok ? t5(277) : ResourceText(17, 0), kNotice);
    return ok ? 0 : -1;
}

// In print mode it prints the chosen rows once and returns; otherwise it stays open after each
// view or save until it is closed.
uint16_t ShowEventFiles(uint16_t eventRow, int mode) {
    const auto handle = static_cast<int16_t>(eventRow - kEventRowBase);
    // Set before anything else because the view, print and save functions find their event through
    // it.
    eventHandle = handle;
    const cas::ControlFileHeader& h = eventHeader;
    const bool received = h.eventType == cas::kEventReceive || h.eventType == cas::kEventPolledReceive;
    // A received fax without a cover text has nothing to choose from, so its file 1 goes straight
    // to the viewer.
    if (received && h.transferType <= 1 && h.firstFileOffset.get() == kHeaderSize) {
        const std::string file = EventFileArgument(handle, 1);
        RunViewer(mode == kPrintMode ? PrintArgument() + file : file);
        return 0;
    }

    cas::ControlFile file;
    if (const int16_t r = ReadEventControlFile(handle, file); r < 0) {
        ShowMessage(ErrorText(r), kNotice);
        return ui::kEsc;
    }
    ui::Screen& screen = *session.screen;
    // Rows of 38 columns after the marks, and the list's scroll bar inside the frame.
    ui::Window w(screen, ui::Window::Centred{}, 46, 14, ui::colours.dialog);
    ui::Control list(w, 2, 1, ui::kListBox, ui::colours.control, ui::colours.focus);
    list.setSizes(8, 38);
    const int rowHint = mode == kPrintMode ? 231 : 228;
    const cas::ControlFileHeader& stored = file.header;
    // A single byte after the header is only the closing NUL of an empty cover, so the offset must
    // exceed the header by more than one.
    if (stored.firstFileOffset.get() > kHeaderSize + 1 && stored.coverPage)
        list.addItem(kCoverRow, padded(t5(76), 38)).setHint(t5(rowHint));
    for (size_t k = 0; k < file.records.size(); ++k) {
        const cas::FileTransferRecord& record = file.records[k];
        std::string status = "      ";
        // Statuses 0 to 3 map to texts 78 to 81; other values leave the column blank.
        if (received && record.fileStatus[0] <= 3) status = t5(78 + record.fileStatus[0]);
        // 31 columns of path, a space and the six blanks of an empty status add up to the list's
        // 38.
        list.addItem(uint16_t(kFirstFileRow + k), padded(DoubledTildes(cas::fieldText(record.path)), 31) + " " + status)
            .setHint(t5(rowHint));
    }
    if (!list.first) {
        ShowMessage(t5(320), kNotice);
        return ui::kEsc;
    }
    const bool sends = stored.eventType == cas::kEventSend || stored.eventType == cas::kEventPolledSend;
    // Added after the check for an empty list, so the pages row alone does not keep an event
    // without files from being reported.
    if (sends && stored.transferType != cas::kTransferBinary)
        list.addItem(kPagesRow, padded(t5(405), 38)).setHint(t5(rowHint));

    auto button = [&](int column, uint16_t id, int label, int hint, uint16_t help) {
        return DialogButton(w, column, 11, id, label, hint, help);
    };
    std::unique_ptr<ui::Control> buttons[3];
    if (mode == kPrintMode) {
        buttons[0] = button(3, kPrintButton, 331, 232, 0);
        buttons[1] = button(16, kDoneButton, 332, 233, 0);
        buttons[2] = button(29, ui::kEsc, 333, 234, 0);
    } else {
        buttons[0] = button(3, kViewButton, 101, 228, kViewFilesHelp);
        buttons[1] = button(16, kSaveButton, 102, 226, kSaveFilesHelp);
        buttons[2] = button(29, ui::kEsc, 98, 227, 0);
    }

    // A document of a send event that is gone from disk can be neither viewed, saved nor printed.
    auto checkRow = [&](ui::Control& rows) {
        bool present = true;
        // The cover gives 0 and falls outside the range of records, so it counts as present
        // without a probe.
        const uint16_t number = rows.current ? uint16_t(rows.current->id - kCoverRow) : 0;
        if (number >= 1 && number <= file.records.size() && h.eventType == cas::kEventSend) {
            const std::string path = cas::fieldText(file.records[number - 1].path);
            bool throughCas = false;
            // Opened without a message: moving through the list must not raise an error window for
            // each absent file.
            const dos::Handle probe = openEventFile(handle, number, path, throughCas, false);
            uint8_t two[2];
            size_t got = 0;
            present = probe >= 0 && readFirst(probe, two, sizeof two, got);
            if (probe >= 0) dos::close(probe);
        }
        for (auto& b : buttons) {
            ui::Item& item = b->first ? *b->first : b->findItem(0);
            if (item.id != kViewButton && item.id != kSaveButton && item.id != kPrintButton) continue;
            const uint8_t before = item.flags;
            if (present)
                item.flags &= ~ui::kItemDisabled;
            else
                item.flags |= ui::kItemDisabled;
            // Repainted only on a change, which spares the screen while the user moves between
            // rows of the same kind.
            if (item.flags != before) drawControl(*b);
        }
    };
    for (ui::Item* item = list.first; item; item = item->next) item->onSelect = checkRow;
    list.current = list.first;
    // Called once by hand, as the first row becomes current without being selected by a key.
    checkRow(list);

    // Applies `act` to the chosen rows and gives back the result of the last one handled.
    auto eachChosen = [&](auto&& act) {
        int result = 0;
        list.forEachSelected(
            [&](ui::Control&, ui::Item& item) {
                result = act(item);
                // The mark is cleared as each row is handled, so after an Esc the rows not yet
                // reached remain marked.
                item.flags &= ~ui::kItemSelected;
                return result == ui::kEsc ? 0 : 1;
            },
            3);
        drawControl(list);
        return result;
    };
    auto print = [&](ui::Item& item) {
        // The cover lives inside the control file, so it cannot be opened by number like the
        // documents.
        if (item.id == kCoverRow) return ShowOrWriteCoverText(item.id, kPrintMode);
        return ViewOrPrintEventFile(item.id, kPrintMode, item.label());
    };

    for (uint16_t focus = list.first->id;;) {
        const uint16_t x = w.run(focus);
        // The current row is remembered so that the next run of the window starts where the user
        // left off.
        focus = list.current ? list.current->id : list.first->id;
        if (x == 0 || x == ui::kEsc || x == ui::kF10) return mode == kPrintMode ? uint16_t(ui::kEsc) : x;
        if (x == kDoneButton) return x;
        // In print mode every result that did not leave above means printing, including Enter on a
        // row.
        if (mode == kPrintMode || x == kPrintButton) {
            eachChosen(print);
            if (mode == kPrintMode) return kPrintButton;
            continue;
        }
        if (x == kSaveButton) {
            // Cleared so that the first file proposes the current directory; the later ones of the
            // same batch follow the folder chosen for it.
            sharedText.clear();
            eachChosen([&](ui::Item& item) { return SaveEventFile(item.id, item.label()); });
            continue;
        }
        // View, or a row chosen with Enter.
        if (!list.current || !buttons[0]->first->enabled()) continue;
        // The cover text is inside the control file and has its own function; the other rows are
        // opened by file number.
        if (list.current->id == kCoverRow)
            ShowOrWriteCoverText(kCoverRow, kViewMode);
        else
            ViewOrPrintEventFile(list.current->id, kViewMode, list.current->label());
    }
}

} // namespace fxdesk
