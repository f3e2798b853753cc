// HTTP and cookie dates: parsing into local time, zone offsets, the local
// offset from UTC, and the HTTP date form. Date-times are TDateTime day counts
// (platform/datetime.h); time spans use the same unit. The tables are
// constants; every function may be called from any thread.
//
// The forms that read the local offset from the platform have an overload
// taking the offset (AUtcOffset, local minus UTC), so that results do not
// depend on the machine's zone.
#pragma once

#include <cstdint>

#include "platform/datetime.h"
#include "platform/utf16_string.h"

namespace vextor {

// Parses the date and time at the start of VText: RFC 1123 ("Sun, 06 Nov 1994
// 08:49:37 GMT"), RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime
// ("Sun Nov  6 08:49:37 1994"), plus the usual deviations (no blank after the
// day name's comma, the time before the year, AM/PM, "." between the time
// parts, two- and three-digit years, month names in several languages). On
// success VText keeps what follows the time, normally the zone, and
// VDateTime is the date and time as written (no zone applied). On failure
// the result is false, VDateTime is 0 and VText is unchanged. Never raises.
bool ParseInternetDate(String& VText, TDateTime& VDateTime);

// The offset of a zone given as a sign and four digits ("+0100") or as a
// name ("GMT", "CET"; the first match of the zone table wins), as a signed
// fraction of a day; 0 for an unknown or malformed zone. Never raises.
TDateTime ZoneOffsetValue(StringView AZone);

// An HTTP date in local time (parsed, moved to UTC by its zone, then by the
// local offset); 0 when it does not parse. The form without AUtcOffset raises
// what LocalUtcOffset raises.
TDateTime InternetDateToLocal(StringView AText);
TDateTime InternetDateToLocal(StringView AText, TDateTime AUtcOffset);

// A cookie date (RFC 6265 section 5.1.1) in local time; 0 when it does not
// parse or is invalid. The form without AUtcOffset raises what LocalUtcOffset
// raises.
TDateTime CookieDateToLocal(StringView AText);
TDateTime CookieDateToLocal(StringView AText, TDateTime AUtcOffset);

// The current local offset from UTC (positive east of Greenwich), daylight
// saving included. Raises EIdFailedToRetreiveTimeZoneInfo when the platform
// cannot tell.
TDateTime LocalUtcOffset();
// The local offset in force at a UTC instant given in seconds since
// 1970-01-01; raises as LocalUtcOffset does.
TDateTime LocalUtcOffsetAt(std::int64_t AUnixSeconds);

// ADateTime (UTC) as "Sun, 06 Nov 1994 08:49:37 GMT": English names, 24-hour
// time, at least four year digits. Never raises.
String FormatHttpDate(TDateTime ADateTime);

// FormatHttpDate of a local date-time moved to UTC. The form without
// AUtcOffset raises what LocalUtcOffset raises.
String LocalTimeToHttpDate(TDateTime ADateTime);
String LocalTimeToHttpDate(TDateTime ADateTime, TDateTime AUtcOffset);

}  // namespace vextor
