// Vector kernels (SSE2 registers; the MMX-level tables use them with the same arithmetic).
#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstring>

#include "codecs/mpegvideo/core.h"
#include "codecs/mpegvideo/idct_tables.h"

namespace mpv::simd {

namespace {

struct RowConstants {
    alignas(16) int16_t c02[8], c46[8], c13[8], c57[8];
};

// Per row: the pair weights that give a0..a3 and b0..b3 from one multiply-add each.
const RowConstants* MakeRowConstants() {
    static RowConstants t[8];
    const IdctRowTables& tabs = IdctRows();
    for (int r = 0; r < 8; ++r) {
        const int16_t* w = tabs.w[r];
        const int16_t c02[8] = {w[0], w[2], w[0], w[6], w[0], int16_t(-w[6]), w[0], int16_t(-w[2])};
        const int16_t c46[8] = {w[4], w[6], int16_t(-w[4]), int16_t(-w[2]), int16_t(-w[4]), w[2],
                                w[4], int16_t(-w[6])};
        const int16_t c13[8] = {w[1], w[3], w[3], int16_t(-w[7]), w[5], int16_t(-w[1]), w[7],
                                int16_t(-w[5])};
        const int16_t c57[8] = {w[5], w[7], int16_t(-w[1]), int16_t(-w[5]), w[7], w[3], w[3],
                                int16_t(-w[1])};
        std::memcpy(t[r].c02, c02, 16);
        std::memcpy(t[r].c46, c46, 16);
        std::memcpy(t[r].c13, c13, 16);
        std::memcpy(t[r].c57, c57, 16);
    }
    return t;
}

inline __m128i Row(__m128i x, const RowConstants& k) {
    // Lanes (x0,x2), (x1,x3), (x4,x6), (x5,x7).
    __m128i t = _mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 1, 2, 0));
    t = _mm_shufflehi_epi16(t, _MM_SHUFFLE(3, 1, 2, 0));
    __m128i p02 = _mm_shuffle_epi32(t, 0x00), p13 = _mm_shuffle_epi32(t, 0x55);
    __m128i p46 = _mm_shuffle_epi32(t, 0xAA), p57 = _mm_shuffle_epi32(t, 0xFF);
    __m128i a = _mm_add_epi32(_mm_madd_epi16(p02, _mm_load_si128((const __m128i*)k.c02)),
                              _mm_madd_epi16(p46, _mm_load_si128((const __m128i*)k.c46)));
    __m128i b = _mm_add_epi32(_mm_madd_epi16(p13, _mm_load_si128((const __m128i*)k.c13)),
                              _mm_madd_epi16(p57, _mm_load_si128((const __m128i*)k.c57)));
    const __m128i round = _mm_set1_epi32(2048);
    __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(a, b), round), 12);
    __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(a, b), round), 12);
    hi = _mm_shuffle_epi32(hi, _MM_SHUFFLE(0, 1, 2, 3));
    return _mm_packs_epi32(lo, hi);
}

inline __m128i MulHigh(__m128i v, int k) { return _mm_mulhi_epi16(v, _mm_set1_epi16(int16_t(k))); }

// Column pass over the rows after the row pass.
inline void Columns(const __m128i x[8], __m128i o[8]) {
    const __m128i one = _mm_set1_epi16(1), c15 = _mm_set1_epi16(15), c16 = _mm_set1_epi16(16);
    const __m128i x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3], x4 = x[4], x5 = x[5], x6 = x[6], x7 = x[7];
    __m128i D = _mm_adds_epi16(x1, MulHigh(x7, kIdctT1));
    __m128i C = _mm_subs_epi16(MulHigh(x1, kIdctT1), x7);
    __m128i A = _mm_adds_epi16(x3, _mm_adds_epi16(x5, MulHigh(x5, kIdctT3)));
    __m128i B = _mm_subs_epi16(x5, _mm_adds_epi16(x3, MulHigh(x3, kIdctT3)));
    __m128i u0 = _mm_adds_epi16(_mm_adds_epi16(A, D), one);
    __m128i u3 = _mm_adds_epi16(C, B);
    __m128i dA = _mm_subs_epi16(D, A), cB1 = _mm_adds_epi16(_mm_subs_epi16(C, B), one);
    __m128i p = _mm_adds_epi16(dA, cB1);
    __m128i q = _mm_subs_epi16(dA, cB1);
    __m128i u1 = _mm_or_si128(_mm_adds_epi16(p, MulHigh(p, kIdctK4)), one);
    __m128i u2 = _mm_or_si128(_mm_adds_epi16(q, MulHigh(q, kIdctK4)), one);
    __m128i E = _mm_adds_epi16(x2, MulHigh(x6, kIdctT2));
    __m128i F = _mm_subs_epi16(MulHigh(x2, kIdctT2), x6);
    __m128i s04 = _mm_adds_epi16(x0, x4), d04 = _mm_subs_epi16(x0, x4);
    __m128i e0 = _mm_adds_epi16(_mm_adds_epi16(s04, E), c16);
    __m128i e3 = _mm_adds_epi16(_mm_subs_epi16(s04, E), c15);
    __m128i e1 = _mm_adds_epi16(_mm_adds_epi16(d04, F), c16);
    __m128i e2 = _mm_adds_epi16(_mm_subs_epi16(d04, F), c15);
    o[0] = _mm_srai_epi16(_mm_adds_epi16(e0, u0), 5);
    o[7] = _mm_srai_epi16(_mm_subs_epi16(e0, u0), 5);
    o[1] = _mm_srai_epi16(_mm_adds_epi16(e1, u1), 5);
    o[6] = _mm_srai_epi16(_mm_subs_epi16(e1, u1), 5);
    o[2] = _mm_srai_epi16(_mm_adds_epi16(e2, u2), 5);
    o[5] = _mm_srai_epi16(_mm_subs_epi16(e2, u2), 5);
    o[3] = _mm_srai_epi16(_mm_adds_epi16(e3, u3), 5);
    o[4] = _mm_srai_epi16(_mm_subs_epi16(e3, u3), 5);
}

