// Row kernels and the one plane-level wrapper that drives them.
//
// A row kernel converts pixels [begin, end) of the rows one step of a conversion touches. It knows
// nothing of pitches, bottom-up images, plane layouts or heights: RunRows owns those. `end` is the
// width of the region or, when a kernel runs its body over whole groups and leaves the rest to a
// tail routine, the end of the last whole group; `begin` is 0 or the start of the tail. Kernels
// that work on pixel pairs (or groups of four) get begin on a pair (group) boundary.
#pragma once

#include <cstdint>

#include "imaging/colorconv/format_code.h"

namespace Oru {

struct SimdParameterBlock;

// One side of a conversion: first-row address and signed pitch of up to four planes (Y, Cb, Cr,
// alpha; packed formats use plane 0, the 4:2:2:4 formats planes 0 and 3, the block layout planes
// 0, 1 and 2 with Cb and Cr in planes 1 and 2).
struct PlaneSet {
    uint8_t* plane[4];
    int32_t pitch[4];
};

// A packed image: plane 0 only.
inline PlaneSet PackedPlanes(const uint8_t* p, int32_t pitch) {
    return {{const_cast<uint8_t*>(p), nullptr, nullptr, nullptr}, {pitch, 0, 0, 0}};
}
// A planar side given by the converter's plane and pitch tables (Y, Cb, Cr).
inline PlaneSet PlanarPlanes(uint8_t* const* planes, const int32_t* pitches) {
    return {{planes[0], planes[1], planes[2], nullptr}, {pitches[0], pitches[1], pitches[2], 0}};
}
// A 4:2:2:4 side: colour plane and alpha plane.
inline PlaneSet ColourAlphaPlanes(const uint8_t* colour, int32_t colourPitch, const uint8_t* alpha,
                                  int32_t alphaPitch) {
    return {{const_cast<uint8_t*>(colour), nullptr, nullptr, const_cast<uint8_t*>(alpha)},
            {colourPitch, 0, 0, alphaPitch}};
}

// The rows of one step, already addressed. Which row sits in which slot is the geometry's (below).
// A slot the step does not have (a row past the height, a plane not used) is null.
struct RowIn {
    const uint8_t* p[4];
};
struct RowOut {
    uint8_t* p[4];
};

// Everything a row kernel takes besides its rows.
struct RowArgs {
    const double* matrix = nullptr;   // 16 doubles, m[4 i + j]
    const double* offsets = nullptr;  // pre 0..3, post 0..3
    const SimdParameterBlock* block = nullptr;
    uint8_t alpha = 255;              // the converter's constant alpha
    uint32_t plus = 0;                // plus function
    FormatCode source = FormatCode::Rgb32;
    bool integerSse = false;          // which of a SIMD kernel's two loops the bytes follow
};

using RowFn = void (*)(const RowIn& in, const RowOut& out, uint32_t begin, uint32_t end, const RowArgs& args);
// Declares or defines a row kernel with that one signature.
#define MIVO_COLOR_ROW(name) \
    void name(const RowIn& in, const RowOut& out, uint32_t begin, uint32_t end, const RowArgs& a)

// A body over whole groups of `step` pixels and a tail for the rest of the row (at the same
// offsets). A step of 0 or 1 runs the body over the whole row.
struct RowKernel {
    RowFn body;
    uint32_t step = 1;
    RowFn tail = nullptr;
};

// How the steps of a conversion map rows of the planes to slots.
enum class RowGeometry : uint8_t {
    // One step per line y: slot i holds row y of plane i, on both sides.
    Lines,
    // Planar 4:2:0 source: slot 0 row y of plane 0, slots 1 and 2 row y / 2 of planes 1 and 2.
    Chroma420,
    // Planar 4:2:0 source with interlaced chroma: slots 1 and 2 row 2 (y / 4) + (y mod 2), which
    // pairs the lines of one field; held to the last chroma row the height has.
    Chroma420Interlaced,
    // Planar 4:2:0 destination, one step per chroma row: in 0 and in 1 the two source lines,
    // out 0 and out 1 the two luma lines, out 2 and out 3 the Cb and Cr rows. Lines y, y + 1.
    LinePairs420,
    // The same with interlaced chroma: lines y and y + 2 of one field share chroma row
    // 2 (y / 4) + (y mod 2); a chroma row past those the height has is not given.
    LinePairs420Interlaced,
};

// Geometry and the planes each side uses (bit i: plane i).
struct RowForm {
    RowGeometry geometry;
    uint8_t sourcePlanes;
    uint8_t destinationPlanes;
    // True when a side uses a plane other than plane 0.
    constexpr bool UsesExtraPlanes() const { return ((sourcePlanes | destinationPlanes) & ~1u) != 0; }
};

namespace forms {
inline constexpr RowForm kPacked{RowGeometry::Lines, 0x1, 0x1};
inline constexpr RowForm kAlphaIn{RowGeometry::Lines, 0x9, 0x1};
inline constexpr RowForm kAlphaOut{RowGeometry::Lines, 0x1, 0x9};
inline constexpr RowForm kAlphaBoth{RowGeometry::Lines, 0x9, 0x9};
inline constexpr RowForm kPlanarSource{RowGeometry::Lines, 0x7, 0x1};
inline constexpr RowForm kPlanarDestination{RowGeometry::Lines, 0x1, 0x7};
inline constexpr RowForm kPlanar420Source{RowGeometry::Chroma420, 0x7, 0x1};
inline constexpr RowForm kPlanar420InterlacedSource{RowGeometry::Chroma420Interlaced, 0x7, 0x1};
inline constexpr RowForm kPlanar420Destination{RowGeometry::LinePairs420, 0x1, 0x7};
inline constexpr RowForm kPlanar420InterlacedDestination{RowGeometry::LinePairs420Interlaced, 0x1, 0x7};
}  // namespace forms

// Runs the kernel over width x height pixels. Rows are addressed with signed 64-bit offsets, so
// negative pitches walk bottom-up images; nothing outside the planes' rows is addressed.
void RunRows(const RowKernel& kernel, const RowForm& form, const PlaneSet& source, const PlaneSet& destination,
             uint32_t width, uint32_t height, const RowArgs& args);

// The one-buffer layouts of the raw-pointer conversion: the planar image is one buffer, its chroma
// planes placed after the luma plane.
enum class OneBufferLayout : uint8_t {
    None,
    // Cb at w h, Cr at w h + w h / 4, chroma pitch p / 2.
    Yuv420,
    // As Yuv420 with chroma pitch w / 2.
    Yuv420WidthPitch,
    // Cb at h p, Cr at h p + h p / 4, chroma pitch p / 2.
    Yuv420PitchOffsets,
    // Cb at h p, Cr at h p + h p / 4, chroma pitch p / 4.
    Yuv411PitchOffsets,
    // Cb at w h, Cr at w h + w h / 4, chroma pitch p / 4.
    Yuv411,
    // Cb at w h, Cr at w h + w h / 2, chroma pitch p / 2.
    Yuv422,
};
PlaneSet OneBufferPlanes(OneBufferLayout layout, const uint8_t* buffer, uint32_t width, uint32_t height,
                         int32_t pitch);
// The layouts place the chroma planes by width x height, with chroma rows of half (a quarter of)
// the pitch: they hold together only when the pitch is the width and the width (and, for 4:2:0,
// the height) divides evenly by the chroma subsampling. Otherwise planes overlap, so the
// conversion is refused.
bool OneBufferImageFits(FormatCode planarFormat, uint32_t width, uint32_t height, int32_t pitch);

}  // namespace Oru
