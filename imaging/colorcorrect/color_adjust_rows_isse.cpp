// Integer-SSE forms of the fixed-point adjustment rows: one pixel of four 16-bit lanes a register,
// products by multiply-and-add of lane pairs, eight pixels a step with a read-ahead hint for the next
// step and stores that bypass the cache.
#include <xmmintrin.h>

#include <cstring>

#include "imaging/colorcorrect/color_adjust_rows.h"

namespace Oru {

namespace {

inline __m64 Load8(const uint8_t* p) {
    __m64 v;
    std::memcpy(&v, p, 8);
    return v;
}

// The adjustment's constant lanes, for pixels whose lanes are (Cb, Y, Cr, A).
struct Lanes {
    __m64 bias, lumaGain, lumaOffset, rotate, gain, outBias;
    explicit Lanes(const ColorAdjustConstants& k)
        : bias(_mm_setr_pi16(128, 16, 128, 0)),
          lumaGain(_mm_setr_pi16(0, int16_t(k.C), 0, 256)),
          lumaOffset(_mm_setr_pi32(k.B, 0)),
          rotate(_mm_setr_pi16(int16_t(k.Kc), int16_t(k.Ks), int16_t(-k.Ks), int16_t(k.Kc))),
          gain(_mm_setr_pi16(int16_t(k.S), 0, 0, int16_t(k.S))),
          outBias(_mm_setr_pi16(128, 16, 128, 0)) {}
};

// (Cb, Y, Cr, A) words -> adjusted words, not yet limited to bytes.
inline __m64 AdjustWords(__m64 p, const Lanes& l) {
    p = _mm_sub_pi16(p, l.bias);                                               // u, y, v, a
    __m64 luma = _mm_add_pi32(_mm_srai_pi32(_mm_madd_pi16(p, l.lumaGain), 8), l.lumaOffset);  // L, a
    const __m64 uv = _mm_shuffle_pi16(p, _MM_SHUFFLE(2, 0, 2, 0));              // u, v, u, v
    const __m64 rotated = _mm_srai_pi32(_mm_madd_pi16(uv, l.rotate), 7);       // ur, vr
    const __m64 r16 = _mm_packs_pi32(rotated, rotated);                        // ur, vr, ur, vr
    const __m64 scaled = _mm_srai_pi32(_mm_madd_pi16(r16, l.gain), 8);         // us, vs
    luma = _mm_packs_pi32(luma, luma);
    // Saturating adds: offsets held to -128..127 and the luma to 0..255 by the final pack.
    return _mm_adds_pi16(_mm_unpacklo_pi16(_mm_packs_pi32(scaled, scaled), luma), l.outBias);
}

template <bool yFirst>
void AdjustYcc(const uint8_t* src, uint8_t* dst, int32_t width, const ColorAdjustConstants& k) {
    const Lanes l(k);
    const __m64 zero = _mm_setzero_si64();
    for (int32_t x = 0; x + 8 <= width; x += 8, src += 32, dst += 32) {
        _mm_prefetch(reinterpret_cast<const char*>(src + 32), _MM_HINT_NTA);
        for (int i = 0; i < 32; i += 8) {
            const __m64 v = Load8(src + i);
            __m64 a = _mm_unpacklo_pi8(v, zero), b = _mm_unpackhi_pi8(v, zero);
            if (yFirst) {
                a = _mm_shuffle_pi16(a, _MM_SHUFFLE(3, 2, 0, 1));
                b = _mm_shuffle_pi16(b, _MM_SHUFFLE(3, 2, 0, 1));
            }
            a = AdjustWords(a, l);
            b = AdjustWords(b, l);
            if (yFirst) {
                a = _mm_shuffle_pi16(a, _MM_SHUFFLE(3, 2, 0, 1));
                b = _mm_shuffle_pi16(b, _MM_SHUFFLE(3, 2, 0, 1));
            }
            _mm_stream_pi(reinterpret_cast<__m64*>(dst + i), _mm_packs_pu16(a, b));
        }
    }
    _mm_sfence();
    _mm_empty();
}

// A record's conversion of words (p0, p1, p2, p3) -> words 0..255.
struct Matrix {
    __m64 rows[3], inOffset, outOffset, alphaMask, zero, max;
    explicit Matrix(const SimdParameterBlock& r)
        : inOffset(_mm_setr_pi16(r.offsetsFixed[0], r.offsetsFixed[1], r.offsetsFixed[2], r.offsetsFixed[3])),
          outOffset(_mm_setr_pi16(r.offsetsFixed[4], r.offsetsFixed[5], r.offsetsFixed[6], r.offsetsFixed[7])),
          alphaMask(_mm_setr_pi16(0, 0, 0, -1)),
          zero(_mm_setzero_si64()),
          max(_mm_set1_pi16(255)) {
        for (int i = 0; i < 3; ++i)
            rows[i] = _mm_setr_pi16(r.matrixFixed[i][0], r.matrixFixed[i][1], r.matrixFixed[i][2], r.matrixFixed[i][3]);
    }
    __m64 Convert(__m64 p) const {
        const __m64 x = _mm_add_pi16(_mm_slli_pi16(p, 7), inOffset);
        const __m64 m0 = _mm_madd_pi16(x, rows[0]), m1 = _mm_madd_pi16(x, rows[1]), m2 = _mm_madd_pi16(x, rows[2]);
        const __m64 t01 = _mm_add_pi32(_mm_unpacklo_pi32(m0, m1), _mm_unpackhi_pi32(m0, m1));
        const __m64 t2 = _mm_add_pi32(_mm_unpacklo_pi32(m2, zero), _mm_unpackhi_pi32(m2, zero));
        __m64 d = _mm_packs_pi32(_mm_srai_pi32(t01, 16), _mm_srai_pi32(t2, 16));  // d0, d1, d2, 0
        d = _mm_or_si64(d, _mm_and_si64(_mm_srai_pi16(x, 3), alphaMask));
        const __m64 q = _mm_srai_pi16(_mm_adds_pi16(d, outOffset), 4);
        return _mm_min_pi16(_mm_max_pi16(q, zero), max);
    }
};

inline __m64 AdjustRgbWords(__m64 p, const Matrix& forward, const Lanes& l, const Matrix& back) {
    __m64 q = AdjustWords(forward.Convert(p), l);
    q = _mm_min_pi16(_mm_max_pi16(q, forward.zero), forward.max);
    return back.Convert(q);
}

}  // namespace

void adjustUyvaRow_isse(const uint8_t* src, uint8_t* dst, int32_t width, const ColorAdjustConstants& k) {
    AdjustYcc<false>(src, dst, width, k);
}

void adjustYuvaRow_isse(const uint8_t* src, uint8_t* dst, int32_t width, const ColorAdjustConstants& k) {
    AdjustYcc<true>(src, dst, width, k);
}

void adjustRgb32Row_isse(const uint8_t* src, uint8_t* dst, int32_t width, const ColorAdjustConstants& k) {
    const Lanes l(k);
    const Matrix forward(*k.forward), back(*k.back);
    const __m64 zero = _mm_setzero_si64();
    for (int32_t x = 0; x + 8 <= width; x += 8, src += 32, dst += 32) {
        _mm_prefetch(reinterpret_cast<const char*>(src + 32), _MM_HINT_NTA);
        for (int i = 0; i < 32; i += 8) {
            const __m64 v = Load8(src + i);
            const __m64 a = AdjustRgbWords(_mm_unpacklo_pi8(v, zero), forward, l, back);
            const __m64 b = AdjustRgbWords(_mm_unpackhi_pi8(v, zero), forward, l, back);
            _mm_stream_pi(reinterpret_cast<__m64*>(dst + i), _mm_packs_pu16(a, b));
        }
    }
    _mm_sfence();
    _mm_empty();
}

void adjustRgb24Row_isse(const uint8_t* src, uint8_t* dst, int32_t width, const ColorAdjustConstants& k) {
    const Lanes l(k);
    const Matrix forward(*k.forward), back(*k.back);
    const __m64 zero = _mm_setzero_si64();
    for (int32_t x = 0; x + 8 <= width; x += 8, src += 24, dst += 24) {
        _mm_prefetch(reinterpret_cast<const char*>(src + 24), _MM_HINT_NTA);
        // Eight 3-byte pixels spread into 4-byte lanes; the fourth byte rides the alpha lane.
        uint8_t spread[32] = {};
        for (int i = 0; i < 8; ++i) std::memcpy(spread + 4 * i, src + 3 * i, 3);
        uint8_t out[32];
        for (int i = 0; i < 32; i += 8) {
            const __m64 v = Load8(spread + i);
            const __m64 a = AdjustRgbWords(_mm_unpacklo_pi8(v, zero), forward, l, back);
            const __m64 b = AdjustRgbWords(_mm_unpackhi_pi8(v, zero), forward, l, back);
            const __m64 packed = _mm_packs_pu16(a, b);
            std::memcpy(out + i, &packed, 8);
        }
        uint8_t packed24[24];
        for (int i = 0; i < 8; ++i) std::memcpy(packed24 + 3 * i, out + 4 * i, 3);
        for (int i = 0; i < 24; i += 8) _mm_stream_pi(reinterpret_cast<__m64*>(dst + i), Load8(packed24 + i));
    }
    _mm_sfence();
    _mm_empty();
}

}  // namespace Oru
