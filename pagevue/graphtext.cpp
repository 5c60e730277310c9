/*
 * Draws text on a graphics screen through the BIOS character writer.
 */
#include "pagevue/graphtext.h"

#include "host/bios/bios.h"

namespace pagevue {

void graphtext(int column, int row, const char* text) {
    bios::writeGraphicsText(column, row, text);
}

} // namespace pagevue
