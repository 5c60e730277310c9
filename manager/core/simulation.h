// The simulated fax hardware: boards that dial waiting tasks and send them page by page in
// simulated time, the network of stations they reach (network.cpp), and calls that come in.
#pragma once

#include "manager/core/call.h"
#include "manager/core/fax_engine.h"
#include "manager/core/render.h"

#include <condition_variable>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace manager {

class ChildDrawings;
struct Dialled;
class Queues;
class Users;

// How a registered station's fax machine and line behave (station_lines).
struct StationLine {
    int maxSpeed = 0; // in steps of 2400 bit/s; 0 the fastest
    int flags = 0;    // cas::kStationNoFine, cas::kStationNoEcm
    int hangUpAfter = 0;
    int noise = 0; // garbled samples per million
    FaxCapabilities capabilities() const;
    LineFaults faults() const;
};

class Simulation : Concern {
    struct Transfer;
    struct FaxLine;

public:
    // A page as it goes over the line.
    struct OutPage {
        std::vector<uint8_t> pcx; // the page as sent (empty for a binary file transfer)
        int seconds = 1;
        int record = -1; // index of the file transfer record it belongs to; -1 a cover page
    };

    Simulation(Spool& spool, Queues& queues, Users& users) : Concern(spool), queues_(queues), users_(users) {}

    void setFont(const std::string& path) { renderer_.setFont(path); }
    // Empty when text pages can be set, else why not.
    std::string fontProblem() { return renderer_.ready(); }
    void recover(); // after a restart: calls that were under way are put back
    // Lives through the time up to `until` (only the present, with a real clock). `held` is the
    // manager's lock, let go while a call's documents are drawn in a child; meanwhile a second
    // simulation does nothing, since the first goes on from where it is.
    void simulate(std::time_t until, HeldLock& held);
    // Returns once no simulation is under way (one may be drawing with the lock let go).
    void waitUntilIdle(HeldLock& held);
    void startIncomingCalls(std::time_t now);

    // The calls under way for an event end at once, within the caller's change. Should that
    // change fail, the calls are put back as they were.
    class Cancel {
    public:
        explicit Cancel(Simulation& simulation) : simulation_(simulation), before_(simulation.transfers_) {}
        [[nodiscard]] bool callsOf(int handle) { return simulation_.cancelTransfersOf(handle); }
        void undo() { simulation_.transfers_ = before_; }
        void done();

    private:
        Simulation& simulation_;
        std::map<int, Transfer> before_;
    };

    [[nodiscard]] bool finishEvent(EventRow& e, int16_t status); // to the log
    // The pages of an event as they go out: the cover pages when it has a cover, then its files.
    struct RenderedPage {
        Bitmap page;
        int record = -1; // as in OutPage
    };
    // PDF, PostScript and image documents come from `drawings`: while one is not drawn there,
    // nothing is made and drawings.wanting() tells so.
    std::string renderEventPages(const EventRow& event, const std::vector<EventFile>& files, int vdpi,
                                 bool stamp, ChildDrawings& drawings, std::vector<RenderedPage>& pages);
    std::string renderEvent(const EventRow& event, const std::vector<EventFile>& files, int vdpi, bool stamp,
                            ChildDrawings& drawings, std::vector<OutPage>& pages);
    std::vector<uint8_t> dcxOf(const std::vector<OutPage>& pages);

    int16_t fnNetworkAdd(Call&);
    int16_t fnNetworkRead(Call&);
    int16_t fnNetworkRemove(Call&);
    int16_t fnBoardInfo(Call&);
    int16_t fnIncomingCall(Call&);

private:
    // A call in progress on the simulated fax hardware. Held in memory only: a restart puts the
    // events of calls that were under way back to waiting.
    enum class TransferKind { Send, Poll, Incoming };
    // A fax call goes from Dialling to Call, where the fax engine carries it; a binary file
    // transfer goes through Training, Pages and Closing on the clock alone.
    enum class Phase { Dialling, Call, Training, Pages, Closing, HangingUp };
    struct Transfer {
        int id = 0;
        TransferKind kind = TransferKind::Send;
        Phase phase = Phase::Dialling;
        int handle = 0;       // the send or poll request; 0 for an incoming call
        int64_t incoming = 0; // the waiting incoming call it serves
        int board = 0;        // the board calling (for an incoming call, the board answering)
        int answerBoard = 0;  // our board that answered a call to our own number
        std::string station;  // the remote station that answered
        int polledSend = 0;   // the polled send a call to our own number fetched
        std::time_t phaseEnd = 0;
        std::time_t connected = 0;
        std::vector<OutPage> pages;
        size_t done = 0; // pages (files, for a binary transfer) through
        bool binary = false;
        int vdpi = kFineVdpi;
        std::string from; // an incoming call's number
        bool finished = false;
        // The fax call on the line, shared by the copies a step keeps to undo itself: the
        // line runs on, and its events are recorded again after a step that failed.
        std::shared_ptr<FaxLine> line;
        size_t recorded = 0; // events of the line recorded so far
    };
    struct Station {
        std::string number, name;
        int answer = 0;
        StationLine line;
    };
    // What a task's dial string reaches: nothing it can dial, one of our boards, a registered
    // station, or no one (then `station` is empty).
    struct Reached {
        bool valid = false, ownBoard = false;
        std::string digits; // the number dialled
        std::optional<Station> station;
    };

