// The floating-point scalar engine (processing style 0): one table row per format pair, looked up
// by the two codes, naming the conversion type, the row kernel and how its rows are laid out.
#include <array>

#include "imaging/colorconv/color_space_converter.h"
#include "imaging/colorconv/conversion_matrix.h"
#include "imaging/colorconv/scalar_rows.h"

namespace Oru {

namespace {

using F = FormatCode;
namespace f = forms;

struct FloatPair {
    F source, destination;
    int8_t type;                 // conversion type of the default matrix (ConversionType)
    RowForm form;
    RowFn row;
    OneBufferLayout oneBuffer = OneBufferLayout::None;  // the raw-pointer form's layout of the planar side, if it has one
    bool plusFunction = false;   // converts by the plus function: refused above 6
};

constexpr FloatPair kPairs[] = {
    {F::Rgb32, F::Rgb32, 0, f::kPacked, rows::Copy32},
    {F::Uyva, F::Uyva, 0, f::kPacked, rows::Copy32},
    {F::Rgb32Clamped, F::Rgb32Clamped, 0, f::kPacked, rows::Copy32},
    {F::Rgb32StudioClamped, F::Rgb32StudioClamped, 0, f::kPacked, rows::Copy32},
    {F::Rgb32Studio, F::Rgb32Studio, 0, f::kPacked, rows::Copy32},
    {F::Yuva, F::Yuva, 0, f::kPacked, rows::Copy32},
    {F::Rgb32Premul, F::Rgb32Premul, 0, f::kPacked, rows::Copy32},
    {F::UyvaPremul, F::UyvaPremul, 0, f::kPacked, rows::Copy32},
    {F::Uyvy, F::Uyvy, 0, f::kPacked, rows::CopyPairs},
    {F::UyvyAlpha, F::Uyvy, 0, f::kPacked, rows::CopyPairs},
    // The colour plane, then the whole width of the alpha plane (its last width mod 4 bytes too).
    {F::UyvyAlpha, F::UyvyAlpha, 0, f::kAlphaBoth, rows::CopyPairsAndAlpha},
    {F::Uyvy, F::UyvyAlpha, 0, f::kAlphaOut, rows::CopyPairsFillAlpha},
    {F::Rgb24, F::Rgb24, 0, f::kPacked, rows::Copy24},
    {F::Rgb32, F::Uyva, 3, f::kPacked, rows::Packed32},
    {F::Rgb32Studio, F::Uyva, 2, f::kPacked, rows::Packed32},
    {F::Uyva, F::Rgb32, 4, f::kPacked, rows::Packed32},
    {F::Uyva, F::Rgb32Studio, 1, f::kPacked, rows::Packed32},
    {F::Rgb32Clamped, F::Uyva, 3, f::kPacked, rows::Packed32, OneBufferLayout::None, true},
    {F::Rgb32StudioClamped, F::Uyva, 2, f::kPacked, rows::Packed32, OneBufferLayout::None, true},
    {F::Yuv420p, F::Rgb32, 4, f::kPlanar420Source, rows::Yuv420ToRgb32, OneBufferLayout::Yuv420},
    {F::Yuv420p, F::Rgb32Studio, 1, f::kPlanar420Source, rows::Yuv420ToRgb32, OneBufferLayout::Yuv420},
    {F::Yuv420pInterlaced, F::Rgb32, 4, f::kPlanar420InterlacedSource, rows::Yuv420ToRgb32, OneBufferLayout::Yuv420},
    {F::Yuv420pInterlaced, F::Rgb32Studio, 1, f::kPlanar420InterlacedSource, rows::Yuv420ToRgb32,
     OneBufferLayout::Yuv420},
    {F::Yuv411p, F::Rgb32, 4, f::kPlanarSource, rows::Yuv411ToRgb32},
    {F::Yuv411p, F::Rgb32Studio, 1, f::kPlanarSource, rows::Yuv411ToRgb32},
    {F::Rgb32, F::Yuv420p, 3, f::kPlanar420Destination, rows::Rgb32ToYuv420, OneBufferLayout::Yuv420WidthPitch},
    {F::Rgb32, F::Yuv420pInterlaced, 3, f::kPlanar420InterlacedDestination, rows::Rgb32ToYuv420,
     OneBufferLayout::Yuv420PitchOffsets},
    {F::Rgb32, F::Yuv411p, 3, f::kPlanarDestination, rows::Rgb32ToYuv411, OneBufferLayout::Yuv411PitchOffsets},
    {F::Rgb32Studio, F::Yuv411p, 2, f::kPlanarDestination, rows::Rgb32ToYuv411, OneBufferLayout::Yuv411PitchOffsets},
    {F::Rgb32, F::Yuv422Block, 3, f::kPlanarDestination, rows::Rgb32ToYuv422Block},
    {F::Rgb32Studio, F::Yuv422Block, 2, f::kPlanarDestination, rows::Rgb32ToYuv422Block},
    {F::Uyvy, F::Yuv420p, 0, f::kPlanar420Destination, rows::UyvyToYuv420, OneBufferLayout::Yuv420WidthPitch},
    {F::Uyvy, F::Yuv422p, 0, f::kPlanarDestination, rows::UyvyToYuv422, OneBufferLayout::Yuv422},
    {F::Uyvy, F::Yuv422Block, 0, f::kPlanarDestination, rows::UyvyToYuv422Block},
    {F::Yuv422Block, F::Uyvy, 0, f::kPlanarSource, rows::Yuv422BlockToUyvy},
    {F::Uyvy, F::Rgb32, 4, f::kPacked, rows::UyvyToRgb32},
    {F::Uyvy, F::Rgb32Studio, 1, f::kPacked, rows::UyvyToRgb32},
    {F::Yuy2, F::Rgb32, 4, f::kPacked, rows::Yuy2ToRgb32},
    {F::Yuy2, F::Rgb32Studio, 1, f::kPacked, rows::Yuy2ToRgb32},
    {F::Uyvy, F::Rgb24, 4, f::kPacked, rows::UyvyToRgb24},
    {F::UyvyAlpha, F::Rgb24, 4, f::kPacked, rows::UyvyToRgb24},
    {F::Yuy2, F::Rgb24, 4, f::kPacked, rows::Yuy2ToRgb24},
    {F::Rgb32, F::Uyvy, 3, f::kPacked, rows::Rgb32ToUyvy},
    {F::Rgb32Studio, F::Uyvy, 2, f::kPacked, rows::Rgb32ToUyvy},
    {F::Rgb32Premul, F::Uyvy, 3, f::kPacked, rows::Rgb32ToUyvy},
    {F::Rgb24, F::Uyvy, 3, f::kPacked, rows::Rgb24ToUyvy},
    {F::Rgb24, F::Yuy2, 3, f::kPacked, rows::Rgb24ToYuy2},
    {F::Rgb32, F::Yuva, 3, f::kPacked, rows::Rgb32ToYuva},
    {F::Rgb32Premul, F::YuvaPremul, 3, f::kPacked, rows::Rgb32ToYuva},
    {F::Rgb32, F::YuvaPremul, 3, f::kPacked, rows::Rgb32ToYuvaPremul},
    {F::Rgb32, F::Rgb24, 0, f::kPacked, rows::Rgb32ToRgb24},
    {F::Rgb24, F::Rgb32, 0, f::kPacked, rows::Rgb24ToRgb32},
    {F::Rgb24, F::Rgb32PremulDesc2, 0, f::kPacked, rows::Rgb24ToRgb32},
    {F::Uyva, F::Uyvy, 0, f::kPacked, rows::UyvaToUyvy},
    {F::Uyvy, F::Uyva, 0, f::kPacked, rows::UyvyToUyva},
    {F::Uyvy, F::Yuy2, 0, f::kPacked, rows::UyvyToYuy2},
    {F::Yuy2, F::Uyvy, 0, f::kPacked, rows::Yuy2ToUyvy},
    {F::Uyvy, F::Yuva, 0, f::kPacked, rows::UyvyToYuva},
    {F::Uyvy, F::YuvaPremul, 0, f::kPacked, rows::UyvyToYuvaPremul},
    {F::Uyvy, F::Yuv24, 0, f::kPacked, rows::UyvyToYuv24},
    {F::Yuv24, F::Uyvy, 0, f::kPacked, rows::Yuv24ToUyvy},
    {F::Uyv24, F::Uyvy, 0, f::kPacked, rows::Uyv24ToUyvy},
    {F::Rgb32, F::Rgb32Premul, 0, f::kPacked, rows::ShapeRgb32},
    {F::Rgb32Premul, F::Rgb32, 0, f::kPacked, rows::UnshapeRgb32},
    {F::UyvyAlpha, F::UyvyAlphaPremul, 0, f::kAlphaBoth, rows::ShapeUyvyAlpha},
    {F::UyvyAlphaPremul, F::UyvyAlpha, 0, f::kAlphaBoth, rows::UnshapeUyvyAlpha},
    {F::Uyva, F::UyvyAlpha, 0, f::kAlphaOut, rows::UyvaToUyvyAlpha},
    {F::UyvaPremul, F::UyvyAlphaPremul, 0, f::kAlphaOut, rows::UyvaToUyvyAlpha},
    {F::UyvyAlpha, F::Uyva, 0, f::kAlphaIn, rows::UyvyAlphaToUyva},
    {F::UyvyAlphaPremul, F::UyvaPremul, 0, f::kAlphaIn, rows::UyvyAlphaToUyva},
    {F::Yuva, F::UyvyAlpha, 0, f::kAlphaOut, rows::YuvaToUyvyAlpha},
    {F::UyvyAlpha, F::Rgb32, 4, f::kAlphaIn, rows::UyvyAlphaToRgb32},
    {F::UyvyAlpha, F::Rgb32Studio, 1, f::kAlphaIn, rows::UyvyAlphaToRgb32},
    {F::UyvyAlpha, F::Rgb32Premul, 4, f::kAlphaIn, rows::UyvyAlphaToRgb32Premul},
    {F::UyvyAlphaPremul, F::Rgb32, 4, f::kAlphaIn, rows::UyvyAlphaPremulToRgb32},
    {F::UyvyAlphaPremul, F::Rgb32Studio, 1, f::kAlphaIn, rows::UyvyAlphaPremulToRgb32},
    {F::UyvyAlphaPremul, F::Yuva, 0, f::kAlphaIn, rows::UyvyAlphaPremulToYuva},
    {F::UyvyAlpha, F::Yuva, 0, f::kAlphaIn, rows::UyvyAlphaToYuva},
    {F::UyvyAlphaPremul, F::YuvaPremul, 0, f::kAlphaIn, rows::UyvyAlphaToYuva},
    {F::UyvyAlpha, F::YuvaPremul, 0, f::kAlphaIn, rows::UyvyAlphaToYuvaPremul},
    {F::Rgb32, F::UyvyAlpha, 3, f::kAlphaOut, rows::Rgb32ToUyvyAlpha},
    {F::Rgb32Studio, F::UyvyAlpha, 2, f::kAlphaOut, rows::Rgb32ToUyvyAlpha},
    {F::Rgb32, F::UyvyAlphaPremul, 3, f::kAlphaOut, rows::Rgb32ToUyvyAlphaPremul},
    {F::Rgb32Studio, F::UyvyAlphaPremul, 2, f::kAlphaOut, rows::Rgb32ToUyvyAlphaPremul},
    {F::Rgb32Premul, F::UyvyAlpha, 3, f::kAlphaOut, rows::Rgb32PremulToUyvyAlpha},
};

// Codes 0..25 index the table directly; 100 and anything else is no pair.
constexpr uint32_t kCodes = 26;
using PairTable = std::array<std::array<const FloatPair*, kCodes>, kCodes>;

constexpr PairTable MakeTable() {
    PairTable t{};
    for (const FloatPair& p : kPairs) t[uint32_t(p.source)][uint32_t(p.destination)] = &p;
    return t;
}
constexpr PairTable kTable = MakeTable();

// One-buffer layouts sit on the planar side: the source for the planar-to-packed pairs.
constexpr bool PlanarSource(const RowForm& form) { return form.sourcePlanes & 0x6; }

}  // namespace

int32_t ColorSpaceConverter::ColorSpaceConvertFlp() {
    if (!srcPlanes_[0] || !dstPlanes_[0]) return kMissingImageOrPlane;
    if (width_ & 0x80000000u) return kImagesDisagree;
    const uint32_t s = uint32_t(srcFormat_), d = uint32_t(dstFormat_);
    const FloatPair* pair = s < kCodes && d < kCodes ? kTable[s][d] : nullptr;
    if (!pair) return kUnsupportedPair;
    const bool useOneBuffer = oneBuffer_ && pair->oneBuffer != OneBufferLayout::None;
    // The raw-pointer form sets plane 0 only: pairs that need other planes are refused there.
    if (oneBuffer_ && !useOneBuffer && pair->form.UsesExtraPlanes()) return kUnsupportedPair;
    const bool planarSource = PlanarSource(pair->form);
    if (useOneBuffer && !(planarSource ? OneBufferImageFits(srcFormat_, width_, height_, srcPitches_[0])
                                       : OneBufferImageFits(dstFormat_, width_, height_, dstPitches_[0])))
        return kUnsupportedPacking;
    // A plus function outside 0..6 converts nothing, and says so.
    if (pair->plusFunction && plusFunction_ > 6) return kMissingSseOrBadPlus;
    TakeDefaultMatrix(pair->type, true);

    PlaneSet source{}, destination{};
    for (int i = 0; i < 4; ++i) {
        source.plane[i] = srcPlanes_[i];
        source.pitch[i] = srcPitches_[i];
        destination.plane[i] = dstPlanes_[i];
        destination.pitch[i] = dstPitches_[i];
    }
    if (useOneBuffer) {
        PlaneSet& planar = planarSource ? source : destination;
        planar = OneBufferPlanes(pair->oneBuffer, planar.plane[0], width_, height_, planar.pitch[0]);
    }
    RowArgs args;
    args.matrix = matrix_;
    args.offsets = offsets_;
    args.alpha = alphaByte_;
    args.plus = plusFunction_;
    args.source = srcFormat_;
    RunRows({pair->row}, pair->form, source, destination, width_, height_, args);
    return kSuccess;
}

}  // namespace Oru
