// The DV encoder library oxelDVcd: one exported entry point.
//
//   int32_t DVC_Encode(uint32_t command, uint32_t propertyId, DVC_Params* params);
//
// Commands, properties, types, formats and result codes are in codecs/dv/common/dvc_api.h.
// Command 3 reads one picture from `input` (format and layout in force; `pictureBytes` or more
// at the stride in force) and writes one whole DV frame to `output` (property 2: 120000, 144000,
// 240000 or 288000 bytes). Audio DIF block bodies other than block 0 of each sequence are left
// as the caller's buffer held them.
#pragma once

#include <cstdint>

#include "codecs/dv/common/dvc_api.h"

#define DVC_EXPORT __attribute__((visibility("default")))

extern "C" DVC_EXPORT int32_t DVC_Encode(uint32_t command, uint32_t propertyId, DVC_Params* params);
