// The MPEG Encoder's engine set-up on its own, for whoever must encode exactly as the encoder does (the convert
// bench's peer) without the filter's declarations.
#pragma once

#include "platform/win32/types.h"

struct AVCodecContext;

// libavcodec's MPEG-1 or MPEG-2 video engine set up for the MPEG Encoder's settings (its 14 values by id) and a
// picture size, not yet opened; null when there is none.
AVCodecContext* MpegEngineFor(const LONG* settings, int width, int height);
