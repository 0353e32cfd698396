// The colour space converter's pixel-format classification.
#pragma once

#include <cstdint>

namespace Oru {

enum class FormatCode : uint32_t {
    Rgb32 = 0,                // 32-bit B, G, R, A; full-range levels and clamps
    Uyva = 1,                 // 32-bit Cb, Y, Cr, A
    Uyvy = 2,                 // packed 4:2:2 Cb, Y0, Cr, Y1
    Rgb32Clamped = 3,         // full-range levels, clamps narrower than full range
    Rgb32StudioClamped = 4,   // levels and clamps narrower than full range
    Rgb32Studio = 5,          // studio levels, full-range clamps
    Yuv420p = 6,              // planar 4:2:0, progressive chroma
    Yuv422p = 7,              // planar 4:2:2
    Yuv420pInterlaced = 8,    // planar 4:2:0, chroma rows alternate between the fields
    Yuv411p = 9,              // planar 4:1:1
    Rgb24 = 10,               // 24-bit B, G, R
    Yuy2 = 11,                // packed 4:2:2 Y0, Cb, Y1, Cr
    Yuv422Block = 12,         // Y plane; chroma in runs of 8 Cb then 8 Cr bytes per 16 pixels
    Yuva = 13,                // 32-bit Y, Cb, Cr, A
    Rgb32Premul = 14,
    UyvaPremul = 15,
    UyvyAlphaPremul = 16,
    UyvyAlpha = 17,           // 4:2:2 colour plane (plane 0) and 8-bit alpha plane (plane 3)
    UyvyMono = 18,
    UyvyAlphaMono = 19,
    Rgb32PremulDesc2 = 20,
    Uyv24 = 21,               // 24-bit Cb, Y, Cr
    UyvyAlphaPremulMono = 22,
    YuvaPremul = 23,
    Yuv24 = 24,               // 24-bit Y, Cb, Cr
    Single8 = 25,             // one 8-bit component per pixel
    Unsupported = 100,
};

}  // namespace Oru
