/*
 * Converts between day serials, calendar parts, Unix time and local time. Nearly everything passes
 * through whole milliseconds: Split takes a serial apart, Combine puts one together, and
 * FromUnixMSecs and ToUnixMSecs move the origin to 1970. Serials below 0 need care throughout,
 * because their whole part is negative while their fraction still counts forward from midnight.
 * Local times are ordinary serials shifted by the zone offset, and nothing in the value marks
 * which kind it is.
 */
#include "platform/datetime.h"

#include <time.h>

#include <cmath>

#include "platform/clock.h"
#include "platform/exception.h"

namespace vextor {

namespace {

// An integer copy of kMSecsPerDay, so that division and remainder on millisecond counts are exact.
constexpr std::int64_t kMSecsPerDayInt = 86400000;
// The years a date can be encoded in.
constexpr int kMinYear = 1;
constexpr int kMaxYear = 9999;
constexpr char16_t kInvalidDate[] = u"Invalid argument to date encode";
constexpr char16_t kInvalidTime[] = u"Invalid argument to time encode";

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is taken to start in March, which puts the leap day at its end; January and February
  // count with the year before.
  y -= m <= 2 ? 1 : 0;
  // Subtracting 399 makes the division round down for negative years, so the year within the
  // 400-year era stays in 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // The 153/5 step gives the days before each month counted from March: 0 for March, 31 for April,
  // 306 for January. For 1970-01-01 the era is 4, yoe 369, doy 306 and doe 135080, so 584388 +
  // 135080 - 719468 gives 0.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, using the same March-based year. Day 0 becomes 719468, which is
// era 4 and doe 135080, then yoe 369 and doy 306; mp is 10, giving January 1, and the year goes
// from 1969 to 1970 because the month is at most 2.
void CivilFromDays(std::int64_t z, int& VYear, int& VMonth, int& VDay) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  VYear = static_cast<int>(y + (m <= 2 ? 1 : 0));
  VMonth = static_cast<int>(m);
  VDay = static_cast<int>(d);
}

// Splits a date-time into a day serial and milliseconds into that day,
// rounding to the nearest millisecond first.
void Split(TDateTime AValue, std::int64_t& VDays, std::int64_t& VMSecs) {
  // The range tests below are written negated so that NaN, which fails every comparison, is
  // replaced by the low bound before llround sees it.
  double scaled = AValue * kMSecsPerDay;
  // Keep far-out-of-range values from overflowing the conversion.
  if (!(scaled > -9.2e18)) scaled = -9.2e18;
  if (!(scaled < 9.2e18)) scaled = 9.2e18;
  const std::int64_t total = std::llround(scaled);
  VDays = total / kMSecsPerDayInt;
  VMSecs = total % kMSecsPerDayInt;
  // Division truncates toward zero, so both results of a negative serial carry the sign: -1.25
  // gives day -1 and -21600000 ms, which becomes 06:00 on that day.
  if (VMSecs < 0) VMSecs = -VMSecs;
}

// The time moves a negative serial away from zero: day -1 at 06:00 is -1 - 0.25 = -1.25.
TDateTime Combine(TDateTime ADate, TDateTime ATime) { return ADate >= 0 ? ADate + ATime : ADate - ATime; }

TDateTime FromUnixMSecs(std::int64_t AMSecs) {
  // A negative serial's fraction counts forward from midnight, so build it
  // from whole days and the time of day.
  std::int64_t days = AMSecs / kMSecsPerDayInt;
  std::int64_t ms = AMSecs % kMSecsPerDayInt;
  // Borrow a day so that the time of day is not negative: -1 ms becomes day -1 with 86399999 ms,
  // the last millisecond of 1969.
  if (ms < 0) {
    ms += kMSecsPerDayInt;
    --days;
  }
  return Combine(static_cast<double>(days) + kUnixDateDelta, static_cast<double>(ms) / kMSecsPerDay);
}

std::int64_t ToUnixMSecs(TDateTime AValue) {
  std::int64_t days = 0;
  std::int64_t ms = 0;
  Split(AValue, days, ms);
  // A negative serial with a time fraction lies inside the day it names.
  return (days - static_cast<std::int64_t>(kUnixDateDelta)) * kMSecsPerDayInt + ms;
}

std::int64_t RealtimeMSecs() { return ClockWallMSecs(); }

int OffsetMinutesAtUnix(std::int64_t ASeconds) {
  const time_t t = static_cast<time_t>(ASeconds);
  tm local{};
  // If the instant cannot be converted, the offset is 0 and local time equals UTC.
  if (localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<int>(local.tm_gmtoff / 60);
}

}  // namespace

TDateTime Now() {
  const std::int64_t ms = RealtimeMSecs();
  // The offset is added to the millisecond count before conversion, so the serial reads as the
  // local wall clock.
  return FromUnixMSecs(ms + static_cast<std::int64_t>(OffsetMinutesAtUnix(ms / 1000)) * 60000);
}

TDateTime NowUTC() { return FromUnixMSecs(RealtimeMSecs()); }

bool IsLeapYear(int AYear) { return (AYear % 4 == 0) && ((AYear % 100 != 0) || (AYear % 400 == 0)); }

int DaysInMonth(int AYear, int AMonth) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (AMonth < 1 || AMonth > 12) return 0;
  return AMonth == 2 && IsLeapYear(AYear) ? 29 : kDays[AMonth - 1];
}

