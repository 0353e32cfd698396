// The gradient wipes' kernels: the plain wipe by an 8-bit map (three weight rules), the wipe with a
// border band, the wipe that converts 4:2:2 YCbCr to 32-bit BGRA, and the table of the SIMD forms.
// Every kernel returns 0; pitches are signed bytes.
#pragma once

#include <cstdint>

#include "imaging/colorconv/simd_parameter_block.h"
#include "platform/win32/cpu.h"

namespace Oru {

// Arguments shared by the plain wipe's kernels: sources, map (one byte per pixel), destination.
#define MIVO_WIPE_ARGS                                                                                        \
    const uint32_t *a, const uint32_t *b, const uint8_t *map, uint32_t *dst, uint32_t width, uint32_t height, \
        int32_t pitchA, int32_t pitchB, int32_t pitchMap, int32_t pitchDst, double t, double k
#define MIVO_WIPE_ALPHA_ARGS                                                                             \
    const uint8_t *alphaA, const uint8_t *alphaB, const uint8_t *map, uint8_t *alphaDst, uint32_t width, \
        uint32_t height, int32_t pitchA, int32_t pitchB, int32_t pitchMap, int32_t pitchDst, double t, double k

int32_t GradientWipeRowsFloat(MIVO_WIPE_ARGS);
int32_t GradientWipeRows422Float(MIVO_WIPE_ARGS);
int32_t GradientWipeRows422Int(MIVO_WIPE_ARGS);
int32_t GradientWipeAlphaRowsFloat(MIVO_WIPE_ALPHA_ARGS);
int32_t GradientWipeAlphaRowsInt(MIVO_WIPE_ALPHA_ARGS);
// The 8-pixel weight rule (16-bit lanes, truncating): the portable form and the SIMD ones. Each
// finishes a row's last width mod 8 pixels in the same arithmetic.
int32_t GradientWipeRowsMmxRuleC(MIVO_WIPE_ARGS, bool useIntegerSse);
int32_t GradientWipeRowsMmx(MIVO_WIPE_ARGS, bool useIntegerSse);
int32_t GradientWipeRowsSse2(MIVO_WIPE_ARGS, bool useIntegerSse);

// The border wipe. `map16`: the map holds one little-endian 16-bit value per pixel.
#define MIVO_BORDER_ARGS                                                                                          \
    const uint32_t *a, const uint32_t *b, const uint8_t *map, uint32_t *dst, uint32_t width, uint32_t height,     \
        int32_t pitchA, int32_t pitchB, int32_t pitchMap, int32_t pitchDst, uint32_t border, double t, double d1, \
        double d2, double d3
int32_t BorderWipeRowsFloat(MIVO_BORDER_ARGS);
int32_t BorderWipeRowsFast(MIVO_BORDER_ARGS);
int32_t BorderWipeRows422Float(MIVO_BORDER_ARGS);
int32_t BorderWipeRows422Fast(MIVO_BORDER_ARGS);
// As the fast form with the ramp position rounded to single precision before it is used.
int32_t BorderWipeRows422Sse2(MIVO_BORDER_ARGS);
int32_t BorderWipeRows422Map16(MIVO_BORDER_ARGS);
// `map16`: read the map as 16-bit values (the 4:2:2 16-bit path's alpha planes).
int32_t BorderWipeAlphaRows(const uint8_t* alphaA, const uint8_t* alphaB, const uint8_t* map, uint8_t* alphaDst,
                            uint32_t width, uint32_t height, int32_t pitchA, int32_t pitchB, int32_t pitchMap,
                            int32_t pitchDst, uint8_t borderAlpha, double t, double d1, double d2, double d3,
                            bool map16);
// Border colour B, G, R, A -> Cb, Y, Cr, A.
uint32_t ComputeBorderColorYCbCr(uint32_t colour);

// The colour-converting wipe: 4:2:2 words of a and b (width / 2 words, and the Cb, Y0, Cr of a last
// odd pixel), weights by an 8-bit map, 32-bit B, G, R, A out.
#define MIVO_CSC_ARGS                                                                                         \
    const uint32_t *a, const uint32_t *b, const uint8_t *map, uint32_t *dst, uint32_t width, uint32_t height, \
        int32_t pitchA, int32_t pitchB, int32_t pitchMap, int32_t pitchDst, double t, double k,               \
        const SimdParameterBlock &block, uint8_t alpha
int32_t CscGradientWipeRowsC(MIVO_CSC_ARGS);
int32_t CscGradientWipeRowsSse2(MIVO_CSC_ARGS);

namespace wipe {

// Weights by map level, one table per call, for each rule. Out-of-range and NaN parameters give
// weights in 0..255 (NaN counts as 0).
void FloatWeights(double t, double k, uint8_t w[256]);
void FixedWeights(double t, double k, uint8_t w[256]);
// The 8-pixel rule's once-per-call values: threshold and ramp as saturated 16-bit lanes.
struct MmxRule {
    int16_t T, K;
};
MmxRule MmxRuleOf(double t, double k);
uint8_t MmxRuleWeight(const MmxRule& r, uint8_t g);
// Whether the 8-pixel rule follows the float rule (within 3 levels) for t and k: the methods run the
// float rule where it does not.
bool MmxRuleHolds(double t, double k);
// The colour-converting wipe's weight rule.
struct CscRule {
    uint32_t T, K8;
};
CscRule CscRuleOf(double t, double k);
inline uint8_t CscWeight(const CscRule& r, uint8_t g) {
    const int32_t e = int32_t(256 * g) - int32_t(r.T);
    const uint32_t w = e <= 0 ? 0 : uint32_t(e >> 8) * r.K8;
    return uint8_t(w > 255 ? 255 : w);
}
// N / 255 rounded to nearest for N in 0 .. 255 x 255.
inline uint32_t Div255(uint32_t n) { return (n + 128 + ((n + 128) >> 8)) >> 8; }
inline uint32_t Mix(uint32_t a, uint32_t b, uint32_t w) { return Div255((255 - w) * a + w * b); }

// The fixed-point words the colour-converting kernels read, from the pair's matrix and offsets.
SimdParameterBlock CscParameterBlock();

// The table of the SIMD forms, one ladder from the scalar forms up.
struct WipeRoutines {
    int32_t (*gradientWipeRowsMmxRule)(MIVO_WIPE_ARGS, bool useIntegerSse);
    int32_t (*cscGradientWipeRows)(MIVO_CSC_ARGS);
};
WipeRoutines SelectWipeRoutines(win32::CpuLevel level);

}  // namespace wipe
}  // namespace Oru
