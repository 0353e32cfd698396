// The integer SIMD engine and its kernels: which kernels each pair runs at each processor level,
// the engine's answers, the kernels' numbers, and the engine against the floating-point engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/colorconv/conversion_matrix.h"
#include "imaging/colorconv/scalar_kernels.h"
#include "imaging/colorconv/simd/color_kernels.h"
#include "imaging/colorconv/simd/fixed_step.h"
#include "imaging/tests/colorconv_images.h"
#include "imaging/tests/colorconv_parity.h"
#include "testing/media.h"

namespace Oru {
// The observer and its context are static members of the converter, so one registration serves the
// whole process and sees the calls of any converter object, not just one the test holds.
struct ColorSpaceConverterTestAccess {
    // The context comes back as the second argument of the observer, so the two have to be set as
    // a pair. Two null pointers switch the observing off.
    static void Observe(ColorSpaceConverter::KernelCallObserver observer, void* context) {
        ColorSpaceConverter::kernelObserver_ = observer;
        ColorSpaceConverter::kernelObserverContext_ = context;
    }
};
}  // namespace Oru

namespace {

using namespace Oru;
using colortest::MakeImage;
using colortest::ProcessorLevel;
using F = FormatCode;

// Records the engine's kernel calls while it lives.
struct Recorder {
    // The two vectors grow together, so calls[i] and integerSse[i] describe the same kernel call,
    // in the order the calls were made.
    std::vector<std::string> calls;
    std::vector<bool> integerSse;
    // The address of this object is what gets registered, so a Recorder must stay where it was
    // built while it is recording. A copy would not receive calls, and its destructor would end
    // the recording of the first.
    Recorder() { ColorSpaceConverterTestAccess::Observe(&Recorder::Note, this); }
    // This clears the observer instead of putting back an earlier one. Two Recorders therefore
    // cannot be nested: the end of the inner one would leave the outer one deaf.
    ~Recorder() { ColorSpaceConverterTestAccess::Observe(nullptr, nullptr); }
    // The function is static so that it fits a plain function pointer, and the object it works for
    // travels in the context pointer.
    static void Note(const ColorSpaceConverter::KernelCall& c, void* self) {
        auto* r = static_cast<Recorder*>(self);
        // One call becomes a single string such as "CopyPixelRowsSse2 (A) 10": kernel name, form
        // in brackets, then the width the kernel was given. The expected tables below have to
        // follow this spelling to the space.
        r->calls.push_back(std::string(c.kernel) + " (" + c.form + ") " + std::to_string(c.width));
        r->integerSse.push_back(c.integerSse);
    }
};

// An image of the code; the monochrome codes are their colour twins marked monochrome.
std::unique_ptr<Image> Classified(F code, uint32_t w, uint32_t h) {
    // The two alpha codes are swapped for their colour twins here, while UyvyMono is passed to
    // MakeImage as it stands. All three then get ColorMonochrome, and the kernel test asserts that
    // ClassifyImage gives the wanted code back.
    const F twin = code == F::UyvyAlphaMono ? F::UyvyAlpha : code == F::UyvyAlphaPremulMono ? F::UyvyAlphaPremul : code;
    auto image = MakeImage(twin, w, h);
    if (code == F::UyvyMono || code == F::UyvyAlphaMono || code == F::UyvyAlphaPremulMono)
        image->SetColor(ColorMonochrome);
    return image;
}

// Each pair is converted once per processor level on a 10 x 4 image, and the recorded call strings
// are compared with a table. A change in kernel choice, call order or row width shows up here even
// when the pixels stay the same.
TEST(IntegerSimdEngine, KernelsOfEachPairAtEachProcessorLevel) {
    // The first fields set up the run: the level to force and the MMX-only style. The last two are
    // expectations: sse2 picks the column of the table, and integerSse is the flag each recorded
    // call must carry.
    struct Cap {
        const char* name;
        CPUinstructionSetEnum level;
        bool mmxOnly;
        bool sse2, integerSse;
    };
    // With the MMX-only style the SIMD level is expected to behave like plain MMX, with integerSse
    // false, although the lower SSE_MMX level without that style expects it true.
    const Cap caps[] = {{"sse2", SSE2, false, true, true},
                        {"sse, MMX-only", SIMD, true, false, false},
                        {"isse", SSE_MMX, false, false, true},
                        {"mmx", MMX, false, false, false}};
    // One pair of formats and the calls it must make. The lists are compared as vectors, so the
    // order of the kernels counts as well as their names.
    struct Row {
        F s, d;
        std::vector<std::string> withSse2, without;  // an empty `without` means the same as withSse2
    };
    // The number at the end is a width in the kernel's own unit. For formats of four bytes per
    // pixel a copy counts pixels, so a 10 pixel row gives 10.
    const std::string copy10 = "CopyPixelRowsSse2 (A) 10", copyMmx10 = "CopyPixelRowsMmx (A, i, 1) 10";
    // In 4:2:2 a 32-bit word carries two pixels, so the same 10 pixel row is a copy of 5 words.
    const std::string copy5 = "CopyPixelRowsSse2 (A) 5", copyMmx5 = "CopyPixelRowsMmx (A, i, 1) 5";
    // The alpha plane holds one byte per pixel, so its copy is 10 bytes wide next to a colour copy
    // of 5 words.
    const std::string alphaCopy = "CopyByteRows (alpha planes) 10";
    const std::string mono = "ForceMonoChromaMmx (A, i) 10";
    // Where a pair runs two kernels, the colour plane comes first and the alpha plane second.
    // Rgb24 to Rgb24 is a byte copy, so its width is 10 x 3 = 30. Pairs with an empty second list
    // must run the same kernel at each of the four levels, including those whose kernel has Sse2
    // in its name.
    const Row rows[] = {
        {F::Rgb32, F::Rgb32, {copy10}, {copyMmx10}},
        {F::Uyva, F::Uyva, {copy10}, {copyMmx10}},
        {F::Rgb32Clamped, F::Rgb32Clamped, {copy10}, {copyMmx10}},
        {F::Rgb32StudioClamped, F::Rgb32StudioClamped, {copy10}, {copyMmx10}},
        {F::Rgb32Studio, F::Rgb32Studio, {copy10}, {copyMmx10}},
        {F::Yuva, F::Yuva, {copy10}, {copyMmx10}},
        {F::Rgb32Premul, F::Rgb32Premul, {copy10}, {copyMmx10}},
        {F::UyvaPremul, F::UyvaPremul, {copy10}, {copyMmx10}},
        {F::Uyvy, F::Uyvy, {copy5}, {copyMmx5}},
        {F::UyvyAlphaPremul, F::Uyvy, {copy5}, {copyMmx5}},
        {F::UyvyAlpha, F::UyvyAlpha, {copy5, alphaCopy}, {copyMmx5, alphaCopy}},
        {F::UyvyAlphaPremul, F::UyvyAlphaPremul, {copy5, alphaCopy}, {copyMmx5, alphaCopy}},
        {F::Rgb24, F::Rgb24, {"CopyByteRows (A) 30"}, {}},
        {F::Uyvy, F::UyvyAlpha, {copy5, "FillBytePlane (destination alpha plane, alpha) 10"},
         {copyMmx5, "FillBytePlane (destination alpha plane, alpha) 10"}},
        {F::UyvyAlpha, F::Uyvy, {copy5}, {copyMmx5}},
        {F::Uyvy, F::UyvyMono, {mono}, {}},
        {F::UyvyMono, F::UyvyMono, {mono}, {}},
        {F::UyvyAlpha, F::UyvyAlphaMono, {mono, alphaCopy}, {}},
        {F::UyvyAlphaMono, F::UyvyAlphaMono, {mono, alphaCopy}, {}},
        {F::UyvyAlphaPremul, F::UyvyAlphaPremulMono, {mono, alphaCopy}, {}},
        {F::Rgb24, F::Rgb32, {"ConvertRgb24ToRgb32Mmx (A, alpha, i) 10"}, {}},
        {F::Rgb32, F::Rgb24, {"ConvertRgb32ToRgb24Mmx (A, i) 10"}, {}},
        {F::Uyva, F::Uyvy, {"ConvertUyvaToUyvyMmx (A, i) 10"}, {}},
        {F::Uyvy, F::Uyva, {"ConvertUyvyToUyvaMmx (A, alpha, i) 10"}, {}},
        {F::Uyvy, F::Yuy2, {"ConvertUyvyToYuy2Mmx (A, alpha, i) 10"}, {}},
        {F::Yuy2, F::Uyvy, {"ConvertUyvyToYuy2Mmx (A, alpha, i) 10"}, {}},
        {F::Uyvy, F::Yuv420p, {"ConvertUyvyToYuv420pMmx (planar destination, i) 10"}, {}},
        {F::Uyvy, F::Yuv422p, {"ConvertUyvyToYuv422pMmx (planar destination, i) 10"}, {}},
        {F::Yuv422p, F::Uyvy, {"ConvertYuv422pToUyvyMmx (planar source, i) 10"}, {}},
        {F::Rgb32, F::Uyva, {"ConvertPacked32Sse2 (A, B) 10"}, {"ConvertPacked32Mmx (A, B, i) 10"}},
        {F::Rgb32Studio, F::Uyva, {"ConvertPacked32Sse2 (A, B) 10"}, {"ConvertPacked32Mmx (A, B, i) 10"}},
        {F::Uyva, F::Rgb32, {"ConvertPacked32Sse2 (A, B) 10"}, {"ConvertPacked32Mmx (A, B, i) 10"}},
        {F::Uyva, F::Rgb32Studio, {"ConvertPacked32Sse2 (A, B) 10"}, {"ConvertPacked32Mmx (A, B, i) 10"}},
        {F::Yuy2, F::Rgb24, {"ConvertYuy2ToRgb24Mmx (A, B, i) 10"}, {}},
        {F::Uyvy, F::Rgb24, {"ConvertUyvyToRgb24Mmx (A, B, i) 10"}, {}},
        {F::UyvyAlpha, F::Rgb24, {"ConvertUyvyToRgb24Mmx (A, B, i) 10"}, {}},
        {F::Uyvy, F::Rgb32, {"ConvertUyvyToRgb32Sse2 (A, B, alpha) 10"}, {"ConvertUyvyToRgb32Mmx (A, B, alpha, i) 10"}},
        {F::Uyvy, F::Rgb32Studio, {"ConvertUyvyToRgb32Sse2 (A, B, alpha) 10"},
         {"ConvertUyvyToRgb32Mmx (A, B, alpha, i) 10"}},
        {F::Uyvy, F::Rgb32Premul, {"ConvertUyvyToRgb32Sse2 (A, B, alpha) 10"},
         {"ConvertUyvyToRgb32Mmx (A, B, alpha, i) 10"}},
        {F::Yuy2, F::Rgb32, {"ConvertYuy2ToRgb32Mmx (A, B, alpha, i) 10"}, {}},
        {F::Yuy2, F::Rgb32Studio, {"ConvertYuy2ToRgb32Mmx (A, B, alpha, i) 10"}, {}},
        {F::Rgb32, F::Rgb32Premul, {"ShapeRgb32Mmx (A, i) 10"}, {}},
        {F::Rgb32Premul, F::Rgb32, {"UnshapeRgb32Sse2 (A) 10"}, {}},
        {F::Rgb24, F::Rgb32Premul, {"ConvertRgb24ToRgb32Mmx (A, alpha, i) 10"}, {}},  // alpha byte 255: one step
        {F::Uyvy, F::UyvyAlphaPremul, {copy5, "FillBytePlane (destination alpha plane, alpha) 10"},
         {copyMmx5, "FillBytePlane (destination alpha plane, alpha) 10"}},
        {F::UyvyAlpha, F::UyvyAlphaPremul, {"ShapeUyvyAlphaMmx (alpha both, i) 10"}, {}},
        {F::Rgb32Clamped, F::Uyva, {"ConvertRgb32ClampedToUyvaPlus0Mmx (A, B, i) 10"}, {}},
        {F::Rgb32StudioClamped, F::Uyva, {"ConvertRgb32ClampedToUyvaPlus0Mmx (A, B, i) 10"}, {}},
        {F::UyvyAlphaPremul, F::Rgb32, {"ConvertUyvyAlphaPremulToRgb32Mmx (alpha in, B, s) 10"}, {}},
        {F::UyvyAlphaPremul, F::Rgb32Studio, {"ConvertUyvyAlphaPremulToRgb32Mmx (alpha in, B, s) 10"}, {}},
        {F::UyvyAlpha, F::Rgb32, {"ConvertUyvyAlphaToRgb32Mmx (alpha in, B, i) 10"}, {}},
        {F::UyvyAlpha, F::Rgb32Studio, {"ConvertUyvyAlphaToRgb32Mmx (alpha in, B, i) 10"}, {}},
        {F::UyvyAlphaPremul, F::Rgb32Premul, {"ConvertUyvyAlphaToRgb32Mmx (alpha in, B, i) 10"}, {}},
        {F::UyvyAlpha, F::Rgb32Premul, {"ConvertUyvyAlphaToRgb32PremulMmx (alpha in, B, i) 10"}, {}},
        {F::Rgb32, F::UyvyAlpha, {"ConvertRgb32ToUyvyAlphaMmx (alpha out, B, i) 10"}, {}},
        {F::Rgb32Studio, F::UyvyAlpha, {"ConvertRgb32ToUyvyAlphaMmx (alpha out, B, i) 10"}, {}},
        {F::Rgb32Premul, F::UyvyAlphaPremul, {"ConvertRgb32ToUyvyAlphaMmx (alpha out, B, i) 10"}, {}},
        {F::Rgb32, F::UyvyAlphaPremul, {"ConvertRgb32ToUyvyAlphaPremulMmx (alpha out, B, i) 10"}, {}},
        {F::Rgb32Studio, F::UyvyAlphaPremul, {"ConvertRgb32ToUyvyAlphaPremulMmx (alpha out, B, i) 10"}, {}},
        {F::Rgb32Premul, F::UyvyAlpha, {"ConvertRgb32PremulToUyvyAlphaMmx (alpha out, B, s) 10"}, {}},
        {F::Yuva, F::UyvyAlpha, {"ConvertYuvaToUyvyAlphaMmx (alpha out, i) 10"}, {}},
        {F::UyvyAlpha, F::Uyva, {"ConvertUyvyAlphaToUyvaMmx (alpha in, i) 10"}, {}},
        {F::UyvyAlphaPremul, F::UyvaPremul, {"ConvertUyvyAlphaToUyvaMmx (alpha in, i) 10"}, {}},
        {F::Uyva, F::UyvyAlpha, {"ConvertUyvaToUyvyAlphaMmx (alpha out, i) 10"}, {}},
        {F::UyvaPremul, F::UyvyAlphaPremul, {"ConvertUyvaToUyvyAlphaMmx (alpha out, i) 10"}, {}},
        {F::Rgb32, F::Uyvy, {"ConvertRgb32ToUyvyMmx (A, B, i) 10"}, {}},
        {F::Rgb24, F::Yuy2, {"ConvertRgb24ToYuy2Mmx (A, B, i) 10"}, {}},
        {F::Yuv420p, F::Rgb32, {"ConvertYuv420pToRgb32Sse2 (planar source, B, alpha, i) 10"},
         {"ConvertYuv420pToRgb32Mmx (planar source, B, alpha, i) 10"}},
        {F::Yuv420pInterlaced, F::Rgb32Studio, {"ConvertYuv420pInterlacedToRgb32Mmx (planar source, B, alpha, i) 10"}, {}},
        {F::Rgb32, F::Yuv420p, {"ConvertRgb32ToYuv420pMmx (planar destination, B, i) 10"}, {}},
        {F::Rgb32Studio, F::Yuv422Block, {"ConvertRgb32ToYuv422BlockMmx (planar destination, B, i) 10"}, {}},
    };
    for (const Cap& cap : caps) {
        // A level above what the processor reports is skipped without a failure, so a run on an
        // older machine covers fewer levels. The comparison relies on the enum values rising with
        // capability.
        if (cap.level > ColorSpaceConverter::CPUinstructionSet.WhichInstructionSetIsSupported()) continue;
        ProcessorLevel level{cap.level};
        for (const Row& r : rows) {
            auto src = Classified(r.s, 10, 4), dst = Classified(r.d, 10, 4);
            // These two checks guard the table itself. If an image were classified as another
            // format, the conversion would exercise a different pair from the one the row names.
            ASSERT_EQ(ClassifyImage(*src), r.s);
            ASSERT_EQ(ClassifyImage(*dst), r.d);
            ImageView sv(src.get()), dv(dst.get());
            // A new converter for each row keeps the matrix, offsets and style of one pair from
            // reaching the next.
            ColorSpaceConverter cc;
            cc.SetMMXonlyStyle(cap.mmxOnly);
            // The recorder starts after the images and views are ready and ends with this loop
            // body, so the list holds the calls made by this one conversion.
            Recorder rec;
            ASSERT_EQ(cc.Do(sv, dv, IntegerSimd, nullptr, nullptr), 0) << int(r.s) << "->" << int(r.d);
            // An empty second list falls back to the first. Uyva to Uyvy, for example, expects
            // ConvertUyvaToUyvyMmx at the mmx level too, while Rgb32 to Uyva switches there from
            // ConvertPacked32Sse2 to ConvertPacked32Mmx.
            const auto& expected = cap.sse2 || r.without.empty() ? r.withSse2 : r.without;
            EXPECT_EQ(rec.calls, expected) << int(r.s) << "->" << int(r.d) << " at " << cap.name;
            // The kernel name does not tell whether the integer SSE instructions were allowed, so
            // the flag is checked apart from the strings. A two-kernel pair must carry the same
            // flag on both calls.
            for (bool i : rec.integerSse) EXPECT_EQ(i, cap.integerSse) << cap.name;
        }
    }
    // UyvyAlphaPremul -> UyvyAlpha runs exactly one un-premultiply kernel, the SSE2 one's rule at
    // every level (its rows run as scalar code below SSE2), whatever the MMX-only style.
    struct Unshape {
        CPUinstructionSetEnum level;
        bool mmxOnly;
        const char* kernel;
    };
    const Unshape unshapes[] = {{SSE2, false, "UnshapeUyvyAlphaSse2 (alpha both) 10"},
                                {SIMD, false, "UnshapeUyvyAlphaSse2 (alpha both) 10"},
                                {SIMD, true, "UnshapeUyvyAlphaSse2 (alpha both) 10"},
                                {SSE_MMX, false, "UnshapeUyvyAlphaSse2 (alpha both) 10"}};
    for (const Unshape& u : unshapes) {
        if (u.level > ColorSpaceConverter::CPUinstructionSet.WhichInstructionSetIsSupported()) continue;
        ProcessorLevel level{u.level};
        auto src = Classified(F::UyvyAlphaPremul, 10, 4), dst = Classified(F::UyvyAlpha, 10, 4);
        ImageView sv(src.get()), dv(dst.get());
        ColorSpaceConverter cc;
        cc.SetMMXonlyStyle(u.mmxOnly);
        Recorder rec;
        ASSERT_EQ(cc.Do(sv, dv, IntegerSimd, nullptr, nullptr), 0);
        // Comparing with a vector of one string checks the count as well as the name: a second
        // kernel call would fail here.
        EXPECT_EQ(rec.calls, std::vector<std::string>{u.kernel});
    }
    // A 4:2:2 row of an odd width holds ceil(width / 2) words, all of which are copied.
    Recorder rec;
    // The recorders in the loops above are gone by now, which matters because the end of any of
    // them would have unhooked this one.
    ColorSpaceConverter cc;
    std::vector<uint32_t> a(16), b(16);
    // Nine pixels need 5 words, which is 20 bytes and exactly the pitch given for both sides.
    // Rounding the width down would copy 4 words and lose the ninth pixel.
    ASSERT_EQ(cc.Do(a.data(), b.data(), 9, 1, 20, 20, uint32_t(F::Uyvy), uint32_t(F::Uyvy), 2, nullptr, nullptr), 0);
    ASSERT_EQ(rec.calls.size(), 1u);
    // The space is part of the comparison, so a width such as 15 would not pass for 5. The kernel
    // name is left out because it depends on the processor the test runs on.
    EXPECT_EQ(rec.calls[0].substr(rec.calls[0].size() - 2), " 5");
}

// The pointer form of Do answers with a number: 0 for a conversion done, 1 for a null plane, 3 for
// a width out of range and 4 for a pair that is not served. Callers see these values, so they are
// pinned here.
TEST(IntegerSimdEngine, AnswersAndMatrixBookkeeping) {
    ColorSpaceConverter cc;
    std::vector<uint32_t> a(64), b(64);
    // Formats are passed as plain numbers so that values outside the enum can be tried too. Four
    // pixels of four bytes fill the 16 byte pitch exactly, and two rows stay well inside the
    // 64-word buffers.
    auto raw = [&](uint32_t s, uint32_t d, uint32_t w = 4, uint32_t* src = nullptr) {
        return cc.Do(src ? src : a.data(), b.data(), w, 2, 16, 16, s, d, 2, nullptr, nullptr);
    };
    // Pairs the engine does not serve.
    const std::pair<F, F> refused[] = {{F::Rgb32, F::Yuva}, {F::Rgb32, F::Rgb32Studio}, {F::Uyvy, F::Yuva}};
    for (auto [s, d] : refused) EXPECT_EQ(raw(uint32_t(s), uint32_t(d)), 4) << int(s) << "->" << int(d);
    for (uint32_t s : {20u, 21u, 22u, 23u, 24u, 100u}) EXPECT_EQ(raw(s, uint32_t(F::Uyvy)), 4) << s;
    EXPECT_EQ(cc.Do(nullptr, b.data(), 4, 2, 16, 16, 0, 1, 2, nullptr, nullptr), 1);
    // The width has its top bit set, so it would be negative as a signed 32-bit number. It must be
    // turned down before any row is touched, as the buffers hold far less.
    EXPECT_EQ(raw(0, 1, 0x80000000u), 3);
    // The checks come in order: a null plane before the width, the width before the pair.
    EXPECT_EQ(cc.Do(nullptr, b.data(), 0x80000000u, 2, 16, 16, 0, 7, 2, nullptr, nullptr), 1);
    EXPECT_EQ(raw(0, 7, 0x80000000u), 3);

    // Rgb32 -> Uyva keeps the pair's default matrix and offsets in the converter; Rgb32 -> Rgb32
    // builds no block and leaves them.
    double m[16], o[8], dm[16], dO[8];
    ASSERT_EQ(raw(uint32_t(F::Rgb32), uint32_t(F::Uyva)), 0);
    // The expected numbers come from the same builder the defaults are made with, so this checks
    // that the converter stores the pair's matrix, not that the coefficients themselves are right.
    BuildConversionMatrixForFormats(dm, dO, F::Rgb32, F::Uyva);
    cc.GetMatrixCoef(m);
    cc.GetOffset(o);
    // The comparison is by bytes, so the doubles must be identical and not just close.
    EXPECT_EQ(std::memcmp(m, dm, sizeof m), 0);
    EXPECT_EQ(std::memcmp(o, dO, sizeof o), 0);
    // The same converter is used again on purpose. If a plain copy built or cleared the matrix,
    // the next read would no longer match the one from Rgb32 to Uyva.
    ASSERT_EQ(raw(uint32_t(F::Rgb32), uint32_t(F::Rgb32)), 0);
    cc.GetMatrixCoef(m);
    EXPECT_EQ(std::memcmp(m, dm, sizeof m), 0);
    // A caller's matrix with the pair's offsets.
    double mine[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The matrix and the offsets can be given separately: here the matrix is the caller's and the
    // null offsets ask for the pair's own.
    ASSERT_EQ(cc.Do(a.data(), b.data(), 4, 2, 16, 16, uint32_t(F::Uyva), uint32_t(F::Rgb32), 2, mine, nullptr), 0);
    cc.GetMatrixCoef(m);
    cc.GetOffset(o);
    EXPECT_EQ(std::memcmp(m, mine, sizeof m), 0);
    // The first offset of Uyva to Rgb32 is the -128 that centres the chroma byte, which shows that
    // the pair's offsets were used beside the identity matrix.
    EXPECT_EQ(o[0], -128.0);
}

// The numbers the kernels are known by.
TEST(IntegerSimdKernels, PartNumbers) {
    // Null for matrix and offsets makes both blocks use the defaults of their pair.
    const SimdParameterBlock toYcc = BuildSimdParameterBlock(F::Rgb32, F::Uyva, nullptr, nullptr);
    const SimdParameterBlock toRgb = BuildSimdParameterBlock(F::Uyvy, F::Rgb32, nullptr, nullptr);
    using Packed32 = std::function<void(const uint8_t*, uint8_t*, uint32_t, const SimdParameterBlock&)>;
    // The three variants share one signature so that the same checks run over each of them. They
    // convert a single row, which is why the pitches can be 0. The index in this array is the
    // variant number used by the splits below.
    const std::pair<const char*, Packed32> packed[] = {
        {"Sse2", [](auto s, auto d, uint32_t w, auto& b) { ConvertPacked32Sse2(s, d, w, 1, 0, 0, b); }},
        {"Mmx integer-SSE", [](auto s, auto d, uint32_t w, auto& b) { ConvertPacked32Mmx(s, d, w, 1, 0, 0, b, true); }},
        {"Mmx plain", [](auto s, auto d, uint32_t w, auto& b) { ConvertPacked32Mmx(s, d, w, 1, 0, 0, b, false); }},
    };
    for (const auto& [name, run] : packed) {
        // Black (0, 0, 0, a) -> (128, 16, 128, a), in the groups and in the tail.
        std::vector<uint32_t> black(17), out(17);
        // Each pixel gets its own alpha, from 0 up to 16 x 15 = 240, so an alpha taken from a
        // neighbouring pixel would show. Seventeen pixels make one group of 16 and one pixel of
        // tail.
        for (uint32_t x = 0; x < 17; ++x) black[x] = (x * 15) << 24;
        run(reinterpret_cast<uint8_t*>(black.data()), reinterpret_cast<uint8_t*>(out.data()), 17, toYcc);
        // Black has zero colour bytes, so the result is the input alpha with 128, 16 and 128
        // filled in below it.
        for (uint32_t x = 0; x < 17; ++x) EXPECT_EQ(out[x], black[x] | 0x801080u) << name << " pixel " << x;
    }
    // Where the groups end and the double-precision tail begins, the same in every loop and twin
    // (groups of 16): a caller's coefficient of 1 - 1/16384 is 8192/8192 in fixed point, so the groups
    // keep 200 and the tail gives 199.
    double m[16] = {1 - 1.0 / 16384, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, zero[8] = {};
    // Explicit zero offsets keep the pair's own 16 and 128 out of the sums. In doubles 200 x (1 -
    // 1/16384) is about 199.99 and is cut to 199, while the rounded coefficient of exactly 1 keeps
    // 200, so the low byte tells which path made a pixel.
    const SimdParameterBlock fine = BuildSimdParameterBlock(F::Rgb32, F::Uyva, m, zero);
    // The first field is the index into the packed array, and groups is how many leading pixels
    // must come from the fixed-point path.
    struct Split {
        int variant;
        uint32_t width, groups;
    };
    // At width 17 the first 16 pixels go through a group and the last one through the tail. Any
    // width below 16 has no group, so the whole row must give 199.
    const Split splits[] = {{0, 17, 16}, {1, 17, 16}, {2, 17, 16}, {0, 9, 0}, {1, 9, 0},
                            {2, 9, 0},   {1, 5, 0},   {2, 5, 0},   {2, 1, 0}};
    for (const Split& s : splits) {
        // The value 200 sits in the lowest byte and the other three are 0, so the first
        // coefficient alone decides the byte that is checked.
        std::vector<uint32_t> in(s.width, 200), out(s.width);
        packed[s.variant].second(reinterpret_cast<uint8_t*>(in.data()), reinterpret_cast<uint8_t*>(out.data()), s.width,
                                 fine);
        for (uint32_t x = 0; x < s.width; ++x)
            EXPECT_EQ(out[x] & 0xFF, x < s.groups ? 200u : 199u) << packed[s.variant].first << " width " << s.width;
    }
    // A NaN in a caller's matrix: 0 in the fixed-point groups (its word is 0) and in the tail.
    {
        // The NaN is in the first coefficient, so it spoils the first output byte alone. The other
        // rows are identity and must still pass 200 through.
        double nan[16] = {std::nan(""), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        const SimdParameterBlock b = BuildSimdParameterBlock(F::Rgb32, F::Uyva, nan, zero);
        // The output starts as all ones, so a pixel that was never written cannot be taken for a
        // correct zero.
        std::vector<uint32_t> in(17, 0x00C8C8C8u), out(17, 0xFFFFFFFFu);
        ConvertPacked32Sse2(reinterpret_cast<uint8_t*>(in.data()), reinterpret_cast<uint8_t*>(out.data()), 17, 1, 0, 0, b);
        for (uint32_t x = 0; x < 17; ++x) EXPECT_EQ(out[x], 0x00C8C800u) << x;
    }
    // ConvertPacked32Sse2 from a source 4 bytes past a 16-byte boundary: the same bytes.
    {
        // The 16 extra bytes leave room for reading 40 pixels from an offset of 4. Forty pixels
        // are two groups of 16 and a tail of 8, so both paths meet the unaligned source.
        alignas(16) uint8_t src[4 * 40 + 16];
        std::mt19937 rng(3);
        for (uint8_t& b : src) b = uint8_t(rng());
        alignas(16) uint8_t aligned[4 * 40], shifted[4 * 40];
        alignas(16) uint8_t copy[4 * 40];
        // This gives the same pixels at an aligned address, so the two runs differ in the
        // alignment of the source and in nothing else.
        std::memcpy(copy, src + 4, sizeof copy);
        ConvertPacked32Sse2(copy, aligned, 40, 1, 0, 0, toYcc);
        ConvertPacked32Sse2(src + 4, shifted, 40, 1, 0, 0, toYcc);
        EXPECT_EQ(std::memcmp(aligned, shifted, sizeof aligned), 0);
    }
    // Uyvy -> Rgb32: alpha byte 128 everywhere (both loops, the Sse2 twin, the tail); results floor:
    // Y 235 -> 219 x 4769 / 4096 = 254.98 -> 254, Y 16 -> 0.
    {
        std::vector<uint8_t> pairs(4 * 10);
        for (uint32_t k = 0; k < 10; ++k) {
            // Both chroma bytes are 128, which the offsets bring to 0, so B, G and R depend on
            // luma alone and come out equal. The lumas 235 and 16 make bright and black pixels
            // alternate.
            const uint8_t word[4] = {128, 235, 128, 16};
            std::memcpy(&pairs[4 * k], word, 4);
        }
        // An odd width makes the row end in the middle of a word: the tenth word supplies pixel 18
        // from its first luma and its second luma is not used.
        const uint32_t width = 19;
        for (int variant = 0; variant < 3; ++variant) {
            std::vector<uint32_t> out(width);
            uint8_t* d = reinterpret_cast<uint8_t*>(out.data());
            if (variant == 0) ConvertUyvyToRgb32Sse2(pairs.data(), d, width, 1, 0, 0, toRgb, 128);
            // Variant 1 allows the integer SSE instructions and variant 2 does not, so both loops
            // of the Mmx kernel must agree with the Sse2 one.
            if (variant > 0) ConvertUyvyToRgb32Mmx(pairs.data(), d, width, 1, 0, 0, toRgb, 128, variant == 1);
            for (uint32_t x = 0; x < width; ++x)
                EXPECT_EQ(out[x], (x & 1) ? 0x80000000u : 0x80FEFEFEu) << "variant " << variant << " pixel " << x;
            if (variant == 0) continue;
            // The same bytes read as Yuy2 have luma and chroma swapped, so the colours are
            // different and just the alpha byte is compared.
            ConvertYuy2ToRgb32Mmx(pairs.data(), d, width, 1, 0, 0, toRgb, 128, variant == 1);
            for (uint32_t x = 0; x < width; ++x) EXPECT_EQ(out[x] >> 24, 128u) << "Yuy2 variant " << variant;
        }
    }
    // Uyvy -> 4:2:0: the chroma of two lines is their floored mean (10, 13 -> 11; 200, 201 -> 200).
    {
        // The sums of the chroma pairs are odd, 10 + 13 = 23 and 200 + 201 = 401, so rounding
        // shows. An average that rounds up, as the PAVGB instruction does, would give 12 and 201
        // here.
        const uint8_t lines[2][8] = {{10, 50, 200, 60, 10, 70, 200, 80}, {13, 51, 201, 61, 13, 71, 201, 81}};
        uint8_t y[2][4], cb[2], cr[2];
        uint8_t* planes[3] = {&y[0][0], cb, cr};
        // The planes are packed without padding: four luma bytes per line and two chroma bytes for
        // each pair of lines. The source pitch of 8 is four pixels of two bytes.
        const int32_t pitches[3] = {4, 2, 2};
        ConvertUyvyToYuv420pMmx(&lines[0][0], planes, 4, 2, 8, pitches, true);
        EXPECT_EQ(cb[0], 11);
        EXPECT_EQ(cr[0], 200);
        // This is the last luma byte of the second line, so it is right only if both lines were
        // written at the luma pitch.
        EXPECT_EQ(y[1][3], 81);
    }
    // Uyvy <-> Yuy2 twice gives the bytes back; ForceMonoChromaMmx on an odd width leaves byte 3 of
    // the last word.
    {
        std::vector<uint8_t> a(4 * 9), b(4 * 9), c(4 * 9);
        std::mt19937 rng(5);
        for (uint8_t& v : a) v = uint8_t(rng());
        // The conversion swaps neighbouring bytes and is therefore its own inverse. One call uses
        // the integer SSE loop and the other does not, so the round trip also ties the two loops
        // together.
        ConvertUyvyToYuy2Mmx(a.data(), b.data(), 18, 1, 0, 0, 255, true);
        ConvertUyvyToYuy2Mmx(b.data(), c.data(), 18, 1, 0, 0, 255, false);
        EXPECT_EQ(a, c);
        // The destination starts as a copy of the source, so the check on byte 3 holds if the
        // kernel does not change that byte.
        b = a;
        ForceMonoChromaMmx(a.data(), b.data(), 17, 1, 0, 0, true);
        // Seventeen pixels are eight full words and half of a ninth. In that last word both chroma
        // bytes must become 128 although just its first luma belongs to the row.
        EXPECT_EQ(b[4 * 8], 128);
        EXPECT_EQ(b[4 * 8 + 1], a[4 * 8 + 1]);
        EXPECT_EQ(b[4 * 8 + 2], 128);
        EXPECT_EQ(b[4 * 8 + 3], a[4 * 8 + 3]);
    }
}

// The copies of every row alignment and width, with source and destination 64 KiB apart.
TEST(IntegerSimdKernels, CopiesAreExact) {
    // The source row lies in the first 64 KiB and the destination in the second. The widest case,
    // 2049 pixels or 8196 bytes plus an offset of 12, stays far from the end of either.
    std::vector<uint8_t> memory(3 * 65536);
    std::mt19937 rng(9);
    for (uint8_t& b : memory) b = uint8_t(rng());
    // Widths 1 to 17 cover rows shorter than, equal to and just over 16 pixels. The other three
    // sit on both sides of 2048 pixels, which is 8192 bytes.
    std::vector<uint32_t> widths;
    for (uint32_t w = 1; w <= 17; ++w) widths.push_back(w);
    for (uint32_t w : {2047u, 2048u, 2049u}) widths.push_back(w);
    for (uint32_t w : widths)
        for (uint32_t srcOffset : {0u, 4u, 8u, 12u})
            for (uint32_t dstOffset : {0u, 4u, 8u, 12u})
                for (int variant = 0; variant < 3; ++variant) {
                    const uint8_t* src = memory.data() + srcOffset;
                    // The saved range begins at the unshifted destination and reaches 64 bytes
                    // past the row. That covers the largest offset of 12 and the 16 guard bytes
                    // compared below, 28 in all.
                    std::vector<uint8_t> before(memory.begin() + 65536, memory.begin() + 65536 + 4 * w + 64);
                    uint8_t* dst = memory.data() + 65536 + dstOffset;
                    if (variant == 0) CopyPixelRowsSse2(src, dst, w, 1, 0, 0);
                    if (variant > 0) CopyPixelRowsMmx(src, dst, w, 1, 0, 0, variant == 1, true);
                    ASSERT_EQ(std::memcmp(dst, src, 4 * w), 0) << w << " " << srcOffset << " " << dstOffset;
                    // A kernel that finishes a row with a full 16 byte store would spill over its
                    // end and change these bytes.
                    ASSERT_EQ(std::memcmp(dst + 4 * w, before.data() + dstOffset + 4 * w, 16), 0) << "past the row";
                    // The destination gets its old bytes back before the next variant runs.
                    // Without this it would already equal the source, and a copy that did nothing
                    // would pass.
                    std::copy(before.begin(), before.end(), memory.begin() + 65536);
                }
}

// The integer engine against the floating-point engine: equal bytes for the built-in conversions.
TEST(IntegerSimdEngine, EqualsTheFloatingPointEngine) {
    const std::pair<F, F> pairs[] = {
        {F::Uyvy, F::Rgb32},  {F::Uyvy, F::Rgb32Studio}, {F::Yuy2, F::Rgb32}, {F::Yuy2, F::Rgb32Studio},
        {F::Uyvy, F::Rgb24},  {F::Yuy2, F::Rgb24},       {F::Uyvy, F::Yuv422p}, {F::Uyvy, F::Yuv420p},
        {F::Uyvy, F::Yuy2},   {F::Yuy2, F::Uyvy},        {F::Uyva, F::Uyvy},  {F::Uyvy, F::Uyva},
        {F::Rgb32, F::Rgb24}, {F::Rgb24, F::Rgb32},      {F::Uyvy, F::UyvyAlpha}, {F::UyvyAlpha, F::UyvyAlpha},
        {F::Rgb32, F::Uyva},  {F::Uyva, F::Rgb32Studio}};
    for (auto [s, d] : pairs)
        for (uint32_t w : {2u, 38u, 720u}) {
            SCOPED_TRACE(testing::Message() << int(s) << " -> " << int(d) << " width " << w);
            auto src = MakeImage(s, w, 6);
            // The seed is the width, so a failure can be repeated with the same bytes. The fill
            // covers the whole plane memory and not just the visible pixels.
            std::mt19937 rng(w);
            for (uint32_t c = 0; c < src->GetNumberOfChannels(); ++c)
                for (uint32_t i = 0; i < src->GetMemorySize(c); ++i) src->GetMemoryPointer(c)[i] = uint8_t(rng());
            auto a = MakeImage(d, w, 6), b = MakeImage(d, w, 6);
            for (uint32_t c = 0; c < a->GetNumberOfChannels(); ++c) {
                // Both destinations start with the same value, so bytes that neither engine writes
                // compare equal, while stray writes by one engine stand out unless they happen to
                // be 0x3C.
                std::memset(a->GetMemoryPointer(c), 0x3C, a->GetMemorySize(c));
                std::memset(b->GetMemoryPointer(c), 0x3C, b->GetMemorySize(c));
            }
            ImageView sv(src.get()), av(a.get()), bv(b.get());
            ColorSpaceConverter cc;
            // Pairs such as Rgb24 to Rgb32 have no alpha in the source and need a value for it.
            // Setting it once on the shared converter gives both engines the same one.
            cc.SetAlphaChannel(90);
            ASSERT_EQ(cc.Do(sv, av, FloatingPointScalar, nullptr, nullptr), 0);
            ASSERT_EQ(cc.Do(sv, bv, IntegerSimd, nullptr, nullptr), 0);
            for (uint32_t c = 0; c < a->GetNumberOfChannels(); ++c)
                EXPECT_EQ(std::memcmp(a->GetMemoryPointer(c), b->GetMemoryPointer(c), a->GetMemorySize(c)), 0)
                    << "plane " << c;
        }
}

// Every 32-bit colour through the packed kernels equals the scalar conversion (all 2^24 B, G, R
// with varying alpha; the same bytes read as Cb, Y, Cr for the way back).
TEST(IntegerSimdKernels, Packed32EqualsTheScalarKernelForEveryColour) {
    // 4096 x 4096 is 2^24, one pixel for each 24-bit colour. The width is a multiple of 16, so the
    // rows divide into whole groups and the fixed-point path handles each colour.
    const uint32_t w = 4096, h = 4096;
    std::vector<uint32_t> all(size_t(w) * h), simd(all.size()), scalar(all.size());
    // The index itself supplies the three colour bytes. The shift keeps the low 8 bits of the
    // product as alpha, so index 1 gets 0xB1 and index 2 gets 0x62, and a misplaced alpha would be
    // noticed.
    for (uint32_t i = 0; i < all.size(); ++i) all[i] = i | (i * 2654435761u) << 24;
    const std::pair<F, F> pairs[] = {{F::Rgb32, F::Uyva}, {F::Rgb32Studio, F::Uyva}, {F::Uyva, F::Rgb32},
                                     {F::Uyva, F::Rgb32Studio}};
    for (auto [s, d] : pairs) {
        double m[16], o[8];
        // The scalar kernel takes its matrix and offsets as arguments, while the SIMD block is
        // built from the same pair with nulls. Both must stem from the same defaults for the
        // comparison to mean anything.
        BuildConversionMatrixForFormats(m, o, s, d);
        const SimdParameterBlock b = BuildSimdParameterBlock(s, d, nullptr, nullptr);
        const auto* in = reinterpret_cast<const uint8_t*>(all.data());
        ConvertPacked32Sse2(in, reinterpret_cast<uint8_t*>(simd.data()), w, h, 4 * w, 4 * w, b);
        ConvertPacked32Scalar(in, reinterpret_cast<uint8_t*>(scalar.data()), w, h, 4 * w, 4 * w, s, 0, m, o);
        EXPECT_TRUE(simd == scalar) << int(s) << " -> " << int(d);
    }
}

// An independent model: BT.601 with the published coefficients in units of 1/4096 and the kernels'
// published fixed-point rules (floors, fixed offsets, limits), computed by numpy; byte for byte.
// The sizes give each kernel whole groups and, where it has one, a tail.
const char* const kNumpyModel = R"PY(
import sys
import numpy as np
pair, w, h, alpha, src, dst = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6]
data = np.fromfile(src, dtype=np.uint8).astype(np.int64)
to_rgb = (np.array([[8263, 4769, 0], [-1605, 4769, -3330], [0, 4769, 6537]]), [-128, -16, -128], [0, 0, 0])
to_studio = (np.array([[7096, 4096, 0], [-1378, 4096, -2860], [0, 4096, 5614]]), [-128, -16, -128], [16, 16, 16])
to_ycc = (np.array([[1799, -1192, -607], [401, 2065, 1052], [-293, -1506, 1799]]), [0, 0, 0], [128, 16, 128])
def step(x, conv):  # x: n x 3 inputs in pixel byte order; returns n x 3 outputs in pixel byte order
    m, pre, post = conv
    v = (x + np.array(pre)) @ m.T
    return np.clip(v // 4096 + np.array(post), 0, 255)
def pairs(order):  # 4:2:2 words to (Cb, Y, Cr) per pixel
    words = data.reshape(-1, 4)
    cb, y0, cr, y1 = (words[:, order[i]] for i in range(4))
    return np.stack([np.repeat(cb, 2), np.stack([y0, y1], 1).reshape(-1), np.repeat(cr, 2)], 1)
if pair == 'uyvy-bgra':
    out = np.concatenate([step(pairs([0, 1, 2, 3]), to_rgb), np.full((w * h, 1), alpha)], 1)
elif pair == 'yuy2-bgr24':
    out = step(pairs([1, 0, 3, 2]), to_rgb)
elif pair == 'bgra-uyva':
    px = data.reshape(-1, 4)
    out = np.concatenate([step(px[:, :3], to_ycc), px[:, 3:]], 1)
elif pair == 'uyva-bgra-studio':
    px = data.reshape(-1, 4)
    out = np.concatenate([step(px[:, :3], to_studio), px[:, 3:]], 1)
elif pair == 'i420-bgra':  # each product floored on its own, fixed offsets 16 and 128
    y = data[:w * h].reshape(h, w)
    cb = data[w * h:w * h * 5 // 4].reshape(h // 2, w // 2).repeat(2, 0).repeat(2, 1)
    cr = data[w * h * 5 // 4:].reshape(h // 2, w // 2).repeat(2, 0).repeat(2, 1)
    ys, bs, rs = 128 * (y - 16), 128 * (cb - 128), 128 * (cr - 128)
    a = 2 * to_rgb[0]  # coefficients in 1/8192
    planes = [np.clip(((ys * a[k][1]) >> 16) + ((bs * a[k][0]) >> 16) + ((rs * a[k][2]) >> 16) >> 4, 0, 255)
              for k in range(3)]
    out = np.stack(planes + [np.full_like(y, alpha)], 2)
elif pair in ('bgra-i420', 'bgra-uyvy'):
    px = data.reshape(h, w, 4)
    a = 2 * to_ycc[0]
    luma = (px[:, :, :3] @ a[1]) >> 13
    if pair == 'bgra-i420':
        ys = np.minimum(np.clip(luma, 0, 255) + 16, 254)
        sums = px[0::2, 0::2, :3] + px[0::2, 1::2, :3] + px[1::2, 0::2, :3] + px[1::2, 1::2, :3]
        cb, cr = (np.clip(np.clip(((sums @ a[k]) >> 15) + 128, 0, 255), 1, 254) for k in (0, 2))
        out = np.concatenate([ys.reshape(-1), cb.reshape(-1), cr.reshape(-1)])
    else:
        ys = np.clip(luma + 16, 1, 254)
        sums = px[:, 0::2, :3] + px[:, 1::2, :3]
        cb, cr = (np.clip(((sums @ a[k]) >> 14) + 128, 1, 254) for k in (0, 2))
        out = np.stack([cb, ys[:, 0::2], cr, ys[:, 1::2]], 2)
out.astype(np.uint8).tofile(dst)
)PY";

// For each case random bytes are written to a file, the Python script converts them, and the
// engine converts the same bytes in memory. The model shares no code with the library, so an error
// common to both engines can still be found here.
TEST(IntegerSimdEngine, MatchesANumpyBt601Model) {
    const std::string script = mivo::testing::ScratchPath("bt601_model.py");
    // The length comes from strlen, so the closing zero byte of the string does not end up in the
    // script.
    mivo::testing::WriteFileBytes(script, std::vector<uint8_t>(kNumpyModel, kNumpyModel + std::strlen(kNumpyModel)));
    // The name selects the branch in the Python script, so it has to match one of the strings
    // there. An unknown name would leave the script without a result and make it exit with an
    // error.
    struct Case {
        const char* name;
        F s, d;
        uint32_t inHalves, outHalves, w, h;
    };
    // Bytes per pixel in and out, in halves (planar 4:2:0 holds three halves), and the size.
    const Case cases[] = {{"uyvy-bgra", F::Uyvy, F::Rgb32, 4, 8, 258, 7},
                          {"yuy2-bgr24", F::Yuy2, F::Rgb24, 4, 6, 258, 7},
                          {"bgra-uyva", F::Rgb32, F::Uyva, 8, 8, 258, 7},
                          {"uyva-bgra-studio", F::Uyva, F::Rgb32Studio, 8, 8, 258, 7},
                          {"i420-bgra", F::Yuv420p, F::Rgb32, 3, 8, 256, 8},
                          {"bgra-i420", F::Rgb32, F::Yuv420p, 8, 3, 258, 8},
                          {"bgra-uyvy", F::Rgb32, F::Uyvy, 8, 4, 256, 7}};
    for (const Case& c : cases) {
        const uint32_t w = c.w, h = c.h;
        // A 4:2:0 image of 256 x 8 takes 2048 x 3 / 2 = 3072 bytes, and a Uyvy image of 258 x 7
        // takes 1806 x 4 / 2 = 3612.
        std::vector<uint8_t> src(size_t(w) * h * c.inHalves / 2);
        std::mt19937 rng(11);
        for (uint8_t& b : src) b = uint8_t(rng());
        const std::string in = mivo::testing::ScratchPath(std::string(c.name) + ".in");
        const std::string out = mivo::testing::ScratchPath(std::string(c.name) + ".model");
        mivo::testing::WriteFileBytes(in, src);
        // The arguments follow the order in which the script unpacks them: pair, width, height,
        // alpha, input, output. The alpha of 201 must stay equal to the one set on the converter
        // below, or the cases that fill in alpha would differ.
        const auto r = mivo::testing::Run("/usr/bin/python3 '" + script + "' " + c.name + " " + std::to_string(w) + " " +
                                          std::to_string(h) + " 201 '" + in + "' '" + out + "'");
        // A machine without Python or numpy fails this test; it does not skip it.
        ASSERT_EQ(r.exitCode, 0) << "the numpy model needs /usr/bin/python3 with numpy (scripts/deps): " << r.output;
        const std::vector<uint8_t> model = mivo::testing::ReadFileBytes(out);
        // The four spare bytes give room past the last pixel. They are cut off before the
        // comparison, so their content is not checked.
        std::vector<uint8_t> ours(model.size() + 4);
        ColorSpaceConverter cc;
        cc.SetAlphaChannel(201);
        // For a planar image the pitch is that of the luma plane, one byte per pixel, so three
        // halves give the plain width. Otherwise Rgb24 at width 258 gives 258 x 6 / 2 = 774 bytes.
        // Rows are packed without padding because the model reads and writes one unbroken array.
        auto pitch = [w](uint32_t halves) { return int32_t(halves == 3 ? w : w * halves / 2); };
        ASSERT_EQ(cc.Do(reinterpret_cast<uint32_t*>(src.data()), reinterpret_cast<uint32_t*>(ours.data()), w, h,
                        pitch(c.inHalves), pitch(c.outHalves), uint32_t(c.s), uint32_t(c.d), 2, nullptr, nullptr),
                  0);
        // After this the vector has the model's length, so the comparison is over exactly the
        // bytes the model produced.
        ours.resize(model.size());
        EXPECT_TRUE(ours == model) << c.name;
    }
}

}  // namespace
