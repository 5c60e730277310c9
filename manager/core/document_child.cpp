/*
 * Counts or draws a document's pages in a separate process, so that a crash or an endless loop
 * there comes back to the manager as a line of text. runChild starts the program with one end of a
 * socket pair, sends a request head and the document, and feeds what returns to AnswerReader until
 * the child closes its end, time runs out or the manager stops. On the other end
 * serveRenderRequest reads that request, does the work and writes the answer; limitThisProcess
 * sets the bounds of the process that calls it. Both ends copy the head structs as raw memory, so
 * they must agree on their layout. Runs share a pool of slots and one stop pipe.
 */
#include "manager/core/document_child.h"

#include "manager/core/documents.h"
#include "manager/core/whole_io.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <poll.h>
#include <semaphore>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <type_traits>
#include <unistd.h>

// POSIX leaves this declaration to the program; runChild copies the list for the child.
extern char** environ;

namespace manager {

namespace {

using Clock = std::chrono::steady_clock;

// These values travel as one byte of the request; serveRenderRequest refuses any other, so a new
// operation has to be added to its check as well.
enum : uint8_t { kOpCount = 0, kOpRender = 1 };

// The request, followed by the document's bytes.
struct RequestHead {
    // Compared before any other field is used, so a stream of another kind is dropped before its
    // sizes are believed.
    char magic[4];
    uint8_t op;
    uint8_t fileType;
    uint16_t vdpi;
    uint32_t maxPages;
    // Bytes of document after the head. Where uint64_t is aligned to 8, four bytes of padding come
    // before it and the head takes 24 bytes, not 20.
    uint64_t size;
};
// The answer: what is wrong (empty on success), then the count, then for a render each page as
// its width, height and rows of bits.
struct AnswerHead {
    char magic[4];
    uint32_t problemSize;
    // For a render, exactly this many pages follow; for a count, or beside a problem, no page
    // follows.
    uint32_t count;
};
// The length of the rows is not sent: the reader takes it from the Bitmap it builds with this
// width and height, so both ends must size a Bitmap alike.
struct PageHead {
    uint32_t width, height;
};
constexpr char kRequestMagic[4] = {'C', 'R', 'Q', '1'}, kAnswerMagic[4] = {'C', 'R', 'A', '1'};
// Bytes, kept at both ends: the child cuts its text to this and the reader rejects a head that
// announces more.
constexpr uint32_t kMaxProblem = 4096;

// ---- The child's side ----

// ---- The manager's side ----

// Readable once the manager stops; never drained, so that it stays so.
struct StopPipe {
    // Both stay -1 when no pipe could be made. stopRequested then answers false, and poll skips a
    // negative descriptor, so renders still work but cannot be interrupted.
    int read = -1, write = -1;
    StopPipe() {
        int ends[2];
        // Non-blocking, so that stopRenders cannot hang on a full pipe; close-on-exec, so that a
        // started program does not inherit it.
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) read = ends[0], write = ends[1];
    }
} stopping;

bool stopRequested() {
    // A zero timeout only looks. The byte is left in the pipe, so each later call sees it too.
    pollfd p{stopping.read, POLLIN, 0};
    return stopping.read >= 0 && ::poll(&p, 1, 0) > 0;
}

constexpr const char* kStopping = "the manager is stopping";

// A few documents are drawn at once; more wait for a turn.
constexpr std::ptrdiff_t kMostChildren = 4;
// The wait for a slot counts against the request's own time, see runChild.
std::counting_semaphore<kMostChildren> childSlots(kMostChildren);

// The renderer is looked for in the folder of the running executable: for /opt/a/manager,
// everything through the last slash, /opt/a/, is kept and the program's name appended. Worked out
// once, on the first call.
const std::string& rendererBesideUs() {
    static const std::string path = [] {
        char self[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return std::string(kRendererProgram);
        // readlink writes no terminating zero, so the length has to come from its result.
        std::string dir(self, size_t(n));
        return dir.substr(0, dir.find_last_of('/') + 1) + kRendererProgram;
    }();
    return path;
}

// Reads the answer as it comes, straight into the pages.
class AnswerReader {
public:
    // The pages vector is held by reference and must be empty at the start, since its size is what
    // tells how many pages have been read.
    AnswerReader(uint8_t op, int vdpi, size_t maxPages, std::vector<Bitmap>& pages)
        : op_(op), vdpi_(vdpi), maxPages_(maxPages), pages_(pages) {
        expect(&head_, sizeof head_);
    }
    // Where the next bytes go, and how many are still awaited there.
    uint8_t* at() { return target_ + filled_; }
    size_t wanted() const { return size_ - filled_; }
    bool complete() const { return state_ == State::Done; }
    bool malformed() const { return state_ == State::Malformed; }
    const std::string& problem() const { return problem_; }
    uint32_t count() const { return head_.count; }

    // Takes note of n bytes already written at at(). A part that is still short just moves the
    // fill mark: an answer head of 12 bytes arriving as 5 and 7 is examined on the second call.
    // Once a part is full, the state decides what it was and what is awaited next.
    void received(size_t n) {
        filled_ += n;
        if (filled_ < size_) return;
        switch (state_) {
        case State::Head:
            // Checked before anything is sized by these numbers, so a bad head cannot cause a
            // large allocation.
            if (std::memcmp(head_.magic, kAnswerMagic, 4) != 0 || head_.problemSize > kMaxProblem ||
                head_.count > maxPages_)
                return fail();
            problem_.resize(head_.problemSize);
            state_ = State::Problem;
            expect(problem_.data(), problem_.size());
            // An empty text awaits no bytes, so nothing would arrive to move the state on. Left
            // there, runChild would ask recv for zero bytes and take the zero it returns for the
            // end of the stream.
            if (problem_.empty()) received(0);
            return;
        case State::Problem:
        case State::PageBits:
            return nextPage();
        case State::PageHead:
            // The height may be 1 up to the rows of a page at the requested resolution; this
            // bounds the bitmap allocated below.
            if (page_.width != uint32_t(kFaxWidth) || page_.height == 0 ||
                page_.height > uint32_t(pageRows(vdpi_)))
                return fail();
            pages_.emplace_back(int(page_.width), int(page_.height));
            state_ = State::PageBits;
            // The target points into the newest page. Adding another page may move the vector's
            // elements, but by then this one is full and the target has been replaced.
            return expect(pages_.back().bits.data(), pages_.back().bits.size());
        case State::Done:
        case State::Malformed:
            return fail();
        }
    }

private:
    // Head, then Problem, then PageHead and PageBits in turn for each page, then Done. Malformed
    // can be entered from Head, PageHead or Done and is not left again.
    enum class State { Head, Problem, PageHead, PageBits, Done, Malformed };

    void expect(void* target, size_t size) {
        target_ = static_cast<uint8_t*>(target);
        size_ = size;
        filled_ = 0;
    }
    void nextPage() {
        const bool drawing = op_ == kOpRender && problem_.empty();
        // With a count of 2, the sizes seen here are 0, 1 and 2: two page heads are awaited, and
        // the third call ends the answer. A count request ends at the first call, whatever its
        // count.
        if (!drawing || pages_.size() == head_.count) {
            state_ = State::Done;
            return expect(nullptr, 0);
        }
        state_ = State::PageHead;
        expect(&page_, sizeof page_);
    }
    void fail() {
        state_ = State::Malformed;
        expect(nullptr, 0);
    }

    uint8_t op_;
    int vdpi_;
    size_t maxPages_;
    std::vector<Bitmap>& pages_;
    State state_ = State::Head;
    AnswerHead head_{};
    PageHead page_{};
    std::string problem_;
    uint8_t* target_ = nullptr;
    size_t size_ = 0, filled_ = 0;
};

// sigabbrev_np gives the name without its SIG, as in KILL, and null for a number it does not know;
// the number itself is shown then.
std::string signalName(int signal) {
    const char* name = sigabbrev_np(signal);
    return name ? std::string("SIG") + name : std::to_string(signal);
}

// Waits for the child to end, stopping it at `deadline`; true when it had to be stopped.
bool reap(pid_t pid, Clock::time_point deadline, int& status) {
    bool stopped = false;
    for (;;) {
        // waitpid has no timeout, hence WNOHANG and a short sleep. After the kill the loop goes on
        // until the child is collected, so no zombie is left. On an error other than EINTR, status
        // keeps what the caller put in it.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return stopped;
        if (!stopped && Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            stopped = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Returns what went wrong, empty on success. Pages are handed over only on success; every other
// way out leaves them empty.
std::string runChild(const RenderLimits& limits, uint8_t op, std::span<const uint8_t> bytes, uint8_t fileType,
                     int vdpi, size_t maxPages, std::vector<Bitmap>& pages, size_t& count) {
    pages.clear();
    count = 0;
    // Set before the wait for a slot, so waiting, drawing and ending share one allowance: with 30
    // seconds, 12 spent in the queue leave 18 for the child.
    const auto deadline = Clock::now() + std::chrono::seconds(limits.seconds);
    const std::string seconds =
        std::to_string(limits.seconds) + (limits.seconds == 1 ? " second" : " seconds");
    const std::string late = "the renderer took longer than " + seconds + " and was stopped";
    if (!childSlots.try_acquire_until(deadline)) return late;
    // Declared as soon as the slot is taken, so that each return below gives it back.
    struct Slot {
        ~Slot() { childSlots.release(); }
    } slot;
    // Asked again after the wait, because a stop does not wake a thread queued for a slot.
    if (stopRequested()) return kStopping;

    ScratchDirectory scratch("casd-child"); // the interpreter's files, and what a stopped child left
    if (scratch.path().empty()) return "no scratch folder for the renderer";
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return std::string("the renderer cannot be started: ") + std::strerror(errno);

    // Only the socket goes to the child (as its input and output) beside the standard error
    // it reports crashes on; it works in its scratch folder, which is its TMPDIR too.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in this order: the socket must be on 0 and 1 before everything
    // from 3 up is closed. The copies dup2 makes lose the close-on-exec flag, so they outlast the
    // exec.
    posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, scratch.path().c_str());
    std::vector<std::string> environment = {"TMPDIR=" + scratch.path()};
    // The inherited TMPDIR is left out, since with two entries it would be unclear which one
    // counts.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TMPDIR=", 7) != 0) environment.emplace_back(*e);
    // These pointers lead into the strings above, so the list must be complete before they are
    // taken and must live until the spawn returns.
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = limits.program.empty() ? rendererBesideUs() : limits.program,
                secondsValue = std::to_string(limits.seconds), memory = std::to_string(limits.memoryMb);
    std::string secondsFlag = "--seconds", memoryFlag = "--memory";
    char* argv[] = {program.data(),    secondsFlag.data(), secondsValue.data(),
                    memoryFlag.data(), memory.data(),      nullptr};
    // Whatever this thread blocks or the manager ignores, the limits' signals end the child.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // An exec resets handled signals to their default by itself but leaves ignored ones ignored,
    // so these are named.
    for (int signal : {SIGPIPE, SIGXCPU, SIGXFSZ, SIGHUP, SIGINT, SIGTERM}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // The error is the return value, not errno, which is why the message below is made from it.
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    // The child's end has just been closed on our side; while we held it, recv could not report
    // the end of the stream when the child exits.
    const int fd = ends[0];
    if (spawned != 0) {
        ::close(fd);
        return "the renderer " + program + " cannot be started: " + std::strerror(spawned);
    }

    RequestHead head{};
    std::memcpy(head.magic, kRequestMagic, 4);
    head.op = op;
    head.fileType = fileType;
    head.vdpi = uint16_t(vdpi);
    head.maxPages = uint32_t(maxPages);
    head.size = bytes.size();
    // Head and document share one buffer, so a single offset tells how much has been sent.
    std::vector<uint8_t> request(sizeof head + bytes.size());
    std::memcpy(request.data(), &head, sizeof head);
    if (!bytes.empty()) std::memcpy(request.data() + sizeof head, bytes.data(), bytes.size());

    // Filled apart from the caller's vector, so that pages read before a failure are not handed
    // out.
    std::vector<Bitmap> drawn;
    AnswerReader answer(op, vdpi, maxPages, drawn);
    size_t sent = 0;
    bool timedOut = false, halted = false;
    // Sending and receiving share one loop, so an answer or an early exit is noticed while the
    // document is still going out, and neither direction blocks the other.
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        const bool sending = sent < request.size();
        // Writability is asked for only while bytes remain; an idle socket is nearly always
        // writable, and poll would return at once each time.
        pollfd watched[2] = {{fd, short(POLLIN | (sending ? POLLOUT : 0)), 0}, {stopping.read, POLLIN, 0}};
        if (::poll(watched, 2, int(std::min<long long>(left, INT_MAX))) < 0 && errno != EINTR) break;
        if (watched[1].revents & POLLIN) {
            halted = true;
            break;
        }
        const pollfd& p = watched[0];
        if (sending && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n =
                ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += size_t(n);
            // A child that is gone takes no more; its end shows in its status.
            if (n < 0 && errno != EAGAIN && errno != EINTR) sent = request.size();
            // Closes the sending direction alone; the answer still comes in. It happens once, as
            // the next round no longer counts as sending.
            if (sent == request.size()) ::shutdown(fd, SHUT_WR);
        }
        if (!(p.revents & (POLLIN | POLLERR | POLLHUP))) continue;
        // A finished reader awaits zero bytes, and a recv of zero bytes could not be told from the
        // end of the stream. One spare byte is asked for instead: zero then means the child
        // closed, one means it sent too much.
        uint8_t spare;
        const bool done = answer.complete() || answer.malformed();
        const ssize_t n = ::recv(fd, done ? &spare : answer.at(), done ? 1 : answer.wanted(), MSG_DONTWAIT);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            break;
        }
        if (done) {
            // More than the answer: the child is not the renderer we know.
            answer.received(1);
            break;
        }
        answer.received(size_t(n));
        if (answer.malformed()) break;
    }
    ::close(fd);
    int status = 0xFF00; // as an exit with status 255, should the child not be found
    // A run already given up is killed at once; a child that merely closed its socket has the rest
    // of the time to exit.
    const bool stopped =
        reap(pid, timedOut || halted || answer.malformed() ? Clock::now() : deadline, status);
    // The order matters: a child we killed ourselves also shows as ended by SIGKILL, so our own
    // reasons are given before its status is read.
    if (halted) return kStopping;
    if (timedOut || (stopped && !answer.malformed())) return late;
    if (answer.malformed()) return "the renderer's answer cannot be read";
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        // The soft processor limit from limitThisProcess ends the child this way; it measures work
        // done, while the deadline above measures elapsed time.
        if (signal == SIGXCPU)
            return "the renderer used more than " + seconds + " of processor time and was stopped";
        return "the renderer ended by signal " + signalName(signal);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the renderer failed with status " + std::to_string(WEXITSTATUS(status));
    // An exit with status 0 is not enough: the stream may have ended in the middle of a page.
    if (!answer.complete()) return "the renderer's answer cannot be read";
    if (answer.problem().empty()) std::swap(pages, drawn);
    count = answer.count();
    return answer.problem();
}

} // namespace

std::string renderInChild(const RenderLimits& limits, std::span<const uint8_t> bytes, uint8_t fileType,
                          int vdpi, size_t maxPages, std::vector<Bitmap>& pages) {
    size_t count = 0;
    return runChild(limits, kOpRender, bytes, fileType, vdpi, maxPages, pages, count);
}

std::string countInChild(const RenderLimits& limits, std::span<const uint8_t> bytes, uint8_t fileType,
                         size_t maxPages, size_t& pages) {
    std::vector<Bitmap> none;
    // The resolution only fills the request's field; counting does not use it.
    std::string problem = runChild(limits, kOpCount, bytes, fileType, kStandardVdpi, maxPages, none, pages);
    if (!problem.empty()) pages = 0;
    return problem;
}

bool rendersStopped() {
    return stopRequested();
}

// Null means not drawn yet: the request is noted, and the same call finds the drawing once
// drawWanted has run. A failed drawing is kept and returned as well, so callers must look at its
// problem. One document at two resolutions makes two entries.
auto ChildDrawings::find(const std::string& document, std::span<const uint8_t> bytes, uint8_t fileType,
                         int vdpi) -> const Drawing* {
    if (auto found = drawn_.find({document, vdpi}); found != drawn_.end()) return &found->second;
    // Asking again before drawWanted adds no second entry. The bytes are copied, since the span
    // need not last until then.
    if (std::none_of(wanted_.begin(), wanted_.end(),
                     [&](const Wanted& w) { return w.document == document && w.vdpi == vdpi; }))
        wanted_.push_back({document, vdpi, fileType, std::vector<uint8_t>(bytes.begin(), bytes.end())});
    return nullptr;
}

void ChildDrawings::drawWanted(const RenderLimits& limits) {
    // One after another, each with its own time allowance, so the call can take as long as all of
    // them together.
    for (Wanted& w : wanted_) {
        Drawing& d = drawn_[{w.document, w.vdpi}];
        d.problem = renderInChild(limits, w.bytes, w.fileType, w.vdpi, kMaxDcxPages, d.pages);
    }
    wanted_.clear();
}

void stopRenders() {
    // The value does not matter, only that the pipe becomes readable. A failed write on a full
    // pipe loses nothing, as it is readable already.
    const char wake = 1;
    if (stopping.write >= 0) [[maybe_unused]]
        ssize_t n = ::write(stopping.write, &wake, 1);
}

void limitThisProcess(const RenderLimits& limits) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // At the soft limit the kernel sends SIGXCPU, which runChild can name; the hard limit a second
    // later kills a process that survived it. For 20 seconds these are 20 and 21.
    const rlimit cpu{rlim_t(limits.seconds), rlim_t(limits.seconds) + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
    // Measured from what the process already has mapped: a sanitizer's reservations, or the
    // program's libraries, are not the document's.
    unsigned long long mapped = 0;
    // The first number in statm is the whole mapped size in pages; if it cannot be read, the
    // allowance is counted from zero.
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%llu", &mapped) != 1) mapped = 0;
        std::fclose(f);
    }
    // With 50,000 pages of 4096 bytes mapped and 256 MB allowed: 204,800,000 + 268,435,456 =
    // 473,235,456 bytes of address space.
    const rlim_t memory = rlim_t(mapped) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(limits.memoryMb) << 20);
    const rlimit space{memory, memory};
    ::setrlimit(RLIMIT_AS, &space);
    // The staged document and a batch of drawn pages are the only files it writes.
    const rlimit files{rlim_t(2 * kMaxDocumentBytes), rlim_t(2 * kMaxDocumentBytes)};
    ::setrlimit(RLIMIT_FSIZE, &files);
}

