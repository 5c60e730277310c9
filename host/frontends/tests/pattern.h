// The graphics test pattern of hosttest: a frame round the edge, slanted stripes that make every
// pixel row different from its neighbours and from the rows of other banks, and a chequered block
// in the upper left quarter.
#pragma once

namespace hosttest {

inline bool patternLit(int x, int y, int width, int height) {
    if (x == 0 || y == 0 || x == width - 1 || y == height - 1) return true;
    if ((x + 3 * y) % 37 < 5) return true;
    return x < width / 4 && y < height / 2 && (x / 16 + y / 16) % 2 == 0;
}

} // namespace hosttest
