/*
 * Feeds text to the Internet and cookie date parsers and checks the results by writing them back
 * as HTTP dates. The tables pass a local offset of 0, which makes local time equal to UTC and
 * keeps the machine's zone out of the result. The converting functions return 0 for text they
 * cannot read. Further tests take the steps apart: the parser that leaves the zone text behind,
 * zone offsets as fractions of a day, the local offset in both directions, and the formatter.
 */
#include "text/dates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "errors/exceptions.h"
#include "errors/messages.h"

namespace vextor {
namespace {

// TDateTime counts in days, so an hour is a twenty-fourth of 1.
constexpr TDateTime kHour = 1.0 / 24;

// Dates are compared through their HTTP form: exact to the second, and the
// day name proves the day count.
struct DateCase {
  const char16_t* Text;
  const char16_t* ExpectedUtc;  // empty: does not parse
};

TEST(DatesTest, InternetDateForms) {
  // Year 49 becomes 2049, 50 becomes 1950 and 100 becomes 2000, which is 1900 + 100. Zone offsets
  // are subtracted to reach UTC: 08:49:37 at -0230 is 11:19:37. CST stands for +10:30 in this
  // table, so the same time falls at 22:19:37 on the day before.
  const DateCase cases[] = {
      {u"Sun, 06 Nov 1994 08:49:37 GMT", u"Sun, 06 Nov 1994 08:49:37 GMT"},
      {u"Sunday, 06-Nov-94 08:49:37 GMT", u"Sun, 06 Nov 1994 08:49:37 GMT"},
      {u"Sun Nov  6 08:49:37 1994", u"Sun, 06 Nov 1994 08:49:37 GMT"},
      {u"  sun, 06 nov 1994 08:49:37 gmt  ", u"Sun, 06 Nov 1994 08:49:37 GMT"},
      // No blank after the day name's comma.
      {u"Sun,06 Nov 1994 08:49:37 GMT", u"Sun, 06 Nov 1994 08:49:37 GMT"},
      // The time before the year.
      {u"Sun, 06 Nov 08:49:37 1994 GMT", u"Sun, 06 Nov 1994 08:49:37 GMT"},
      {u"Sun, 06 Nov 1994 08.49.37 GMT", u"Sun, 06 Nov 1994 08:49:37 GMT"},
      {u"Sun, 06 Nov 1994 08:49:37 PM", u"Sun, 06 Nov 1994 20:49:37 GMT"},
      {u"Sun, 06 Nov 1994 12:15:00 AM", u"Sun, 06 Nov 1994 00:15:00 GMT"},
      {u"Sun, 06 Nov 1994 12:15:00 PM", u"Sun, 06 Nov 1994 12:15:00 GMT"},
      // The zone after AM/PM is dropped with the marker.
      {u"Sun, 06 Nov 1994 08:49:37 AM +0100", u"Sun, 06 Nov 1994 08:49:37 GMT"},
      {u"06 Nov 1994", u"Sun, 06 Nov 1994 00:00:00 GMT"},
      {u"Nov 6 1994 08:49", u"Sun, 06 Nov 1994 08:49:00 GMT"},
      // Month names of other languages, Latin-1 letters in any case.
      {u"06 Okt 1994 08:49:37", u"Thu, 06 Oct 1994 08:49:37 GMT"},
      {u"06 f\u00E9vr 1994 08:49:37", u"Sun, 06 Feb 1994 08:49:37 GMT"},
      {u"06-AO\u00DBT-1994 08:49:37", u"Sat, 06 Aug 1994 08:49:37 GMT"},
      {u"06 Sept 1994 08:49:37", u"Tue, 06 Sep 1994 08:49:37 GMT"},
      // Two- and three-digit years.
      {u"01 Jan 49 00:00:00 GMT", u"Fri, 01 Jan 2049 00:00:00 GMT"},
      {u"01 Jan 50 00:00:00 GMT", u"Sun, 01 Jan 1950 00:00:00 GMT"},
      {u"01 Jan 100 00:00:00 GMT", u"Sat, 01 Jan 2000 00:00:00 GMT"},
      // Zones: numeric, and names where the first row of the table wins.
      {u"Sun, 06 Nov 1994 08:49:37 +0100", u"Sun, 06 Nov 1994 07:49:37 GMT"},
      {u"Sun, 06 Nov 1994 08:49:37 -0230", u"Sun, 06 Nov 1994 11:19:37 GMT"},
      {u"06 Nov 1994 08:49:37 CST", u"Sat, 05 Nov 1994 22:19:37 GMT"},
      {u"06 Nov 1994 08:49:37 est", u"Sat, 05 Nov 1994 21:49:37 GMT"},
      {u"06 Nov 1994 08:49:37 PST", u"Sun, 06 Nov 1994 16:49:37 GMT"},
      {u"06 Nov 1994 08:49:37 Mars", u"Sun, 06 Nov 1994 08:49:37 GMT"},
      // Before 30 December 1899 the day count is negative.
      {u"Sat, 01 Jan 1601 10:30:00 -0100", u"Mon, 01 Jan 1601 11:30:00 GMT"},
      // Failures.
      {u"", u""},
      {u"garbage", u""},
      {u"Sun, 06 Nov", u""},
      {u"06 Foo 1994 08:49:37", u""},
      {u"Sun, 31 Feb 1994 08:49:37 GMT", u""},
      {u"Sun, 06 Nov 1994 25:00:00 GMT", u""},
      {u"Sun, 06 Nov 1994 23:59:60 GMT", u""},
      {u"Sun, 06 Nov 1994 08:-1:00 GMT", u""},
  };
  for (const DateCase& c : cases) {
    const TDateTime local = InternetDateToLocal(c.Text, 0);
    if (String(c.ExpectedUtc).empty()) {
      // The value 0 is also midnight of 30 December 1899, so a caller cannot tell that moment from
      // a failure.
      EXPECT_EQ(local, 0) << StringToUtf8(c.Text);
    } else {
      EXPECT_EQ(FormatHttpDate(local), c.ExpectedUtc) << StringToUtf8(c.Text);
    }
  }
}

TEST(DatesTest, ParseInternetDateLeavesTheZone) {
  String text = u"Sun, 06 Nov 1994 08:49:37   GMT+1";
  TDateTime value = 0;
  ASSERT_TRUE(ParseInternetDate(text, value));
  // The parser cuts the date and the blanks after it from the front of the text. The value is the
  // time as written, not yet shifted by the zone that remains.
  EXPECT_EQ(text, u"GMT+1");
  EXPECT_EQ(value, EncodeDateTime(1994, 11, 6, 8, 49, 37, 0));

  text = u"Sun, 06 Nov 1994 99:00:00";
  // Starting from 5 shows that a failure resets the value to 0, whereas the text must come back
  // unchanged.
  value = 5;
  EXPECT_FALSE(ParseInternetDate(text, value));
  EXPECT_EQ(value, 0);
  EXPECT_EQ(text, u"Sun, 06 Nov 1994 99:00:00");
}

TEST(DatesTest, ZoneOffsets) {
  struct Case {
    const char16_t* Zone;
    int Minutes;
  };
  // Minutes ahead of UTC: +0530 gives 5 * 60 + 30 = 330, and text after a blank is ignored. The
  // numeric form needs a sign and four digits, and +2400 and +0160 are out of range. Whatever
  // cannot be read counts as 0, the same as GMT.
  const Case cases[] = {
      {u"+0100", 60}, {u"-0230", -150}, {u" +0530 (IST)", 330}, {u"GMT", 0},   {u"UTC", 0},   {u"Z", 0},
      {u"Y", -720},   {u"cdt", 630},    {u"CST", 630},          {u"EDT", 660}, {u"EST", 660}, {u"WST", 540},
      {u"HNT", -210}, {u"MEHSZ", 180},  {u"Mars", 0},           {u"", 0},      {u"+100", 0},  {u"+01:00", 0},
      {u"+2400", 0},  {u"+0160", 0},    {u"+01a0", 0},          {u"0100", 0},
  };
  for (const Case& c : cases) {
    // The offset is a fraction of a day such as 1/24, which has no exact binary form. Scaling to
    // minutes and rounding makes an exact comparison possible.
    EXPECT_EQ(std::lround(ZoneOffsetValue(c.Zone) * kMinsPerDay), c.Minutes) << StringToUtf8(c.Zone);
  }
}

TEST(DatesTest, CookieDates) {
  // The century split differs from that of Internet dates: 69 becomes 2069 and 70 becomes 1970.
  // Year 1601 is accepted and 1600 is not. Fields may carry trailing characters, so "9th" is day
  // 9, "JUNk" is June and "1a5" is day 1.
  const DateCase cases[] = {
      {u"Wed, 09 Jun 2021 10:18:14 GMT", u"Wed, 09 Jun 2021 10:18:14 GMT"},
      {u"Wed, 09-Jun-21 10:18:14 GMT", u"Wed, 09 Jun 2021 10:18:14 GMT"},
      {u"Wednesday, 09-June-2021 10:18:14", u"Wed, 09 Jun 2021 10:18:14 GMT"},
      {u"Wed Jun  9 10:18:14 2021", u"Wed, 09 Jun 2021 10:18:14 GMT"},
      {u"9 jun 2021 1:2:3", u"Wed, 09 Jun 2021 01:02:03 GMT"},
      {u"10:18:14x 9th JUNk 2021x", u"Wed, 09 Jun 2021 10:18:14 GMT"},
      {u"09 Jun 70 00:00:00", u"Tue, 09 Jun 1970 00:00:00 GMT"},
      {u"09 Jun 69 00:00:00", u"Sun, 09 Jun 2069 00:00:00 GMT"},
      {u"09 Jun 1601 10:18:14", u"Sat, 09 Jun 1601 10:18:14 GMT"},
      // RFC 6265's own examples.
      {u"Sun, 06 Nov 1994 08:49:37 GMT", u"Sun, 06 Nov 1994 08:49:37 GMT"},
      {u"Mon Dec 10 16:32:30 2007 GMT", u"Mon, 10 Dec 2007 16:32:30 GMT"},
      {u"Thu, 10 Dec 2009 13:57:2 GMT", u"Thu, 10 Dec 2009 13:57:02 GMT"},
      {u"Thu, 31 Dec 23:55:55 2107 GMT", u"Sat, 31 Dec 2107 23:55:55 GMT"},
      {u"Saturday, 8-Dec-2012 21:24:09 GMT", u"Sat, 08 Dec 2012 21:24:09 GMT"},
      // A token that is not a day of month is tried as the next kind of field.
      {u"2017 April 15 21:01:22", u"Sat, 15 Apr 2017 21:01:22 GMT"},
      {u"Jun 2017 15 21:01:22", u"Thu, 15 Jun 2017 21:01:22 GMT"},
      {u"Wed, 1a5 Jun 2021 10:18:14 GMT", u"Tue, 01 Jun 2021 10:18:14 GMT"},
      // "10:18:145" is no time; it reads as day 10, so "09" becomes the year.
      {u"10:18:145 09 Jun 2021 10:18:14", u"Wed, 10 Jun 2009 10:18:14 GMT"},
      // Invalid: missing fields, out-of-range fields, impossible dates.
      {u"", u""},
      {u"Wed, 09 Jun 2021 GMT", u""},
      {u"Wed, 09 Jun 10:18:14 GMT", u""},
      {u"Wed, 09 Jun 1600 10:18:14 GMT", u""},
      {u"Wed, 09 Jun 2021 24:00:00 GMT", u""},
      {u"Wed, 09 Jun 2021 10:60:00 GMT", u""},
      {u"Wed, 09 Jun 2021 10:18:145 GMT", u""},
      {u"Wed, 32 Jun 2021 10:18:14 GMT", u""},
      {u"Wed, 0 Jun 2021 10:18:14 GMT", u""},
      {u"Wed, 31 Jun 2021 10:18:14 GMT", u""},
  };
  for (const DateCase& c : cases) {
    const TDateTime local = CookieDateToLocal(c.Text, 0);
    if (String(c.ExpectedUtc).empty()) {
      EXPECT_EQ(local, 0) << StringToUtf8(c.Text);
    } else {
      EXPECT_EQ(FormatHttpDate(local), c.ExpectedUtc) << StringToUtf8(c.Text);
    }
  }
}

TEST(DatesTest, LocalOffsetIsAppliedBothWays) {
  const TDateTime offset = 2 * kHour;
  const TDateTime utc = EncodeDateTime(2021, 6, 9, 10, 18, 14, 0);
  // Day fractions are rounded in binary, hence the tolerance; 1e-9 of a day is less than a tenth
  // of a millisecond.
  EXPECT_NEAR(InternetDateToLocal(u"Wed, 09 Jun 2021 10:18:14 GMT", offset), utc + offset, 1e-9);
  // The offset is added to UTC, so the negated one gives a time two hours earlier, 08:18:14.
  EXPECT_NEAR(CookieDateToLocal(u"Wed, 09 Jun 2021 10:18:14 GMT", -offset), utc - offset, 1e-9);
  // Formatting goes the other way and subtracts the offset, taking 12:18:14 local time back to
  // 10:18:14.
  EXPECT_EQ(LocalTimeToHttpDate(utc + offset, offset), u"Wed, 09 Jun 2021 10:18:14 GMT");
  // Across midnight and into negative day counts.
  EXPECT_EQ(LocalTimeToHttpDate(EncodeDateTime(1601, 1, 1, 1, 0, 0, 0), offset), u"Sun, 31 Dec 1600 23:00:00 GMT");

  // The forms without an offset use the machine's.
  const TDateTime local = LocalUtcOffset();
  // A larger magnitude than one day would point to a wrong unit, such as hours or minutes.
  EXPECT_LE(std::fabs(local), 1.0);
  EXPECT_NEAR(InternetDateToLocal(u"Wed, 09 Jun 2021 10:18:14 GMT"), utc + local, 1e-9);
  EXPECT_NEAR(CookieDateToLocal(u"Wed, 09 Jun 2021 10:18:14 GMT"), utc + local, 1e-9);
  EXPECT_EQ(LocalTimeToHttpDate(utc + local), u"Wed, 09 Jun 2021 10:18:14 GMT");
  // A failure stays exactly 0; the machine's offset must not be added to it.
  EXPECT_EQ(InternetDateToLocal(u"not a date"), 0);
  EXPECT_EQ(CookieDateToLocal(u"not a date"), 0);
}

TEST(DatesTest, FailedZoneQueryRaises) {
  try {
    // The largest 64-bit value serves as a time whose zone query has to fail, so the error path is
    // reached without changing the machine's settings.
    LocalUtcOffsetAt(std::numeric_limits<std::int64_t>::max());
    FAIL() << "no exception";
  } catch (const EIdFailedToRetreiveTimeZoneInfo& e) {
    EXPECT_EQ(e.Message(), RSFailedTimeZoneInfo);
  }
}

TEST(DatesTest, FormatHttpDate) {
  EXPECT_EQ(FormatHttpDate(EncodeDateTime(1994, 11, 6, 8, 49, 37, 0)), u"Sun, 06 Nov 1994 08:49:37 GMT");
  // The year is padded to four digits, so 5 is written as 0005.
  EXPECT_EQ(FormatHttpDate(EncodeDateTime(5, 1, 1, 0, 0, 0, 0)), u"Sat, 01 Jan 0005 00:00:00 GMT");
  // Rounding to the millisecond moves day, month and day name together.
  EXPECT_EQ(FormatHttpDate(EncodeDate(2000, 2, 29) + 86399.9996 / 86400), u"Wed, 01 Mar 2000 00:00:00 GMT");
  // Nonsense never fails.
  EXPECT_FALSE(FormatHttpDate(std::numeric_limits<double>::quiet_NaN()).empty());
  // So many days fit no integer type, and converting such a double directly would be undefined
  // behaviour. Some text has to come back; what it says is left open.
  EXPECT_FALSE(FormatHttpDate(1e300).empty());
}

}  // namespace
}  // namespace vextor
