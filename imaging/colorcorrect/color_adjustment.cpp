/*
 * Applies brightness, contrast, saturation and hue to a packed picture and writes the result to
 * another of the same layout. The setters hold the values to their ranges, and Do checks both
 * views before the style picks the arithmetic. The double-precision branch chooses a kernel by
 * colour space and sampling and works pixel by pixel; the integer branch classifies both images,
 * derives its constants once and sends each line through the fixed-point row routines. Both cover
 * only the region common to the two views, and they can produce different bytes from the same
 * values.
 */
#include "imaging/colorcorrect/color_adjustment.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/colorconv/color_space_converter.h"
#include "imaging/colorconv/conversion_matrix.h"
#include "imaging/colorconv/scalar_kernels.h"
#include "imaging/colorcorrect/color_adjust_rows.h"

namespace Oru {

// Shared by all instances; the integer path asks it on each call which row family the processor
// can run.
CPUcapabilities ColorAdjustment::CPUinstructionSet;

namespace {

// Not pi / 180: the factor the adjustment has always used.
constexpr double kDegreesToRadians = 3.14159265 / 180;

inline int32_t ClampInt(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The common region of two views, channel 0.
struct Region {
    uint8_t* src;
    uint8_t* dst;
    int32_t srcPitch, dstPitch;
    uint32_t width, height;
    // Widening y first keeps the product out of 32-bit unsigned arithmetic, where a tall picture
    // could overflow and a negative pitch would lose its sign.
    const uint8_t* SrcLine(uint32_t y) const { return src + int64_t(y) * srcPitch; }
    uint8_t* DstLine(uint32_t y) const { return dst + int64_t(y) * dstPitch; }
};

// Taking the smaller width and height means views of different sizes are not an error: the shared
// top left part is processed and the rest of the destination stays as it was.
Region RegionOf(ImageView& s, ImageView& d) {
    return {s.GetMemoryPointer(0), d.GetMemoryPointer(0), s.GetPitch(0), d.GetPitch(0),
            std::min(s.GetWidth(), d.GetWidth()), std::min(s.GetHeight(), d.GetHeight())};
}

// The values every double-precision kernel fixes once per call.
struct Flp {
    double contrast, b255, c, s, saturation;
    Flp(double brightness, double contrast_, double saturation_, double hue)
        : contrast(contrast_), b255(brightness * 255.0), saturation(saturation_) {
        // Hue 0 gives a cosine of exactly 1.0, the value AdjustPixelFlp tests to skip the rotation
        // altogether.
        const double angle = hue * kDegreesToRadians;
        c = std::cos(angle);
        s = std::sin(angle);
    }
    void Pixel(int32_t& y, int32_t& cb, int32_t& cr) const { AdjustPixelFlp(y, cb, cr, contrast, b255, c, s, saturation); }
};

// Type 3 (RGB -> Cb, Y, Cr) and type 4 (back) as flat arrays.
struct RgbMatrices {
    double forward[16], forwardOffsets[8], back[16], backOffsets[8];
    RgbMatrices() {
        Flatten(ConversionFullRgbToYcc, forward, forwardOffsets);
        Flatten(ConversionYccToFullRgb, back, backOffsets);
    }
    // The builder fills two-dimensional arrays while the pixel converter takes flat ones; the copy
    // relies on rows lying one after another, so element [i][j] ends up at 4 * i + j.
    static void Flatten(int32_t type, double* m, double* o) {
        double matrix[4][4] = {}, offsets[2][4] = {};
        BuildConversionMatrix(matrix, offsets, type);
        std::memcpy(m, matrix, sizeof matrix);
        std::memcpy(o, offsets, sizeof offsets);
    }
    uint32_t Adjust(uint32_t pixel, const Flp& f) const {
        const uint32_t ycc = ConvertPixel32ByMatrix(pixel, forward, forwardOffsets);
        int32_t cb = ycc & 0xFF, y = (ycc >> 8) & 0xFF, cr = (ycc >> 16) & 0xFF;
        f.Pixel(y, cb, cr);
        // The fourth byte is the one the first conversion returned, passed on through the second;
        // it is not put back from the incoming pixel as AdjustRgbPixelFlp does.
        return ConvertPixel32ByMatrix(uint32_t(cb) | uint32_t(y) << 8 | uint32_t(cr) << 16 | (ycc & 0xFF000000u), back,
                                      backOffsets);
    }
};

// 4-byte pixels with luma at byte `yAt` and Cb, Cr at `cbAt`, byte 2; byte 3 kept.
void AdjustYcc32(ImageView& source, ImageView& destination, const Flp& f, int yAt, int cbAt) {
    const Region r = RegionOf(source, destination);
    for (uint32_t y = 0; y < r.height; ++y) {
        const uint8_t* s = r.SrcLine(y);
        uint8_t* d = r.DstLine(y);
        for (uint32_t x = 0; x < r.width; ++x, s += 4, d += 4) {
            uint8_t px[4];
            std::memcpy(px, s, 4);
            // yAt and cbAt are 1 and 0 for Cb, Y, Cr, A pixels and 0 and 1 for Y, Cb, Cr, A; Cr
            // sits at byte 2 in both.
            int32_t luma = px[yAt], cb = px[cbAt], cr = px[2];
            f.Pixel(luma, cb, cr);
            px[yAt] = uint8_t(luma);
            px[cbAt] = uint8_t(cb);
            px[2] = uint8_t(cr);
            std::memcpy(d, px, 4);
        }
    }
}

// Packed Cb, Y0, Cr, Y1 groups; `table` (gamma) applied to both lumas when given.
void AdjustUyvy(ImageView& source, ImageView& destination, const Flp& f, const uint8_t* table) {
    const Region r = RegionOf(source, destination);
    for (uint32_t y = 0; y < r.height; ++y) {
        const uint8_t* s = r.SrcLine(y);
        uint8_t* d = r.DstLine(y);
        // Each step takes a whole group, so an odd width ends with a full one: width 5 runs three
        // groups, 12 bytes, and the lines on both sides must hold them.
        for (uint32_t x = 0; x < r.width; x += 2, s += 4, d += 4) {
            uint8_t px[4];
            std::memcpy(px, s, 4);
            int32_t y0 = px[1], y1 = px[3], cb = px[0], cr = px[2];
            // These are the luma steps of AdjustPixelFlp written out for two lumas, so a change of
            // rounding or order there has to be repeated here.
            if (f.contrast != 1.0) {
                y0 = ClampInt(int32_t(double(y0 - 16) * f.contrast + 16.0));
                y1 = ClampInt(int32_t(double(y1 - 16) * f.contrast + 16.0));
            }
            if (f.b255 != 0.0) {
                y0 = ClampInt(y0 + int32_t(f.b255));
                y1 = ClampInt(y1 + int32_t(f.b255));
            }
            // Gamma comes after contrast and brightness. Both lumas are still bytes or have just
            // been clamped, so they stay within the 256 entries.
            if (table) {
                y0 = table[y0];
                y1 = table[y1];
            }
            int32_t unused = 0;
            // The pair shares one Cb and Cr, so chroma is adjusted once. The neutral contrast 1.0
            // and brightness 0.0 make the call skip its luma steps, leaving the dummy untouched.
            AdjustPixelFlp(unused, cb, cr, 1.0, 0.0, f.c, f.s, f.saturation);
            const uint8_t out[4] = {uint8_t(cb), uint8_t(y0), uint8_t(cr), uint8_t(y1)};
            std::memcpy(d, out, 4);
        }
    }
}

// Each line of the region through a row routine of the fixed-point family, the last width mod
// step pixels through its scalar form.
void AdjustRows(ColorAdjustRow row, ColorAdjustRow scalar, int32_t step, int32_t bytesPerPixel, const uint8_t* source,
                uint8_t* destination, uint32_t width, uint32_t height, int32_t sourcePitch, int32_t destinationPitch,
                const ColorAdjustConstants& k) {
    for (uint32_t y = 0; y < height; ++y)
        RunColorAdjustRow(row, scalar, step, bytesPerPixel, source + int64_t(y) * sourcePitch,
                          destination + int64_t(y) * destinationPitch, int32_t(width), k);
}

}  // namespace

namespace {
// Written so that a NaN takes the lower bound: the kernels convert these to integers.
double HeldTo(double v, double low, double high) { return v >= low ? (v > high ? high : v) : low; }
}  // namespace

void ColorAdjustment::SetBrightness(double v) { brightness_ = HeldTo(v, -1, 1); }
// The fixed-point rows hold a gain as a signed 16-bit word with 8 fractional bits. A gain of 128
// would be 32768, one past the largest word, so the ceiling lies one step lower; saturation
// follows the same rule.
void ColorAdjustment::SetContrast(double v) { contrast_ = HeldTo(v, 0, 128 - contrastStep_); }
void ColorAdjustment::SetSaturation(double v) { saturation_ = HeldTo(v, 0, 128 - saturationStep_); }
void ColorAdjustment::SetHue(double v) { hue_ = HeldTo(v, -180, 180); }
// The comparison fails for a NaN, which therefore becomes 0 like any negative value. There is no
// upper limit, because gamma only shapes a table whose entries are clamped.
void ColorAdjustment::SetYgamma(double v) { yGamma_ = v >= 0 ? v : 0; }

// Both views are checked before the style is looked at, so a bad view decides the status even when
// the style is unknown too. The image test has to come first because the packing is read through
// that pointer.
int32_t ColorAdjustment::Do(ImageView& source, ImageView& destination, ProcessingStyleEnum style) {
    for (ImageView* v : {&source, &destination}) {
        if (!v->GetImage()) return kMissingImageOrPlane;
        if (v->GetImage()->GetPixelPacking() != Packed) return kUnsupportedPacking;
        if (!v->GetMemoryPointer(0)) return kMissingImageOrPlane;
    }
    switch (style) {
        case FloatingPointScalar: return ColorAdjustmentFlp(source, destination);
        case IntegerSimd: return ColorAdjustmentInt_MMXorSIMD(source, destination);
        case FixedPointScalar:
        // These two styles are recognised but have no kernel here, hence a different status from a
        // value outside the enumeration.
        case SseSinglePrecision: return kUnsupportedPair;
        default: return kUnsupportedStyle;
    }
}

// Relies on Do having checked that both images exist. No conversion takes place: the two sides
// must share colour space and sampling, and any combination without a kernel is refused before a
// pixel is written.
int32_t ColorAdjustment::ColorAdjustmentFlp(ImageView& source, ImageView& destination) {
    const Image& s = *source.GetImage();
    const Image& d = *destination.GetImage();
    const ColorSpaceEnum space = s.GetColorSpace();
    const AggregateChannelSamplingEnum sampling = s.GetChannelSampling();
    if (space != d.GetColorSpace() || sampling != d.GetChannelSampling()) return kUnsupportedPacking;
    if (space == ColorSpaceRGB && sampling == Sampling4444) {
        AdjustRgb32Flp(source, destination, brightness_, contrast_, saturation_, hue_);
    } else if (space == ColorSpaceRGB && sampling == Sampling444) {
        AdjustRgb24Flp(source, destination, brightness_, contrast_, saturation_, hue_);
    } else if (space == ColorSpaceYCrCb && sampling == Sampling4444) {
        // Y, Cb, Cr, A pixels have their own kernel; the two sides must agree on the byte roles.
        const bool yFirst = s.GetComponentOrder() == OrderYCbCr;
        if (yFirst != (d.GetComponentOrder() == OrderYCbCr)) return kUnsupportedPacking;
        (yFirst ? AdjustYuvaFlp : AdjustUyvaFlp)(source, destination, brightness_, contrast_, saturation_, hue_);
    } else if (space == ColorSpaceYCrCb && sampling == Sampling422) {
        // Only the Cb, Y0, Cr, Y1 order has a kernel.
        if (s.GetComponentOrder() == OrderYCbCr422 || d.GetComponentOrder() == OrderYCbCr422)
            return kUnsupportedPacking;
        // This is the one place where the gamma takes effect; the other layouts and the integer
        // path do not read it. Exactly 1.0 avoids building the table.
        if (yGamma_ == 1.0)
            AdjustUyvyFlp(source, destination, brightness_, contrast_, saturation_, hue_);
        else
            AdjustUyvyGammaFlp(source, destination, brightness_, contrast_, yGamma_, saturation_, hue_);
    } else {
        return kUnsupportedPacking;
    }
    return kSuccess;
}

// Accepts four packed layouts, and only when both images classify alike. Cosine, sine and the
// scaled brightness are worked out once here and handed to the kernels, which therefore take b255,
// c and s instead of brightness and hue.
int32_t ColorAdjustment::ColorAdjustmentInt_MMXorSIMD(ImageView& source, ImageView& destination) {
    const FormatCode code = ClassifyImageFormat(source.GetImage());
    if (code != ClassifyImageFormat(destination.GetImage())) return kUnsupportedPair;
    if (code != FormatCode::Rgb32 && code != FormatCode::Uyva && code != FormatCode::Rgb24 && code != FormatCode::Yuva)
        return kUnsupportedPair;
    const Region r = RegionOf(source, destination);
    const double angle = hue_ * kDegreesToRadians;
    const double c = std::cos(angle), s = std::sin(angle), b255 = brightness_ * 255.0;
    const CPUcapabilities& p = CPUinstructionSet;
    // Style 2 is the fixed-point rule on every processor: below integer SSE its scalar rows carry it
    // out (the same bytes), where the double-precision kernels of style 0 would give another picture.
    if (!p.IsSSE_MMXsupported()) {
        // The 32-bit format serves 24-bit pixels as well, since their rows widen each pixel to
        // four lanes before the matrix. F and K must stay in scope until AdjustRows returns,
        // because k holds only their addresses.
        const SimdParameterBlock F = BuildColorAdjustRecord(FormatCode::Rgb32, FormatCode::Uyvy);
        const SimdParameterBlock K = BuildColorAdjustRecord(FormatCode::Uyvy, FormatCode::Rgb32);
        const bool rgb = code == FormatCode::Rgb32 || code == FormatCode::Rgb24;
        const ColorAdjustConstants k =
            MakeColorAdjustConstants(contrast_, b255, c, s, saturation_, rgb ? &F : nullptr, rgb ? &K : nullptr);
        // The scalar table has step 1, so RunColorAdjustRow hands the full width to the first
        // routine and has no remainder. That is why the same row can be passed twice below.
        const ColorAdjustRoutines scalar = SelectColorAdjustRoutines(win32::CpuLevel::Scalar);
        const ColorAdjustRow row = code == FormatCode::Uyva   ? scalar.uyva
                                   : code == FormatCode::Yuva ? scalar.yuva
                                   : code == FormatCode::Rgb32 ? scalar.rgb32
                                                               : scalar.rgb24;
        AdjustRows(row, row, scalar.step, code == FormatCode::Rgb24 ? 3 : 4, r.src, r.dst, r.width, r.height,
                   r.srcPitch, r.dstPitch, k);
        return kSuccess;
    }
    switch (code) {
        case FormatCode::Uyva:
            if (p.IsSSE2supported())
                AdjustUyvaSse2(r.src, r.dst, r.width, r.height, r.srcPitch, r.dstPitch, contrast_, b255, c, s,
                               saturation_);
            else
                AdjustUyvaMmx(r.src, r.dst, r.width, r.height, r.srcPitch, r.dstPitch, contrast_, b255, c, s,
                              saturation_);
            break;
        case FormatCode::Yuva:
            AdjustYuvaMmx(r.src, r.dst, r.width, r.height, r.srcPitch, r.dstPitch, contrast_, b255, c, s, saturation_);
            break;
        // Only Rgb32 and Rgb24 can arrive here, as the test at the top has turned away every code
        // but the four.
        default: {
            const SimdParameterBlock F = BuildColorAdjustRecord(FormatCode::Rgb32, FormatCode::Uyvy);
            const SimdParameterBlock K = BuildColorAdjustRecord(FormatCode::Uyvy, FormatCode::Rgb32);
            (code == FormatCode::Rgb32 ? AdjustRgb32Mmx : AdjustRgb24Mmx)(r.src, r.dst, r.width, r.height, r.srcPitch,
                                                                          r.dstPitch, F, K, contrast_, b255, c, s,
                                                                          saturation_);
            break;
        }
    }
    return kSuccess;
}

// Scales the distance from the neutral 128 and cuts the result: 100 with s = 1.5 gives -28 * 1.5 +
// 128 = 86. The formula is the saturation step of AdjustPixelFlp.
uint8_t ScaleChroma(uint8_t x, double s) {
    if (s == 1.0) return x;
    return uint8_t(ClampInt(int32_t(double(x - 128) * s + 128.0)));
}

void AdjustRgb32Flp(ImageView& source, ImageView& destination, double brightness, double contrast, double saturation,
                    double hue) {
    const Flp f(brightness, contrast, saturation, hue);
    // Built once per call, outside the loops, because the matrices do not depend on the pixel.
    // Each pixel is loaded in full before its result is stored, so source and destination may be
    // the same picture.
    const RgbMatrices m;
    const Region r = RegionOf(source, destination);
    for (uint32_t y = 0; y < r.height; ++y) {
        const uint8_t* s = r.SrcLine(y);
        for (uint32_t x = 0; x < r.width; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, s + 4 * size_t(x), 4);
            StorePixel32(r.dst, r.width, r.height, r.dstPitch, x, y, m.Adjust(pixel, f));
        }
    }
}

void AdjustRgb24Flp(ImageView& source, ImageView& destination, double brightness, double contrast, double saturation,
                    double hue) {
    const Flp f(brightness, contrast, saturation, hue);
    const RgbMatrices m;
    const Region r = RegionOf(source, destination);
    for (uint32_t y = 0; y < r.height; ++y) {
        const uint8_t* s = r.SrcLine(y);
        for (uint32_t x = 0; x < r.width; ++x) {
            // Only three bytes are copied, since loading four would run past the last pixel of a
            // line. Starting from zero gives the converter a defined fourth byte.
            uint32_t pixel = 0;
            std::memcpy(&pixel, s + 3 * size_t(x), 3);
            StorePixel24(r.dst, r.width, r.height, r.dstPitch, x, y, m.Adjust(pixel, f));
        }
    }
}

void AdjustUyvaFlp(ImageView& source, ImageView& destination, double brightness, double contrast, double saturation,
                   double hue) {
    // Luma at byte 1, Cb at byte 0; AdjustYuvaFlp passes the two positions the other way round.
    AdjustYcc32(source, destination, Flp(brightness, contrast, saturation, hue), 1, 0);
}

void AdjustYuvaFlp(ImageView& source, ImageView& destination, double brightness, double contrast, double saturation,
                   double hue) {
    AdjustYcc32(source, destination, Flp(brightness, contrast, saturation, hue), 0, 1);
}

void AdjustUyvyFlp(ImageView& source, ImageView& destination, double brightness, double contrast, double saturation,
                   double hue) {
    AdjustUyvy(source, destination, Flp(brightness, contrast, saturation, hue), nullptr);
}

void AdjustUyvyGammaFlp(ImageView& source, ImageView& destination, double brightness, double contrast, double yGamma,
                        double saturation, double hue) {
    uint8_t table[256];
    const double reciprocal = 1.0 / 255;
    for (int i = 0; i < 256; ++i) {
        // Adding 0.5 makes the later cast round to nearest: gamma 0.5 sends 64 to 127.75 + 0.5 and
        // so to 128. The half also lifts full scale to 255.5, which the upper clamp brings back to
        // 255. Gamma 0 turns every entry into 255, entry 0 included, because pow(0, 0) is 1.
        double t = std::pow(i * reciprocal, yGamma) * 255.0 + 0.5;
        if (t > 255.0) t = 255.0;
        if (t < 0.0) t = 0.0;
        table[i] = uint8_t(t);
    }
    AdjustUyvy(source, destination, Flp(brightness, contrast, saturation, hue), table);
}

// Asks for the integer-SSE table without testing the processor, so the caller must have done that.
// Both record pointers are null because the YCbCr rows never read them. At width 13 the vector row
// does 8 pixels and the scalar row, in the same arithmetic, the last 5.
void AdjustUyvaMmx(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height, int32_t sourcePitch,
                   int32_t destinationPitch, double contrast, double b255, double c, double s, double saturation) {
    const ColorAdjustConstants k = MakeColorAdjustConstants(contrast, b255, c, s, saturation, nullptr, nullptr);
    const ColorAdjustRoutines r = SelectColorAdjustRoutines(win32::CpuLevel::Isse);
    AdjustRows(r.uyva, SelectColorAdjustRoutines(win32::CpuLevel::Scalar).uyva, r.step, 4, source, destination, width,
               height, sourcePitch, destinationPitch, k);
}

// Needs a processor with SSE2, which ColorAdjustmentInt_MMXorSIMD tests before choosing it.
void AdjustUyvaSse2(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height,
                    int32_t sourcePitch, int32_t destinationPitch, double contrast, double b255, double c, double s,
                    double saturation) {
    const ColorAdjustConstants k = MakeColorAdjustConstants(contrast, b255, c, s, saturation, nullptr, nullptr);
    const ColorAdjustRoutines r = SelectColorAdjustRoutines(win32::CpuLevel::Sse2);
    AdjustRows(r.uyva, SelectColorAdjustRoutines(win32::CpuLevel::Scalar).uyva, r.step, 4, source, destination, width,
               height, sourcePitch, destinationPitch, k);
}

void AdjustYuvaMmx(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height, int32_t sourcePitch,
                   int32_t destinationPitch, double contrast, double b255, double c, double s, double saturation) {
    const ColorAdjustConstants k = MakeColorAdjustConstants(contrast, b255, c, s, saturation, nullptr, nullptr);
    const ColorAdjustRoutines r = SelectColorAdjustRoutines(win32::CpuLevel::Isse);
    AdjustRows(r.yuva, SelectColorAdjustRoutines(win32::CpuLevel::Scalar).yuva, r.step, 4, source, destination, width,
               height, sourcePitch, destinationPitch, k);
}

// F leads from RGB to Cb, Y, Cr and K back; exchanging them would run the adjustment on the wrong
// components. They arrive by value, and the constants point at these parameters, which live until
// the last row is done. The scalar row finishes the last width mod 8 pixels of a line in double
// precision.
void AdjustRgb32Mmx(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height,
                    int32_t sourcePitch, int32_t destinationPitch, SimdParameterBlock F, SimdParameterBlock K,
                    double contrast, double b255, double c, double s, double saturation) {
    const ColorAdjustConstants k = MakeColorAdjustConstants(contrast, b255, c, s, saturation, &F, &K);
    const ColorAdjustRoutines r = SelectColorAdjustRoutines(win32::CpuLevel::Isse);
    AdjustRows(r.rgb32, SelectColorAdjustRoutines(win32::CpuLevel::Scalar).rgb32, r.step, 4, source, destination,
               width, height, sourcePitch, destinationPitch, k);
}

// The step still counts pixels, so 3 bytes per pixel puts the remainder of a 13-pixel line at byte
// 24. Unlike the 32-bit form, that remainder stays in fixed point.
void AdjustRgb24Mmx(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height,
                    int32_t sourcePitch, int32_t destinationPitch, SimdParameterBlock F, SimdParameterBlock K,
                    double contrast, double b255, double c, double s, double saturation) {
    const ColorAdjustConstants k = MakeColorAdjustConstants(contrast, b255, c, s, saturation, &F, &K);
    const ColorAdjustRoutines r = SelectColorAdjustRoutines(win32::CpuLevel::Isse);
    AdjustRows(r.rgb24, SelectColorAdjustRoutines(win32::CpuLevel::Scalar).rgb24, r.step, 3, source, destination,
               width, height, sourcePitch, destinationPitch, k);
}

}  // namespace Oru
