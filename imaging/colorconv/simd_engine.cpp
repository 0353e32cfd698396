// The integer SIMD engine (processing style 2 and the styles the view-level conversion does not
// name): one recipe per format pair, looked up by the two codes; each recipe runs one kernel of
// imaging/colorconv/simd (a few add a second step), choosing twins by the processor and the
// converter's settings.
#include <array>
#include <cstring>

#include "imaging/colorconv/color_space_converter.h"
#include "imaging/colorconv/conversion_matrix.h"
#include "imaging/colorconv/row_frame.h"
#include "imaging/colorconv/scalar_kernels.h"
#include "imaging/colorconv/simd/color_kernels.h"
#include "imaging/colorconv/simd_parameter_block.h"

namespace Oru {

// Runs one pixel conversion with integer SIMD kernels. ColorSpaceConvertInt_MMXorSIMD checks plane
// 0, the width and the format codes, finds the pair in a table built at compile time, and refuses
// one-buffer calls that the pair cannot serve. When the two formats differ, it fills in whichever
// of matrix and offsets the caller did not give and turns them into the kernels' parameter block.
// SimdCall carries that block, the processor flags and a reference to the converter into Run,
// which picks the kernel and reports it to a static observer before calling it.
ColorSpaceConverter::KernelCallObserver ColorSpaceConverter::kernelObserver_ = nullptr;
// Handed back to the observer as it is with each report. Both are static, so one observer and one
// context serve all converters in the process.
void* ColorSpaceConverter::kernelObserverContext_ = nullptr;

namespace {

using F = FormatCode;

// The values serve only as table entries and switch labels, so their order is free. A new recipe
// needs a row in kPairs and a case in Run: the switch has no default, and a value without a case
// would fall through to kSuccess with no pixel written.
enum class Recipe : uint8_t {
    None,
    CopyWords,
    CopyPairWords,
    CopyPairWordsAndAlpha,
    CopyBytes3,
    CopyBytes1,
    UyvyAddAlpha,
    UyvyAlphaToUyvy,
    ForceMono,
    ForceMonoAndAlpha,
    Rgb24ToRgb32,
    Rgb32ToRgb24,
    UyvaToUyvy,
    UyvyToUyva,
    SwapUyvyYuy2,
    UyvyToYuv420p,
    UyvyToYuv422p,
    Yuv422pToUyvy,
    Packed32,
    Yuy2ToRgb24,
    UyvyToRgb24,
    UyvyToRgb32,
    Yuy2ToRgb32,
    Rgb32ToUyvy,
    Rgb24ToUyvy,
    Rgb24ToYuy2,
    Yuv420pToRgb32,
    Yuv420pInterlacedToRgb32,
    Yuv411pToRgb32,
    Rgb32ToYuv420p,
    Rgb32ToYuv420pInterlaced,
    Rgb32ToYuv411p,
    Rgb32ToYuv422Block,
    UyvyToYuv422Block,
    Yuv422BlockToUyvy,
    ShapeRgb32,
    UnshapeRgb32,
    Rgb24ToRgb32Premul,
    UyvyAddAlphaPremul,
    ShapeUyvyAlpha,
    UnshapeUyvyAlpha,
    PlusFunction,
    UyvyAlphaPremulToRgb32,
    UyvyAlphaToRgb32,
    UyvyAlphaToRgb32Premul,
    Rgb32ToUyvyAlpha,
    Rgb32ToUyvyAlphaPremul,
    Rgb32PremulToUyvyAlpha,
    YuvaToUyvyAlpha,
    UyvyAlphaToUyva,
    UyvaToUyvyAlpha,
};

// Which planes a recipe reads or writes besides plane 0 (the raw-pointer form sets plane 0 only),
// and which side of it a one-buffer twin takes whole.
enum PlaneUse : uint8_t { Plane0Only, ExtraPlanes, OneBufferDestination, OneBufferSource };

// One supported conversion. The planes field does more than describe the recipe: the entry point
// reads it to decide which pairs a one-buffer call may run and which side's packing must be
// tested.
struct SimdPair {
    F source, destination;
    Recipe recipe;
    // A row that leaves this out promises to work from plane 0 alone. UyvyAlpha to Uyvy keeps the
    // default although its shaping branch reads the source alpha plane, so the entry point tests
    // that case by itself.
    PlaneUse planes = Plane0Only;
};

// Pairs share a recipe where the same kernel call fits both; the difference in colour then comes
// from the parameter block, which is built from the actual formats. Rgb32 to Uyva and Uyva to
// Rgb32, for example, are both Packed32. Direction matters: a row for A to B does not give B to A.
constexpr SimdPair kPairs[] = {
    {F::Rgb32, F::Rgb32, Recipe::CopyWords},
    {F::Uyva, F::Uyva, Recipe::CopyWords},
    {F::Rgb32Clamped, F::Rgb32Clamped, Recipe::CopyWords},
    {F::Rgb32StudioClamped, F::Rgb32StudioClamped, Recipe::CopyWords},
    {F::Rgb32Studio, F::Rgb32Studio, Recipe::CopyWords},
    {F::Yuva, F::Yuva, Recipe::CopyWords},
    {F::Rgb32Premul, F::Rgb32Premul, Recipe::CopyWords},
    {F::UyvaPremul, F::UyvaPremul, Recipe::CopyWords},
    {F::Uyvy, F::Uyvy, Recipe::CopyPairWords},
    {F::UyvyAlphaPremul, F::Uyvy, Recipe::CopyPairWords},
    {F::UyvyAlpha, F::UyvyAlpha, Recipe::CopyPairWordsAndAlpha, ExtraPlanes},
    {F::UyvyAlphaPremul, F::UyvyAlphaPremul, Recipe::CopyPairWordsAndAlpha, ExtraPlanes},
    {F::Rgb24, F::Rgb24, Recipe::CopyBytes3},
    {F::Single8, F::Single8, Recipe::CopyBytes1},
    {F::Uyvy, F::UyvyAlpha, Recipe::UyvyAddAlpha, ExtraPlanes},
    {F::UyvyAlpha, F::Uyvy, Recipe::UyvyAlphaToUyvy},
    {F::Uyvy, F::UyvyMono, Recipe::ForceMono},
    {F::UyvyMono, F::UyvyMono, Recipe::ForceMono},
    {F::UyvyAlpha, F::UyvyAlphaMono, Recipe::ForceMonoAndAlpha, ExtraPlanes},
    {F::UyvyAlphaMono, F::UyvyAlphaMono, Recipe::ForceMonoAndAlpha, ExtraPlanes},
    {F::UyvyAlphaPremul, F::UyvyAlphaPremulMono, Recipe::ForceMonoAndAlpha, ExtraPlanes},
    {F::Rgb24, F::Rgb32, Recipe::Rgb24ToRgb32},
    {F::Rgb24, F::Rgb32PremulDesc2, Recipe::Rgb24ToRgb32},
    {F::Rgb32, F::Rgb24, Recipe::Rgb32ToRgb24},
    {F::Uyva, F::Uyvy, Recipe::UyvaToUyvy},
    {F::Uyvy, F::Uyva, Recipe::UyvyToUyva},
    {F::Uyvy, F::Yuy2, Recipe::SwapUyvyYuy2},
    {F::Yuy2, F::Uyvy, Recipe::SwapUyvyYuy2},
    {F::Uyvy, F::Yuv420p, Recipe::UyvyToYuv420p, OneBufferDestination},
    {F::Uyvy, F::Yuv422p, Recipe::UyvyToYuv422p, OneBufferDestination},
    {F::Yuv422p, F::Uyvy, Recipe::Yuv422pToUyvy, ExtraPlanes},
    {F::Rgb32, F::Uyva, Recipe::Packed32},
    {F::Rgb32Studio, F::Uyva, Recipe::Packed32},
    {F::Uyva, F::Rgb32, Recipe::Packed32},
    {F::Uyva, F::Rgb32Studio, Recipe::Packed32},
    {F::Yuy2, F::Rgb24, Recipe::Yuy2ToRgb24},
    {F::Uyvy, F::Rgb24, Recipe::UyvyToRgb24},
    {F::UyvyAlpha, F::Rgb24, Recipe::UyvyToRgb24},
    {F::Uyvy, F::Rgb32, Recipe::UyvyToRgb32},
    {F::Uyvy, F::Rgb32Studio, Recipe::UyvyToRgb32},
    {F::Uyvy, F::Rgb32Premul, Recipe::UyvyToRgb32},
    {F::Yuy2, F::Rgb32, Recipe::Yuy2ToRgb32},
    {F::Yuy2, F::Rgb32Studio, Recipe::Yuy2ToRgb32},
    {F::Rgb32, F::Uyvy, Recipe::Rgb32ToUyvy},
    {F::Rgb32Studio, F::Uyvy, Recipe::Rgb32ToUyvy},
    {F::Rgb32Premul, F::Uyvy, Recipe::Rgb32ToUyvy},
    {F::Rgb24, F::Uyvy, Recipe::Rgb24ToUyvy},
    {F::Rgb24, F::Yuy2, Recipe::Rgb24ToYuy2},
    {F::Yuv420p, F::Rgb32, Recipe::Yuv420pToRgb32, OneBufferSource},
    {F::Yuv420p, F::Rgb32Studio, Recipe::Yuv420pToRgb32, OneBufferSource},
    {F::Yuv420pInterlaced, F::Rgb32, Recipe::Yuv420pInterlacedToRgb32, OneBufferSource},
    {F::Yuv420pInterlaced, F::Rgb32Studio, Recipe::Yuv420pInterlacedToRgb32, OneBufferSource},
    {F::Yuv411p, F::Rgb32, Recipe::Yuv411pToRgb32, ExtraPlanes},
    {F::Yuv411p, F::Rgb32Studio, Recipe::Yuv411pToRgb32, ExtraPlanes},
    {F::Rgb32, F::Yuv420p, Recipe::Rgb32ToYuv420p, OneBufferDestination},
    {F::Rgb32, F::Yuv420pInterlaced, Recipe::Rgb32ToYuv420pInterlaced, OneBufferDestination},
    {F::Rgb32, F::Yuv411p, Recipe::Rgb32ToYuv411p, OneBufferDestination},
    {F::Rgb32Studio, F::Yuv411p, Recipe::Rgb32ToYuv411p, OneBufferDestination},
    {F::Rgb32, F::Yuv422Block, Recipe::Rgb32ToYuv422Block, ExtraPlanes},
    {F::Rgb32Studio, F::Yuv422Block, Recipe::Rgb32ToYuv422Block, ExtraPlanes},
    {F::Uyvy, F::Yuv422Block, Recipe::UyvyToYuv422Block, ExtraPlanes},
    {F::Yuv422Block, F::Uyvy, Recipe::Yuv422BlockToUyvy, ExtraPlanes},
    {F::Rgb32, F::Rgb32Premul, Recipe::ShapeRgb32},
    {F::Rgb32Premul, F::Rgb32, Recipe::UnshapeRgb32},
    {F::Rgb24, F::Rgb32Premul, Recipe::Rgb24ToRgb32Premul},
    {F::Uyvy, F::UyvyAlphaPremul, Recipe::UyvyAddAlphaPremul, ExtraPlanes},
    {F::UyvyAlpha, F::UyvyAlphaPremul, Recipe::ShapeUyvyAlpha, ExtraPlanes},
    {F::UyvyAlphaPremul, F::UyvyAlpha, Recipe::UnshapeUyvyAlpha, ExtraPlanes},
    {F::Rgb32Clamped, F::Uyva, Recipe::PlusFunction},
    {F::Rgb32StudioClamped, F::Uyva, Recipe::PlusFunction},
    {F::UyvyAlphaPremul, F::Rgb32, Recipe::UyvyAlphaPremulToRgb32, ExtraPlanes},
    {F::UyvyAlphaPremul, F::Rgb32Studio, Recipe::UyvyAlphaPremulToRgb32, ExtraPlanes},
    {F::UyvyAlpha, F::Rgb32, Recipe::UyvyAlphaToRgb32, ExtraPlanes},
    {F::UyvyAlpha, F::Rgb32Studio, Recipe::UyvyAlphaToRgb32, ExtraPlanes},
    {F::UyvyAlphaPremul, F::Rgb32Premul, Recipe::UyvyAlphaToRgb32, ExtraPlanes},
    {F::UyvyAlpha, F::Rgb32Premul, Recipe::UyvyAlphaToRgb32Premul, ExtraPlanes},
    {F::Rgb32, F::UyvyAlpha, Recipe::Rgb32ToUyvyAlpha, ExtraPlanes},
    {F::Rgb32Studio, F::UyvyAlpha, Recipe::Rgb32ToUyvyAlpha, ExtraPlanes},
    {F::Rgb32Premul, F::UyvyAlphaPremul, Recipe::Rgb32ToUyvyAlpha, ExtraPlanes},
    {F::Rgb32, F::UyvyAlphaPremul, Recipe::Rgb32ToUyvyAlphaPremul, ExtraPlanes},
    {F::Rgb32Studio, F::UyvyAlphaPremul, Recipe::Rgb32ToUyvyAlphaPremul, ExtraPlanes},
    {F::Rgb32Premul, F::UyvyAlpha, Recipe::Rgb32PremulToUyvyAlpha, ExtraPlanes},
    {F::Yuva, F::UyvyAlpha, Recipe::YuvaToUyvyAlpha, ExtraPlanes},
    {F::UyvyAlpha, F::Uyva, Recipe::UyvyAlphaToUyva, ExtraPlanes},
    {F::UyvyAlphaPremul, F::UyvaPremul, Recipe::UyvyAlphaToUyva, ExtraPlanes},
    {F::Uyva, F::UyvyAlpha, Recipe::UyvaToUyvyAlpha, ExtraPlanes},
    {F::UyvaPremul, F::UyvyAlphaPremul, Recipe::UyvaToUyvyAlpha, ExtraPlanes},
};

// Size of both table dimensions, so format codes used in kPairs must lie in 0 to 25. The entry
// point tests codes against this same bound before it indexes the table.
constexpr uint32_t kCodes = 26;
using PairTable = std::array<std::array<const SimdPair*, kCodes>, kCodes>;

// Starts with null in all 26 x 26 cells and points the listed ones at their rows, so a null cell
// means the pair is unsupported. If a pair were listed twice, the later row would win without a
// warning.
constexpr PairTable MakeTable() {
    PairTable t{};
    for (const SimdPair& p : kPairs) t[uint32_t(p.source)][uint32_t(p.destination)] = &p;
    return t;
}
// Evaluated by the compiler, so the table is ready before any code runs and is never written
// afterwards. A format code beyond the table in kPairs stops the build instead of writing out of
// bounds.
constexpr PairTable kTable = MakeTable();

}  // namespace

// The engine's view of the converter for one call: argument forms of the kernels, and the report
// to the test seam.
struct ColorSpaceConverter::SimdCall {
    // A reference, so the object must not outlive the conversion call that made it. The methods
    // are const, yet they still write pixels through the converter's destination pointers.
    ColorSpaceConverter& c;
    // The entry point fills these by position, and the three have the same type, so reordering
    // them here without changing the initializer there would compile and quietly swap their
    // meaning.
    bool sse2, sse, integerSse;
    // Keeps its {} value when source and destination formats are equal. The recipes listed for
    // equal formats only copy or force mono, and none of them passes the block to a kernel.
    SimdParameterBlock block;

