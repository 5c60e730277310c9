/*
 * Renders an event's stored documents as fax pages and packs them as a DCX print job, a glue file,
 * a PDF or a TIFF. Work runs as a repeatable try under withDrawings: when a try lacks pages that a
 * child has to draw, they are drawn with the lock let go and the try starts over. Rendered pages
 * come from the simulation by way of render, while the PCX or DCX file of a fax that came in is
 * unpacked as it stands. Client copies end up in a sealed descriptor; the print job is written out
 * while the lock is let go.
 */
#include "manager/core/printing.h"

#include "common/cas/records.h"
#include "manager/core/document_child.h"
#include "manager/core/errors.h"
#include "manager/core/fax_tiff.h"
#include "manager/core/glue_writer.h"
#include "manager/core/pdf_export.h"
#include "manager/core/queues.h"
#include "manager/core/simulation.h"
#include "manager/core/whole_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace manager {

namespace {

// Any type but standard counts as fine, binary included, so callers that have no pages for a
// binary event refuse it themselves.
int vdpiOf(const EventRow& e) {
    return e.header.transferType == cas::kTransferStandard ? kStandardVdpi : kFineVdpi;
}

} // namespace

// The setting is asked at the time of the call, so a copy made later follows the setting of that
// moment, not the one at submission.
bool Printing::stamped(const EventRow& e) {
    return e.header.eventType == cas::kEventSend && (spool_.setting(kSettingSending) & 2);
}

// The result of a try that still wants drawings is thrown away, even when it is an error code. The
// work must therefore load its event itself and be able to run more than once.
int16_t Printing::withDrawings(Call& call, const std::function<int16_t(ChildDrawings&)>& work) {
    ChildDrawings drawings;
    int16_t rc = work(drawings);
    while (drawings.wanting()) {
        const RenderLimits limits = spool_.options().rendering;
        // The limits are copied before the lock goes, as the options may change meanwhile; so may
        // the event, which is why the work starts over afterwards.
        call.withoutLock([&] { drawings.drawWanted(limits); });
        rc = work(drawings);
    }
    return rc;
}

int16_t Printing::render(const EventRow& e, std::vector<EventFile> files, bool cover, int vdpi, bool stamp,
                         ChildDrawings& drawings, std::vector<Bitmap>& pages) {
    // A file whose document is no longer kept has document 0 and is left out, so the remaining
    // files still give their pages.
    std::erase_if(files, [](const EventFile& f) { return f.document == 0; });
    EventRow source = e;
    // The cover is switched off in a copy of the event; the caller's header stays as it was.
    source.header.coverPage = cover ? e.header.coverPage : 0;
    std::vector<Simulation::RenderedPage> rendered;
    if (std::string problem = simulation_.renderEventPages(source, files, vdpi, stamp, drawings, rendered);
        !problem.empty()) {
        // While drawings are wanted the problem may just be the missing drawing, and the next try
        // settles it, so nothing is logged yet.
        if (!drawings.wanting())
            spool_.log("the pages of event " + std::to_string(e.handle) + ": " + problem);
        return kErrDocumentMismatch;
    }
    for (Simulation::RenderedPage& p : rendered) pages.push_back(std::move(p.page));
    return 0;
}

int16_t Printing::eventPages(const EventRow& e, int vdpi, bool stamp, ChildDrawings& drawings,
                             std::vector<Bitmap>& pages) {
    // A fax that came in has its cover already.
    return render(e, queues_.loadFiles(e.handle), e.queue != kReceiveQueue, vdpi, stamp, drawings, pages);
}

int16_t Printing::sealed(const std::vector<uint8_t>& bytes, int& fd) {
    fd = spool_.sealedFile(bytes);
    return fd < 0 ? kErrManagerFailure : 0;
}

int16_t Printing::printEvent(Call& call, const EventRow& e, ChildDrawings& drawings) {
    std::vector<Bitmap> pages;
    if (int16_t rc = eventPages(e, kFineVdpi, false, drawings, pages)) return rc;
    if (pages.empty()) return 0;
    std::vector<Simulation::OutPage> out;
    for (const Bitmap& page : pages) out.push_back({encodePcx(page, kFaxHdpi, kFineVdpi), 1, 0});
    const std::vector<uint8_t> dcx = simulation_.dcxOf(out);
    const std::string destination =
        spool_.options().printer.empty() ? spool_.path() + "/printer" : spool_.options().printer;
    // The job goes out with the lock let go: a printer that is slow to take it holds up no one else.
    bool ok = false;
    // A destination such as "|lp" is a command that gets the job on its standard input; anything
    // else is a folder.
    if (destination[0] == '|') {
        call.withoutLock([&] {
            // Close-on-exec, so that no child started meanwhile keeps the command's input open.
            if (FILE* pipe = ::popen(destination.c_str() + 1, "we")) {
                ok = std::fwrite(dcx.data(), 1, dcx.size(), pipe) == dcx.size();
                // pclose stands first so that it runs even after a short write. A command that
                // exits with a nonzero status counts as failed although it took every byte.
                ok = ::pclose(pipe) == 0 && ok;
            }
        });
    } else {
        // A job never replaces a file already there (another manager's, or one from before the
        // spool was made again): it takes the next free number.
        int64_t job = db_.meta("next_print").value_or(1);
        std::string path;
        int fd = -1;
        for (;; ++job) {
            char name[32];
            std::snprintf(name, sizeof name, "/JOB%05lld.DCX", (long long)job);
            path = destination + name;
            // With next_print at 7 and JOB00007.DCX already there, O_EXCL fails with EEXIST,
            // JOB00008.DCX is made and next_print becomes 9.
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            // Another error, such as a missing folder, would come back for every number, so it
            // ends the search and is reported below as a printer failure.
            if (fd >= 0 || errno != EEXIST) break;
        }
        // The next number is recorded before the lock is let go, so a job started meanwhile counts
        // on from there.
        if (fd >= 0 && !db_.setMeta("next_print", job + 1)) {
            ::close(fd);
            ::unlink(path.c_str());
            return spool_.failed();
        }
        if (fd >= 0) {
            call.withoutLock([&] {
                ok = writeAll(fd, dcx.data(), dcx.size());
                // close can be the first to report a failed write, so its result counts too; half
                // a job is removed from the folder.
                ok = ::close(fd) == 0 && ok;
                if (!ok) ::unlink(path.c_str());
            });
        }
    }
    if (!ok) {
        spool_.log("the printer " + destination + " failed");
        return kErrPrinterFailure;
    }
    spool_.log("event " + std::to_string(e.handle) + " printed: " + std::to_string(pages.size()) + " pages");
    // Negative results are error codes, so the count stops at 32767; 32768 would turn negative in
    // 16 bits.
    return int16_t(std::min<size_t>(pages.size(), 0x7FFF));
}

