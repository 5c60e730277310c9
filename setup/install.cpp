/*
 * Holds what the setup steps choose and derives from it the values the copy and the templates use.
 * The constructor ties template variables to members by address, and prepareCopy fills those
 * members in place once the steps are done. The critical-error handler records into one global
 * that the copying code reads and clears, while text and formatText supply the wording for the
 * windows.
 */
#include "setup/install.h"

#include <cctype>
#include <cstring>

#include "common/ui/resource.h"

namespace setup {

CriticalRecord criticalRecord;

// Answering Ignore lets the failed DOS call return to its caller, so the count may be the only
// sign of the error.
dos::CriticalAnswer recordCriticalError(const dos::CriticalError& error) {
    ++criticalRecord.count;
    criticalRecord.last = error;
    return dos::CriticalAnswer::Ignore;
}

Installation::Installation() {
    templates.defineVariable("PDRPATH", &productDirectory);
    templates.defineVariable("BATchPath", &productDirectory);
    templates.defineVariable("InstPath", &sourceRoot);
    templates.defineVariable("ZephyxEXE", &popupFile);
    templates.defineVariable("LoginName", &loginName);
    templates.defineVariable("Win30Path", &none);
    templates.defineVariable("NDX_Path", &none);
    templates.defineVariable("SHARED_Path", &none);
}

// "b:\X" gives 1; "\X" and "X" name no drive and give `otherwise`.
int driveOf(std::string_view path, int otherwise) {
    if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0]))) return otherwise;
    return dos::asciiUpper(path.substr(0, 1))[0] - 'A';
}

int Installation::targetDrive() const {
    return driveOf(productDirectory, dos::currentDrive());
}

// Call it after the steps: a later change of drive or options would not reach these strings or the
// symbol.
void Installation::prepareCopy() {
    // The batch files are written from inside the directory and name it in their commands:
    // a folder typed relative to the current one, or with a closing backslash, is made whole.
    std::string whole;
    if (dos::fullPath(productDirectory, whole) == dos::kOk) {
        while (whole.size() > 3 && whole.back() == '\\') whole.pop_back();
        productDirectory = dos::asciiUpper(whole);
    }
    sourceRoot = std::string(1, sourceLetter()) + ":\\";
    popupFile = "POPUP" + std::to_string(popupDigit()) + ".COM";
    templates.defineSymbol(popupSymbol(popupDigit()));
}

std::string popupSymbol(int digit) {
    std::string symbol = "ZEPHYX_";
    if (digit & 1) symbol += 'S';
    if (digit & 2) symbol += 'C';
    if (digit & 4) symbol += 'H';
    return symbol;
}

// S and H together give 356 + 29 + 16 = 401, that is 40.1 kilobytes.
int popupMemoryTenths(bool s, bool c, bool h) {
    return 356 + (c ? 24 : 0) + (s ? 29 : 0) + (h ? 16 : 0);
}

const char* text(int table, int index) {
    const ui::ResourceFile* resource = ui::currentResource();
    return resource ? resource->text(table, index) : "";
}

// "Disk %d in %c:" with "2" and "A" gives "Disk 2 in A:". The conversion letter is not checked
// against the argument; with no argument left the directive disappears.
std::string formatText(std::string_view format, const std::vector<std::string>& args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // Flags, width, precision and length letters up to the conversion letter.
        size_t end = i + 1;
        while (end < format.size() && std::strchr("-+ #0123456789.lhL", format[end])) ++end;
        if (end < format.size()) {
            if (next < args.size()) out += args[next++];
            i = end;
        } else {
            out.append(format.substr(i));
            break;
        }
    }
    return out;
}

} // namespace setup
