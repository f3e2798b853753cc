/*
 * Checks clock readings and deadlines against a manual clock, so elapsed time comes from Advance
 * rather than from waiting. While that clock object is in scope it drives ticks and dates alike.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include "platform/datetime.h"

namespace vextor {
namespace {

TEST(Clock, ManualClockDrivesEveryReadingAndRestoresTheSystemClock) {
  const std::int64_t systemTicks = ClockTicks();
  {
    TIdManualClock clock(1000, 86400000);  // 1970-01-02 00:00 UTC
    EXPECT_EQ(ClockTicks(), 1000);
    EXPECT_EQ(NowUTC(), kUnixDateDelta + 1);
    // Half a day is 43200000 ms: ticks go from 1000 to 43201000 and the date from day 1 to day
    // 1.5.
    clock.Advance(43200000);
    EXPECT_EQ(ClockTicks(), 43201000);
    EXPECT_EQ(NowUTC(), kUnixDateDelta + 1.5);
    EXPECT_DOUBLE_EQ(Now(), NowUTC() + LocalUtcOffsetMinutes() / kMinsPerDay);
  }
  EXPECT_GE(ClockTicks(), systemTicks);
  EXPECT_GT(NowUTC(), kUnixDateDelta + 20000);  // the real date again
}

TEST(Clock, DeadlineCountsDownOnTheClock) {
  TIdManualClock clock;
  const TIdDeadline limited(200);
  const TIdDeadline unlimited(-1);
  struct TStep {
    int Advance;
    int Remaining;
  };
  // Steps add up: 0, 150, 199, 200, then 1200 ms elapsed. Remaining stops at 0.
  for (const TStep step : {TStep{0, 200}, TStep{150, 50}, TStep{49, 1}, TStep{1, 0}, TStep{1000, 0}}) {
    clock.Advance(step.Advance);
    EXPECT_EQ(limited.Remaining(), step.Remaining);
    EXPECT_EQ(limited.Expired(), step.Remaining == 0);
    EXPECT_EQ(unlimited.Remaining(), -1);
    EXPECT_FALSE(unlimited.Expired());
  }
  EXPECT_TRUE(unlimited.Infinite());
  EXPECT_EQ(TIdDeadline(0).Remaining(), 0);
}

}  // namespace
}  // namespace vextor
