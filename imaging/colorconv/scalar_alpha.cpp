// Scalar kernels of the alpha-plane formats and of premultiplied colour.
#include <array>

#include "imaging/colorconv/conversion_matrix.h"
#include "imaging/colorconv/kernel_util.h"
#include "imaging/colorconv/scalar_kernels.h"
#include "imaging/colorconv/scalar_rows.h"

namespace Oru {

using namespace kernel;

uint8_t PremultiplySample(int32_t v, int32_t o, int32_t a) {
    return uint8_t(o + RoundAway(double(v - o) * double(a) * kInv255));
}

uint8_t UnpremultiplySample(int32_t v, int32_t o, int32_t a) {
    if (a == 0) return uint8_t(o);
    const int32_t r = o + RoundAway(double(v - o) * 255.0 / double(a));
    return uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
}

namespace {

// A read outside the image gives alpha 0.
inline uint32_t AlphaAt(const uint8_t* row, uint32_t x, uint32_t w) { return x < w ? row[x] : 0u; }

// RGB unpremultiply of the conversion kernels: c * 255 / A rounded, at most 255; A = 0 gives 0.
inline uint32_t UnpremultiplyRgb(uint32_t c, uint32_t a) {
    if (a == 0) return 0;
    const double v = double(c) * 255.0 / double(a) + 0.5;
    const uint32_t r = uint32_t(v);
    return r > 255 ? 255 : r;
}

// The reciprocal table of the unshape kernels: R[a] = round(255 * 2^18 / a), R[0] = 0.
const std::array<uint32_t, 256>& Reciprocals() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t a = 1; a < 256; ++a) t[a] = uint32_t(66846720.0 / a + 0.5);
        return t;
    }();
    return table;
}

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

