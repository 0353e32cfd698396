// The image library's colour space converter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/colorconv/format_code.h"
#include "imaging/model/cpu_capabilities.h"
#include "imaging/model/image_view.h"

namespace Oru {

// Classification of an image into a FormatCode (100 when no rule matches).
FormatCode ClassifyImage(const Image& image);
// The same rules for callers that hold the image by address (the colour adjustment's integer path).
inline FormatCode ClassifyImageFormat(const Image* image) { return ClassifyImage(*image); }
// Adjusts the pair by the source image's alpha description and colour, so that conversions between
// the straight and premultiplied forms neither multiply nor divide where the description says so.
void AdjustFormatCodesForAlpha(FormatCode& source, FormatCode& destination, AlphaDescriptionEnum sourceAlpha,
                               ColorEnum sourceColor);

// One conversion's state. The object starts with its four source and four destination plane
// addresses, so the SIMD kernels can take its address as the source plane table.
class ColorSpaceConverter {
public:
    ColorSpaceConverter();

    void SetAlphaChannel(unsigned char alpha) { alphaByte_ = alpha; }
    void SetPlusFunction(uint32_t plus) { plusFunction_ = plus; }
    void SetMMXonlyStyle(bool mmxOnly) { mmxOnly_ = mmxOnly; }
    void GetMatrixCoef(double* out) const;
    void GetOffset(double* out) const;

    // Converts the source view's region into the destination view's (the smaller width and height).
    int32_t Do(ImageView& source, ImageView& destination, ProcessingStyleEnum style, const double* matrix,
               const double* offsets);
    // Raw buffers: planar formats keep their planes one after another in the one buffer.
    int32_t Do(uint32_t* source, uint32_t* destination, uint32_t width, uint32_t height, int32_t sourcePitch,
               int32_t destinationPitch, uint32_t sourceFormat, uint32_t destinationFormat, uint32_t style,
               const double* matrix, const double* offsets);

    // Premultiply / unpremultiply the view's colour by its alpha in place.
    int32_t Shape(ImageView& view, ProcessingStyleEnum style);
    int32_t Unshape(ImageView& view, ProcessingStyleEnum style);

    FormatCode GetSourceFormat() const { return srcFormat_; }
    FormatCode GetDestinationFormat() const { return dstFormat_; }

    static CPUcapabilities CPUinstructionSet;

    // A call of the integer SIMD engine: the kernel (or converter routine), the form of its
    // arguments as the engine's table names it, and the width it was given.
    struct KernelCall {
        const char* kernel;
        const char* form;
        uint32_t width;
        bool integerSse;  // the integer-SSE flag the engine formed (passed where the form says i)
    };
    using KernelCallObserver = void (*)(const KernelCall& call, void* context);

private:
    friend struct ColorSpaceConverterLayout;
    friend struct ColorSpaceConverterTestAccess;
    struct SimdCall;

    int32_t ColorSpaceConvertFlp();
    int32_t ColorSpaceConvertFP();
    int32_t ColorSpaceConvertInt_MMXorSIMD();
    int32_t ConvertRgb32ToUyvaSse();
    int32_t ConvertPixelsGeneric();
    int32_t RunStyle(int32_t style);
    // Replaces the matrix and offsets by the type's defaults unless the caller gave them.
    void TakeDefaultMatrix(int32_t type, bool skipWhenBothGiven);

    uint8_t* srcPlanes_[4];
    uint8_t* dstPlanes_[4];
    uint32_t width_;
    uint32_t height_;
    int32_t srcPitches_[4];
    int32_t dstPitches_[4];
    FormatCode srcFormat_;
    FormatCode dstFormat_;
    ShapedEnum srcShaping_;
    ShapedEnum dstShaping_;
    int32_t style_;
    uint32_t plusFunction_;
    double matrix_[16];
    double offsets_[8];
    bool oneBuffer_;
    bool matrixGiven_;
    bool offsetsGiven_;
    bool mmxOnly_;
    uint8_t alphaByte_;

    // Test seam: told of every kernel the integer SIMD engine runs, before it runs.
    static KernelCallObserver kernelObserver_;
    static void* kernelObserverContext_;
};

struct ColorSpaceConverterLayout {
    static constexpr size_t kSourcePlanes = offsetof(ColorSpaceConverter, srcPlanes_);
    static constexpr size_t kDestinationPlanes = offsetof(ColorSpaceConverter, dstPlanes_);
};
static_assert(ColorSpaceConverterLayout::kSourcePlanes == 0, "source planes first");
static_assert(ColorSpaceConverterLayout::kDestinationPlanes == 4 * sizeof(void*), "destination planes next");

}  // namespace Oru
