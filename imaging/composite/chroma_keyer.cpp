// The chroma keyer's settings and its dispatch: format classes, planes, kernel choice, and the
// opaque alpha plane of a 4:2:2:4 destination keyed over a background.
#include "imaging/composite/chroma_keyer.h"

#include "imaging/composite/chroma_key_kernels.h"
#include "imaging/composite/compositor.h"
#include "imaging/composite/compositor_kernels.h"
#include "imaging/model/image.h"

namespace Oru {

// Keeps the keying settings within their ranges and turns each Do call into one kernel run. Do
// checks the formats of the views, gathers plane pointers, pitches, the common size and the
// settings into a Job, and lets ChooseKernel pick by format and style. The 4:4:4:4 kernels return
// straight away, while the 4:2:2 path may add the source's alpha plane and afterwards fill the
// destination's. The capabilities object here is shared by all keyers and steers the
// single-precision kernel; the alpha fill consults the compositor's own.
CPUcapabilities ChromaKeyerYUV::CPUinstructionSet;

namespace {

// The value clamped into [lo, hi]; not a number gives lo.
double Clamped(double x, double lo, double hi) { return x >= lo ? (x > hi ? hi : x) : lo; }

// 0: YCbCr 4:4:4:4 pixels; 2: the packed YCbCr 4:2:2 family; -1 otherwise.
int FormatClass(const Image* image) {
    // A null image is accepted here and classed as -1, so Do needs no separate test for it.
    if (!image || image->GetColorSpace() != ColorSpaceYCrCb || image->GetPixelPacking() != Packed) return -1;
    switch (image->GetChannelSampling()) {
        case Sampling4444:
            return image->GetBytesPerPixel() == 4.0f ? 0 : -1;
        case Sampling422:
        case Sampling4224:
            return 2;
        default:
            return -1;
    }
}

uint32_t Smallest(uint32_t a, uint32_t b) { return a < b ? a : b; }

}  // namespace

// The defaults lie inside the ranges that the setters enforce.
ChromaKeyerYUV::ChromaKeyerYUV()
    : hueAngle(0.0),
      acceptanceAngle(20.0),
      saturationMinimum(0.0),
      spillSuppressionAngle(20.0),
      spillSuppressionGain(1.0),
      keyOffset(0.0),
      keyGain(1.0),
      invertKeyBefore(false),
      invertKeyAfter(false),
      splitScreenHeight(0xFFFFFFFFu),
      keyUpperPart(true),
      mmxOnly(false) {}

// Angles are clamped, not wrapped: -10 becomes 0, not 350, and 360 stays 360.
void ChromaKeyerYUV::SetHueAngle(double degrees) { hueAngle = Clamped(degrees, 0.0, 360.0); }
void ChromaKeyerYUV::SetAcceptanceAngle(double degrees) { acceptanceAngle = Clamped(degrees, 1.0, 179.0); }
void ChromaKeyerYUV::SetSaturationMinimum(double value) { saturationMinimum = Clamped(value, 0.0, 1.0); }
void ChromaKeyerYUV::SetSpillSuppressionAngle(double degrees) { spillSuppressionAngle = Clamped(degrees, 0.0, 360.0); }
void ChromaKeyerYUV::SetSpillSuppressionGain(double value) { spillSuppressionGain = Clamped(value, 0.0, 256.0); }
// The range is signed, so a value that is not a number stores -1 here, not the neutral 0.
void ChromaKeyerYUV::SetKeyOffset(double value) { keyOffset = Clamped(value, -1.0, 1.0); }
void ChromaKeyerYUV::SetKeyGain(double value) { keyGain = Clamped(value, 0.0, 256.0); }

int32_t ChromaKeyerYUV::Do(ImageView& src, ImageView* background, ImageView& dst, ImageView* key,
                           ProcessingStyleEnum style) {
    const int format = FormatClass(src.GetImage());
    // Source and destination need the same class, not the same sampling: 4:2:2 may be keyed into
    // 4:2:2:4, as both are class 2.
    if (format < 0 || FormatClass(dst.GetImage()) != format) return kUnsupportedPair;
    if (background && FormatClass(background->GetImage()) != format) return kUnsupportedPair;
    // The key view takes one byte per pixel.
    if (key && (!key->GetImage() || key->GetImage()->GetColorSpace() != ColorSpaceAlpha ||
                key->GetImage()->GetBytesPerPixel() != 1.0f))
        return kUnsupportedPair;

    // Zeroed first, because a null background, key or srcAlpha tells the kernel that the plane is
    // absent.
    chromakey::Job job{};
    job.src = src.GetMemoryPointer(0), job.dst = dst.GetMemoryPointer(0);
    job.pitchSrc = src.GetPitch(0), job.pitchDst = dst.GetPitch(0);
    // The job covers the area common to all given views: a source 720 wide and a destination 704
    // wide give 704, and a background or key can only shrink it further.
    job.width = Smallest(src.GetWidth(), dst.GetWidth()), job.height = Smallest(src.GetHeight(), dst.GetHeight());
    if (background) {
        job.background = background->GetMemoryPointer(0), job.pitchBackground = background->GetPitch(0);
        job.width = Smallest(job.width, background->GetWidth());
        job.height = Smallest(job.height, background->GetHeight());
        // A background that was asked for but has no plane is an error; passing the null on would
        // silently key without one.
        if (!job.background) return kMissingImageOrPlane;
    }
    if (key) {
        job.key = key->GetMemoryPointer(0), job.pitchKey = key->GetPitch(0);
        job.width = Smallest(job.width, key->GetWidth()), job.height = Smallest(job.height, key->GetHeight());
        if (!job.key) return kMissingImageOrPlane;
    }
    if (!job.src || !job.dst) return kMissingImageOrPlane;
    // Filled by position, so this order has to follow the members of the settings struct.
    job.settings = {hueAngle,    acceptanceAngle, saturationMinimum, spillSuppressionAngle, spillSuppressionGain,
                    keyOffset,   keyGain,         invertKeyBefore,   invertKeyAfter,        splitScreenHeight,
                    keyUpperPart};

    const chromakey::Kernel kernel = chromakey::ChooseKernel(format, style);
    if (kernel == chromakey::Kernel::Fixed444) return chromakey::ChromaKey444Fixed(job);
    if (kernel == chromakey::Kernel::Float444) return chromakey::ChromaKey444Float(job);

    const AlphaDescriptionEnum alpha = src.GetImage()->GetAlphaChannelDescription();
    // Plane 3 is used only when the image describes its alpha as meaningful; if the pointer is
    // null, the job simply runs without source alpha.
    if (alpha != AlphaNone && alpha != AlphaShapingIgnored) job.srcAlpha = src.GetMemoryPointer(3);
    if (job.srcAlpha) job.pitchAlpha = src.GetPitch(3);
    int32_t result;
    if (kernel == chromakey::Kernel::Fixed422) {
        result = chromakey::ChromaKey422Fixed(job);
    } else if (kernel == chromakey::Kernel::Single422) {
        const auto level = composite::LevelOf(CPUinstructionSet.WhichInstructionSetIsSupported());
        result = chromakey::SelectChromaKeyRoutines(level).chromaKey422Single(job);
    } else {
        result = chromakey::ChromaKey422Float(job);
    }
    if (result != kSuccess || !background || dst.GetImage()->GetChannelSampling() != Sampling4224) return result;
    // The destination's alpha region becomes opaque, written through the plane's own signed pitch.
    uint8_t* alphaPlane = dst.GetMemoryPointer(3);
    if (!alphaPlane) return kMissingImageOrPlane;
    // The fill does not follow the caller's style: it passes a fixed 5 and no MMX restriction.
    const composite::Choice ch = composite::Choose(
        composite::Method::Fill8, 5, OruCompositor::CPUinstructionSet.WhichInstructionSetIsSupported(), false);
    const win32::CpuLevel fillLevel = ch.form == composite::Form::Sse2  ? win32::CpuLevel::Sse2
                                      : ch.form == composite::Form::Mmx ? win32::CpuLevel::Isse
                                                                        : win32::CpuLevel::Scalar;
    // Spans the destination view's full size, which can exceed the job's common area.
    return composite::SelectCompositorRoutines(fillLevel).fillRows8(alphaPlane, 255, dst.GetWidth(), dst.GetHeight(),
                                                                    dst.GetPitch(3), ch.useIntegerSse);
}

}  // namespace Oru