    // In the form text, A stands for plane 0 of both sides with its pitches, B for the parameter
    // block, i for integerSse, s for sse and alpha for the converter's alpha byte. The width is
    // the count the kernel receives, which may be words or bytes instead of pixels. A kernel's
    // call and its Note must be changed together, or the observer is told something that did not
    // happen.
    void Note(const char* kernel, const char* form, uint32_t width) const {
        if (kernelObserver_) kernelObserver_({kernel, form, width, integerSse}, kernelObserverContext_);
    }
    // Argument form A: plane 0 of both sides.
    const uint8_t* s() const { return c.srcPlanes_[0]; }
    uint8_t* d() const { return c.dstPlanes_[0]; }
    uint32_t w() const { return c.width_; }
    uint32_t h() const { return c.height_; }
    int32_t sp() const { return c.srcPitches_[0]; }
    int32_t dp() const { return c.dstPitches_[0]; }

    // Counts 4-byte words, not pixels. A 32-bit format passes its width, while CopyPairWords
    // passes one word per two pixels and rounds up: width 5 gives 5 / 2 + 1 = 3 words, so the
    // last, unpaired pixel is copied too.
    void CopyWords(uint32_t words) const {
        if (sse2) {
            Note("CopyPixelRowsSse2", "A", words);
            CopyPixelRowsSse2(s(), d(), words, h(), sp(), dp());
        } else {
            // The 1 in the form text is the literal true passed as the last argument.
            Note("CopyPixelRowsMmx", "A, i, 1", words);
            CopyPixelRowsMmx(s(), d(), words, h(), sp(), dp(), integerSse, true);
        }
    }
    // A row of w 4:2:2 pixels holds ceil(w / 2) words.
    void CopyPairWords() const { CopyWords(w() / 2 + (w() & 1)); }
    // Alpha takes one byte per pixel in plane 3, so the row length is the plain width, with no
    // rounding up for an odd width as the colour words need. Only recipes marked ExtraPlanes may
    // call this.
    void CopyAlphaPlane() const {
        Note("CopyByteRows", "alpha planes", w());
        CopyByteRows(c.srcPlanes_[3], c.dstPlanes_[3], w(), h(), c.srcPitches_[3], c.dstPitches_[3]);
    }
    // Used when the source has no alpha of its own: the converter's single alpha byte is given to
    // the whole picture.
    void FillAlphaPlane() const {
        Note("FillBytePlane", "destination alpha plane, alpha", w());
        FillBytePlane(c.dstPlanes_[3], w(), h(), c.dstPitches_[3], c.alphaByte_);
    }

