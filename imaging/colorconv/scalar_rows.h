// Row kernels of the scalar engines (double-precision matrix step, clamp, truncate). The plane
// kernels of scalar_kernels.h and the floating-point engine's table run them through RunRows.
//
// Slots, by form (row_frame.h): packed kernels read in 0 and write out 0; alpha-plane kernels use
// slot 3 for the alpha row; planar kernels use slots 0, 1, 2 for Y, Cb, Cr, except the 4:2:0
// writers, which take the LinePairs420 slots. A sample from outside the picture (x at or past
// `end`, a null row) repeats the last pixel (row) there is, so the chroma of an odd last column or
// row is its own; it is never written. Every pixel inside is written, the last of an odd width into
// its pair's Cb, Y0 and Cr.
#pragma once

#include <cstdint>

#include "imaging/colorconv/row_frame.h"

namespace Oru::rows {

// Packed 4:2:2 from YCbCr 4:4:4 pixels of kBytes bytes (Cb, Y, Cr at kCb, kY, kCr), the one pair rule
// of every engine and level: a pair takes its two lumas and the floored mean of its two Cb and of
// its two Cr, as from RGB it takes the chroma of its mean colour; a lone last pixel takes its own.
// `begin` is even; `pairs` is the row of 4:2:2 words.
template <int kBytes, int kCb, int kY, int kCr>
inline void PairsOf444(const uint8_t* pixels, uint8_t* pairs, uint32_t begin, uint32_t end) {
    for (uint32_t x = begin; x < end; x += 2) {
        const uint8_t* p = pixels + kBytes * x;
        uint8_t* q = pairs + 2 * x;
        if (x + 1 < end) {
            const uint8_t* n = p + kBytes;
            q[0] = uint8_t((p[kCb] + n[kCb]) >> 1);
            q[1] = p[kY];
            q[2] = uint8_t((p[kCr] + n[kCr]) >> 1);
            q[3] = n[kY];
        } else {
            q[0] = p[kCb], q[1] = p[kY], q[2] = p[kCr];
        }
    }
}

// Copies and fills.
MIVO_COLOR_ROW(Copy32);              // 32-bit units
MIVO_COLOR_ROW(CopyPairs);           // 4:2:2 words: pixels [begin, end) are words begin / 2 .. end / 2
MIVO_COLOR_ROW(CopyBytes);
MIVO_COLOR_ROW(Copy24);
MIVO_COLOR_ROW(CopyPairsAndAlpha);   // colour words and the alpha bytes of slot 3
MIVO_COLOR_ROW(CopyPairsFillAlpha);  // colour words; out 3 filled with the alpha byte

// Packed formats.
MIVO_COLOR_ROW(Packed32);            // matrix step, or the plus function for the clamped sources
MIVO_COLOR_ROW(UyvyToRgb32);
MIVO_COLOR_ROW(Yuy2ToRgb32);
MIVO_COLOR_ROW(UyvyToRgb24);
MIVO_COLOR_ROW(Yuy2ToRgb24);
MIVO_COLOR_ROW(Rgb32ToUyvy);
MIVO_COLOR_ROW(Rgb24ToUyvy);
MIVO_COLOR_ROW(Rgb24ToYuy2);
MIVO_COLOR_ROW(Rgb32ToYuva);
MIVO_COLOR_ROW(Rgb24ToRgb32);
MIVO_COLOR_ROW(Rgb32ToRgb24);
MIVO_COLOR_ROW(Uyv24ToUyvy);
MIVO_COLOR_ROW(UyvyToUyva);
MIVO_COLOR_ROW(UyvaToUyvy);
MIVO_COLOR_ROW(UyvyToYuva);
MIVO_COLOR_ROW(UyvyToYuv24);
MIVO_COLOR_ROW(Yuv24ToUyvy);
MIVO_COLOR_ROW(UyvyToYuy2);          // the byte exchange of whole pairs; an odd last pixel differs by direction
MIVO_COLOR_ROW(Yuy2ToUyvy);

// Planar formats.
MIVO_COLOR_ROW(Yuv420ToRgb32);       // chroma column x / 2 (the geometry picks the chroma row)
MIVO_COLOR_ROW(Yuv411ToRgb32);       // chroma column x / 4
MIVO_COLOR_ROW(Rgb32ToYuv420);       // LinePairs420 slots
MIVO_COLOR_ROW(Rgb32ToYuv411);
MIVO_COLOR_ROW(Rgb32ToYuv422Block);
MIVO_COLOR_ROW(UyvyToYuv422);
MIVO_COLOR_ROW(UyvyToYuv420);        // LinePairs420 slots
MIVO_COLOR_ROW(UyvyToYuv422Block);
MIVO_COLOR_ROW(Yuv422BlockToUyvy);

// Alpha planes and premultiplied colour.
MIVO_COLOR_ROW(UyvyAlphaToUyva);
MIVO_COLOR_ROW(UyvaToUyvyAlpha);
MIVO_COLOR_ROW(YuvaToUyvyAlpha);
MIVO_COLOR_ROW(UyvyAlphaToYuva);
MIVO_COLOR_ROW(UyvyAlphaPremulToYuva);
MIVO_COLOR_ROW(UyvyAlphaToYuvaPremul);
MIVO_COLOR_ROW(UyvyToYuvaPremul);
MIVO_COLOR_ROW(Rgb32ToYuvaPremul);
MIVO_COLOR_ROW(UyvyAlphaToRgb32);
MIVO_COLOR_ROW(UyvyAlphaToRgb32Premul);
MIVO_COLOR_ROW(UyvyAlphaPremulToRgb32);
MIVO_COLOR_ROW(Rgb32ToUyvyAlpha);
MIVO_COLOR_ROW(Rgb32ToUyvyAlphaPremul);
MIVO_COLOR_ROW(Rgb32PremulToUyvyAlpha);
MIVO_COLOR_ROW(ShapeRgb32);
MIVO_COLOR_ROW(UnshapeRgb32);
MIVO_COLOR_ROW(ShapeUyvyAlpha);      // out 3, when given, receives a copy of the alpha row
MIVO_COLOR_ROW(UnshapeUyvyAlpha);


}  // namespace Oru::rows
