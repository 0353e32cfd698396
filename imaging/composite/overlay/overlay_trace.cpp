/*
 * Formats each message into a static buffer and passes it to the debugger before the lock is
 * released, so one caller cannot overwrite another's text.
 */
#include "imaging/composite/overlay/overlay_trace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/win32/kernel.h"

namespace overlay {

namespace {
std::mutex g_traceLock;
char g_traceBuffer[2048];
}  // namespace

void OverlayTrace(int, const char* format, ...) {
    std::lock_guard<std::mutex> lock(g_traceLock);
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_traceBuffer, sizeof g_traceBuffer, format, args);
    va_end(args);
    OutputDebugStringA(g_traceBuffer);
}

}  // namespace overlay
