// The floating-point scalar engine (processing style 0).
#include "imaging/colorconv/color_space_converter.h"
#include "imaging/colorconv/conversion_matrix.h"
#include "imaging/colorconv/scalar_kernels.h"

namespace Oru {

int32_t ColorSpaceConverter::ColorSpaceConvertFlp() {
    using F = FormatCode;
    using Run = void (*)(ColorSpaceConverter&);
    enum : uint32_t {
        kPlane0 = 0,
        kExtraPlanes = 1,     // reads or writes planes 1 to 3: not available to the raw-pointer form
        kOneBufferSrc = 2,    // has a one-buffer kernel with the planar side as source
        kOneBufferDst = 4,    // ... as destination
    };
    struct Row {
        F s, d;
        int32_t type;
        uint32_t flags;
        Run run;
        Run oneBuffer;
    };
#define A c.srcPlanes_[0], c.dstPlanes_[0], c.width_, c.height_, c.srcPitches_[0], c.dstPitches_[0]
#define M c.matrix_, c.offsets_
#define AIN c.srcPlanes_[0], c.srcPlanes_[3], c.dstPlanes_[0], c.width_, c.height_, c.srcPitches_[0], \
            c.srcPitches_[3], c.dstPitches_[0]
#define AOUT c.srcPlanes_[0], c.dstPlanes_[0], c.dstPlanes_[3], c.width_, c.height_, c.srcPitches_[0], \
             c.dstPitches_[0], c.dstPitches_[3]
#define ABOTH c.srcPlanes_[0], c.srcPlanes_[3], c.dstPlanes_[0], c.dstPlanes_[3], c.width_, c.height_, \
              c.srcPitches_[0], c.srcPitches_[3], c.dstPitches_[0], c.dstPitches_[3]
#define PSRC c.srcPlanes_, c.dstPlanes_[0], c.width_, c.height_, c.srcPitches_, c.dstPitches_[0]
#define PDST c.srcPlanes_[0], c.dstPlanes_, c.width_, c.height_, c.srcPitches_[0], c.dstPitches_
    static const Run copy32 = [](ColorSpaceConverter& c) {
        CopyPixelRows32(c.srcPlanes_[0], c.dstPlanes_[0], c.width_, c.height_, c.srcPitches_[0], c.dstPitches_[0]);
    };
    static const Run copyPairs = [](ColorSpaceConverter& c) {
        CopyPixelRows32(c.srcPlanes_[0], c.dstPlanes_[0], c.width_ / 2, c.height_, c.srcPitches_[0], c.dstPitches_[0]);
    };
    static const Run packed32 = [](ColorSpaceConverter& c) { ConvertPacked32Scalar(A, c.srcFormat_, 0, M); };
    static const Run packed32Plus = [](ColorSpaceConverter& c) {
        ConvertPacked32Scalar(A, c.srcFormat_, c.plusFunction_, M);
    };
    static const Run yuv420ToRgb = [](ColorSpaceConverter& c) { ConvertYuv420pToRgb32Scalar(PSRC, M); };
    static const Run yuv420ToRgbOb = [](ColorSpaceConverter& c) { ConvertYuv420pToRgb32OneBufferScalar(A, M); };
    static const Run yuv420iToRgb = [](ColorSpaceConverter& c) { ConvertYuv420pInterlacedToRgb32Scalar(PSRC, M); };
    static const Run yuv420iToRgbOb = [](ColorSpaceConverter& c) {
        ConvertYuv420pInterlacedToRgb32OneBufferScalar(A, M);
    };
    static const Run yuv411ToRgb = [](ColorSpaceConverter& c) { ConvertYuv411pToRgb32Scalar(PSRC, M); };
    static const Run rgbTo420 = [](ColorSpaceConverter& c) { ConvertRgb32ToYuv420pScalar(PDST, M); };
    static const Run rgbTo420Ob = [](ColorSpaceConverter& c) { ConvertRgb32ToYuv420pOneBufferScalar(A, M); };
    static const Run rgbTo420i = [](ColorSpaceConverter& c) { ConvertRgb32ToYuv420pInterlacedScalar(PDST, M); };
    static const Run rgbTo420iOb = [](ColorSpaceConverter& c) {
        ConvertRgb32ToYuv420pInterlacedOneBufferScalar(A, M);
    };
    static const Run rgbTo411 = [](ColorSpaceConverter& c) { ConvertRgb32ToYuv411pScalar(PDST, M); };
    static const Run rgbTo411Ob = [](ColorSpaceConverter& c) { ConvertRgb32ToYuv411pOneBufferScalar(A, M); };
    static const Run rgbToBlock = [](ColorSpaceConverter& c) { ConvertRgb32ToYuv422BlockScalar(PDST, M); };
    static const Run uyvyTo420 = [](ColorSpaceConverter& c) { ConvertUyvyToYuv420pScalar(PDST); };
    static const Run uyvyTo420Ob = [](ColorSpaceConverter& c) { ConvertUyvyToYuv420pOneBufferScalar(A); };
    static const Run uyvyTo422 = [](ColorSpaceConverter& c) { ConvertUyvyToYuv422pScalar(PDST); };
    static const Run uyvyTo422Ob = [](ColorSpaceConverter& c) { ConvertUyvyToYuv422pOneBufferScalar(A); };
    static const Run uyvyToBlock = [](ColorSpaceConverter& c) { ConvertUyvyToYuv422BlockScalar(PDST); };
    static const Run blockToUyvy = [](ColorSpaceConverter& c) { ConvertYuv422BlockToUyvyScalar(PSRC); };
    static const Run uyvyToRgb = [](ColorSpaceConverter& c) { ConvertUyvyToRgb32Scalar(A, c.alphaByte_, M); };
    static const Run yuy2ToRgb = [](ColorSpaceConverter& c) { ConvertYuy2ToRgb32Scalar(A, c.alphaByte_, M); };
    static const Run uyvyToRgb24 = [](ColorSpaceConverter& c) { ConvertUyvyToRgb24Scalar(A, M); };
    static const Run yuy2ToRgb24 = [](ColorSpaceConverter& c) { ConvertYuy2ToRgb24Scalar(A, M); };
    static const Run rgbToUyvy = [](ColorSpaceConverter& c) { ConvertRgb32ToUyvyScalar(A, M); };
    static const Run rgb24ToUyvy = [](ColorSpaceConverter& c) { ConvertRgb24ToUyvyScalar(A, M); };
    static const Run rgb24ToYuy2 = [](ColorSpaceConverter& c) { ConvertRgb24ToYuy2Scalar(A, M); };
    static const Run rgbToYuva = [](ColorSpaceConverter& c) { ConvertRgb32ToYuvaScalar(A, M); };
    static const Run rgbToYuvaPremul = [](ColorSpaceConverter& c) { ConvertRgb32ToYuvaPremulScalar(A, M); };
    static const Run rgbToRgb24 = [](ColorSpaceConverter& c) { ConvertRgb32ToRgb24Scalar(A); };
    static const Run rgb24ToRgb = [](ColorSpaceConverter& c) { ConvertRgb24ToRgb32Scalar(A, c.alphaByte_); };
    static const Run rgb24Copy = [](ColorSpaceConverter& c) {
        CopyByteRows(c.srcPlanes_[0], c.dstPlanes_[0], 3 * c.width_, c.height_, c.srcPitches_[0], c.dstPitches_[0]);
    };
    static const Run uyvaToUyvy = [](ColorSpaceConverter& c) { ConvertUyvaToUyvyScalar(A); };
    static const Run uyvyToUyva = [](ColorSpaceConverter& c) { ConvertUyvyToUyvaScalar(A, c.alphaByte_); };
    static const Run uyvyToYuy2 = [](ColorSpaceConverter& c) { ConvertUyvyToYuy2Scalar(A); };
    static const Run yuy2ToUyvy = [](ColorSpaceConverter& c) { ConvertYuy2ToUyvyScalar(A); };
    static const Run uyvyToYuva = [](ColorSpaceConverter& c) { ConvertUyvyToYuvaScalar(A, c.alphaByte_); };
    static const Run uyvyToYuvaPremul = [](ColorSpaceConverter& c) {
        ConvertUyvyToYuvaPremulScalar(A, c.alphaByte_);
    };
    static const Run uyvyToYuv24 = [](ColorSpaceConverter& c) { ConvertUyvyToYuv24Scalar(A); };
    static const Run yuv24ToUyvy = [](ColorSpaceConverter& c) { ConvertYuv24ToUyvyScalar(A); };
    static const Run uyv24ToUyvy = [](ColorSpaceConverter& c) { ConvertUyv24ToUyvyScalar(A); };
    static const Run shapeRgb = [](ColorSpaceConverter& c) { ShapeRgb32Scalar(A); };
    static const Run unshapeRgb = [](ColorSpaceConverter& c) { UnshapeRgb32Scalar(A); };
    static const Run shapeUyvyAlpha = [](ColorSpaceConverter& c) { ShapeUyvyAlphaScalar(ABOTH); };
    static const Run unshapeUyvyAlpha = [](ColorSpaceConverter& c) { UnshapeUyvyAlphaScalar(ABOTH); };
    static const Run uyvaToUyvyAlpha = [](ColorSpaceConverter& c) { ConvertUyvaToUyvyAlphaScalar(AOUT); };
    static const Run uyvyAlphaToUyva = [](ColorSpaceConverter& c) { ConvertUyvyAlphaToUyvaScalar(AIN); };
    static const Run yuvaToUyvyAlpha = [](ColorSpaceConverter& c) { ConvertYuvaToUyvyAlphaScalar(AOUT); };
    static const Run uyvyAlphaToRgb = [](ColorSpaceConverter& c) { ConvertUyvyAlphaToRgb32Scalar(AIN, M); };
    static const Run uyvyAlphaToRgbPremul = [](ColorSpaceConverter& c) {
        ConvertUyvyAlphaToRgb32PremulScalar(AIN, M);
    };
    static const Run uyvyAlphaPremulToRgb = [](ColorSpaceConverter& c) {
        ConvertUyvyAlphaPremulToRgb32Scalar(AIN, M);
    };
    static const Run uyvyAlphaPremulToYuva = [](ColorSpaceConverter& c) {
        ConvertUyvyAlphaPremulToYuvaScalar(AIN);
    };
    static const Run uyvyAlphaToYuva = [](ColorSpaceConverter& c) { ConvertUyvyAlphaToYuvaScalar(AIN); };
    static const Run uyvyAlphaToYuvaPremul = [](ColorSpaceConverter& c) {
        ConvertUyvyAlphaToYuvaPremulScalar(AIN);
    };
    static const Run rgbToUyvyAlpha = [](ColorSpaceConverter& c) { ConvertRgb32ToUyvyAlphaScalar(AOUT, M); };
    static const Run rgbToUyvyAlphaPremul = [](ColorSpaceConverter& c) {
        ConvertRgb32ToUyvyAlphaPremulScalar(AOUT, M);
    };
    static const Run rgbPremulToUyvyAlpha = [](ColorSpaceConverter& c) {
        ConvertRgb32PremulToUyvyAlphaScalar(AOUT, M);
    };
    // The colour plane, then the whole width of the alpha plane (its last width mod 4 bytes too).
    static const Run uyvyAlphaCopy = [](ColorSpaceConverter& c) {
        copyPairs(c);
        CopyByteRows(c.srcPlanes_[3], c.dstPlanes_[3], c.width_, c.height_, c.srcPitches_[3], c.dstPitches_[3]);
    };
    static const Run uyvyToUyvyAlpha = [](ColorSpaceConverter& c) {
        copyPairs(c);
        FillBytePlane(c.dstPlanes_[3], c.width_, c.height_, c.dstPitches_[3], c.alphaByte_);
    };
#undef A
#undef M
#undef AIN
#undef AOUT
#undef ABOTH
#undef PSRC
#undef PDST
    constexpr uint32_t X = kExtraPlanes;
    static const Row kRows[] = {
        {F::Rgb32, F::Rgb32, 0, kPlane0, copy32, nullptr},
        {F::Uyva, F::Uyva, 0, kPlane0, copy32, nullptr},
        {F::Rgb32Clamped, F::Rgb32Clamped, 0, kPlane0, copy32, nullptr},
        {F::Rgb32StudioClamped, F::Rgb32StudioClamped, 0, kPlane0, copy32, nullptr},
        {F::Rgb32Studio, F::Rgb32Studio, 0, kPlane0, copy32, nullptr},
        {F::Yuva, F::Yuva, 0, kPlane0, copy32, nullptr},
        {F::Rgb32Premul, F::Rgb32Premul, 0, kPlane0, copy32, nullptr},
        {F::UyvaPremul, F::UyvaPremul, 0, kPlane0, copy32, nullptr},
        {F::Uyvy, F::Uyvy, 0, kPlane0, copyPairs, nullptr},
        {F::UyvyAlpha, F::Uyvy, 0, kPlane0, copyPairs, nullptr},
        {F::UyvyAlpha, F::UyvyAlpha, 0, X, uyvyAlphaCopy, nullptr},
        {F::Uyvy, F::UyvyAlpha, 0, X, uyvyToUyvyAlpha, nullptr},
        {F::Rgb24, F::Rgb24, 0, kPlane0, rgb24Copy, nullptr},
        {F::Rgb32, F::Uyva, 3, kPlane0, packed32, nullptr},
        {F::Rgb32Studio, F::Uyva, 2, kPlane0, packed32, nullptr},
        {F::Uyva, F::Rgb32, 4, kPlane0, packed32, nullptr},
        {F::Uyva, F::Rgb32Studio, 1, kPlane0, packed32, nullptr},
        {F::Rgb32Clamped, F::Uyva, 3, kPlane0, packed32Plus, nullptr},
        {F::Rgb32StudioClamped, F::Uyva, 2, kPlane0, packed32Plus, nullptr},
        {F::Yuv420p, F::Rgb32, 4, X | kOneBufferSrc, yuv420ToRgb, yuv420ToRgbOb},
        {F::Yuv420p, F::Rgb32Studio, 1, X | kOneBufferSrc, yuv420ToRgb, yuv420ToRgbOb},
        {F::Yuv420pInterlaced, F::Rgb32, 4, X | kOneBufferSrc, yuv420iToRgb, yuv420iToRgbOb},
        {F::Yuv420pInterlaced, F::Rgb32Studio, 1, X | kOneBufferSrc, yuv420iToRgb, yuv420iToRgbOb},
        {F::Yuv411p, F::Rgb32, 4, X, yuv411ToRgb, nullptr},
        {F::Yuv411p, F::Rgb32Studio, 1, X, yuv411ToRgb, nullptr},
        {F::Rgb32, F::Yuv420p, 3, X | kOneBufferDst, rgbTo420, rgbTo420Ob},
        {F::Rgb32, F::Yuv420pInterlaced, 3, X | kOneBufferDst, rgbTo420i, rgbTo420iOb},
        {F::Rgb32, F::Yuv411p, 3, X | kOneBufferDst, rgbTo411, rgbTo411Ob},
        {F::Rgb32Studio, F::Yuv411p, 2, X | kOneBufferDst, rgbTo411, rgbTo411Ob},
        {F::Rgb32, F::Yuv422Block, 3, X, rgbToBlock, nullptr},
        {F::Rgb32Studio, F::Yuv422Block, 2, X, rgbToBlock, nullptr},
        {F::Uyvy, F::Yuv420p, 0, X | kOneBufferDst, uyvyTo420, uyvyTo420Ob},
        {F::Uyvy, F::Yuv422p, 0, X | kOneBufferDst, uyvyTo422, uyvyTo422Ob},
        {F::Uyvy, F::Yuv422Block, 0, X, uyvyToBlock, nullptr},
        {F::Yuv422Block, F::Uyvy, 0, X, blockToUyvy, nullptr},
        {F::Uyvy, F::Rgb32, 4, kPlane0, uyvyToRgb, nullptr},
        {F::Uyvy, F::Rgb32Studio, 1, kPlane0, uyvyToRgb, nullptr},
        {F::Yuy2, F::Rgb32, 4, kPlane0, yuy2ToRgb, nullptr},
        {F::Yuy2, F::Rgb32Studio, 1, kPlane0, yuy2ToRgb, nullptr},
        {F::Uyvy, F::Rgb24, 4, kPlane0, uyvyToRgb24, nullptr},
        {F::UyvyAlpha, F::Rgb24, 4, kPlane0, uyvyToRgb24, nullptr},
        {F::Yuy2, F::Rgb24, 4, kPlane0, yuy2ToRgb24, nullptr},
        {F::Rgb32, F::Uyvy, 3, kPlane0, rgbToUyvy, nullptr},
        {F::Rgb32Studio, F::Uyvy, 2, kPlane0, rgbToUyvy, nullptr},
        {F::Rgb32Premul, F::Uyvy, 3, kPlane0, rgbToUyvy, nullptr},
        {F::Rgb24, F::Uyvy, 3, kPlane0, rgb24ToUyvy, nullptr},
        {F::Rgb24, F::Yuy2, 3, kPlane0, rgb24ToYuy2, nullptr},
        {F::Rgb32, F::Yuva, 3, kPlane0, rgbToYuva, nullptr},
        {F::Rgb32Premul, F::YuvaPremul, 3, kPlane0, rgbToYuva, nullptr},
        {F::Rgb32, F::YuvaPremul, 3, kPlane0, rgbToYuvaPremul, nullptr},
        {F::Rgb32, F::Rgb24, 0, kPlane0, rgbToRgb24, nullptr},
        {F::Rgb24, F::Rgb32, 0, kPlane0, rgb24ToRgb, nullptr},
        {F::Rgb24, F::Rgb32PremulDesc2, 0, kPlane0, rgb24ToRgb, nullptr},
        {F::Uyva, F::Uyvy, 0, kPlane0, uyvaToUyvy, nullptr},
        {F::Uyvy, F::Uyva, 0, kPlane0, uyvyToUyva, nullptr},
        {F::Uyvy, F::Yuy2, 0, kPlane0, uyvyToYuy2, nullptr},
        {F::Yuy2, F::Uyvy, 0, kPlane0, yuy2ToUyvy, nullptr},
        {F::Uyvy, F::Yuva, 0, kPlane0, uyvyToYuva, nullptr},
        {F::Uyvy, F::YuvaPremul, 0, kPlane0, uyvyToYuvaPremul, nullptr},
        {F::Uyvy, F::Yuv24, 0, kPlane0, uyvyToYuv24, nullptr},
        {F::Yuv24, F::Uyvy, 0, kPlane0, yuv24ToUyvy, nullptr},
        {F::Uyv24, F::Uyvy, 0, kPlane0, uyv24ToUyvy, nullptr},
        {F::Rgb32, F::Rgb32Premul, 0, kPlane0, shapeRgb, nullptr},
        {F::Rgb32Premul, F::Rgb32, 0, kPlane0, unshapeRgb, nullptr},
        {F::UyvyAlpha, F::UyvyAlphaPremul, 0, X, shapeUyvyAlpha, nullptr},
        {F::UyvyAlphaPremul, F::UyvyAlpha, 0, X, unshapeUyvyAlpha, nullptr},
        {F::Uyva, F::UyvyAlpha, 0, X, uyvaToUyvyAlpha, nullptr},
        {F::UyvaPremul, F::UyvyAlphaPremul, 0, X, uyvaToUyvyAlpha, nullptr},
        {F::UyvyAlpha, F::Uyva, 0, X, uyvyAlphaToUyva, nullptr},
        {F::UyvyAlphaPremul, F::UyvaPremul, 0, X, uyvyAlphaToUyva, nullptr},
        {F::Yuva, F::UyvyAlpha, 0, X, yuvaToUyvyAlpha, nullptr},
        {F::UyvyAlpha, F::Rgb32, 4, X, uyvyAlphaToRgb, nullptr},
        {F::UyvyAlpha, F::Rgb32Studio, 1, X, uyvyAlphaToRgb, nullptr},
        {F::UyvyAlpha, F::Rgb32Premul, 4, X, uyvyAlphaToRgbPremul, nullptr},
        {F::UyvyAlphaPremul, F::Rgb32, 4, X, uyvyAlphaPremulToRgb, nullptr},
        {F::UyvyAlphaPremul, F::Rgb32Studio, 1, X, uyvyAlphaPremulToRgb, nullptr},
        {F::UyvyAlphaPremul, F::Yuva, 0, X, uyvyAlphaPremulToYuva, nullptr},
        {F::UyvyAlpha, F::Yuva, 0, X, uyvyAlphaToYuva, nullptr},
        {F::UyvyAlphaPremul, F::YuvaPremul, 0, X, uyvyAlphaToYuva, nullptr},
        {F::UyvyAlpha, F::YuvaPremul, 0, X, uyvyAlphaToYuvaPremul, nullptr},
        {F::Rgb32, F::UyvyAlpha, 3, X, rgbToUyvyAlpha, nullptr},
        {F::Rgb32Studio, F::UyvyAlpha, 2, X, rgbToUyvyAlpha, nullptr},
        {F::Rgb32, F::UyvyAlphaPremul, 3, X, rgbToUyvyAlphaPremul, nullptr},
        {F::Rgb32Studio, F::UyvyAlphaPremul, 2, X, rgbToUyvyAlphaPremul, nullptr},
        {F::Rgb32Premul, F::UyvyAlpha, 3, X, rgbPremulToUyvyAlpha, nullptr},
    };

    if (!srcPlanes_[0] || !dstPlanes_[0]) return kMissingImageOrPlane;
    if (width_ & 0x80000000u) return kImagesDisagree;
    const Row* row = nullptr;
    for (const Row& r : kRows)
        if (r.s == srcFormat_ && r.d == dstFormat_) {
            row = &r;
            break;
        }
    if (!row) return kUnsupportedPair;
    const bool useOneBuffer = oneBuffer_ && row->oneBuffer;
    // The raw-pointer form sets plane 0 only: pairs that need other planes are refused there.
    if (oneBuffer_ && !useOneBuffer && (row->flags & kExtraPlanes)) return kUnsupportedPair;
    // One-buffer layouts place the chroma planes after the Y plane: a negative pitch on the planar
    // side would run the Y rows out of the buffer.
    if (useOneBuffer && (((row->flags & kOneBufferSrc) && srcPitches_[0] < 0) ||
                         ((row->flags & kOneBufferDst) && dstPitches_[0] < 0)))
        return kUnsupportedPacking;
    // A plus function outside 0..6 converts nothing, and says so.
    if (row->run == packed32Plus && plusFunction_ > 6) return kMissingSseOrBadPlus;
    TakeDefaultMatrix(row->type, true);
    (useOneBuffer ? row->oneBuffer : row->run)(*this);
    return kSuccess;
}

}  // namespace Oru
