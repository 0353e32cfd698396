// The RGB coefficient refresh from the outside colour-conversion library.
#include <gtest/gtest.h>

#include "codecs/dv/decoder/dvdec.h"
#include "codecs/dv/decoder/rgb.h"

namespace dvc {
namespace {

void ExpectWords(int16_t kY, int16_t kB, int16_t kR, int16_t gU, int16_t gV) {
    const RgbWords w = CurrentRgbWords();
    EXPECT_EQ(w.kY, kY);
    EXPECT_EQ(w.kB, kB);
    EXPECT_EQ(w.kR, kR);
    EXPECT_EQ(w.gU, gU);
    EXPECT_EQ(w.gV, gV);
    EXPECT_EQ(w.lumaOffset, 16);
}

TEST(DvRgbCoefficients, RefreshFromTheOutsideLibrary) {
    ResetColourStateForTesting();
    // No library: -1, the defaults are turned into words.
    SetColourLibraryNamesForTesting({"NoSuchColourLibrary.dll"});
    EXPECT_EQ(LoadColourCoefficients(), -1);
    BuildRgbCoefficients();
    ExpectWords(19070, 16523, 13074, -12845, -26640);

    // A library that answers replaces the coefficients.
    SetColourLibraryNamesForTesting({"NoSuchColourLibrary.dll", "DvCoefFake.dll"});
    BuildRgbCoefficients();
    ExpectWords(19070, 17301, 14688, -6979, -17465);

    // A failing library leaves the coefficients in force (here the replaced ones).
    SetColourLibraryNamesForTesting({"DvCoefFail.dll"});
    EXPECT_EQ(LoadColourCoefficients(), -1);
    BuildRgbCoefficients();
    ExpectWords(19070, 17301, 14688, -6979, -17465);

    // The system's own stand-in answers the studio-range BT.601 values.
    ResetColourStateForTesting();
    EXPECT_GE(LoadColourCoefficients(), 0);
    BuildRgbCoefficients();
    ExpectWords(19070, 16523, 13074, -12845, -26640);
}

// Switching a stream to RGB refreshes the words; other sets leave them alone.
TEST(DvRgbCoefficients, FormatSetTriggersTheRefresh) {
    ResetColourStateForTesting();
    SetColourLibraryNamesForTesting({"DvCoefFake.dll"});
    DVC_Params p{};
    p.type = 1;
    ASSERT_EQ(DVC_Decode(DVC_CMD_OPEN, 0, &p), 0);
    p.value = 7;
    ASSERT_EQ(DVC_Decode(DVC_CMD_SET, DVC_PROP_FORMAT, &p), 0);
    EXPECT_EQ(CurrentRgbWords().kB, 0);
    p.value = 11;
    ASSERT_EQ(DVC_Decode(DVC_CMD_SET, DVC_PROP_FORMAT, &p), 0);
    EXPECT_EQ(CurrentRgbWords().kB, 17301);
    DVC_Decode(DVC_CMD_CLOSE, 0, &p);
    ResetColourStateForTesting();
}

}  // namespace
}  // namespace dvc
