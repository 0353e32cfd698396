#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/win32/cpu.h"

namespace {

struct CapCase {
    const char* env;
    bool mmx, isse, sse, sse2;
    win32::CpuLevel level;
};

TEST(Cpu, EnvironmentCapsWhatIsReported) {
    // This machine is x86-64, so it has everything up to SSE2; the cap decides what shows.
    const CapCase cases[] = {
        {"scalar", false, false, false, false, win32::CpuLevel::Scalar},
        {"mmx", true, false, false, false, win32::CpuLevel::Mmx},
        {"isse", true, true, false, false, win32::CpuLevel::Isse},
        {"sse", true, true, true, false, win32::CpuLevel::Sse},
        {"sse2", true, true, true, true, win32::CpuLevel::Sse2},
    };
    for (const auto& c : cases) {
        setenv("MIVO_CPU", c.env, 1);
        win32::ResetCpuInfoForTesting();
        const auto& info = win32::GetCpuInfo();
        EXPECT_EQ(info.mmx, c.mmx) << c.env;
        EXPECT_EQ(info.isse, c.isse) << c.env;
        EXPECT_EQ(info.sse, c.sse) << c.env;
        EXPECT_EQ(info.sse2, c.sse2) << c.env;
        EXPECT_EQ(info.level, c.level) << c.env;
        uint32_t r[4];
        win32::Cpuid(1, r);
        EXPECT_EQ((r[3] >> 25) & 1u, c.sse ? 1u : 0u) << c.env;
        EXPECT_EQ((r[3] >> 26) & 1u, c.sse2 ? 1u : 0u) << c.env;
        EXPECT_EQ(IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE), c.sse2 ? 1 : 0) << c.env;
    }
    unsetenv("MIVO_CPU");
    win32::ResetCpuInfoForTesting();
}

TEST(Cpu, CountsAndVendorAreSane) {
    const auto& info = win32::GetCpuInfo();
    EXPECT_GT(std::string(info.vendor).size(), 0u);
    EXPECT_GE(info.logicalProcessors, 1u);
    EXPECT_GE(info.physicalProcessors, 1u);
    EXPECT_LE(info.physicalProcessors, info.logicalProcessors);
    EXPECT_GE(info.family, 6u);
}

}  // namespace
