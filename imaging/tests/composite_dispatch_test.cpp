// The compositor's kernel choice: style x processor x MMX-only flag -> kernel form, as a pure table,
// and the result codes the methods answer before any kernel runs.
#include <gtest/gtest.h>

#include <string>

#include "imaging/composite/compositor_kernels.h"
#include "imaging/tests/composite_images.h"

namespace {

using namespace Oru;
using namespace composetest;
using composite::Choose;
using composite::Form;
using composite::Method;

// One letter per form: C scalar, F float scalar, I integer scalar, M MMX, S SSE2, R refused (100).
char Letter(Form f) {
    switch (f) {
        case Form::C: return 'C';
        case Form::CFloat: return 'F';
        case Form::CInt: return 'I';
        case Form::Mmx: return 'M';
        case Form::Sse2: return 'S';
        case Form::Refused: return 'R';
    }
    return '?';
}

constexpr int64_t kViewStyles[] = {-1, 0, 1, 2, 3, 4, 5, 6};
constexpr int64_t kRawStyles[] = {0, 1, 2, 3, 4, 5, 0xFFFFFFFF};  // a negative raw style arrives large

TEST(CompositorDispatch, EveryMethodStyleAndProcessor) {
    // Letters per style (view methods: -1 0 1 2 3 4 5 6; raw: 0 1 2 3 4 5 2^32-1) on an SSE2
    // processor, one with integer SSE only, one with plain MMX, and one without MMX (where the SIMD
    // choices run the scalar kernels).
    struct Case {
        Method method;
        bool raw;
        const char *sse2, *isse, *mmx, *scalar;
    };
    const Case cases[] = {
        {Method::Fill32, false, "CCCSCCSC", "CCCMCCMC", "CCCMCCMC", "CCCCCCCC"},
        {Method::Fill8, false, "CCCSSCSC", "CCCMMCMC", "CCCMMCMC", "CCCCCCCC"},
        {Method::FillAlpha, false, "CCCSSCSC", "CCCMMCMC", "CCCMMCMC", "CCCCCCCC"},
        {Method::FillScalarOnly, false, "CCCCCCCC", "CCCCCCCC", "CCCCCCCC", "CCCCCCCC"},
        {Method::CrossDissolveColour, false, "FFISSFSF", "FFIMMFMF", "FFIMMFMF", "FFIIIFIF"},
        {Method::CrossDissolveAlpha, false, "SCCSSSSS", "CCCCCCCC", "CCCCCCCC", "CCCCCCCC"},
        {Method::CompositeTwoSources, false, "RCCMRRMR", "RCCMRRMR", "RCCMRRMR", "RCCCRRCR"},
        {Method::CompositeTwoSrcAndAlpha, false, "CCCSRCSC", "CCCMRCMC", "CCCMRCMC", "CCCCRCCC"},
        {Method::AoverB, false, "CCCCCCCC", "CCCCCCCC", "CCCCCCCC", "CCCCCCCC"},
        {Method::Probe, false, "RRRSRRSR", "RRRCRRCR", "RRRCRRCR", "RRRCRRCR"},
        {Method::FadeAoverB, false, "CCCSSCSC", "CCCCCCCC", "CCCCCCCC", "CCCCCCCC"},
        {Method::RawCrossDissolve, true, "FISRRRR", "FIMRRRR", "FIMRRRR", "FIIRRRR"},
        {Method::RawCompositeTwoSources, true, "RRMRRRR", "RRMRRRR", "RRMRRRR", "RRCRRRR"},
        {Method::RawCompositeTwoSrcAndAlpha, true, "RCMRRRR", "RCMRRRR", "RCMRRRR", "RCCRRRR"},
        {Method::SumOfAbsDiffs, true, "RCMRRRR", "RCMRRRR", "RCCRRRR", "RCCRRRR"},
        {Method::XSubPixelPosition, true, "RCRRRRR", "RCRRRRR", "RCRRRRR", "RCRRRRR"},
        {Method::GradientWipe4444, false, "FFFSSFSF", "FFFMMFMF", "FFFFFFFF", "FFFFFFFF"},
        {Method::GradientWipe422, false, "FFIIFFIF", "FFIIFFIF", "FFIIFFIF", "FFIIFFIF"},
        {Method::RawGradientWipe, true, "RFSRRRR", "RFMRRRR", "RFFRRRR", "RFFRRRR"},
        {Method::BorderWipe4444, false, "FFIIFFIF", "FFIIFFIF", "FFIIFFIF", "FFIIFFIF"},
        {Method::BorderWipe422, false, "FFSSFFSF", "FFIIFFIF", "FFIIFFIF", "FFIIFFIF"},
        {Method::CscWipe, true, "RRSRRRR", "RRCRRRR", "RRCRRRR", "RRCRRRR"},
    };
    struct Processor {
        CPUinstructionSetEnum set;
        int column;
    };
    // SSE without SSE2 chooses as integer SSE does.
    const Processor processors[] = {{SSE2, 0}, {SIMD, 1}, {SSE_MMX, 1}, {MMX, 2}, {ScalarOnly, 3}};
    for (const Case& c : cases)
        for (const Processor& p : processors) {
            const char* expected[] = {c.sse2, c.isse, c.mmx, c.scalar};
            std::string got;
            if (c.raw)
                for (int64_t s : kRawStyles) got += Letter(Choose(c.method, s, p.set, false).form);
            else
                for (int64_t s : kViewStyles) got += Letter(Choose(c.method, s, p.set, false).form);
            EXPECT_EQ(got, expected[p.column]) << "method " << int(c.method) << " processor " << int(p.set);
        }
}

TEST(CompositorDispatch, MmxOnlyFlagAndMissingAlphaPlanes) {
    // The flag: MMX kernels lose integer SSE, the difference map runs its scalar form; SSE2 choices
    // ignore it.
    for (CPUinstructionSetEnum p : {SSE2, SIMD, SSE_MMX, MMX}) {
        const bool isse = p != MMX;
        for (bool mmxOnly : {false, true}) {
            const auto sad = Choose(Method::SumOfAbsDiffs, 2, p, mmxOnly);
            EXPECT_EQ(sad.form, isse && !mmxOnly ? Form::Mmx : Form::C) << int(p) << mmxOnly;
            const auto two = Choose(Method::CompositeTwoSources, 2, p, mmxOnly);
            EXPECT_EQ(two.form, Form::Mmx);
            EXPECT_EQ(two.useIntegerSse, isse && !mmxOnly) << int(p) << mmxOnly;
            const auto fill = Choose(Method::Fill32, 2, p, mmxOnly);
            EXPECT_EQ(fill.form, p == SSE2 ? Form::Sse2 : Form::Mmx);
            const auto mix = Choose(Method::CompositeTwoSrcAndAlpha, 5, p, mmxOnly);
            EXPECT_EQ(mix.form, p == SSE2 ? Form::Sse2 : Form::Mmx);
        }
    }
    // The wipe's 8-pixel rule: the SSE2 form whatever the flag on views; the MMX form only with
    // integer SSE, else the float rule; raw rows need integer SSE for either. The colour-converting
    // wipe keeps its arithmetic on every path, so the flag does not change its choice.
    for (CPUinstructionSetEnum p : {SSE2, SIMD, SSE_MMX}) {
        EXPECT_EQ(Choose(Method::GradientWipe4444, 2, p, true).form, p == SSE2 ? Form::Sse2 : Form::CFloat);
        EXPECT_EQ(Choose(Method::RawGradientWipe, 2, p, true).form, Form::CFloat);
        EXPECT_EQ(Choose(Method::CscWipe, 2, p, true).form, p == SSE2 ? Form::Sse2 : Form::C);
    }
    // The dissolve's alpha planes: SSE2 only when all three planes exist.
    EXPECT_EQ(Choose(Method::CrossDissolveAlpha, 2, SSE2, false, false).form, Form::C);
    EXPECT_EQ(Choose(Method::CrossDissolveAlpha, 2, SSE2, false, true).form, Form::Sse2);
}

TEST(CompositorDispatch, TablesByLevel) {
    using L = win32::CpuLevel;
    const auto scalar = composite::SelectCompositorRoutines(L::Scalar);
    const auto mmx = composite::SelectCompositorRoutines(L::Mmx);
    const auto isse = composite::SelectCompositorRoutines(L::Isse);
    const auto sse2 = composite::SelectCompositorRoutines(L::Sse2);
    EXPECT_EQ(scalar.crossDissolveAlphaRows, &CrossDissolveAlphaRowsC);
    EXPECT_EQ(mmx.crossDissolveRows, &CrossDissolveRowsMmx);
    EXPECT_EQ(mmx.sumOfAbsDiffsRows, &SumOfAbsDiffsRowsC);  // the MMX difference map needs integer SSE
    EXPECT_EQ(isse.sumOfAbsDiffsRows, &SumOfAbsDiffsRowsMmx);
    EXPECT_EQ(sse2.twoSourcesRows, &CompositeTwoSourcesRowsMmx);  // no SSE2 form
    EXPECT_EQ(sse2.crossDissolveAlphaRows, &CrossDissolveAlphaRowsSse2);
    EXPECT_EQ(sse2.fadeRows, &FadeAoverBRowsSse2);
    for (const auto* t : {&scalar, &mmx, &isse}) EXPECT_EQ(t->readOnlySingleSource, &ReadOnlySingleSourceC);
    EXPECT_EQ(sse2.readTwoSourcesWriteDst, &ReadTwoSourcesWriteDstSse2);
}

// The methods' own refusals, each writing nothing.
TEST(CompositorDispatch, RefusalsWriteNothing) {
    OruCompositor c;
    auto rgba = [](uint32_t seed) {
        auto i = Make(Kind::Rgba, 6, 3);
        Randomize(*i, seed);
        return i;
    };
    auto a = rgba(1), b = rgba(2), d = rgba(3), g = Make(Kind::Gray8, 6, 3), u = Make(Kind::Uyvy, 6, 3);
    Randomize(*g, 4);
    Randomize(*u, 5);
    ImageView av(a.get()), bv(b.get()), dv(d.get()), gv(g.get()), uv(u.get());
    const auto before = Planes(*d);
    EXPECT_EQ(c.CompositeTwoSources(av, bv, dv, ProcessingStyleEnum(3)), 100);
    EXPECT_EQ(c.CompositeTwoSources(av, bv, dv, ProcessingStyleEnum(-1)), 100);
    EXPECT_EQ(c.CompositeTwoSrcAndAlpha(av, bv, gv, dv, ProcessingStyleEnum(3)), 100);
    EXPECT_EQ(c.ReadTwoSourcesWriteDst(av, bv, dv, FixedPointScalar), 100);
    // Layouts without a 32-bit packed plane, or mixed ones.
    EXPECT_EQ(c.CompositeTwoSources(av, uv, dv, FixedPointScalar), 4);
    EXPECT_EQ(c.CompositeTwoSrcAndAlpha(gv, bv, gv, dv, FixedPointScalar), 4);
    EXPECT_EQ(c.ReadTwoSourcesWriteDst(av, bv, uv, IntegerSimd), 4);  // the format is checked first
    EXPECT_EQ(c.CrossDissolve(av, uv, dv, 0.5, FixedPointScalar), 4);
    EXPECT_EQ(c.FillAlpha(uv, 255, FixedPointScalar), 4);
    EXPECT_EQ(c.FillAlpha(dv, 255, FixedPointScalar), 4);
    EXPECT_EQ(c.AoverB(av, bv, dv, FixedPointScalar), 4);
    EXPECT_EQ(c.CompositeUnshapedAoverBwithFadeOfA(av, bv, dv, 1.0, FixedPointScalar), 4);  // dst not premultiplied
    uint32_t x[8] = {};
    uint8_t m[8] = {};
    EXPECT_EQ(c.CompositeTwoSources(x, x, x, 2, 1, 8, 8, 8, 0), 100);
    EXPECT_EQ(c.CompositeTwoSrcAndAlpha(x, x, x, x, 2, 1, 8, 8, 8, 8, 0), 100);
    EXPECT_EQ(c.CrossDissolve(x, x, x, 2, 1, 8, 8, 8, 0.5, 3), 100);
    EXPECT_EQ(c.XSubPixelPosition(x, x, 2, 1, 8, 8, 0.5, 2), 100);
    EXPECT_EQ(c.SumOfAbsDiffs(x, x, m, 2, 1, 8, 8, 8, 3), 100);
    EXPECT_EQ(Planes(*d), before);
    c.SetMMXonlyStyle(true);
    // An image without channels (a layout the model has none for) has no plane 0.
    Image empty(ImageDescriptor(8, 2, ColorSpaceRGB, Sampling422, OrderRGB, Packed, Progressive, FieldPackingDefault,
                                TopDown, 1.0f, Straight),
                16, 4);
    ASSERT_EQ(empty.GetNumberOfChannels(), 0u);
    ImageView ev(&empty);
    EXPECT_EQ(c.Fill(ev, 0, 0xFFFFFFFF, IntegerSimd), 1);
    // Assignment carries the flag.
    OruCompositor copy;
    copy = c;
    EXPECT_TRUE(copy.mmxOnly);
}

}  // namespace