// The column pass when rows 1..7 are zero: as below with x7 = 0, D = C = 0, so u0 = 1, u3 = 0,
// p = 1, q = -1, u1 = (1 + mulhi(1, K4)) | 1 = 1 and u2 = (-1 + mulhi(-1, K4)) | 1 = -1 (K4 < 0).
inline void ColumnsFirstRow(__m128i x0, __m128i o[8]) {
    static_assert(kIdctK4 < 0 && kIdctK4 > -32768);
    const __m128i one = _mm_set1_epi16(1);
    const __m128i e0 = _mm_adds_epi16(x0, _mm_set1_epi16(16));
    const __m128i e3 = _mm_adds_epi16(x0, _mm_set1_epi16(15));
    o[0] = o[1] = _mm_srai_epi16(_mm_adds_epi16(e0, one), 5);
    o[6] = o[7] = _mm_srai_epi16(_mm_subs_epi16(e0, one), 5);
    o[2] = _mm_srai_epi16(_mm_subs_epi16(e3, one), 5);
    o[5] = _mm_srai_epi16(_mm_adds_epi16(e3, one), 5);
    o[3] = o[4] = _mm_srai_epi16(e3, 5);
}

// The column pass when rows 1..6 are zero (row 7 often holds only the mismatch-control
// coefficient). Every step with a zero row is the identity there, which leaves D = mulhi(x7, T1),
// C = -x7, A = B = E = F = 0, e1 = e0 and e2 = e3 (all saturating, as in the full pass).
inline void ColumnsEnds(__m128i x0, __m128i x7, __m128i o[8]) {
    const __m128i one = _mm_set1_epi16(1);
    const __m128i D = MulHigh(x7, kIdctT1);
    const __m128i C = _mm_subs_epi16(_mm_setzero_si128(), x7);
    const __m128i u0 = _mm_adds_epi16(D, one);
    const __m128i cB1 = _mm_adds_epi16(C, one);
    const __m128i p = _mm_adds_epi16(D, cB1);
    const __m128i q = _mm_subs_epi16(D, cB1);
    const __m128i u1 = _mm_or_si128(_mm_adds_epi16(p, MulHigh(p, kIdctK4)), one);
    const __m128i u2 = _mm_or_si128(_mm_adds_epi16(q, MulHigh(q, kIdctK4)), one);
    const __m128i e0 = _mm_adds_epi16(x0, _mm_set1_epi16(16));
    const __m128i e3 = _mm_adds_epi16(x0, _mm_set1_epi16(15));
    o[0] = _mm_srai_epi16(_mm_adds_epi16(e0, u0), 5);
    o[7] = _mm_srai_epi16(_mm_subs_epi16(e0, u0), 5);
    o[1] = _mm_srai_epi16(_mm_adds_epi16(e0, u1), 5);
    o[6] = _mm_srai_epi16(_mm_subs_epi16(e0, u1), 5);
    o[2] = _mm_srai_epi16(_mm_adds_epi16(e3, u2), 5);
    o[5] = _mm_srai_epi16(_mm_subs_epi16(e3, u2), 5);
    o[3] = _mm_srai_epi16(_mm_adds_epi16(e3, C), 5);
    o[4] = _mm_srai_epi16(_mm_subs_epi16(e3, C), 5);
}

