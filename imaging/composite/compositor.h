// The image library's compositing class: fills, cross-dissolves, two-source composites, A over B,
// A over B with a fade, gradient wipes, a difference map, a sub-pixel shift and memory-throughput probes.
#pragma once

#include <cstdint>

#include "imaging/model/cpu_capabilities.h"
#include "imaging/model/image_view.h"

namespace Oru {

// Image blending and filling by rows, with a form of each operation chosen per call from the
// processing style, the processor and the MMX-only flag. Calls come either with image views or,
// for several operations, with raw pointers, sizes and a signed pitch for each plane. The only
// state an instance holds is that flag, while the processor description is static and shared by
// all instances.
class OruCompositor {
public:
    OruCompositor() : mmxOnly(false) {}
    ~OruCompositor() {}
    // Copies the flag alone, since the static processor description is already common to both
    // objects.
    OruCompositor& operator=(const OruCompositor& other) {
        mmxOnly = other.mmxOnly;
        return *this;
    }
    void SetMMXonlyStyle(bool value) { mmxOnly = value; }

    int32_t Fill(ImageView& dst, uint32_t value, uint32_t mask, ProcessingStyleEnum style);
    int32_t FillAlpha(ImageView& dst, uint32_t value, ProcessingStyleEnum style);

    int32_t CrossDissolve(ImageView& a, ImageView& b, ImageView& dst, double factor, ProcessingStyleEnum style);
    // The factor is the share of a: 1.0 gives a and 0.0 gives b.
    int32_t CrossDissolve(uint32_t* a, uint32_t* b, uint32_t* dst, uint32_t words, uint32_t height, int32_t pitchA,
                          int32_t pitchB, int32_t pitchDst, double factor, uint32_t style);

    int32_t CompositeTwoSources(ImageView& a, ImageView& b, ImageView& dst, ProcessingStyleEnum style);
    // The weight is b's own alpha, and the alpha byte is mixed like the colours. With alpha 128 in
    // b over 255 in a, 127 x 255 + 128 x 128 = 48769, which the MMX kernel rounds to 191, so an
    // opaque a does not keep the result opaque.
    int32_t CompositeTwoSources(uint32_t* a, uint32_t* b, uint32_t* dst, uint32_t words, uint32_t height,
                                int32_t pitchA, int32_t pitchB, int32_t pitchDst, uint32_t style);
    int32_t CompositeTwoSrcAndAlpha(ImageView& a, ImageView& b, ImageView& alpha, ImageView& dst,
                                    ProcessingStyleEnum style);
    // The kernels read alpha as bytes, one per colour word, despite the pointer type here. Alpha
    // 255 gives b and 0 gives a; a = 10, b = 200 and alpha 128 give 26870 / 255, stored as 105.
    int32_t CompositeTwoSrcAndAlpha(uint32_t* a, uint32_t* b, uint32_t* alpha, uint32_t* dst, uint32_t words,
                                    uint32_t height, int32_t pitchA, int32_t pitchB, int32_t pitchAlpha,
                                    int32_t pitchDst, uint32_t style);
    int32_t AoverB(ImageView& a, ImageView& b, ImageView& dst, ProcessingStyleEnum style);
    int32_t CompositeUnshapedAoverBwithFadeOfA(ImageView& a, ImageView& b, ImageView& dst, double fade,
                                               ProcessingStyleEnum style);

    int32_t CompositeTwoSrcAndAlphaGradient(ImageView& a, ImageView& b, ImageView& map, ImageView& dst,
                                            double position, double softness, ProcessingStyleEnum style);
    int32_t CompositeTwoSrcAndAlphaGradient(uint32_t* a, uint32_t* b, uint32_t* map, uint32_t* dst, uint32_t width,
                                            uint32_t height, int32_t pitchA, int32_t pitchB, int32_t pitchMap,
                                            int32_t pitchDst, double threshold, double ramp, uint32_t style);
    int32_t CompositeTwoSrcAndAlphaGradientWithBorder(ImageView& a, ImageView& b, ImageView& map, ImageView& dst,
                                                      double position, double d1, double d2, double d3,
                                                      uint32_t borderColour, ProcessingStyleEnum style);
    int32_t CompositeTwoSrcCSCAndAlphaGradient(uint32_t* a, uint32_t* b, uint32_t* map, uint32_t* dst, uint32_t width,
                                               uint32_t height, int32_t pitchA, int32_t pitchB, int32_t pitchMap,
                                               int32_t pitchDst, double threshold, double ramp, uint32_t style);

    // Each map byte is the sum over a pixel's three low bytes, clamped to 255, so differences of
    // 100, 100 and 100 store 255. The top byte is ignored.
    int32_t SumOfAbsDiffs(uint32_t* a, uint32_t* b, uint8_t* map, uint32_t width, uint32_t height, int32_t pitchA,
                          int32_t pitchB, int32_t pitchMap, uint32_t style);
    int32_t XSubPixelPosition(uint32_t* src, uint32_t* dst, uint32_t width, uint32_t height, int32_t pitchSrc,
                              int32_t pitchDst, double shift, uint32_t style);

    int32_t ReadOnlySingleSource(ImageView& src, uint32_t& result, ProcessingStyleEnum style);
    int32_t ReadOnlyTwoSources(ImageView& a, ImageView& b, uint32_t& result, ProcessingStyleEnum style);
    int32_t ReadTwoSourcesWriteDst(ImageView& a, ImageView& b, ImageView& dst, ProcessingStyleEnum style);

    static CPUcapabilities CPUinstructionSet;

    // When set, the two-source MMX kernel spreads alpha by shifts and unpacking instead of the
    // integer-SSE shuffle, with the same result.
    bool mmxOnly;
};

}  // namespace Oru
