#include "imaging/model/processor_info.h"

#include <sys/utsname.h>
#include <unistd.h>
#include <emmintrin.h>
#include <mmintrin.h>
#include <xmmintrin.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/win32/cpu.h"

namespace {

std::atomic<CProcessorInfo*> g_instance{nullptr};
std::mutex g_creation;
bool g_creationFailed = false;

}  // namespace

CProcessorInfo* CProcessorInfo::GetInstance() {
    if (CProcessorInfo* p = g_instance.load(std::memory_order_acquire)) return p;
    // One creator; concurrent first callers wait here instead of receiving null.
    std::lock_guard<std::mutex> lock(g_creation);
    if (CProcessorInfo* p = g_instance.load(std::memory_order_acquire)) return p;
    if (g_creationFailed) return nullptr;
    CProcessorInfo* created = nullptr;
    try {
        created = new (std::nothrow) CProcessorInfo();
    } catch (...) {
        g_creationFailed = true;
        throw;
    }
    g_instance.store(created, std::memory_order_release);
    return created;
}

namespace Oru::detail {

uint32_t ProcessorInfoMxcsr(uint32_t saved, bool sse2) {
    uint32_t v = saved | 0x8000u;
    if (sse2) v |= 0x0040u;
    v &= ~0x6000u;
    v |= 0x1900u;
    return v;
}

}  // namespace Oru::detail

namespace Oru {

LibraryFloatMode::LibraryFloatMode(const CProcessorInfo* info) {
    if (!info || !info->IsSSEusable()) return;
    saved_ = _mm_getcsr();
    const uint32_t v = detail::ProcessorInfoMxcsr(saved_, info->IsSSE2usable());
    if (v == saved_) return;
    _mm_setcsr(v);
    changed_ = true;
}

LibraryFloatMode::~LibraryFloatMode() {
    if (changed_) _mm_setcsr(saved_);
}

}  // namespace Oru

CProcessorInfo::CProcessorInfo() {
    std::memset(&osVersion_, 0, sizeof osVersion_);
    extendedVersionObtained_ = mmxDetected_ = sseDetected_ = sse2Detected_ = fxsrDetected_ = false;
    vendorAmd_ = vendorIntel_ = amdMmxExtensions_ = hyperThreading_ = false;
    mmxEnabled_ = sseEnabled_ = sse2Enabled_ = false;
    savedX87ControlWord_ = 0;
    x87ControlWordChanged_ = false;
    savedMxcsr_ = 0;
    mxcsrChanged_ = false;
    std::strcpy(vendor_, "UnknownVendr");

    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    numberOfProcessors_ = n > 0 ? static_cast<uint32_t>(n) : 1;
    logicalPerPackage_ = 1;

    // This system is always of the NT family; the record carries the kernel's release.
    osVersion_.dwOSVersionInfoSize = sizeof osVersion_;
    osVersion_.dwPlatformId = 2;
    struct utsname u;
    if (uname(&u) == 0) {
        unsigned major = 0, minor = 0, build = 0;
        std::sscanf(u.release, "%u.%u.%u", &major, &minor, &build);
        osVersion_.dwMajorVersion = major;
        osVersion_.dwMinorVersion = minor;
        osVersion_.dwBuildNumber = build;
    }
    extendedVersionObtained_ = true;

    mmxDetected_ = IsProcessorFeaturePresent(PF_MMX_INSTRUCTIONS_AVAILABLE) != 0;
    sseDetected_ = IsProcessorFeaturePresent(PF_XMMI_INSTRUCTIONS_AVAILABLE) != 0 && mmxDetected_;
    uint32_t signature = 0, edx = 0, ebx = 0;
    if (DetectCpuid(&signature, &edx, &ebx)) {
        sse2Detected_ = (edx & (1u << 26)) && sseDetected_;
        fxsrDetected_ = (edx & (1u << 24)) != 0;
    }
    mmxDetected_ = mmxDetected_ && (amdMmxExtensions_ || sseDetected_);
    if (vendorIntel_) {
        hyperThreading_ = (edx & (1u << 28)) != 0;
        if (hyperThreading_) logicalPerPackage_ = (ebx >> 16) & 0xFF;
    }
    // The library's SSE mode is set around its own float kernels (Oru::LibraryFloatMode), never left
    // on the caller's thread: a host's denormals stay denormals.
    if (sseDetected_ || sse2Detected_) savedMxcsr_ = _mm_getcsr();
    mmxEnabled_ = mmxDetected_;
    sseEnabled_ = sseDetected_;
    sse2Enabled_ = sse2Detected_;
}

CProcessorInfo::~CProcessorInfo() {
    // Only reached by a caller that deletes the instance itself; the library never does.
    if (mxcsrChanged_) _mm_setcsr(savedMxcsr_);
}

bool CProcessorInfo::DetectCpuid(uint32_t* signature, uint32_t* featureEdx, uint32_t* ebx) {
    // The leaf-1 words as far as this class reads them, put together from the CPU module's record.
    const win32::CpuInfo& cpu = win32::GetCpuInfo();
    std::memcpy(vendor_, cpu.vendor, sizeof vendor_);
    vendorAmd_ = std::strcmp(vendor_, "AuthenticAMD") == 0;
    vendorIntel_ = std::strcmp(vendor_, "GenuineIntel") == 0;
    if (signature) *signature = cpu.signature;
    if (featureEdx)
        *featureEdx = uint32_t(cpu.mmx) << 23 | uint32_t(cpu.fxsr) << 24 | uint32_t(cpu.sse) << 25 |
                      uint32_t(cpu.sse2) << 26 | uint32_t(cpu.htt) << 28;
    if (ebx) *ebx = cpu.logicalCountField << 16 | cpu.initialApicId << 24;
    if (cpu.maxExtLeaf >= 0x80000001u) amdMmxExtensions_ = cpu.amdMmxExt;
    return true;
}

void CProcessorInfo::FastCopy(void* destination, const void* source, int32_t n) const {
    Oru::detail::FastCopyWith(IsSSE2usable(), IsMMXusable(), destination, source, n);
}

void CProcessorInfo::FastFill32(void* destination, uint32_t value, uint32_t count) const {
    Oru::detail::FastFill32With(IsSSE2usable(), IsMMXusable(), destination, value, count);
}
