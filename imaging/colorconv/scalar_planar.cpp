// Scalar kernels of the planar formats, per-plane and one-buffer forms.
#include "imaging/colorconv/conversion_matrix.h"
#include "imaging/colorconv/kernel_util.h"
#include "imaging/colorconv/scalar_kernels.h"

namespace Oru {

using namespace kernel;

namespace {

struct Planes {
    uint8_t* p[3];
    int32_t pitch[3];
};

Planes FromTables(PlaneTable planes, PitchTable pitches) {
    return {{planes[0], planes[1], planes[2]}, {pitches[0], pitches[1], pitches[2]}};
}

// One-buffer layouts: chroma planes at fixed offsets after the Y plane.
Planes OneBuffer(const uint8_t* buffer, int32_t pitch, uint64_t cbOffset, uint64_t crOffset, int32_t chromaPitch) {
    uint8_t* b = const_cast<uint8_t*>(buffer);
    return {{b, b + cbOffset, b + crOffset}, {pitch, chromaPitch, chromaPitch}};
}

enum class ChromaRows { Progressive, Interlaced, Full };

// The chroma row that serves luma row y. Interlaced 4:2:0 pairs rows of one field; for a height
// that is not a multiple of 4 the last group would name a row past the plane, so it is held to the
// last chroma row the height has.
uint32_t ChromaRow(ChromaRows kind, uint32_t y, uint32_t h) {
    if (kind == ChromaRows::Full) return y;
    if (kind == ChromaRows::Progressive) return y / 2;
    const uint32_t r = 2 * (y / 4) + (y % 2);
    const uint32_t last = (h + 1) / 2 - 1;
    return r > last ? last : r;
}

void PlanarToRgb32(const Planes& s, uint8_t* dst, uint32_t w, uint32_t h, int32_t dp, ChromaRows kind,
                   uint32_t chromaShift, const double* m, const double* o) {
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* Y = Row(s.p[0], y, s.pitch[0]);
        const uint32_t cy = ChromaRow(kind, y, h);
        const uint8_t* U = Row(s.p[1], cy, s.pitch[1]);
        const uint8_t* V = Row(s.p[2], cy, s.pitch[2]);
        uint8_t* d = Row(dst, y, dp);
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t c = x >> chromaShift;
            Store32(d + 4 * x, MatrixStep(Word(U[c], Y[x], V[c], 0), m, o));
        }
    }
}

uint32_t RgbAt(const uint8_t* src, uint32_t w, uint32_t h, int32_t sp, uint32_t x, uint32_t y) {
    return x < w && y < h ? Load32(Row(src, y, sp) + 4 * x) : 0u;  // a missing RGB pixel reads as 0
}

// 2x2 blocks: rowsOf(block) gives the two luma rows of the block and the chroma row it writes.
void Rgb32To420(const uint8_t* src, const Planes& d, uint32_t w, uint32_t h, int32_t sp, bool interlaced,
                const double* m, const double* o) {
    auto block = [&](uint32_t x, uint32_t y0, uint32_t y1, uint32_t chromaRow, bool chromaInside) {
        uint32_t cb = 0, cr = 0;
        const uint32_t xs[2] = {x, x + 1}, ys[2] = {y0, y1};
        for (uint32_t yy : ys)
            for (uint32_t xx : xs) {
                const uint32_t r = MatrixStep(RgbAt(src, w, h, sp, xx, yy), m, o);
                cb += Byte(r, 0);
                cr += Byte(r, 2);
                if (xx < w && yy < h) Row(d.p[0], yy, d.pitch[0])[xx] = uint8_t(Byte(r, 1));
            }
        if (chromaInside) {
            Row(d.p[1], chromaRow, d.pitch[1])[x / 2] = uint8_t(cb >> 2);
            Row(d.p[2], chromaRow, d.pitch[2])[x / 2] = uint8_t(cr >> 2);
        }
    };
    if (!interlaced) {
        for (uint32_t y = 0; y < h; y += 2)
            for (uint32_t x = 0; x < w; x += 2) block(x, y, y + 1, y / 2, true);
        return;
    }
    // Groups of four rows: one field's block (y, y + 2) writes chroma row y/2, the other field's
    // (y + 1, y + 3) row y/2 + 1. Rows past the height are read as missing and never written.
    for (uint32_t y = 0; y < h; y += 4)
        for (uint32_t x = 0; x < w; x += 2) {
            // The chroma plane has (h + 1) / 2 rows: a group cut short by the height writes none past them.
            const uint32_t chromaRows = (h + 1) / 2;
            block(x, y, y + 2, y / 2, y / 2 < chromaRows);
            if (y + 1 < h) block(x, y + 1, y + 3, y / 2 + 1, y / 2 + 1 < chromaRows);
        }
}

