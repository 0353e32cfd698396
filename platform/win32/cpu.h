// Processor detection: one place that executes CPUID for the whole system.
//
// MIVO_CPU (scalar, mmx, isse, sse, sse2) caps what is reported, so every kernel level can be
// exercised on one machine. Everything that chooses kernels by processor reads this module.
#pragma once

#include <cstdint>

namespace win32 {

enum class CpuLevel : int { Scalar = 0, Mmx = 1, Isse = 2, Sse = 3, Sse2 = 4 };

struct CpuInfo {
    char vendor[13];       // "GenuineIntel", "AuthenticAMD", ...
    uint32_t family;       // base + extended family
    uint32_t model;
    uint32_t stepping;
    uint32_t maxLeaf;      // leaf 0 EAX
    uint32_t maxExtLeaf;   // leaf 0x80000000 EAX
    bool mmx;
    bool isse;             // integer SSE: SSE itself or AMD's MMX extensions
    bool amdMmxExt;        // leaf 0x80000001 EDX bit 22
    bool sse;
    bool sse2;
    bool ext3dnow;         // leaf 0x80000001 EDX bit 30
    bool htt;              // leaf 1 EDX bit 28
    uint32_t logicalPerPackage;   // leaf 1 EBX bits 16..23 when htt, else 1
    uint32_t logicalProcessors;   // processors this process may run on
    uint32_t physicalProcessors;  // logical / threads per core, at least 1
    CpuLevel level;               // highest level reported after the cap
};

// Detected once; honours MIVO_CPU as it was at first call.
const CpuInfo& GetCpuInfo();

// The cap named by MIVO_CPU, or Sse2 when unset or unknown.
CpuLevel CpuCapFromEnvironment();

// CPUID as the system's probes execute it: feature bits above the MIVO_CPU cap are cleared
// (leaf 1 EDX MMX/SSE/SSE2, leaf 0x80000001 EDX MMX-ext/3DNow!/ext-3DNow!). out = EAX, EBX, ECX, EDX.
void Cpuid(uint32_t leaf, uint32_t out[4]);

// Re-reads MIVO_CPU; for tests that switch levels inside one process.
void ResetCpuInfoForTesting();

}  // namespace win32

// IsProcessorFeaturePresent, for code written against it.
constexpr uint32_t PF_MMX_INSTRUCTIONS_AVAILABLE = 3;
constexpr uint32_t PF_XMMI_INSTRUCTIONS_AVAILABLE = 6;
constexpr uint32_t PF_3DNOW_INSTRUCTIONS_AVAILABLE = 7;
constexpr uint32_t PF_XMMI64_INSTRUCTIONS_AVAILABLE = 10;
int IsProcessorFeaturePresent(uint32_t feature);
