// Frame preparation: the preamble of every command 3 of both DV libraries.
#pragma once

#include <cstdint>

#include "codecs/dv/common/dvc_api.h"

namespace dvc {

// Plane pointers, quality, cursor and macroblock addresses.
// 0 or DVC_E_ALLOC, DVC_E_NULL, DVC_E_NOCONTEXT, DVC_E_TYPE.
int32_t PrepareFrame(DVC_Params* params);

}  // namespace dvc
