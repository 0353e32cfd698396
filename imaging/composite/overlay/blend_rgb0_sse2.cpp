// Vector whole-pixel RGB blends. Products stay within 16 unsigned bits (at most 255 x 255 + 128),
// so two pixels' colour words share a register. Loads and stores are unaligned.
#include <emmintrin.h>

#include <cstring>

#include "imaging/composite/overlay/blend_rgb0.h"
#include "imaging/composite/overlay/sse2_words.h"

namespace overlay {

namespace {

// Twelve bytes (four 3-byte pixels) into four 4-byte lanes, without reading a thirteenth byte;
// the fourth byte of each lane is garbage.
inline __m128i Load4x3(const uint8_t* p) {
    int32_t last;
    std::memcpy(&last, p + 8, 4);
    const __m128i v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_cvtsi32_si128(last));
    const __m128i p01 = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
    const __m128i p23 = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
    return _mm_unpacklo_epi64(p01, p23);
}

// The three colour bytes of four lanes, stored as twelve bytes (one 8-byte and one 4-byte store).
inline void Store4x3(uint8_t* p, __m128i v) {
    const uint64_t q0 = static_cast<uint64_t>(_mm_cvtsi128_si64(v));
    const uint64_t q1 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
    const uint64_t lo = (q0 & 0xFFFFFFu) | ((q0 >> 8) & 0xFFFFFF000000u);  // pixels 0, 1
    const uint64_t hi = (q1 & 0xFFFFFFu) | ((q1 >> 8) & 0xFFFFFF000000u);  // pixels 2, 3
    const uint64_t first = lo | (hi << 48);
    const uint32_t second = static_cast<uint32_t>(hi >> 16);
    std::memcpy(p, &first, 8);
    std::memcpy(p + 8, &second, 4);
}

// scale255(b (255 - a)) + f with saturation, on 16 bytes (four pixels) of b and f, a from fg.
inline __m128i PremulOver(__m128i b, __m128i f) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    const __m128i flo = _mm_unpacklo_epi8(f, zero), fhi = _mm_unpackhi_epi8(f, zero);
    const __m128i lo = Scale255Words(_mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), _mm_sub_epi16(full, AlphaWords(flo))));
    const __m128i hi = Scale255Words(_mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), _mm_sub_epi16(full, AlphaWords(fhi))));
    return _mm_adds_epu8(_mm_packus_epi16(lo, hi), f);
}

// scale255(f a + b (255 - a)) on four pixels, a from fg.
inline __m128i StraightOver(__m128i b, __m128i f) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(255);
    __m128i out[2];
    for (int half = 0; half < 2; ++half) {
        const __m128i fw = half ? _mm_unpackhi_epi8(f, zero) : _mm_unpacklo_epi8(f, zero);
        const __m128i bw = half ? _mm_unpackhi_epi8(b, zero) : _mm_unpacklo_epi8(b, zero);
        const __m128i a = AlphaWords(fw);
        out[half] = Scale255Words(_mm_add_epi16(_mm_mullo_epi16(fw, a), _mm_mullo_epi16(bw, _mm_sub_epi16(full, a))));
    }
    return _mm_packus_epi16(out[0], out[1]);
}

}  // namespace

void rgb0_24_32_premul_sse2(uint8_t* dst, const uint8_t* bg, const uint8_t* fg, int32_t width) {
    for (int32_t x = 0; x + 4 <= width; x += 4, dst += 12, bg += 12, fg += 16)
        Store4x3(dst, PremulOver(Load4x3(bg), _mm_loadu_si128(reinterpret_cast<const __m128i*>(fg))));
}

void rgb0_24_32_sse2(uint8_t* dst, const uint8_t* bg, const uint8_t* fg, int32_t width) {
    for (int32_t x = 0; x + 4 <= width; x += 4, dst += 12, bg += 12, fg += 16)
        Store4x3(dst, StraightOver(Load4x3(bg), _mm_loadu_si128(reinterpret_cast<const __m128i*>(fg))));
}

void rgb0_32_24_sse2(uint8_t* dst, const uint8_t* bg, const uint8_t* fg, int32_t width) {
    const __m128i opaque = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
    int32_t x = 0;
    for (; x + 4 <= width; x += 4, dst += 16, fg += 12)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(Load4x3(fg), opaque));
    if (x < width) rgb0_32_24_scalar(dst, bg, fg, width - x);
}

void rgb0_32_32_premul_sse2(uint8_t* dst, const uint8_t* bg, const uint8_t* fg, int32_t width) {
    int32_t x = 0;
    for (; x + 4 <= width; x += 4, dst += 16, bg += 16, fg += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                         PremulOver(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bg)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(fg))));
    if (x < width) rgb0_32_32_premul_scalar(dst, bg, fg, width - x);
}

namespace {

// Four pixels of straight 32-bit foreground over straight background: out alpha exactly as the
// scalar form, the weight rounded from a single-precision division.
inline __m128i StraightOver32(__m128i b, __m128i f) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_srli_epi32(f, 24), ab = _mm_srli_epi32(b, 24);
    // a x ab fits 16 bits: scale255 on dwords.
    const __m128i t = _mm_add_epi32(_mm_mullo_epi16(a, ab), _mm_set1_epi32(128));
    const __m128i s = _mm_srli_epi32(_mm_add_epi32(t, _mm_srli_epi32(t, 8)), 8);
    const __m128i ao = _mm_sub_epi32(_mm_add_epi32(a, ab), s);
    const __m128 q = _mm_div_ps(_mm_cvtepi32_ps(_mm_mullo_epi16(a, _mm_set1_epi32(255))),
                                _mm_add_ps(_mm_cvtepi32_ps(ao), _mm_set1_ps(0.0001f)));
    const __m128i w = _mm_cvtps_epi32(q);  // to nearest, ties to even (the default rounding)
    const __m128i ww = _mm_packs_epi32(w, w);
    const __m128i w4 = _mm_unpacklo_epi16(ww, ww);  // w0 w0 w1 w1 w2 w2 w3 w3
    const __m128i full = _mm_set1_epi16(255);
    __m128i out[2];
    for (int half = 0; half < 2; ++half) {
        const __m128i wp = half ? _mm_unpackhi_epi32(w4, w4) : _mm_unpacklo_epi32(w4, w4);
        const __m128i fw = half ? _mm_unpackhi_epi8(f, zero) : _mm_unpacklo_epi8(f, zero);
        const __m128i bw = half ? _mm_unpackhi_epi8(b, zero) : _mm_unpacklo_epi8(b, zero);
        out[half] = Scale255Words(_mm_add_epi16(_mm_mullo_epi16(fw, wp), _mm_mullo_epi16(bw, _mm_sub_epi16(full, wp))));
    }
    const __m128i colour = _mm_and_si128(_mm_packus_epi16(out[0], out[1]), _mm_set1_epi32(0x00FFFFFF));
    return _mm_or_si128(colour, _mm_slli_epi32(ao, 24));
}

}  // namespace

void rgb0_32_32_sse2(uint8_t* dst, const uint8_t* bg, const uint8_t* fg, int32_t width) {
    int32_t x = 0;
    for (; x + 4 <= width; x += 4, dst += 16, bg += 16, fg += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                         StraightOver32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bg)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(fg))));
    // A last pair (the two-pixel form's step) with the same arithmetic.
    if (x + 2 <= width) {
        const __m128i r = StraightOver32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bg)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(fg)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), r);
    }
}

}  // namespace overlay
