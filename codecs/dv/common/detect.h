// Stream type detection of the DV decoder.
#pragma once

#include <cstdint>

#include "codecs/dv/common/dvc_api.h"

namespace dvc {

// Detects the stream type from a DV frame with *bytes available; writes the frame size to *bytes.
// Returns DVC_TYPE_DETECT (2) when nothing fits.
uint8_t DetectDvFormat(const uint8_t* frame, uint32_t* bytes);

}  // namespace dvc
