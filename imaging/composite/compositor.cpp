// The compositor's methods: argument checks, sizes and pointers from the views, one kernel per call.
#include "imaging/composite/compositor.h"

#include <cstring>

#include "imaging/composite/compositor_kernels.h"
#include "imaging/model/image.h"

namespace Oru {

// Checks views or raw planes, picks a processing form and hands the rows to a kernel. The methods
// taking views reject unsuitable formats first, then missing planes, and reduce the size to the
// area common to their views; the raw overloads take sizes and pitches as given. ChooseHere weighs
// method, style, the capabilities shared by all compositors and the MMX restriction, and TableFor
// turns the chosen form into a kernel table. Most lengths passed on are counts of 32-bit words,
// where a word is one 4:4:4:4 pixel or one 4:2:2 pair, so odd 4:2:2 widths need care.
CPUcapabilities OruCompositor::CPUinstructionSet;

namespace {

using composite::Choice;
using composite::Choose;
using composite::CompositorRoutines;
using composite::Form;
using composite::Method;

// The tables are built once, on the first call, and then shared. The level's integer value is the
// index, so the list must keep the order of the CpuLevel values, and a new level needs an entry
// here.
const CompositorRoutines& TableAt(win32::CpuLevel level) {
    static const CompositorRoutines tables[5] = {
        composite::SelectCompositorRoutines(win32::CpuLevel::Scalar),
        composite::SelectCompositorRoutines(win32::CpuLevel::Mmx),
        composite::SelectCompositorRoutines(win32::CpuLevel::Isse),
        composite::SelectCompositorRoutines(win32::CpuLevel::Sse),
        composite::SelectCompositorRoutines(win32::CpuLevel::Sse2)};
    return tables[int(level)];
}

// The table whose slot is the chosen form: scalar, the MMX kernels, or the SSE2 ones.
const CompositorRoutines& TableFor(Form form) {
    // Any form without a case, including CFloat and Refused, ends at the scalar table. A caller
    // that must treat one of those differently has to test for it before coming here.
    switch (form) {
        case Form::Mmx: return TableAt(win32::CpuLevel::Isse);
        case Form::Sse2: return TableAt(win32::CpuLevel::Sse2);
        default: return TableAt(win32::CpuLevel::Scalar);
    }
}

// The allPlanes argument matters only to the alpha half of CrossDissolve; the other callers leave
// it true.
Choice ChooseHere(Method m, int64_t style, bool mmxOnly, bool allPlanes = true) {
    return Choose(m, style, OruCompositor::CPUinstructionSet.WhichInstructionSetIsSupported(), mmxOnly, allPlanes);
}

uint32_t Smallest(uint32_t a, uint32_t b) { return a < b ? a : b; }

// How a view's packed plane holds its pixels in 32-bit words.
enum class Words { None, Pixel, Pair };
// Tells whether a 32-bit word is one pixel or two. Alpha images are excluded even at four bytes
// per pixel, and a null image gives None, so callers can skip their own null test.
Words WordsOf(const Image* image) {
    if (!image || image->GetPixelPacking() != Packed) return Words::None;
    switch (image->GetChannelSampling()) {
        case Sampling4444:
            return image->GetColorSpace() != ColorSpaceAlpha && image->GetBytesPerPixel() == 4.0f ? Words::Pixel
                                                                                                 : Words::None;
        case Sampling422:
        case Sampling4224: return Words::Pair;
        default: return Words::None;
    }
}

// The words of a row of `width` pixels in the views' common layout; None when a view has no 32-bit
// packed plane or the views disagree.
Words CommonWords(std::initializer_list<const ImageView*> views) {
    Words common = Words::None;
    for (const ImageView* v : views) {
        const Words w = WordsOf(v->GetImage());
        // The first view sets the layout and each later one must match it. Mixing Pixel and Pair
        // would make one word count stand for different widths.
        if (w == Words::None || (common != Words::None && w != common)) return Words::None;
        common = w;
    }
    return common;
}
// Width 7 is 7 words of pixels but 3 words of pairs, the odd last pixel being left out. None would
// be counted like Pair, so callers reject it beforehand.
uint32_t RowWords(Words w, uint32_t width) { return w == Words::Pixel ? width : width / 2; }

template <class T = uint32_t>
T* Plane(const ImageView& v, uint32_t channel) {
    // A null plane stays null through the cast, so callers can test the result directly.
    return reinterpret_cast<T*>(v.GetMemoryPointer(channel));
}

}  // namespace

// Tries the cases from special to general: partial masks, one-byte planes, odd 4:2:2 widths,
// two-byte planes, and last the plain fill by 32-bit words. Each earlier case returns, so the word
// fill sees only rows made of whole words.
int32_t OruCompositor::Fill(ImageView& dst, uint32_t value, uint32_t mask, ProcessingStyleEnum style) {
    const Image* image = dst.GetImage();
    if (!image) return kUnsupportedPair;
    const AggregateChannelSamplingEnum sampling = image->GetChannelSampling();
    const bool pairs = sampling == Sampling422 || sampling == Sampling4224;
    if (sampling != Sampling4444 && !pairs && image->GetColorSpace() != ColorSpaceAlpha) return kUnsupportedPair;
    uint8_t* p = dst.GetMemoryPointer(0);
    if (!p) return kMissingImageOrPlane;
    // The row length follows the plane's real layout: a single-component plane has its own bytes per
    // pixel whatever its sampling says.
    const bool single = image->GetColorSpace() == ColorSpaceAlpha;
    const uint32_t bytesPerPixel = pairs ? 2 : single ? uint32_t(image->GetBytesPerPixel()) : 4;
    // The shift drops an incomplete last word: a 4:2:2 row of width 5 has 10 bytes and so 2 words,
    // and its last pair needs one of the special fills below.
    const uint32_t width = dst.GetWidth(), height = dst.GetHeight(), words = (width * bytesPerPixel) >> 2;
    const int32_t pitch = dst.GetPitch(0);
    const bool eightBit = image->GetColorSpace() == ColorSpaceAlpha && image->GetBytesPerPixel() == 1.0f;
    uint32_t* p32 = reinterpret_cast<uint32_t*>(p);
    // A mask that keeps nothing of the old contents goes to the faster unmasked path. For one-byte
    // planes only the low byte counts, so 0x000000FF is already a full mask there.
    if (mask != 0xFFFFFFFFu && !(eightBit && (mask & 0xFF) == 0xFF)) {
        if (eightBit) return FillRowsMasked8C(p, uint8_t(value), uint8_t(mask), width, height, pitch);
        // A 4:2:2 row of odd width also gets Cb, Y0 and Cr of its last pair, as the unmasked fill does.
        if (pairs) return FillRowsMasked422C(p32, value, mask, width, height, pitch);
        return FillRowsMasked32C(p32, value, mask, words, height, pitch);
    }
    if (eightBit) {
        const Choice ch = ChooseHere(Method::Fill8, style, mmxOnly);
        return TableFor(ch.form).fillRows8(p, uint8_t(value), width, height, pitch, ch.useIntegerSse);
    }
    // Width 5 is two whole words plus Cb, Y0 and Cr of a third; even widths go on to the word
    // fill.
    if (pairs && (width & 1)) return FillRows422OddC(p32, value, width, height, pitch);
    if (single && bytesPerPixel == 2) {
        // Pixels of two bytes: whole pairs of them by words, an odd last pixel gets bytes 0 and 1.
        FillRows422OddC(p32, value, width & ~1u, height, pitch);
        if (width & 1)
            for (uint32_t y = 0; y < height; ++y) std::memcpy(p + int64_t(y) * pitch + 2 * (width - 1), &value, 2);
        return kSuccess;
    }
    // One and two bytes per pixel were handled above, so this turns away sizes such as 3, whose
    // rows the word fill could not cover properly.
    if (single && bytesPerPixel != 4) return kUnsupportedPair;
    const Choice ch = ChooseHere(Method::Fill32, style, mmxOnly);
    return TableFor(ch.form).fillRows32(p32, value, words, height, pitch, ch.useIntegerSse);
}

// Writes the separate alpha plane, channel 3, which 4:2:2:4 images have. It holds one byte per
// pixel, so the full width is passed, not a pair count, and only the low byte of value is used.
int32_t OruCompositor::FillAlpha(ImageView& dst, uint32_t value, ProcessingStyleEnum style) {
    const Image* image = dst.GetImage();
    if (!image || image->GetChannelSampling() != Sampling4224) return kUnsupportedPair;
    uint8_t* p = dst.GetMemoryPointer(3);
    if (!p) return kMissingImageOrPlane;
    const Choice ch = ChooseHere(Method::FillAlpha, style, mmxOnly);
    return TableFor(ch.form).fillRows8(p, uint8_t(value), dst.GetWidth(), dst.GetHeight(), dst.GetPitch(3),
                                       ch.useIntegerSse);
}

namespace {

int32_t DissolveColour(Choice ch, const uint32_t* a, const uint32_t* b, uint32_t* dst, uint32_t words, uint32_t height,
                       int32_t pa, int32_t pb, int32_t pd, double factor) {
    // The float form has no slot in the tables and TableFor would answer it with the scalar
    // kernel, so it is caught here.
    if (ch.form == Form::CFloat) return CrossDissolveRowsFloat(a, b, dst, words, height, pa, pb, pd, factor);
    return TableFor(ch.form).crossDissolveRows(a, b, dst, words, height, pa, pb, pd, factor, ch.useIntegerSse);
}

}  // namespace

// Blends in up to three steps: the whole colour words, the last half pair of an odd 4:2:2 width,
// and then the alpha planes. The views must belong to one family, but 4:2:2 and 4:2:2:4 may be
// mixed.
int32_t OruCompositor::CrossDissolve(ImageView& a, ImageView& b, ImageView& dst, double factor,
                                     ProcessingStyleEnum style) {
    const Image *ia = a.GetImage(), *ib = b.GetImage(), *id = dst.GetImage();
    if (!ia || !ib || !id) return kUnsupportedPair;
    auto family = [](const Image* i) {
        const AggregateChannelSamplingEnum s = i->GetChannelSampling();
        return s == Sampling4444 ? 0 : (s == Sampling422 || s == Sampling4224) ? 2 : -1;
    };
    const int fa = family(ia);
    if (fa < 0 || family(ib) != fa || family(id) != fa) return kUnsupportedPair;
    const bool pairs = fa == 2;
    uint32_t *pa = Plane(a, 0), *pb = Plane(b, 0), *pd = Plane(dst, 0);
    if (!pa || !pb || !pd) return kMissingImageOrPlane;
    const uint32_t width = Smallest(Smallest(a.GetWidth(), b.GetWidth()), dst.GetWidth());
    const uint32_t height = Smallest(Smallest(a.GetHeight(), b.GetHeight()), dst.GetHeight());
    // For pairs, width 7 gives 14 >> 2 = 3 words, covering six pixels; the seventh is left to the
    // loop below.
    const uint32_t words = pairs ? (width * 2) >> 2 : width;
    const int32_t sa = a.GetPitch(0), sb = b.GetPitch(0), sd = dst.GetPitch(0);
    const Choice ch = ChooseHere(Method::CrossDissolveColour, style, mmxOnly);
    DissolveColour(ch, pa, pb, pd, words, height, sa, sb, sd, factor);
    if (pairs && (width & 1)) {
        // Cb, Y0 and Cr of the last pair of an odd width, in the chosen form's arithmetic; the pair's
        // second luma sample lies outside the region and keeps its value.
        for (uint32_t y = 0; y < height; ++y) {
            // Adding words steps over 32-bit units and the pitch over bytes, so the cast must come
            // between them. With 3 words the tail starts at byte 12 of the row.
            const uint8_t* wa = reinterpret_cast<const uint8_t*>(pa + words) + int64_t(y) * sa;
            const uint8_t* wb = reinterpret_cast<const uint8_t*>(pb + words) + int64_t(y) * sb;
            uint8_t* wd = reinterpret_cast<uint8_t*>(pd + words) + int64_t(y) * sd;
            // Starting from zero gives the kernel a defined fourth byte, since only three are
            // copied in and out.
            uint32_t va = 0, vb = 0, out = 0;
            std::memcpy(&va, wa, 3);
            std::memcpy(&vb, wb, 3);
            // A one-word, one-row image, so the pitches have no effect and can be 0.
            DissolveColour(ch, &va, &vb, &out, 1, 1, 0, 0, 0, factor);
            std::memcpy(wd, &out, 3);
        }
    }
    // In 4:4:4:4 all four bytes of a pixel were in the words just blended, so no separate plane is
    // left.
    if (!pairs) return kSuccess;
    const uint8_t *aa = a.GetMemoryPointer(3), *ab = b.GetMemoryPointer(3);
    uint8_t* ad = dst.GetMemoryPointer(3);
    // Alpha gets its own choice, which may differ from the colour's form. Plain 4:2:2 views may
    // have no channel 3, so the choice is told whether all three planes exist, and the pointers
    // are passed on as they are.
    const Choice alpha = ChooseHere(Method::CrossDissolveAlpha, style, mmxOnly, aa && ab && ad);
    return TableFor(alpha.form).crossDissolveAlphaRows(aa, ab, ad, width, height, a.GetPitch(3), b.GetPitch(3),
                                                       dst.GetPitch(3), factor);
}

// The raw form counts words, not pixels, so a caller with 4:2:2 data passes half the pixel width.
// There is no odd tail and no alpha step here.
int32_t OruCompositor::CrossDissolve(uint32_t* a, uint32_t* b, uint32_t* dst, uint32_t words, uint32_t height,
                                     int32_t pitchA, int32_t pitchB, int32_t pitchDst, double factor, uint32_t style) {
    const Choice ch = ChooseHere(Method::RawCrossDissolve, style, mmxOnly);
    // Must come before the kernel call: a refused form would otherwise fall through to the scalar
    // table and run although the style is not supported.
    if (ch.form == Form::Refused) return kUnsupportedStyle;
    return DissolveColour(ch, a, b, dst, words, height, pitchA, pitchB, pitchDst, factor);
}

int32_t OruCompositor::CompositeTwoSources(ImageView& a, ImageView& b, ImageView& dst, ProcessingStyleEnum style) {
    // The destination takes part in the layout check too, because one word count is used for all
    // three planes.
    const Words w = CommonWords({&a, &b, &dst});
    if (w == Words::None) return kUnsupportedPair;
    uint32_t *pa = Plane(a, 0), *pb = Plane(b, 0), *pd = Plane(dst, 0);
    if (!pa || !pb || !pd) return kMissingImageOrPlane;
    const Choice ch = ChooseHere(Method::CompositeTwoSources, style, mmxOnly);
    if (ch.form == Form::Refused) return kUnsupportedStyle;
    const uint32_t width = Smallest(Smallest(a.GetWidth(), b.GetWidth()), dst.GetWidth());
    const uint32_t height = Smallest(Smallest(a.GetHeight(), b.GetHeight()), dst.GetHeight());
    // The word count comes from the smallest width, so an odd last pixel of 4:2:2 views is not
    // composited.
    return TableFor(ch.form).twoSourcesRows(pa, pb, pd, RowWords(w, width), height, a.GetPitch(0), b.GetPitch(0),
                                            dst.GetPitch(0), ch.useIntegerSse);
}

int32_t OruCompositor::CompositeTwoSources(uint32_t* a, uint32_t* b, uint32_t* dst, uint32_t words, uint32_t height,
                                           int32_t pitchA, int32_t pitchB, int32_t pitchDst, uint32_t style) {
    const Choice ch = ChooseHere(Method::RawCompositeTwoSources, style, mmxOnly);
    if (ch.form == Form::Refused) return kUnsupportedStyle;
    return TableFor(ch.form).twoSourcesRows(a, b, dst, words, height, pitchA, pitchB, pitchDst, ch.useIntegerSse);
}

int32_t OruCompositor::CompositeTwoSrcAndAlpha(ImageView& a, ImageView& b, ImageView& alpha, ImageView& dst,
                                               ProcessingStyleEnum style) {
    const Words w = CommonWords({&a, &b, &dst});
    // The alpha view is kept out of the layout check, as its plane is read as bytes and not as
    // 32-bit colour words; it only has to have an image and, below, a plane.
    if (w == Words::None || !alpha.GetImage()) return kUnsupportedPair;
    uint32_t *pa = Plane(a, 0), *pb = Plane(b, 0), *pd = Plane(dst, 0);
    const uint8_t* pal = alpha.GetMemoryPointer(0);
    if (!pa || !pb || !pd || !pal) return kMissingImageOrPlane;
    const Choice ch = ChooseHere(Method::CompositeTwoSrcAndAlpha, style, mmxOnly);
    if (ch.form == Form::Refused) return kUnsupportedStyle;
    // The alpha view limits the area as well, so the kernel gets no column or row beyond its size.
    const uint32_t width = Smallest(Smallest(a.GetWidth(), b.GetWidth()), Smallest(alpha.GetWidth(), dst.GetWidth()));
    const uint32_t height =
        Smallest(Smallest(a.GetHeight(), b.GetHeight()), Smallest(alpha.GetHeight(), dst.GetHeight()));
    return TableFor(ch.form).twoSrcAndAlphaRows(pa, pb, pal, pd, RowWords(w, width), height, a.GetPitch(0),
                                                b.GetPitch(0), alpha.GetPitch(0), dst.GetPitch(0), ch.useIntegerSse);
}

int32_t OruCompositor::CompositeTwoSrcAndAlpha(uint32_t* a, uint32_t* b, uint32_t* alpha, uint32_t* dst,
                                               uint32_t words, uint32_t height, int32_t pitchA, int32_t pitchB,
                                               int32_t pitchAlpha, int32_t pitchDst, uint32_t style) {
    const Choice ch = ChooseHere(Method::RawCompositeTwoSrcAndAlpha, style, mmxOnly);
    if (ch.form == Form::Refused) return kUnsupportedStyle;
    // The parameter is typed as 32-bit words, but the kernel reads alpha through a byte pointer,
    // just as in the overload for views.
    return TableFor(ch.form).twoSrcAndAlphaRows(a, b, reinterpret_cast<const uint8_t*>(alpha), dst, words, height,
                                                pitchA, pitchB, pitchAlpha, pitchDst, ch.useIntegerSse);
}

// The style is ignored, since one portable kernel serves every request. Colour lies in channel 0
// and alpha in channel 3 of each view, and all six planes are needed.
int32_t OruCompositor::AoverB(ImageView& a, ImageView& b, ImageView& dst, ProcessingStyleEnum) {
    const Image *ia = a.GetImage(), *ib = b.GetImage(), *id = dst.GetImage();
    for (const Image* i : {ia, ib, id})
        if (!i || i->GetChannelSampling() != Sampling4224 || i->GetColorSpace() != ColorSpaceYCrCb) return kUnsupportedPair;
    // The shaping values are compared as numbers and differ by role: a must have 0, while b and
    // the destination must have 2.
    if (ia->GetPixelShaping() != 0 || ib->GetPixelShaping() != 2 || id->GetPixelShaping() != 2) return kUnsupportedPair;
    for (const Image* i : {ia, ib, id})
        if (i->GetNumberOfChannels() != 4) return kUnsupportedPair;
    uint32_t *ca = Plane(a, 0), *cb = Plane(b, 0), *cd = Plane(dst, 0);
    uint8_t *aa = a.GetMemoryPointer(3), *ab = b.GetMemoryPointer(3), *ad = dst.GetMemoryPointer(3);
    if (!ca || !cb || !cd || !aa || !ab || !ad) return kMissingImageOrPlane;
    const uint32_t width = Smallest(Smallest(a.GetWidth(), b.GetWidth()), dst.GetWidth());
    const uint32_t height = Smallest(Smallest(a.GetHeight(), b.GetHeight()), dst.GetHeight());
    // Each view passes two pitches, the one of channel 0 for colour and the one of channel 3 for
    // alpha, because the planes may have different row lengths.
    return AoverBRowsC(ca, aa, cb, ab, cd, ad, width, height, a.GetPitch(0), a.GetPitch(3), b.GetPitch(0),
                       b.GetPitch(3), dst.GetPitch(0), dst.GetPitch(3));
}

// Takes RGB 4:4:4:4 only, with two straight sources and a shaped destination; any other
// combination is refused before a plane is looked up.
int32_t OruCompositor::CompositeUnshapedAoverBwithFadeOfA(ImageView& a, ImageView& b, ImageView& dst, double fade,
                                                          ProcessingStyleEnum style) {
    const Image *ia = a.GetImage(), *ib = b.GetImage(), *id = dst.GetImage();
    for (const Image* i : {ia, ib, id})
        if (!i || i->GetChannelSampling() != Sampling4444) return kUnsupportedPair;
    for (const Image* i : {ia, ib, id})
        if (i->GetColorSpace() != ColorSpaceRGB) return kUnsupportedPair;
    if (ia->GetPixelShaping() != Straight || ib->GetPixelShaping() != Straight || id->GetPixelShaping() != Shaped)
        return kUnsupportedPair;
    uint32_t *pa = Plane(a, 0), *pb = Plane(b, 0), *pd = Plane(dst, 0);
    if (!pa || !pb || !pd) return kMissingImageOrPlane;
    const uint32_t width = Smallest(Smallest(a.GetWidth(), b.GetWidth()), dst.GetWidth());
    const uint32_t height = Smallest(Smallest(a.GetHeight(), b.GetHeight()), dst.GetHeight());
    // The fade becomes a fixed-point factor in 256ths, rounded to nearest: 0.5 gives 128, and 0.3
    // gives 76.8 + 0.5, cut to 77. Clamping comes first, as converting a negative double to
    // unsigned is undefined.
    const uint32_t f = uint32_t(composite::ClampFactor(fade) * 256.0 + 0.5);
    // True when b's alpha is described as ignored; the kernel is told so through its last
    // argument.
    const bool storedB = ib->GetAlphaChannelDescription() == AlphaShapingIgnored;
    const Choice ch = ChooseHere(Method::FadeAoverB, style, mmxOnly);
    return TableFor(ch.form).fadeRows(pa, pb, pd, width, height, a.GetPitch(0), b.GetPitch(0), dst.GetPitch(0), f,
                                      storedB);
}

int32_t OruCompositor::SumOfAbsDiffs(uint32_t* a, uint32_t* b, uint8_t* map, uint32_t width, uint32_t height,
                                     int32_t pitchA, int32_t pitchB, int32_t pitchMap, uint32_t style) {
    const Choice ch = ChooseHere(Method::SumOfAbsDiffs, style, mmxOnly);
    if (ch.form == Form::Refused) return kUnsupportedStyle;
    return TableFor(ch.form).sumOfAbsDiffsRows(a, b, map, width, height, pitchA, pitchB, pitchMap);
}

int32_t OruCompositor::XSubPixelPosition(uint32_t* src, uint32_t* dst, uint32_t width, uint32_t height,
                                         int32_t pitchSrc, int32_t pitchDst, double shift, uint32_t style) {
    // The choice only decides whether the style is refused; every accepted form runs the same
    // portable kernel.
    const Choice ch = ChooseHere(Method::XSubPixelPosition, style, mmxOnly);
    if (ch.form == Form::Refused) return kUnsupportedStyle;
    return XSubPixelPositionRowsC(src, dst, width, height, pitchSrc, pitchDst, shift);
}

// The early returns leave result as the caller set it, so it should be read only after success.
int32_t OruCompositor::ReadOnlySingleSource(ImageView& src, uint32_t& result, ProcessingStyleEnum style) {
    const Words w = CommonWords({&src});
    if (w == Words::None) return kUnsupportedPair;
    const uint32_t* p = Plane(src, 0);
    if (!p) return kMissingImageOrPlane;
    const Choice ch = ChooseHere(Method::Probe, style, mmxOnly);
    if (ch.form == Form::Refused) return kUnsupportedStyle;
    return TableFor(ch.form).readOnlySingleSource(p, result, RowWords(w, src.GetWidth()), src.GetHeight(),
                                                  src.GetPitch(0));
}

int32_t OruCompositor::ReadOnlyTwoSources(ImageView& a, ImageView& b, uint32_t& result, ProcessingStyleEnum style) {
    const Words w = CommonWords({&a, &b});
    if (w == Words::None) return kUnsupportedPair;
    const uint32_t *pa = Plane(a, 0), *pb = Plane(b, 0);
    if (!pa || !pb) return kMissingImageOrPlane;
    const Choice ch = ChooseHere(Method::Probe, style, mmxOnly);
    if (ch.form == Form::Refused) return kUnsupportedStyle;
    // Only the area common to both sources is read, so a larger view is covered in part.
    const uint32_t width = Smallest(a.GetWidth(), b.GetWidth()), height = Smallest(a.GetHeight(), b.GetHeight());
    return TableFor(ch.form).readOnlyTwoSources(pa, pb, result, RowWords(w, width), height, a.GetPitch(0),
                                                b.GetPitch(0));
}

// Goes through the same checks as a real two-source composite, including the common layout with
// the destination, and uses the Probe method for its choice as the two read-only calls do.
int32_t OruCompositor::ReadTwoSourcesWriteDst(ImageView& a, ImageView& b, ImageView& dst, ProcessingStyleEnum style) {
    const Words w = CommonWords({&a, &b, &dst});
    if (w == Words::None) return kUnsupportedPair;
    const uint32_t *pa = Plane(a, 0), *pb = Plane(b, 0);
    uint32_t* pd = Plane(dst, 0);
    if (!pa || !pb || !pd) return kMissingImageOrPlane;
    const Choice ch = ChooseHere(Method::Probe, style, mmxOnly);
    if (ch.form == Form::Refused) return kUnsupportedStyle;
    const uint32_t width = Smallest(Smallest(a.GetWidth(), b.GetWidth()), dst.GetWidth());
    const uint32_t height = Smallest(Smallest(a.GetHeight(), b.GetHeight()), dst.GetHeight());
    return TableFor(ch.form).readTwoSourcesWriteDst(pa, pb, pd, RowWords(w, width), height, a.GetPitch(0),
                                                    b.GetPitch(0), dst.GetPitch(0));
}

}  // namespace Oru
