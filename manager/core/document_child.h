// PDF, PostScript and image documents drawn in a child process, `casd-render` beside the running
// program, so that an interpreter caught in a loop or eating memory costs the child, not the
// manager. The child gets the document and the parameters over a socket and answers the pages
// or what is wrong; it is stopped at the deadline and held to its memory by `RenderLimits`.
#pragma once

#include "manager/core/pagefile.h"
#include "manager/core/rows.h"

#include <cstdint>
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

// The child's side: puts `limits` on this process, reads one request from `in`, answers it on
// `out`. False when the request cannot be read or the answer not written.
void limitThisProcess(const RenderLimits& limits);
bool serveRenderRequest(int in, int out, const RenderLimits& limits);

constexpr const char* kRendererProgram = "casd-render";

} // namespace manager
