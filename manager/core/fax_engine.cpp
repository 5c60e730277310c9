// The fax call: two SpanDSP terminals over an in-memory line.
//
// The line is where the faults live: random samples for noise, silence once the remote hung up,
// and a training check that fails above the speed both ends allow, so that the modems settle
// at that speed by falling back, as they would on a line that carries no more.
#include "manager/core/fax_engine.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <spandsp.h>
}

namespace manager {

namespace {

constexpr int kBlock = 160; // 20 ms of samples per turn of the line
// Once the caller has ended, the answering end hears silence until it ends too, or this long.
constexpr int kAnswerGraceSamples = 10 * FaxCall::kSampleRate;

// The sets nest: a slower modem stays on offer below a faster one. The set alone does not hold an
// end to its limit: 12000 brings in V.17, which also runs at 14400, and 7200 brings in V.29, which
// also runs at 9600. The failing training check set up in onFrame brings the speed down the rest
// of the way.
int modemsUpTo(int maxBitRate) {
    if (maxBitRate >= 12000) return T30_SUPPORT_V17 | T30_SUPPORT_V29 | T30_SUPPORT_V27TER;
    if (maxBitRate >= 7200) return T30_SUPPORT_V29 | T30_SUPPORT_V27TER;
    return T30_SUPPORT_V27TER;
}

// The code is the third octet, after address and control. Its lowest bit tells which end speaks,
// so it is masked off, and a poll's DTC (0x81) compares equal to T30_DIS (0x80). A frame too short
// gives -1, which matches no code.
int frameCode(const uint8_t* msg, int len) {
    return len >= 3 ? msg[2] & 0xFE : -1;
}

} // namespace

// One end of the call. SpanDSP's handlers keep its address as their user pointer, so it must not
// move while `fax` lives; FaxCall holds it by unique_ptr.
struct FaxCall::Terminal {
    FaxCall* call = nullptr;
    fax_state_t* fax = nullptr;
    t30_state_t* t30 = nullptr;
    bool sending = false;
    // Stays -1 until onPhaseE stores a code; run() reads any value from 0 up as ended.
    int code = -1;       // phase E completion code
    int confirmed = 0;   // pages the remote confirmed (sending side)
    bool jammed = false; // hearing a training check above the line's speed (receiving side)
    // In samples since the start of the call; it counts only while `jammed` is set.
    int64_t jamFrom = 0;
    bool swapped = false; // sends the standard-resolution file
    int16_t out[kBlock]{};

