// Handing fax pages to the viewer program and text to the editor: local files, the files of a
// queued or received event, the window that lists an event's files, and saving them to disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/cas/control_file.h"

namespace fxdesk {

// Rows of the event files window: the cover text, then file k + 1 at kFirstFileRow + k, and for
// a send the pages it will send (the manager's glue file of them).
enum : uint16_t {
    kCoverRow = 0x7000,
    kFirstFileRow = 0x7001,
    kPagesRow = kCoverRow + cas::kPagesFileNumber,
};
enum ViewMode : int { kViewMode = 1, kPrintMode = 2 };

// What the viewer is told: " -b HANDLE_FILE_MPX" for a file the manager holds, and the printer
// type and print file put before the page file when it only prints.
std::string EventFileArgument(int handle, int fileNumber);
std::string PrintArgument();

// The first bytes of a PCX or DCX page file, as opposed to anything shown as text.
bool IsFaxFile(const uint8_t* bytes, size_t count);

// Starts the viewer with `commandLine` and waits for it; the screen and the break handlers are
// put back afterwards. The DOS error when it could not start (shown already), else 0.
int RunViewer(std::string_view commandLine);

// The control file of event `handle` as the manager holds it (only its header when the rest
// is damaged); the CAS result.
int16_t ReadEventControlFile(int16_t handle, cas::ControlFile& file);

// A row of the file picker or the confirmation window: its text is the path.
int ViewLocalFile(std::string_view rowText, bool edit);

// The files of the event of row `eventRow` (2048 + handle) in view or print mode; 27 when the
// user cancelled a print.
uint16_t ShowEventFiles(uint16_t eventRow, int mode);
int ViewOrPrintEventFile(uint16_t row, int mode, std::string_view rowText);
// Mode 1 shows the cover text, mode 2 writes it to `target` or else to the print file; 27 when
// the event has none.
int ShowOrWriteCoverText(uint16_t row, int mode, std::string_view target = {});
// Saves the file of an event row, the cover row or a file row to a path the user picks; the
// directory of the previous save (sharedText) is proposed. A target ending in .PDF gets the
// pages as a PDF made by the manager (for an event row of a send, every page it sends).
int SaveEventFile(uint16_t row, std::string_view rowText);

} // namespace fxdesk
