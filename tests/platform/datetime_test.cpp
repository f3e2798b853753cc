/*
 * Checks conversion between calendar parts, serial day numbers, Unix seconds and local time. A
 * serial counts days from 1899-12-30, with the time of day as its fraction. Most tests compare
 * fixed values, while the zone tests change the TZ variable of the process and put it back
 * afterwards.
 */
#include "platform/datetime.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/exception.h"

namespace vextor {
namespace {

struct KnownDate {
  int Y, M, D, H, N, S, Ms;
  double Serial;
  int Weekday;  // 1 = Sunday
};

TEST(DateTime, KnownDatesEncodeAndDecode) {
  const KnownDate cases[] = {
      {1899, 12, 30, 0, 0, 0, 0, 0.0, 7},
      {1970, 1, 1, 0, 0, 0, 0, 25569.0, 5},
      {1994, 11, 6, 8, 49, 37, 0, 34644.0 + (8 * 3600 + 49 * 60 + 37) / 86400.0, 1},
      {2000, 2, 29, 12, 0, 0, 0, 36585.5, 3},
      {1899, 12, 29, 6, 0, 0, 0, -1.25, 6},  // before day 0: the fraction still counts forward
      {1, 1, 1, 0, 0, 0, 0, -693593.0, 2},
      {9999, 12, 31, 23, 59, 59, 999, 2958465.0 + 86399999 / 86400000.0, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Serial);
    const TDateTime v = EncodeDateTime(c.Y, c.M, c.D, c.H, c.N, c.S, c.Ms);
    // The tolerance of 1e-9 day is about 0.09 ms, well under one millisecond. Decoding below
    // starts from the table's serial, not from v, so an encoding error cannot cancel a decoding
    // error.
    EXPECT_NEAR(v, c.Serial, 1e-9);
    int y, m, d, h, n, s, ms;
    DecodeDateTime(c.Serial, y, m, d, h, n, s, ms);
    EXPECT_EQ((std::array<int, 7>{y, m, d, h, n, s, ms}), (std::array<int, 7>{c.Y, c.M, c.D, c.H, c.N, c.S, c.Ms}));
    EXPECT_EQ(DayOfWeek(c.Serial), c.Weekday);
  }
}

TEST(DateTime, EveryMillisecondOfADayRoundTrips) {
  // Steps through a day with a stride that visits every millisecond digit.
  const TDateTime day = EncodeDate(2021, 6, 9);
  // The stride is 399 modulo 1000, which shares no factor with 1000, so 1000 steps reach each
  // millisecond value once. Adding a large day number costs the fraction some precision, so a
  // decoder that truncated could come out one millisecond low.
  for (int t = 0; t < 86400000; t += 86399) {
    const TDateTime v = day + EncodeTime(t / 3600000, t / 60000 % 60, t / 1000 % 60, t % 1000);
    int h, n, s, ms;
    DecodeTime(v, h, n, s, ms);
    ASSERT_EQ(((h * 60 + n) * 60 + s) * 1000 + ms, t);
  }
  int y, m, d;
  DecodeDate(day + 86399999.6 / 86400000.0, y, m, d);  // rounds up into the next day
  EXPECT_EQ(d, 10);
}

TEST(DateTime, InvalidPartsAreRefused) {
  // The odd start value shows that a refused call leaves its output untouched; it is compared
  // after all the Try calls.
  TDateTime v = 123.0;
  EXPECT_FALSE(TryEncodeDate(2021, 2, 29, v));
  EXPECT_FALSE(TryEncodeDate(2021, 13, 1, v));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, v));
  EXPECT_FALSE(TryEncodeDate(10000, 1, 1, v));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, v));
  EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, v));
  EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, v));
  EXPECT_FALSE(TryEncodeDateTime(2021, 4, 31, 0, 0, 0, 0, v));
  EXPECT_EQ(v, 123.0);
  EXPECT_THROW(EncodeDate(2021, 0, 1), EConvertError);
  EXPECT_THROW(EncodeTime(-1, 0, 0, 0), EConvertError);
}