struct TransformConstants {
    const RowConstants* rows;
    // Row 7 after the row pass when its only coefficient is the last one and +1 or -1: what the
    // mismatch control usually leaves there.
    __m128i lastPlus, lastMinus;
};

const TransformConstants& Constants() {
    static const TransformConstants k = [] {
        TransformConstants t;
        t.rows = MakeRowConstants();
        t.lastPlus = Row(_mm_set_epi16(1, 0, 0, 0, 0, 0, 0, 0), t.rows[7]);
        t.lastMinus = Row(_mm_set_epi16(-1, 0, 0, 0, 0, 0, 0, 0), t.rows[7]);
        return t;
    }();
    return k;
}

inline __m128i LastRow(__m128i x7, const TransformConstants& k) {
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(x7, _mm_set_epi16(1, 0, 0, 0, 0, 0, 0, 0))) == 0xFFFF) return k.lastPlus;
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(x7, _mm_set_epi16(-1, 0, 0, 0, 0, 0, 0, 0))) == 0xFFFF) return k.lastMinus;
    return Row(x7, k.rows[7]);
}

// The whole transform of one block into o[0..7] (rows of the result), with shortcuts that give
// the same values: blocks whose rows 1..6 are
// empty (most predicted blocks: a few low coefficients and the mismatch-control one) take a
// fraction of the column pass; a first row with only its DC coefficient needs no row pass (row
// 0's weights are all 16384, so every output of the row is 4 * DC, saturated).
// Eight vector stores; written out so the compiler does not make a string instruction of them
// (slow to start for 128 bytes).
inline void ZeroBlock(int16_t* blk) {
    const __m128i z = _mm_setzero_si128();
    __m128i* b = reinterpret_cast<__m128i*>(blk);
    _mm_storeu_si128(b + 0, z);
    _mm_storeu_si128(b + 1, z);
    _mm_storeu_si128(b + 2, z);
    _mm_storeu_si128(b + 3, z);
    _mm_storeu_si128(b + 4, z);
    _mm_storeu_si128(b + 5, z);
    _mm_storeu_si128(b + 6, z);
    _mm_storeu_si128(b + 7, z);
}

__attribute__((always_inline)) inline void Transform(const int16_t* blk, const TransformConstants& k,
                                                     __m128i o[8]) {
    const RowConstants* rows = k.rows;
    const __m128i* b = reinterpret_cast<const __m128i*>(blk);
    const __m128i zero = _mm_setzero_si128();
    __m128i x[8];
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) x[r] = _mm_loadu_si128(b + r);
    const __m128i inner = _mm_or_si128(_mm_or_si128(_mm_or_si128(x[1], x[2]), _mm_or_si128(x[3], x[4])),
                                       _mm_or_si128(x[5], x[6]));
    const bool lastEmpty = _mm_movemask_epi8(_mm_cmpeq_epi16(x[7], zero)) == 0xFFFF;
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(inner, zero)) == 0xFFFF) {
        const __m128i x0 = (_mm_movemask_epi8(_mm_cmpeq_epi16(x[0], zero)) | 3) == 0xFFFF
                               ? _mm_set1_epi16(int16_t(std::clamp(4 * int(blk[0]), -32768, 32767)))
                               : Row(x[0], rows[0]);
        if (lastEmpty) ColumnsFirstRow(x0, o);
        else ColumnsEnds(x0, LastRow(x[7], k), o);
        return;
    }
#pragma GCC unroll 7
    // Every row, zero or not (a zero row stays zero: 2048 >> 12 is 0): testing each costs more
    // in mispredicted branches than the row pass it would save.
    for (int r = 0; r < 7; ++r) x[r] = Row(x[r], rows[r]);
    if (!lastEmpty) x[7] = LastRow(x[7], k);
    Columns(x, o);
}

}  // namespace

void InverseDct(int16_t* blk) {
    __m128i o[8];
    Transform(blk, Constants(), o);
    __m128i* b = reinterpret_cast<__m128i*>(blk);
    for (int r = 0; r < 8; ++r) _mm_storeu_si128(b + r, o[r]);
}

void ClearBlock(int16_t* blk) { ZeroBlock(blk); }