namespace rows {

// Every pixel, the last of an odd width with its own word's chroma, so the bytes do not depend on
// which kernel the engine chose.
MIVO_COLOR_ROW(UyvyAlphaToUyva) {
    (void)a;
    for (uint32_t x = begin; x < end; ++x) {
        const uint8_t* p = in.p[0] + 2 * (x & ~1u);
        Store32(out.p[0] + 4 * x, Word(p[0], p[(x & 1) ? 3 : 1], p[2], in.p[3][x]));
    }
}

namespace {

// 32-bit Y, Cb, Cr, A pixels to the colour plane by the pair rule, every alpha to the alpha plane.
template <int kCb, int kY, int kCr>
void FullToPairsWithAlpha(const RowIn& in, const RowOut& out, uint32_t begin, uint32_t end) {
    PairsOf444<4, kCb, kY, kCr>(in.p[0], out.p[0], begin, end);
    for (uint32_t x = begin; x < end; ++x) out.p[3][x] = in.p[0][4 * x + 3];
}

// Per pixel of a 4:2:2:4 source to Y, Cb, Cr, A with a per-sample operation.
template <class Op>
void PairsWithAlphaToYuva(const RowIn& in, const RowOut& out, uint32_t begin, uint32_t end, Op op) {
    for (uint32_t x = begin; x < end; ++x) {
        const uint8_t* p = in.p[0] + 4 * (x / 2);
        const int32_t al = in.p[3][x];
        Store32(out.p[0] + 4 * x,
                Word(op(p[(x & 1) ? 3 : 1], 16, al), op(p[0], 128, al), op(p[2], 128, al), uint32_t(al)));
    }
}

enum class RgbOut { Straight, Premultiplied };

void PairsWithAlphaToRgb32(const RowIn& in, const RowOut& out, uint32_t begin, uint32_t end, const RowArgs& a,
                           RgbOut kind) {
    for (uint32_t x = begin; x < end; ++x) {
        const uint8_t* p = in.p[0] + 4 * (x / 2);
        const uint32_t r = MatrixStep(Word(p[0], p[(x & 1) ? 3 : 1], p[2], in.p[3][x]), a.matrix, a.offsets);
        if (kind == RgbOut::Straight) {
            Store32(out.p[0] + 4 * x, r);
        } else {
            const uint32_t A = Byte(r, 3);
            Store32(out.p[0] + 4 * x, Word((Byte(r, 0) * A + 128) / 255, (Byte(r, 1) * A + 128) / 255,
                                           (Byte(r, 2) * A + 128) / 255, A));
        }
    }
}

// RGB pixels to a 4:2:2 colour plane and an alpha plane: pairs, then a lone last pixel.
// unpremultiplySource divides each source pixel by its alpha first; premultiplyResult scales the
// result samples toward their black points by the source alphas.
void Rgb32ToPairsWithAlpha(const RowIn& in, const RowOut& out, uint32_t begin, uint32_t end, const RowArgs& ra,
                           bool unpremultiplySource, bool premultiplyResult) {
    auto convert = [&](uint32_t p) {
        if (unpremultiplySource) {
            const uint32_t A = Byte(p, 3);
            p = Word(UnpremultiplyRgb(Byte(p, 0), A), UnpremultiplyRgb(Byte(p, 1), A), UnpremultiplyRgb(Byte(p, 2), A),
                     A);
        }
        return MatrixStep(p, ra.matrix, ra.offsets);
    };
    const uint8_t* s = in.p[0];
    uint8_t* d = out.p[0];
    uint8_t* al = out.p[3];
    uint32_t x = begin;
    for (; x + 2 <= end; x += 2) {
        const uint32_t p0 = Load32(s + 4 * x), p1 = Load32(s + 4 * x + 4);
        const uint32_t a = convert(p0), b = convert(p1);
        int32_t cb = int32_t((Byte(a, 0) + Byte(b, 0)) >> 1), cr = int32_t((Byte(a, 2) + Byte(b, 2)) >> 1);
        int32_t y0 = int32_t(Byte(a, 1)), y1 = int32_t(Byte(b, 1));
        const int32_t a0 = int32_t(Byte(p0, 3)), a1 = int32_t(Byte(p1, 3));
        if (premultiplyResult) {
            cb = PremultiplySample(cb, 128, a0);
            cr = PremultiplySample(cr, 128, a0);
            y0 = PremultiplySample(y0, 16, a0);
            y1 = PremultiplySample(y1, 16, a1);
        }
        Store32(d + 2 * x, Word(uint32_t(cb), uint32_t(y0), uint32_t(cr), uint32_t(y1)));
        al[x] = uint8_t(a0);
        al[x + 1] = uint8_t(a1);
    }
    if (x < end) {
        const uint32_t p0 = Load32(s + 4 * x);
        const uint32_t a = convert(p0);
        const int32_t a0 = int32_t(Byte(p0, 3));
        int32_t cb = int32_t(Byte(a, 0)), y0 = int32_t(Byte(a, 1)), cr = int32_t(Byte(a, 2));
        if (premultiplyResult) {
            cb = PremultiplySample(cb, 128, a0);
            y0 = PremultiplySample(y0, 16, a0);
            cr = PremultiplySample(cr, 128, a0);
        }
        uint8_t* pair = d + 2 * x;
        pair[0] = uint8_t(cb);
        pair[1] = uint8_t(y0);
        pair[2] = uint8_t(cr);
        al[x] = uint8_t(a0);
    }
}

}  // namespace

MIVO_COLOR_ROW(UyvaToUyvyAlpha) {
    (void)a;
    FullToPairsWithAlpha<0, 1, 2>(in, out, begin, end);
}
MIVO_COLOR_ROW(YuvaToUyvyAlpha) {
    (void)a;
    FullToPairsWithAlpha<1, 0, 2>(in, out, begin, end);
}
MIVO_COLOR_ROW(UyvyAlphaToYuva) {
    (void)a;
    PairsWithAlphaToYuva(in, out, begin, end, [](int32_t v, int32_t, int32_t) { return uint32_t(v); });
}
MIVO_COLOR_ROW(UyvyAlphaPremulToYuva) {
    (void)a;
    PairsWithAlphaToYuva(in, out, begin, end,
                         [](int32_t v, int32_t o, int32_t al) { return uint32_t(UnpremultiplySample(v, o, al)); });
}
MIVO_COLOR_ROW(UyvyAlphaToYuvaPremul) {
    (void)a;
    PairsWithAlphaToYuva(in, out, begin, end,
                         [](int32_t v, int32_t o, int32_t al) { return uint32_t(PremultiplySample(v, o, al)); });
}

MIVO_COLOR_ROW(UyvyToYuvaPremul) {
    const uint8_t alpha = a.alpha;
    for (uint32_t x = begin; x < end; ++x) {
        const uint8_t* p = in.p[0] + 4 * (x / 2);
        const int32_t Y = p[(x & 1) ? 3 : 1];
        if (alpha == 255)
            Store32(out.p[0] + 4 * x, Word(Y, p[0], p[2], 255));
        else
            Store32(out.p[0] + 4 * x, Word(PremultiplySample(Y, 16, alpha), PremultiplySample(p[0], 128, alpha),
                                           PremultiplySample(p[2], 128, alpha), alpha));
    }
}

MIVO_COLOR_ROW(Rgb32ToYuvaPremul) {
    for (uint32_t x = begin; x < end; ++x) {
        const uint32_t r = MatrixStep(Load32(in.p[0] + 4 * x), a.matrix, a.offsets);
        const int32_t al = int32_t(Byte(r, 3));
        Store32(out.p[0] + 4 * x, Word(PremultiplySample(Byte(r, 1), 16, al), PremultiplySample(Byte(r, 0), 128, al),
                                       PremultiplySample(Byte(r, 2), 128, al), uint32_t(al)));
    }
}

MIVO_COLOR_ROW(UyvyAlphaToRgb32) { PairsWithAlphaToRgb32(in, out, begin, end, a, RgbOut::Straight); }
MIVO_COLOR_ROW(UyvyAlphaToRgb32Premul) { PairsWithAlphaToRgb32(in, out, begin, end, a, RgbOut::Premultiplied); }

MIVO_COLOR_ROW(UyvyAlphaPremulToRgb32) {
    const uint8_t* al = in.p[3];
    for (uint32_t x = begin; x < end; ++x) {
        const uint8_t* p = in.p[0] + 4 * (x / 2);
        const int32_t alpha = al[x];
        const int32_t chromaAlpha = al[x & ~1u];  // the pair's even pixel governs its chroma
        const uint32_t word = Word(UnpremultiplySample(p[0], 128, chromaAlpha),
                                   UnpremultiplySample(p[(x & 1) ? 3 : 1], 16, alpha),
                                   UnpremultiplySample(p[2], 128, chromaAlpha), uint32_t(alpha));
        Store32(out.p[0] + 4 * x, MatrixStep(word, a.matrix, a.offsets));
    }
}

MIVO_COLOR_ROW(Rgb32ToUyvyAlpha) { Rgb32ToPairsWithAlpha(in, out, begin, end, a, false, false); }
MIVO_COLOR_ROW(Rgb32ToUyvyAlphaPremul) { Rgb32ToPairsWithAlpha(in, out, begin, end, a, false, true); }
MIVO_COLOR_ROW(Rgb32PremulToUyvyAlpha) { Rgb32ToPairsWithAlpha(in, out, begin, end, a, true, false); }

MIVO_COLOR_ROW(ShapeRgb32) {
    (void)a;
    for (uint32_t x = begin; x < end; ++x) {
        const uint32_t p = Load32(in.p[0] + 4 * x);
        const uint32_t A = Byte(p, 3);
        uint32_t c[3];
        for (int k = 0; k < 3; ++k) {
            const uint32_t t = Byte(p, k) * A;
            c[k] = (t + (t >> 8) + (t >> 15) + 128) >> 8;  // t / 255, rounded to nearest
        }
        Store32(out.p[0] + 4 * x, Word(c[0], c[1], c[2], A));
    }
}

MIVO_COLOR_ROW(UnshapeRgb32) {
    (void)a;
    const auto& R = Reciprocals();
    for (uint32_t x = begin; x < end; ++x) {
        const uint32_t p = Load32(in.p[0] + 4 * x);
        const uint32_t A = Byte(p, 3);
        uint32_t c[3];
        for (int k = 0; k < 3; ++k) {
            // A component larger than its alpha is not valid premultiplied data: saturate.
            const uint64_t q = (uint64_t(Byte(p, k)) * R[A] + 131072) >> 18;
            c[k] = q > 255 ? 255 : uint32_t(q);
        }
        Store32(out.p[0] + 4 * x, Word(c[0], c[1], c[2], A));
    }
}

MIVO_COLOR_ROW(ShapeUyvyAlpha) {
    (void)a;
    const uint8_t* al = in.p[3];
    for (uint32_t x = begin; x < end; x += 2) {
        const uint8_t* p = in.p[0] + 2 * x;
        const int32_t a0 = int32_t(AlphaAt(al, x, end)), a1 = int32_t(AlphaAt(al, x + 1, end));
        const uint8_t cb = PremultiplySample(p[0], 128, a0), y0 = PremultiplySample(p[1], 16, a0),
                      cr = PremultiplySample(p[2], 128, a0);
        uint8_t* q = out.p[0] + 2 * x;
        q[0] = cb;
        q[1] = y0;
        q[2] = cr;
        if (x + 1 < end) q[3] = PremultiplySample(p[3], 16, a1);
    }
    if (out.p[3]) std::memmove(out.p[3] + begin, al + begin, end - begin);
}

MIVO_COLOR_ROW(UnshapeUyvyAlpha) {
    (void)a;
    const auto& R = Reciprocals();
    auto un = [&R](int32_t v, int32_t o, int32_t al, int32_t lo, int32_t hi) {
        // Arithmetic shift: negative values round toward minus infinity.
        const int64_t q = (int64_t(v - o) * int64_t(R[al])) >> 18;
        return uint8_t(o + Clamp(int32_t(q), lo, hi));
    };
    const uint8_t* al = in.p[3];
    for (uint32_t x = begin; x < end; x += 2) {
        const uint8_t* p = in.p[0] + 2 * x;
        const int32_t a0 = int32_t(AlphaAt(al, x, end)), a1 = int32_t(AlphaAt(al, x + 1, end));
        const uint8_t cb = un(p[0], 128, a0, -128, 127), y0 = un(p[1], 16, a0, -16, 239),
                      cr = un(p[2], 128, a0, -128, 127);
        uint8_t* q = out.p[0] + 2 * x;
        if (x + 1 < end) q[3] = un(p[3], 16, a1, -16, 239);
        q[0] = cb;
        q[1] = y0;
        q[2] = cr;
    }
    if (out.p[3]) std::memmove(out.p[3] + begin, al + begin, end - begin);
}

}  // namespace rows