bool TryEncodeDate(int AYear, int AMonth, int ADay, TDateTime& VResult) {
  if (AYear < kMinYear || AYear > kMaxYear || AMonth < 1 || AMonth > 12 || ADay < 1 ||
      ADay > DaysInMonth(AYear, AMonth)) {
    return false;
  }
  const std::int64_t days = DaysFromCivil(AYear, static_cast<unsigned>(AMonth), static_cast<unsigned>(ADay));
  VResult = static_cast<double>(days) + kUnixDateDelta;
  return true;
}

bool TryEncodeTime(int AHour, int AMin, int ASec, int AMSec, TDateTime& VResult) {
  if (AHour < 0 || AHour >= 24 || AMin < 0 || AMin >= 60 || ASec < 0 || ASec >= 60 || AMSec < 0 || AMSec >= 1000) {
    return false;
  }
  // The largest valid time, 23:59:59.999, is 86399999 ms, so the fraction stays below 1 and cannot
  // spill into the next day.
  const std::int64_t ms = ((static_cast<std::int64_t>(AHour) * 60 + AMin) * 60 + ASec) * 1000 + AMSec;
  VResult = static_cast<double>(ms) / kMSecsPerDay;
  return true;
}

bool TryEncodeDateTime(int AYear, int AMonth, int ADay, int AHour, int AMin, int ASec, int AMSec, TDateTime& VResult) {
  TDateTime date = 0;
  TDateTime time = 0;
  // Both parts go into locals first, so a valid date with an invalid time still leaves VResult
  // untouched.
  if (!TryEncodeDate(AYear, AMonth, ADay, date) || !TryEncodeTime(AHour, AMin, ASec, AMSec, time)) return false;
  VResult = Combine(date, time);
  return true;
}

TDateTime EncodeDate(int AYear, int AMonth, int ADay) {
  TDateTime result = 0;
  if (!TryEncodeDate(AYear, AMonth, ADay, result)) throw EConvertError(kInvalidDate);
  return result;
}

TDateTime EncodeTime(int AHour, int AMin, int ASec, int AMSec) {
  TDateTime result = 0;
  if (!TryEncodeTime(AHour, AMin, ASec, AMSec, result)) throw EConvertError(kInvalidTime);
  return result;
}

