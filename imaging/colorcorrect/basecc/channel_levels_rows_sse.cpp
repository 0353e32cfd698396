// SSE form of the channel-levels rows: single precision in SSE registers, every conversion, gather
// and packing through MMX registers; four pairs a step.
#include <xmmintrin.h>

#include <cstring>

#include "imaging/colorcorrect/basecc/channel_levels_rows_vector.h"

namespace BaseCC {

using namespace levels;

namespace {

struct Sse {
    static __m128 Gather(const int16_t* table, __m128 c) {
        const __m128 x = _mm_add_ps(c, _mm_set1_ps(512.0f));
        const __m64 lo = _mm_cvtps_pi32(x), hi = _mm_cvtps_pi32(_mm_movehl_ps(x, x));
        const int32_t i0 = _mm_cvtsi64_si32(lo), i1 = _mm_cvtsi64_si32(_mm_srli_si64(lo, 32));
        const int32_t i2 = _mm_cvtsi64_si32(hi), i3 = _mm_cvtsi64_si32(_mm_srli_si64(hi, 32));
        return _mm_cvtpi32x2_ps(_mm_set_pi32(table[i1], table[i0]), _mm_set_pi32(table[i3], table[i2]));
    }
};

// Four words each: Y' of both pixels (0..255 after unsigned packing) and the chroma as signed offsets.
inline void Transform(__m128 cbIn, __m128 y0In, __m128 crIn, __m128 y1In, const LevelTables& t, __m64& cbOut,
                      __m64& y0Out, __m64& crOut, __m64& y1Out) {
    __m128 r[2], g[2], b[2];
    LevelsRgb<Sse>(cbIn, y0In, crIn, y1In, t, r, g, b);
    y0Out = _mm_cvtps_pi16(Dot(kYr, r[0], kYg, g[0], kYb, b[0]));
    y1Out = _mm_cvtps_pi16(Dot(kYr, r[1], kYg, g[1], kYb, b[1]));
    const __m128 cb = Dot(kCbR, r[0], kCbG, g[0], kCbB, b[0]), cr = Dot(kCrR, r[0], kCrG, g[0], kCrB, b[0]);
    cbOut = _mm_cvtps_pi16(cb);
    crOut = _mm_cvtps_pi16(cr);
}

}  // namespace

void channelLevelsPlanarRow_sse(uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr, const uint8_t* srcY,
                                const uint8_t* srcCb, const uint8_t* srcCr, int32_t pairs, const LevelTables& t) {
    for (int32_t i = 0; i + 4 <= pairs; i += 4) {
        __m64 l;
        std::memcpy(&l, srcY + 2 * i, 8);
        int32_t cb4, cr4;
        std::memcpy(&cb4, srcCb + i, 4);
        std::memcpy(&cr4, srcCr + i, 4);
        __m64 cb, y0, cr, y1;
        Transform(_mm_cvtpu8_ps(_mm_cvtsi32_si64(cb4)), _mm_cvtpi16_ps(_mm_and_si64(l, _mm_set1_pi16(0xFF))),
                  _mm_cvtpu8_ps(_mm_cvtsi32_si64(cr4)), _mm_cvtpi16_ps(_mm_srli_pi16(l, 8)), t, cb, y0, cr, y1);
        const __m64 luma = _mm_packs_pu16(y0, y1);  // Y0' x4, Y1' x4
        const __m64 y = _mm_unpacklo_pi8(luma, _mm_srli_si64(luma, 32));
        // The +128 of the chroma: a sign flip of each byte after signed saturation.
        const __m64 chroma = _mm_xor_si64(_mm_packs_pi16(cb, cr), _mm_set1_pi8(int8_t(0x80)));
        std::memcpy(dstY + 2 * i, &y, 8);
        cb4 = _mm_cvtsi64_si32(chroma);
        cr4 = _mm_cvtsi64_si32(_mm_srli_si64(chroma, 32));
        std::memcpy(dstCb + i, &cb4, 4);
        std::memcpy(dstCr + i, &cr4, 4);
    }
    _mm_empty();
}

}  // namespace BaseCC
