// Glue page files: recognition, the page table, the band decoder and the page operations that
// show, print and dump glue pages.
#pragma once

#include <cstdint>

#include "host/dos/dos.h"

namespace pagevue {

struct GlueHeader {
    int16_t sizecode = 0;
    int16_t top = 0, left = 0, bottom = 0, right = 0; // clipped to the page rectangle
    uint16_t pagecode = 0;
};
extern GlueHeader glueheader;

// Whether the file at `handle` is a glue file; the position is put back.
bool gluerecognise(dos::Handle handle);
// Reads the rectangles and the page table and fills the page source.
void glueopen(dos::Handle handle);
// Where page `page` starts: pages past the page source's table are read from the file's.
uint32_t gluepageposition(int page);

int gluereadheader(dos::Handle handle);
int gluerowbytes();
int gluerowcount();
// Rows for display (1 = white) and for printing (1 = black); skipping.
uint8_t* gluedecoderow(int width);
uint8_t* gluedecoderowinv(int width);
void glueskiprow(int width);
void glueshowheader(bool wait);
int glueshowpage(dos::Handle handle, int zoom, int delta);
int glueredraw(int zoom, int hmove, int vmove);
int glueprintall(dos::Handle handle, int dpi);

} // namespace pagevue
