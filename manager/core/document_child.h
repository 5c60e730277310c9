// PDF, PostScript and image documents drawn in a child process, `casd-render` beside the running
// program, so that an interpreter caught in a loop or eating memory costs the child, not the
// manager. The child gets the document and the parameters over a socket and answers the pages
// or what is wrong; it is stopped at the deadline and held to its memory by `RenderLimits`.
#pragma once

#include "manager/core/pagefile.h"
#include "manager/core/rows.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace manager {

// As renderModernDocument and countModernPages, done by the child. A child stopped or failing
// gives the reason ("the renderer took longer than 60 seconds and was stopped").
std::string renderInChild(const RenderLimits& limits, std::span<const uint8_t> bytes, uint8_t fileType,
                          int vdpi, size_t maxPages, std::vector<Bitmap>& pages);
std::string countInChild(const RenderLimits& limits, std::span<const uint8_t> bytes, uint8_t fileType,
                         size_t maxPages, size_t& pages);

// Ends the renders under way at once, and refuses any later one ("the manager is stopping").
// Safe to call from a signal handler.
void stopRenders();
bool rendersStopped(); // since stopRenders

// Documents drawn by the child ahead of the work that needs their pages, so that the work itself
// runs under the manager's lock, in its transaction, without waiting for a child: a try of the
// work asks for the pages and, while they are not drawn, names them wanted and gives up; the
// caller draws what is wanted with the lock let go and tries the work again on what stands then.
class ChildDrawings {
public:
    struct Drawing {
        std::string problem; // empty when drawn
        std::vector<Bitmap> pages;
    };
    // `document` names the bytes for good (their file in the spool). Null while not drawn: the
    // document is then wanted.
    const Drawing* find(const std::string& document, std::span<const uint8_t> bytes, uint8_t fileType,
                        int vdpi);
    bool wanting() const { return !wanted_.empty(); }
    // Draws what is wanted. Touches nothing else, so that it runs with the lock let go.
    void drawWanted(const RenderLimits& limits);

private:
    struct Wanted {
        std::string document;
        int vdpi = 0;
        uint8_t fileType = 0;
        std::vector<uint8_t> bytes;
    };
    std::map<std::pair<std::string, int>, Drawing> drawn_;
    std::vector<Wanted> wanted_;
};

// The child's side: puts `limits` on this process, reads one request from `in`, answers it on
// `out`. False when the request cannot be read or the answer not written.
void limitThisProcess(const RenderLimits& limits);
bool serveRenderRequest(int in, int out, const RenderLimits& limits);

constexpr const char* kRendererProgram = "casd-render";

} // namespace manager
