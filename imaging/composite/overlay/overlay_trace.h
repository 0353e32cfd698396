// The overlay renderer's debug trace. Its calls stand behind MIVO_OVERLAY_TRACE (off by default):
// in a normal build no message is ever formatted. With the switch on, each message is formatted
// printf-style into one shared 2048-byte buffer (longer text is cut) and written to the debugger
// output whole, one caller at a time.
#pragma once

namespace overlay {

// `level` is not used (2 for most errors, 4 otherwise).
void OverlayTrace(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace overlay

#if defined(MIVO_OVERLAY_TRACE) && MIVO_OVERLAY_TRACE
#define OVERLAY_TRACE(...) ::overlay::OverlayTrace(__VA_ARGS__)
#else
#define OVERLAY_TRACE(...) \
    do {                   \
    } while (0)
#endif
