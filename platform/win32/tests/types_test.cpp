#include <gtest/gtest.h>

#include "platform/win32/crt.h"
#include "platform/win32/types.h"

namespace {

MIVO_GUID(kResampler, 0xAC2AD0F4, 0x2211, 0x49F2, 0x99, 0x85, 0x43, 0x74, 0x2D, 0x5F, 0x07, 0xD0);

TEST(Guid, FormatsAndParsesBothWays) {
    EXPECT_EQ(win32::GuidToString(kResampler), "{AC2AD0F4-2211-49F2-9985-43742D5F07D0}");
    GUID g{};
    ASSERT_TRUE(win32::GuidFromString("{ac2ad0f4-2211-49f2-9985-43742d5f07d0}", &g));
    EXPECT_TRUE(IsEqualGUID(g, kResampler));
    ASSERT_TRUE(win32::GuidFromString("AC2AD0F4-2211-49F2-9985-43742D5F07D0", &g));
    EXPECT_EQ(g, kResampler);
}

TEST(Guid, RejectsMalformedText) {
    for (const char* bad : {"", "{}", "{AC2AD0F4-2211-49F2-9985-43742D5F07D}", "{AC2AD0F4-2211-49F2-9985-43742D5F07DZ}",
                            "AC2AD0F4x2211-49F2-9985-43742D5F07D0", "{AC2AD0F4-2211-49F2-9985-43742D5F07D0"}) {
        GUID g{};
        EXPECT_FALSE(win32::GuidFromString(bad, &g)) << bad;
    }
}

TEST(HResult, CodesKeepTheirPlatformValues) {
    EXPECT_EQ(static_cast<uint32_t>(E_FAIL), 0x80004005u);
    EXPECT_EQ(static_cast<uint32_t>(VFW_E_WRONG_STATE), 0x80040227u);
    EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), 0x80070002u);
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_TRUE(FAILED(E_POINTER));
}

TEST(Rand15, MatchesTheClassicGenerator) {
    // The platform's runtime seeded with 1 starts 41, 18467, 6334, 26500, 19169.
    win32::crt_srand(1);
    const int expected[] = {41, 18467, 6334, 26500, 19169};
    for (int e : expected) EXPECT_EQ(win32::crt_rand(), e);
    win32::Rand15 r(1);
    EXPECT_EQ(r.Next(), 41);
    for (int i = 0; i < 1000; ++i) {
        int v = r.Next();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, win32::kRandMax);
    }
}

}  // namespace
