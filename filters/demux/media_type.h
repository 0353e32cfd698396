// The DirectShow media type that describes one stream, built from its StreamInfo record.
#pragma once

#include "filters/demux/stream.h"
#include "platform/dshow/mediatypes.h"

namespace demux {

// Fills `mt`; the format block comes from CoTaskMemAlloc and belongs to the caller.
HRESULT StreamMediaType(const StreamInfo& info, AM_MEDIA_TYPE* mt);

}  // namespace demux
