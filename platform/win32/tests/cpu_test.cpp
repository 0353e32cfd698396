#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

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
        EXPECT_EQ(IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE), c.sse2 ? 1 : 0) << c.env;
    }
    unsetenv("MIVO_CPU");
    win32::ResetCpuInfoForTesting();
}

TEST(Cpu, DecodesTheCpuidWordsUnderEachCap) {
    constexpr uint32_t kMmx = 1u << 23, kFxsr = 1u << 24, kSse = 1u << 25, kSse2 = 1u << 26, kHtt = 1u << 28;
    constexpr uint32_t kAmdMmx = 1u << 22, k3dn = 1u << 31, k3dnExt = 1u << 30;
    struct Case {
        const char* name;
        uint32_t maxLeaf, edx1, maxExt, edxExt;
        win32::CpuLevel cap;
        bool mmx, isse, amdMmxExt, sse, sse2, amd3dNow, ext3dnow;
        win32::CpuLevel level;
    };
    using L = win32::CpuLevel;
    const Case cases[] = {
        {"SSE2 processor", 1, kMmx | kFxsr | kSse | kSse2, 0x80000008u, 0, L::Sse2, true, true, false, true, true, false, false, L::Sse2},
        {"capped at sse", 1, kMmx | kSse | kSse2, 0x80000008u, 0, L::Sse, true, true, false, true, false, false, false, L::Sse},
        {"capped at isse", 1, kMmx | kSse | kSse2, 0x80000008u, 0, L::Isse, true, true, false, false, false, false, false, L::Isse},
        {"capped at mmx", 1, kMmx | kSse, 0x80000001u, kAmdMmx | k3dn, L::Mmx, true, false, false, false, false, false, false, L::Mmx},
        {"capped at scalar", 1, kMmx | kSse | kSse2, 0x80000001u, k3dn, L::Scalar, false, false, false, false, false, false, false, L::Scalar},
        {"AMD MMX extensions", 1, kMmx, 0x80000001u, kAmdMmx | k3dn | k3dnExt, L::Sse2, true, true, true, false, false, true, true, L::Isse},
        {"no extended leaf 1", 1, kMmx, 0x80000000u, kAmdMmx | k3dn, L::Sse2, true, false, false, false, false, false, false, L::Mmx},
        {"no standard leaf 1", 0, kMmx | kSse, 0x80000000u, 0, L::Sse2, false, false, false, false, false, false, false, L::Scalar},
    };
    for (const Case& c : cases) {
        win32::CpuidWords w{};
        w.leaf0[0] = c.maxLeaf;
        std::memcpy(&w.leaf0[1], "Genu", 4);
        std::memcpy(&w.leaf0[3], "ineI", 4);
        std::memcpy(&w.leaf0[2], "ntel", 4);
        w.leaf1[0] = 0x00000F29;  // family 15, model 2, stepping 9
        w.leaf1[1] = 0x02040000;  // APIC id 2, four logical processors per package
        w.leaf1[3] = c.edx1 | kHtt;
        w.ext0[0] = c.maxExt;
        w.ext1[3] = c.edxExt;
        const win32::CpuInfo i = win32::DecodeCpuid(w, c.cap);
        EXPECT_STREQ(i.vendor, "GenuineIntel") << c.name;
        EXPECT_EQ(i.mmx, c.mmx) << c.name;
        EXPECT_EQ(i.isse, c.isse) << c.name;
        EXPECT_EQ(i.amdMmxExt, c.amdMmxExt) << c.name;
        EXPECT_EQ(i.sse, c.sse) << c.name;
        EXPECT_EQ(i.sse2, c.sse2) << c.name;
        EXPECT_EQ(i.amd3dNow, c.amd3dNow) << c.name;
        EXPECT_EQ(i.ext3dnow, c.ext3dnow) << c.name;
        EXPECT_EQ(i.level, c.level) << c.name;
        EXPECT_TRUE(i.osSavesSse) << c.name;
        if (c.maxLeaf >= 1) {
            EXPECT_EQ(i.family, 15u) << c.name;
            EXPECT_EQ(i.model, 2u) << c.name;
            EXPECT_EQ(i.stepping, 9u) << c.name;
            EXPECT_TRUE(i.htt) << c.name;
            EXPECT_EQ(i.logicalCountField, 4u) << c.name;
            EXPECT_EQ(i.logicalPerPackage, 4u) << c.name;
            EXPECT_EQ(i.initialApicId, 2u) << c.name;
        }
    }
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
