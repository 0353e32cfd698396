// The DV decoder library oxelDVdc: one exported entry point.
//
//   int32_t DVC_Decode(uint32_t command, uint32_t propertyId, DVC_Params* params);
//
// Commands, properties, types, formats and result codes are in codecs/dv/common/dvc_api.h.
// Command 3 reads one whole DV frame of the stream type from `input` (120000, 144000, 240000,
// 288000 or 480000 bytes; see DvFrameBytes): a caller holding a shorter sample must pad it to the
// frame size first, since the record carries no input length.
#pragma once

#include <cstdint>

#include "codecs/dv/common/dvc_api.h"

#define DVC_EXPORT __attribute__((visibility("default")))

extern "C" DVC_EXPORT int32_t DVC_Decode(uint32_t command, uint32_t propertyId, DVC_Params* params);

namespace dvc {

// The dispatcher behind DVC_Decode.
int32_t DecodeCommand(uint32_t command, uint32_t property, DVC_Params* params);

// Bytes of one DV frame that command 3 reads for a stream type (DC-only types: the largest frame
// they may be given), 0 for types without frames.
constexpr uint32_t DvFrameBytes(uint8_t type) {
    switch (type) {
    case 0:
    case 5: return 120000;
    case 1:
    case 6: return 144000;
    case 3: return 240000;
    case 4: return 288000;
    case 7: return 288000;
    case 8: return 240000;
    case 9: return 576000;
    case 10:
    case 11: return 480000;
    default: return 0;
    }
}

}  // namespace dvc
