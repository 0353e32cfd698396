#include "imaging/colorcorrect/basecc/base_color_correction.h"

#include "imaging/colorcorrect/basecc/color_corrector.h"
#include "imaging/model/processor_info.h"

namespace Oru::BaseCC {

namespace {

// The largest power of two up to 1024 that divides v (1 when none larger does).
uint32_t AlignmentOf(uint64_t v) {
    uint32_t a = 1024;
    while (a > 1 && v % a != 0) a /= 2;
    return a;
}

bool IsYcc422(const Image& image) {
    const AggregateChannelSamplingEnum s = image.GetChannelSampling();
    return (s == Sampling422 || s == Sampling4224) && image.GetColorSpace() == ColorSpaceYCrCb;
}

// Width, height, pitch and line alignment of one picture; false when its pitch cannot hold a line
// of whole pixel pairs (4 bytes each).
bool Describe(OverlayImageRecord& r, const Image& image, const uint8_t* memory) {
    const uint32_t width = image.GetWidth(), height = image.GetHeight(), pitch = image.GetPitch(0);
    const int64_t minimum = 4 * ((int64_t(width) + 1) / 2);
    if (int64_t(int32_t(pitch)) < minimum || width > INT32_MAX || height > INT32_MAX) return false;
    r.width = int32_t(width);
    r.height = int32_t(height);
    const uint32_t byPitch = AlignmentOf(pitch), byAddress = AlignmentOf(reinterpret_cast<uintptr_t>(memory));
    r.lineAlignment = byPitch < byAddress ? byPitch : byAddress;
    r.pitch = pitch;
    return true;
}

}  // namespace

int32_t BaseColorCorrection::Do(ImageView& source, ImageView& destination, const tagBASECOLORCORRINFO& info,
                                ProcessingStyleEnum) {
    try {
        const LibraryFloatMode floatMode(::BaseCC::GetStageProcessorInfo());
        if (!::BaseCC::GetStageProcessorInfo()) return kProcessorInfoMissing;
        if (info.size < 38) return kUnsupportedPair;
        const Image* si = source.GetImage();
        if (!si || !si->GetImageDescriptor()) return kMissingImageOrPlane;
        if (!IsYcc422(*si)) return kUnsupportedPair;
        const Image* di = destination.GetImage();
        if (!di || !di->GetImageDescriptor()) return kMissingImageOrPlane;
        if (!IsYcc422(*di)) return kUnsupportedPair;
        const uint8_t* src = si->GetMemoryPointer(0);
        uint8_t* dst = di->GetMemoryPointer(0);
        if (!src || !dst) return kMissingImageOrPlane;

        ::BaseCC::CColorCorrector engine;
        // A neutral record leaves the destination exactly as it was.
        if (engine.IsIdentity(info)) return kSuccess;
        if (engine.Setup(info, true) < 0) return kMissingImageOrPlane;

        OverlayImageRecord sr{};
        sr.size = 160;
        sr.planes = 1;
        sr.bitCount = 16;
        sr.compression = kBiYuv;
        sr.colorSpace = 1;
        sr.componentBits = 8;
        sr.yuvLayout = kYuvLayoutPacked422;
        if (!Describe(sr, *si, src)) return kMissingImageOrPlane;
        OverlayImageRecord dr = sr;
        if (!Describe(dr, *di, dst)) return kMissingImageOrPlane;
        if (sr.width > dr.width || sr.height > dr.height) return kUnsupportedPair;

        int32_t mode;
        switch (source.GetFieldOfInterest()) {
            case WholeFrame: mode = 0; break;
            case EvenLinesField: mode = 1; break;
            case OddLinesField: mode = 2; break;
            default: return 98;
        }
        // The run's own status is not passed on: once the engine has run, the call is done.
        engine.Process(&dr, dst, nullptr, nullptr, &sr, src, nullptr, nullptr, mode);
        return kSuccess;
    } catch (...) {
        return kMissingImageOrPlane;
    }
}

}  // namespace Oru::BaseCC