    // Each state change is one transaction: the step functions below write inside the caller's.
    [[nodiscard]] bool stepDue(std::time_t now, HeldLock& held); // false: the manager is stopping
    std::time_t nextActivity(std::time_t now);
    void startDueCalls(std::time_t now);
    [[nodiscard]] bool startCall(int board, EventRow& event, std::time_t now);
    [[nodiscard]] bool advanceTransfer(Transfer& t, std::time_t now, ChildDrawings& drawings);
    [[nodiscard]] bool connectTransfer(Transfer& t, std::time_t now, ChildDrawings& drawings);
    [[nodiscard]] bool pageDone(Transfer& t);
    [[nodiscard]] bool startFaxCall(Transfer& t, std::time_t now);
    [[nodiscard]] bool runFaxCall(Transfer& t, std::time_t now);
    void logFaxEvent(const Transfer& t, const FaxEvent& e);
    std::string callName(const Transfer& t);
    std::string boardStation(int board);
    FaxCapabilities boardCapabilities();
    [[nodiscard]] bool completeTransfer(Transfer& t, std::time_t now);
    [[nodiscard]] bool failTransfer(Transfer& t, uint8_t reason, std::time_t now);
    [[nodiscard]] bool freeBoards(Transfer& t, bool hangUp, std::time_t now);
    [[nodiscard]] bool cancelTransfersOf(int handle);
    void purgeLog();
    Reached reached(const EventRow& event);
    int dialSeconds(const EventRow& event);
    uint8_t dialOutcome(const EventRow& event, Transfer& t);
    void packNow(cas::ControlFileHeader& header);
    [[nodiscard]] bool setBoard(int board, char state, std::string_view sender = "",
                                std::string_view destination = "", std::string_view phone = "");
    int boardMode(int board);
    bool boardIdle(int board) const;
    int answeringBoard(std::string_view digits, int caller);
    std::string renderDocument(const DocumentRow& document, std::span<const uint8_t> bytes, bool wide,
                               int vdpi, ChildDrawings& drawings, std::vector<Bitmap>& pages);
    int pageSeconds(const Bitmap& page);
    int bitsPerSecond();
    std::vector<uint8_t> retryCodes(bool delays);
    [[nodiscard]] int receivedEvent(const cas::ControlFileHeader& like, int type, int board, int owner,
                                    const std::vector<EventFile>& files);
    [[nodiscard]] int logCopy(const EventRow& event, const std::vector<EventFile>& files);
    bool keepDocuments();
    [[nodiscard]] bool dropDocuments(EventRow& event, std::vector<EventFile>& files); // the log keeps none
    EventFile receivedFile(int64_t document, int pages, int64_t size, const std::string& name, uint8_t type);
    // A fax as it arrived, a TIFF class F file, kept as the fax image of the DCX file derived
    // from it, which the queues show as `name`; nullopt when it cannot be (logged).
    std::optional<EventFile> storeReceivedFax(std::span<const uint8_t> image, const std::string& name);
    // The pages of a call as the receiving end writes them, tagged with the sending station.
    std::vector<uint8_t> faxImageOf(const std::vector<OutPage>& pages, const std::string& station);
    std::vector<uint8_t> faxImageOf(const std::vector<PcxImage>& pages, const std::string& station);

    // The network (network.cpp).
    std::optional<Station> findStation(const Dialled& dialled);
    StationLine stationLine(const std::string& number);
    std::optional<std::string> stationName(std::string_view from);
    std::vector<EventFile> stationFiles(const std::string& number); // its poll documents
    std::vector<std::pair<int, std::string>> boardNumbers();        // (board, station number)
    bool ownNumber(std::string_view digits);                        // one of our boards' numbers
    int64_t incomingDocument(int64_t call);                         // 0 when the call is gone

    Queues& queues_;
    Users& users_;
    Renderer renderer_;
    std::map<int, Transfer> transfers_; // by id
    int nextTransfer_ = 1;
    bool running_ = false; // a simulation is under way
    std::condition_variable idle_;
};

} // namespace manager