void OutputRgb24Quarter(const OutputArgs& a) {
    if (a.chromaColStep != 1) return scalar::OutputRgb24Quarter(a);
    const RgbConstants& k = RgbQuarterConstants();
    const int outWidth = a.width / 2, outHeight = a.height / 2;
    // Eight pixels per step, written as four overlapping 8-byte stores of which the last
    // reaches two bytes past the step: the step after it (or the scalar tail) rewrites them,
    // so every step leaves at least one pixel behind it.
    const int groups = outWidth > 0 ? (outWidth - 1) / 8 : 0;
    const __m128i evenBytes = _mm_set1_epi16(0x00FF), c16 = _mm_set1_epi16(16), c128 = _mm_set1_epi16(128);
    const __m128i ky = _mm_set1_epi16(int16_t(k.ky)), kb = _mm_set1_epi16(int16_t(k.kb)),
                  kr = _mm_set1_epi16(int16_t(k.kr));
    const __m128i kg = _mm_set1_epi32(int32_t(uint32_t(uint16_t(k.kgb)) | (uint32_t(uint16_t(k.kgr)) << 16)));
    const __m128i low24 = _mm_set1_epi64x(0xFFFFFF), high24 = _mm_set1_epi64x(0xFFFFFF000000);
    const __m128i zero = _mm_setzero_si128();
    for (int j = 0; j < outHeight; ++j) {
        const uint8_t* y = a.y + ptrdiff_t(2 * j) * a.lumaPitch;
        const uint8_t* cb = a.cb + ptrdiff_t(j * a.chromaRowStep) * a.chromaPitch;
        const uint8_t* cr = a.cr + ptrdiff_t(j * a.chromaRowStep) * a.chromaPitch;
        uint8_t* out = a.bitmap + ptrdiff_t(outHeight - 1 - j) * a.stride;
        for (int g = 0; g < groups; ++g) {
            // Every second luma sample; chroma samples 0, 2, 4, 6 of the step, each for two pixels.
            const __m128i yv = _mm_and_si128(_mm_loadu_si128((const __m128i*)(y + 16 * g)), evenBytes);
            __m128i u = _mm_and_si128(_mm_loadl_epi64((const __m128i*)(cb + 8 * g)), evenBytes);
            __m128i v = _mm_and_si128(_mm_loadl_epi64((const __m128i*)(cr + 8 * g)), evenBytes);
            u = _mm_sub_epi16(_mm_unpacklo_epi16(u, u), c128);
            v = _mm_sub_epi16(_mm_unpacklo_epi16(v, v), c128);
            const __m128i yt = _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(yv, c16), 7), ky);
            const __m128i bt = _mm_mulhi_epi16(_mm_slli_epi16(u, 8), kb);
            const __m128i rt = _mm_mulhi_epi16(_mm_slli_epi16(v, 8), kr);
            const __m128i gLo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(u, v), kg), 10);
            const __m128i gHi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(u, v), kg), 10);
            const __m128i gt = _mm_packs_epi32(gLo, gHi);
            auto channel = [&](__m128i t) {
                const __m128i s = _mm_srai_epi16(_mm_adds_epi16(_mm_adds_epi16(yt, t), c16), 5);
                return _mm_packus_epi16(s, s);
            };
            const __m128i bg = _mm_unpacklo_epi8(channel(bt), channel(gt));
            const __m128i r0 = _mm_unpacklo_epi8(channel(rt), zero);
            uint8_t* o = out + 24 * g;
            for (const __m128i px : {_mm_unpacklo_epi16(bg, r0), _mm_unpackhi_epi16(bg, r0)}) {
                // Two B G R 0 pixels per 64-bit lane become six bytes.
                const __m128i six = _mm_or_si128(_mm_and_si128(px, low24), _mm_and_si128(_mm_srli_epi64(px, 8), high24));
                _mm_storel_epi64((__m128i*)o, six);
                _mm_storel_epi64((__m128i*)(o + 6), _mm_unpackhi_epi64(six, six));
                o += 12;
            }
        }
        scalar::Rgb24QuarterPixels(a, k, j, 8 * groups, outWidth);
    }
}

