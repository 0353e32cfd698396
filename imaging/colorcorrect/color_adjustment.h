// Brightness, contrast, saturation and hue of packed images (and a luma gamma on packed YCrCb 4:2:2),
// in double precision (style 0) or in fixed point on the SIMD registers (style 2). The two keep
// results of their own: up to 22 levels apart under hue and saturation changes of in-gamut colours,
// up to 27 on out-of-gamut YCbCr (pinned by ColorAdjustment.FixedRuleStaysWithinItsBoundsOfTheDoublePath).
#pragma once

#include <cstdint>

#include "imaging/colorconv/simd_parameter_block.h"
#include "imaging/model/cpu_capabilities.h"
#include "imaging/model/image_view.h"

namespace Oru {

class ColorAdjustment {
public:
    ColorAdjustment() = default;
    ColorAdjustment(const ColorAdjustment&) = default;
    ColorAdjustment& operator=(const ColorAdjustment&) = default;

    // Each value is held to its range: brightness -1..1, contrast and saturation 0..128 - 1/256,
    // hue -180..180 degrees, Y gamma at least 0; a NaN takes the lower bound.
    void SetBrightness(double brightness);
    void SetContrast(double contrast);
    void SetSaturation(double saturation);
    void SetHue(double degrees);
    void SetYgamma(double gamma);
    void SetMMXonlyStyle(bool mmxOnly) { mmxOnlyStyle_ = mmxOnly; }
    // The contrast centre stays the black level 16 and the hue has no offset: accepted, unused.
    void SetContrastCenter(double) {}
    void SetHueOffset(double, double) {}

    // 0 done; 1 a view without image or channel-0 memory; 2 planar pixels or layouts the path has no
    // kernel for; 4 style 1 or 3, or (style 2) formats that differ or are not 32-bit RGB, 24-bit RGB,
    // Cb,Y,Cr,A or Y,Cb,Cr,A; 100 any other style. The destination is untouched on failure.
    int32_t Do(ImageView& source, ImageView& destination, ProcessingStyleEnum style);

    static CPUcapabilities CPUinstructionSet;

private:
    friend struct ColorAdjustmentTestAccess;
    int32_t ColorAdjustmentFlp(ImageView& source, ImageView& destination);
    int32_t ColorAdjustmentInt_MMXorSIMD(ImageView& source, ImageView& destination);
    int32_t ColorAdjustmentFP(ImageView&, ImageView&) { return 4; }
    int32_t ColorAdjustmentFlp_SIMD(ImageView&, ImageView&) { return 4; }

    double brightness_ = 0.0;
    double contrast_ = 1.0;
    double saturation_ = 1.0;
    double hue_ = 0.0;
    double yGamma_ = 1.0;
    bool mmxOnlyStyle_ = false;
    double contrastStep_ = 1.0 / 256;
    double saturationStep_ = 1.0 / 256;
};

// The double-precision kernels over the common region of two views (channel 0).
void AdjustRgb32Flp(ImageView& source, ImageView& destination, double brightness, double contrast, double saturation,
                    double hue);
void AdjustRgb24Flp(ImageView& source, ImageView& destination, double brightness, double contrast, double saturation,
                    double hue);
void AdjustUyvaFlp(ImageView& source, ImageView& destination, double brightness, double contrast, double saturation,
                   double hue);
void AdjustYuvaFlp(ImageView& source, ImageView& destination, double brightness, double contrast, double saturation,
                   double hue);
// Packed Cb, Y0, Cr, Y1: a region of odd width also adjusts the pixel just right of it.
void AdjustUyvyFlp(ImageView& source, ImageView& destination, double brightness, double contrast, double saturation,
                   double hue);
void AdjustUyvyGammaFlp(ImageView& source, ImageView& destination, double brightness, double contrast, double yGamma,
                        double saturation, double hue);
uint8_t ScaleChroma(uint8_t x, double s);

// The fixed-point kernels over W x H pixels (the last W mod 8 of a line in the same arithmetic;
// 32-bit RGB finishes its lines in double precision). F converts B,G,R to Cb,Y,Cr, K back.
void AdjustUyvaMmx(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height, int32_t sourcePitch,
                   int32_t destinationPitch, double contrast, double b255, double c, double s, double saturation);
void AdjustUyvaSse2(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height,
                    int32_t sourcePitch, int32_t destinationPitch, double contrast, double b255, double c, double s,
                    double saturation);
void AdjustYuvaMmx(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height, int32_t sourcePitch,
                   int32_t destinationPitch, double contrast, double b255, double c, double s, double saturation);
void AdjustRgb32Mmx(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height,
                    int32_t sourcePitch, int32_t destinationPitch, SimdParameterBlock F, SimdParameterBlock K,
                    double contrast, double b255, double c, double s, double saturation);
void AdjustRgb24Mmx(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t height,
                    int32_t sourcePitch, int32_t destinationPitch, SimdParameterBlock F, SimdParameterBlock K,
                    double contrast, double b255, double c, double s, double saturation);

}  // namespace Oru