namespace {

RowArgs MatrixArgs(const double* m, const double* o) {
    RowArgs a;
    a.matrix = m;
    a.offsets = o;
    return a;
}

void RunAlphaIn(RowFn row, const uint8_t* colour, const uint8_t* alpha, uint8_t* dst, uint32_t w, uint32_t h,
                int32_t sp, int32_t ap, int32_t dp, const RowArgs& args = {}) {
    RunRows({row}, forms::kAlphaIn, ColourAlphaPlanes(colour, sp, alpha, ap), PackedPlanes(dst, dp), w, h, args);
}

void RunAlphaOut(RowFn row, const uint8_t* src, uint8_t* colour, uint8_t* alpha, uint32_t w, uint32_t h, int32_t sp,
                 int32_t dp, int32_t ap, const RowArgs& args = {}) {
    RunRows({row}, forms::kAlphaOut, PackedPlanes(src, sp), ColourAlphaPlanes(colour, dp, alpha, ap), w, h, args);
}

// In place or not; the alpha plane is copied only to a destination plane that exists and is
// another plane.
void RunAlphaBoth(RowFn row, const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dstColour,
                  uint8_t* dstAlpha, uint32_t w, uint32_t h, int32_t spColour, int32_t spAlpha, int32_t dpColour,
                  int32_t dpAlpha) {
    RowForm form = forms::kAlphaBoth;
    if (!dstAlpha || dstAlpha == srcAlpha) form.destinationPlanes = 0x1;
    RunRows({row}, form, ColourAlphaPlanes(srcColour, spColour, srcAlpha, spAlpha),
            ColourAlphaPlanes(dstColour, dpColour, dstAlpha, dpAlpha), w, h, {});
}

}  // namespace