namespace {

inline void PackYuy2Group(const uint8_t* y, __m128i uv, uint8_t* out) {
    const __m128i yv = _mm_loadu_si128((const __m128i*)y);
    _mm_storeu_si128((__m128i*)out, _mm_unpacklo_epi8(yv, uv));
    _mm_storeu_si128((__m128i*)(out + 16), _mm_unpackhi_epi8(yv, uv));
}

// Full-size lines, one at a time; chroma row line >> chromaShift (1: 4:2:0).
// A 4:2:0 chroma row is read again for the second line of its pair, from the first-level cache:
// cheaper than keeping two luma and two output streams going at once.
template <bool kPrefetch>
void Yuy2Lines(const OutputArgs& a, int chromaShift) {
    const int wide = a.width / 32, groups = a.width / 16;
    for (int line = 0; line < a.height; ++line) {
        const uint8_t* y = a.y + ptrdiff_t(line) * a.lumaPitch;
        const uint8_t* cb = a.cb + ptrdiff_t(line >> chromaShift) * a.chromaPitch;
        const uint8_t* cr = a.cr + ptrdiff_t(line >> chromaShift) * a.chromaPitch;
        uint8_t* out = a.bitmap + ptrdiff_t(line) * a.stride;
        for (int g = 0; g < wide; ++g) {
            if constexpr (kPrefetch) _mm_prefetch((const char*)(y + 32 * g + 64), _MM_HINT_T1);
            const __m128i u = _mm_loadu_si128((const __m128i*)(cb + 16 * g));
            const __m128i v = _mm_loadu_si128((const __m128i*)(cr + 16 * g));
            PackYuy2Group(y + 32 * g, _mm_unpacklo_epi8(u, v), out + 64 * g);
            PackYuy2Group(y + 32 * g + 16, _mm_unpackhi_epi8(u, v), out + 64 * g + 32);
        }
        if (groups > 2 * wide) {
            const int g = 2 * wide;
            PackYuy2Group(y + 16 * g,
                          _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)(cb + 8 * g)),
                                            _mm_loadl_epi64((const __m128i*)(cr + 8 * g))),
                          out + 32 * g);
        }
        scalar::PackYuy2Line(y, cb, cr, out, groups * 8, a.width);
    }
}

}  // namespace

void OutputYuy2Frame422(const OutputArgs& a) { Yuy2Lines<false>(a, 0); }
void OutputYuy2Frame(const OutputArgs& a) { Yuy2Lines<false>(a, 1); }
void OutputYuy2FramePrefetch(const OutputArgs& a) { Yuy2Lines<true>(a, 1); }

void OutputYuy2Quarter(const OutputArgs& a) {
    const int pairs = a.width / 4;
    const int groups = a.width / 16;
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    for (int j = 0; j < a.height / 2; ++j) {
        const uint8_t* y = a.y + ptrdiff_t(2 * j) * a.lumaPitch;
        const uint8_t* cb = a.cb + ptrdiff_t(j) * a.chromaPitch;
        const uint8_t* cr = a.cr + ptrdiff_t(j) * a.chromaPitch;
        uint8_t* out = a.bitmap + ptrdiff_t(j) * a.stride;
        for (int g = 0; g < groups; ++g) {
            __m128i yv = _mm_loadu_si128((const __m128i*)(y + 16 * g));
            __m128i ys = _mm_srli_epi16(
                _mm_add_epi16(_mm_and_si128(yv, lowBytes), _mm_srli_epi16(yv, 8)), 1);
            __m128i u = _mm_loadl_epi64((const __m128i*)(cb + 8 * g));
            __m128i v = _mm_loadl_epi64((const __m128i*)(cr + 8 * g));
            __m128i us = _mm_srli_epi16(
                _mm_add_epi16(_mm_and_si128(u, lowBytes), _mm_srli_epi16(u, 8)), 1);
            __m128i vs = _mm_srli_epi16(
                _mm_add_epi16(_mm_and_si128(v, lowBytes), _mm_srli_epi16(v, 8)), 1);
            __m128i uv = _mm_unpacklo_epi16(us, vs);  // u0 v0 u1 v1 u2 v2 u3 v3
            __m128i lo = _mm_unpacklo_epi16(ys, uv);  // y0 u0 y1 v0 y2 u1 y3 v1
            __m128i hi = _mm_unpackhi_epi16(ys, uv);
            _mm_storeu_si128((__m128i*)(out + 16 * g), _mm_packus_epi16(lo, hi));
        }
        for (int k = groups * 4; k < pairs; ++k) {
            out[4 * k] = uint8_t((y[4 * k] + y[4 * k + 1]) >> 1);
            out[4 * k + 1] = uint8_t((cb[2 * k] + cb[2 * k + 1]) >> 1);
            out[4 * k + 2] = uint8_t((y[4 * k + 2] + y[4 * k + 3]) >> 1);
            out[4 * k + 3] = uint8_t((cr[2 * k] + cr[2 * k + 1]) >> 1);
        }
    }
}

namespace {

inline void AddBlock(uint8_t* d, ptrdiff_t step, const int16_t* b) {
    const __m128i z = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r, d += step) {
        __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)d), z);
        __m128i s = _mm_adds_epi16(p, _mm_load_si128((const __m128i*)(b + 8 * r)));
        _mm_storel_epi64((__m128i*)d, _mm_packus_epi16(s, s));
    }
}

