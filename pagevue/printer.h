// Printing: the printer list and selection menu, the driver of each printer model (PCL at 300 and
// 100 dpi with plain, packed and delta rows; Epson and Proprinter 8-pin bands at 120 dpi), the
// scaling of a fax page to each resolution, and printing every page of the open file.
#pragma once

#include <cstdint>

#include "host/dos/dos.h"

namespace pagevue {

constexpr int kPrinters = 8;

// One page as the page routines read it: rows come complemented (1 = a dot).
struct PageDescriptor {
    int rowbytes = 0;
    int rows = 0;
    uint8_t* (*readrow)(int width) = nullptr;
    void (*skiprow)(int width) = nullptr;
};

// The printer selection: the dpi of the printer taken (0 for none). `number` 1-8 takes that
// printer without the menu.
int selectprinter(int number);
// Ends a print run cut short by the end of the program: the page ended, the device restored.
void endprinting();

// Prints pages 0 to `pages` - 1 of the file: `load` seeks to a page and reads its header, then
// fills the descriptor. Reports a failed print stream once; Esc stops the job. The reader and the
// PCX header of the page shown are put back afterwards.
using PageLoader = void (*)(dos::Handle handle, int page, PageDescriptor& descriptor);
int printpages(dos::Handle handle, int dpi, int pages, int jobrows, PageLoader load);
// printall of PCX and DCX files.
int bitmapprintall(dos::Handle handle, int dpi);

// The row scaling, for the tests: every two pixels p, q become p, p AND q, q (`bytes` in, the
// widened bytes out); and one pixel in 16 dropped (`bytes` in, the squeezed bytes out).
int widenrow(const uint8_t* in, int bytes, uint8_t* out);
int squeezerow(const uint8_t* in, int bytes, uint8_t* out);

// Forgets the printer taken earlier (a new run in tests).
void resetprinter();

} // namespace pagevue
