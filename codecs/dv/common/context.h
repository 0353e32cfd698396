// The per-stream context of both DV libraries: allocation, the picture format and layout in force,
// the stride rule, and the properties the decoder and the encoder take alike.
#pragma once

#include <cstdint>

#include "codecs/dv/common/dvc_api.h"

namespace dvc {

// Allocates a context in its just-opened state (both tables empty). nullptr on failure.
DVC_Context* AllocateContext();
// Frees the context and its macroblock tables.
void FreeContext(DVC_Context* ctx);

// Format and layout in force for the record (native pair while the stored format is 0).
int32_t FormatInForce(const DVC_Params* params, const DVC_Context* ctx);
int32_t LayoutInForce(const DVC_Params* params, const DVC_Context* ctx);

// Stride rule: 0, DVC_E_NULL or DVC_E_COMMAND (unknown format; stride = width / divisor).
int32_t ComputeStride(DVC_Params* params);

// Property changes the decoder and the encoder take alike: stride, bottom-up, line shift and the
// divisor (1, 2, 4, up to `maxDivisor`). A change marks the tables stale and recomputes the stride.
// Returns false for any other property, leaving *rc untouched.
bool SetSharedProperty(DVC_Params* params, DVC_Context* ctx, uint32_t prop, int32_t maxDivisor, int32_t* rc);

}  // namespace dvc
