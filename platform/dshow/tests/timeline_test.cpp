// The exact picture rates headers are written with, and how a stream's stamps are placed on the output's time line.
#include <gtest/gtest.h>

#include "platform/dshow/timeline.h"

namespace {

TEST(ExactPictureTime, GivesTheRateATimeWasRoundedFrom) {
    const struct {
        REFERENCE_TIME t;
        int num, den;
    } cases[] = {
        {333667, 1001, 30000}, {333666, 1001, 30000}, {417083, 1001, 24000}, {417084, 1001, 24000},
        {166833, 1001, 60000}, {400000, 1, 25},       {333333, 1, 30},       {200000, 1, 50},
        {10000000, 1, 1},      {0, 1, 25},            {1234567, 1234567, 10000000},
    };
    for (const auto& c : cases) {
        int num = 0, den = 0;
        ExactPictureTime(c.t, &num, &den);
        EXPECT_EQ(num, c.num) << c.t;
        EXPECT_EQ(den, c.den) << c.t;
    }
}

// Two recordings joined end to end whose second clock starts back by less than the kLongestStreamGap (6 s, then
// 5 s, both from 0.5 s), and a leap far ahead without sound: each is a break, the pictures going on right after the
// last one, and the runs counted add up to every part's length.
TEST(PictureTimeLine, EveryStepBackIsABreakAndTheRunsAddUp) {
    constexpr REFERENCE_TIME frame = UNITS / 25;
    PictureTimeLine line;
    REFERENCE_TIME out = 0;
    for (int i = 0; i < 150; ++i) out = line.Place(UNITS / 2 + i * frame, frame);
    EXPECT_EQ(out, UNITS / 2 + 149 * frame);
    EXPECT_EQ(line.Place(UNITS / 2, frame), UNITS / 2 + 150 * frame);
    EXPECT_TRUE(line.Broke());
    for (int i = 1; i < 125; ++i) out = line.Place(UNITS / 2 + i * frame, frame);
    EXPECT_FALSE(line.Broke());
    EXPECT_EQ(out, UNITS / 2 + 274 * frame);
    EXPECT_EQ(line.Place(UNITS / 2 + 124 * frame + 20 * UNITS, frame), UNITS / 2 + 275 * frame);
    EXPECT_TRUE(line.Broke());
    REFERENCE_TIME placed = 0, counted = 0;
    line.Reached(UNITS / 2 + 276 * frame);
    ASSERT_EQ(line.Lengths(&placed, &counted), S_OK);
    EXPECT_EQ(counted, 276 * frame);
    EXPECT_EQ(placed, UNITS / 2 + 276 * frame);
}

}  // namespace
