// Processor detection: the one place that executes and decodes CPUID for the whole system.
//
// The processor is read once into a record of named features. MIVO_CPU (scalar, mmx, isse, sse, sse2)
// caps what the record reports, so every kernel level can be exercised on one machine. Every library
// builds its own feature mask or level from this record and chooses its kernels from that; none reads
// CPUID itself.
#pragma once

#include <cstdint>

namespace win32 {

// Kernel levels, in the order the kernel tables climb them.
enum class CpuLevel : int { Scalar = 0, Mmx = 1, Isse = 2, Sse = 3, Sse2 = 4 };
inline constexpr int kCpuLevelCount = 5;
// "scalar", "mmx", "isse", "sse", "sse2": the words MIVO_CPU takes.
const char* CpuLevelName(CpuLevel level);

struct CpuInfo {
    char vendor[13];       // "GenuineIntel", "AuthenticAMD", ...
    uint32_t signature;    // leaf 1 EAX: stepping, model and family with their extended fields
    uint32_t family;       // base + extended family
    uint32_t model;
    uint32_t stepping;
    uint32_t maxLeaf;      // highest standard leaf
    uint32_t maxExtLeaf;   // highest extended leaf (0 when there are none)
    // Instruction sets, each false when MIVO_CPU caps below it.
    bool mmx;              // leaf 1 EDX bit 23
    bool isse;             // integer SSE: SSE itself or the AMD MMX extensions
    bool amdMmxExt;        // leaf 0x80000001 EDX bit 22
    bool sse;              // leaf 1 EDX bit 25
    bool sse2;             // leaf 1 EDX bit 26
    bool amd3dNow;         // leaf 0x80000001 EDX bit 31
    bool ext3dnow;         // leaf 0x80000001 EDX bit 30
    bool fxsr;             // leaf 1 EDX bit 24 (FXSAVE/FXRSTOR)
    bool osSavesSse;       // the operating system saves the SSE state: SSE instructions cannot fault
    bool htt;              // leaf 1 EDX bit 28
    uint32_t logicalCountField;   // leaf 1 EBX bits 16..23 as the processor reports them (may be 0)
    uint32_t initialApicId;       // leaf 1 EBX bits 24..31 of the processor that ran the detection
    uint32_t logicalPerPackage;   // logicalCountField when htt and not 0, else 1
    uint32_t logicalProcessors;   // processors this process may run on
    uint32_t physicalProcessors;  // logical / threads per core, at least 1
    CpuLevel level;               // highest level reported after the cap
};

// Detected once; honours MIVO_CPU as it was at first call.
const CpuInfo& GetCpuInfo();

// The cap named by MIVO_CPU, or Sse2 when unset or unknown.
CpuLevel CpuCapFromEnvironment();

// Re-reads MIVO_CPU and the processor; for tests that switch levels inside one process.
void ResetCpuInfoForTesting();

// The CPUID words the record is decoded from (EAX, EBX, ECX, EDX of leaves 0, 1, 0x80000000 and
// 0x80000001), and the decoding itself with a cap: pure, so that tests can describe any processor.
// The processor counts (logicalProcessors, physicalProcessors) come from the operating system and
// are left 0 here.
struct CpuidWords {
    uint32_t leaf0[4];
    uint32_t leaf1[4];
    uint32_t ext0[4];
    uint32_t ext1[4];
};
CpuInfo DecodeCpuid(const CpuidWords& words, CpuLevel cap);

// The initial APIC id of the processor the calling thread runs on (leaf 1 EBX bits 24..31).
uint32_t CurrentApicId();

// The threads an engine may split one picture's work over: the processors this process may run on, at most 16,
// read at each call. MIVO_ENGINE_THREADS (1 to 16) sets it instead; the benchmarks hold every engine to one
// thread, as they hold their peers.
int EngineThreads();

}  // namespace win32

// IsProcessorFeaturePresent, for code written against it.
constexpr uint32_t PF_MMX_INSTRUCTIONS_AVAILABLE = 3;
constexpr uint32_t PF_XMMI_INSTRUCTIONS_AVAILABLE = 6;
constexpr uint32_t PF_3DNOW_INSTRUCTIONS_AVAILABLE = 7;
constexpr uint32_t PF_XMMI64_INSTRUCTIONS_AVAILABLE = 10;
int IsProcessorFeaturePresent(uint32_t feature);
