#include "codecs/dv/common/cpu_features.h"

#include "platform/win32/cpu.h"

namespace dvc {

namespace {
// One per library: the common code is linked statically into each DV library with hidden symbols.
uint32_t g_cpuMask = 0;
}  // namespace

uint32_t MaskFromCpuInfo(const win32::CpuInfo& cpu) {
    // x86-64 always has CPUID. Without standard leaves nothing else is read, extended ones neither.
    uint32_t mask = DVC_CPU_ID | DVC_CPU_ID2;
    if (cpu.maxLeaf == 0) return mask;
    if (cpu.mmx) mask |= DVC_CPU_MMX;
    if (cpu.isse) mask |= DVC_CPU_ISSE;  // SSE or the AMD MMX extensions
    if (cpu.sse) mask |= DVC_CPU_SSE;
    if (cpu.sse2) mask |= DVC_CPU_SSE2;
    if (cpu.amd3dNow) mask |= DVC_CPU_3DNOW;
    if (cpu.ext3dnow) mask |= DVC_CPU_3DNOW_EXT;
    return mask;
}

uint32_t ReadCpuid() {
    g_cpuMask = MaskFromCpuInfo(win32::GetCpuInfo());
    return g_cpuMask;
}

int ProbeOsSse() { return win32::GetCpuInfo().osSavesSse ? 1 : 0; }

uint32_t GetCpuFeatures() {
    ReadCpuid();
    if (!ProbeOsSse()) g_cpuMask &= ~uint32_t(DVC_CPU_SSE | DVC_CPU_SSE2);
    return g_cpuMask;
}

uint32_t CpuFeatureMask() { return g_cpuMask; }

win32::CpuLevel KernelLevelOf(uint32_t mask) {
    using win32::CpuLevel;
    if (mask & DVC_CPU_SSE2) return CpuLevel::Sse2;
    if (mask & DVC_CPU_SSE) return CpuLevel::Sse;
    if (mask & DVC_CPU_ISSE) return CpuLevel::Isse;
    if (mask & DVC_CPU_MMX) return CpuLevel::Mmx;
    return CpuLevel::Scalar;
}

}  // namespace dvc
