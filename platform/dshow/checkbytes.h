// What a file's first bytes say it holds, as a MEDIATYPE_Stream subtype.
#pragma once

#include <cstddef>

#include "platform/win32/types.h"

namespace dshow {
// MPEG-1 system, MPEG-2 program and transport streams, MPEG video, AVI, WAVE, MPEG audio, AC-3;
// GUID_NULL when none of them.
GUID SubtypeFromCheckBytes(const BYTE* p, size_t n);
}  // namespace dshow