TEST(DateTime, LeapYearsAndMonthLengths) {
  // 2000 is divisible by 400 and stays a leap year; 1900 is divisible by 100 only and does not.
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2023));
  EXPECT_EQ(DaysInMonth(2000, 2), 29);
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2023, 4), 30);
  EXPECT_EQ(DaysInMonth(2023, 12), 31);
  EXPECT_EQ(DaysInMonth(2023, 13), 0);
}

TEST(DateTime, UnixSecondsBothWays) {
  EXPECT_EQ(UnixToDateTime(0), 25569.0);
  EXPECT_EQ(DateTimeToUnix(25569.0), 0);
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(2021, 6, 9, 10, 18, 14, 0)), 1623233894);
  EXPECT_NEAR(UnixToDateTime(1623233894), EncodeDateTime(2021, 6, 9, 10, 18, 14, 0), 1e-9);
  // Before 1970 and before day 0.
  EXPECT_EQ(DateTimeToUnix(UnixToDateTime(-1)), -1);
  // -2209161600 is -25569 * 86400, which is day 0. One day back and six hours forward is day -1 at
  // 06:00, written -1.25 and not -0.75.
  EXPECT_NEAR(UnixToDateTime(-2209161600 - 86400 + 21600), -1.25, 1e-9);
  EXPECT_EQ(DateTimeToUnix(-1.25), -2209161600 - 86400 + 21600);
}

// Runs a check under a given TZ value and restores the previous one.
class ZoneTest : public ::testing::Test {
 protected:
  void SetZone(const char* AZone) {
    setenv("TZ", AZone, 1);
    // The C library takes up a changed TZ only once tzset has run.
    tzset();
  }
  void SetUp() override {
    const char* old = std::getenv("TZ");
    FHadZone = old != nullptr;
    // The text is copied because a later setenv may invalidate the pointer from getenv. The flag
    // keeps an unset TZ apart from an empty one.
    if (FHadZone) FOldZone = old;
  }
  void TearDown() override {
    if (FHadZone) {
      setenv("TZ", FOldZone.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  bool FHadZone = false;
  std::string FOldZone;
};

TEST_F(ZoneTest, OffsetsFollowDaylightSavingAtTheGivenInstant) {
  // POSIX zone strings count hours west of Greenwich as positive, so CET-1 is one hour ahead of
  // UTC and EST5 five hours behind.
  SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
  const TDateTime winter = EncodeDateTime(2021, 1, 15, 12, 0, 0, 0);
  const TDateTime summer = EncodeDateTime(2021, 7, 15, 12, 0, 0, 0);
  EXPECT_EQ(LocalUtcOffsetMinutes(winter), 60);
  EXPECT_EQ(LocalUtcOffsetMinutes(summer), 120);
  EXPECT_NEAR(UTCToLocal(summer), summer + 2 / 24.0, 1e-9);
  EXPECT_NEAR(LocalToUTC(summer + 2 / 24.0), summer, 1e-9);
  // Just after the spring change (01:00 UTC = 03:00 local CEST).
  const TDateTime change = EncodeDateTime(2021, 3, 28, 1, 30, 0, 0);
  // 01:30 UTC becomes 03:30 local, and the way back must subtract two hours. With the winter
  // offset it would end at 02:30.
  EXPECT_NEAR(LocalToUTC(UTCToLocal(change)), change, 1e-9);

  SetZone("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(LocalUtcOffsetMinutes(winter), -300);
  EXPECT_NEAR(UTCToLocal(winter), winter - 5 / 24.0, 1e-9);

  SetZone("UTC0");
  EXPECT_EQ(LocalUtcOffsetMinutes(), 0);
  EXPECT_NEAR(Now(), NowUTC(), 1.0 / 86400.0 * 5);  // same clock, a few seconds apart at most
}

TEST(DateTime, NowIsCurrent) {
  const TDateTime now = NowUTC();
  EXPECT_NEAR(now, UnixToDateTime(static_cast<std::int64_t>(std::time(nullptr))), 60.0 / 86400.0);
}

}  // namespace
}  // namespace vextor
