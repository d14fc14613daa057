/*
 * Drives CXProgress with a fake clock to check its percent, recent rate, average rate and time
 * left. The rate is recomputed only once two seconds have passed since the last computation, from
 * the bytes moved since then. The average and time left count from the start offset given to
 * Reset, so bytes before it do not raise them.
 */
#include <gtest/gtest.h>

#include "foundation/XProgress.h"
#include "tests/support/FakeClock.h"

TEST(XProgress, Percent) {
    FakeClock clock;
    CXProgress progress(clock);
    // Without a total, the percent is 0 rather than a division by zero.
    EXPECT_EQ(progress.GetPercent(), 0u);  // no total
    progress.Reset(0, 200);
    progress.SetPosition(50);
    EXPECT_EQ(progress.GetPercent(), 25u);
}

TEST(XProgress, RateIsRecomputedAtMostEveryTwoSeconds) {
    FakeClock clock;
    CXProgress progress(clock);
    progress.Reset(0, 1'000'000);
    clock.AdvanceMs(500);
    progress.SetPosition(1000);
    EXPECT_EQ(progress.GetRate(), 0);  // too soon
    clock.AdvanceMs(1500);
    progress.SetPosition(4000);
    // The first computation at 2 s covers all 4000 bytes moved since Reset.
    EXPECT_EQ(progress.GetRate(), 2000);  // 4000 bytes over 2 s
    clock.AdvanceMs(500);
    progress.AddPosition(10'000);
    EXPECT_EQ(progress.GetRate(), 2000);  // kept
    clock.AdvanceMs(2000);
    progress.AddPosition(0);
    EXPECT_EQ(progress.GetRate(), 4000);  // 10000 bytes since the last computation, over 2.5 s
}

TEST(XProgress, AverageRateAndTimeLeftCountFromTheStartOffset) {
    FakeClock clock;
    CXProgress progress(clock);
    // The total is 1000 + 37250 + 100; with 1100 reached, 37250 bytes remain, and at 10 B/s that
    // is 3725 s, or 1 h 2 min 5 s.
    progress.Reset(1000, 1000 + 3725 * 10 + 100);
    clock.AdvanceMs(900);
    progress.SetPosition(1100);
    EXPECT_EQ(progress.GetAverageRate(1000), 0u);  // first second
    EXPECT_EQ(progress.GetTimeLeftText(), "00:00:00");
    clock.AdvanceMs(9100);  // 10 s in, 100 bytes done: 10 B/s
    EXPECT_EQ(progress.GetAverageRate(1000), 10u);
    EXPECT_EQ(progress.GetSecondsLeft(), 3725u);
    EXPECT_EQ(progress.GetMinutesLeft(), 62u);
    EXPECT_EQ(progress.GetTimeLeftText(), "01:02:05");
}

TEST(XProgress, DoneTransferHasNoTimeLeft) {
    FakeClock clock;
    CXProgress progress(clock);
    progress.Reset(0, 100);
    clock.AdvanceMs(5000);
    progress.SetPosition(150);  // more than announced: never wraps
    EXPECT_EQ(progress.GetSecondsLeft(), 0u);
    EXPECT_EQ(progress.GetTimeLeftText(), "00:00:00");
}