inline void PutBlock(uint8_t* d, ptrdiff_t step, const int16_t* b) {
    const __m128i bias = _mm_set1_epi16(128);
    for (int r = 0; r < 8; ++r, d += step) {
        __m128i s = _mm_adds_epi16(_mm_load_si128((const __m128i*)(b + 8 * r)), bias);
        _mm_storel_epi64((__m128i*)d, _mm_packus_epi16(s, s));
    }
}

template <void (*Op)(uint8_t*, ptrdiff_t, const int16_t*)>
void Macroblock420(VideoDecoderCore& core, int x, int y, int dctType) {
    const StoreGeometry& g = core.geometry();
    const Planes& cur = core.current();
    const ptrdiff_t P = g.lumaPitch;
    uint8_t* luma = cur.y + y * P + x;
    if (dctType) {
        Op(luma, 2 * P, core.block(0));
        Op(luma + 8, 2 * P, core.block(1));
        Op(luma + P, 2 * P, core.block(2));
        Op(luma + P + 8, 2 * P, core.block(3));
    } else {
        Op(luma, P, core.block(0));
        Op(luma + 8, P, core.block(1));
        Op(luma + 8 * P, P, core.block(2));
        Op(luma + 8 * P + 8, P, core.block(3));
    }
    const ptrdiff_t c = ptrdiff_t(y / 2) * g.chromaPitch + x / 2;
    Op(cur.cb + c, g.chromaPitch, core.block(4));
    Op(cur.cr + c, g.chromaPitch, core.block(5));
}

// Writes one transformed block: added to the prediction with saturation, or (intra) put with the
// 128 offset. Two lines share one pack.
template <bool kIntra>
inline void WriteBlock(uint8_t* d, ptrdiff_t step, const __m128i o[8]) {
    const __m128i z = _mm_setzero_si128(), bias = _mm_set1_epi16(128);
#pragma GCC unroll 4
    for (int r = 0; r < 8; r += 2, d += 2 * step) {
        __m128i s0, s1;
        if constexpr (kIntra) {
            s0 = _mm_adds_epi16(o[r], bias);
            s1 = _mm_adds_epi16(o[r + 1], bias);
        } else {
            s0 = _mm_adds_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)d), z), o[r]);
            s1 = _mm_adds_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)(d + step)), z), o[r + 1]);
        }
        const __m128i packed = _mm_packus_epi16(s0, s1);
        _mm_storel_epi64((__m128i*)d, packed);
        _mm_storeh_pd((double*)(d + step), _mm_castsi128_pd(packed));
    }
}

// The coded blocks of a 4:2:0 or 4:2:2 macroblock: transformed in registers, written, and left
// zero.
template <bool kIntra, int kFormat>
void CodedBlocks(VideoDecoderCore& core, int x, int y, int dctType, int codedMask) {
    const TransformConstants& k = Constants();
    const StoreGeometry& g = core.geometry();
    const Planes& cur = core.current();
    const ptrdiff_t P = g.lumaPitch, C = g.chromaPitch;
    uint8_t* luma = cur.y + y * P + x;
    const ptrdiff_t lumaStep = dctType ? 2 * P : P, lumaDown = dctType ? P : 8 * P;
    // 4:2:2 chroma blocks follow the luma's frame or field order: Cb, Cr on top, then below.
    const ptrdiff_t chroma = (kFormat == 1 ? ptrdiff_t(y / 2) : ptrdiff_t(y)) * C + x / 2;
    const ptrdiff_t chromaStep = kFormat == 2 && dctType ? 2 * C : C;
    const ptrdiff_t chromaDown = kFormat == 2 ? (dctType ? C : 8 * C) : 0;
    for (int m = codedMask & (kFormat == 1 ? 0x3F : 0xFF); m; m &= m - 1) {
        const int i = __builtin_ctz(unsigned(m));
        int16_t* blk = core.block(i);
        __m128i o[8];
        Transform(blk, k, o);
        if (i < 4) WriteBlock<kIntra>(luma + (i >> 1) * lumaDown + 8 * (i & 1), lumaStep, o);
        else WriteBlock<kIntra>(((i & 1) ? cur.cr : cur.cb) + chroma + ((i & 2) ? chromaDown : 0), chromaStep, o);
        ZeroBlock(blk);
    }
}

// Rows of a 4:2:0 prediction: the luma block, or both chroma blocks in one register (Cb in
// the low, Cr in the high eight bytes: they share the pitch and the vector).
struct LumaRows {
    const uint8_t* s;
    uint8_t* d;
    __m128i Load(ptrdiff_t o) const { return _mm_loadu_si128((const __m128i*)(s + o)); }
    __m128i LoadDst() const { return _mm_loadu_si128((const __m128i*)d); }
    void Store(__m128i v) const { _mm_storeu_si128((__m128i*)d, v); }
    void Next(ptrdiff_t step) {
        s += step;
        d += step;
    }
};

