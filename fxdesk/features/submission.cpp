#include "fxdesk/features/submission.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "common/cas/calls.h"
#include "common/cas/control_file.h"
#include "common/cas/document_kind.h"
#include "common/ui/screen.h"
#include "fxdesk/core/session.h"
#include "fxdesk/features/console.h"
#include "fxdesk/features/destination.h"
#include "fxdesk/features/dialog_parts.h"
#include "fxdesk/features/messages.h"
#include "fxdesk/features/schedule.h"
#include "fxdesk/features/send_job.h"
#include "host/dos/dos.h"

namespace fxdesk {

SendJob job;

namespace {

constexpr size_t kDcxIndexEntries = 1024;
constexpr size_t kScanBlock = 2048;
constexpr uint16_t kFirstEventItem = 2048;
// Cover texts a forward takes over: the text between the header and the first record.
constexpr unsigned kForwardCoverFirst = 385, kForwardCoverLast = 33150;

// Copies `text` into a field, or reports it and says no when it does not fit.
template <size_t N> bool fits(char (&field)[N], std::string_view text, bool interactive) {
    if (text.size() >= N) {
        Report(std::string(text) + t5(404), interactive);
        return false;
    }
    cas::setField(field, text);
    return true;
}

// The header of a task to `to`: the dial string composed or the number as it stands, and the
// tag prefix unless the billing text already carries it (`prefixAlways` adds it regardless).
bool fillHeader(cas::ControlFileHeader& h, const PhonebookEntry& to, bool compose, bool prefixAlways,
                bool interactive) {
    cas::clearRecord(h);
    h.eventType = cas::kEventSend;
    h.transferType = to.bft ? uint8_t(cas::kTransferBinary) : uint8_t(job.resolution ? 1 : 0);
    h.eventTime = job.eventTime;
    h.eventDate = job.eventDate;
    std::string dial = to.faxNumber;
    if (compose && !ComposeDialString(dial, to.faxNumber, to.billing)) {
        Report(dial + t5(404), interactive);
        return false;
    }
    const std::string prefix = t5(270);
    const bool addPrefix = prefixAlways || to.billing.find(prefix) == std::string::npos;
    const std::string logo =
        dos::asciiUpper(job.logoPath).find(dos::asciiUpper(t5(281))) == std::string::npos ? job.logoPath : "";
    h.coverPage = uint8_t(job.cover ? 1 : 0);
    return fits(h.phoneNumber, dial, interactive) &&
           fits(h.applicationTag, (addPrefix ? prefix : "") + to.billing, interactive) &&
           fits(h.destinationName, to.name, interactive) && fits(h.senderName, job.senderName, interactive) &&
           fits(h.logoPath, logo, interactive);
}

// The cover text: the file's bytes but its last one; false when it cannot be read.
bool readCoverText(std::string& text) {
    text.clear();
    dos::Handle h = -1;
    if (dos::open(job.coverTextFile, dos::kRead | dos::kDenyWrite, h) != dos::kOk) return false;
    uint32_t length = 0;
    bool ok = dos::fileLength(h, length) == dos::kOk;
    if (ok && length > 1) {
        text.resize(length - 1);
        size_t got = 0;
        ok = dos::read(h, text.data(), text.size(), got) == dos::kOk && got == text.size();
    }
    dos::close(h);
    // The text ends at its first NUL, as the manager reads it.
    text.resize(std::min(text.size(), text.find('\0')));
    return ok;
}

void dropCoverText() {
    if (!job.coverTextFile.empty()) dos::remove(job.coverTextFile);
    job.coverTextFile.clear();
}

// Writes `file` to a fresh control file in the CAS directory and submits it; the file is
// removed whatever the answer. `fromEvent` > 0 submits with A3h reusing that event's files.
int16_t submitControlFile(const cas::ControlFile& file, int16_t fromEvent, bool interactive) {
    const std::vector<uint8_t> bytes = cas::writeControlFile(file);
    std::string path;
    dos::Handle h = -1;
    if (bytes.empty() || dos::createTemp(session.casDirectory, 0, h, path) != dos::kOk) {
        Report(std::string(t5(338)) + session.casDirectory, interactive);
        return -1;
    }
    size_t written = 0;
    const bool ok = dos::write(h, bytes.data(), bytes.size(), written) == dos::kOk && written == bytes.size();
    dos::close(h);
    int16_t result = -1;
    if (!ok) {
        Report(std::string(t5(338)) + path, interactive);
    } else {
        int16_t handle = 0;
        result = fromEvent > 0 ? cas::CasSubmitFromEvent(fromEvent, path) : cas::CasSubmitTask(path, handle);
        if (result < 1) {
            const std::string& unopened = cas::processConnection().unopenedFile();
            Report(unopened.empty() ? ErrorText(result) : t5(269) + unopened, interactive);
        }
    }
    dos::remove(path);
    return result;
}

// The records of the selected files, one all-zero record for none; false when one is refused.
bool fileRecords(std::vector<cas::FileTransferRecord>& records, bool interactive) {
    records.clear();
    for (const std::string& path : job.selectedFiles) {
        cas::FileTransferRecord record;
        if (!WriteFileRecord(path, record, interactive)) return false;
        records.push_back(record);
    }
    if (records.empty()) records.emplace_back();
    return true;
}

// One control file per id of the destination list, with that entry's header and the cover
// text; `submit` hands it over and tells whether to go on. A failed fetch ends the walk.
template <typename Submit>
void eachDestination(const std::string& cover, bool compose, bool interactive, Submit submit) {
    for (uint16_t id : job.destinationList) {
        PhonebookEntry to;
        const int16_t found = FindEntry(to, id, true, FindBy::Id);
        if (found < 0) {
            Report(ErrorText(found), interactive);
            return;
        }
        cas::ControlFile file;
        if (!fillHeader(file.header, to, compose, true, interactive)) continue;
        file.setCoverText(cover);
        if (!submit(file)) return;
    }
}

bool somethingToSend() {
    return !job.coverTextFile.empty() || !job.selectedFiles.empty();
}

// The old event's cover text into a fresh cover text file; false when there is none to take.
bool takeOverCoverText(int16_t event, const cas::ControlFileHeader& old) {
    const unsigned offset = old.firstFileOffset.get();
    if (offset < kForwardCoverFirst || offset > kForwardCoverLast) return false;
    int16_t handle = -1;
    if (cas::CasOpenFile(event, 0, handle) != 0) return false;
    std::vector<uint8_t> text(offset - sizeof(cas::ControlFileHeader));
    uint32_t position = 0;
    size_t got = 0;
    bool ok = dos::seek(handle, sizeof(cas::ControlFileHeader), dos::kSeekSet, position) == dos::kOk &&
              dos::read(handle, text.data(), text.size(), got) == dos::kOk && got == text.size();
    dos::close(handle);
    std::string path;
    dos::Handle out = -1;
    if (!ok || dos::createTemp(session.casDirectory, 0, out, path) != dos::kOk) return false;
    size_t written = 0;
    ok = dos::write(out, text.data(), text.size(), written) == dos::kOk && written == text.size();
    dos::close(out);
    if (!ok) {
        dos::remove(path);
        return false;
    }
    job.coverTextFile = path;
    return true;
}

std::string twoDigits(unsigned a, unsigned b, unsigned c, char separator) {
    char text[40];
    std::snprintf(text, sizeof text, "%02u%c%02u%c%02u", a, separator, b, separator, c);
    return text;
}

} // namespace

void Report(std::string_view text, bool interactive) {
    if (interactive)
        ShowMessage(text, kNotice);
    else
        PrintConsoleLine(text);
}

bool WriteFileRecord(std::string_view path, cas::FileTransferRecord& record, bool interactive) {
    cas::clearRecord(record);
    if (path.size() > kPathLimit) {
        Report(std::string(path) + t5(404), interactive);
        return false;
    }
    record.textSize = uint8_t(job.wideText ? 1 : 0);
    if (!path.empty() && path[0] == '*') {
        const std::string name = dos::asciiUpper(path);
        record.fileType = cas::nameFileType(name);
        cas::setField(record.path, name);
        return true;
    }
    dos::Handle h = -1;
    uint8_t start[cas::kDocumentSignatureBytes] = {};
    size_t got = 0;
    if (dos::open(path, dos::kRead | dos::kDenyNone, h) != dos::kOk ||
        dos::read(h, start, sizeof start, got) != dos::kOk || got == 0) {
        if (h >= 0) dos::close(h);
        Report(t5(269) + std::string(path), interactive);
        return false;
    }
    const std::optional<uint8_t> kind = cas::signatureFileType(std::span(start, got));
    if (kind == cas::kFilePcx) {
        record.fileType = cas::kFilePcx;
        record.pageCount = 1;
    } else if (kind == cas::kFileDcx) {
        record.fileType = cas::kFileDcx;
        std::vector<uint8_t> index(kDcxIndexEntries * 4);
        size_t indexBytes = 0;
        uint32_t position = 0;
        dos::seek(h, 4, dos::kSeekSet, position);
        uint16_t pages = 0;
        if (dos::read(h, index.data(), index.size(), indexBytes) == dos::kOk && indexBytes == index.size()) {
            for (size_t i = 0; i < kDcxIndexEntries; ++i) {
                if (cas::loadLe32(&index[i * 4]) == 0) {
                    pages = uint16_t(i);
                    break;
                }
            }
        }
        record.pageCount = pages;
    } else if (kind) {
        // Its pages are counted by the manager, which renders it.
        record.fileType = *kind;
    } else {
        // A text with an ESC byte is printer text.
        record.fileType = cas::kFileAscii;
        uint32_t position = 0;
        dos::seek(h, 0, dos::kSeekSet, position);
        std::vector<uint8_t> block(kScanBlock);
        for (;;) {
            size_t n = 0;
            if (dos::read(h, block.data(), block.size(), n) != dos::kOk) {
                Report(ResourceText(15, 0), interactive);
                break;
            }
            if (n == 0) break;
            if (std::find(block.begin(), block.begin() + long(n), 27) != block.begin() + long(n)) {
                record.fileType = cas::kFilePrinterText;
                break;
            }
        }
    }
    uint32_t length = 0;
    record.fileSize = dos::fileLength(h, length) == dos::kOk ? length : 0;
    dos::close(h);
    cas::setField(record.path, path);
    return true;
}

uint16_t SubmitSendJob(bool interactive) {
    // While the manager takes the job, a window says so; the command line shows none.
    std::optional<ui::Window> waiting;
    if (interactive && session.screen) {
        const std::string text = t5(347);
        waiting.emplace(*session.screen, ui::Window::Centred{}, int(std::min<size_t>(text.size() + 6, 76)), 3,
                        ui::colours.dialog);
        waiting->moveTo(2, 0);
        waiting->write(text);
    }
    if (job.multipleDestinations) {
        SubmitBroadcast(interactive);
        return 512;
    }
    if (!somethingToSend()) {
        Report(t5(283), interactive);
        return 512;
    }
    cas::ControlFile file;
    std::string cover;
    const bool withCover = !job.coverTextFile.empty() && job.cover;
    if (withCover && !readCoverText(cover)) {
        Report(t5(338) + job.coverTextFile, interactive);
        return 512;
    }
    if (fillHeader(file.header, job.destination, true, false, interactive) &&
        fileRecords(file.records, interactive)) {
        file.header.fileCount = uint16_t(job.selectedFiles.size());
        file.setCoverText(cover);
        submitControlFile(file, 0, interactive);
    }
    if (withCover) dropCoverText();
    job.selectedFiles.clear();
    return 512;
}

void SubmitBroadcast(bool interactive) {
    auto finish = [] {
        job.selectedFiles.clear();
        job.multipleDestinations = 0;
        job.destinationList.clear();
        job.markedEntries.clear();
        dropCoverText();
    };
    if (!somethingToSend()) {
        Report(t5(283), interactive);
        return finish();
    }
    if (job.destinationList.empty()) {
        Report(ResourceText(18, 0), interactive);
        return finish();
    }
    std::string cover;
    if (!job.coverTextFile.empty() && job.cover && !readCoverText(cover)) {
        Report(t5(338) + job.coverTextFile, interactive);
        return finish();
    }
    int16_t first = 0;
    eachDestination(cover, true, interactive, [&](cas::ControlFile& file) {
        if (first > 0) {
            submitControlFile(file, first, interactive);
            return true;
        }
        // The first task carries the documents; the others reuse them.
        if (!fileRecords(file.records, interactive)) return false;
        file.header.fileCount = uint16_t(job.selectedFiles.size());
        first = submitControlFile(file, 0, interactive);
        return first > 0;
    });
    finish();
}

void SubmitPollRequest(bool interactive) {
    if (job.multipleDestinations) {
        Report(t5(304), interactive);
        return;
    }
    cas::ControlFile file;
    cas::ControlFileHeader& h = file.header;
    if (!fillHeader(h, job.destination, true, true, interactive)) return;
    // A poll names the two ends the other way round, and carries no cover and no logo.
    h.eventType = cas::kEventPolledReceive;
    h.transferType = 0;
    h.coverPage = 0;
    cas::setField(h.logoPath, "");
    if (!fits(h.destinationName, job.senderName, interactive) ||
        !fits(h.senderName, job.destination.name, interactive))
        return;
    file.clearCover();
    if (submitControlFile(file, 0, interactive) > 0) Report(t5(271), interactive);
}

bool PrepareForward(uint16_t itemId, const cas::ControlFileHeader& old) {
    const int16_t event = int16_t(itemId - kFirstEventItem);
    job.destination = PhonebookEntry{};
    cas::DateRecord date{};
    cas::TimeRecord time{};
    job.dateText = cas::CasGetEventDate(event, cas::kQueueSend, date) == 0
                       ? twoDigits(date.month, date.day, unsigned(date.year.get() - 1900) % 100, '/')
                       : "";
    job.timeText = cas::CasGetEventTime(event, cas::kQueueSend, time) == 0
                       ? twoDigits(time.hour, time.minute, time.second, ':')
                       : "";
    job.destination.bft = old.transferType == cas::kTransferBinary;
    job.destination.faxNumber = cas::fieldText(old.phoneNumber);
    job.destination.billing = cas::fieldText(old.applicationTag);
    job.destination.name = cas::fieldText(old.destinationName);
    job.coverTextFile.clear();
    // Without its cover such an event has nothing left to send.
    if (!takeOverCoverText(event, old) || old.fileCount.get() != 0 || job.cover) return false;
    job.cover = 1;
    return true;
}

void ForwardEvent(uint16_t itemId, const cas::ControlFileHeader& old) {
    const bool coverRaised = PrepareForward(itemId, old);
    if (RunDestinationDialog(kDestinationReopen) == -1) {
        SubmitForward(itemId, true);
    } else {
        // Cancelled: the cover text taken over from the old event goes with it.
        if (!job.coverTextFile.empty()) dos::remove(job.coverTextFile);
        job.coverTextFile.clear();
    }
    // The job's own setting is back for the next send.
    if (coverRaised) job.cover = 0;
}

void SubmitForward(uint16_t itemId, bool interactive) {
    const int16_t event = int16_t(itemId - kFirstEventItem);
    std::string cover;
    if (!job.coverTextFile.empty() && job.cover && !readCoverText(cover)) cover.clear();
    if (job.multipleDestinations) {
        // The numbers go as they stand, without the prefixes of the options.
        eachDestination(cover, false, interactive, [&](cas::ControlFile& file) {
            submitControlFile(file, event, interactive);
            return true;
        });
        job.multipleDestinations = 0;
        job.destinationList.clear();
    } else {
        cas::ControlFile file;
        if (fillHeader(file.header, job.destination, true, false, interactive)) {
            file.setCoverText(cover);
            if (submitControlFile(file, event, interactive) > 0) Report(t5(271), interactive);
        }
    }
    dropCoverText();
}

} // namespace fxdesk
