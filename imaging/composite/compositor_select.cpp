// The compositor's routine tables by level, and the kernel choice of every method.
#include "imaging/composite/compositor_kernels.h"

namespace Oru::composite {

// Maps a processor to kernels in two separate ways. The table builder fills the slots with scalar
// routines first and then overwrites them level by level, so the highest level that has a routine
// wins and the other slots keep the lower one. Choose works from a method, a style and a
// processor, and answers with the form to run or with a refusal, without touching the table. Both
// are pure functions of their arguments.
CompositorRoutines SelectCompositorRoutines(win32::CpuLevel level) {
    using L = win32::CpuLevel;
    CompositorRoutines t{};
    // The scalar fill has no trailing bool, so an adapter accepts and drops it. Kernels whose
    // parameters already match their slot are stored directly.
    t.fillRows32 = [](uint32_t* p, uint32_t v, uint32_t n, uint32_t h, int32_t s, bool) {
        return FillRows32C(p, v, n, h, s);
    };
    t.fillRows8 = [](uint8_t* p, uint8_t v, uint32_t n, uint32_t h, int32_t s, bool) { return FillRows8C(p, v, n, h, s); };
    t.crossDissolveRows = [](const uint32_t* a, const uint32_t* b, uint32_t* d, uint32_t n, uint32_t h, int32_t pa,
                             int32_t pb, int32_t pd, double f, bool) {
        return CrossDissolveRowsInt(a, b, d, n, h, pa, pb, pd, f);
    };
    t.crossDissolveAlphaRows = CrossDissolveAlphaRowsC;
    t.twoSourcesRows = [](const uint32_t* a, const uint32_t* b, uint32_t* d, uint32_t n, uint32_t h, int32_t pa,
                          int32_t pb, int32_t pd, bool) { return CompositeTwoSourcesRowsC(a, b, d, n, h, pa, pb, pd); };
    t.twoSrcAndAlphaRows = [](const uint32_t* a, const uint32_t* b, const uint8_t* al, uint32_t* d, uint32_t n,
                              uint32_t h, int32_t pa, int32_t pb, int32_t pal, int32_t pd, bool) {
        return CompositeTwoSrcAndAlphaRowsC(a, b, al, d, n, h, pa, pb, pal, pd);
    };
    t.sumOfAbsDiffsRows = SumOfAbsDiffsRowsC;
    t.fadeRows = FadeAoverBRowsC;
    t.readOnlySingleSource = ReadOnlySingleSourceC;
    t.readOnlyTwoSources = ReadOnlyTwoSourcesC;
    t.readTwoSourcesWriteDst = ReadTwoSourcesWriteDstC;
    // These tests need CpuLevel's values to rise with capability, and must stay in ascending
    // order: a later block replaces what an earlier one stored.
    if (level >= L::Mmx) {
        t.fillRows32 = FillRows32Mmx;
        t.fillRows8 = FillRows8Mmx;
        t.crossDissolveRows = CrossDissolveRowsMmx;
        t.twoSourcesRows = CompositeTwoSourcesRowsMmx;
        t.twoSrcAndAlphaRows = CompositeTwoSrcAndAlphaRowsMmx;
    }
    // The MMX difference map waits for the Isse level; a plain MMX processor keeps the scalar one.
    if (level >= L::Isse) t.sumOfAbsDiffsRows = SumOfAbsDiffsRowsMmx;
    // This block leaves twoSourcesRows and sumOfAbsDiffsRows alone, so an SSE2 processor runs
    // their MMX kernels.
    if (level >= L::Sse2) {
        t.fillRows32 = [](uint32_t* p, uint32_t v, uint32_t n, uint32_t h, int32_t s, bool) {
            return FillRows32Sse2(p, v, n, h, s);
        };
        t.fillRows8 = [](uint8_t* p, uint8_t v, uint32_t n, uint32_t h, int32_t s, bool) {
            return FillRows8Sse2(p, v, n, h, s);
        };
        t.crossDissolveRows = [](const uint32_t* a, const uint32_t* b, uint32_t* d, uint32_t n, uint32_t h, int32_t pa,
                                 int32_t pb, int32_t pd, double f, bool) {
            return CrossDissolveRowsSse2(a, b, d, n, h, pa, pb, pd, f);
        };
        t.crossDissolveAlphaRows = CrossDissolveAlphaRowsSse2;
        t.twoSrcAndAlphaRows = [](const uint32_t* a, const uint32_t* b, const uint8_t* al, uint32_t* d, uint32_t n,
                                  uint32_t h, int32_t pa, int32_t pb, int32_t pal, int32_t pd, bool) {
            return CompositeTwoSrcAndAlphaRowsSse2(a, b, al, d, n, h, pa, pb, pal, pd);
        };
        t.fadeRows = FadeAoverBRowsSse2;
        t.readOnlySingleSource = ReadOnlySingleSourceSse2;
        t.readOnlyTwoSources = ReadOnlyTwoSourcesSse2;
        t.readTwoSourcesWriteDst = ReadTwoSourcesWriteDstSse2;
    }
    return t;
}

// Values not named in the switch count as scalar, so an unfamiliar setting gets code that needs no
// vector unit.
win32::CpuLevel LevelOf(CPUinstructionSetEnum set) {
    switch (set) {
        case MMX: return win32::CpuLevel::Mmx;
        case SSE_MMX: return win32::CpuLevel::Isse;
        case SIMD: return win32::CpuLevel::Sse;
        case SSE2: return win32::CpuLevel::Sse2;
        default: return win32::CpuLevel::Scalar;
    }
}

Choice Choose(Method method, int64_t style, CPUinstructionSetEnum processor, bool mmxOnly, bool allPlanes) {
    // The range tests rely on MMX to SSE2 being consecutive values, with SSE_MMX and SIMD between
    // them.
    const bool mmx = processor >= MMX && processor <= SSE2;
    const bool sse2 = processor == SSE2;
    // mmxOnly withdraws the integer SSE instructions but does not affect sse2. It therefore
    // matters just where integerSse is tested, or where an MMX choice carries it as its second
    // field.
    const bool integerSse = processor >= SSE_MMX && processor <= SSE2 && !mmxOnly;
    const Choice refused{Form::Refused, false}, c{Form::C, false};
    // The MMX kernel, or the scalar one on a processor without MMX.
    const Choice mmxKernel = mmx ? Choice{Form::Mmx, integerSse} : c;
    // The SSE2 kernel, else the MMX one.
    const Choice simd = sse2 ? Choice{Form::Sse2, false} : mmxKernel;
    // Style 3 is what separates the two groups: the byte fills accept it for vector code, while
    // Fill32 sends it to the scalar form.
    const bool s235 = style == 2 || style == 3 || style == 5, s25 = style == 2 || style == 5;
    switch (method) {
        case Method::Fill32: return s25 ? simd : c;
        case Method::Fill8:
        case Method::FillAlpha: return s235 ? simd : c;
        case Method::FillScalarOnly:
        case Method::AoverB: return c;
        case Method::CrossDissolveColour:
            if (style == 1) return {Form::CInt, false};
            // The dissolve has two scalar forms, so a fallback to plain C must be named as the
            // integer one, whose weights are also out of 256. Style 3 without MMX gives CInt,
            // while style 7 drops through to CFloat.
            if (s235) return simd.form == Form::C ? Choice{Form::CInt, false} : simd;
            return {Form::CFloat, false};
        case Method::CrossDissolveAlpha:
            // The SSE2 kernel reads both sources without null tests, whereas the scalar one takes
            // a missing plane as 255. It is chosen just when allPlanes holds.
            return style != 0 && style != 1 && allPlanes && sse2 ? Choice{Form::Sse2, false} : c;
        case Method::CompositeTwoSources:
            if (style == 0 || style == 1) return c;
            // The best kernel offered here is the MMX one, even with SSE2. Styles other than 0, 1,
            // 2 and 5 are refused.
            return s25 ? mmxKernel : refused;
        case Method::CompositeTwoSrcAndAlpha:
            // Style 3 is refused before the general rule, which would otherwise give it the scalar
            // form like the remaining styles.
            if (style == 3) return refused;
            return s25 ? simd : c;
        // A style a method takes is taken at every level: where a kernel needs more than the
        // processor has, the scalar form (of the same bytes) runs instead of the call being refused.
        case Method::Probe:
            if (!s25) return refused;
            return sse2 ? Choice{Form::Sse2, false} : c;
        case Method::FadeAoverB: return s235 && sse2 ? Choice{Form::Sse2, false} : c;
        case Method::RawCrossDissolve:
            if (style == 0) return {Form::CFloat, false};
            if (style == 1) return {Form::CInt, false};
            if (style == 2) return simd.form == Form::C ? Choice{Form::CInt, false} : simd;
            return refused;
        case Method::RawCompositeTwoSources: return style == 2 ? mmxKernel : refused;
        // Unlike the non-raw method, style 2 stops at the MMX kernel here, and style 0 is refused.
        case Method::RawCompositeTwoSrcAndAlpha:
            if (style == 1) return c;
            return style == 2 ? mmxKernel : refused;
        case Method::SumOfAbsDiffs:
            if (style == 1) return c;
            if (style != 2) return refused;
            // MMX alone is not enough for this kernel, so such a processor gets the scalar form.
            return integerSse ? Choice{Form::Mmx, true} : c;
        case Method::XSubPixelPosition: return style == 1 ? c : refused;
        // The wipes: F the float rule, I the fixed-point rule (the border wipe's fast arithmetic), M and
        // S the 8-pixel rule (for the border wipe, S its single-precision ramp).
        case Method::GradientWipe4444:
            if (!s235) return {Form::CFloat, false};
            // sse2 is tested before integerSse, so mmxOnly does not keep an SSE2 processor from
            // the SSE2 form.
            if (sse2) return {Form::Sse2, false};
            return integerSse ? Choice{Form::Mmx, true} : Choice{Form::CFloat, false};
        case Method::GradientWipe422:
        case Method::BorderWipe4444:
            return style == 1 || s25 ? Choice{Form::CInt, false} : Choice{Form::CFloat, false};
        case Method::RawGradientWipe:
            if (style == 1) return {Form::CFloat, false};
            if (style != 2) return refused;
            // Here integerSse is tested first, so mmxOnly leads to the float form even on an SSE2
            // processor.
            if (!integerSse) return {Form::CFloat, false};
            return sse2 ? Choice{Form::Sse2, false} : Choice{Form::Mmx, true};
        case Method::BorderWipe422:
            if (style != 1 && !s25) return {Form::CFloat, false};
            return sse2 ? Choice{Form::Sse2, false} : Choice{Form::CInt, false};
        case Method::CscWipe:
            if (style != 2) return refused;
            return sse2 ? Choice{Form::Sse2, false} : c;
    }
    // Reached for a method value outside the switch, which is refused like an unsupported style.
    return refused;
}

// Returns string literals, which stay valid for the whole run and must not be freed. A value
// outside the enum gives a question mark.
const char* FormName(Form form) {
    switch (form) {
        case Form::Refused: return "100";
        case Form::C: return "C";
        case Form::CFloat: return "C float";
        case Form::CInt: return "C int";
        case Form::Mmx: return "MMX";
        case Form::Sse2: return "SSE2";
    }
    return "?";
}

}  // namespace Oru::composite
