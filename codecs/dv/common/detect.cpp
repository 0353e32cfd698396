// Stream type detection from the DIF header of a frame.
#include "codecs/dv/common/detect.h"

#include <cstring>

namespace dvc {

uint8_t DetectDvFormat(const uint8_t* frame, uint32_t* bytes) {
    const uint32_t avail = *bytes;
    if (!frame || avail < 120000) return DVC_TYPE_DETECT;
    auto word = [frame](uint32_t off) {
        uint32_t w;
        std::memcpy(&w, frame + off, 4);
        return w & 0xBFFFFFF0u;
    };
    const uint32_t h = word(0);
    uint8_t result;
    uint32_t size;
    if (h == 0xBF000710u) {
        result = DVC_TYPE_DV625;
        size = 144000;
    } else if (h == 0x3F000710u) {
        result = DVC_TYPE_DV525;
        size = 120000;
    } else {
        return DVC_TYPE_DETECT;
    }
    if (avail < size) return DVC_TYPE_DETECT;
    if (avail >= 2 * size) {
        uint32_t w = word(size);
        if (w != h && (w == 0xBF000F10u || w == 0x3F000F10u)) size *= 2;
    }
    if (avail >= 2 * size) {
        uint32_t w = word(size);
        if (w != h && (w == 0xBF000310u || w == 0x3F000310u)) size *= 2;
    }
    if (frame[4] & 1) {
        switch (size) {
        case 120000: result = DVC_TYPE_DVCPRO25_525; break;
        case 144000: result = DVC_TYPE_DVCPRO25_625; break;
        case 240000: result = DVC_TYPE_DVCPRO50_525; break;
        case 288000: result = DVC_TYPE_DVCPRO50_625; break;
        case 576000: result = DVC_TYPE_HD1080_50; break;
        case 480000: result = (frame[451] & 0x1F) == 0x18 ? DVC_TYPE_HD720 : DVC_TYPE_HD1080_60; break;
        default: result = DVC_TYPE_DETECT; break;
        }
    }
    *bytes = size;
    return result;
}

}  // namespace dvc
