// The manager's printer: an event's pages rendered as for sending, as one DCX file.
#include "manager/core/printing.h"

#include "manager/core/errors.h"
#include "manager/core/queues.h"
#include "manager/core/simulation.h"

#include <algorithm>
#include <cstdio>

namespace manager {

int16_t Printing::printEvent(const EventRow& e) {
    std::vector<EventFile> files = queues_.loadFiles(e.handle);
    std::erase_if(files, [](const EventFile& f) { return f.document == 0; });
    if (files.empty() && !(e.header.coverPage && e.queue != kReceiveQueue)) return 0;
    EventRow source = e;
    if (e.queue == kReceiveQueue) source.header.coverPage = 0; // a fax that came in has its cover already
    std::vector<Simulation::OutPage> pages;
    if (std::string problem = simulation_.renderEvent(source, files, kFineVdpi, false, pages);
        !problem.empty()) {
        spool_.log("printing event " + std::to_string(e.handle) + ": " + problem);
        return kErrDocumentMismatch;
    }
    if (pages.empty()) return 0;
    const std::vector<uint8_t> dcx = simulation_.dcxOf(pages);
    const std::string destination =
        spool_.options().printer.empty() ? spool_.path() + "/printer" : spool_.options().printer;
    bool ok = false;
    if (destination[0] == '|') {
        if (FILE* pipe = ::popen(destination.c_str() + 1, "w")) {
            ok = std::fwrite(dcx.data(), 1, dcx.size(), pipe) == dcx.size();
            ok = ::pclose(pipe) == 0 && ok;
        }
    } else {
        const int64_t job = db_.meta("next_print").value_or(1);
        if (!db_.setMeta("next_print", job + 1)) return spool_.failed();
        char name[32];
        std::snprintf(name, sizeof name, "/JOB%05lld.DCX", (long long)job);
        if (FILE* f = std::fopen((destination + name).c_str(), "wb")) {
            ok = std::fwrite(dcx.data(), 1, dcx.size(), f) == dcx.size();
            ok = std::fclose(f) == 0 && ok;
        }
    }
    if (!ok) {
        spool_.log("the printer " + destination + " failed");
        return kErrPrinterFailure;
    }
    spool_.log("event " + std::to_string(e.handle) + " printed: " + std::to_string(pages.size()) + " pages");
    return int16_t(std::min<size_t>(pages.size(), 0x7FFF));
}

} // namespace manager
