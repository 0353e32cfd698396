#include "imaging/colorconv/color_space_converter.h"

#include <cstring>

#include "imaging/colorconv/conversion_matrix.h"
#include "imaging/colorconv/scalar_kernels.h"
#include "imaging/colorconv/simd/color_kernels.h"

namespace Oru {

CPUcapabilities ColorSpaceConverter::CPUinstructionSet;

ColorSpaceConverter::ColorSpaceConverter()
    : srcPlanes_{},
      dstPlanes_{},
      width_(0),
      height_(0),
      srcPitches_{},
      dstPitches_{},
      srcFormat_(FormatCode::Rgb32),
      dstFormat_(FormatCode::Rgb32),
      srcShaping_(Straight),
      dstShaping_(Straight),
      style_(0),
      plusFunction_(0),
      matrix_{},
      offsets_{},
      oneBuffer_(false),
      matrixGiven_(false),
      offsetsGiven_(false),
      mmxOnly_(false),
      alphaByte_(255) {
    for (int i = 0; i < 4; ++i) matrix_[5 * i] = 1.0;
}

void ColorSpaceConverter::GetMatrixCoef(double* out) const { std::memcpy(out, matrix_, sizeof matrix_); }
void ColorSpaceConverter::GetOffset(double* out) const { std::memcpy(out, offsets_, sizeof offsets_); }

void ColorSpaceConverter::TakeDefaultMatrix(int32_t type, bool skipWhenBothGiven) {
    if (skipWhenBothGiven && matrixGiven_ && offsetsGiven_) return;
    double m[4][4] = {}, o[2][4] = {};
    BuildConversionMatrix(m, o, type);
    if (!matrixGiven_) std::memcpy(matrix_, m, sizeof matrix_);
    if (!offsetsGiven_) std::memcpy(offsets_, o, sizeof offsets_);
}

int32_t ColorSpaceConverter::Do(ImageView& source, ImageView& destination, ProcessingStyleEnum style,
                                const double* matrix, const double* offsets) {
    oneBuffer_ = false;
    Image* si = source.GetImage();
    Image* di = destination.GetImage();
    if (!si || !di) return kMissingImageOrPlane;
    const uint32_t sc = si->GetNumberOfChannels(), dc = di->GetNumberOfChannels();
    // Plane entries beyond the four the converter holds are not kept.
    for (uint32_t i = 0; i < sc && i < 4; ++i) {
        srcPlanes_[i] = source.GetMemoryPointer(i);
        srcPitches_[i] = source.GetPitch(i);
        if (!srcPlanes_[i]) return kMissingImageOrPlane;
    }
    for (uint32_t i = 0; i < dc && i < 4; ++i) {
        dstPlanes_[i] = destination.GetMemoryPointer(i);
        dstPitches_[i] = destination.GetPitch(i);
        if (!dstPlanes_[i]) return kMissingImageOrPlane;
    }
    // An image without channels has no plane 0 for this conversion.
    if (sc == 0) srcPlanes_[0] = nullptr;
    if (dc == 0) dstPlanes_[0] = nullptr;
    width_ = source.GetWidth() < destination.GetWidth() ? source.GetWidth() : destination.GetWidth();
    height_ = source.GetHeight() < destination.GetHeight() ? source.GetHeight() : destination.GetHeight();
    srcShaping_ = si->GetPixelShaping();
    dstShaping_ = di->GetPixelShaping();
    style_ = style;
    srcFormat_ = ClassifyImage(*si);
    dstFormat_ = ClassifyImage(*di);
    AdjustFormatCodesForAlpha(srcFormat_, dstFormat_, si->GetAlphaChannelDescription(), si->GetColor());
    matrixGiven_ = matrix != nullptr;
    if (matrix) std::memcpy(matrix_, matrix, sizeof matrix_);
    offsetsGiven_ = offsets != nullptr;
    if (offsets) std::memcpy(offsets_, offsets, sizeof offsets_);
    return RunStyle(style);
}

int32_t ColorSpaceConverter::RunStyle(int32_t style) {
    switch (style) {
        case 0:
            return ColorSpaceConvertFlp();
        case 1:
            return ColorSpaceConvertFP();
        case 2:
            return ColorSpaceConvertInt_MMXorSIMD();
        case 3:
            return ConvertRgb32ToUyvaSse();
        case 5: {
            int32_t r = ColorSpaceConvertInt_MMXorSIMD();
            if (r != kUnsupportedPair) return r;
            r = ColorSpaceConvertFlp();
            if (r != kUnsupportedPair) return r;
            return ConvertPixelsGeneric();
        }
        case 6:
            return ConvertPixelsGeneric();
        default:
            return ColorSpaceConvertInt_MMXorSIMD();
    }
}

int32_t ColorSpaceConverter::Do(uint32_t* source, uint32_t* destination, uint32_t width, uint32_t height,
                                int32_t sourcePitch, int32_t destinationPitch, uint32_t sourceFormat,
                                uint32_t destinationFormat, uint32_t style, const double* matrix,
                                const double* offsets) {
    srcPlanes_[0] = reinterpret_cast<uint8_t*>(source);
    dstPlanes_[0] = reinterpret_cast<uint8_t*>(destination);
    width_ = width;
    height_ = height;
    srcPitches_[0] = sourcePitch;
    dstPitches_[0] = destinationPitch;
    srcFormat_ = static_cast<FormatCode>(sourceFormat);
    dstFormat_ = static_cast<FormatCode>(destinationFormat);
    style_ = static_cast<int32_t>(style);
    oneBuffer_ = true;
    matrixGiven_ = matrix != nullptr;
    if (matrix) std::memcpy(matrix_, matrix, sizeof matrix_);
    offsetsGiven_ = offsets != nullptr;
    if (offsets) std::memcpy(offsets_, offsets, sizeof offsets_);
    if (style > 3) return kUnsupportedStyle;
    return RunStyle(static_cast<int32_t>(style));
}

// Style 1: fixed-point engine.
int32_t ColorSpaceConverter::ColorSpaceConvertFP() {
    if (!srcPlanes_[0] || !dstPlanes_[0]) return kMissingImageOrPlane;
    if ((srcPitches_[0] | dstPitches_[0]) & 3) return kUnsupportedPacking;
    if (width_ & 0x80000000u) return kImagesDisagree;
    using F = FormatCode;
    const F s = srcFormat_, d = dstFormat_;
    const bool same32 = s == d && (s == F::Rgb32 || s == F::Uyva || s == F::Rgb32Clamped ||
                                   s == F::Rgb32StudioClamped || s == F::Rgb32Studio);
    const bool sameUyvy = s == F::Uyvy && d == F::Uyvy;
    const bool fixed = s == F::Rgb32 && d == F::Uyva;
    if (!same32 && !sameUyvy && !fixed) return kUnsupportedPair;
    TakeDefaultMatrix(fixed ? ConversionFullRgbToYcc : ConversionIdentity, false);
    if (fixed)
        ConvertRgb32ToUyvaFixed(srcPlanes_[0], dstPlanes_[0], width_, height_, srcPitches_[0], dstPitches_[0], s, d, 0);
    else
        // An odd width's last pair is copied whole: its pixel is in the picture, its second luma not.
        CopyPixelRows32(srcPlanes_[0], dstPlanes_[0], sameUyvy ? width_ / 2 + (width_ & 1) : width_, height_,
                        srcPitches_[0], dstPitches_[0]);
    return kSuccess;
}

int32_t ColorSpaceConverter::Shape(ImageView& view, ProcessingStyleEnum style) {
    Image* image = view.GetImage();
    if (!image) return kUnsupportedPair;
    const bool rgba = image->GetChannelSampling() == Sampling4444 && image->GetColorSpace() == ColorSpaceRGB;
    const bool yuva = image->GetChannelSampling() == Sampling4224 && image->GetColorSpace() == ColorSpaceYCrCb;
    if ((!rgba && !yuva) || image->GetPixelShaping() != Straight) return kUnsupportedPair;
    const AlphaDescriptionEnum a = image->GetAlphaChannelDescription();
    if (a == AlphaShapingIgnored || (a == AlphaUnshapeOnlyMarks && image->GetColor() == Color1)) {
        image->SetPixelShaping(Shaped);
        return kSuccess;
    }
    // Styles 0 and 1 run the scalar kernels; every other value the SIMD ones.
    const bool scalar = style == FloatingPointScalar || style == FixedPointScalar;
    const bool sse2 = CPUinstructionSet.IsSSE2supported();
    const bool integerSse = CPUinstructionSet.IsSSE_MMXsupported() && !mmxOnly_;
    if (rgba) {
        uint8_t* p = view.GetMemoryPointer(0);
        if (!p) return kMissingImageOrPlane;
        const int32_t pitch = view.GetPitch(0);
        const uint32_t w = view.GetWidth(), h = view.GetHeight();
        if (scalar)
            ShapeRgb32Scalar(p, p, w, h, pitch, pitch);
        else if (sse2)
            ShapePackedSse2(p, p, w, h, pitch, pitch);
        else
            ShapeRgb32Mmx(p, p, w, h, pitch, pitch, integerSse);
    } else {
        uint8_t* c = view.GetMemoryPointer(0);
        uint8_t* al = view.GetMemoryPointer(3);
        if (!c || !al) return kMissingImageOrPlane;
        const int32_t cp = view.GetPitch(0), ap = view.GetPitch(3);
        const uint32_t w = view.GetWidth(), h = view.GetHeight();
        if (scalar)
            ShapeUyvyAlphaScalar(c, al, c, al, w, h, cp, ap, cp, ap);
        else if (sse2)
            ShapePlanarAlphaSse2(c, al, c, al, w, h, cp, ap, cp, ap);
        else
            ShapeUyvyAlphaMmx(c, al, c, al, w, h, cp, ap, cp, ap, integerSse);
    }
    image->SetPixelShaping(Shaped);
    return kSuccess;
}

int32_t ColorSpaceConverter::Unshape(ImageView& view, ProcessingStyleEnum style) {
    Image* image = view.GetImage();
    if (!image) return kUnsupportedPair;
    const bool rgba = image->GetChannelSampling() == Sampling4444 && image->GetColorSpace() == ColorSpaceRGB;
    const bool yuva = image->GetChannelSampling() == Sampling4224 && image->GetColorSpace() == ColorSpaceYCrCb;
    if ((!rgba && !yuva) || image->GetPixelShaping() != Shaped) return kUnsupportedPair;
    const AlphaDescriptionEnum a = image->GetAlphaChannelDescription();
    if (a == AlphaShapingIgnored || a == AlphaUnshapeOnlyMarks) {
        image->SetPixelShaping(Straight);
        return kSuccess;
    }
    // Styles 0 and 1: the scalar kernels; every other style the SSE2 kernels' rule, whose rows run as
    // scalar code below SSE2, so that the picture does not change with the processor.
    const bool simd = style != FloatingPointScalar && style != FixedPointScalar;
    if (rgba) {
        uint8_t* p = view.GetMemoryPointer(0);
        if (!p) return kMissingImageOrPlane;
        const int32_t pitch = view.GetPitch(0);
        (simd ? UnshapeRgb32Sse2 : UnshapeRgb32Scalar)(p, p, view.GetWidth(), view.GetHeight(), pitch, pitch);
    } else {
        uint8_t* c = view.GetMemoryPointer(0);
        uint8_t* al = view.GetMemoryPointer(3);
        if (!c || !al) return kMissingImageOrPlane;
        const int32_t cp = view.GetPitch(0), ap = view.GetPitch(3);
        (simd ? UnshapeUyvyAlphaSse2 : UnshapeUyvyAlphaScalar)(c, al, c, al, view.GetWidth(), view.GetHeight(), cp, ap,
                                                               cp, ap);
    }
    image->SetPixelShaping(Straight);
    return kSuccess;
}

}  // namespace Oru