void ConvertUyvyAlphaToUyvaScalar(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dst, uint32_t w,
                                  uint32_t h, int32_t sp, int32_t ap, int32_t dp) {
    RunAlphaIn(rows::UyvyAlphaToUyva, srcColour, srcAlpha, dst, w, h, sp, ap, dp);
}
void ConvertUyvaToUyvyAlphaScalar(const uint8_t* src, uint8_t* dstColour, uint8_t* dstAlpha, uint32_t w, uint32_t h,
                                  int32_t sp, int32_t dp, int32_t ap) {
    RunAlphaOut(rows::UyvaToUyvyAlpha, src, dstColour, dstAlpha, w, h, sp, dp, ap);
}
void ConvertYuvaToUyvyAlphaScalar(const uint8_t* src, uint8_t* dstColour, uint8_t* dstAlpha, uint32_t w, uint32_t h,
                                  int32_t sp, int32_t dp, int32_t ap) {
    RunAlphaOut(rows::YuvaToUyvyAlpha, src, dstColour, dstAlpha, w, h, sp, dp, ap);
}
void ConvertUyvyAlphaToYuvaScalar(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dst, uint32_t w,
                                  uint32_t h, int32_t sp, int32_t ap, int32_t dp) {
    RunAlphaIn(rows::UyvyAlphaToYuva, srcColour, srcAlpha, dst, w, h, sp, ap, dp);
}
void ConvertUyvyAlphaPremulToYuvaScalar(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dst, uint32_t w,
                                        uint32_t h, int32_t sp, int32_t ap, int32_t dp) {
    RunAlphaIn(rows::UyvyAlphaPremulToYuva, srcColour, srcAlpha, dst, w, h, sp, ap, dp);
}
void ConvertUyvyAlphaToYuvaPremulScalar(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dst, uint32_t w,
                                        uint32_t h, int32_t sp, int32_t ap, int32_t dp) {
    RunAlphaIn(rows::UyvyAlphaToYuvaPremul, srcColour, srcAlpha, dst, w, h, sp, ap, dp);
}
void ConvertUyvyToYuvaPremulScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                                   uint8_t alpha) {
    RowArgs a;
    a.alpha = alpha;
    RunRows({rows::UyvyToYuvaPremul}, forms::kPacked, PackedPlanes(src, sp), PackedPlanes(dst, dp), w, h, a);
}
void ConvertRgb32ToYuvaPremulScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp,
                                    const double* m, const double* o) {
    RunRows({rows::Rgb32ToYuvaPremul}, forms::kPacked, PackedPlanes(src, sp), PackedPlanes(dst, dp), w, h,
            MatrixArgs(m, o));
}
void ConvertUyvyAlphaToRgb32Scalar(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dst, uint32_t w,
                                   uint32_t h, int32_t sp, int32_t ap, int32_t dp, const double* m, const double* o) {
    RunAlphaIn(rows::UyvyAlphaToRgb32, srcColour, srcAlpha, dst, w, h, sp, ap, dp, MatrixArgs(m, o));
}
void ConvertUyvyAlphaToRgb32PremulScalar(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dst, uint32_t w,
                                         uint32_t h, int32_t sp, int32_t ap, int32_t dp, const double* m,
                                         const double* o) {
    RunAlphaIn(rows::UyvyAlphaToRgb32Premul, srcColour, srcAlpha, dst, w, h, sp, ap, dp, MatrixArgs(m, o));
}
void ConvertUyvyAlphaPremulToRgb32Scalar(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dst, uint32_t w,
                                         uint32_t h, int32_t sp, int32_t ap, int32_t dp, const double* m,
                                         const double* o) {
    RunAlphaIn(rows::UyvyAlphaPremulToRgb32, srcColour, srcAlpha, dst, w, h, sp, ap, dp, MatrixArgs(m, o));
}
void ConvertRgb32ToUyvyAlphaScalar(const uint8_t* src, uint8_t* dstColour, uint8_t* dstAlpha, uint32_t w, uint32_t h,
                                   int32_t sp, int32_t dp, int32_t ap, const double* m, const double* o) {
    RunAlphaOut(rows::Rgb32ToUyvyAlpha, src, dstColour, dstAlpha, w, h, sp, dp, ap, MatrixArgs(m, o));
}
void ConvertRgb32ToUyvyAlphaPremulScalar(const uint8_t* src, uint8_t* dstColour, uint8_t* dstAlpha, uint32_t w,
                                         uint32_t h, int32_t sp, int32_t dp, int32_t ap, const double* m,
                                         const double* o) {
    RunAlphaOut(rows::Rgb32ToUyvyAlphaPremul, src, dstColour, dstAlpha, w, h, sp, dp, ap, MatrixArgs(m, o));
}
void ConvertRgb32PremulToUyvyAlphaScalar(const uint8_t* src, uint8_t* dstColour, uint8_t* dstAlpha, uint32_t w,
                                         uint32_t h, int32_t sp, int32_t dp, int32_t ap, const double* m,
                                         const double* o) {
    RunAlphaOut(rows::Rgb32PremulToUyvyAlpha, src, dstColour, dstAlpha, w, h, sp, dp, ap, MatrixArgs(m, o));
}

