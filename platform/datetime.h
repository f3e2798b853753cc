// Date-times as a day count: 0 is 30 December 1899 at midnight and the
// fraction is the time of day. For values below 0 the whole part counts days
// before that date and the fraction still counts forward from midnight, so
// -1.25 is 29 December 1899 06:00. Every function is independent of the
// locale.
#pragma once

#include <cstdint>

namespace vextor {

using TDateTime = double;

inline constexpr TDateTime kUnixDateDelta = 25569.0;  // 1970-01-01
inline constexpr double kHoursPerDay = 24.0;
inline constexpr double kMinsPerDay = 1440.0;
inline constexpr double kSecsPerDay = 86400.0;
inline constexpr double kMSecsPerDay = 86400000.0;

// The current local and UTC date-time, to the millisecond.
TDateTime Now();
TDateTime NowUTC();

bool IsLeapYear(int AYear);
// Days in AMonth (1..12) of AYear; 0 for a month outside 1..12.
int DaysInMonth(int AYear, int AMonth);

// Dates are valid for years 1 to 9999. The Try forms return false for an
// invalid date or time and leave VResult alone; the others raise
// EConvertError.
bool TryEncodeDate(int AYear, int AMonth, int ADay, TDateTime& VResult);
bool TryEncodeTime(int AHour, int AMin, int ASec, int AMSec, TDateTime& VResult);
bool TryEncodeDateTime(int AYear, int AMonth, int ADay, int AHour, int AMin, int ASec, int AMSec, TDateTime& VResult);
TDateTime EncodeDate(int AYear, int AMonth, int ADay);
TDateTime EncodeTime(int AHour, int AMin, int ASec, int AMSec);
TDateTime EncodeDateTime(int AYear, int AMonth, int ADay, int AHour, int AMin, int ASec, int AMSec);

// The parts of a date-time, rounded to the nearest millisecond (23:59:59.9996
// decodes as midnight of the next day).
void DecodeDate(TDateTime AValue, int& VYear, int& VMonth, int& VDay);
void DecodeTime(TDateTime AValue, int& VHour, int& VMin, int& VSec, int& VMSec);
void DecodeDateTime(TDateTime AValue, int& VYear, int& VMonth, int& VDay, int& VHour, int& VMin, int& VSec, int& VMSec);

// 1 for Sunday through 7 for Saturday.
int DayOfWeek(TDateTime AValue);

// Whole seconds since 1970-01-01 UTC and back (no zone conversion).
TDateTime UnixToDateTime(std::int64_t ASeconds);
std::int64_t DateTimeToUnix(TDateTime AValue);

// Minutes to add to UTC to get local time (east of Greenwich is positive),
// at the given UTC instant or now, with daylight saving as in force then.
int LocalUtcOffsetMinutes();
int LocalUtcOffsetMinutes(TDateTime AUtc);
TDateTime UTCToLocal(TDateTime AUtc);
TDateTime LocalToUTC(TDateTime ALocal);

}  // namespace vextor
