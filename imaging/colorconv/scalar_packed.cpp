// Scalar kernels of the packed formats, the fixed-point kernel, copies and fills.
#include "imaging/colorconv/conversion_matrix.h"
#include "imaging/colorconv/kernel_util.h"
#include "imaging/colorconv/scalar_kernels.h"
#include "imaging/colorconv/scalar_rows.h"

namespace Oru {

using namespace kernel;

namespace rows {

// The row's range counts 32-bit words, whatever those words hold: CopyPixelRows32 passes its word
// count as the width. memmove keeps the bytes right even when the source and destination rows
// overlap.
MIVO_COLOR_ROW(Copy32) {
    (void)a;
    // Widening to size_t comes before the multiplication, so a large pixel index cannot wrap in 32
    // bits.
    std::memmove(out.p[0] + 4 * size_t(begin), in.p[0] + 4 * size_t(begin), 4 * size_t(end - begin));
}

// An odd last pixel's pair gives its Cb, Y0 and Cr; the second luma lies outside the picture.
MIVO_COLOR_ROW(CopyPairs) {
    (void)a;
    // The range counts pixels but the copy works in 4-byte pairs. For begin 0 and end 5, first is
    // 0 and last is 2: two whole pairs make 8 bytes, and the odd fifth pixel is left to the 3-byte
    // copy at offset 8.
    const size_t first = begin / 2, last = end / 2;
    std::memmove(out.p[0] + 4 * first, in.p[0] + 4 * first, 4 * (last - first));
    if (end & 1) std::memmove(out.p[0] + 4 * last, in.p[0] + 4 * last, 3);
}

// Here begin and end count bytes, not pixels, since CopyByteRows passes its byte count as the
// width.
MIVO_COLOR_ROW(CopyBytes) {
    (void)a;
    std::memmove(out.p[0] + begin, in.p[0] + begin, end - begin);
}

// Three bytes per pixel are moved as one run, so the byte after the last pixel is left untouched.
MIVO_COLOR_ROW(Copy24) {
    (void)a;
    std::memmove(out.p[0] + 3 * size_t(begin), in.p[0] + 3 * size_t(begin), 3 * size_t(end - begin));
}

// The pairs lie in plane 0 and the alpha in plane 3, at one byte per pixel. An odd width therefore
// needs no special case for alpha: five pixels take five alpha bytes but 11 bytes of pairs.
MIVO_COLOR_ROW(CopyPairsAndAlpha) {
    CopyPairs(in, out, begin, end, a);
    std::memmove(out.p[3] + begin, in.p[3] + begin, end - begin);
}

// For a source without alpha: the pairs are copied and the row's share of plane 3 takes the
// constant from the arguments.
MIVO_COLOR_ROW(CopyPairsFillAlpha) {
    CopyPairs(in, out, begin, end, a);
    std::memset(out.p[3] + begin, a.alpha, end - begin);
}

// Two paths share this row. A source that is not one of the two clamped codes goes through
// MatrixStep and ignores `plus`; a clamped source is limited, transformed here and then adjusted
// as `plus` selects.
MIVO_COLOR_ROW(Packed32) {
    const double* m = a.matrix;
    const double* o = a.offsets;
    const uint32_t plus = a.plus;
    const bool clamped = a.source == FormatCode::Rgb32Clamped || a.source == FormatCode::Rgb32StudioClamped;
    // An unknown mode leaves the destination row unwritten. The test applies to clamped sources
    // alone, as the other path does not look at `plus`.
    if (clamped && plus > 6) return;
    const uint8_t* s = in.p[0];
    uint8_t* d = out.p[0];
    for (uint32_t x = begin; x < end; ++x) {
        // The whole pixel is loaded before anything is stored, so a row converted onto itself
        // still reads unmodified input.
        const uint32_t p = Load32(s + 4 * x);
        if (!clamped) {
            Store32(d + 4 * x, MatrixStep(p, m, o));
            continue;
        }
        double v[3];
        for (int k = 0; k < 3; ++k) {
            uint32_t c = Byte(p, k);
            // Limits the three colour bytes to 16..235 ahead of the matrix: 8 becomes 16, 240
            // becomes 235 and 100 stays. Alpha, byte 3, is not limited.
            c = c < 16 ? 16 : c > 235 ? 235 : c;
            v[k] = double(c) + o[k];
        }
        double r[4];
        // The matrix is stored in rows of four, of which the first three entries are used here.
        // Offsets 0 to 2 were added before the product and 4 to 6 are added after it. The brackets
        // fix the order of the floating-point additions; another order can round differently and
        // change an output byte.
        for (int i = 0; i < 3; ++i) r[i] = ((v[2] * m[4 * i + 2] + v[1] * m[4 * i + 1]) + v[0] * m[4 * i]) + o[4 + i];
        // Alpha skips the matrix and takes just its two offsets, o[3] and o[7]. It is not clamped
        // yet, so the modes below compute with the raw sum.
        const double alpha = double(Byte(p, 3)) + o[3] + o[7];
        r[3] = alpha;
        // Mode 0 reaches the default and keeps colour and alpha as computed. The other modes work
        // on unclamped doubles, and clamping waits until the final store.
        switch (plus) {
            case 1:
                r[3] = 255.0 - alpha;
                break;
            case 2: {
                // Mode 2 scales the colour by alpha and leaves alpha itself unchanged.
                const double k = alpha * kInv255;
                for (int i = 0; i < 3; ++i) r[i] *= k;
                break;
            }
            case 3: {
                // Mode 3 scales by the complement of alpha and also stores that complement, so an
                // alpha of 255 gives zero colour and zero alpha.
                const double k = (255.0 - alpha) * kInv255;
                for (int i = 0; i < 3; ++i) r[i] *= k;
                r[3] = 255.0 - alpha;
                break;
            }
            case 4:
            case 5: {
                // Modes 4 and 5 subtract a share of a fixed colour that grows as alpha falls; they
                // differ in the middle channel, 16 against 235. At alpha 255 the factor k is 0 and
                // the colour stays as it was. Alpha is stored unchanged in both.
                const double k = (255.0 - alpha) * kInv255;
                r[0] -= 128.0 * k;
                r[1] -= (plus == 4 ? 16.0 : 235.0) * k;
                r[2] -= 128.0 * k;
                break;
            }
            case 6:
                r[3] = 255.0;
                break;
            default:
                break;
        }
        // Clamping comes last because the offsets and the subtractions above can push a channel
        // below 0 or above 255.
        Store32(d + 4 * x, Word(ClampByte(r[0]), ClampByte(r[1]), ClampByte(r[2]), ClampByte(r[3])));
    }
}

namespace {

// 4:2:2 pair words to 32-bit or 24-bit pixels; both pixels of a pair take its chroma.
template <int kCb, int kY0, int kCr, int kY1, int kOutBytes>
void PairsToPixels(const RowIn& in, const RowOut& out, uint32_t begin, uint32_t end, uint8_t alpha,
                   const RowArgs& a) {
    const uint8_t* s = in.p[0];
    uint8_t* d = out.p[0];
    for (uint32_t x = begin; x < end; ++x) {
        // Pixel x belongs to pair x / 2. Pixel 5 reads the word at byte 8 and, being odd, takes
        // kY1; pixel 4 reads the same word and takes kY0. Because the pair is found from x, a
        // range may begin on an odd pixel.
        const uint8_t* pair = s + 4 * (x / 2);
        const uint32_t luma = pair[(x & 1) ? kY1 : kY0];
        const uint32_t r = MatrixStep(Word(pair[kCb], luma, pair[kCr], alpha), a.matrix, a.offsets);
        if (kOutBytes == 4) {
            Store32(d + 4 * x, r);
        } else {
            // Three separate byte stores keep a 24-bit row from writing past its last pixel. The
            // fourth byte of the result is dropped.
            d[3 * x] = uint8_t(r);
            d[3 * x + 1] = uint8_t(r >> 8);
            d[3 * x + 2] = uint8_t(r >> 16);
        }
    }
}

// RGB pixels to 4:2:2 pair words; an odd last pixel is its own right neighbour (the chroma of the
// last column is that pixel's, as every engine has it).
template <int kInBytes, int kCb, int kY0, int kCr, int kY1, bool kWholeWord>
void PixelsToPairs(const RowIn& in, const RowOut& out, uint32_t begin, uint32_t end, const RowArgs& a) {
    auto read = [](const uint8_t* s, uint32_t x) {
        // A 24-bit pixel is read byte by byte, so nothing past the last pixel of the row is
        // touched; its fourth byte is given as 0.
        return kInBytes == 4 ? Load32(s + 4 * x) : Word(s[3 * x], s[3 * x + 1], s[3 * x + 2], 0);
    };
    const uint8_t* s = in.p[0];
    uint8_t* d = out.p[0];
    // The loop steps by pairs and places each word at byte 2 * x, so begin has to be even: pixel 2
    // starts the word at byte 4.
    for (uint32_t x = begin; x < end; x += 2) {
        const uint32_t p = MatrixStep(read(s, x), a.matrix, a.offsets);
        // With an odd end, q repeats p, and the averages below then return p's own chroma, as (c +
        // c) >> 1 is c.
        const uint32_t q = x + 1 < end ? MatrixStep(read(s, x + 1), a.matrix, a.offsets) : p;
        uint8_t* pair = d + 2 * x;
        // The mean is floored: 101 and 104 add up to 205 and give 102.
        pair[kCb] = uint8_t((Byte(p, 0) + Byte(q, 0)) >> 1);
        pair[kY0] = uint8_t(Byte(p, 1));
        pair[kCr] = uint8_t((Byte(p, 2) + Byte(q, 2)) >> 1);
        // Without kWholeWord the last word of an odd row gets three bytes and its second luma
        // keeps whatever the destination held. With it, that byte repeats the last pixel's luma.
        if (kWholeWord || x + 1 < end) pair[kY1] = uint8_t(Byte(q, 1));
    }
}

}  // namespace

// The template numbers are byte positions in the pair word, in the order Cb, Y0, Cr, Y1. UYVY is
// 0, 1, 2, 3 and YUY2 is 1, 0, 3, 2; the last number is the output pixel size.
MIVO_COLOR_ROW(UyvyToRgb32) { PairsToPixels<0, 1, 2, 3, 4>(in, out, begin, end, a.alpha, a); }
MIVO_COLOR_ROW(Yuy2ToRgb32) { PairsToPixels<1, 0, 3, 2, 4>(in, out, begin, end, a.alpha, a); }
// Alpha is passed as 0 because the 24-bit store drops that byte.
MIVO_COLOR_ROW(UyvyToRgb24) { PairsToPixels<0, 1, 2, 3, 3>(in, out, begin, end, 0, a); }
MIVO_COLOR_ROW(Yuy2ToRgb24) { PairsToPixels<1, 0, 3, 2, 3>(in, out, begin, end, 0, a); }
MIVO_COLOR_ROW(Rgb32ToUyvy) { PixelsToPairs<4, 0, 1, 2, 3, false>(in, out, begin, end, a); }
MIVO_COLOR_ROW(Rgb24ToUyvy) { PixelsToPairs<3, 0, 1, 2, 3, false>(in, out, begin, end, a); }
// The one packing row here that completes the last word of an odd width, so it writes four bytes
// there where the UYVY rows write three.
MIVO_COLOR_ROW(Rgb24ToYuy2) { PixelsToPairs<3, 1, 0, 3, 2, true>(in, out, begin, end, a); }

// The matrix result holds Cb, Y, Cr and alpha from byte 0 upwards; exchanging the first two puts Y
// in front.
MIVO_COLOR_ROW(Rgb32ToYuva) {
    for (uint32_t x = begin; x < end; ++x) {
        const uint32_t r = MatrixStep(Load32(in.p[0] + 4 * x), a.matrix, a.offsets);
        Store32(out.p[0] + 4 * x, Word(Byte(r, 1), Byte(r, 0), Byte(r, 2), Byte(r, 3)));
    }
}

// Pixels grow from 3 to 4 bytes while x ascends, so the two rows must not share memory: storing
// pixel 0 would overwrite the first byte of pixel 1 before it is read.
MIVO_COLOR_ROW(Rgb24ToRgb32) {
    const uint8_t* s = in.p[0];
    for (uint32_t x = begin; x < end; ++x) Store32(out.p[0] + 4 * x, Word(s[3 * x], s[3 * x + 1], s[3 * x + 2], a.alpha));
}

MIVO_COLOR_ROW(Rgb32ToRgb24) {
    (void)a;
    // Output position 3 * x never runs ahead of input position 4 * x, so a row can shrink onto
    // itself. Pixel 1 then moves bytes 4 to 6 to 3 to 5, an overlap that needs memmove.
    for (uint32_t x = begin; x < end; ++x) std::memmove(out.p[0] + 3 * x, in.p[0] + 4 * x, 3);
}

MIVO_COLOR_ROW(Uyv24ToUyvy) {
    (void)a;
    PairsOf444<3, 0, 1, 2>(in.p[0], out.p[0], begin, end);
}

// Every pixel is written, the last of an odd width from the first three bytes of its pair word, so
// the bytes do not depend on which kernel the engine chose.
MIVO_COLOR_ROW(UyvyToUyva) {
    for (uint32_t x = begin; x < end; ++x) {
        const uint8_t* p = in.p[0] + 4 * (x / 2);
        // Both pixels of a pair repeat its chroma without interpolation; pixel 3 takes word 1 and
        // that word's byte 3 as luma.
        Store32(out.p[0] + 4 * x, Word(p[0], p[(x & 1) ? 3 : 1], p[2], a.alpha));
    }
}

MIVO_COLOR_ROW(UyvaToUyvy) {
    (void)a;
    PairsOf444<4, 0, 1, 2>(in.p[0], out.p[0], begin, end);
}

MIVO_COLOR_ROW(UyvyToYuva) {
    for (uint32_t x = begin; x < end; ++x) {
        const uint8_t* p = in.p[0] + 4 * (x / 2);
        // The same expansion as in UyvyToUyva, with the first two output bytes exchanged so that
        // luma leads.
        Store32(out.p[0] + 4 * x, Word(p[(x & 1) ? 3 : 1], p[0], p[2], a.alpha));
    }
}

MIVO_COLOR_ROW(UyvyToYuv24) {
    (void)a;
    uint8_t* d = out.p[0];
    for (uint32_t x = begin; x < end; ++x) {
        const uint8_t* p = in.p[0] + 4 * (x / 2);
        d[3 * x] = p[(x & 1) ? 3 : 1];
        d[3 * x + 1] = p[0];
        d[3 * x + 2] = p[2];
    }
}

MIVO_COLOR_ROW(Yuv24ToUyvy) {
    (void)a;
    // Positions 1 and 0 stand in the opposite order to Uyv24ToUyvy because luma leads in this
    // 24-bit layout, matching what UyvyToYuv24 writes.
    PairsOf444<3, 1, 0, 2>(in.p[0], out.p[0], begin, end);
}

namespace {

// Whole pairs exchange bytes 0 and 1, and 2 and 3. An odd last pixel writes its luma and its pair's
// Cb and Cr; the second luma lies outside the picture. Cr sits in byte kSourceCr of a source pair
// and goes to byte kDestinationCr.
template <int kSourceCr, int kDestinationCr>
void SwapPairs(const RowIn& in, const RowOut& out, uint32_t begin, uint32_t end) {
    uint32_t x = begin;
    for (; x + 2 <= end; x += 2) {
        const uint8_t* p = in.p[0] + 2 * x;
        // All four source bytes are gathered into one word before the store, so a whole pair can
        // be swapped in place.
        Store32(out.p[0] + 2 * x, Word(p[1], p[0], p[3], p[2]));
    }
    if (x < end) {
        const uint8_t* p = in.p[0] + 2 * x;
        uint8_t* q = out.p[0] + 2 * x;
        q[0] = p[1], q[1] = p[0], q[kDestinationCr] = p[kSourceCr];
    }
}

}  // namespace

MIVO_COLOR_ROW(UyvyToYuy2) {
    (void)a;
    // Cr moves from byte 2 to byte 3; byte 2 of an odd last output word, the second luma, stays
    // unwritten. Yuy2ToUyvy uses the reverse, 3 to 2.
    SwapPairs<2, 3>(in, out, begin, end);
}
MIVO_COLOR_ROW(Yuy2ToUyvy) {
    (void)a;
    SwapPairs<3, 2>(in, out, begin, end);
}

}  // namespace rows

namespace {

// The common way into the packed kernels: each side is described as a single plane with its own
// signed pitch, and RunRows applies the row function to the picture.
void RunPacked(RowFn row, const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
               const RowArgs& args = {}) {
    RunRows({row}, forms::kPacked, PackedPlanes(src, sp), PackedPlanes(dst, dp), w, h, args);
}

// The matrix and offsets are passed on as pointers, so the caller's arrays must stay valid while
// the rows run. The default alpha suits conversions whose rows do not use it.
RowArgs MatrixArgs(const double* m, const double* o, uint8_t alpha = 0) {
    RowArgs a;
    a.matrix = m;
    a.offsets = o;
    a.alpha = alpha;
    return a;
}

RowArgs AlphaArgs(uint8_t alpha) {
    RowArgs a;
    a.alpha = alpha;
    return a;
}

}  // namespace

void CopyPixelRows32(const uint8_t* src, uint8_t* dst, uint32_t words, uint32_t rows, int32_t sp, int32_t dp) {
    RunPacked(rows::Copy32, src, dst, words, rows, sp, dp);
}

void CopyByteRows(const uint8_t* src, uint8_t* dst, uint32_t bytes, uint32_t rows, int32_t sp, int32_t dp) {
    RunPacked(rows::CopyBytes, src, dst, bytes, rows, sp, dp);
}

// Sets `bytes` bytes in each row and leaves any padding up to the pitch alone.
void FillBytePlane(uint8_t* dst, uint32_t bytes, uint32_t rows, int32_t pitch, uint8_t value) {
    for (uint32_t y = 0; y < rows; ++y) std::memset(Row(dst, y, pitch), value, bytes);
}

// `plus` has an effect for the two clamped source codes alone. For those, a value above 6 leaves
// the destination unchanged.
void ConvertPacked32Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                           FormatCode sourceCode, uint32_t plus, const double* m, const double* o) {
    RowArgs a = MatrixArgs(m, o);
    a.source = sourceCode;
    a.plus = plus;
    RunPacked(rows::Packed32, src, dst, w, h, sp, dp, a);
}

