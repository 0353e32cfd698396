// What both arithmetic forms of the packed 4:2:2 lines share: the byte order of a pixel pair and the
// single-tap copy of pairs. Included only by the line sources; each gets its own copy.
#pragma once

#include <cstdint>
#include <cstring>

#include "codecs/scaler/line_routines.h"
#include "platform/dshow/picture_desc.h"

namespace iscl {
namespace {

// Packed 4:2:2: byte offsets of Y0, U, Y1, V inside a pixel pair.
struct Order422 {
    int y0, u, y1, v;
};
constexpr Order422 kYuyv = {0, 1, 2, 3};
constexpr Order422 kUyvy = {1, 0, 3, 2};

template <const Order422& O, typename T>
inline T Luma(const T* line, int32_t p) {
    return line[4 * (p >> 1) + ((p & 1) ? O.y1 : O.y0)];
}

// Bytes of a line of `count` pixels: whole pairs (PicturePairs), an odd count's last pair its one pixel's, whose
// second luma the routines make with the first's taps.
constexpr int32_t PairBytes(int32_t count) { return int32_t(4 * PicturePairs(count)); }

// Writes one output pair.
inline void PutPair(uint8_t* dst, int32_t k, const uint8_t out[4]) { std::memcpy(dst + 4 * k, out, 4); }

// A single-tap list: each output pixel's luma from its one source pixel, the pair's chroma from the
// pair of its first pixel.
template <const Order422& O>
void CopyPairPicks(const uint8_t* src, uint8_t* dst, const TapList& list) {
    const int32_t pairs = (list.count + 1) / 2;
    for (int32_t k = 0; k < pairs; ++k) {
        const int32_t p0 = list.row(2 * k).firstIndex();
        const int32_t p1 = list.row(2 * k + 1 < list.count ? 2 * k + 1 : 2 * k).firstIndex();
        const uint8_t* pair = src + 4 * (p0 >> 1);
        uint8_t out[4];
        out[O.u] = pair[O.u];
        out[O.v] = pair[O.v];
        out[O.y0] = Luma<O>(src, p0);
        out[O.y1] = Luma<O>(src, p1);
        PutPair(dst, k, out);
    }
}

}  // namespace
}  // namespace iscl
