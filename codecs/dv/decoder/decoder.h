// Decoder internals: frame drivers, DC-only pictures and library attach/detach.
#pragma once

#include <cstdint>

#include "codecs/dv/common/dvc_api.h"
#include "platform/win32/cpu.h"

namespace dvc {

// Runs the stream type's frame driver after frame preparation; 1 or an error.
int32_t DecodeFrame(DVC_Params* params);

// DC-only pictures: types 3 and 4 (twoChannel from `value`), and the HD types at divisor 8.
int32_t DecodeDcOnly(DVC_Params* params, bool twoChannel);
void ReleaseDcTables();

// Kernel level used for this frame, from the processor feature mask.
win32::CpuLevel KernelLevel();

// Process attach and detach of the decoder library.
void AttachDecoder();
void DetachDecoder();

}  // namespace dvc
