// Processor detection for the image library's processing classes, and the conventions they share.
#pragma once

#include <cstdint>

namespace Oru {

enum CPUinstructionSetEnum : int32_t {
    ScalarOnly = 0,
    MMX = 1,
    SSE_MMX = 2,  // MMX with the integer SSE instructions
    SIMD = 3,     // SSE single precision
    SSE2 = 4,
};

// The processing style passed with each processing call.
enum ProcessingStyleEnum : int32_t {
    FloatingPointScalar = 0,
    FixedPointScalar = 1,
    IntegerSimd = 2,
    SseSinglePrecision = 3,
};

// Result codes shared by the processing classes.
enum ResultCode : int32_t {
    kSuccess = 0,
    kMissingImageOrPlane = 1,
    kUnsupportedPacking = 2,
    kImagesDisagree = 3,
    kUnsupportedPair = 4,
    kMissingSseOrBadPlus = 5,
    kProcessorInfoMissing = 72,
    kUnsupportedStyle = 100,
};

// Processor counts as the detection found them; status says how far the counts can be trusted:
// 0 not capable of simultaneous multi-threading, 1 enabled (counts corrected), 2 capable with one
// logical processor per package, 3 capable but no second logical processor seen, 4 undetermined
// because the process runs on a subset of the processors.
struct ProcessorCountInput {
    uint32_t osProcessors;       // processors the system has
    bool multiThreadingCapable;  // GenuineIntel, family 15 or extended family, leaf-1 EDX bit 28
    uint32_t logicalPerPackage;  // leaf-1 EBX bits 16..23
    bool restrictedAffinity;     // the process affinity mask differs from the system's
    bool logicalIdBitSeen;       // some processor's APIC id had a logical-id bit set
};
struct ProcessorCounts {
    uint8_t physical;
    uint8_t logicalPerPhysical;
    uint8_t status;
};
ProcessorCounts DecideProcessorCounts(const ProcessorCountInput& in);

class CPUcapabilities {
public:
    // Detects through the system's CPU module, so MIVO_CPU caps the answer.
    CPUcapabilities();

    CPUinstructionSetEnum WhichInstructionSetIsSupported() const { return instructionSet_; }
    bool IsScalarOnly() const { return instructionSet_ == ScalarOnly; }
    bool IsMMXsupported() const { return instructionSet_ >= MMX && instructionSet_ <= SSE2; }
    bool IsSSE_MMXsupported() const { return instructionSet_ >= SSE_MMX && instructionSet_ <= SSE2; }
    bool IsSIMDsupported() const { return instructionSet_ == SIMD || instructionSet_ == SSE2; }
    bool IsSSE2supported() const { return instructionSet_ == SSE2; }
    uint8_t GetNumberOfPhysicalProcessors() const { return physical_; }
    uint8_t GetNumberOfLogicalProcessorsPerPhysical() const { return logicalPerPhysical_; }
    uint32_t GetNumberOfTotalProcessors() const { return uint32_t(physical_) * logicalPerPhysical_; }
    uint8_t GetProcessorCountStatus() const { return status_; }

private:
    friend struct CPUcapabilitiesTestAccess;
    CPUinstructionSetEnum instructionSet_;
    uint8_t physical_;
    uint8_t logicalPerPhysical_;
    uint8_t status_;
};

}  // namespace Oru
