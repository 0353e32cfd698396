// Process-wide processor and operating-system information with a fast copy and a fast fill.
#pragma once

#include <cstdint>

namespace Oru {
class CPUcapabilities;
}

// The platform's extended OS version record (156 bytes).
struct ProcessorInfoOsVersion {
    uint32_t dwOSVersionInfoSize;
    uint32_t dwMajorVersion;
    uint32_t dwMinorVersion;
    uint32_t dwBuildNumber;
    uint32_t dwPlatformId;
    char szCSDVersion[128];
    uint16_t wServicePackMajor;
    uint16_t wServicePackMinor;
    uint16_t wSuiteMask;
    uint8_t wProductType;
    uint8_t wReserved;
};
static_assert(sizeof(ProcessorInfoOsVersion) == 156, "extended OS version record");

class CProcessorInfo {
public:
    // Created once, by the first caller; concurrent first callers wait for it. Null only when
    // creation failed (an exception leaves here for the caller that saw it, later callers get null).
    static CProcessorInfo* GetInstance();

    bool IsNtPlatform() const { return osVersion_.dwPlatformId == 2; }
    bool IsMMXusable() const { return mmxDetected_ && mmxEnabled_; }
    bool IsSSEusable() const { return sseDetected_ && sseEnabled_; }
    bool IsSSE2usable() const { return sse2Detected_ && sse2Enabled_; }
    bool DetectCpuid(uint32_t* signature, uint32_t* featureEdx, uint32_t* ebx);

    // Copies exactly n bytes (nothing for n <= 0); the areas must not overlap.
    void FastCopy(void* destination, const void* source, int32_t n) const;
    // Stores value count times from destination (which need not be 4-byte aligned).
    void FastFill32(void* destination, uint32_t value, uint32_t count) const;

    uint32_t GetNumberOfProcessors() const { return numberOfProcessors_; }
    uint32_t GetLogicalProcessorsPerPackage() const { return logicalPerPackage_; }
    // The creating thread's MXCSR; the library no longer changes it there (see LibraryFloatMode), so
    // the changed mark stays false.
    uint32_t GetSavedMxcsr() const { return savedMxcsr_; }
    bool IsMxcsrChanged() const { return mxcsrChanged_; }
    const char* GetVendor() const { return vendor_; }

    virtual ~CProcessorInfo();

private:
    CProcessorInfo();

    ProcessorInfoOsVersion osVersion_;
    bool extendedVersionObtained_;
    bool mmxDetected_;
    bool sseDetected_;
    bool sse2Detected_;
    bool fxsrDetected_;
    bool vendorAmd_;
    bool vendorIntel_;
    bool amdMmxExtensions_;
    bool hyperThreading_;
    uint32_t numberOfProcessors_;
    uint32_t logicalPerPackage_;
    bool mmxEnabled_;
    bool sseEnabled_;
    bool sse2Enabled_;
    uint16_t savedX87ControlWord_;
    bool x87ControlWordChanged_;
    uint32_t savedMxcsr_;
    bool mxcsrChanged_;
    char vendor_[13];
};

namespace Oru::detail {
// The copy and fill paths, chosen from the usable instruction sets; the members call these with
// the singleton's flags, and tests call them with each combination.
void FastCopyWith(bool sse2, bool mmx, void* destination, const void* source, int32_t n);
void FastFill32With(bool sse2, bool mmx, void* destination, uint32_t value, uint32_t count);
// The library's MXCSR on a processor with SSE (and SSE2), from the caller's.
uint32_t ProcessorInfoMxcsr(uint32_t saved, bool sse2);
}  // namespace Oru::detail

namespace Oru {
// The library's SSE mode around its own float kernels, on the calling thread for the life of the
// object: flush to zero (and denormals are zero with SSE2), round to nearest. The caller's MXCSR,
// status flags included, comes back when it ends. Null or no SSE: nothing changes.
class LibraryFloatMode {
public:
    explicit LibraryFloatMode(const CProcessorInfo* info);
    ~LibraryFloatMode();
    LibraryFloatMode(const LibraryFloatMode&) = delete;
    LibraryFloatMode& operator=(const LibraryFloatMode&) = delete;

private:
    uint32_t saved_ = 0;
    bool changed_ = false;
};
}  // namespace Oru
