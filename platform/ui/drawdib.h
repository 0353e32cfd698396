// DrawDib sessions. Nothing here draws through them; a session is a handle to open and close.
#pragma once

#include "platform/ui/gdi.h"

using HDRAWDIB = struct HDRAWDIB__*;

HDRAWDIB DrawDibOpen();
// FALSE for a handle that is not open.
BOOL DrawDibClose(HDRAWDIB dd);
