/*
 * Picks the instruction level for the overlay's kernels and offers a copy and a fill that go
 * through the processor object, or through memcpy when it is null.
 */
#include "imaging/composite/overlay/overlay_processor.h"

#include <atomic>
#include <cstring>

#include "imaging/model/processor_info.h"

namespace overlay {

namespace {
std::atomic<CProcessorInfo* (*)()> g_source{nullptr};
}

CProcessorInfo* GetOverlayProcessorInfo() {
    // Loaded once into a local, so a store from another thread between the test and the call
    // cannot turn it null.
    CProcessorInfo* (*source)() = g_source.load();
    return source ? source() : CProcessorInfo::GetInstance();
}

void SetOverlayProcessorInfoSourceForTesting(CProcessorInfo* (*source)()) { g_source.store(source); }

win32::CpuLevel OverlayCpuLevel(const CProcessorInfo* info) {
    if (!info) return win32::CpuLevel::Scalar;
    if (info->IsSSE2usable()) return win32::CpuLevel::Sse2;
    if (info->IsSSEusable()) return win32::CpuLevel::Sse;
    if (info->IsMMXusable()) return win32::CpuLevel::Isse;
    return win32::CpuLevel::Scalar;
}

win32::CpuLevel OverlayCpuLevel() { return OverlayCpuLevel(CProcessorInfo::GetInstance()); }

void CopyBytes(const CProcessorInfo* info, void* destination, const void* source, int32_t n) {
    // A negative n would become a huge size_t in the memcpy below.
    if (n <= 0) return;
    if (info) info->FastCopy(destination, source, n);
    else std::memcpy(destination, source, static_cast<size_t>(n));
}

void FillWords(const CProcessorInfo* info, void* destination, uint32_t value, uint32_t count) {
    if (info) {
        info->FastFill32(destination, value, count);
        return;
    }
    // Word by word through memcpy, because the destination may not be aligned for a uint32_t.
    auto* d = static_cast<uint8_t*>(destination);
    for (uint32_t i = 0; i < count; ++i) std::memcpy(d + 4 * i, &value, 4);
}

}  // namespace overlay