void ShapeRgb32Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp) {
    RunRows({rows::ShapeRgb32}, forms::kPacked, PackedPlanes(src, sp), PackedPlanes(dst, dp), w, h, {});
}
void UnshapeRgb32Scalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp, int32_t dp) {
    RunRows({rows::UnshapeRgb32}, forms::kPacked, PackedPlanes(src, sp), PackedPlanes(dst, dp), w, h, {});
}
void ShapeUyvyAlphaScalar(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dstColour, uint8_t* dstAlpha,
                          uint32_t w, uint32_t h, int32_t spColour, int32_t spAlpha, int32_t dpColour,
                          int32_t dpAlpha) {
    RunAlphaBoth(rows::ShapeUyvyAlpha, srcColour, srcAlpha, dstColour, dstAlpha, w, h, spColour, spAlpha, dpColour,
                 dpAlpha);
}
void UnshapeUyvyAlphaScalar(const uint8_t* srcColour, const uint8_t* srcAlpha, uint8_t* dstColour, uint8_t* dstAlpha,
                            uint32_t w, uint32_t h, int32_t spColour, int32_t spAlpha, int32_t dpColour,
                            int32_t dpAlpha) {
    RunAlphaBoth(rows::UnshapeUyvyAlpha, srcColour, srcAlpha, dstColour, dstAlpha, w, h, spColour, spAlpha, dpColour,
                 dpAlpha);
}

}  // namespace Oru
