// Small helpers shared by the graph layer's sources.
#pragma once

#include "platform/win32/types.h"

namespace graphutil {

// An object's address as the trace prints it ("%x": the low 32 bits).
DWORD Addr(const void* p);

}  // namespace graphutil