struct ChromaRows {
    const uint8_t *s0, *s1;
    uint8_t *d0, *d1;
    __m128i Load(ptrdiff_t o) const {
        return _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)(s0 + o)), _mm_loadl_epi64((const __m128i*)(s1 + o)));
    }
    __m128i LoadDst() const {
        return _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)d0), _mm_loadl_epi64((const __m128i*)d1));
    }
    void Store(__m128i v) const {
        _mm_storel_epi64((__m128i*)d0, v);
        _mm_storeh_pd((double*)d1, _mm_castsi128_pd(v));
    }
    void Next(ptrdiff_t step) {
        s0 += step;
        s1 += step;
        d0 += step;
        d1 += step;
    }
};

// One half-sample case; vertical cases carry the previous row's values into the next row.
template <bool HX, bool HY, bool AVG, typename R>
void PredictRowsOf(R r, ptrdiff_t step, int h) {
    const __m128i one = _mm_set1_epi8(1);
    __m128i prev = _mm_setzero_si128(), prevXor = _mm_setzero_si128();
    if constexpr (HY) {
        const __m128i a = r.Load(0);
        if constexpr (HX) {
            const __m128i b = r.Load(1);
            prev = _mm_avg_epu8(a, b);
            prevXor = _mm_xor_si128(a, b);
        } else {
            prev = a;
        }
    }
#pragma GCC unroll 2
    for (int j = 0; j < h; ++j, r.Next(step)) {
        __m128i p;
        if constexpr (!HX && !HY) {
            p = r.Load(0);
        } else if constexpr (HX && !HY) {
            p = _mm_avg_epu8(r.Load(0), r.Load(1));
        } else if constexpr (!HX && HY) {
            const __m128i next = r.Load(step);
            p = _mm_avg_epu8(prev, next);
            prev = next;
        } else {
            // (a + b + c + d + 2) >> 2 from byte averages: avg(avg(a, b), avg(c, d)) rounds up
            // once too often exactly when the low bits say so.
            const __m128i c = r.Load(step), e = r.Load(step + 1);
            const __m128i next = _mm_avg_epu8(c, e), nextXor = _mm_xor_si128(c, e);
            const __m128i fix = _mm_and_si128(_mm_and_si128(_mm_or_si128(prevXor, nextXor), _mm_xor_si128(prev, next)), one);
            p = _mm_sub_epi8(_mm_avg_epu8(prev, next), fix);
            prev = next;
            prevXor = nextXor;
        }
        if constexpr (AVG) p = _mm_avg_epu8(p, r.LoadDst());
        r.Store(p);
    }
}

template <typename R>
void PredictRows(R r, ptrdiff_t step, int h, int hx, int hy, int average) {
    switch (4 * average + 2 * hx + hy) {
        case 0: return PredictRowsOf<false, false, false>(r, step, h);
        case 1: return PredictRowsOf<false, true, false>(r, step, h);
        case 2: return PredictRowsOf<true, false, false>(r, step, h);
        case 3: return PredictRowsOf<true, true, false>(r, step, h);
        case 4: return PredictRowsOf<false, false, true>(r, step, h);
        case 5: return PredictRowsOf<false, true, true>(r, step, h);
        case 6: return PredictRowsOf<true, false, true>(r, step, h);
        default: return PredictRowsOf<true, true, true>(r, step, h);
    }
}

inline bool Inside(int w, int pitch, int planeRows, int lineStep, int h, int x, int y, int dx,
                   int dy) {
    // Frame or field lines (the only steps used) need no division.
    const int fieldRows = lineStep == pitch ? planeRows : lineStep == 2 * pitch ? planeRows >> 1 : planeRows / (lineStep / pitch);
    const int sx = x + (dx >> 1), sy = y + (dy >> 1);
    // Half-sample rows load one byte (one row) past the block.
    return sx >= 0 && sy >= 0 && sx + w + (dx & 1) <= pitch && sy + h + (dy & 1) <= fieldRows;
}

}  // namespace

void AddMacroblock420(VideoDecoderCore& core, int x, int y, int dctType) {
    Macroblock420<AddBlock>(core, x, y, dctType);
}

void PutIntraMacroblock420(VideoDecoderCore& core, int x, int y, int dctType) {
    Macroblock420<PutBlock>(core, x, y, dctType);
}