    ~Terminal() {
        // `t30` is a part of `fax` and goes with it, so it is not freed by itself.
        if (fax) fax_free(fax);
    }
};

FaxCall::FaxCall(const FaxCallSetup& setup)
    : setup_(setup), caller_(std::make_unique<Terminal>()), answerer_(std::make_unique<Terminal>()),
      rng_(setup.seed) {
    // Both ends are set up alike; who sends is settled afterwards, because in a poll the answering
    // end does.
    auto open = [&](Terminal& t, bool calling, const FaxCapabilities& caps, const std::string& ident) {
        t.call = this;
        t.fax = fax_init(nullptr, calling);
        t.t30 = fax_get_t30_state(t.fax);
        // An idle terminal then delivers silence instead of a short block, which keeps both
        // directions running in step.
        fax_set_transmit_on_idle(t.fax, 1);
        span_log_set_level(fax_get_logging_state(t.fax), SPAN_LOG_NONE);
        span_log_set_level(t30_get_logging_state(t.t30),
                           setup_.trace ? int(SPAN_LOG_FLOW) | int(SPAN_LOG_SHOW_TAG) : int(SPAN_LOG_NONE));
        span_log_set_tag(t30_get_logging_state(t.t30), calling ? "caller" : "answerer");
        // A T.30 identity field holds 20 characters.
        t30_set_tx_ident(t.t30, ident.substr(0, 20).c_str());
        t30_set_supported_modems(t.t30, modemsUpTo(caps.maxBitRate));
        t30_set_ecm_capability(t.t30, caps.ecm);
        // T.6 coding is offered only with error correction, as T.30 demands: each of its rows is
        // coded against the one before, so one damaged row would spoil the rest of the page.
        t30_set_supported_compressions(t.t30, T30_SUPPORT_T4_1D_COMPRESSION | T30_SUPPORT_T4_2D_COMPRESSION |
                                                  (caps.ecm ? T30_SUPPORT_T6_COMPRESSION : 0));
        t30_set_supported_resolutions(t.t30, T30_SUPPORT_STANDARD_RESOLUTION | T30_SUPPORT_R8_RESOLUTION |
                                                 (caps.fine ? T30_SUPPORT_FINE_RESOLUTION : 0));
        // The library takes plain C function pointers, so these lambdas capture nothing and get
        // back to the call through the Terminal passed as user data.
        t30_set_real_time_frame_handler(
            t.t30,
            [](t30_state_t*, void* user, int incoming, const uint8_t* msg, int len) {
                auto* term = static_cast<Terminal*>(user);
                term->call->onFrame(*term, incoming != 0, msg, len);
            },
            &t);
        t30_set_phase_d_handler(
            t.t30,
            [](t30_state_t*, void* user, int result) {
                auto* term = static_cast<Terminal*>(user);
                term->call->onPhaseD(*term, result);
                // An OK result lets the call go on to the next page.
                return int(T30_ERR_OK);
            },
            &t);
        t30_set_phase_e_handler(
            t.t30,
            [](t30_state_t*, void* user, int code) {
                auto* term = static_cast<Terminal*>(user);
                term->call->onPhaseE(*term, code);
            },
            &t);
    };
    open(*caller_, true, setup_.caller, setup_.callerIdent);
    open(*answerer_, false, setup_.answerer, setup_.answerIdent);
    // Calling and sending are separate roles: a.fax and b.fax in run() are caller and answerer,
    // while sender_ and receiver_ point at the same two objects by the direction of the pages.
    sender_ = setup_.callerSends ? caller_.get() : answerer_.get();
    receiver_ = setup_.callerSends ? answerer_.get() : caller_.get();
    sender_->sending = true;
    // -1 for first and last page means the whole file.
    t30_set_tx_file(sender_->t30, setup_.sendFile.c_str(), -1, -1);
    t30_set_rx_file(receiver_->t30, setup_.receiveFile.c_str(), -1);
}

// Defined here because unique_ptr needs the complete Terminal to delete it, and the header only
// declares that type.
FaxCall::~FaxCall() = default;

// The time comes from samples_, which moves on once per turn of run(), so events raised within one
// block carry the same time.
void FaxCall::push(FaxEvent::Kind kind, int page, int count, int bitRate) {
    events_.push_back(FaxEvent{kind, elapsed(), page, count, bitRate});
}

std::vector<FaxEvent> FaxCall::takeEvents() {
    std::vector<FaxEvent> out;
    out.swap(events_);
    return out;
}

// The slower end decides: 14400 against 9600 gives 9600.
int FaxCall::lineBitRate() const {
    return std::min(setup_.caller.maxBitRate, setup_.answerer.maxBitRate);
}

// Sees the control frames of both ends. The sending end turns the remote's answers into events and
// picks the file; the receiving end decides whether the coming training check is to fail.
void FaxCall::onFrame(Terminal& t, bool incoming, const uint8_t* msg, int len) {
    const int fcf = frameCode(msg, len);
    if (t.sending) {
        if (!incoming) return;
        if (fcf == T30_DIS && !t.swapped && !setup_.sendFileStandard.empty()) {
            // A remote without fine resolution gets the pages set in standard resolution.
            const bool fine = len > 4 && (msg[4] & 0x40);
            // msg[4] holds capability bits 9 to 16, lowest first, so 0x40 is bit 15, fine
            // resolution. A frame too short to carry it counts as a remote without fine. `swapped`
            // keeps a repeated DIS from setting the file again.
            if (!fine) {
                t30_set_tx_file(t.t30, setup_.sendFileStandard.c_str(), -1, -1);
                t.swapped = true;
            }
        } else if (fcf == T30_CFR) {
            t30_stats_t stats;
            t30_get_transfer_statistics(t.t30, &stats);
            // Pages are counted when confirmed, so the one about to go, or being repeated, is
            // confirmed + 1.
            push(FaxEvent::Connected, t.confirmed + 1, 0, stats.bit_rate);
        } else if (fcf == T30_FTT) {
            t30_stats_t stats;
            t30_get_transfer_statistics(t.t30, &stats);
            push(FaxEvent::Retrain, t.confirmed + 1, 0, stats.bit_rate);
        } else if (fcf == T30_PPR) {
            // One event per request, with count 1 however many frames the request names.
            push(FaxEvent::EcmRetransmit, t.confirmed + 1, 1);
        }
        return;
    }
    // The receiving end: the line holds no more than the speed both ends allow.
    if (incoming && fcf == T30_DCS) {
        // The sender chose the speed this DCS announces, so it is read from the sender's
        // statistics. With 14400 against a line speed of 9600 the check is jammed; once the sender
        // has fallen back to 9600 it passes.
        t30_stats_t stats;
        t30_get_transfer_statistics(sender_->t30, &stats);
        t.jammed = stats.bit_rate > lineBitRate();
        // Garbled once the modem has trained (V.17 trains longest), so that the check fails and
        // the answer comes after the sender's training check is over.
        t.jamFrom = samples_ + (stats.bit_rate >= 12000 ? 1500 : 1000) * int64_t(kSampleRate) / 1000;
    } else if (!incoming) {
        // The receiver is answering, so the check is over; the next DCS decides afresh.
        t.jammed = false;
    }
}

// Called after each page at both ends. The receiving end adds up the damaged rows; the sending end
// reads the remote's verdict from `result`.
void FaxCall::onPhaseD(Terminal& t, int result) {
    if (!t.sending) {
        t30_stats_t stats;
        t30_get_transfer_statistics(t.t30, &stats);
        badRows_ += stats.bad_rows;
        if (stats.bad_rows > 0) push(FaxEvent::PageBad, stats.pages_rx, stats.bad_rows);
        return;
    }
    const int fcf = result & 0xFE;
    // RTP asks for new training but accepts the page, so it counts as confirmed just like MCF. RTN
    // leaves the count alone, and the page keeps its number.
    if (fcf == T30_MCF || fcf == T30_RTP) {
        ++t.confirmed;
        t30_stats_t stats;
        t30_get_transfer_statistics(t.t30, &stats);
        push(FaxEvent::PageSent, t.confirmed, 0, stats.bit_rate);
        if (setup_.line.hangUpAfterPage > 0 && t.confirmed == setup_.line.hangUpAfterPage && !cut_) {
            // The flag only silences the line, from the next block on; the terminals must notice
            // the silence by themselves and end with their own codes.
            cut_ = true;
            push(FaxEvent::LineCut, t.confirmed);
        }
    } else if (fcf == T30_RTN) {
        push(FaxEvent::PageRejected, t.confirmed + 1);
    }
}

void FaxCall::onPhaseE(Terminal& t, int code) {
    // Stored for both ends, since run() waits for both; only the sender's end makes an event and
    // starts the grace period, which is 80000 samples or 10 seconds.
    t.code = code;
    if (!t.sending) return;
    push(FaxEvent::Finished, t.confirmed, code);
    quietUntil_ = samples_ + kAnswerGraceSamples;
}

void FaxCall::noise(int16_t* samples, int n) {
    const double p = setup_.line.sampleErrorRate;
    if (p <= 0) return;
    // Draws the distance to the next bad sample rather than a chance for each one; at p = 0.001
    // about 999 good samples lie between two bad ones. The distribution has no memory, so starting
    // afresh with each block does not change the rate.
    std::geometric_distribution<int> gap(std::min(p, 1.0));
    std::uniform_int_distribution<int> value(-32768, 32767);
    for (int i = gap(rng_); i < n; i += 1 + gap(rng_)) samples[i] = int16_t(value(rng_));
}

// Goes in whole blocks and may pass the mark: run(0.03) asks for 240 samples and stops at 320,
// which is 40 ms. Events pile up until takeEvents().
void FaxCall::run(double seconds) {
    const int64_t until = samples_ + int64_t(seconds * kSampleRate);
    while (!finished_ && samples_ < until) {
        Terminal& a = *caller_;
        Terminal& b = *answerer_;
        int16_t toAnswerer[kBlock], toCaller[kBlock];
        // Both ends speak before either hears, so neither direction has a head start.
        const int na = fax_tx(a.fax, a.out, kBlock), nb = fax_tx(b.fax, b.out, kBlock);
        std::fill(a.out + na, a.out + kBlock, 0);
        std::fill(b.out + nb, b.out + kBlock, 0);
        // The faults are put on copies, one for each direction.
        std::memcpy(toAnswerer, a.out, sizeof toAnswerer);
        std::memcpy(toCaller, b.out, sizeof toCaller);
        int16_t* toReceiver = receiver_ == &b ? toAnswerer : toCaller;
        if (cut_) {
            std::fill(toAnswerer, toAnswerer + kBlock, 0);
            std::fill(toCaller, toCaller + kBlock, 0);
        } else if (sender_->code >= 0) {
            // Only the direction towards the receiver falls silent; what the receiver still says
            // reaches the sender's end.
            std::fill(toReceiver, toReceiver + kBlock, 0);
        } else {
            noise(toAnswerer, kBlock);
            noise(toCaller, kBlock);
            // Turns the sign of 40 samples in every 120, that is 5 ms out of 15, in the sender's
            // direction only. The receiver's answers stay readable, so its refusal gets through.
            if (receiver_->jammed && samples_ >= receiver_->jamFrom)
                for (int i = 0; i < kBlock; ++i)
                    if ((samples_ + i) / 40 % 3 == 0) toReceiver[i] = int16_t(-toReceiver[i]); // phase jumps
        }
        // The handlers run inside fax_tx and fax_rx, so `code`, `cut_` and `jammed` may change
        // here; the line obeys them on the next turn.
        fax_rx(b.fax, toAnswerer, kBlock);
        fax_rx(a.fax, toCaller, kBlock);
        samples_ += kBlock;
        // A receiver that ends first does not stop the call: the sender's code is needed in any
        // case.
        if (sender_->code >= 0 && (receiver_->code >= 0 || samples_ >= quietUntil_)) finished_ = true;
    }
}

// May be asked during the call: the codes are then -1 and the figures are those so far. Speed,
// error correction and resolution are taken from the sender's side.
FaxCallResult FaxCall::result() const {
    FaxCallResult r;
    r.senderCode = sender_->code;
    r.receiverCode = receiver_->code;
    t30_stats_t tx;
    t30_get_transfer_statistics(sender_->t30, &tx);
    r.pagesSent = sender_->confirmed;
    r.bitRate = tx.bit_rate;
    r.ecm = tx.error_correcting_mode != 0;
    r.fine = tx.y_resolution > 5000; // pixels per metre: standard is 3850, fine 7700
    r.badRows = badRows_;
    // Each end reports the identity it received, so callerHeard is the answering end's. None
    // received gives an empty string.
    auto heard = [](t30_state_t* t) {
        const char* ident = t30_get_rx_ident(t);
        return std::string(ident ? ident : "");
    };
    r.callerHeard = heard(caller_->t30);
    r.answererHeard = heard(answerer_->t30);
    return r;
}

// Takes the completion code of either end; the TX and RX names tell which side raises them.
FaxFailure FaxCall::failureOf(int code) {
    switch (code) {
    case T30_ERR_OK:
        return FaxFailure::None;
    case T30_ERR_CEDTONE:
    case T30_ERR_T0_EXPIRED:
        return FaxFailure::NoFax;
    case T30_ERR_T1_EXPIRED:
    case T30_ERR_CANNOT_TRAIN:
    case T30_ERR_INCOMPATIBLE:
    case T30_ERR_TX_BADDCS:
    case T30_ERR_TX_PHBDEAD:
    case T30_ERR_TX_NODIS:
    case T30_ERR_TX_GOTDCN:
    case T30_ERR_RX_GOTDCS:
    case T30_ERR_RX_DCNWHY:
        return FaxFailure::Negotiation;
    case T30_ERR_NORESSUPPORT:
    case T30_ERR_NOSIZESUPPORT:
        return FaxFailure::Format;
    case T30_ERR_RX_INCAPABLE:
    case T30_ERR_TX_INCAPABLE:
    case T30_ERR_NOPOLL:
        return FaxFailure::NotReceiving;
    case T30_ERR_TX_BADPG:
    case T30_ERR_TX_INVALRSP:
        return FaxFailure::PageRefused;
    case T30_ERR_TX_PHDDEAD:
    case T30_ERR_TX_T5EXP:
        return FaxFailure::NoResponse;
    case T30_ERR_HDLC_CARRIER:
    case T30_ERR_CALLDROPPED:
    case T30_ERR_RX_NOCARRIER:
    case T30_ERR_RX_NOEOL:
    case T30_ERR_RX_NOFAX:
    case T30_ERR_RX_T2EXPDCN:
    case T30_ERR_RX_T2EXPD:
    case T30_ERR_RX_T2EXPFAX:
    case T30_ERR_RX_T2EXPMPS:
    case T30_ERR_RX_T2EXPRR:
    case T30_ERR_RX_T2EXP:
    case T30_ERR_RX_DCNDATA:
    case T30_ERR_RX_DCNFAX:
    case T30_ERR_RX_DCNPHD:
    case T30_ERR_RX_DCNRRD:
    case T30_ERR_RX_DCNNORTN:
        return FaxFailure::LineDropped;
    case T30_ERR_RETRYDCN:
    case T30_ERR_TX_ECMPHD:
    case T30_ERR_RX_ECMPHD:
        return FaxFailure::TooManyErrors;
    case T30_ERR_FILEERROR:
    case T30_ERR_NOPAGE:
    case T30_ERR_BADTIFF:
    case T30_ERR_BADPAGE:
    case T30_ERR_BADTAG:
    case T30_ERR_BADTIFFHDR:
    case T30_ERR_NOMEM:
        return FaxFailure::Document;
    // Also reached by -1, the code of a call still under way.
    default:
        return FaxFailure::Unknown;
    }
}

std::string FaxCall::codeText(int code) {
    const char* text = t30_completion_code_to_str(code);
    return text ? text : "code " + std::to_string(code);
}

} // namespace manager
