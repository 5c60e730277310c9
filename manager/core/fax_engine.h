// A fax call in software: two T.30 terminals, the calling one sending a TIFF-F file and the
// answering one receiving into another, joined by an audio line of 8 kHz samples in both
// directions. The call runs only when it is stepped, so it goes as fast as the clock driving it.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace manager {

// What a terminal offers in negotiation.
struct FaxCapabilities {
    int maxBitRate = 14400; // 2400, 4800, 7200, 9600, 12000 or 14400
    bool fine = true;       // fine resolution (196 lines per inch) received
    bool ecm = true;        // error correction
};

// Faults of the line between the two terminals.
struct LineFaults {
    double sampleErrorRate = 0; // chance that a sample arrives as a random value, both ways
    int hangUpAfterPage = 0;    // the line drops once this page is confirmed; 0 never
};

struct FaxCallSetup {
    bool callerSends = true;      // false for a poll: the answering end sends
    std::string sendFile;         // TIFF-F pages at the resolution the sender prefers
    std::string sendFileStandard; // the same pages in standard resolution, for a remote without fine
    std::string receiveFile;      // where the receiving end writes what it decoded
    std::string callerIdent, answerIdent;
    FaxCapabilities caller, answerer;
    LineFaults line;
    uint32_t seed = 1;  // of the line noise
    bool trace = false; // the terminals' protocol log on stderr
};

// Something the protocol did that the manager shows or logs.
struct FaxEvent {
    enum Kind {
        Connected,     // the receiver confirmed the training: the terminals agreed (bit rate)
        Retrain,       // the training check failed and the sender stepped down
        PageSent,      // the remote confirmed a page (number)
        PageRejected,  // the remote asked for a retrain after a page (number)
        PageBad,       // a page arrived with damaged rows (number, bad rows)
        EcmRetransmit, // frames of a page sent again (number, frames)
        LineCut,       // the remote hung up
        Finished,      // phase E on the sending side (count: its completion code)
    };
    Kind kind;
    double at = 0; // seconds into the call
    int page = 0;
    int count = 0;
    int bitRate = 0;
};

// What went wrong in a call, as the manager reports it.
enum class FaxFailure {
    None,
    NoFax,         // nothing answered as a fax machine
    Negotiation,   // the terminals found no common ground or could not train
    Format,        // the remote takes no page of this resolution or size
    NotReceiving,  // the remote is not set to receive (or to be polled)
    PageRefused,   // the remote refused a page
    NoResponse,    // no answer after a page
    LineDropped,   // the line or the remote went away during the call
    TooManyErrors, // retries used up
    Document,      // the pages to send could not be read
    Unknown,
};

struct FaxCallResult {
    int senderCode = -1, receiverCode = -1; // T.30 completion codes; -1 while under way
    int pagesSent = 0;                      // confirmed by the receiver
    int bitRate = 0;
    bool ecm = false, fine = false;
    int badRows = 0;                        // over all pages received
    std::string callerHeard, answererHeard; // the far end's identity as each end received it
};

class FaxCall {
public:
    static constexpr int kSampleRate = 8000;

    explicit FaxCall(const FaxCallSetup& setup);
    ~FaxCall();
    FaxCall(const FaxCall&) = delete;
    FaxCall& operator=(const FaxCall&) = delete;

    // Runs the line for up to `seconds` of call time, less when the call ends first.
    void run(double seconds);
    bool finished() const { return finished_; }
    double elapsed() const { return double(samples_) / kSampleRate; }
    FaxCallResult result() const;
    // The events since the last take, in order.
    std::vector<FaxEvent> takeEvents();

    // Text of a T.30 completion code, for the log.
    static std::string codeText(int code);
    static constexpr int kCompleted = 0; // the completion code of a call that went well
    static FaxFailure failureOf(int code);

private:
    struct Terminal;
    void onFrame(Terminal& t, bool incoming, const uint8_t* msg, int len);
    void onPhaseD(Terminal& t, int result);
    void onPhaseE(Terminal& t, int code);
    void noise(int16_t* samples, int n);
    void push(FaxEvent::Kind kind, int page = 0, int count = 0, int bitRate = 0);
    int lineBitRate() const;

    FaxCallSetup setup_;
    std::unique_ptr<Terminal> caller_, answerer_;
    Terminal *sender_ = nullptr, *receiver_ = nullptr;
    std::vector<FaxEvent> events_;
    std::mt19937 rng_;
    int64_t samples_ = 0;
    bool finished_ = false, cut_ = false;
    int64_t quietUntil_ = 0; // after the sender ends, the receiver gets a moment to end too
    int badRows_ = 0;
};

} // namespace manager
