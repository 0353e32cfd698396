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

namespace dvc::enc {

namespace {

// One line of 16 packed pixels (32 bytes): luma of pixels 0-7 and 8-15 as words, and the pairs'
// chroma bytes as words U0 V0 U1 V1 ... in two registers.
struct PackedLine {
    __m128i y0, y1, c0, c1;
};

inline PackedLine ReadLine(PixelKind kind, const uint8_t* p) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i low = _mm_set1_epi16(0x00FF);
    PackedLine l;
    if (kind == kPixYuyv) {  // Y U Y V: luma in the even bytes
        l.y0 = _mm_and_si128(a, low);
        l.y1 = _mm_and_si128(b, low);
        l.c0 = _mm_srli_epi16(a, 8);
        l.c1 = _mm_srli_epi16(b, 8);
    } else {  // U Y V Y: luma in the odd bytes
        l.y0 = _mm_srli_epi16(a, 8);
        l.y1 = _mm_srli_epi16(b, 8);
        l.c0 = _mm_and_si128(a, low);
        l.c1 = _mm_and_si128(b, low);
    }
    return l;
}

// U0 V0 .. U7 V7 (words in two registers) into eight U and eight V words.
inline void SplitChroma(__m128i c0, __m128i c1, int16_t* u, int16_t* v) {
    const __m128i low = _mm_set1_epi32(0xFFFF);
    Store(u, _mm_packs_epi32(_mm_and_si128(c0, low), _mm_and_si128(c1, low)));
    Store(v, _mm_packs_epi32(_mm_srli_epi32(c0, 16), _mm_srli_epi32(c1, 16)));
}

}  // namespace

void Fetch420Sse2(PixelKind kind, const uint8_t* src, ptrdiff_t s, int16_t (*blocks)[64]) {
    if (kind == kPixYuva) return Fetch420Scalar(kind, src, s, blocks);
    PackedLine l[16];
    for (int z = 0; z < 16; ++z) {
        l[z] = ReadLine(kind, src + z * s);
        const int b = z < 8 ? 0 : 2;
        Store(blocks[b] + 8 * (z & 7), l[z].y0);
        Store(blocks[b + 1] + 8 * (z & 7), l[z].y1);
    }
    // Chroma line 2k + f: lines 4k + f and 4k + f + 2 of the same field averaged.
    for (int k = 0; k < 4; ++k)
        for (int f = 0; f < 2; ++f) {
            const PackedLine& a = l[4 * k + f];
            const PackedLine& b = l[4 * k + f + 2];
            SplitChroma(_mm_avg_epu16(a.c0, b.c0), _mm_avg_epu16(a.c1, b.c1), blocks[5] + 8 * (2 * k + f),
                        blocks[4] + 8 * (2 * k + f));
        }
}

void Fetch422Sse2(PixelKind kind, const uint8_t* src, ptrdiff_t s, int16_t (*blocks)[64]) {
    if (kind == kPixYuva) return Fetch422Scalar(kind, src, s, blocks);
    for (int z = 0; z < 8; ++z) {
        const PackedLine l = ReadLine(kind, src + z * s);
        Store(blocks[0] + 8 * z, l.y0);
        Store(blocks[1] + 8 * z, l.y1);
        SplitChroma(l.c0, l.c1, blocks[3] + 8 * z, blocks[2] + 8 * z);
    }
}

}  // namespace dvc::enc