void Rgb32To411(const uint8_t* src, const Planes& d, uint32_t w, uint32_t h, int32_t sp, const double* m,
                const double* o) {
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* Y = Row(d.p[0], y, d.pitch[0]);
        for (uint32_t x = 0; x < w; x += 4) {
            uint32_t cb = 0, cr = 0;
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t r = MatrixStep(RgbAt(src, w, h, sp, x + k, y), m, o);
                cb += Byte(r, 0);
                cr += Byte(r, 2);
                if (x + k < w) Y[x + k] = uint8_t(Byte(r, 1));
            }
            Row(d.p[1], y, d.pitch[1])[x / 4] = uint8_t(cb >> 2);
            Row(d.p[2], y, d.pitch[2])[x / 4] = uint8_t(cr >> 2);
        }
    }
}

void UyvyTo422(const uint8_t* src, const Planes& d, uint32_t w, uint32_t h, int32_t sp) {
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = Row(src, y, sp);
        uint8_t* Y = Row(d.p[0], y, d.pitch[0]);
        uint8_t* U = Row(d.p[1], y, d.pitch[1]);
        uint8_t* V = Row(d.p[2], y, d.pitch[2]);
        for (uint32_t x = 0; x + 2 <= w; x += 2) {
            const uint8_t* p = s + 2 * x;
            Y[x] = p[1];
            Y[x + 1] = p[3];
            U[x / 2] = p[0];
            V[x / 2] = p[2];
        }
    }
}

void UyvyTo420(const uint8_t* src, const Planes& d, uint32_t w, uint32_t h, int32_t sp) {
    for (uint32_t y = 0; y < h; y += 2) {
        const uint8_t* s0 = Row(src, y, sp);
        const bool second = y + 1 < h;
        const uint8_t* s1 = second ? Row(src, y + 1, sp) : nullptr;
        uint8_t* Y0 = Row(d.p[0], y, d.pitch[0]);
        uint8_t* Y1 = second ? Row(d.p[0], y + 1, d.pitch[0]) : nullptr;
        uint8_t* U = Row(d.p[1], y / 2, d.pitch[1]);
        uint8_t* V = Row(d.p[2], y / 2, d.pitch[2]);
        for (uint32_t x = 0; x + 2 <= w; x += 2) {
            const uint8_t* a = s0 + 2 * x;
            const uint8_t missing[4] = {128, 16, 128, 16};
            const uint8_t* b = second ? s1 + 2 * x : missing;
            Y0[x] = a[1];
            Y0[x + 1] = a[3];
            if (second) {
                Y1[x] = b[1];
                Y1[x + 1] = b[3];
            }
            U[x / 2] = uint8_t((a[0] + b[0]) >> 1);
            V[x / 2] = uint8_t((a[2] + b[2]) >> 1);
        }
    }
}

// The 4:2:2 block layout: per 16 pixels 8 Cb bytes, then (in the Cr plane) 8 Cr bytes.
inline uint32_t BlockCb(uint32_t x) { return (x & ~15u) + ((x / 2) % 8); }
inline uint32_t BlockCr(uint32_t x) { return BlockCb(x) + 8; }

}  // namespace

