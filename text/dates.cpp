/*
 * Parses Internet and cookie dates, applies zone offsets, and formats dates for HTTP. The two
 * parsers cut their input into string views and deliver a linear day count, in which offsets can
 * be added and subtracted at any date; LinearToSerial makes a TDateTime of it as the last step.
 * ParseInternetDateLinear leaves the text behind the time in its argument, and ZoneOffsetValue
 * reads the zone from there, so the parser has to run first. Conversions without an explicit
 * offset use the one in force now. The name tables are constant and no state is kept between
 * calls.
 */
#include "text/dates.h"

#include <time.h>

#include <array>
#include <cmath>
#include <utility>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "platform/clock.h"
#include "text/utils.h"

namespace vextor {

namespace {

// Day names of HTTP dates, numbered 1 (Sunday) to 7.
constexpr std::array<StringView, 7> kDayNames = {u"SUN", u"MON", u"TUE", u"WED", u"THU", u"FRI", u"SAT"};

// Month names of HTTP dates: column k of every row is month k; empty cells
// never match.
constexpr StringView kMonthNames[8][12] = {
    {u"JAN", u"FEB", u"MAR", u"APR", u"MAY", u"JUN", u"JUL", u"AUG", u"SEP", u"OCT", u"NOV", u"DEC"},
    {u"", u"", u"", u"", u"", u"JUNE", u"JULY", u"", u"SEPT", u"", u"", u""},
    {u"", u"", u"MRZ", u"", u"MAI", u"", u"", u"", u"", u"OKT", u"", u"DEZ"},
    {u"ENO", u"FBRO", u"MZO", u"AB", u"", u"", u"", u"AGTO", u"SBRE", u"OBRE", u"NBRE", u"DBRE"},
    {u"", u"", u"MRT", u"", u"MEI", u"", u"", u"", u"", u"OKT", u"", u""},
    {u"JANV", u"F\u00C9V", u"MARS", u"AVR", u"MAI", u"JUIN", u"JUIL", u"AO\u00DB", u"SEPT", u"", u"", u"D\u00C9C"},
    {u"", u"F\u00C9VR", u"", u"", u"", u"", u"JUI", u"AO\u00DBT", u"", u"", u"", u""},
    {u"", u"", u"", u"", u"MAJ", u"", u"", u"", u"AVG", u"", u"", u""},
};

// Offset has the same "+hhmm" form as a numeric zone in a date, so ZoneOffsetValue reads both with
// the same code.
struct TZoneEntry {
  StringView Name;
  StringView Offset;
};

// Zone names, searched from the top; the first match wins, so the later
// rows of a repeated name are never reached.
constexpr TZoneEntry kZones[] = {
    {u"A", u"+0100"},    {u"ACDT", u"+1030"}, {u"ACST", u"+0930"}, {u"ADT", u"-0300"},  {u"AEDT", u"+1100"},
    {u"AEST", u"+1000"}, {u"AKDT", u"-0800"}, {u"AKST", u"-0900"}, {u"AST", u"-0400"},  {u"AWDT", u"+0900"},
    {u"AWST", u"+0800"}, {u"B", u"+0200"},    {u"BST", u"+0100"},  {u"C", u"+0300"},    {u"CDT", u"+1030"},
    {u"CDT", u"-0500"},  {u"CEDT", u"+0200"}, {u"CEST", u"+0200"}, {u"CET", u"+0100"},  {u"CST", u"+1030"},
    {u"CST", u"+0930"},  {u"CST", u"-0600"},  {u"CXT", u"+0700"},  {u"D", u"+0400"},    {u"E", u"+0500"},
    {u"EDT", u"+1100"},  {u"EDT", u"-0400"},  {u"EEDT", u"+0300"}, {u"EEST", u"+0300"}, {u"EET", u"+0200"},
    {u"EST", u"+1100"},  {u"EST", u"+1000"},  {u"EST", u"-0500"},  {u"F", u"+0600"},    {u"G", u"+0700"},
    {u"GMT", u"+0000"},  {u"H", u"+0800"},    {u"HAA", u"-0300"},  {u"HAC", u"-0500"},  {u"HADT", u"-0900"},
    {u"HAE", u"-0400"},  {u"HAP", u"-0700"},  {u"HAR", u"-0600"},  {u"HAST", u"-1000"}, {u"HAT", u"-0230"},
    {u"HAY", u"-0800"},  {u"HNA", u"-0400"},  {u"HNC", u"-0600"},  {u"HNE", u"-0500"},  {u"HNP", u"-0800"},
    {u"HNR", u"-0700"},  {u"HNT", u"-0330"},  {u"HNY", u"-0900"},  {u"I", u"+0900"},    {u"IST", u"+0100"},
    {u"K", u"+1000"},    {u"L", u"+1100"},    {u"M", u"+1200"},    {u"MDT", u"-0600"},  {u"MEHSZ", u"+0300"},
    {u"MESZ", u"+0200"}, {u"MEZ", u"+0100"},  {u"MSD", u"+0400"},  {u"MSK", u"+0300"},  {u"MST", u"-0700"},
    {u"N", u"-0100"},    {u"NDT", u"-0230"},  {u"NFT", u"+1130"},  {u"NST", u"-0330"},  {u"O", u"-0200"},
    {u"P", u"-0300"},    {u"PDT", u"-0700"},  {u"PST", u"-0800"},  {u"Q", u"-0400"},    {u"R", u"-0500"},
    {u"S", u"-0600"},    {u"T", u"-0700"},    {u"U", u"-0800"},    {u"UT", u"+0000"},   {u"UTC", u"+0000"},
    {u"V", u"-0900"},    {u"W", u"-1000"},    {u"WDT", u"+0900"},  {u"WEDT", u"+0100"}, {u"WEST", u"+0100"},
    {u"WET", u"+0000"},  {u"WST", u"+0900"},  {u"WST", u"+0800"},  {u"X", u"-1100"},    {u"Y", u"-1200"},
    {u"Z", u"+0000"},
};

// Spelling for output, apart from the upper-case tables used for matching. Index 0 is Sunday, one
// less than DayOfWeek returns.
constexpr StringView kFormatDayNames[7] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
// Index 0 is January, one less than the month number.
constexpr StringView kFormatMonthNames[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                              u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

// Upper case for ASCII and Latin-1 letters, enough for the month names.
char16_t FoldLatin1(char16_t AChar) {
  // 0xE0 to 0xFE map to 0xC0 to 0xDE, so U+00E9 becomes U+00C9. The division sign 0xF7 is left
  // out, as it would turn into the multiplication sign 0xD7.
  if ((AChar >= u'a' && AChar <= u'z') || (AChar >= 0xE0 && AChar <= 0xFE && AChar != 0xF7)) return AChar - 0x20;
  return AChar;
}

// Folds both sides character by character, so neither needs to be in upper case beforehand.
// Comparing the lengths first keeps the index valid for B.
bool EqualsFolded(StringView A, StringView B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i) {
    if (FoldLatin1(A[i]) != FoldLatin1(B[i])) return false;
  }
  return true;
}

// 1..12 for a month name, 0 otherwise.
int MonthOf(StringView AText) {
  if (AText.empty()) return 0;
  for (const auto& row : kMonthNames) {
    for (int k = 0; k < 12; ++k) {
      // The whole text has to match: "Sept" is found in the second row, while "September" is in no
      // row and gives 0.
      if (!row[k].empty() && EqualsFolded(AText, row[k])) return k + 1;
    }
  }
  return 0;
}

// Compares only the first three characters, so "Sun" and "Sunday" both count as day names.
bool IsDayName(StringView AText) {
  if (AText.size() < 3) return false;
  for (const StringView day : kDayNames) {
    if (TextEquals(AText.substr(0, 3), day)) return true;
  }
  return false;
}

// Counts the control characters as blanks too, so tabs and line ends are trimmed along with
// spaces.
bool IsBlank(char16_t AChar) { return AChar <= 0x20; }

// Returns a view into the caller's text, which has to outlive it. A text of blanks gives an empty
// view.
StringView TrimLeftView(StringView AText) {
  std::size_t i = 0;
  while (i < AText.size() && IsBlank(AText[i])) ++i;
  return AText.substr(i);
}

StringView TrimView(StringView AText) {
  AText = TrimLeftView(AText);
  std::size_t e = AText.size();
  while (e > 0 && IsBlank(AText[e - 1])) --e;
  return AText.substr(0, e);
}

// The text before the first ADelim (all of it when there is none); VText
// loses that text and the delimiter.
StringView TakeView(StringView& VText, char16_t ADelim) {
  // Repeated calls walk through the fields: "08:49:37" with a colon gives "08" and leaves "49:37".
  // After the last field the text is empty, and further calls return empty views. The results stay
  // valid, because only the view is shortened and not the text behind it.
  const std::size_t i = VText.find(ADelim);
  if (i == StringView::npos) {
    const StringView result = VText;
    VText = StringView();
    return result;
  }
  const StringView result = VText.substr(0, i);
  VText.remove_prefix(i + 1);
  return result;
}

// Without a delimiter find gives npos, and substr then returns the whole text, the same answer as
// TakeView but without consuming anything.
StringView PeekView(StringView AText, char16_t ADelim) { return AText.substr(0, AText.find(ADelim)); }

// Lets a missing or unreadable number take a default; the date parser uses 1 for the day and 0 for
// time fields.
int IntDef(StringView AText, int AFallback) {
  std::int32_t value = 0;
  return TryStrToInt(AText, value) ? value : AFallback;
}

// A day count whose fraction always counts forward (linear), and back to
// the TDateTime form, whose fraction counts forward from the midnight of the
// day its whole part names even below 0 (-1.25 is 29 December 1899 06:00).
// Offsets are added in the linear form.
double SerialToLinear(TDateTime AValue) {
  // -1.25 has whole part -1 and fraction 0.25, giving -1 + 0.25 = -0.75. Values from 0 up are the
  // same in both forms.
  if (!(AValue < 0)) return AValue;
  const double days = std::trunc(AValue);
  return days + (days - AValue);
}

TDateTime LinearToSerial(double AValue) {
  // Reverses SerialToLinear: -0.75 has floor -1 and fraction 0.25, giving -1 - 0.25 = -1.25. It
  // needs floor rather than trunc, because the linear fraction counts up from the lower whole day.
  if (!(AValue < 0)) return AValue;
  const double days = std::floor(AValue);
  return days - (AValue - days);
}

// Date and time to a linear day count; false when either is invalid.
bool EncodeLinear(int AYear, int AMonth, int ADay, int AHour, int AMin, int ASec, double& VResult) {
  TDateTime date = 0;
  TDateTime time = 0;
  if (!TryEncodeDate(AYear, AMonth, ADay, date) || !TryEncodeTime(AHour, AMin, ASec, 0, time)) return false;
  // The date is a whole day and the time a forward fraction, so the plain sum is already linear,
  // also for days before 0.
  VResult = date + time;
  return true;
}

// ParseInternetDate with the result as a linear day count.
bool ParseInternetDateLinear(String& VText, double& VResult) {
  // This view, and those cut from it, point into VText, which therefore stays untouched until the
  // last step. A false return leaves the caller's text as it was.
  StringView text = TrimView(VText);
  if (text.empty()) return false;

  // Day name, with or without a blank after its comma ("Sun,06 Nov ...").
  if (IsDayName(text)) {
    // In "Sun,06 Nov 1994" the first blank comes after the day number, so cutting there would lose
    // the 06. Only the name and its comma are removed; other forms, such as "Sunday, 06", are cut
    // at the blank.
    if (text.size() > 3 && text[3] == u',' && (text.size() < 5 || text[4] != u' ')) {
      text.remove_prefix(4);
    } else {
      TakeView(text, u' ');
    }
    text = TrimLeftView(text);
  }

  // "-" separates day, month and year when it comes before the first blank.
  const std::size_t dash = text.find(u'-');
  const std::size_t blank = text.find(u' ');
  // "06-Nov-94 08:49:37" gives a dash, while "06 Nov 1994 08:49:37 -0500" gives a blank, because
  // there the first dash belongs to the zone.
  const char16_t delim =
      (dash != StringView::npos && dash >= 1 && (blank == StringView::npos || dash < blank)) ? u'-' : u' ';
  int day = 0;
  int month = 0;
  // Month first, as in "Nov  6 08:49:37 1994". The month is only peeked at, so the other branch
  // can still take the day from the same place.
  if (MonthOf(PeekView(text, delim)) != 0) {
    month = MonthOf(TakeView(text, delim));
    // TakeView removes a single delimiter; trimming skips the second blank in front of a one-digit
    // day.
    text = TrimLeftView(text);
    day = IntDef(TakeView(text, delim), 1);
    text = TrimLeftView(text);
  } else {
    day = IntDef(TakeView(text, delim), 1);
    text = TrimLeftView(text);
    // An unknown month gives 0 and is not reported here; TryEncodeDate refuses it further down.
    month = MonthOf(TakeView(text, delim));
    text = TrimLeftView(text);
  }

  // Year; some servers put the time before it.
  String rest;
  // Cut at a blank whatever delim is, since in "06-Nov-94 08:49:37" a blank ends the year.
  StringView yearText = PeekView(text, u' ');
  std::int32_t year = 0;
  if (TryStrToInt(yearText, year)) {
    TakeView(text, u' ');
    text = TrimLeftView(text);
  } else {
    // "08:49:37 1994 GMT" is reordered to "08:49:37 GMT" with the year taken out, so the time and
    // zone code below sees one layout only.
    const StringView timeText = TakeView(text, u' ');
    text = TrimLeftView(text);
    yearText = TakeView(text, u' ');
    if (!TryStrToInt(yearText, year)) return false;
    rest.reserve(timeText.size() + 1 + text.size());
    rest.append(timeText).append(1, u' ').append(text);
    std::size_t e = rest.size();
    while (e > 0 && IsBlank(rest[e - 1])) --e;
    rest.resize(e);
    // The view now points into rest, which is declared outside this block for that reason and must
    // not change from here on.
    text = rest;
  }
  // The width of the text decides, not the value alone: "37" is 2037, "94" is 1994 and "124" is
  // 2024, while "0094" stays the year 94.
  if (yearText.size() == 2 && year >= 0 && year <= 49) {
    year += 2000;
  } else if (yearText.size() == 2 && year >= 50 && year <= 99) {
    year += 1900;
  } else if (yearText.size() == 3) {
    year += 1900;
  }
  TDateTime date = 0;
  if (!TryEncodeDate(year, month, day, date)) return false;

  // AM/PM: the text after the marker (a zone) is dropped with it.
  bool am = false;
  bool pm = false;
  // Only upper-case markers are matched, and AM is looked for first. "08:49:37 PM EST" keeps
  // "08:49:37 ", so no zone is left to apply.
  std::size_t marker = text.find(u"AM");
  if (marker != StringView::npos) {
    am = true;
    text = text.substr(0, marker);
  } else {
    marker = text.find(u"PM");
    if (marker != StringView::npos) {
      pm = true;
      text = text.substr(0, marker);
    }
  }

  double result = date;
  // A dot anywhere in the rest selects the form "08.49.37".
  const char16_t timeDelim = text.find(u'.') != StringView::npos ? u'.' : u':';
  // Without a delimiter there is no time: the result stays at midnight and the text is left whole
  // as the zone.
  if (text.find(timeDelim) != StringView::npos) {
    StringView timeWord = TakeView(text, u' ');
    // Fields that are not there count as 0, so "08:49" means 08:49:00.
    int hour = IntDef(TakeView(timeWord, timeDelim), 0);
    const int minute = IntDef(TakeView(timeWord, timeDelim), 0);
    const int second = IntDef(TakeView(timeWord, timeDelim), 0);
    text = TrimLeftView(text);
    // 12 AM is hour 0 and 12 PM stays 12; 1 PM becomes 13. An hour above 12 with PM is left alone.
    if (am && hour == 12) hour = 0;
    if (pm && hour < 12) hour += 12;
    TDateTime time = 0;
    if (!TryEncodeTime(hour, minute, second, 0, time)) return false;
    result += time;
  }

  // A new string is built before the assignment, because text may still point into VText. What
  // remains is the zone, ready for ZoneOffsetValue.
  VText = String(TrimLeftView(text));
  VResult = result;
  return true;
}

// Whether AChar is a cookie date delimiter (RFC 6265 section 5.1.1).
bool IsCookieDateDelimiter(char16_t AChar) {
  // The colon 0x3A lies just outside these ranges, which keeps "08:49:37" in one token. The dash
  // is a delimiter, so "06-Nov-1994" falls into three.
  return AChar == 0x09 || (AChar >= 0x20 && AChar <= 0x2F) || (AChar >= 0x3B && AChar <= 0x40) ||
         (AChar >= 0x5B && AChar <= 0x60) || (AChar >= 0x7B && AChar <= 0x7E);
}

bool IsDigit(char16_t AChar) { return AChar >= u'0' && AChar <= u'9'; }

// Reads one or two digits at VPos; false when there is none.
bool ReadTimeField(StringView AToken, std::size_t& VPos, int& VValue) {
  // Leaves VPos behind the digits it took. A third digit stays unread, and the caller's test for a
  // colon then fails.
  if (VPos >= AToken.size() || !IsDigit(AToken[VPos])) return false;
  VValue = AToken[VPos++] - u'0';
  if (VPos < AToken.size() && IsDigit(AToken[VPos])) VValue = VValue * 10 + (AToken[VPos++] - u'0');
  return true;
}

std::size_t LeadingDigits(StringView AToken) {
  std::size_t n = 0;
  while (n < AToken.size() && IsDigit(AToken[n])) ++n;
  return n;
}

// Cookie dates before this year are refused (RFC 6265 section 5.1.1).
constexpr int kMinCookieYear = 1601;

// Compared with the first three characters of a token, so "November" matches as well.
constexpr StringView kCookieMonths[12] = {u"jan", u"feb", u"mar", u"apr", u"may", u"jun",
                                          u"jul", u"aug", u"sep", u"oct", u"nov", u"dec"};

// The cookie date algorithm of RFC 6265 section 5.1.1 with its result as a
// linear UTC day count; false when a field is missing or the date invalid.
bool ParseCookieDateLinear(StringView AText, double& VResult) {
  // Each flag lets the first matching token win, and it also steers later ones: a two-digit token
  // is the day first and the year once a day is known.
  bool foundTime = false;
  bool foundDay = false;
  bool foundMonth = false;
  bool foundYear = false;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int day = 0;
  int month = 0;
  int year = 0;
  std::size_t p = 0;
  const std::size_t n = AText.size();
  while (p < n) {
    while (p < n && IsCookieDateDelimiter(AText[p])) ++p;
    const std::size_t start = p;
    while (p < n && !IsCookieDateDelimiter(AText[p])) ++p;
    const StringView token = AText.substr(start, p - start);
    // Happens only when the text ends in delimiters, since the loop above has skipped all the
    // others.
    if (token.empty()) break;

    if (!foundTime) {
      std::size_t pos = 0;
      int h = 0;
      int m = 0;
      int s = 0;
      // Each ++pos steps over the colon just tested. The last condition refuses "08:49:370" but
      // accepts "08:49:37Z", where a letter follows the seconds.
      if (ReadTimeField(token, pos, h) && pos < token.size() && token[pos] == u':' && ReadTimeField(token, ++pos, m) &&
          pos < token.size() && token[pos] == u':' && ReadTimeField(token, ++pos, s) &&
          (pos == token.size() || !IsDigit(token[pos]))) {
        if (h > 23 || m > 59 || s > 59) return false;
        hour = h;
        minute = m;
        second = s;
        foundTime = true;
        // A token used for one field must not be tried for another.
        continue;
      }
    }
    // A token that does not match a field's production is simply not that
    // field and is tried as the next kind; only a matched field with an
    // out-of-range value makes the date invalid.
    const std::size_t digits = LeadingDigits(token);
    // In "06-Nov-94" the 06 is taken here, and 94 falls through to the year because the day is
    // known by then. Text may follow the digits, as in "6th".
    if (!foundDay && (digits == 1 || digits == 2)) {
      int value = token[0] - u'0';
      if (digits == 2) value = value * 10 + (token[1] - u'0');
      if (value < 1 || value > 31) return false;
      day = value;
      foundDay = true;
      continue;
    }
    if (!foundMonth && token.size() >= 3) {
      const StringView head = token.substr(0, 3);
      int found = 0;
      for (int k = 0; k < 12 && found == 0; ++k) {
        if (TextEquals(head, kCookieMonths[k])) found = k + 1;
      }
      if (found != 0) {
        month = found;
        foundMonth = true;
        continue;
      }
    }
    if (!foundYear && digits >= 2 && digits <= 4) {
      int value = 0;
      for (std::size_t i = 0; i < digits; ++i) value = value * 10 + (token[i] - u'0');
      // Goes by value: 94 becomes 1994, 70 becomes 1970 and 69 becomes 2069. A value from 100 to
      // 999 is not adjusted and fails the minimum below.
      if (value >= 70 && value <= 99) {
        value += 1900;
      } else if (value >= 0 && value <= 69) {
        value += 2000;
      }
      if (value < kMinCookieYear) return false;
      year = value;
      foundYear = true;
    }
  }
  if (!foundTime || !foundDay || !foundMonth || !foundYear) return false;
  // The day was only checked against 31, so a date like 31 February is refused here.
  return EncodeLinear(year, month, day, hour, minute, second, VResult);
}

// Meant for 0 to 99; a larger value keeps its last two digits, so 123 gives "23".
String TwoDigits(int AValue) {
  String result(2, u'0');
  result[0] = static_cast<char16_t>(u'0' + (AValue / 10) % 10);
  result[1] = static_cast<char16_t>(u'0' + AValue % 10);
  return result;
}

}  // namespace

// Gives the clock time as written, without applying a zone; the zone text is left in VText for the
// caller. On failure VText is unchanged and VDateTime is 0.
bool ParseInternetDate(String& VText, TDateTime& VDateTime) {
  VDateTime = 0;
  String text = VText;
  double linear = 0;
  if (!ParseInternetDateLinear(text, linear)) return false;
  VText = std::move(text);
  VDateTime = LinearToSerial(linear);
  return true;
}

// Takes the first word, replaces a name by its offset text and converts that to a signed fraction
// of a day: "-0500" gives -5/24. Whatever cannot be read counts as UTC.
TDateTime ZoneOffsetValue(StringView AZone) {
  StringView zone = PeekView(TrimView(AZone), u' ');
  if (zone.empty()) return 0;
  if (zone[0] != u'+' && zone[0] != u'-') {
    // Used when no name matches; it passes the checks below and gives 0.
    StringView offset = u"-0000";
    for (const TZoneEntry& entry : kZones) {
      if (TextEquals(zone, entry.Name)) {
        offset = entry.Offset;
        break;
      }
    }
    zone = offset;
  }
  // Exactly a sign and four digits: "+01:00" has six characters and gives 0.
  if (zone.size() != 5 || (zone[0] != u'+' && zone[0] != u'-')) return 0;
  for (std::size_t i = 1; i < 5; ++i) {
    if (!IsDigit(zone[i])) return 0;
  }
  const int hours = (zone[1] - u'0') * 10 + (zone[2] - u'0');
  const int minutes = (zone[3] - u'0') * 10 + (zone[4] - u'0');
  TDateTime offset = 0;
  if (!TryEncodeTime(hours, minutes, 0, 0, offset)) return 0;
  return zone[0] == u'-' ? -offset : offset;
}

// Subtracts the zone of the text to reach UTC, then adds the wanted offset: 08:49:37 -0500 is
// 13:49:37 UTC, and 14:49:37 for an offset of one hour. A failed parse returns 0, which is also
// the value of 30 December 1899 00:00.
TDateTime InternetDateToLocal(StringView AText, TDateTime AUtcOffset) {
  String text(AText);
  double linear = 0;
  if (!ParseInternetDateLinear(text, linear)) return 0;
  return LinearToSerial(linear - ZoneOffsetValue(text) + AUtcOffset);
}

// The local offset is asked for only after a successful parse, so unreadable text returns 0
// without a time zone query that could raise.
TDateTime InternetDateToLocal(StringView AText) {
  String text(AText);
  double linear = 0;
  if (!ParseInternetDateLinear(text, linear)) return 0;
  return LinearToSerial(linear - ZoneOffsetValue(text) + LocalUtcOffset());
}

// Cookie dates are taken as UTC, so any zone text in them is ignored and just the offset is added.
TDateTime CookieDateToLocal(StringView AText, TDateTime AUtcOffset) {
  double linear = 0;
  if (!ParseCookieDateLinear(AText, linear)) return 0;
  return LinearToSerial(linear + AUtcOffset);
}

TDateTime CookieDateToLocal(StringView AText) {
  double linear = 0;
  if (!ParseCookieDateLinear(AText, linear)) return 0;
  return LinearToSerial(linear + LocalUtcOffset());
}

TDateTime LocalUtcOffsetAt(std::int64_t AUnixSeconds) {
  const time_t t = static_cast<time_t>(AUnixSeconds);
  tm local{};
  // The comparison detects seconds that do not fit a narrower time_t. localtime_r fills the
  // caller's own struct, so threads do not share a result.
  if (static_cast<std::int64_t>(t) != AUnixSeconds || localtime_r(&t, &local) == nullptr) {
    throw EIdFailedToRetreiveTimeZoneInfo(RSFailedTimeZoneInfo);
  }
  // tm_gmtoff is in seconds east of UTC: 3600 gives 60 minutes, or 60/1440 of a day. The integer
  // division drops odd seconds.
  return static_cast<double>(local.tm_gmtoff / 60) / kMinsPerDay;
}

// Now by the process clock.
TDateTime LocalUtcOffset() { return LocalUtcOffsetAt(ClockWallMSecs() / 1000); }

// Expects UTC: the GMT at the end is appended without any conversion. Milliseconds are dropped,
// not rounded.
String FormatHttpDate(TDateTime ADateTime) {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int msec = 0;
  DecodeDateTime(ADateTime, year, month, day, hour, minute, second, msec);
  // Widened before negating, because the smallest int has no positive counterpart.
  String yearText = IntToStr(year < 0 ? -static_cast<std::int64_t>(year) : year);
  // Padding comes before the sign, so -5 becomes "-0005".
  if (yearText.size() < 4) yearText.insert(0, 4 - yearText.size(), u'0');
  if (year < 0) yearText.insert(0, 1, u'-');
  String result;
  // Length of "Sun, 06 Nov 1994 08:49:37 GMT"; a longer year merely makes the string grow.
  result.reserve(29);
  result.append(kFormatDayNames[DayOfWeek(ADateTime) - 1])
      .append(u", ")
      .append(TwoDigits(day))
      .append(1, u' ')
      .append(kFormatMonthNames[month - 1])
      .append(1, u' ')
      .append(yearText)
      .append(1, u' ')
      .append(TwoDigits(hour))
      .append(1, u':')
      .append(TwoDigits(minute))
      .append(1, u':')
      .append(TwoDigits(second))
      .append(u" GMT");
  return result;
}

String LocalTimeToHttpDate(TDateTime ADateTime, TDateTime AUtcOffset) {
  // The offset must be taken off in linear form. For -1.25 (06:00) and one hour this gives 05:00,
  // whereas subtracting from the serial value directly would move the clock forward to 07:00.
  return FormatHttpDate(LinearToSerial(SerialToLinear(ADateTime) - AUtcOffset));
}

String LocalTimeToHttpDate(TDateTime ADateTime) { return LocalTimeToHttpDate(ADateTime, LocalUtcOffset()); }

}  // namespace vextor
