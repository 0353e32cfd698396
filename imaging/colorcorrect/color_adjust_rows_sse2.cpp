// SSE2 form of the Cb, Y, Cr, A adjustment row: the integer-SSE arithmetic on two pixels a register
// (their lanes in the two 64-bit halves), eight pixels a step, no read-ahead hint, stores of eight
// bytes that bypass the cache (no alignment is promised).
#include <emmintrin.h>

#include "imaging/colorcorrect/color_adjust_rows.h"

namespace Oru {

namespace {

struct Lanes {
    __m128i bias, lumaGain, lumaOffset, rotate, gain;
    explicit Lanes(const ColorAdjustConstants& k)
        : bias(_mm_setr_epi16(128, 16, 128, 0, 128, 16, 128, 0)),
          lumaGain(_mm_setr_epi16(0, int16_t(k.C), 0, 256, 0, int16_t(k.C), 0, 256)),
          lumaOffset(_mm_setr_epi32(k.B, 0, k.B, 0)),
          rotate(_mm_setr_epi16(int16_t(k.Kc), int16_t(k.Ks), int16_t(-k.Ks), int16_t(k.Kc), int16_t(k.Kc),
                                int16_t(k.Ks), int16_t(-k.Ks), int16_t(k.Kc))),
          gain(_mm_setr_epi16(int16_t(k.S), 0, 0, int16_t(k.S), int16_t(k.S), 0, 0, int16_t(k.S))) {}
};

// Two pixels of (Cb, Y, Cr, A) words -> adjusted words, not yet limited to bytes.
inline __m128i AdjustWords(__m128i p, const Lanes& l) {
    p = _mm_sub_epi16(p, l.bias);
    const __m128i luma = _mm_add_epi32(_mm_srai_epi32(_mm_madd_epi16(p, l.lumaGain), 8), l.lumaOffset);  // L, a (x2)
    const __m128i uv = _mm_shufflehi_epi16(_mm_shufflelo_epi16(p, _MM_SHUFFLE(2, 0, 2, 0)), _MM_SHUFFLE(2, 0, 2, 0));
    const __m128i rotated = _mm_srai_epi32(_mm_madd_epi16(uv, l.rotate), 7);   // ur0, vr0, ur1, vr1
    const __m128i r16 = _mm_shuffle_epi32(_mm_packs_epi32(rotated, rotated), _MM_SHUFFLE(1, 1, 0, 0));
    const __m128i scaled = _mm_srai_epi32(_mm_madd_epi16(r16, l.gain), 8);     // us0, vs0, us1, vs1
    return _mm_adds_epi16(_mm_unpacklo_epi16(_mm_packs_epi32(scaled, scaled), _mm_packs_epi32(luma, luma)), l.bias);
}

inline void Stream8(uint8_t* dst, __m128i v) {
    _mm_stream_si64(reinterpret_cast<long long*>(dst), _mm_cvtsi128_si64(v));
    _mm_stream_si64(reinterpret_cast<long long*>(dst + 8), _mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
}

}  // namespace

void adjustUyvaRow_sse2(const uint8_t* src, uint8_t* dst, int32_t width, const ColorAdjustConstants& k) {
    const Lanes l(k);
    const __m128i zero = _mm_setzero_si128();
    for (int32_t x = 0; x + 8 <= width; x += 8, src += 32, dst += 32) {
        for (int i = 0; i < 32; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            const __m128i a = AdjustWords(_mm_unpacklo_epi8(v, zero), l);
            const __m128i b = AdjustWords(_mm_unpackhi_epi8(v, zero), l);
            Stream8(dst + i, _mm_packus_epi16(a, b));
        }
    }
    _mm_sfence();
}

}  // namespace Oru
