// The exported entry of the base colour corrector and its 38-byte parameter record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/model/cpu_capabilities.h"
#include "imaging/model/image_view.h"

namespace Oru::BaseCC {

// The 38-byte parameter record; for every value 0 leaves the property unchanged.
#pragma pack(push, 2)
struct tagBASECOLORCORRINFO {
    uint32_t size;  // bytes of the record the caller filled; at least 38
    uint16_t flags;  // bit 0 video range, bit 1 luma clipping, bit 2 narrow chroma
    int16_t brightness;
    int16_t contrast;
    int16_t lumaWhite;
    int16_t lumaGamma;
    int16_t lumaBlack;
    int16_t hue;
    int16_t saturation;
    int16_t redWhite;
    int16_t redGamma;
    int16_t redBlack;
    int16_t greenWhite;
    int16_t greenGamma;
    int16_t greenBlack;
    int16_t blueWhite;
    int16_t blueGamma;
    int16_t blueBlack;
};
#pragma pack(pop)
static_assert(sizeof(tagBASECOLORCORRINFO) == 38);
static_assert(offsetof(tagBASECOLORCORRINFO, flags) == 4);
static_assert(offsetof(tagBASECOLORCORRINFO, brightness) == 6);
static_assert(offsetof(tagBASECOLORCORRINFO, contrast) == 8);
static_assert(offsetof(tagBASECOLORCORRINFO, lumaWhite) == 10);
static_assert(offsetof(tagBASECOLORCORRINFO, lumaGamma) == 12);
static_assert(offsetof(tagBASECOLORCORRINFO, lumaBlack) == 14);
static_assert(offsetof(tagBASECOLORCORRINFO, hue) == 16);
static_assert(offsetof(tagBASECOLORCORRINFO, saturation) == 18);
static_assert(offsetof(tagBASECOLORCORRINFO, redWhite) == 20);
static_assert(offsetof(tagBASECOLORCORRINFO, redGamma) == 22);
static_assert(offsetof(tagBASECOLORCORRINFO, redBlack) == 24);
static_assert(offsetof(tagBASECOLORCORRINFO, greenWhite) == 26);
static_assert(offsetof(tagBASECOLORCORRINFO, greenGamma) == 28);
static_assert(offsetof(tagBASECOLORCORRINFO, greenBlack) == 30);
static_assert(offsetof(tagBASECOLORCORRINFO, blueWhite) == 32);
static_assert(offsetof(tagBASECOLORCORRINFO, blueGamma) == 34);
static_assert(offsetof(tagBASECOLORCORRINFO, blueBlack) == 36);

}  // namespace Oru::BaseCC

namespace Oru::BaseCC {

class BaseColorCorrection {
public:
    // Corrects the source picture (YCrCb 4:2:2 or 4:2:2:4, one interleaved Cb Y0 Cr Y1 plane) into
    // the destination, whole images as they lie in memory. 0 done (also for a neutral record, which
    // leaves the destination untouched); 1 missing picture or memory, a pitch too small, a failed
    // set-up or any exception; 4 size under 38, a picture of another kind, or a source wider or
    // higher than the destination; 72 no processor information; 98 a source field of interest that
    // is neither the frame nor a spatial field. The style is not used.
    int32_t Do(ImageView& source, ImageView& destination, const tagBASECOLORCORRINFO& info, ProcessingStyleEnum style);
};

}  // namespace Oru::BaseCC
