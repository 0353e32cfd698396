/*
 * Rearranges the bytes of one row, pixel by pixel, over [begin, end). The index counts from the
 * start of the row and the plane pointers are not advanced, so a call can take up a row where
 * another loop stopped. The routines thus serve both as whole-row kernels below SSE2 and as the
 * tail of the SSE2 loops. They keep no state between calls.
 */
#include <cstring>

#include "imaging/colorconv/scalar_rows.h"
#include "imaging/colorconv/simd/layout_rows.h"

namespace Oru::layout_rows {

MIVO_COLOR_ROW(Copy32_scalar) {
    (void)a;
    // Widening to size_t before the multiplication keeps the byte offset from wrapping at 32 bits.
    std::memcpy(out.p[0] + 4 * size_t(begin), in.p[0] + 4 * size_t(begin), 4 * size_t(end - begin));
}

MIVO_COLOR_ROW(UyvyToYuy2_scalar) {
    (void)a;
    for (uint32_t x = begin; x < end; ++x) {
        // Clearing the low bit finds the word a pixel shares with its neighbour: pixels 4 and 5
        // both give offset 8.
        const uint8_t* s = in.p[0] + 2 * (x & ~1u);
        uint8_t* d = out.p[0] + 2 * (x & ~1u);
        // Source and destination must be separate memory: d[0] is written before s[0] is read, and
        // the second pixel of a pair repeats the exchange.
        d[0] = s[1];
        d[1] = s[0];
        d[2] = s[3];
        d[3] = s[2];
    }
}

MIVO_COLOR_ROW(UyvaToUyvy_scalar) { rows::UyvaToUyvy(in, out, begin, end, a); }

MIVO_COLOR_ROW(UyvyToUyva_scalar) {
    for (uint32_t x = begin; x < end; ++x) {
        const uint8_t* s = in.p[0] + 2 * (x & ~1u);
        uint8_t* d = out.p[0] + 4 * x;
        d[0] = s[0];
        d[1] = s[(x & 1) ? 3 : 1];
        d[2] = s[2];
        d[3] = a.alpha;
    }
}

MIVO_COLOR_ROW(Rgb32ToRgb24_scalar) {
    (void)a;
    for (uint32_t x = begin; x < end; ++x) std::memcpy(out.p[0] + 3 * x, in.p[0] + 4 * x, 3);
}

MIVO_COLOR_ROW(Rgb24ToRgb32_scalar) {
    for (uint32_t x = begin; x < end; ++x) {
        uint8_t* d = out.p[0] + 4 * x;
        std::memcpy(d, in.p[0] + 3 * x, 3);
        d[3] = a.alpha;
    }
}

MIVO_COLOR_ROW(ForceMonoChroma_scalar) {
    (void)a;
    for (uint32_t x = begin; x < end; ++x) {
        const uint8_t* s = in.p[0] + 2 * (x & ~1u);
        uint8_t* d = out.p[0] + 2 * (x & ~1u);
        if (x & 1) {
            d[3] = s[3];
        } else {
            const uint8_t y = s[1];
            d[0] = 128;
            d[1] = y;
            d[2] = 128;
        }
    }
}

MIVO_COLOR_ROW(UyvyToYuv422_scalar) {
    (void)a;
    for (uint32_t x = begin; x < end; ++x) {
        const uint8_t* s = in.p[0] + 2 * (x & ~1u);
        out.p[0][x] = s[(x & 1) ? 3 : 1];
        if (!(x & 1)) {
            // Only even pixels write chroma, at half their index: pixel 4 writes entry 2.
            out.p[1][x / 2] = s[0];
            out.p[2][x / 2] = s[2];
        }
    }
}

MIVO_COLOR_ROW(UyvyToYuv420_scalar) {
    (void)a;
    for (uint32_t x = begin; x < end; ++x) {
        const uint8_t* s = in.p[0] + 2 * (x & ~1u);
        const uint8_t* t = in.p[1] ? in.p[1] + 2 * (x & ~1u) : s;  // a missing second line repeats the first
        const int luma = (x & 1) ? 3 : 1;
        out.p[0][x] = s[luma];
        // A null out.p[1] means there is no second luma row to fill.
        if (out.p[1]) out.p[1][x] = t[luma];
        if (!(x & 1)) {
            // The sum is formed as int, so 255 + 254 does not overflow and gives 254. When t is s
            // the mean is the line's own value.
            out.p[2][x / 2] = uint8_t((s[0] + t[0]) >> 1);
            out.p[3][x / 2] = uint8_t((s[2] + t[2]) >> 1);
        }
    }
}

MIVO_COLOR_ROW(Yuv422ToUyvy_scalar) {
    (void)a;
    for (uint32_t x = begin; x < end; ++x) {
        uint8_t* d = out.p[0] + 2 * (x & ~1u);
        if (x & 1) {
            d[3] = in.p[0][x];
        } else {
            d[0] = in.p[1][x / 2];
            d[1] = in.p[0][x];
            d[2] = in.p[2][x / 2];
        }
    }
}

}  // namespace Oru::layout_rows
