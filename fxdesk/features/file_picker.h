// The file picker (drives, directories and files of the host's disks, and names held by the
// manager) and the confirmation that closes an interactive send.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fxdesk {

enum class PickerMode { Several = 0, One = 1, Save = 2 };

// Browses from `startPath` (directory and mask) collecting paths into `selected` (shown first
// when it holds some). 512 when cancelled, otherwise the number of files chosen. With
// several files the destination dialog follows and must be confirmed. To save, `startPath` is
// the proposed target: the path field names the target (a file listed may be taken instead),
// and `selected` receives it alone.
uint16_t RunFilePicker(const std::string& startPath, PickerMode mode, std::vector<std::string>& selected);

// Where a picker starts: `directory` (the working directory when empty, else the current one)
// with `mask` ("*.*", "*.PCX").
std::string PickerStart(std::string directory, std::string_view mask);

// The files and the cover text about to be sent; 1 yes, 0 no.
int ConfirmSend();

// Main-menu command 520: picker, destination dialog, confirmation and submission; 512.
uint16_t RunInteractiveSend();

} // namespace fxdesk
