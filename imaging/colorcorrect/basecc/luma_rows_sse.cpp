// SSE form of the brightness and contrast plane: four samples a step in single precision, the
// conversion and packing in MMX registers.
#include <xmmintrin.h>

#include <cstring>

#include "imaging/colorcorrect/basecc/luma_rows.h"

namespace BaseCC {

void brightnessContrastPlaneRow_sse(uint8_t* dst, const uint8_t* src, int32_t samples,
                                    const BrightnessContrastCoefficients& c) {
    const __m128 k = _mm_set1_ps(c.k);
    const __m128 contrast = _mm_set1_ps(static_cast<float>(c.contrast));
    const __m128 brightness = _mm_set1_ps(static_cast<float>(c.brightness));
    for (int32_t i = 0; i + 4 <= samples; i += 4) {
        int32_t four;
        std::memcpy(&four, src + i, 4);
        __m128 f = _mm_cvtpu8_ps(_mm_cvtsi32_si64(four));
        f = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(f, k), contrast), brightness);
        const __m64 words = _mm_cvtps_pi16(f);  // rounds in the current mode: nearest, ties to even
        four = _mm_cvtsi64_si32(_mm_packs_pu16(words, words));
        std::memcpy(dst + i, &four, 4);
    }
    _mm_empty();
}

}  // namespace BaseCC
