// SSE2 planar fetches and DCT mode test: bytes widened to 16-bit samples, and the field
// difference of each block summed with psadbw over its line pairs. Same results as the scalar
// routines.
#include <emmintrin.h>

#include "codecs/dv/encoder/encoder.h"

namespace dvc::enc {

namespace {

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline int32_t Mode(int32_t d) { return d > 200 ? 1 : 0; }

}  // namespace

void FetchLumaPlanarSse2(const uint8_t* src, ptrdiff_t s, int16_t* left, int16_t* right, int32_t* modes) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sad = zero;
    for (int z = 0; z < 8; z += 2, src += 2 * s) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + s));
        sad = _mm_add_epi64(sad, _mm_sad_epu8(a, b));  // low half: left block, high half: right block
        Store(left + 8 * z, _mm_unpacklo_epi8(a, zero));
        Store(right + 8 * z, _mm_unpackhi_epi8(a, zero));
        Store(left + 8 * z + 8, _mm_unpacklo_epi8(b, zero));
        Store(right + 8 * z + 8, _mm_unpackhi_epi8(b, zero));
    }
    modes[0] = Mode(_mm_cvtsi128_si32(sad));
    modes[1] = Mode(_mm_cvtsi128_si32(_mm_srli_si128(sad, 8)));
}

int32_t FetchChromaPlanarSse2(const uint8_t* src, ptrdiff_t cs, int16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sad = zero;
    for (int z = 0; z < 8; z += 2, src += 2 * cs) {
        const __m128i a = Load8(src), b = Load8(src + cs);
        sad = _mm_add_epi64(sad, _mm_sad_epu8(a, b));
        Store(out + 8 * z, _mm_unpacklo_epi8(a, zero));
        Store(out + 8 * z + 8, _mm_unpacklo_epi8(b, zero));
    }
    return Mode(_mm_cvtsi128_si32(sad));
}

// Fetched samples are 0..255, so each line pair packs to bytes without loss.
int32_t HasFieldMotionSse2(const int16_t* b) {
    __m128i sad = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * k));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * k + 8));
        const __m128i bytes = _mm_packus_epi16(a, c);  // line 2k in the low half, 2k + 1 in the high
        sad = _mm_add_epi64(sad, _mm_sad_epu8(bytes, _mm_srli_si128(bytes, 8)));
    }
    return Mode(_mm_cvtsi128_si32(sad));
}

}  // namespace dvc::enc
