// A scaling library that only remembers what the filters ask of it: the last ISclInit's descriptions,
// quality and low-pass flag, and how many initialisations and pictures there were. Every call succeeds.
#include <cstdint>

#include "platform/dshow/picture_desc.h"

#define SPY_EXPORT extern "C" __attribute__((visibility("default")))

struct IsclSpyRecord {
    PictureDesc source, destination;
    int32_t quality, lowPass;
    int32_t inits, pictures;
};

namespace {
IsclSpyRecord g_record;
int g_handle;
}  // namespace

SPY_EXPORT void* ISclCreate() { return &g_handle; }
SPY_EXPORT int32_t ISclClose(void*) { return 1; }
SPY_EXPORT int32_t ISclCheck(void*, const PictureDesc*, const PictureDesc*, int32_t, int32_t*) { return 0; }
SPY_EXPORT int32_t ISclInit(void*, const PictureDesc* src, const PictureDesc* dst, int32_t quality, int32_t lowPass) {
    g_record.source = *src;
    g_record.destination = *dst;
    g_record.quality = quality;
    g_record.lowPass = lowPass;
    ++g_record.inits;
    return 0;
}
SPY_EXPORT int32_t ISclDo(void*, const PictureDesc*, const PictureDesc*) {
    ++g_record.pictures;
    return 0;
}
SPY_EXPORT const IsclSpyRecord* IsclSpy() { return &g_record; }
