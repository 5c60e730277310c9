// The file list, the disk changes, the copying and the batch files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "setup/install.h"

namespace setup {

// One line of the processed file list.
struct ListLine {
    enum class Kind { Copy, Exec, Malformed };
    Kind kind = Kind::Malformed;
    int disk = 0;
    std::string source, destination; // Copy
    std::string command;             // Exec: the program and its arguments
};
// `sourceLetter` replaces the first character of a copy line's source.
ListLine parseListLine(std::string_view line, char sourceLetter);

// Whether a copy line keeps to its places: the source on the source drive, the destination
// inside the product directory, and neither going up with "..".
bool lineStaysInPlace(const ListLine& line, char sourceLetter, const std::string& productDirectory);

// Text lines of a file read through DOS, each cut to `longest` characters; false when the file
// cannot be opened or read.
bool readLines(std::string_view path, size_t longest, std::vector<std::string>& lines);

// Copies one file under a temporary name beside the destination and renames it when it is
// whole, with the source's date and time: kDone, or kCancelled after its message.
uint16_t copyFile(const std::string& source, const std::string& destination, Dialogs& dialogs);
// Runs the program of an EXEC line: kDone, or kCancelled after its message.
uint16_t runProgram(const std::string& command, Dialogs& dialogs);

// Checks the free space, then asks for the disks and works through the file list.
uint16_t copyDisks(Installation& installation, Dialogs& dialogs, std::string_view listName = kFileList);

// Checks the free space of the target drive: true to go on.
bool enoughSpace(const Installation& installation, Dialogs& dialogs);

// Makes the directory with every missing parent: kOk or the error of the one that failed.
dos::Error makeDirectories(const std::string& path);

// The batch files of a local installation, from the templates in the product directory.
uint16_t writeBatchFiles(Installation& installation, Dialogs& dialogs);

} // namespace setup