void ConvertUyvyToRgb32Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                              uint8_t alpha, const double* m, const double* o) {
    RunPacked(rows::UyvyToRgb32, src, dst, w, h, sp, dp, MatrixArgs(m, o, alpha));
}
void ConvertYuy2ToRgb32Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                              uint8_t alpha, const double* m, const double* o) {
    RunPacked(rows::Yuy2ToRgb32, src, dst, w, h, sp, dp, MatrixArgs(m, o, alpha));
}
void ConvertUyvyToRgb24Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                              const double* m, const double* o) {
    RunPacked(rows::UyvyToRgb24, src, dst, w, h, sp, dp, MatrixArgs(m, o));
}
void ConvertYuy2ToRgb24Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                              const double* m, const double* o) {
    RunPacked(rows::Yuy2ToRgb24, src, dst, w, h, sp, dp, MatrixArgs(m, o));
}
void ConvertRgb32ToUyvyScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                              const double* m, const double* o) {
    RunPacked(rows::Rgb32ToUyvy, src, dst, w, h, sp, dp, MatrixArgs(m, o));
}
void ConvertRgb24ToUyvyScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                              const double* m, const double* o) {
    RunPacked(rows::Rgb24ToUyvy, src, dst, w, h, sp, dp, MatrixArgs(m, o));
}
// An odd width needs room for a complete last word: five pixels write 12 bytes per row, where
// ConvertRgb24ToUyvyScalar writes 11.
void ConvertRgb24ToYuy2Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                              const double* m, const double* o) {
    RunPacked(rows::Rgb24ToYuy2, src, dst, w, h, sp, dp, MatrixArgs(m, o));
}
void ConvertRgb32ToYuvaScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                              const double* m, const double* o) {
    RunPacked(rows::Rgb32ToYuva, src, dst, w, h, sp, dp, MatrixArgs(m, o));
}
void ConvertRgb24ToRgb32Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                               uint8_t alpha) {
    RunPacked(rows::Rgb24ToRgb32, src, dst, w, h, sp, dp, AlphaArgs(alpha));
}
void ConvertRgb32ToRgb24Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp) {
    RunPacked(rows::Rgb32ToRgb24, src, dst, w, h, sp, dp);
}
void ConvertUyv24ToUyvyScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp) {
    RunPacked(rows::Uyv24ToUyvy, src, dst, w, h, sp, dp);
}
void ConvertUyvyToUyvaScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                             uint8_t alpha) {
    RunPacked(rows::UyvyToUyva, src, dst, w, h, sp, dp, AlphaArgs(alpha));
}
void ConvertUyvaToUyvyScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp) {
    RunPacked(rows::UyvaToUyvy, src, dst, w, h, sp, dp);
}
void ConvertUyvyToYuvaScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                             uint8_t alpha) {
    RunPacked(rows::UyvyToYuva, src, dst, w, h, sp, dp, AlphaArgs(alpha));
}
void ConvertUyvyToYuv24Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp) {
    RunPacked(rows::UyvyToYuv24, src, dst, w, h, sp, dp);
}
void ConvertYuv24ToUyvyScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp) {
    RunPacked(rows::Yuv24ToUyvy, src, dst, w, h, sp, dp);
}
void ConvertUyvyToYuy2Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp) {
    RunPacked(rows::UyvyToYuy2, src, dst, w, h, sp, dp);
}
void ConvertYuy2ToUyvyScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp) {
    RunPacked(rows::Yuy2ToUyvy, src, dst, w, h, sp, dp);
}

