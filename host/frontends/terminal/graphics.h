// A frame in a terminal's own graphics: DEC sixel and the kitty graphics protocol, each lit pixel
// white and each dark one black, every pixel a `scale` x `scale` square. And the question that
// tells which one a terminal has, with the reading of its answer.
#pragma once

#include <string>
#include <string_view>

#include "host/frontends/terminal/blocks.h"

namespace host {

enum class TerminalGraphics { None, Sixel, Kitty };

// The query to write: a kitty graphics probe, then the primary device attributes, which every
// terminal answers, so the answer ends there.
std::string graphicsQuery();

// Reads what the terminal sent back so far. True once the device attributes arrived; `found` is
// then what the terminal has (kitty when it answered the probe, sixel when its attributes list
// 4). Bytes that are no part of an answer (keys typed meanwhile) are left in `rest`.
bool readGraphicsAnswer(std::string_view received, TerminalGraphics& found, std::string& rest);

std::string sixelImage(const Frame& frame, int scale);
// Shown over `columns` x `lines` cells from the cursor, which stays where it is.
std::string kittyImage(const Frame& frame, int columns, int lines);

} // namespace host
