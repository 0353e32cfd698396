// Scan position -> frequency index (8 x vertical + horizontal) of DV's two block scans. For
// 2-4-8 blocks vertical 0..3 is the sum part and 4..7 the difference part.
#pragma once

#include <cstdint>

namespace dvc {

// The first argument is the vertical index and the row stride is 8, so UV(2,1) is 8 * 2 + 1 = 17.
constexpr uint8_t UV(int u, int v) { return uint8_t(8 * u + v); }

// A zigzag: u + v stays constant along a diagonal and the direction flips at the next one, so
// positions 1 and 2 give 1 and 8, and position 3 gives 16.
inline constexpr uint8_t kScan88[64] = {
    UV(0,0), UV(0,1), UV(1,0), UV(2,0), UV(1,1), UV(0,2), UV(0,3), UV(1,2), UV(2,1), UV(3,0), UV(4,0), UV(3,1), UV(2,2),
    UV(1,3), UV(0,4), UV(0,5), UV(1,4), UV(2,3), UV(3,2), UV(4,1), UV(5,0), UV(6,0), UV(5,1), UV(4,2), UV(3,3), UV(2,4),
    UV(1,5), UV(0,6), UV(0,7), UV(1,6), UV(2,5), UV(3,4), UV(4,3), UV(5,2), UV(6,1), UV(7,0), UV(7,1), UV(6,2), UV(5,3),
    UV(4,4), UV(3,5), UV(2,6), UV(1,7), UV(2,7), UV(3,6), UV(4,5), UV(5,4), UV(6,3), UV(7,2), UV(7,3), UV(6,4), UV(5,5),
    UV(4,6), UV(3,7), UV(4,7), UV(5,6), UV(6,5), UV(7,4), UV(7,5), UV(6,6), UV(5,7), UV(6,7), UV(7,6), UV(7,7),
};
// Entries come in pairs: an even position holds a sum coefficient and the next one the difference
// coefficient four rows down, 32 higher, as with UV(0,1) = 1 and UV(4,1) = 33.
inline constexpr uint8_t kScan248[64] = {
    UV(0,0), UV(4,0), UV(0,1), UV(4,1), UV(1,0), UV(5,0), UV(0,2), UV(4,2), UV(1,1), UV(5,1), UV(2,0), UV(6,0), UV(3,0),
    UV(7,0), UV(2,1), UV(6,1), UV(1,2), UV(5,2), UV(0,3), UV(4,3), UV(0,4), UV(4,4), UV(1,3), UV(5,3), UV(2,2), UV(6,2),
    UV(3,1), UV(7,1), UV(3,2), UV(7,2), UV(2,3), UV(6,3), UV(1,4), UV(5,4), UV(0,5), UV(4,5), UV(0,6), UV(4,6), UV(1,5),
    UV(5,5), UV(2,4), UV(6,4), UV(3,3), UV(7,3), UV(3,4), UV(7,4), UV(2,5), UV(6,5), UV(1,6), UV(5,6), UV(0,7), UV(4,7),
    UV(1,7), UV(5,7), UV(2,6), UV(6,6), UV(3,5), UV(7,5), UV(3,6), UV(7,6), UV(2,7), UV(6,7), UV(3,7), UV(7,7),
};

}  // namespace dvc