int16_t Printing::pagesFile(const EventRow& e, ChildDrawings& drawings, int& fd) {
    if (e.header.transferType == cas::kTransferBinary) return kErrNoSuchFile;
    std::vector<Bitmap> pages;
    if (int16_t rc = eventPages(e, vdpiOf(e), stamped(e), drawings, pages)) return rc;
    if (pages.empty()) return kErrNoSuchFile;
    std::vector<uint8_t> file;
    if (std::string problem = writeGlue(pages, file); !problem.empty()) {
        spool_.log("no glue file for event " + std::to_string(e.handle) + ": " + problem);
        return kErrDocumentMismatch;
    }
    return sealed(file, fd);
}

bool Printing::cameIn(const EventRow& e) {
    return e.header.eventType == cas::kEventReceive || e.header.eventType == cas::kEventPolledReceive;
}

int16_t Printing::pdfFile(const EventRow& e, uint16_t number, ChildDrawings& drawings, int& fd) {
    std::vector<PcxImage> pages;
    if (int16_t rc = filePages(e, number, drawings, pages)) return rc;
    return sealed(pagesAsPdf(pages), fd);
}

int16_t Printing::tiffFile(const EventRow& e, uint16_t number, ChildDrawings& drawings, int& fd) {
    // Cover and whole-event requests name no single stored document, so they go straight to
    // encoding. So does a file whose fax image is not kept or cannot be read.
    if (number != 0 && number != cas::kPagesFileNumber && cameIn(e)) {
        const std::optional<EventFile> f = queues_.loadFile(e.handle, number);
        std::vector<uint8_t> image;
        if (f && f->document) {
            if (std::optional<DocumentRow> d = spool_.faxImageOf(f->document);
                d && spool_.readDocument(d->id, image))
                return sealed(image, fd);
        }
    }
    std::vector<PcxImage> pages;
    if (int16_t rc = filePages(e, number, drawings, pages)) return rc;
    const std::string station = cameIn(e) ? cas::fieldText(e.header.remoteCsid) : "";
    std::string problem;
    const std::vector<uint8_t> tiff =
        encodeFaxTiff(pages, {FaxCoding::mmr, station, "", spool_.managerNow()}, problem);
    if (!problem.empty()) {
        spool_.log("no TIFF of event " + std::to_string(e.handle) + ": " + problem);
        return kErrDocumentMismatch;
    }
    return sealed(tiff, fd);
}

int16_t Printing::filePages(const EventRow& e, uint16_t number, ChildDrawings& drawings,
                            std::vector<PcxImage>& pages) {
    // Of a binary transfer just the cover, file 0, can be had as pages.
    if (e.header.transferType == cas::kTransferBinary && number != 0) return kErrNoSuchFile;
    std::vector<Bitmap> rendered;
    int vdpi = vdpiOf(e);
    if (number == cas::kPagesFileNumber) {
        if (int16_t rc = eventPages(e, vdpi, stamped(e), drawings, rendered)) return rc;
    } else if (number == 0) {
        if (e.queue == kReceiveQueue || !e.header.coverPage) return kErrNoSuchFile;
        if (int16_t rc = render(e, {}, true, vdpi, false, drawings, rendered)) return rc;
    } else {
        const std::optional<EventFile> f = queues_.loadFile(e.handle, number);
        if (!f || f->document == 0) return kErrNoSuchFile;
        std::optional<DocumentRow> d = spool_.loadDocument(f->document);
        std::vector<uint8_t> bytes;
        if (!d || !spool_.readDocument(d->id, bytes)) return kErrNoSuchFile;
        // The pages of a fax that came in keep the resolution they have; documents to send become
        // the fax pages they make.
        if (cameIn(e) && (d->type == cas::kFilePcx || d->type == cas::kFileDcx)) {
            // These pages go straight into the result with their own resolution; `rendered` stays
            // empty, so the loop at the end adds nothing.
            if (std::string problem = faxFilePages(bytes, pages); !problem.empty()) {
                spool_.log("event " + std::to_string(e.handle) + " file " + std::to_string(number) + ": " +
                           problem);
                return kErrDocumentMismatch;
            }
        } else if (int16_t rc = render(e, {*f}, false, vdpi, false, drawings, rendered)) {
            return rc;
        }
    }
    for (Bitmap& page : rendered) pages.push_back({std::move(page), kFaxHdpi, vdpi});
    return pages.empty() ? kErrNoSuchFile : 0;
}

} // namespace manager
