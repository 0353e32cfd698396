// The compositor's gradient wipes: the plain wipe (views and raw rows), the wipe with a border band
// and the wipe that converts 4:2:2 YCbCr to BGRA on the way.
#include "imaging/composite/compositor.h"
#include "imaging/composite/compositor_kernels.h"
#include "imaging/composite/wipe_kernels.h"
#include "imaging/model/image.h"

namespace Oru {

namespace {

using composite::Choice;
using composite::Form;
using composite::Method;

// The three tables are built once, on the first call, and then shared. There is no processor check
// here, so the form must already suit the machine, which is why callers pass what ChooseHere
// answered. Any form other than Sse2 and Mmx gets the portable C routines.
const wipe::WipeRoutines& WipeTable(Form form) {
    static const wipe::WipeRoutines scalar = wipe::SelectWipeRoutines(win32::CpuLevel::Scalar),
                                    mmx = wipe::SelectWipeRoutines(win32::CpuLevel::Isse),
                                    sse2 = wipe::SelectWipeRoutines(win32::CpuLevel::Sse2);
    return form == Form::Sse2 ? sse2 : form == Form::Mmx ? mmx : scalar;
}

// Style is widened to 64 bits so that the view methods' enum and the raw methods' uint32_t both
// pass through unchanged, large unsigned values staying positive.
Choice ChooseHere(Method m, int64_t style, bool mmxOnly) {
    return composite::Choose(m, style, OruCompositor::CPUinstructionSet.WhichInstructionSetIsSupported(), mmxOnly);
}

uint32_t Smallest(uint32_t a, uint32_t b) { return a < b ? a : b; }

double Bounded(double x, double lo, double hi) {
    // Only NaN differs from itself. It becomes 0 where the range has 0 strictly inside, else the
    // lower bound, so for both 0..32768 and -32768..32768 it gives 0.
    if (!(x == x)) return lo < 0 && hi > 0 ? 0.0 : lo;
    return x < lo ? lo : x > hi ? hi : x;
}

// The layout family of a wipe's image: 0 a plane of 32-bit pixels, 2 packed 4:2:2 words, -1
// anything else (a single-component plane is not 32-bit pixels, whatever its sampling says).
int Family(const Image* image) {
    // The null test must come first, as the rest reads the image. Callers rely on it: a view
    // without an image ends as -1 and is never dereferenced later.
    if (!image || image->GetPixelPacking() != Packed) return -1;
    switch (image->GetChannelSampling()) {
        case Sampling4444:
            return image->GetColorSpace() != ColorSpaceAlpha && image->GetBytesPerPixel() == 4.0f ? 0 : -1;
        case Sampling422:
        case Sampling4224:
            return 2;
        default:
            return -1;
    }
}
int CommonFamily(const ImageView& a, const ImageView& b, const ImageView& dst) {
    const int f = Family(a.GetImage());
    // Testing f >= 0 first keeps three unsupported images, all -1, from passing as a match.
    return f >= 0 && Family(b.GetImage()) == f && Family(dst.GetImage()) == f ? f : -1;
}
// Bytes per pixel of a single-component map, else 0.
int MapBytes(const ImageView& map) {
    const Image* image = map.GetImage();
    if (!image || image->GetColorSpace() != ColorSpaceAlpha) return 0;
    // Adding a half before the cut rounds the float size to the nearest whole byte count.
    return int(image->GetBytesPerPixel() + 0.5f);
}

// The threshold of a position and a total ramp width (in map levels).
double Threshold(double position, double width) {
    constexpr double c = 1.0 / 255.0;
    const double p = Bounded(position, 0.0, 1.0);
    // The position runs the threshold from -width/255 to 1, so the whole ramp can pass over every
    // map level. With width 51, position 0 gives -0.2, 0.5 gives 0.6 - 0.2 = 0.4, and 1 gives 1.2
    // - 0.2 = 1.
    const double t = p * ((255.0 + width) * c) + (-width) * c;
    // At position 1 the sum can round to just above 1, so it is cut back.
    return t > 1.0 ? 1.0 : t;
}

// The region and the four channel-0 planes of a wipe's views.
struct Planes {
    uint32_t *a, *b, *dst;
    const uint8_t* map;
    uint32_t width, height;
    // Row steps in bytes, signed because a view's rows may run upwards in memory.
    int32_t pa, pb, pm, pd;
};
// Reads the views' images without testing them, so the layout checks must have passed first. On
// false some pointers in p are null and p must not be used.
bool PlanesOf(const ImageView& a, const ImageView& b, const ImageView& map, const ImageView& dst, Planes& p) {
    p.a = reinterpret_cast<uint32_t*>(a.GetMemoryPointer(0));
    p.b = reinterpret_cast<uint32_t*>(b.GetMemoryPointer(0));
    p.dst = reinterpret_cast<uint32_t*>(dst.GetMemoryPointer(0));
    p.map = map.GetMemoryPointer(0);
    // The region is what all four views cover: widths of 720, 720, 704 and 720 give 704.
    p.width = Smallest(Smallest(a.GetWidth(), b.GetWidth()), Smallest(map.GetWidth(), dst.GetWidth()));
    p.height = Smallest(Smallest(a.GetHeight(), b.GetHeight()), Smallest(map.GetHeight(), dst.GetHeight()));
    p.pa = a.GetPitch(0), p.pb = b.GetPitch(0), p.pm = map.GetPitch(0), p.pd = dst.GetPitch(0);
    return p.a && p.b && p.dst && p.map;
}

}  // namespace

int32_t OruCompositor::CompositeTwoSrcAndAlphaGradient(ImageView& a, ImageView& b, ImageView& map, ImageView& dst,
                                                       double position, double softness, ProcessingStyleEnum style) {
    const int family = CommonFamily(a, b, dst);
    // A missing image is also answered here, as Family gives -1 and MapBytes 0 for it.
    // kMissingImageOrPlane is left for images whose plane has no memory.
    if (family < 0 || MapBytes(map) != 1) return kUnsupportedPair;
    Planes p;
    if (!PlanesOf(a, b, map, dst, p)) return kMissingImageOrPlane;
    const double s = Bounded(softness, 0.0, 32768.0);
    // Softness 0 gives k = 1, the steepest ramp, and 3 gives 0.25. As s is never negative, the
    // divisor is at least 1.
    const double k = 1.0 / (1.0 + s), t = Threshold(position, s);
    if (family == 0) {
        const Choice ch = ChooseHere(Method::GradientWipe4444, style, mmxOnly);
        // The integer rule covers only some thresholds and ramps, so the float rows also serve
        // values outside it, whatever form was chosen.
        if (ch.form == Form::CFloat || !wipe::MmxRuleHolds(t, k))
            return GradientWipeRowsFloat(p.a, p.b, p.map, p.dst, p.width, p.height, p.pa, p.pb, p.pm, p.pd, t, k);
        return WipeTable(ch.form).gradientWipeRowsMmxRule(p.a, p.b, p.map, p.dst, p.width, p.height, p.pa, p.pb, p.pm,
                                                          p.pd, t, k, ch.useIntegerSse);
    }
    const bool fixed = ChooseHere(Method::GradientWipe422, style, mmxOnly).form == Form::CInt;
    (fixed ? GradientWipeRows422Int : GradientWipeRows422Float)(p.a, p.b, p.map, p.dst, p.width, p.height, p.pa, p.pb,
                                                                p.pm, p.pd, t, k);
    // In 4:2:2 images alpha is a plane of its own, channel 3, so it needs a second pass with the
    // same map, threshold and ramp. That pass gives the method's result.
    const uint8_t* alphaA = a.GetMemoryPointer(3);
    // A second source whose alpha is marked as shaping-neutral counts as opaque.
    const uint8_t* alphaB =
        b.GetImage()->GetAlphaChannelDescription() == AlphaShapingIgnored ? nullptr : b.GetMemoryPointer(3);
    return (fixed ? GradientWipeAlphaRowsInt : GradientWipeAlphaRowsFloat)(
        alphaA, alphaB, p.map, dst.GetMemoryPointer(3), p.width, p.height, a.GetPitch(3), b.GetPitch(3), p.pm,
        dst.GetPitch(3), t, k);
}

int32_t OruCompositor::CompositeTwoSrcAndAlphaGradient(uint32_t* a, uint32_t* b, uint32_t* map, uint32_t* dst,
                                                       uint32_t width, uint32_t height, int32_t pitchA, int32_t pitchB,
                                                       int32_t pitchMap, int32_t pitchDst, double threshold,
                                                       double ramp, uint32_t style) {
    const Choice ch = ChooseHere(Method::RawGradientWipe, style, mmxOnly);
    // Style is judged before the pointers: a refused style with null rows answers
    // kUnsupportedStyle.
    if (ch.form == Form::Refused) return kUnsupportedStyle;
    if (!a || !b || !map || !dst) return kMissingImageOrPlane;
    // Despite its pointer type the map holds one byte per pixel, and pitchMap steps over bytes.
    const uint8_t* m = reinterpret_cast<const uint8_t*>(map);
    if (ch.form == Form::CFloat || !wipe::MmxRuleHolds(threshold, ramp))
        return GradientWipeRowsFloat(a, b, m, dst, width, height, pitchA, pitchB, pitchMap, pitchDst, threshold, ramp);
    return WipeTable(ch.form).gradientWipeRowsMmxRule(a, b, m, dst, width, height, pitchA, pitchB, pitchMap, pitchDst,
                                                      threshold, ramp, ch.useIntegerSse);
}

int32_t OruCompositor::CompositeTwoSrcAndAlphaGradientWithBorder(ImageView& a, ImageView& b, ImageView& map,
                                                                 ImageView& dst, double position, double d1, double d2,
                                                                 double d3, uint32_t borderColour,
                                                                 ProcessingStyleEnum style) {
    const int family = CommonFamily(a, b, dst), mapBytes = MapBytes(map);
    // 16-bit maps are read by the 4:2:2 path only.
    if (family < 0 || mapBytes < 1 || mapBytes > (family == 2 ? 2 : 1)) return kUnsupportedPair;
    Planes p;
    if (!PlanesOf(a, b, map, dst, p)) return kMissingImageOrPlane;
    // Widths as the kernels take them: NaN counts as 0, the band itself never negative.
    d1 = Bounded(d1, -32768.0, 32768.0), d2 = Bounded(d2, 0.0, 32768.0), d3 = Bounded(d3, -32768.0, 32768.0);
    // The ramp width is the sum of the three parts, which may partly cancel: -10, 20 and 5 give 15
    // levels. A negative sum counts as 0.
    const double t = Threshold(position, Bounded((d1 + d2) + d3, 0.0, 32768.0));
    const Image *ia = a.GetImage(), *ib = b.GetImage(), *id = dst.GetImage();
    // The border colour is converted only when all three images are YCbCr; in any other mix it is
    // used as given.
    if (ia->GetColorSpace() == ColorSpaceYCrCb && ib->GetColorSpace() == ColorSpaceYCrCb &&
        id->GetColorSpace() == ColorSpaceYCrCb)
        borderColour = ComputeBorderColorYCbCr(borderColour);
    if (family == 0) {
        const bool fast = ChooseHere(Method::BorderWipe4444, style, mmxOnly).form == Form::CInt;
        return (fast ? BorderWipeRowsFast : BorderWipeRowsFloat)(p.a, p.b, p.map, p.dst, p.width, p.height, p.pa, p.pb,
                                                                 p.pm, p.pd, borderColour, t, d1, d2, d3);
    }
    // A 16-bit map has a single kernel, so style is consulted only for 8-bit maps.
    auto kernel = BorderWipeRows422Map16;
    if (mapBytes == 1) {
        const Form f = ChooseHere(Method::BorderWipe422, style, mmxOnly).form;
        kernel = f == Form::Sse2   ? BorderWipeRows422Sse2
                 : f == Form::CInt ? BorderWipeRows422Fast
                                   : BorderWipeRows422Float;
    }
    kernel(p.a, p.b, p.map, p.dst, p.width, p.height, p.pa, p.pb, p.pm, p.pd, borderColour, t, d1, d2, d3);
    // The border's alpha is the top byte of the colour after any conversion above: 0x80102030
    // gives 128. The last argument tells the pass that map entries are two bytes wide.
    return BorderWipeAlphaRows(a.GetMemoryPointer(3), b.GetMemoryPointer(3), p.map, dst.GetMemoryPointer(3), p.width,
                               p.height, a.GetPitch(3), b.GetPitch(3), p.pm, dst.GetPitch(3),
                               uint8_t(borderColour >> 24), t, d1, d2, d3, mapBytes == 2);
}

int32_t OruCompositor::CompositeTwoSrcCSCAndAlphaGradient(uint32_t* a, uint32_t* b, uint32_t* map, uint32_t* dst,
                                                          uint32_t width, uint32_t height, int32_t pitchA,
                                                          int32_t pitchB, int32_t pitchMap, int32_t pitchDst,
                                                          double threshold, double ramp, uint32_t style) {
    const SimdParameterBlock block = wipe::CscParameterBlock();
    const Choice ch = ChooseHere(Method::CscWipe, style, mmxOnly);
    if (ch.form == Form::Refused) return kUnsupportedStyle;
    if (!a || !b || !map || !dst) return kMissingImageOrPlane;
    // The sources hold two pixels per 32-bit word and the destination one, so the same width spans
    // half as many source words. Only the Sse2 table has a SIMD routine here; the others run the
    // portable one. The final 255 makes every output pixel opaque.
    return WipeTable(ch.form).cscGradientWipeRows(a, b, reinterpret_cast<const uint8_t*>(map), dst, width, height,
                                                  pitchA, pitchB, pitchMap, pitchDst, threshold, ramp, block, 255);
}

}  // namespace Oru