TDateTime EncodeDateTime(int AYear, int AMonth, int ADay, int AHour, int AMin, int ASec, int AMSec) {
  return Combine(EncodeDate(AYear, AMonth, ADay), EncodeTime(AHour, AMin, ASec, AMSec));
}

void DecodeDateTime(TDateTime AValue, int& VYear, int& VMonth, int& VDay, int& VHour, int& VMin, int& VSec,
                    int& VMSec) {
  std::int64_t days = 0;
  std::int64_t ms = 0;
  Split(AValue, days, ms);
  CivilFromDays(days - static_cast<std::int64_t>(kUnixDateDelta), VYear, VMonth, VDay);
  VMSec = static_cast<int>(ms % 1000);
  ms /= 1000;
  VSec = static_cast<int>(ms % 60);
  ms /= 60;
  VMin = static_cast<int>(ms % 60);
  // Split keeps ms below one day, so the hour needs no remainder and is at most 23.
  VHour = static_cast<int>(ms / 60);
}

void DecodeDate(TDateTime AValue, int& VYear, int& VMonth, int& VDay) {
  int h = 0, n = 0, s = 0, ms = 0;
  DecodeDateTime(AValue, VYear, VMonth, VDay, h, n, s, ms);
}

void DecodeTime(TDateTime AValue, int& VHour, int& VMin, int& VSec, int& VMSec) {
  int y = 0, m = 0, d = 0;
  DecodeDateTime(AValue, y, m, d, VHour, VMin, VSec, VMSec);
}

int DayOfWeek(TDateTime AValue) {
  std::int64_t days = 0;
  std::int64_t ms = 0;
  // Day 0 gives remainder 6 and so 7, Saturday; day 1 gives 1, Sunday. The added 7 keeps negative
  // days in range: day -7 gives -1, then 6, again Saturday.
  Split(AValue, days, ms);
  // Serial 0 (1899-12-30) was a Saturday.
  const std::int64_t r = ((days + 6) % 7 + 7) % 7;  // 0 = Sunday
  return static_cast<int>(r) + 1;
}

TDateTime UnixToDateTime(std::int64_t ASeconds) { return FromUnixMSecs(ASeconds * 1000); }

// Rounding works on the magnitude, so both signs behave alike: 1499 ms gives 1, 1500 gives 2 and
// -1500 gives -2.
std::int64_t DateTimeToUnix(TDateTime AValue) {
  const std::int64_t ms = ToUnixMSecs(AValue);
  // Round to the nearest second, halves away from zero.
  return ms >= 0 ? (ms + 500) / 1000 : -((-ms + 500) / 1000);
}

int LocalUtcOffsetMinutes() { return OffsetMinutesAtUnix(RealtimeMSecs() / 1000); }

int LocalUtcOffsetMinutes(TDateTime AUtc) { return OffsetMinutesAtUnix(ToUnixMSecs(AUtc) / 1000); }

TDateTime UTCToLocal(TDateTime AUtc) {
  const std::int64_t ms = ToUnixMSecs(AUtc);
  return FromUnixMSecs(ms + static_cast<std::int64_t>(OffsetMinutesAtUnix(ms / 1000)) * 60000);
}

TDateTime LocalToUTC(TDateTime ALocal) {
  const std::int64_t local = ToUnixMSecs(ALocal);
  // The offset depends on the UTC instant being sought: start from the
  // offset at the local reading, then correct once across a change.
  std::int64_t utc = local - static_cast<std::int64_t>(OffsetMinutesAtUnix(local / 1000)) * 60000;
  // With an offset of 60 that becomes 120 at 01:00 UTC, local 01:30 is first looked up as 01:30
  // UTC and gives 23:30 the day before. The offset there is 60, so this second lookup gives the
  // right 00:30 UTC.
  utc = local - static_cast<std::int64_t>(OffsetMinutesAtUnix(utc / 1000)) * 60000;
  return FromUnixMSecs(utc);
}

}  // namespace vextor
