/*
 * Checks how CPUID words become the DVC_CPU feature mask, first with made-up processor records and
 * then on the machine running the test. The made-up records go through DecodeCpuid and
 * MaskFromCpuInfo and touch no shared state. The second test changes the environment, so it must
 * reset the CPU record after each change.
 */
#include "codecs/dv/common/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/win32/cpu.h"

namespace dvc {
namespace {

TEST(DvCpuFeatures, MaskFromTheProcessorRecord) {
    struct Case {
        const char* name;
        uint32_t maxLeaf, edx1, maxExt, edxExt;
        uint32_t mask;
    };
    constexpr uint32_t kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26;
    constexpr uint32_t kAmdMmx = 1u << 22, k3dn = 1u << 31, k3dnExt = 1u << 30;
    // Feature words count only when the maximum leaf reaches them: the first row ignores its MMX
    // bit because maxLeaf is 0, the last its AMD bits because maxExt stops at 0x80000000. Bit 0x08
    // comes from SSE or from the AMD extensions.
    const Case cases[] = {
        {"no standard leaves", 0, kMmx, 0x80000001u, k3dn, 0x03},
        {"MMX only", 1, kMmx, 0x80000000u, 0, 0x07},
        {"SSE2 processor", 1, kMmx | kSse | kSse2, 0x80000008u, 0, 0x3F},
        {"AMD MMX extensions without SSE", 1, kMmx, 0x80000001u, kAmdMmx | k3dn | k3dnExt, 0xCF},
        {"extended leaves stop early", 1, kMmx | kSse, 0x80000000u, kAmdMmx | k3dn, 0x1F},
    };
    // The processor as CPUID describes it, decoded by the CPU module without a cap.
    auto mask = [](uint32_t maxLeaf, uint32_t edx1, uint32_t maxExt, uint32_t edxExt) {
        win32::CpuidWords w{};
        w.leaf0[0] = maxLeaf;
        w.leaf1[3] = edx1;
        w.ext0[0] = maxExt;
        w.ext1[3] = edxExt;
        return MaskFromCpuInfo(win32::DecodeCpuid(w, win32::CpuLevel::Sse2));
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mask(c.maxLeaf, c.edx1, c.maxExt, c.edxExt), c.mask) << c.name;
    }
    EXPECT_EQ(mask(1, kMmx, 0x80000000u, 0) & DVC_CPU_LOAD_REQUIREMENT, 0u);
}

TEST(DvCpuFeatures, FollowsTheCpuCap) {
    setenv("MIVO_CPU", "mmx", 1);
    win32::ResetCpuInfoForTesting();
    uint32_t mask = GetCpuFeatures();
    EXPECT_EQ(mask & (DVC_CPU_SSE | DVC_CPU_SSE2), 0u);
    EXPECT_NE(mask & DVC_CPU_MMX, 0u);
    EXPECT_EQ(CpuFeatureMask(), mask);
    // The checks above are EXPECT, so a failure still gets here and the cap does not leak into
    // later tests.
    unsetenv("MIVO_CPU");
    win32::ResetCpuInfoForTesting();
    mask = GetCpuFeatures();
    // Every x86-64 processor has SSE2, so the load requirement always holds here.
    EXPECT_NE(mask & DVC_CPU_SSE2, 0u);
    EXPECT_NE(mask & DVC_CPU_LOAD_REQUIREMENT, 0u);
    EXPECT_EQ(ProbeOsSse(), 1);
}

}  // namespace
}  // namespace dvc