// False means that the exchange itself failed: a bad or short request, or an answer that could not
// be written. A document that cannot be drawn is still a true, with its problem in the answer.
bool serveRenderRequest(int in, int out, const RenderLimits& limits) {
    RequestHead head{};
    if (!readAll(in, &head, sizeof head) || std::memcmp(head.magic, kRequestMagic, 4) != 0 ||
        head.size > kMaxDocumentBytes || head.maxPages > kMaxDcxPages ||
        (head.op != kOpCount && head.op != kOpRender))
        return false;
    // The size has passed its check above, so this allocation is bounded.
    std::vector<uint8_t> bytes(head.size);
    if (!readAll(in, bytes.data(), bytes.size())) return false;

    std::string problem;
    std::vector<Bitmap> pages;
    size_t count = 0;
    try {
        if (head.op == kOpCount) {
            problem = countModernPages(bytes, head.fileType, head.maxPages, count);
        } else {
            problem = renderModernDocument(bytes, head.fileType, head.vdpi, head.maxPages, pages);
            count = pages.size();
        }
    } catch (const std::bad_alloc&) {
        // Given back first, so that there is memory again to build the message.
        pages.clear();
        problem = "the document needs more than the renderer's " + std::to_string(limits.memoryMb) +
                  " MB of memory";
    }
    // The reader expects no pages after a problem, so those drawn before it are dropped.
    if (!problem.empty()) {
        pages.clear();
        count = 0;
    }
    // A longer text would make the reader reject the whole answer: 5000 bytes are cut to 4096.
    problem.resize(std::min<size_t>(problem.size(), kMaxProblem));
    AnswerHead answer{};
    std::memcpy(answer.magic, kAnswerMagic, 4);
    answer.problemSize = uint32_t(problem.size());
    answer.count = uint32_t(count);
    // The head carries the final count, so nothing is sent until all pages are drawn.
    if (!writeAll(out, &answer, sizeof answer) || !writeAll(out, problem.data(), problem.size()))
        return false;
    for (const Bitmap& page : pages) {
        const PageHead p{uint32_t(page.width), uint32_t(page.height)};
        if (!writeAll(out, &p, sizeof p) || !writeAll(out, page.bits.data(), page.bits.size())) return false;
    }
    return true;
}

} // namespace manager
