#include "outside/oxelutil/oxelutil.h"

#include <cstring>

#include "platform/win32/cpu.h"

extern "C" {

__attribute__((visibility("default"))) int32_t oxelGetCPULevel() {
    const win32::CpuInfo& cpu = win32::GetCpuInfo();
    if (cpu.sse2) return 5;
    if (cpu.sse) return 4;
    if (cpu.isse) return 3;
    if (cpu.mmx) return cpu.amd3dNow ? 2 : 1;  // plain 3DNow! without the integer extensions: 2
    return 0;
}

__attribute__((visibility("default"))) void oxelmemset(void* dst, uint32_t value, uint32_t count) {
    auto* p = static_cast<unsigned char*>(dst);
    if (value == 0) {  // the common case (clearing lines): the library fill is fastest
        std::memset(p, 0, 4 * static_cast<size_t>(count));
        return;
    }
    // Word stores through memcpy: the destination need not be 4-byte aligned.
    for (uint32_t i = 0; i < count; ++i) std::memcpy(p + 4 * static_cast<size_t>(i), &value, 4);
}

__attribute__((visibility("default"))) void oxelmemcpy(void* dst, const void* src, uint32_t bytes) {
    if (bytes) std::memcpy(dst, src, bytes);
}

}
