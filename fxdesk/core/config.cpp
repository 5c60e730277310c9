/*
 * Finds the configuration record on disk, loads it into session.config and copies parts of it into
 * separate session fields. ReadConfig looks in the CAS directory first, then beside the program,
 * and falls back to DefaultConfig; an over-long file is replaced with a default one on the way.
 * SaveConfig writes the whole record back, to the CAS directory even when it was read from beside
 * the program, so the next ReadConfig finds that copy first.
 */
#include "fxdesk/core/config.h"

#include "common/cas/calls.h"
#include "fxdesk/features/console.h"
#include "fxdesk/features/messages.h"
#include "host/dos/dos.h"

namespace fxdesk {

namespace {

bool exists(const std::string& path) {
    uint8_t attributes = 0;
    return dos::getAttributes(path, attributes) == dos::kOk && !(attributes & dos::kAttrDirectory);
}

// The folder of the program's own path, up to and including its last backslash; "" without one.
std::string programDirectory() {
    const std::string program = dos::programPath();
    const size_t slash = program.rfind('\\');
    return slash == std::string::npos ? std::string() : program.substr(0, slash + 1);
}

bool writeRecord(dos::Handle handle, const FxdeskConfig& config) {
    size_t written = 0;
    const bool ok =
        dos::write(handle, &config, sizeof config, written) == dos::kOk && written == sizeof config;
    // The close stands first in the expression so that the handle is released after a failed or
    // short write too.
    return dos::close(handle) == dos::kOk && ok;
}

// Puts a default record in place of an over-long file. The new file is complete under a
// temporary name before the old one goes, so a failure leaves the old file where it was.
void replaceWithDefaults(const std::string& path, const FxdeskConfig& defaults) {
    const size_t slash = path.rfind('\\');
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    dos::Handle handle = -1;
    std::string temporary;
    // The temporary file goes into the target's own folder so that the rename stays on one drive;
    // a path without a backslash means the current folder, given as a dot.
    if (dos::createTemp(directory.empty() ? "." : directory, 0, handle, temporary) != dos::kOk) return;
    if (!writeRecord(handle, defaults)) {
        dos::remove(temporary);
        return;
    }
    if (dos::remove(path) != dos::kOk || dos::rename(temporary, path) != dos::kOk) dos::remove(temporary);
}

void adoptOptionBytes(const FxdeskConfig& config) {
    session.resolution = config.resolution;
    session.wideText = config.wideText;
    session.cover = config.cover;
}

} // namespace

FxdeskConfig DefaultConfig(std::string_view logoPath) {
    FxdeskConfig config{};
    cas::setField(config.printerDevice, "PRN");
    cas::setField(config.logoPath, logoPath.empty() ? std::string_view("NONE") : logoPath);
    config.printerType = 1;
    return config;
}

bool ComposePath(std::string_view directory, std::string_view name, std::string& path) {
    // Nothing is put between the parts, so a directory has to end in its backslash, as
    // programDirectory returns it. The joined path is left in the output even when it is too long.
    path = std::string(directory) + std::string(name);
    if (path.size() <= kPathLimit) return true;
    PrintConsoleLine(path + t5(400));
    return false;
}

bool ReadConfig() {
    std::string path;
    if (!ComposePath(session.casDirectory, session.configName, path)) return false;
    if (!exists(path)) {
        const std::string directory = programDirectory();
        std::string besideProgram;
        if (directory.empty() || !ComposePath(directory, session.configName, besideProgram) ||
            !exists(besideProgram)) {
            session.config = DefaultConfig(session.logoPath);
            session.logoPath = cas::fieldText(session.config.logoPath);
            adoptOptionBytes(session.config);
            return true;
        }
        path = besideProgram;
    }

    dos::Handle handle = -1;
    // A file that exists but cannot be opened does not end start-up: session.config keeps what it
    // held.
    if (dos::open(path, dos::kRead | dos::kDenyWrite, handle) != dos::kOk) return true;
    uint32_t length = 0;
    if (dos::fileLength(handle, length) == dos::kOk && length > sizeof(FxdeskConfig)) {
        dos::close(handle);
        session.config = DefaultConfig(session.logoPath);
        replaceWithDefaults(path, session.config);
        session.logoPath = cas::fieldText(session.config.logoPath);
        adoptOptionBytes(session.config);
        return true;
    }
    // A short file leaves the rest of the record as it was.
    size_t got = 0;
    dos::read(handle, &session.config, sizeof(FxdeskConfig), got);
    dos::close(handle);
    session.logoPath = cas::fieldText(session.config.logoPath);
    session.workingDirectory = cas::fieldText(session.config.defaultDirectory);
    adoptOptionBytes(session.config);
    return true;
}

void SaveConfig() {
    cas::UserRecord user{};
    uint16_t neighbour = 0;
    int16_t result = cas::CasReadUser(int16_t(session.loginUser), 1, user, neighbour);
    if (result < 0) {
        ShowMessage(ErrorText(result), kNotice);
    } else {
        // The record just read goes back with one field changed, so the user's other fields keep
        // their values. An error with the user record is shown but does not keep the file from
        // being written.
        cas::setField(user.displayName, session.displayName);
        result = cas::CasWriteUser(user);
        if (result < 0) ShowMessage(ErrorText(result), kNotice);
    }

    std::string path;
    if (!ComposePath(session.casDirectory, session.configName, path)) return;
    dos::Handle handle = -1;
    if (dos::create(path, 0, handle) != dos::kOk) return;
    writeRecord(handle, session.config);
}

} // namespace fxdesk
