#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "outside/oxelutil/oxelutil.h"
#include "platform/win32/cpu.h"

namespace {

TEST(OxelUtil, LevelFollowsTheProcessorCap) {
    // x86-64 has SSE2, so every cap is reachable here. 3DNow! is masked below isse, so mmx gives 1.
    const struct {
        const char* cap;
        int32_t level;
    } cases[] = {{"scalar", 0}, {"mmx", 1}, {"isse", 3}, {"sse", 4}, {"sse2", 5}};
    for (const auto& c : cases) {
        setenv("MIVO_CPU", c.cap, 1);
        win32::ResetCpuInfoForTesting();
        EXPECT_EQ(oxelGetCPULevel(), c.level) << c.cap;
    }
    unsetenv("MIVO_CPU");
    win32::ResetCpuInfoForTesting();
    EXPECT_EQ(oxelGetCPULevel(), 5);
}

TEST(OxelUtil, FillAndCopyStayInsideTheirRange) {
    // Misaligned starts and lengths around the word size; the bytes around the range keep their canary.
    for (uint32_t offset : {0u, 1u, 3u}) {
        for (uint32_t words : {0u, 1u, 7u, 64u}) {
            std::vector<uint8_t> buf(offset + 4 * words + 8, 0xA5);
            for (uint32_t value : {0x01020304u, 0u}) {
                oxelmemset(buf.data() + offset, value, words);
                for (size_t i = 0; i < buf.size(); ++i) {
                    bool inside = i >= offset && i < offset + 4 * words;
                    uint8_t want = inside ? uint8_t(value ? 4 - (i - offset) % 4 : 0) : 0xA5;  // little-endian words
                    ASSERT_EQ(buf[i], want) << "offset " << offset << " words " << words << " at " << i;
                }
            }
            std::vector<uint8_t> src(4 * words + 3);
            for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7 + 1);
            std::vector<uint8_t> dst(src.size() + offset + 4, 0x5A);
            oxelmemcpy(dst.data() + offset, src.data(), uint32_t(src.size()));
            for (size_t i = 0; i < dst.size(); ++i) {
                bool inside = i >= offset && i < offset + src.size();
                ASSERT_EQ(dst[i], inside ? src[i - offset] : 0x5A) << i;
            }
        }
    }
}

}  // namespace