// Integer counterpart of the matrix path for one format pair. Any other pair of codes returns with
// the destination untouched, and the unnamed last argument is ignored.
void ConvertRgb32ToUyvaFixed(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                             FormatCode sourceCode, FormatCode destinationCode, uint32_t) {
    if (sourceCode != FormatCode::Rgb32 || destinationCode != FormatCode::Uyva || h == 0) return;
    // Rows are whole 32-bit units.
    const int32_t spw = sp / 4 * 4, dpw = dp / 4 * 4;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = Row(src, y, spw);
        uint8_t* d = Row(dst, y, dpw);
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t p = Load32(s + 4 * x);
            const int32_t B = int32_t(Byte(p, 0)), G = int32_t(Byte(p, 1)), R = int32_t(Byte(p, 2));
            // Coefficients are scaled by 65536 and the shift floors. The offset is -128 rather
            // than +128, which is the same low byte modulo 256: for any grey the weights cancel,
            // cb is -128 and its low byte is 128. Pure blue gives -17, low byte 239. The sums stay
            // far inside 32 bits.
            const int32_t cb = (28784 * B - 19072 * G - 9712 * R - 8388608) >> 16;
            // Black gives 16 and white gives 235, so luma needs no clamp.
            const int32_t yy = (6416 * B + 33040 * G + 16832 * R + 1048576) >> 16;
            const int32_t cr = (28784 * R - 24104 * G - 4680 * B - 8388608) >> 16;
            Store32(d + 4 * x, Word(uint32_t(cb), uint32_t(yy), uint32_t(cr), Byte(p, 3)));
        }
    }
}

void StorePixel32(uint8_t* base, uint32_t width, uint32_t height, int32_t pitch, uint32_t x, uint32_t y,
                  uint32_t value) {
    // Coordinates outside the picture are ignored. Being unsigned, a negative value converted by
    // the caller becomes huge and fails the same test.
    if (x < width && y < height) Store32(Row(base, y, pitch) + 4 * size_t(x), value);
}

void StorePixel24(uint8_t* base, uint32_t width, uint32_t height, int32_t pitch, uint32_t x, uint32_t y,
                  uint32_t value) {
    // Copies the first three bytes of `value` as they lie in memory, so the next pixel's first
    // byte is not disturbed.
    if (x < width && y < height) std::memcpy(Row(base, y, pitch) + 3 * size_t(x), &value, 3);
}

}  // namespace Oru
