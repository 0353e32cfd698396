// Scalar kernels of the planar formats, per-plane and one-buffer forms.
#include "imaging/colorconv/conversion_matrix.h"
#include "imaging/colorconv/kernel_util.h"
#include "imaging/colorconv/scalar_kernels.h"
#include "imaging/colorconv/scalar_rows.h"

namespace Oru {

using namespace kernel;

namespace rows {

namespace {

// One row of luma with the chroma row already chosen for it; sharing chroma between lines is left
// to the form given to RunRows. The shift is the base-2 logarithm of how many pixels share a
// sample across.
template <uint32_t kChromaShift>
void PlanarToRgb32(const RowIn& in, const RowOut& out, uint32_t begin, uint32_t end, const RowArgs& a) {
    const uint8_t* Y = in.p[0];
    const uint8_t* U = in.p[1];
    const uint8_t* V = in.p[2];
    for (uint32_t x = begin; x < end; ++x) {
        // With a shift of 1, pixel 5 uses chroma sample 2; with a shift of 2 it uses sample 1. The
        // index comes from x itself, so begin need not start a group.
        const uint32_t c = x >> kChromaShift;
        Store32(out.p[0] + 4 * x, MatrixStep(Word(U[c], Y[x], V[c], a.alpha), a.matrix, a.offsets));
    }
}

// A missing RGB pixel repeats the last one there is: past the row the row's last pixel, a row past
// the height the row before it (`above`), so that the chroma of an odd last column or row is its own.
inline uint32_t RgbAt(const uint8_t* row, uint32_t x, uint32_t end, const uint8_t* above = nullptr) {
    if (!row) row = above;
    // For end 5, a request for pixel 5 or later reads pixel 4. The range must not be empty, which
    // holds in the loops below because they call this with begin less than end.
    return Load32(row + 4 * (x < end ? x : end - 1));
}

// The 4:2:2 block layout: per 16 pixels 8 Cb bytes, then (in the Cr plane) 8 Cr bytes.
inline uint32_t BlockCb(uint32_t x) { return (x & ~15u) + ((x / 2) % 8); }
// For pixel 18 the Cb offset is 16 + 9 % 8 = 17 and the Cr offset is 25. Every group of 16 offsets
// thus splits into a lower half for Cb and an upper half for Cr, and the two never collide.
inline uint32_t BlockCr(uint32_t x) { return BlockCb(x) + 8; }

}  // namespace

// Serves the progressive and interlaced conversions alike, since they differ in which chroma row
// goes with a luma row and not in the work within a row.
MIVO_COLOR_ROW(Yuv420ToRgb32) { PlanarToRgb32<1>(in, out, begin, end, a); }
// Groups of four pixels share one chroma sample; pixels past the width are not written.
MIVO_COLOR_ROW(Yuv411ToRgb32) { PlanarToRgb32<2>(in, out, begin, end, a); }

// 2x2 blocks: each pixel writes its own Y, the block the floored mean of its four Cb and Cr.
MIVO_COLOR_ROW(Rgb32ToYuv420) {
    // Blocks start at x and chroma goes to x / 2, so begin must be even. An odd end still produces
    // a chroma sample for its last column.
    for (uint32_t x = begin; x < end; x += 2) {
        uint32_t cb = 0, cr = 0;
        for (int line = 0; line < 2; ++line)
            for (uint32_t xx = x; xx < x + 2; ++xx) {
                // Missing pixels are replaced, not skipped, so four samples are summed in every
                // block and the shift by 2 stays a true mean. With no second line, the first line
                // counts twice and its mean is unchanged.
                const uint32_t r = MatrixStep(RgbAt(in.p[line], xx, end, in.p[0]), a.matrix, a.offsets);
                cb += Byte(r, 0);
                cr += Byte(r, 2);
                // Luma is stored for real pixels alone: the repeated column fails xx < end, and an
                // absent second output row is a null pointer.
                if (xx < end && out.p[line]) out.p[line][xx] = uint8_t(Byte(r, 1));
            }
        // Output rows 0 and 1 are luma, 2 is Cb and 3 is Cr. The one null test covers both chroma
        // rows, so they have to be present or absent together.
        if (out.p[2]) {
            // Four bytes add up to at most 1020, so the result fits a byte. Samples 100, 101, 101
            // and 101 give 403 >> 2 = 100.
            out.p[2][x / 2] = uint8_t(cb >> 2);
            out.p[3][x / 2] = uint8_t(cr >> 2);
        }
    }
}

// Averages chroma across four pixels of a single line, without any vertical mean.
MIVO_COLOR_ROW(Rgb32ToYuv411) {
    for (uint32_t x = begin; x < end; x += 4) {
        uint32_t cb = 0, cr = 0;
        for (uint32_t k = 0; k < 4; ++k) {
            // At width 5 the second group reads pixel 4 four times, so its chroma is that pixel's
            // own, while luma is stored once.
            const uint32_t r = MatrixStep(RgbAt(in.p[0], x + k, end), a.matrix, a.offsets);
            cb += Byte(r, 0);
            cr += Byte(r, 2);
            if (x + k < end) out.p[0][x + k] = uint8_t(Byte(r, 1));
        }
        out.p[1][x / 4] = uint8_t(cb >> 2);
        out.p[2][x / 4] = uint8_t(cr >> 2);
    }
}

// Chroma is averaged over two pixels as in a packed pair, but lands at block offsets instead of x
// / 2. Even an odd last pixel writes both chroma bytes, since q then repeats p.
MIVO_COLOR_ROW(Rgb32ToYuv422Block) {
    for (uint32_t x = begin; x < end; x += 2) {
        const uint32_t p = MatrixStep(RgbAt(in.p[0], x, end), a.matrix, a.offsets);
        const uint32_t q = MatrixStep(RgbAt(in.p[0], x + 1, end), a.matrix, a.offsets);
        out.p[0][x] = uint8_t(Byte(p, 1));
        if (x + 1 < end) out.p[0][x + 1] = uint8_t(Byte(q, 1));
        // The floored mean of two samples goes to the lower half of the 16-byte block; Cr goes to
        // the same slot in the upper half.
        out.p[1][BlockCb(x)] = uint8_t((Byte(p, 0) + Byte(q, 0)) >> 1);
        out.p[2][BlockCr(x)] = uint8_t((Byte(p, 2) + Byte(q, 2)) >> 1);
    }
}

// Separates the bytes without changing a value. Chroma is already at half width, so nothing is
// averaged.
MIVO_COLOR_ROW(UyvyToYuv422) {
    (void)a;
    for (uint32_t x = begin; x < end; x += 2) {
        // x is even here and a pair takes four bytes, so 2 * x is the start of its word.
        const uint8_t* p = in.p[0] + 2 * x;
        out.p[0][x] = p[1];
        // The fourth byte of an odd last pair is neither read nor written, so the source row may
        // end after three bytes.
        if (x + 1 < end) out.p[0][x + 1] = p[3];
        out.p[1][x / 2] = p[0];
        out.p[2][x / 2] = p[2];
    }
}

// Two lines into one chroma row: the vertical mean, floored; a missing second line repeats the
// first and writes no Y. An odd last pixel gets its luma and its pair's chroma.
MIVO_COLOR_ROW(UyvyToYuv420) {
    (void)a;
    for (uint32_t x = begin; x < end; x += 2) {
        // Decides once per pair whether a second pixel exists; both lines share the answer because
        // they have the same width.
        const bool whole = x + 1 < end;
        const uint8_t* p = in.p[0] + 2 * x;
        // Pointing q at the first line makes the vertical mean return that line's chroma, as (c +
        // c) >> 1 is c, so the averaging needs no separate case.
        const uint8_t* q = in.p[1] ? in.p[1] + 2 * x : p;
        out.p[0][x] = p[1];
        if (whole) out.p[0][x + 1] = p[3];
        if (out.p[1]) {
            out.p[1][x] = q[1];
            if (whole) out.p[1][x + 1] = q[3];
        }
        // Chroma can be skipped for a call while luma is still written. The test on Cb's row
        // stands for Cr's as well.
        if (out.p[2]) {
            // The two bytes are added as ints, so the sum cannot wrap: 200 and 203 give 403 >> 1 =
            // 201.
            out.p[2][x / 2] = uint8_t((p[0] + q[0]) >> 1);
            out.p[3][x / 2] = uint8_t((p[2] + q[2]) >> 1);
        }
    }
}

// An odd last pixel carries its pair's chroma and no Y1.
MIVO_COLOR_ROW(UyvyToYuv422Block) {
    (void)a;
    for (uint32_t x = begin; x < end; x += 2) {
        const uint8_t* p = in.p[0] + 2 * x;
        out.p[0][x] = p[1];
        if (x + 1 < end) out.p[0][x + 1] = p[3];
        // Takes chroma unchanged from the pair and uses the same offsets as Yuv422BlockToUyvy, so
        // whole pairs survive a round trip exactly. Changing the block layout means changing both
        // directions.
        out.p[1][BlockCb(x)] = p[0];
        out.p[2][BlockCr(x)] = p[2];
    }
}

// The inverse of UyvyToYuv422Block: both chroma bytes and the luma are collected from three planes
// into one word.
MIVO_COLOR_ROW(Yuv422BlockToUyvy) {
    (void)a;
    for (uint32_t x = begin; x < end; x += 2) {
        uint8_t* p = out.p[0] + 2 * x;
        p[0] = in.p[1][BlockCb(x)];
        p[1] = in.p[0][x];
        p[2] = in.p[2][BlockCr(x)];
        // For an odd width the last word gets three bytes, and its fourth keeps the destination's
        // old content.
        if (x + 1 < end) p[3] = in.p[0][x + 1];
    }
}

}  // namespace rows

namespace {

// Alpha is not set, so the planar-to-RGB rows pass the RowArgs default through MatrixStep as the
// fourth byte. Both pointers refer to the caller's arrays, which must outlive the run.
RowArgs MatrixArgs(const double* m, const double* o) {
    RowArgs a;
    a.matrix = m;
    a.offsets = o;
    return a;
}

}  // namespace

// The row function handles one line of pixels; the form tells RunRows how the three source planes
// are paired with it, and the planes carry separate pitches.
void ConvertYuv420pToRgb32Scalar(PlaneTable src, uint8_t* dst, uint32_t w, uint32_t h, PitchTable sp, int32_t dp,
                                 const double* m, const double* o) {
    RunRows({rows::Yuv420ToRgb32}, forms::kPlanar420Source, PlanarPlanes(src, sp), PackedPlanes(dst, dp), w, h,
            MatrixArgs(m, o));
}
// Differs from the progressive conversion in the form alone, so a change to the pixel arithmetic
// in the row function affects both.
void ConvertYuv420pInterlacedToRgb32Scalar(PlaneTable src, uint8_t* dst, uint32_t w, uint32_t h, PitchTable sp,
                                           int32_t dp, const double* m, const double* o) {
    RunRows({rows::Yuv420ToRgb32}, forms::kPlanar420InterlacedSource, PlanarPlanes(src, sp), PackedPlanes(dst, dp),
            w, h, MatrixArgs(m, o));
}
// Uses the plain planar form instead of a 4:2:0 one, because 4:1:1 reduces chroma across the row
// and not between lines.
void ConvertYuv411pToRgb32Scalar(PlaneTable src, uint8_t* dst, uint32_t w, uint32_t h, PitchTable sp, int32_t dp,
                                 const double* m, const double* o) {
    RunRows({rows::Yuv411ToRgb32}, forms::kPlanarSource, PlanarPlanes(src, sp), PackedPlanes(dst, dp), w, h,
            MatrixArgs(m, o));
}
// The 4:2:0 destination form goes with a row function that takes two input lines and up to four
// output rows, so the two must be changed together.
void ConvertRgb32ToYuv420pScalar(const uint8_t* src, PlaneTable dst, uint32_t w, uint32_t h, int32_t sp,
                                 PitchTable dp, const double* m, const double* o) {
    RunRows({rows::Rgb32ToYuv420}, forms::kPlanar420Destination, PackedPlanes(src, sp), PlanarPlanes(dst, dp), w, h,
            MatrixArgs(m, o));
}
void ConvertRgb32ToYuv420pInterlacedScalar(const uint8_t* src, PlaneTable dst, uint32_t w, uint32_t h, int32_t sp,
                                           PitchTable dp, const double* m, const double* o) {
    RunRows({rows::Rgb32ToYuv420}, forms::kPlanar420InterlacedDestination, PackedPlanes(src, sp),
            PlanarPlanes(dst, dp), w, h, MatrixArgs(m, o));
}
void ConvertRgb32ToYuv411pScalar(const uint8_t* src, PlaneTable dst, uint32_t w, uint32_t h, int32_t sp,
                                 PitchTable dp, const double* m, const double* o) {
    RunRows({rows::Rgb32ToYuv411}, forms::kPlanarDestination, PackedPlanes(src, sp), PlanarPlanes(dst, dp), w, h,
            MatrixArgs(m, o));
}
void ConvertRgb32ToYuv422BlockScalar(const uint8_t* src, PlaneTable dst, uint32_t w, uint32_t h, int32_t sp,
                                     PitchTable dp, const double* m, const double* o) {
    RunRows({rows::Rgb32ToYuv422Block}, forms::kPlanarDestination, PackedPlanes(src, sp), PlanarPlanes(dst, dp), w,
            h, MatrixArgs(m, o));
}
// Empty arguments are enough because this row moves bytes and reads neither matrix nor alpha. The
// same holds for the other UYVY conversions in this group.
void ConvertUyvyToYuv422pScalar(const uint8_t* src, PlaneTable dst, uint32_t w, uint32_t h, int32_t sp,
                                PitchTable dp) {
    RunRows({rows::UyvyToYuv422}, forms::kPlanarDestination, PackedPlanes(src, sp), PlanarPlanes(dst, dp), w, h, {});
}
// Needs the 4:2:0 form although no matrix is involved, since the row averages chroma over two
// lines.
void ConvertUyvyToYuv420pScalar(const uint8_t* src, PlaneTable dst, uint32_t w, uint32_t h, int32_t sp,
                                PitchTable dp) {
    RunRows({rows::UyvyToYuv420}, forms::kPlanar420Destination, PackedPlanes(src, sp), PlanarPlanes(dst, dp), w, h,
            {});
}
void ConvertUyvyToYuv422BlockScalar(const uint8_t* src, PlaneTable dst, uint32_t w, uint32_t h, int32_t sp,
                                    PitchTable dp) {
    RunRows({rows::UyvyToYuv422Block}, forms::kPlanarDestination, PackedPlanes(src, sp), PlanarPlanes(dst, dp), w, h,
            {});
}
void ConvertYuv422BlockToUyvyScalar(PlaneTable src, uint8_t* dst, uint32_t w, uint32_t h, PitchTable sp,
                                    int32_t dp) {
    RunRows({rows::Yuv422BlockToUyvy}, forms::kPlanarSource, PlanarPlanes(src, sp), PackedPlanes(dst, dp), w, h, {});
}

// One-buffer forms: the planar side's planes follow one another in the one buffer.
void ConvertYuv420pToRgb32OneBufferScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp,
                                          int32_t dp, const double* m, const double* o) {
    RunRows({rows::Yuv420ToRgb32}, forms::kPlanar420Source, OneBufferPlanes(OneBufferLayout::Yuv420, src, w, h, sp),
            PackedPlanes(dst, dp), w, h, MatrixArgs(m, o));
}
// Reads the same one-buffer layout as the progressive conversion; interlacing is expressed by the
// form and not by where the planes start.
void ConvertYuv420pInterlacedToRgb32OneBufferScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h,
                                                    int32_t sp, int32_t dp, const double* m, const double* o) {
    RunRows({rows::Yuv420ToRgb32}, forms::kPlanar420InterlacedSource,
            OneBufferPlanes(OneBufferLayout::Yuv420, src, w, h, sp), PackedPlanes(dst, dp), w, h, MatrixArgs(m, o));
}
// OneBufferPlanes receives the size and pitch as well as the buffer, as one base pointer has to
// yield all the planes. The layout named here is not the one the reading direction uses.
void ConvertRgb32ToYuv420pOneBufferScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp,
                                          int32_t dp, const double* m, const double* o) {
    RunRows({rows::Rgb32ToYuv420}, forms::kPlanar420Destination, PackedPlanes(src, sp),
            OneBufferPlanes(OneBufferLayout::Yuv420WidthPitch, dst, w, h, dp), w, h, MatrixArgs(m, o));
}
// This takes a different layout constant from the progressive writer above, so form and layout
// both have to be kept when one of the two is copied or merged.
void ConvertRgb32ToYuv420pInterlacedOneBufferScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h,
                                                    int32_t sp, int32_t dp, const double* m, const double* o) {
    RunRows({rows::Rgb32ToYuv420}, forms::kPlanar420InterlacedDestination, PackedPlanes(src, sp),
            OneBufferPlanes(OneBufferLayout::Yuv420PitchOffsets, dst, w, h, dp), w, h, MatrixArgs(m, o));
}
void ConvertRgb32ToYuv411pOneBufferScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp,
                                          int32_t dp, const double* m, const double* o) {
    RunRows({rows::Rgb32ToYuv411}, forms::kPlanarDestination, PackedPlanes(src, sp),
            OneBufferPlanes(OneBufferLayout::Yuv411PitchOffsets, dst, w, h, dp), w, h, MatrixArgs(m, o));
}
void ConvertUyvyToYuv422pOneBufferScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp,
                                         int32_t dp) {
    RunRows({rows::UyvyToYuv422}, forms::kPlanarDestination, PackedPlanes(src, sp),
            OneBufferPlanes(OneBufferLayout::Yuv422, dst, w, h, dp), w, h, {});
}
// Shares its destination layout with the progressive RGB conversion to 4:2:0, so both describe
// their output planes in the same way for equal size and pitch.
void ConvertUyvyToYuv420pOneBufferScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp,
                                         int32_t dp) {
    RunRows({rows::UyvyToYuv420}, forms::kPlanar420Destination, PackedPlanes(src, sp),
            OneBufferPlanes(OneBufferLayout::Yuv420WidthPitch, dst, w, h, dp), w, h, {});
}

}  // namespace Oru
