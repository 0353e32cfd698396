// The base colour corrector's engine: turns a parameter record into stage set-ups and runs the
// active stages in a fixed order over an interleaved 4:2:2 picture, through a 16-byte aligned
// working picture when the destination's lines are not.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/colorcorrect/basecc/base_color_correction.h"
#include "imaging/colorcorrect/basecc/channel_levels.h"
#include "imaging/colorcorrect/basecc/chroma_stages.h"
#include "imaging/colorcorrect/basecc/legal_range.h"
#include "imaging/colorcorrect/basecc/luma_stages.h"
#include "imaging/colorcorrect/basecc/yuv422_packer.h"

namespace BaseCC {

using Oru::BaseCC::tagBASECOLORCORRINFO;

class CColorCorrector {
public:
    CColorCorrector();
    CColorCorrector(const CColorCorrector&) = delete;
    CColorCorrector& operator=(const CColorCorrector&) = delete;
    virtual ~CColorCorrector() = default;

    // True when bytes 4..37 of the record (those within `size`) are all 0.
    virtual bool IsIdentity(const tagBASECOLORCORRINFO& info);
    virtual void* Allocate(uint32_t bytes);
    virtual void Release(void* block);
    virtual int32_t Unpack(const OverlayImageRecord* record, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                           const uint8_t* src, int32_t srcPitch, uint32_t fieldMode);
    virtual int32_t Pack(uint8_t* dst, int32_t dstPitch, const OverlayImageRecord* record, const uint8_t* srcY,
                         const uint8_t* srcCb, const uint8_t* srcCr, uint32_t fieldMode);
    // Both records one packed 4:2:2 plane (layout 512, 16 bits a pixel), else 0x8000001C; no stage
    // active: 0x80000008. The stages cover the source's width and height; the rest of a larger
    // destination keeps its bytes. The further pointers are not used. May throw std::bad_alloc.
    virtual int32_t Process(const OverlayImageRecord* dstRecord, uint8_t* dst, uint8_t* dst1, uint8_t* dst2,
                            const OverlayImageRecord* srcRecord, const uint8_t* src, const uint8_t* src1,
                            const uint8_t* src2, int32_t fieldMode);
    // Three planes described by one record (luma pitch at 132, chroma pitch at 136): the single
    // stages chained as in Process (the first to touch a plane reads the source, later ones work on
    // the destination), planes no stage wrote copied. 0x80000003 for a chroma pitch below
    // (width + 1) / 2 or a luma pitch below the width.
    virtual int32_t ProcessPlanes(const OverlayImageRecord* record, uint8_t* dstY, uint8_t* dstCb, uint8_t* dstCr,
                                  const uint8_t* srcY, const uint8_t* srcCb, const uint8_t* srcCr, int32_t fieldMode);
    virtual int32_t SetupAndProcess(const tagBASECOLORCORRINFO& info, const OverlayImageRecord* record, uint8_t* dst,
                                    const uint8_t* src, int32_t fieldMode);
    virtual int32_t SetupSeparate(const tagBASECOLORCORRINFO& info, bool buildNow);
    virtual int32_t Setup(const tagBASECOLORCORRINFO& info, bool buildNow);
    virtual bool IsSetUp() const { return setUp_; }

    // The working picture back into the destination: 2 x width + (width & 1) bytes a line.
    int32_t CopyBack(const OverlayImageRecord* dstRecord, uint8_t* dst, const OverlayImageRecord* tmpRecord,
                     const uint8_t* tmp, int32_t fieldMode);

protected:
    // The active stages in collection order (legal range first, combined luma last); Process runs
    // them from the last to the first. Tests put recording stages here.
    virtual size_t CollectActiveStages(CStage* (&stages)[14]);

private:
    int32_t SetupStages(const tagBASECOLORCORRINFO& info, bool buildNow, bool combine);

    bool setUp_ = false;
    bool buildNow_ = false;
    bool videoRange_ = false;
    bool lumaClipping_ = false;
    bool narrowChroma_ = false;
    tagBASECOLORCORRINFO record_{};
    CYuv422Packer packer_;

public:
    CLumaLevels lumaLevels;
    CBrightnessContrast brightnessContrast;
    CLumaLevelsBrightnessContrast combinedLuma;
    CHue hue;
    CSaturation saturation;
    CHueSaturation hueSaturation;
    CLegalRange legalRange;
    CChannelLevels1 red;
    CChannelLevels2 green;
    CChannelLevels3 blue;
    CChannelLevels12 redGreen;
    CChannelLevels13 redBlue;
    CChannelLevels23 greenBlue;
    CChannelLevels123 allLevels;
};

}  // namespace BaseCC
