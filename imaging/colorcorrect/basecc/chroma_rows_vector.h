// The single-precision part of the vector chroma rows, the same at every level that has it: the
// coefficients in registers, the hue and saturation arithmetic, and the planar row over a level's own
// loads, rounding and stores. Included only by the level sources; each gets its own copy.
#pragma once

#include <xmmintrin.h>

#include <cstdint>

#include "imaging/colorcorrect/basecc/chroma_rows.h"

namespace BaseCC {
namespace {

enum class Op { Hue, Saturation };

struct Vectors {
    __m128 cosine, sine, gain, bias;
    explicit Vectors(const ChromaCoefficients& c)
        : cosine(_mm_set1_ps(c.cosine)), sine(_mm_set1_ps(c.sine)), gain(_mm_set1_ps(c.gain)),
          bias(_mm_set1_ps(128.0f)) {}
};

// u, v as offsets; the results before the 128 is added.
template <Op op>
inline void Apply(const Vectors& k, __m128 u, __m128 v, __m128& p, __m128& q) {
    if (op == Op::Saturation) {
        p = _mm_mul_ps(u, k.gain);
        q = _mm_mul_ps(v, k.gain);
        return;
    }
    p = _mm_add_ps(_mm_mul_ps(u, k.cosine), _mm_mul_ps(v, k.sine));
    q = _mm_sub_ps(_mm_mul_ps(v, k.cosine), _mm_mul_ps(u, k.sine));
}

// Four samples of each plane a step. `Level` gives LoadFour (four bytes as floats), Finish (rounded
// and saturated results), StoreFour (those as four bytes) and End (what the level does after a row).
template <class Level, Op op>
void PlanarRow(uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcCb, const uint8_t* srcCr, int32_t samples,
               const ChromaCoefficients& c, bool clamp127) {
    const Vectors k(c);
    for (int32_t i = 0; i + 4 <= samples; i += 4) {
        const __m128 u = _mm_sub_ps(Level::LoadFour(srcCb + i), k.bias);
        const __m128 v = _mm_sub_ps(Level::LoadFour(srcCr + i), k.bias);
        __m128 p, q;
        Apply<op>(k, u, v, p, q);
        Level::StoreFour(dstCb + i, Level::Finish(k, p, clamp127));
        Level::StoreFour(dstCr + i, Level::Finish(k, q, clamp127));
    }
    Level::End();
}

}  // namespace
}  // namespace BaseCC
