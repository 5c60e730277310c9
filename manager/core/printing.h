// An event's pages rendered as they go out, for the manager's printer (A4h: one DCX file to a
// folder or a command) and for clients: the glue file of the pages an event sends (07h, file
// cas::kPagesFileNumber) and PDF and TIFF copies of its files (EDh, EEh).
#pragma once

#include "manager/core/call.h"
#include "manager/core/pagefile.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace manager {

class ChildDrawings;
class Queues;
class Simulation;

class Printing : Concern {
public:
    Printing(Spool& spool, Queues& queues, Simulation& simulation)
        : Concern(spool), queues_(queues), simulation_(simulation) {}

    // Runs `work` until the documents it draws in a child are drawn: a try that wants some has
    // them drawn with the lock let go, and the work is tried again on what stands then. The
    // functions below take their PDF, PostScript and image pages from the drawings.
    int16_t withDrawings(Call& call, const std::function<int16_t(ChildDrawings&)>& work);

    // The pages printed, or a negative CAS code. The job is handed to the printer with the
    // call's lock let go.
    int16_t printEvent(Call& call, const EventRow& event, ChildDrawings& drawings);
    // A sealed file holding every page the event sends (a fax that came in: every page it
    // brought), as a glue file; 0, or a negative CAS code when it has none or they cannot be made.
    int16_t pagesFile(const EventRow& event, ChildDrawings& drawings, int& fd);
    // File `number` of the event as a PDF in a sealed file: 0 its cover pages, kPagesFileNumber
    // every page it sends, the PCX or DCX file of a fax that came in its pages as they are, any
    // other document the fax pages it makes. 0, or a negative CAS code.
    int16_t pdfFile(const EventRow& event, uint16_t number, ChildDrawings& drawings, int& fd);
    // The same pages as a TIFF class F file (EEh); the PCX or DCX file of a fax that came in
    // gives the fax image it arrived as, when the manager kept one.
    int16_t tiffFile(const EventRow& event, uint16_t number, ChildDrawings& drawings, int& fd);

private:
    // The pages of the event's documents, and of its cover unless it came in, at `vdpi`.
    int16_t eventPages(const EventRow& event, int vdpi, bool stamp, ChildDrawings& drawings,
                       std::vector<Bitmap>& pages);
    // The pages of `files` of the event, and of its cover when `cover`.
    int16_t render(const EventRow& event, std::vector<EventFile> files, bool cover, int vdpi, bool stamp,
                   ChildDrawings& drawings, std::vector<Bitmap>& pages);
    bool stamped(const EventRow& event);       // whether its pages carry the header line as sent
    static bool cameIn(const EventRow& event); // a fax received or fetched by a poll
    // The pages of file `number` as pdfFile describes them, with their resolution.
    int16_t filePages(const EventRow& event, uint16_t number, ChildDrawings& drawings,
                      std::vector<PcxImage>& pages);
    int16_t sealed(const std::vector<uint8_t>& bytes, int& fd);

    Queues& queues_;
    Simulation& simulation_;
};

} // namespace manager
