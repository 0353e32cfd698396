// The compositor's kernels, the table of the forms each processor level brings, and the pure choice
// of a method's kernel form from style, processor and the MMX-only flag.
#pragma once

#include <cstdint>

#include "imaging/model/cpu_capabilities.h"
#include "platform/win32/cpu.h"

namespace Oru {

// Fills (every kernel returns 0). Pitches are signed bytes and step exactly.
int32_t FillRows32C(uint32_t* address, uint32_t value, uint32_t words, uint32_t height, int32_t pitch);
int32_t FillRows32Mmx(uint32_t* address, uint32_t value, uint32_t words, uint32_t height, int32_t pitch,
                      bool useIntegerSse);
int32_t FillRows32Sse2(uint32_t* address, uint32_t value, uint32_t words, uint32_t height, int32_t pitch);
int32_t FillRows8C(uint8_t* address, uint8_t byte, uint32_t width, uint32_t height, int32_t pitch);
int32_t FillRows8Mmx(uint8_t* address, uint8_t byte, uint32_t width, uint32_t height, int32_t pitch,
                     bool useIntegerSse);
int32_t FillRows8Sse2(uint8_t* address, uint8_t byte, uint32_t width, uint32_t height, int32_t pitch);
int32_t FillRows422OddC(uint32_t* address, uint32_t value, uint32_t pixelWidth, uint32_t height, int32_t pitch);
int32_t FillRowsMasked32C(uint32_t* address, uint32_t value, uint32_t mask, uint32_t words, uint32_t height,
                          int32_t pitch);
int32_t FillRowsMasked8C(uint8_t* address, uint8_t byte, uint8_t mask, uint32_t width, uint32_t height,
                         int32_t pitch);
// A masked fill of packed 4:2:2 rows of `pixelWidth` pixels: whole pairs, then Cb, Y0 and Cr of the
// last pair of an odd width.
int32_t FillRowsMasked422C(uint32_t* address, uint32_t value, uint32_t mask, uint32_t pixelWidth, uint32_t height,
                           int32_t pitch);

// Cross-dissolve: every byte of a, b mixed by one factor (a gets the factor).
int32_t CrossDissolveRowsFloat(const uint32_t* a, const uint32_t* b, uint32_t* dst, uint32_t words, uint32_t height,
                               int32_t pitchA, int32_t pitchB, int32_t pitchDst, double factor);
int32_t CrossDissolveRowsInt(const uint32_t* a, const uint32_t* b, uint32_t* dst, uint32_t words, uint32_t height,
                             int32_t pitchA, int32_t pitchB, int32_t pitchDst, double factor);
int32_t CrossDissolveRowsSse2(const uint32_t* a, const uint32_t* b, uint32_t* dst, uint32_t words, uint32_t height,
                              int32_t pitchA, int32_t pitchB, int32_t pitchDst, double factor);
int32_t CrossDissolveRowsMmx(const uint32_t* a, const uint32_t* b, uint32_t* dst, uint32_t words, uint32_t height,
                             int32_t pitchA, int32_t pitchB, int32_t pitchDst, double factor, bool useIntegerSse);
int32_t CrossDissolveAlphaRowsC(const uint8_t* a, const uint8_t* b, uint8_t* dst, uint32_t width, uint32_t height,
                                int32_t pitchA, int32_t pitchB, int32_t pitchDst, double factor);
int32_t CrossDissolveAlphaRowsSse2(const uint8_t* a, const uint8_t* b, uint8_t* dst, uint32_t width, uint32_t height,
                                   int32_t pitchA, int32_t pitchB, int32_t pitchDst, double factor);

// Two-source composites and A over B.
int32_t CompositeTwoSourcesRowsC(const uint32_t* a, const uint32_t* b, uint32_t* dst, uint32_t words, uint32_t height,
                                 int32_t pitchA, int32_t pitchB, int32_t pitchDst);
int32_t CompositeTwoSourcesRowsMmx(const uint32_t* a, const uint32_t* b, uint32_t* dst, uint32_t words,
                                   uint32_t height, int32_t pitchA, int32_t pitchB, int32_t pitchDst,
                                   bool useIntegerSse);
int32_t CompositeTwoSrcAndAlphaRowsC(const uint32_t* a, const uint32_t* b, const uint8_t* alpha, uint32_t* dst,
                                     uint32_t words, uint32_t height, int32_t pitchA, int32_t pitchB,
                                     int32_t pitchAlpha, int32_t pitchDst);
int32_t CompositeTwoSrcAndAlphaRowsSse2(const uint32_t* a, const uint32_t* b, const uint8_t* alpha, uint32_t* dst,
                                        uint32_t words, uint32_t height, int32_t pitchA, int32_t pitchB,
                                        int32_t pitchAlpha, int32_t pitchDst);
int32_t CompositeTwoSrcAndAlphaRowsMmx(const uint32_t* a, const uint32_t* b, const uint8_t* alpha, uint32_t* dst,
                                       uint32_t words, uint32_t height, int32_t pitchA, int32_t pitchB,
                                       int32_t pitchAlpha, int32_t pitchDst, bool useIntegerSse);
int32_t AoverBRowsC(const uint32_t* colourA, const uint8_t* alphaA, const uint32_t* colourB, const uint8_t* alphaB,
                    uint32_t* colourDst, uint8_t* alphaDst, uint32_t width, uint32_t height, int32_t pitchColourA,
                    int32_t pitchAlphaA, int32_t pitchColourB, int32_t pitchAlphaB, int32_t pitchColourDst,
                    int32_t pitchAlphaDst);

// Straight A over straight B (or over B as stored) with A's alpha faded by f (0..256), premultiplied
// result.
int32_t FadeAoverBRowsC(const uint32_t* a, const uint32_t* b, uint32_t* dst, uint32_t width, uint32_t height,
                        int32_t pitchA, int32_t pitchB, int32_t pitchDst, uint32_t f, bool storedB);
int32_t FadeAoverBRowsSse2(const uint32_t* a, const uint32_t* b, uint32_t* dst, uint32_t width, uint32_t height,
                           int32_t pitchA, int32_t pitchB, int32_t pitchDst, uint32_t f, bool storedB);

// Difference map and sub-pixel shift.
int32_t SumOfAbsDiffsRowsC(const uint32_t* a, const uint32_t* b, uint8_t* map, uint32_t width, uint32_t height,
                           int32_t pitchA, int32_t pitchB, int32_t pitchMap);
int32_t SumOfAbsDiffsRowsMmx(const uint32_t* a, const uint32_t* b, uint8_t* map, uint32_t width, uint32_t height,
                             int32_t pitchA, int32_t pitchB, int32_t pitchMap);
int32_t XSubPixelPositionRowsC(const uint32_t* src, uint32_t* dst, uint32_t width, uint32_t height,
                               int32_t pitchSrc, int32_t pitchDst, double shift);

// Memory probes: the SSE2 forms, and the scalar forms that the levels below it run.
int32_t ReadOnlySingleSourceC(const uint32_t* src, uint32_t& result, uint32_t words, uint32_t height, int32_t pitch);
int32_t ReadOnlyTwoSourcesC(const uint32_t* a, const uint32_t* b, uint32_t& result, uint32_t words, uint32_t height,
                            int32_t pitchA, int32_t pitchB);
int32_t ReadTwoSourcesWriteDstC(const uint32_t* a, const uint32_t* b, uint32_t* dst, uint32_t words, uint32_t height,
                                int32_t pitchA, int32_t pitchB, int32_t pitchDst);
int32_t ReadOnlySingleSourceSse2(const uint32_t* src, uint32_t& result, uint32_t words, uint32_t height,
                                 int32_t pitch);
int32_t ReadOnlyTwoSourcesSse2(const uint32_t* a, const uint32_t* b, uint32_t& result, uint32_t words,
                               uint32_t height, int32_t pitchA, int32_t pitchB);
int32_t ReadTwoSourcesWriteDstSse2(const uint32_t* a, const uint32_t* b, uint32_t* dst, uint32_t words,
                                   uint32_t height, int32_t pitchA, int32_t pitchB, int32_t pitchDst);

namespace composite {

// Per-byte arithmetic every form of one operation shares.
inline double ClampFactor(double f) { return f >= 0.0 ? (f > 1.0 ? 1.0 : f) : 0.0; }  // NaN -> 0
inline uint32_t Weight256(double f) { return uint32_t(ClampFactor(f) * 256.0 + 0.5); }
// The nearest integer to x / 255 for x in 0 .. 255 x 255 (no ties arise).
inline uint32_t Round255(uint32_t x) { return ((2 * x) / 255 + 1) >> 1; }

// The table of one level: each slot the form of its kernel that the level brings (the scalar level:
// the scalar forms). The MMX forms take `useIntegerSse`; the others ignore it.
struct CompositorRoutines {
    int32_t (*fillRows32)(uint32_t*, uint32_t, uint32_t, uint32_t, int32_t, bool);
    int32_t (*fillRows8)(uint8_t*, uint8_t, uint32_t, uint32_t, int32_t, bool);
    int32_t (*crossDissolveRows)(const uint32_t*, const uint32_t*, uint32_t*, uint32_t, uint32_t, int32_t, int32_t,
                                 int32_t, double, bool);
    int32_t (*crossDissolveAlphaRows)(const uint8_t*, const uint8_t*, uint8_t*, uint32_t, uint32_t, int32_t, int32_t,
                                      int32_t, double);
    int32_t (*twoSourcesRows)(const uint32_t*, const uint32_t*, uint32_t*, uint32_t, uint32_t, int32_t, int32_t,
                              int32_t, bool);
    int32_t (*twoSrcAndAlphaRows)(const uint32_t*, const uint32_t*, const uint8_t*, uint32_t*, uint32_t, uint32_t,
                                  int32_t, int32_t, int32_t, int32_t, bool);
    int32_t (*sumOfAbsDiffsRows)(const uint32_t*, const uint32_t*, uint8_t*, uint32_t, uint32_t, int32_t, int32_t,
                                 int32_t);
    int32_t (*fadeRows)(const uint32_t*, const uint32_t*, uint32_t*, uint32_t, uint32_t, int32_t, int32_t, int32_t,
                        uint32_t, bool);
    // The probes: the scalar forms below SSE2.
    int32_t (*readOnlySingleSource)(const uint32_t*, uint32_t&, uint32_t, uint32_t, int32_t);
    int32_t (*readOnlyTwoSources)(const uint32_t*, const uint32_t*, uint32_t&, uint32_t, uint32_t, int32_t, int32_t);
    int32_t (*readTwoSourcesWriteDst)(const uint32_t*, const uint32_t*, uint32_t*, uint32_t, uint32_t, int32_t,
                                      int32_t, int32_t);
};
// The ladder: scalar forms, then each level's own over them.
CompositorRoutines SelectCompositorRoutines(win32::CpuLevel level);
win32::CpuLevel LevelOf(CPUinstructionSetEnum set);

// Which of a method's kernels a call runs.
enum class Method {
    Fill32,            // unmasked fill of 32-bit words (4:4:4:4, or 4:2:2 of even width)
    Fill8,             // unmasked fill of an 8-bit plane
    FillScalarOnly,    // masked fills and rows that are not whole words
    FillAlpha,
    CrossDissolveColour,
    CrossDissolveAlpha,  // `allPlanes`: all three alpha planes present
    CompositeTwoSources,
    CompositeTwoSrcAndAlpha,
    AoverB,
    Probe,
    FadeAoverB,
    RawCrossDissolve,
    RawCompositeTwoSources,
    RawCompositeTwoSrcAndAlpha,
    SumOfAbsDiffs,
    XSubPixelPosition,
    GradientWipe4444,   // the plain wipe's 32-bit pixels
    GradientWipe422,    // the plain wipe's 4:2:2 words and alpha planes
    RawGradientWipe,
    BorderWipe4444,
    BorderWipe422,      // 4:2:2 words by an 8-bit map
    CscWipe,
};
enum class Form { Refused, C, CFloat, CInt, Mmx, Sse2 };
struct Choice {
    Form form;
    bool useIntegerSse;  // for Mmx: integer SSE allowed (the processor has it and mmxOnly is off)
};
// `style` is the view style as given (may be negative) or the raw style as an unsigned value.
// Processors without MMX run the scalar form where a SIMD one would be chosen.
Choice Choose(Method method, int64_t style, CPUinstructionSetEnum processor, bool mmxOnly, bool allPlanes = true);
const char* FormName(Form form);

}  // namespace composite
}  // namespace Oru
