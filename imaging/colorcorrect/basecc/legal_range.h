// The legal-range stage: holds luma to 16..235 and chroma to 16..240 (luma clip), or chroma to
// 44..212 (narrow chroma, luma untouched unless the luma clip is on too). It takes packed 4:2:2,
// packed pixels of three or four bytes (byte 0 luma, bytes 1 and 2 chroma; layout code 16) and
// three planes.
#pragma once

#include <cstdint>

#include "imaging/colorcorrect/basecc/stage.h"

namespace BaseCC {

class CLegalRange : public CStage {
public:
    CLegalRange() = default;

    // ProcessPlanes with the second and third planes of both sides null.
    int32_t Process(const OverlayImageRecord* dstRecord, uint8_t* dst, const OverlayImageRecord* srcRecord,
                    const uint8_t* src, uint32_t fieldMode) override;
    // buildNow has no effect: the clamps are always computed directly.
    virtual int32_t Setup(bool clipA, bool clipB, bool buildNow, bool videoRange);
    virtual bool IsNeutral() const;
    virtual bool IsSame(bool clipA, bool clipB) const;
    virtual int32_t ProcessPlanar(const OverlayImageRecord* dstRecord, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                                  const OverlayImageRecord* srcRecord, const uint8_t* srcY, const uint8_t* srcCb,
                                  const uint8_t* srcCr, uint32_t fieldMode);
    // The kernels: they check nothing and answer 0. Planar chroma planes step by their side's
    // chroma pitch; everything else by the record's pitch.
    virtual int32_t ClipLumaPlane(const OverlayImageRecord* dstRecord, uint8_t* dstY,
                                  const OverlayImageRecord* srcRecord, const uint8_t* srcY, uint32_t fieldMode);
    virtual int32_t ClipChromaPlanes(const OverlayImageRecord* dstRecord, uint8_t* dstCb, uint8_t* dstCr,
                                     const OverlayImageRecord* srcRecord, const uint8_t* srcCb, const uint8_t* srcCr,
                                     uint32_t fieldMode);
    virtual int32_t ClipPlanarTo422(const OverlayImageRecord* dstRecord, uint8_t* dst,
                                    const OverlayImageRecord* srcRecord, const uint8_t* srcY, const uint8_t* srcCb,
                                    const uint8_t* srcCr, uint32_t fieldMode);
    virtual int32_t Clip422(const OverlayImageRecord* dstRecord, uint8_t* dst0, uint8_t* dst1, uint8_t* dst2,
                            const OverlayImageRecord* srcRecord, const uint8_t* src0, const uint8_t* src1,
                            const uint8_t* src2, uint32_t fieldMode);
    virtual int32_t Clip444(const OverlayImageRecord* dstRecord, uint8_t* dst, const OverlayImageRecord* srcRecord,
                            const uint8_t* src, uint32_t fieldMode);

    // The dispatcher by the two records' layouts.
    int32_t ProcessPlanes(const OverlayImageRecord* dstRecord, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                          const OverlayImageRecord* srcRecord, const uint8_t* srcY, const uint8_t* srcCb,
                          const uint8_t* srcCr, uint32_t fieldMode);

    // Limits in force, as 4-byte patterns in the order Cb, Y0, Cr, Y1.
    uint32_t LowLimits() const;
    uint32_t HighLimits() const;
    bool ClipsLuma() const { return lumaClip_; }

private:
    bool lumaClip_ = false;
    bool chromaNarrow_ = false;
};

}  // namespace BaseCC
