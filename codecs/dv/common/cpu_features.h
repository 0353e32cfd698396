// Processor feature mask of the DV libraries: which MMX/SSE generations the kernels may use.
#pragma once

#include <cstdint>

namespace win32 {
struct CpuInfo;
enum class CpuLevel : int;
}

namespace dvc {

enum : uint32_t {
    DVC_CPU_ID = 0x01,        // CPUID present (always with 0x02)
    DVC_CPU_ID2 = 0x02,
    DVC_CPU_MMX = 0x04,
    DVC_CPU_ISSE = 0x08,      // integer SSE: SSE or the AMD MMX extensions
    DVC_CPU_SSE = 0x10,
    DVC_CPU_SSE2 = 0x20,
    DVC_CPU_3DNOW = 0x40,
    DVC_CPU_3DNOW_EXT = 0x80,
    DVC_CPU_LOAD_REQUIREMENT = 0xB8,  // at least one of these bits or the library will not load
};

// Processor bits only, from the project's CPU module (so MIVO_CPU caps them); stores and returns.
uint32_t ReadCpuid();
// Whether an SSE instruction can run: whether the operating system saves the SSE state.
int ProbeOsSse();
// ReadCpuid, then clears SSE and SSE2 when the probe fails; returns the stored mask.
uint32_t GetCpuFeatures();
// The mask stored by the last ReadCpuid/GetCpuFeatures (one variable per library).
uint32_t CpuFeatureMask();
// The processor bits of a processor as the CPU module describes it.
uint32_t MaskFromCpuInfo(const win32::CpuInfo& cpu);
// The kernel level a mask allows: SSE2, SSE, integer SSE, MMX or scalar.
win32::CpuLevel KernelLevelOf(uint32_t mask);

}  // namespace dvc