void ConvertYuv420pToRgb32Scalar(PlaneTable src, uint8_t* dst, uint32_t w, uint32_t h, PitchTable sp, int32_t dp,
                                 const double* m, const double* o) {
    PlanarToRgb32(FromTables(src, sp), dst, w, h, dp, ChromaRows::Progressive, 1, m, o);
}
void ConvertYuv420pInterlacedToRgb32Scalar(PlaneTable src, uint8_t* dst, uint32_t w, uint32_t h, PitchTable sp,
                                           int32_t dp, const double* m, const double* o) {
    PlanarToRgb32(FromTables(src, sp), dst, w, h, dp, ChromaRows::Interlaced, 1, m, o);
}
void ConvertYuv411pToRgb32Scalar(PlaneTable src, uint8_t* dst, uint32_t w, uint32_t h, PitchTable sp, int32_t dp,
                                 const double* m, const double* o) {
    // Groups of four pixels share one chroma sample; pixels past the width are not written.
    PlanarToRgb32(FromTables(src, sp), dst, w, h, dp, ChromaRows::Full, 2, m, o);
}
void ConvertRgb32ToYuv420pScalar(const uint8_t* src, PlaneTable dst, uint32_t w, uint32_t h, int32_t sp,
                                 PitchTable dp, const double* m, const double* o) {
    Rgb32To420(src, FromTables(dst, dp), w, h, sp, false, m, o);
}
void ConvertRgb32ToYuv420pInterlacedScalar(const uint8_t* src, PlaneTable dst, uint32_t w, uint32_t h, int32_t sp,
                                           PitchTable dp, const double* m, const double* o) {
    Rgb32To420(src, FromTables(dst, dp), w, h, sp, true, m, o);
}
void ConvertRgb32ToYuv411pScalar(const uint8_t* src, PlaneTable dst, uint32_t w, uint32_t h, int32_t sp,
                                 PitchTable dp, const double* m, const double* o) {
    Rgb32To411(src, FromTables(dst, dp), w, h, sp, m, o);
}

void ConvertRgb32ToYuv422BlockScalar(const uint8_t* src, PlaneTable dst, uint32_t w, uint32_t h, int32_t sp,
                                     PitchTable dp, const double* m, const double* o) {
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* Y = Row(dst[0], y, dp[0]);
        uint8_t* U = Row(dst[1], y, dp[1]);
        uint8_t* V = Row(dst[2], y, dp[2]);
        for (uint32_t x = 0; x < w; x += 2) {
            const uint32_t a = MatrixStep(RgbAt(src, w, h, sp, x, y), m, o);
            const uint32_t b = MatrixStep(RgbAt(src, w, h, sp, x + 1, y), m, o);
            Y[x] = uint8_t(Byte(a, 1));
            if (x + 1 < w) Y[x + 1] = uint8_t(Byte(b, 1));
            U[BlockCb(x)] = uint8_t((Byte(a, 0) + Byte(b, 0)) >> 1);
            V[BlockCr(x)] = uint8_t((Byte(a, 2) + Byte(b, 2)) >> 1);
        }
    }
}

void ConvertUyvyToYuv422pScalar(const uint8_t* src, PlaneTable dst, uint32_t w, uint32_t h, int32_t sp,
                                PitchTable dp) {
    UyvyTo422(src, FromTables(dst, dp), w, h, sp);
}
void ConvertUyvyToYuv420pScalar(const uint8_t* src, PlaneTable dst, uint32_t w, uint32_t h, int32_t sp,
                                PitchTable dp) {
    UyvyTo420(src, FromTables(dst, dp), w, h, sp);
}

void ConvertUyvyToYuv422BlockScalar(const uint8_t* src, PlaneTable dst, uint32_t w, uint32_t h, int32_t sp,
                                    PitchTable dp) {
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = Row(src, y, sp);
        uint8_t* Y = Row(dst[0], y, dp[0]);
        uint8_t* U = Row(dst[1], y, dp[1]);
        uint8_t* V = Row(dst[2], y, dp[2]);
        for (uint32_t x = 0; x < w; x += 2) {
            const uint8_t* p = s + 2 * x;
            const bool whole = x + 1 < w;
            Y[x] = p[1];
            if (whole) Y[x + 1] = p[3];
            U[BlockCb(x)] = whole ? p[0] : 128;
            V[BlockCr(x)] = whole ? p[2] : 128;
        }
    }
}

