#include <gtest/gtest.h>

#include <cstdlib>

#include "imaging/model/cpu_capabilities.h"
#include "imaging/model/image.h"
#include "platform/win32/cpu.h"

namespace {

using namespace Oru;

TEST(CPUcapabilities, FollowsTheCpuModuleCap) {
    struct Case {
        const char* env;
        CPUinstructionSetEnum level;
        bool mmx, isse, simd, sse2;
    };
    const Case cases[] = {
        {"scalar", ScalarOnly, false, false, false, false},
        {"mmx", MMX, true, false, false, false},
        {"isse", SSE_MMX, true, true, false, false},
        {"sse", SIMD, true, true, true, false},
        {"sse2", SSE2, true, true, true, true},
    };
    const char* saved = std::getenv("MIVO_CPU");
    const std::string keep = saved ? saved : "";
    for (const Case& c : cases) {
        setenv("MIVO_CPU", c.env, 1);
        win32::ResetCpuInfoForTesting();
        CPUcapabilities caps;
        EXPECT_EQ(caps.WhichInstructionSetIsSupported(), c.level) << c.env;
        EXPECT_EQ(caps.IsScalarOnly(), c.level == ScalarOnly) << c.env;
        EXPECT_EQ(caps.IsMMXsupported(), c.mmx) << c.env;
        EXPECT_EQ(caps.IsSSE_MMXsupported(), c.isse) << c.env;
        EXPECT_EQ(caps.IsSIMDsupported(), c.simd) << c.env;
        EXPECT_EQ(caps.IsSSE2supported(), c.sse2) << c.env;
        EXPECT_GE(caps.GetNumberOfPhysicalProcessors(), 1);
        EXPECT_GE(caps.GetNumberOfTotalProcessors(), 1u);
    }
    if (saved)
        setenv("MIVO_CPU", keep.c_str(), 1);
    else
        unsetenv("MIVO_CPU");
    win32::ResetCpuInfoForTesting();
}

TEST(CPUcapabilities, StaticInstancesHonourTheCapAtLoad) {
    // The library's instances were built at load, under this process's MIVO_CPU.
    const win32::CpuLevel cap = win32::CpuCapFromEnvironment();
    const int expected = std::min<int>(static_cast<int>(cap), static_cast<int>(win32::GetCpuInfo().level));
    EXPECT_EQ(static_cast<int>(Image::CPUinstructionSet.WhichInstructionSetIsSupported()), expected);
}

TEST(CPUcapabilities, ProcessorCountDecisions) {
    struct Case {
        ProcessorCountInput in;
        uint8_t physical, logical, status;
    };
    const Case cases[] = {
        {{4, true, 2, false, true}, 2, 2, 1},    // two packages of two logical processors
        {{4, false, 2, false, true}, 4, 1, 0},   // not capable of multi-threading
        {{4, true, 0, false, false}, 4, 1, 0},   // no logical count reported
        {{4, true, 2, true, true}, 4, 2, 4},     // restricted to a subset
        {{2, true, 1, false, false}, 2, 1, 2},   // one logical processor per package
        {{2, true, 2, false, false}, 2, 2, 3},   // capable, no second logical processor seen
        {{260, false, 0, false, false}, 4, 1, 0},  // low 8 bits of the count
    };
    for (const Case& c : cases) {
        const ProcessorCounts r = DecideProcessorCounts(c.in);
        EXPECT_EQ(r.physical, c.physical) << c.in.osProcessors;
        EXPECT_EQ(r.logicalPerPhysical, c.logical) << c.in.osProcessors;
        EXPECT_EQ(r.status, c.status) << c.in.osProcessors;
    }
    const ProcessorCounts two = DecideProcessorCounts({4, true, 2, false, true});
    EXPECT_EQ(uint32_t(two.physical) * two.logicalPerPhysical, 4u);
}

}  // namespace