    // Returns the engine's answer for a recipe that ran.
    int32_t Run(Recipe recipe, bool oneBuffer) const;
};

// Expects a pair the entry point has already accepted, with oneBuffer true only if the image
// passed the packing test. For the recipes in the table the one refusal left is a PlusFunction
// number out of range.
int32_t ColorSpaceConverter::SimdCall::Run(Recipe recipe, bool oneBuffer) const {
    // Short name that matches the letter i in the form texts.
    const bool i = integerSse;
    switch (recipe) {
        case Recipe::None:
            return kUnsupportedPair;
        case Recipe::CopyWords:
            CopyWords(w());
            break;
        case Recipe::CopyPairWords:
            // UyvyAlphaPremul to Uyvy also comes here: plane 0 is copied as it is, so the colour
            // stays premultiplied while the alpha it was multiplied by is dropped.
            CopyPairWords();
            break;
        case Recipe::CopyPairWordsAndAlpha:
            CopyPairWords();
            CopyAlphaPlane();
            break;
        case Recipe::CopyBytes3:
            // Copied by bytes because a row of 3-byte pixels need not be a whole number of words:
            // width 5 gives 15 bytes, between three and four words.
            Note("CopyByteRows", "A", 3 * w());
            CopyByteRows(s(), d(), 3 * w(), h(), sp(), dp());
            break;
        case Recipe::CopyBytes1:
            Note("CopyByteRows", "A", w());
            CopyByteRows(s(), d(), w(), h(), sp(), dp());
            break;
        case Recipe::UyvyAddAlpha:
            CopyPairWords();
            FillAlphaPlane();
            break;
        case Recipe::UyvyAlphaToUyvy:
            // Into a destination marked premultiplied the colour is premultiplied by the source
            // alpha (no destination alpha plane); otherwise it is copied as it is.
            if (c.dstShaping_ == Shaped) {
                // This branch needs source plane 3, which a one-buffer call does not set; the
                // entry point refuses that combination before Run is reached.
                Note("ShapeUyvyAlphaMmx", "source planes 0 and 3, destination plane 0, no destination alpha, i", w());
                ShapeUyvyAlphaMmx(s(), c.srcPlanes_[3], d(), nullptr, w(), h(), sp(), c.srcPitches_[3], dp(), 0, i);
            } else {
                CopyPairWords();
            }
            break;
        case Recipe::ForceMono:
            // UyvyMono to UyvyMono comes here too instead of using a plain copy, so the chroma is
            // forced again even when the source already claims to be mono.
            Note("ForceMonoChromaMmx", "A, i", w());
            ForceMonoChromaMmx(s(), d(), w(), h(), sp(), dp(), i);
            break;
        case Recipe::ForceMonoAndAlpha:
            Note("ForceMonoChromaMmx", "A, i", w());
            ForceMonoChromaMmx(s(), d(), w(), h(), sp(), dp(), i);
            // The mono kernel was given plane 0 only, so the alpha plane needs its own copy.
            CopyAlphaPlane();
            break;
        case Recipe::Rgb24ToRgb32:
            Note("ConvertRgb24ToRgb32Mmx", "A, alpha, i", w());
            ConvertRgb24ToRgb32Mmx(s(), d(), w(), h(), sp(), dp(), c.alphaByte_, i);
            break;
        case Recipe::Rgb32ToRgb24:
            Note("ConvertRgb32ToRgb24Mmx", "A, i", w());
            ConvertRgb32ToRgb24Mmx(s(), d(), w(), h(), sp(), dp(), i);
            break;
        case Recipe::UyvaToUyvy:
            Note("ConvertUyvaToUyvyMmx", "A, i", w());
            ConvertUyvaToUyvyMmx(s(), d(), w(), h(), sp(), dp(), i);
            break;
        case Recipe::UyvyToUyva:
            Note("ConvertUyvyToUyvaMmx", "A, alpha, i", w());
            ConvertUyvyToUyvaMmx(s(), d(), w(), h(), sp(), dp(), c.alphaByte_, i);
            break;
        case Recipe::SwapUyvyYuy2:
            // One kernel serves both directions. UYVY and YUY2 differ only in the order of the two
            // bytes in each 16-bit half, and swapping them twice gives the first order back.
            Note("ConvertUyvyToYuy2Mmx", "A, alpha, i", w());
            ConvertUyvyToYuy2Mmx(s(), d(), w(), h(), sp(), dp(), c.alphaByte_, i);
            break;
        case Recipe::UyvyToYuv420p:
            // The one-buffer twin gets a single pointer and pitch and has to derive where the
            // chroma planes lie from those and the picture size. That is why the entry point tests
            // the packing first. The other twin is handed the plane and pitch arrays and has no
            // such need.
            if (oneBuffer) {
                Note("ConvertUyvyToYuv420pOneBufferMmx", "A, i", w());
                ConvertUyvyToYuv420pOneBufferMmx(s(), d(), w(), h(), sp(), dp(), i);
            } else {
                Note("ConvertUyvyToYuv420pMmx", "planar destination, i", w());
                ConvertUyvyToYuv420pMmx(s(), c.dstPlanes_, w(), h(), sp(), c.dstPitches_, i);
            }
            break;
        case Recipe::UyvyToYuv422p:
            if (oneBuffer) {
                Note("ConvertUyvyToYuv422pOneBufferMmx", "A, i", w());
                ConvertUyvyToYuv422pOneBufferMmx(s(), d(), w(), h(), sp(), dp(), i);
            } else {
                Note("ConvertUyvyToYuv422pMmx", "planar destination, i", w());
                ConvertUyvyToYuv422pMmx(s(), c.dstPlanes_, w(), h(), sp(), c.dstPitches_, i);
            }
            break;
        case Recipe::Yuv422pToUyvy:
            Note("ConvertYuv422pToUyvyMmx", "planar source, i", w());
            ConvertYuv422pToUyvyMmx(c.srcPlanes_, d(), w(), h(), c.srcPitches_, dp(), i);
            break;
        case Recipe::Packed32:
            // Both formats hold four bytes per pixel, so the direction of the conversion lies
            // wholly in the block. The same call serves RGB to YUV and YUV to RGB.
            if (sse2) {
                Note("ConvertPacked32Sse2", "A, B", w());
                ConvertPacked32Sse2(s(), d(), w(), h(), sp(), dp(), block);
            } else {
                Note("ConvertPacked32Mmx", "A, B, i", w());
                ConvertPacked32Mmx(s(), d(), w(), h(), sp(), dp(), block, i);
            }
            break;
        case Recipe::Yuy2ToRgb24:
            Note("ConvertYuy2ToRgb24Mmx", "A, B, i", w());
            ConvertYuy2ToRgb24Mmx(s(), d(), w(), h(), sp(), dp(), block, i);
            break;
        case Recipe::UyvyToRgb24:
            // UyvyAlpha sources come here as well. Only plane 0 is passed, so their alpha has no
            // effect on the Rgb24 result.
            Note("ConvertUyvyToRgb24Mmx", "A, B, i", w());
            ConvertUyvyToRgb24Mmx(s(), d(), w(), h(), sp(), dp(), block, i);
            break;
        case Recipe::UyvyToRgb32:
            if (sse2) {
                Note("ConvertUyvyToRgb32Sse2", "A, B, alpha", w());
                ConvertUyvyToRgb32Sse2(s(), d(), w(), h(), sp(), dp(), block, c.alphaByte_);
            } else {
                Note("ConvertUyvyToRgb32Mmx", "A, B, alpha, i", w());
                ConvertUyvyToRgb32Mmx(s(), d(), w(), h(), sp(), dp(), block, c.alphaByte_, i);
            }
            break;
        case Recipe::Yuy2ToRgb32:
            Note("ConvertYuy2ToRgb32Mmx", "A, B, alpha, i", w());
            ConvertYuy2ToRgb32Mmx(s(), d(), w(), h(), sp(), dp(), block, c.alphaByte_, i);
            break;
        case Recipe::Rgb32ToUyvy:
            Note("ConvertRgb32ToUyvyMmx", "A, B, i", w());
            ConvertRgb32ToUyvyMmx(s(), d(), w(), h(), sp(), dp(), block, i);
            break;
        case Recipe::Rgb24ToUyvy:
            Note("ConvertRgb24ToUyvyMmx", "A, B, i", w());
            ConvertRgb24ToUyvyMmx(s(), d(), w(), h(), sp(), dp(), block, i);
            break;
        case Recipe::Rgb24ToYuy2:
            Note("ConvertRgb24ToYuy2Mmx", "A, B, i", w());
            ConvertRgb24ToYuy2Mmx(s(), d(), w(), h(), sp(), dp(), block, i);
            break;
        case Recipe::Yuv420pToRgb32:
            // Two independent choices give four kernels: whether the source is one packed buffer,
            // and whether SSE2 is present. Unlike the other SSE2 twins chosen in this switch,
            // these two also take i.
            if (oneBuffer && sse2) {
                Note("ConvertYuv420pToRgb32OneBufferSse2", "A, B, alpha, i", w());
                ConvertYuv420pToRgb32OneBufferSse2(s(), d(), w(), h(), sp(), dp(), block, c.alphaByte_, i);
            } else if (oneBuffer) {
                Note("ConvertYuv420pToRgb32OneBufferMmx", "A, B, alpha, i", w());
                ConvertYuv420pToRgb32OneBufferMmx(s(), d(), w(), h(), sp(), dp(), block, c.alphaByte_, i);
            } else if (sse2) {
                Note("ConvertYuv420pToRgb32Sse2", "planar source, B, alpha, i", w());
                ConvertYuv420pToRgb32Sse2(c.srcPlanes_, d(), w(), h(), c.srcPitches_, dp(), block, c.alphaByte_, i);
            } else {
                Note("ConvertYuv420pToRgb32Mmx", "planar source, B, alpha, i", w());
                ConvertYuv420pToRgb32Mmx(c.srcPlanes_, d(), w(), h(), c.srcPitches_, dp(), block, c.alphaByte_, i);
            }
            break;
        case Recipe::Yuv420pInterlacedToRgb32:
            // Here only the buffer form decides; the sse2 flag plays no part for interlaced
            // sources.
            if (oneBuffer) {
                Note("ConvertYuv420pInterlacedToRgb32OneBufferMmx", "A, B, alpha, i", w());
                ConvertYuv420pInterlacedToRgb32OneBufferMmx(s(), d(), w(), h(), sp(), dp(), block, c.alphaByte_, i);
            } else {
                Note("ConvertYuv420pInterlacedToRgb32Mmx", "planar source, B, alpha, i", w());
                ConvertYuv420pInterlacedToRgb32Mmx(c.srcPlanes_, d(), w(), h(), c.srcPitches_, dp(), block,
                                                   c.alphaByte_, i);
            }
            break;
        case Recipe::Yuv411pToRgb32:
            // This direction has no one-buffer twin, so its rows are marked ExtraPlanes and
            // raw-pointer calls are refused. The opposite direction, Rgb32ToYuv411p, does have
            // one.
            Note("ConvertYuv411pToRgb32Mmx", "planar source, B, alpha, i", w());
            ConvertYuv411pToRgb32Mmx(c.srcPlanes_, d(), w(), h(), c.srcPitches_, dp(), block, c.alphaByte_, i);
            break;
        case Recipe::Rgb32ToYuv420p:
            if (oneBuffer) {
                Note("ConvertRgb32ToYuv420pOneBufferMmx", "A, B, i", w());
                ConvertRgb32ToYuv420pOneBufferMmx(s(), d(), w(), h(), sp(), dp(), block, i);
            } else {
                Note("ConvertRgb32ToYuv420pMmx", "planar destination, B, i", w());
                ConvertRgb32ToYuv420pMmx(s(), c.dstPlanes_, w(), h(), sp(), c.dstPitches_, block, i);
            }
            break;
        case Recipe::Rgb32ToYuv420pInterlaced:
            if (oneBuffer) {
                Note("ConvertRgb32ToYuv420pInterlacedOneBufferMmx", "A, B, i", w());
                ConvertRgb32ToYuv420pInterlacedOneBufferMmx(s(), d(), w(), h(), sp(), dp(), block, i);
            } else {
                Note("ConvertRgb32ToYuv420pInterlacedMmx", "planar destination, B, i", w());
                ConvertRgb32ToYuv420pInterlacedMmx(s(), c.dstPlanes_, w(), h(), sp(), c.dstPitches_, block, i);
            }
            break;
        case Recipe::Rgb32ToYuv411p:
            if (oneBuffer) {
                Note("ConvertRgb32ToYuv411pOneBufferMmx", "A, B, i", w());
                ConvertRgb32ToYuv411pOneBufferMmx(s(), d(), w(), h(), sp(), dp(), block, i);
            } else {
                Note("ConvertRgb32ToYuv411pMmx", "planar destination, B, i", w());
                ConvertRgb32ToYuv411pMmx(s(), c.dstPlanes_, w(), h(), sp(), c.dstPitches_, block, i);
            }
            break;
        case Recipe::Rgb32ToYuv422Block:
            Note("ConvertRgb32ToYuv422BlockMmx", "planar destination, B, i", w());
            ConvertRgb32ToYuv422BlockMmx(s(), c.dstPlanes_, w(), h(), sp(), c.dstPitches_, block, i);
            break;
        case Recipe::UyvyToYuv422Block:
            Note("ConvertUyvyToYuv422BlockMmx", "planar destination, i", w());
            ConvertUyvyToYuv422BlockMmx(s(), c.dstPlanes_, w(), h(), sp(), c.dstPitches_, i);
            break;
        case Recipe::Yuv422BlockToUyvy:
            Note("ConvertYuv422BlockToUyvyMmx", "planar source, i", w());
            ConvertYuv422BlockToUyvyMmx(c.srcPlanes_, d(), w(), h(), c.srcPitches_, dp(), i);
            break;
        case Recipe::ShapeRgb32:
            Note("ShapeRgb32Mmx", "A, i", w());
            ShapeRgb32Mmx(s(), d(), w(), h(), sp(), dp(), i);
            break;
        case Recipe::UnshapeRgb32:
            // The SSE2 kernel's rule at every level (its rows run as scalar code below SSE2): the scalar
            // kernel rounds where it floors, and the picture would change with the processor.
            Note("UnshapeRgb32Sse2", "A", w());
            UnshapeRgb32Sse2(s(), d(), w(), h(), sp(), dp());
            break;
        case Recipe::Rgb24ToRgb32Premul:
            Note("ConvertRgb24ToRgb32Mmx", "A, alpha, i", w());
            ConvertRgb24ToRgb32Mmx(s(), d(), w(), h(), sp(), dp(), c.alphaByte_, i);
            // Full alpha leaves a premultiplied colour unchanged, so the second pass is skipped at
            // 255. At 128 it is needed: a colour of 200 becomes about 200 * 128 / 255, or 100.
            if (c.alphaByte_ != 255) {
                Note("ShapeRgb32Mmx", "destination in place, i", w());
                // Must follow the first kernel, because it takes both colour and alpha from the
                // pixels just written. Source and destination are the same memory, so the
                // destination pitch is passed for both.
                ShapeRgb32Mmx(d(), d(), w(), h(), dp(), dp(), i);
            }
            break;
        case Recipe::UyvyAddAlphaPremul:
            CopyPairWords();
            FillAlphaPlane();
            // The same shortcut as for Rgb24 above. The shaping reads its alpha from destination
            // plane 3, so the fill has to come before it; swapping the two would multiply by
            // whatever the plane held earlier.
            if (c.alphaByte_ != 255) {
                Note("ShapeUyvyAlphaMmx", "destination planes in place, i", w());
                ShapeUyvyAlphaMmx(d(), c.dstPlanes_[3], d(), c.dstPlanes_[3], w(), h(), dp(), c.dstPitches_[3], dp(),
                                  c.dstPitches_[3], i);
            }
            break;
        case Recipe::ShapeUyvyAlpha:
            Note("ShapeUyvyAlphaMmx", "alpha both, i", w());
            ShapeUyvyAlphaMmx(s(), c.srcPlanes_[3], d(), c.dstPlanes_[3], w(), h(), sp(), c.srcPitches_[3], dp(),
                              c.dstPitches_[3], i);
            break;
        case Recipe::UnshapeUyvyAlpha:
            // Exactly one kernel, the SSE2 one's rule at every level (its rows run as scalar code below
            // SSE2): the SSE kernel's shorter groups and the scalar kernel's flooring table give other
            // bytes, and the picture would change with the processor.
            Note("UnshapeUyvyAlphaSse2", "alpha both", w());
            UnshapeUyvyAlphaSse2(s(), c.srcPlanes_[3], d(), c.dstPlanes_[3], w(), h(), sp(), c.srcPitches_[3], dp(),
                                 c.dstPitches_[3]);
            break;
        case Recipe::PlusFunction: {
            // Indexed by plusFunction_ side by side with kNames. The two lists must keep the same
            // order, or the observer would be told of a kernel other than the one that runs.
            static constexpr PlusFunctionKernel kKernels[7] = {
                ConvertRgb32ClampedToUyvaPlus0Mmx, ConvertRgb32ClampedToUyvaPlus1Mmx, ConvertRgb32ClampedToUyvaPlus2Mmx,
                ConvertRgb32ClampedToUyvaPlus3Mmx, ConvertRgb32ClampedToUyvaPlus4Mmx, ConvertRgb32ClampedToUyvaPlus5Mmx,
                ConvertRgb32ClampedToUyvaPlus6Mmx};
            static constexpr const char* kNames[7] = {
                "ConvertRgb32ClampedToUyvaPlus0Mmx", "ConvertRgb32ClampedToUyvaPlus1Mmx",
                "ConvertRgb32ClampedToUyvaPlus2Mmx", "ConvertRgb32ClampedToUyvaPlus3Mmx",
                "ConvertRgb32ClampedToUyvaPlus4Mmx", "ConvertRgb32ClampedToUyvaPlus5Mmx",
                "ConvertRgb32ClampedToUyvaPlus6Mmx"};
            // Stops 7 and above before either array is indexed. No pixel has been written at this
            // point, but the entry point may already have replaced the converter's matrix and
            // offsets.
            if (c.plusFunction_ > 6) return kMissingSseOrBadPlus;
            Note(kNames[c.plusFunction_], "A, B, i", w());
            kKernels[c.plusFunction_](s(), d(), w(), h(), sp(), dp(), block, i);
            break;
        }
        case Recipe::UyvyAlphaPremulToRgb32:
            // Takes sse where most recipes take i. The same holds for Rgb32PremulToUyvyAlpha, the
            // other recipe that changes colour space while going from premultiplied to straight
            // alpha.
            Note("ConvertUyvyAlphaPremulToRgb32Mmx", "alpha in, B, s", w());
            ConvertUyvyAlphaPremulToRgb32Mmx(s(), c.srcPlanes_[3], d(), w(), h(), sp(), c.srcPitches_[3], dp(), block,
                                             sse);
            break;
        case Recipe::UyvyAlphaToRgb32:
            // Also runs UyvyAlphaPremul to Rgb32Premul: with both sides premultiplied, the colour
            // needs no multiplying or dividing by alpha, only the matrix.
            Note("ConvertUyvyAlphaToRgb32Mmx", "alpha in, B, i", w());
            ConvertUyvyAlphaToRgb32Mmx(s(), c.srcPlanes_[3], d(), w(), h(), sp(), c.srcPitches_[3], dp(), block, i);
            break;
        case Recipe::UyvyAlphaToRgb32Premul:
            // Converts and premultiplies in a single kernel, with no test for 255 as in
            // Rgb24ToRgb32Premul, because alpha here comes from the source plane and can differ
            // from pixel to pixel.
            Note("ConvertUyvyAlphaToRgb32PremulMmx", "alpha in, B, i", w());
            ConvertUyvyAlphaToRgb32PremulMmx(s(), c.srcPlanes_[3], d(), w(), h(), sp(), c.srcPitches_[3], dp(), block,
                                             i);
            break;
        case Recipe::Rgb32ToUyvyAlpha:
            // Rgb32Premul to UyvyAlphaPremul shares this kernel, since alpha is treated alike on
            // both sides and is only moved from the pixel to plane 3.
            Note("ConvertRgb32ToUyvyAlphaMmx", "alpha out, B, i", w());
            ConvertRgb32ToUyvyAlphaMmx(s(), d(), c.dstPlanes_[3], w(), h(), sp(), dp(), c.dstPitches_[3], block, i);
            break;
        case Recipe::Rgb32ToUyvyAlphaPremul:
            Note("ConvertRgb32ToUyvyAlphaPremulMmx", "alpha out, B, i", w());
            ConvertRgb32ToUyvyAlphaPremulMmx(s(), d(), c.dstPlanes_[3], w(), h(), sp(), dp(), c.dstPitches_[3], block,
                                             i);
            break;
        case Recipe::Rgb32PremulToUyvyAlpha:
            Note("ConvertRgb32PremulToUyvyAlphaMmx", "alpha out, B, s", w());
            ConvertRgb32PremulToUyvyAlphaMmx(s(), d(), c.dstPlanes_[3], w(), h(), sp(), dp(), c.dstPitches_[3], block,
                                             sse);
            break;
        case Recipe::YuvaToUyvyAlpha:
            // Both sides are YUV, so the kernel takes no block. The entry point has built one all
            // the same, as it does whenever the two formats differ.
            Note("ConvertYuvaToUyvyAlphaMmx", "alpha out, i", w());
            ConvertYuvaToUyvyAlphaMmx(s(), d(), c.dstPlanes_[3], w(), h(), sp(), dp(), c.dstPitches_[3], i);
            break;
        case Recipe::UyvyAlphaToUyva:
            // Used for the straight pair and for the premultiplied pair. Neither changes how
            // colour relates to alpha, so moving the samples is enough.
            Note("ConvertUyvyAlphaToUyvaMmx", "alpha in, i", w());
            ConvertUyvyAlphaToUyvaMmx(s(), c.srcPlanes_[3], d(), w(), h(), sp(), c.srcPitches_[3], dp(), i);
            break;
        case Recipe::UyvaToUyvyAlpha:
            Note("ConvertUyvaToUyvyAlphaMmx", "alpha out, i", w());
            ConvertUyvaToUyvyAlphaMmx(s(), d(), c.dstPlanes_[3], w(), h(), sp(), dp(), c.dstPitches_[3], i);
            break;
    }
    return kSuccess;
}

// The refusals come before any kernel runs, so apart from a bad PlusFunction number, which Run
// reports, an error code is returned before the recipe is chosen. The table lookup has to come
// before the one-buffer tests, because they depend on the pair's planes field.
int32_t ColorSpaceConverter::ColorSpaceConvertInt_MMXorSIMD() {
    if (!srcPlanes_[0] || !dstPlanes_[0]) return kMissingImageOrPlane;
    // Refuses widths of 2147483648 and more, which would turn negative as a signed 32-bit number;
    // 2147483647 still passes.
    if (width_ & 0x80000000u) return kImagesDisagree;
    const uint32_t s = uint32_t(srcFormat_), d = uint32_t(dstFormat_);
    // Both codes are tested before either is used as an index. As unsigned numbers, negative codes
    // would turn into large ones and fail the same test, giving null.
    const SimdPair* pair = s < kCodes && d < kCodes ? kTable[s][d] : nullptr;
    if (!pair) return kUnsupportedPair;
    // Not the same as the member oneBuffer_, which tells how the converter was called. This is
    // true only if the recipe must also use its whole-image twin. A raw-pointer call for a
    // Plane0Only pair, such as Rgb32 to Rgb24, leaves it false and runs the ordinary kernel.
    const bool oneBuffer = oneBuffer_ && (pair->planes == OneBufferDestination || pair->planes == OneBufferSource);
    if (oneBuffer_) {
        // The raw-pointer form sets plane 0 only: pairs that need other planes are refused there,
        // and so is premultiplying by an alpha plane it does not have.
        if (pair->planes == ExtraPlanes) return kUnsupportedPair;
        if (pair->recipe == Recipe::UyvyAlphaToUyvy && dstShaping_ == Shaped) return kUnsupportedPair;
        // Tests the planar side only, with that side's format and pitch: for Yuv420p to Rgb32 the
        // source, for Rgb32 to Yuv420p the destination. The other side is a plain packed image and
        // has no planes to locate.
        if (oneBuffer && !(pair->planes == OneBufferSource
                               ? OneBufferImageFits(srcFormat_, width_, height_, srcPitches_[0])
                               : OneBufferImageFits(dstFormat_, width_, height_, dstPitches_[0])))
            return kUnsupportedPacking;
    }
    // mmxOnly_ clears sse and integerSse but not sse2, so recipes with an SSE2 twin still choose
    // it by the processor alone.
    SimdCall call{*this, CPUinstructionSet.IsSSE2supported(), CPUinstructionSet.IsSIMDsupported() && !mmxOnly_,
                  CPUinstructionSet.IsSSE_MMXsupported() && !mmxOnly_, {}};
    // Equal formats need no colour maths, so the converter's matrix and offsets are left as they
    // were.
    if (srcFormat_ != dstFormat_) {
        // The two can be given separately. If only the matrix was given, both defaults are
        // computed but just the offsets are stored, and the caller's matrix stays. The given flags
        // are not set here, so a later call with another pair computes its own defaults.
        if (!(matrixGiven_ && offsetsGiven_)) {
            double m[16], o[8];
            BuildConversionMatrixForFormats(m, o, srcFormat_, dstFormat_);
            // The byte counts come from the members, so m and o must keep the same element type
            // and length as matrix_ and offsets_.
            if (!matrixGiven_) std::memcpy(matrix_, m, sizeof matrix_);
            if (!offsetsGiven_) std::memcpy(offsets_, o, sizeof offsets_);
        }
        // Has to come after the defaults are stored, because it reads the members and not the
        // local arrays.
        call.block = BuildSimdParameterBlock(srcFormat_, dstFormat_, matrix_, offsets_);
    }
    return call.Run(pair->recipe, oneBuffer);
}

}  // namespace Oru
