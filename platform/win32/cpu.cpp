#include "platform/win32/cpu.h"

#include <cpuid.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace win32 {
namespace {

void RawCpuid(uint32_t leaf, uint32_t out[4]) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(leaf, 0, a, b, c, d);
    out[0] = a;
    out[1] = b;
    out[2] = c;
    out[3] = d;
}

CpuidWords ReadCpuidWords() {
    CpuidWords w{};
    RawCpuid(0, w.leaf0);
    if (w.leaf0[0] >= 1) RawCpuid(1, w.leaf1);
    RawCpuid(0x80000000u, w.ext0);
    if (w.ext0[0] >= 0x80000001u) RawCpuid(0x80000001u, w.ext1);
    return w;
}

// Threads per core from the kernel's topology; a virtual machine may not publish it.
uint32_t ThreadsPerCore() {
    uint32_t perCore = 1;
    if (FILE* f = std::fopen("/sys/devices/system/cpu/cpu0/topology/thread_siblings_list", "r")) {
        char buf[64] = {};
        if (std::fgets(buf, sizeof buf, f)) {
            // "0,4" or "0-1" or "0"
            std::string s(buf);
            if (s.find(',') != std::string::npos) perCore = 2;
            else if (auto dash = s.find('-'); dash != std::string::npos)
                perCore = static_cast<uint32_t>(std::atoi(s.c_str() + dash + 1) - std::atoi(s.c_str()) + 1);
        }
        std::fclose(f);
    }
    return perCore == 0 ? 1 : perCore;
}

// The processors this process may run on, at least 1.
uint32_t ProcessorsOfProcess() {
    cpu_set_t set;
    CPU_ZERO(&set);
    uint32_t n = 0;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) n = static_cast<uint32_t>(CPU_COUNT(&set));
    if (n == 0) n = static_cast<uint32_t>(sysconf(_SC_NPROCESSORS_ONLN));
    return n == 0 ? 1 : n;
}

CpuInfo Detect(CpuLevel cap) {
    CpuInfo info = DecodeCpuid(ReadCpuidWords(), cap);
    info.logicalProcessors = ProcessorsOfProcess();
    info.physicalProcessors = info.logicalProcessors / ThreadsPerCore();
    if (info.physicalProcessors == 0) info.physicalProcessors = 1;
    return info;
}

std::mutex g_lock;
CpuInfo g_info;
bool g_have = false;

}  // namespace

CpuLevel CpuCapFromEnvironment() {
    const char* v = std::getenv("MIVO_CPU");
    if (!v) return CpuLevel::Sse2;
    std::string s(v);
    if (s == "scalar" || s == "c" || s == "none") return CpuLevel::Scalar;
    if (s == "mmx") return CpuLevel::Mmx;
    if (s == "isse" || s == "mmxext") return CpuLevel::Isse;
    if (s == "sse") return CpuLevel::Sse;
    return CpuLevel::Sse2;
}

const CpuInfo& GetCpuInfo() {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_have) {
        g_info = Detect(CpuCapFromEnvironment());
        g_have = true;
    }
    return g_info;
}

void ResetCpuInfoForTesting() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_have = false;
}

const char* CpuLevelName(CpuLevel level) {
    switch (level) {
        case CpuLevel::Scalar: return "scalar";
        case CpuLevel::Mmx: return "mmx";
        case CpuLevel::Isse: return "isse";
        case CpuLevel::Sse: return "sse";
        case CpuLevel::Sse2: return "sse2";
    }
    return "?";
}

CpuInfo DecodeCpuid(const CpuidWords& w, CpuLevel cap) {
    CpuInfo info{};
    info.maxLeaf = w.leaf0[0];
    std::memcpy(info.vendor + 0, &w.leaf0[1], 4);
    std::memcpy(info.vendor + 4, &w.leaf0[3], 4);
    std::memcpy(info.vendor + 8, &w.leaf0[2], 4);
    info.vendor[12] = 0;

    uint32_t edx1 = 0, ebx1 = 0;
    if (info.maxLeaf >= 1) {
        const uint32_t eax = w.leaf1[0];
        const uint32_t base = (eax >> 8) & 0xF, ext = (eax >> 20) & 0xFF;
        info.signature = eax;
        info.family = base == 0xF ? base + ext : base;
        info.model = ((eax >> 4) & 0xF) | (base >= 6 ? ((eax >> 12) & 0xF0) : 0);
        info.stepping = eax & 0xF;
        ebx1 = w.leaf1[1];
        edx1 = w.leaf1[3];
    }
    info.maxExtLeaf = w.ext0[0] >= 0x80000000u ? w.ext0[0] : 0;
    const uint32_t edxExt = info.maxExtLeaf >= 0x80000001u ? w.ext1[3] : 0;

    const int c = static_cast<int>(cap);
    info.mmx = (edx1 & (1u << 23)) && c >= 1;
    info.sse = (edx1 & (1u << 25)) && c >= 3;
    info.sse2 = (edx1 & (1u << 26)) && c >= 4;
    info.amdMmxExt = (edxExt & (1u << 22)) && c >= 2;
    info.amd3dNow = (edxExt & (1u << 31)) && c >= 2;
    info.ext3dnow = (edxExt & (1u << 30)) && c >= 2;
    info.isse = ((edx1 & (1u << 25)) || (edxExt & (1u << 22))) && c >= 2;
    info.fxsr = (edx1 & (1u << 24)) != 0;
    // x86-64 operating systems always save the SSE state (FXSAVE is part of the architecture).
    info.osSavesSse = true;
    info.htt = (edx1 & (1u << 28)) != 0;
    info.logicalCountField = (ebx1 >> 16) & 0xFF;
    info.initialApicId = ebx1 >> 24;
    info.logicalPerPackage = info.htt && info.logicalCountField ? info.logicalCountField : 1;

    if (info.sse2) info.level = CpuLevel::Sse2;
    else if (info.sse) info.level = CpuLevel::Sse;
    else if (info.isse) info.level = CpuLevel::Isse;
    else if (info.mmx) info.level = CpuLevel::Mmx;
    else info.level = CpuLevel::Scalar;
    return info;
}

uint32_t CurrentApicId() {
    uint32_t r[4];
    RawCpuid(1, r);
    return r[1] >> 24;
}

int EngineThreads() {
    constexpr int kMost = 16;
    if (const char* set = std::getenv("MIVO_ENGINE_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(set, &end, 10);
        if (end != set && *end == '\0' && n >= 1) return n < kMost ? static_cast<int>(n) : kMost;
    }
    const uint32_t n = ProcessorsOfProcess();
    return n < kMost ? static_cast<int>(n) : kMost;
}

}  // namespace win32

int IsProcessorFeaturePresent(uint32_t feature) {
    const auto& c = win32::GetCpuInfo();
    switch (feature) {
        case PF_MMX_INSTRUCTIONS_AVAILABLE: return c.mmx;
        case PF_XMMI_INSTRUCTIONS_AVAILABLE: return c.sse;
        case PF_3DNOW_INSTRUCTIONS_AVAILABLE: return c.ext3dnow;
        case PF_XMMI64_INSTRUCTIONS_AVAILABLE: return c.sse2;
        default: return 0;
    }
}
