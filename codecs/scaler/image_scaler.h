// CImageScaler: the object behind an ISclCreate handle. It keeps the last source and destination
// records, the quality and low-pass flag, four tap lists (horizontal and vertical, luma and chroma)
// and one work buffer holding the accumulator line and every tap row, so that scaling a picture
// allocates nothing while the geometry stays the same.
#pragma once

#include <cstdint>
#include <utility>

#include "codecs/scaler/line_routines.h"
#include "codecs/scaler/resample_kernel.h"
#include "platform/dshow/picture_desc.h"

namespace iscl {

inline constexpr uint32_t kScalerMagic = 0x92857364u;

// Same geometry for the scaler: width, height, format, layout and whether interlaced.
bool SameGeometry(const PictureDesc& a, const PictureDesc& b);

// Formats the scaler accepts: 4, 5, 6, 7, 8, 11, 17, 18.
bool ScalableFormat(int32_t format);
// Whether every plane of both pictures has something to scale: at least one sample across (one pixel pair of
// packed 4:2:2) and one line down, and one line in each field of an interlaced source. Heights of either sign.
bool ScalableSizes(const PictureDesc& src, const PictureDesc& dst);

class CImageScaler {
public:
    CImageScaler();
    ~CImageScaler();
    CImageScaler(const CImageScaler&) = delete;
    CImageScaler& operator=(const CImageScaler&) = delete;

    HRESULT Init(const PictureDesc* src, const PictureDesc* dst, int32_t quality, bool lowPass);
    HRESULT Do(const PictureDesc& src, const PictureDesc& dst);
    void Close();

    // Plane drivers, public for tests of field handling.
    HRESULT ScalePlane(const PictureDesc& src, const PictureDesc& dst, const TapList& h, const TapList& v);
    HRESULT ApplyPlane(const PictureDesc& src, const PictureDesc& dst, const TapList& h, const TapList& v);
    HRESULT DeinterlacePlane(const PictureDesc& src, const PictureDesc& dst, const TapList& h, const TapList& v);

    uint32_t magic = kScalerMagic;
    PictureDesc source;
    PictureDesc destination;
    int32_t quality = 20000;
    bool needsInit = true;
    bool lowPass = false;
    int32_t mode = 0;  // 0 scaling, 1 deinterlacing
    int32_t kernelQuality = 20000;
    const LineRoutineSet* lumaRoutines = nullptr;
    const LineRoutineSet* chromaRoutines = nullptr;
    uint8_t* work = nullptr;
    int64_t workSize = 0;
    int16_t* accumulator = nullptr;
    TapList vLuma, hLuma, vChroma, hChroma;
    int32_t rebuilds = 0;  // tap-list builds so far: lets tests see that a call rebuilt nothing

private:
    bool built_ = false;  // the tables match the stored records
    HRESULT SelectLineRoutines();
    void ChooseKernels(int32_t q, bool lp, bool hUp, bool vUp);
    HRESULT PrepareBuffers();
    std::pair<int32_t, int32_t> VerticalCounts(int32_t srcHeight, int32_t dstHeight) const;
    int32_t AccumulatorBytes() const;
    void ClearAccumulator(int32_t bytes);
    template <typename LineOf>
    void AccumulateRow(const TapRowRef& row, int32_t width, LineOf&& lineOf);
    void InterpolateRow(const PictureDesc& field, const TapRowRef& row, int32_t width);
    void BlendOutput(const uint8_t* src, uint8_t* dst, int32_t width);
};

}  // namespace iscl