void AddCodedBlocks420(VideoDecoderCore& core, int x, int y, int dctType, int codedMask) {
    CodedBlocks<false, 1>(core, x, y, dctType, codedMask);
}

void AddCodedBlocks422(VideoDecoderCore& core, int x, int y, int dctType, int codedMask) {
    CodedBlocks<false, 2>(core, x, y, dctType, codedMask);
}

void PutIntraBlocks420(VideoDecoderCore& core, int x, int y, int dctType, int codedMask) {
    CodedBlocks<true, 1>(core, x, y, dctType, codedMask);
}

void PutIntraBlocks422(VideoDecoderCore& core, int x, int y, int dctType, int codedMask) {
    CodedBlocks<true, 2>(core, x, y, dctType, codedMask);
}

namespace {

// Asks for the cache line one line right of each of `rows` rows: the rows the next macroblocks read
// and write. A hint only, which never faults, so the addresses are made as integers (they may lie
// past the store).
inline void PrefetchRows(const uint8_t* p, ptrdiff_t step, int rows) {
    uintptr_t a = reinterpret_cast<uintptr_t>(p) + 64;
    for (int j = 0; j < rows; ++j, a += uintptr_t(step)) _mm_prefetch(reinterpret_cast<const char*>(a), _MM_HINT_T0);
}

// Pictures with rows this long or longer have their reference and current rows prefetched: their
// rows lie too far apart for the processor to follow the many short row streams of a macroblock
// by itself (about 10% of the decoding time at 1920 x 1080 went into waiting for them), while a
// 720-sample picture mostly stays cached and only pays for the hints.
constexpr int kPrefetchPitch = 1024;

// Luma and both chroma blocks of one prediction, 4:2:0 or 4:2:2 (chroma of full height).
template <int kFormat>
void Predict(const StoreGeometry& g, const Planes& ref, int srcField, const Planes& cur, int dstField,
             int lineStep, int height, int x, int y, int dx, int dy, int average) {
    const int cStep = lineStep / 2, cx = x / 2, cdx = dx / 2;
    const int ch = kFormat == 1 ? height / 2 : height, cy = kFormat == 1 ? y / 2 : y, cdy = kFormat == 1 ? dy / 2 : dy;
    if (!Inside(16, g.lumaPitch, g.lumaHeight, lineStep, height, x, y, dx, dy) ||
        !Inside(8, g.chromaPitch, g.chromaHeight, cStep, ch, cx, cy, cdx, cdy)) {
        // Vectors reaching off the picture take the careful path.
        scalar::FormPrediction(g, ref, srcField, cur, dstField, lineStep, height, x, y, dx, dy,
                               average);
        return;
    }
    const int sx = x + (dx >> 1), sy = y + (dy >> 1);
    const ptrdiff_t P = g.lumaPitch;
    LumaRows luma{ref.y + srcField * P + sy * ptrdiff_t(lineStep) + sx, cur.y + dstField * P + y * ptrdiff_t(lineStep) + x};
    const int csx = cx + (cdx >> 1), csy = cy + (cdy >> 1);
    const ptrdiff_t C = g.chromaPitch;
    const ptrdiff_t src = srcField * C + csy * ptrdiff_t(cStep) + csx, dst = dstField * C + cy * ptrdiff_t(cStep) + cx;
    ChromaRows chroma{ref.cb + src, ref.cr + src, cur.cb + dst, cur.cr + dst};
    if (g.lumaPitch >= kPrefetchPitch) {
        PrefetchRows(luma.s, lineStep, height + 1);
        PrefetchRows(luma.d, lineStep, height);
        PrefetchRows(chroma.s0, cStep, ch + 1);
        PrefetchRows(chroma.s1, cStep, ch + 1);
        PrefetchRows(chroma.d0, cStep, ch);
        PrefetchRows(chroma.d1, cStep, ch);
    }
    PredictRows(luma, lineStep, height, dx & 1, dy & 1, average);
    PredictRows(chroma, cStep, ch, cdx & 1, cdy & 1, average);
}

}  // namespace

void FormPrediction420(const StoreGeometry& g, const Planes& ref, int srcField, const Planes& cur,
                       int dstField, int lineStep, int height, int x, int y, int dx, int dy,
                       int average) {
    Predict<1>(g, ref, srcField, cur, dstField, lineStep, height, x, y, dx, dy, average);
}

void FormPrediction422(const StoreGeometry& g, const Planes& ref, int srcField, const Planes& cur,
                       int dstField, int lineStep, int height, int x, int y, int dx, int dy,
                       int average) {
    Predict<2>(g, ref, srcField, cur, dstField, lineStep, height, x, y, dx, dy, average);
}

}  // namespace mpv::simd