void ConvertYuv422BlockToUyvyScalar(PlaneTable src, uint8_t* dst, uint32_t w, uint32_t h, PitchTable sp,
                                    int32_t dp) {
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* Y = Row(src[0], y, sp[0]);
        const uint8_t* U = Row(src[1], y, sp[1]);
        const uint8_t* V = Row(src[2], y, sp[2]);
        uint8_t* d = Row(dst, y, dp);
        for (uint32_t x = 0; x < w; x += 2) {
            uint8_t* p = d + 2 * x;
            const bool whole = x + 1 < w;
            p[0] = whole ? U[BlockCb(x)] : 128;
            p[1] = Y[x];
            p[2] = whole ? V[BlockCr(x)] : 128;
            if (whole) p[3] = Y[x + 1];
        }
    }
}

// One-buffer forms. Offsets: w*h and h*p products are unsigned 32-bit with shifts for the quarters
// and halves; the engines never pass a negative pitch on the planar side of these layouts.
namespace {
uint64_t U32(uint64_t v) { return v & 0xFFFFFFFFu; }
}  // namespace

void ConvertYuv420pToRgb32OneBufferScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp,
                                          int32_t dp, const double* m, const double* o) {
    const uint64_t wh = U32(uint64_t(w) * h);
    PlanarToRgb32(OneBuffer(src, sp, wh, wh + (wh >> 2), sp / 2), dst, w, h, dp, ChromaRows::Progressive, 1, m, o);
}
void ConvertYuv420pInterlacedToRgb32OneBufferScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h,
                                                    int32_t sp, int32_t dp, const double* m, const double* o) {
    const uint64_t wh = U32(uint64_t(w) * h);
    PlanarToRgb32(OneBuffer(src, sp, wh, wh + (wh >> 2), sp / 2), dst, w, h, dp, ChromaRows::Interlaced, 1, m, o);
}
void ConvertRgb32ToYuv420pOneBufferScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp,
                                          int32_t dp, const double* m, const double* o) {
    const uint64_t wh = U32(uint64_t(w) * h);
    Rgb32To420(src, OneBuffer(dst, dp, wh, wh + (wh >> 2), int32_t(w / 2)), w, h, sp, false, m, o);
}
void ConvertRgb32ToYuv420pInterlacedOneBufferScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h,
                                                    int32_t sp, int32_t dp, const double* m, const double* o) {
    const uint64_t hp = U32(uint64_t(h) * uint32_t(dp));
    Rgb32To420(src, OneBuffer(dst, dp, hp, hp + (hp >> 2), dp / 2), w, h, sp, true, m, o);
}
void ConvertRgb32ToYuv411pOneBufferScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp,
                                          int32_t dp, const double* m, const double* o) {
    const uint64_t hp = U32(uint64_t(h) * uint32_t(dp));
    Rgb32To411(src, OneBuffer(dst, dp, hp, hp + (hp >> 2), dp / 4), w, h, sp, m, o);
}
void ConvertUyvyToYuv422pOneBufferScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp,
                                         int32_t dp) {
    const uint64_t wh = U32(uint64_t(w) * h);
    UyvyTo422(src, OneBuffer(dst, dp, wh, wh + (wh >> 1), dp / 2), w, h, sp);
}
void ConvertUyvyToYuv420pOneBufferScalar(const uint8_t* src, uint8_t* dst, uint32_t w, uint32_t h, int32_t sp,
                                         int32_t dp) {
    const uint64_t wh = U32(uint64_t(w) * h);
    UyvyTo420(src, OneBuffer(dst, dp, wh, wh + (wh >> 2), int32_t(w / 2)), w, h, sp);
}

}  // namespace Oru
