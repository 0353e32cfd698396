// SSE forms of the chroma rows: single-precision arithmetic in SSE registers, the integer work in
// MMX registers; four pairs (or four samples of each plane) a step.
#include <xmmintrin.h>

#include <cstring>

#include "imaging/colorcorrect/basecc/chroma_rows_vector.h"

namespace BaseCC {

namespace {

struct Sse {
    // Four words 0..255 (or 1..255 with clamp127).
    static __m64 Finish(const Vectors& k, __m128 x, bool clamp127) {
        if (clamp127) {
            __m64 o = _mm_cvtps_pi16(x);
            o = _mm_min_pi16(_mm_max_pi16(o, _mm_set1_pi16(-127)), _mm_set1_pi16(127));
            return _mm_add_pi16(o, _mm_set1_pi16(128));
        }
        const __m64 o = _mm_cvtps_pi16(_mm_add_ps(x, k.bias));
        return _mm_min_pi16(_mm_max_pi16(o, _mm_setzero_si64()), _mm_set1_pi16(255));
    }

    static __m128 LoadFour(const uint8_t* p) {
        int32_t four;
        std::memcpy(&four, p, 4);
        return _mm_cvtpu8_ps(_mm_cvtsi32_si64(four));
    }

    static void StoreFour(uint8_t* p, __m64 words) {
        const int32_t four = _mm_cvtsi64_si32(_mm_packs_pu16(words, words));
        std::memcpy(p, &four, 4);
    }

    static void End() { _mm_empty(); }
};

template <Op op>
void PackedRow(uint8_t* dst, const uint8_t* src, int32_t pairs, const ChromaCoefficients& c) {
    const Vectors k(c);
    const __m64 low = _mm_set1_pi16(0xFF), high = _mm_set1_pi16(static_cast<int16_t>(0xFF00));
    for (int32_t i = 0; i + 4 <= pairs; i += 4, src += 16, dst += 16) {
        __m64 a, b;  // pairs 0, 1 and pairs 2, 3: words Cb|Y0, Cr|Y1 ...
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + 8, 8);
        const __m64 ac = _mm_shuffle_pi16(_mm_and_si64(a, low), _MM_SHUFFLE(3, 1, 2, 0));  // cb0 cb1 cr0 cr1
        const __m64 bc = _mm_shuffle_pi16(_mm_and_si64(b, low), _MM_SHUFFLE(3, 1, 2, 0));  // cb2 cb3 cr2 cr3
        const __m128 u = _mm_sub_ps(_mm_cvtpi16_ps(_mm_unpacklo_pi32(ac, bc)), k.bias);
        const __m128 v = _mm_sub_ps(_mm_cvtpi16_ps(_mm_unpackhi_pi32(ac, bc)), k.bias);
        __m128 p, q;
        Apply<op>(k, u, v, p, q);
        const __m64 pw = Sse::Finish(k, p, false), qw = Sse::Finish(k, q, false);
        const __m64 outA = _mm_or_si64(_mm_and_si64(a, high), _mm_unpacklo_pi16(pw, qw));
        const __m64 outB = _mm_or_si64(_mm_and_si64(b, high), _mm_unpackhi_pi16(pw, qw));
        std::memcpy(dst, &outA, 8);
        std::memcpy(dst + 8, &outB, 8);
    }
    _mm_empty();
}

}  // namespace

void huePackedRow_sse(uint8_t* dst, const uint8_t* src, int32_t pairs, const ChromaCoefficients& c) {
    PackedRow<Op::Hue>(dst, src, pairs, c);
}
void saturationPackedRow_sse(uint8_t* dst, const uint8_t* src, int32_t pairs, const ChromaCoefficients& c) {
    PackedRow<Op::Saturation>(dst, src, pairs, c);
}
void hueSaturationPackedRow_sse(uint8_t* dst, const uint8_t* src, int32_t pairs, const ChromaCoefficients& c) {
    PackedRow<Op::HueSaturation>(dst, src, pairs, c);
}
void huePlanarRow_sse(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr, int32_t samples,
                      const ChromaCoefficients& c, bool clamp127) {
    PlanarRow<Sse, Op::Hue>(dstCb, dstCr, srcCb, srcCr, samples, c, clamp127);
}
void saturationPlanarRow_sse(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr,
                             int32_t samples, const ChromaCoefficients& c, bool clamp127) {
    PlanarRow<Sse, Op::Saturation>(dstCb, dstCr, srcCb, srcCr, samples, c, clamp127);
}

}  // namespace BaseCC
