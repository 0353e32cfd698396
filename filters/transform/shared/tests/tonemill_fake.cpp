// A colour-conversion library for the search tests: CSConvert answers 42 (the bare variant has no
// CSConvert at all), CSCFrameSize answers 7.
#include <cstdint>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef TONEMILL_FAKE_BARE
FAKE_EXPORT int32_t CSConvert(const void*, const void*, int32_t) { return 42; }
#endif
FAKE_EXPORT int32_t CSCFrameSize(void*, int32_t*) { return 7; }
