#include "codecs/dv/common/cpu_features.h"

#include <xmmintrin.h>

#include "platform/win32/cpu.h"

namespace dvc {

namespace {
// One per library: the common code is linked statically into each DV library with hidden symbols.
uint32_t g_cpuMask = 0;
}  // namespace

uint32_t MaskFromCpuid(uint32_t maxLeaf, uint32_t leaf1Edx, uint32_t maxExtLeaf, uint32_t ext1Edx) {
    uint32_t mask = DVC_CPU_ID | DVC_CPU_ID2;
    if (maxLeaf == 0) return mask;
    if (leaf1Edx & (1u << 23)) mask |= DVC_CPU_MMX;
    if (leaf1Edx & (1u << 25)) mask |= DVC_CPU_ISSE | DVC_CPU_SSE;
    if (leaf1Edx & (1u << 26)) mask |= DVC_CPU_SSE2;
    if (maxExtLeaf < 0x80000001u) return mask;
    if (ext1Edx & (1u << 31)) mask |= DVC_CPU_3DNOW;
    if (ext1Edx & (1u << 30)) mask |= DVC_CPU_3DNOW_EXT;
    if (ext1Edx & (1u << 22)) mask |= DVC_CPU_ISSE;
    return mask;
}

uint32_t ReadCpuid() {
    // x86-64 always has CPUID; the flags-register probe of 32-bit processors is not needed.
    uint32_t r0[4], r1[4] = {0, 0, 0, 0}, e0[4] = {0, 0, 0, 0}, e1[4] = {0, 0, 0, 0};
    win32::Cpuid(0, r0);
    if (r0[0] != 0) win32::Cpuid(1, r1);
    win32::Cpuid(0x80000000u, e0);
    if (e0[0] >= 0x80000001u) win32::Cpuid(0x80000001u, e1);
    g_cpuMask = MaskFromCpuid(r0[0], r1[3], e0[0], e1[3]);
    return g_cpuMask;
}

int ProbeOsSse() {
    // The instruction the probe runs; it cannot fault on x86-64, where SSE state is always saved.
    volatile __m128 x = _mm_set1_ps(1.0f);
    __m128 y = x;
    y = _mm_and_ps(y, y);
    (void)y;
    return 1;
}

uint32_t GetCpuFeatures() {
    ReadCpuid();
    if (!ProbeOsSse()) g_cpuMask &= ~uint32_t(DVC_CPU_SSE | DVC_CPU_SSE2);
    return g_cpuMask;
}

uint32_t CpuFeatureMask() { return g_cpuMask; }

}  // namespace dvc
