// HTTP and cookie date parsers on arbitrary text. Nothing may raise; a date
// that parses, formatted as an HTTP date, must parse back to the same instant
// under both parsers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "text/dates.h"

using namespace vextor;

namespace {

bool SameInstant(TDateTime A, TDateTime B) { return std::fabs(A - B) < 0.5 / kMSecsPerDay; }

// Years 1 to 9999 format as an HTTP date that both parsers read.
bool InFormattableRange(TDateTime AValue) { return AValue >= -693593.0 && AValue < 2958465.0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const String text = Utf8ToString(std::string_view(reinterpret_cast<const char*>(AData), ASize));

  String rest = text;
  TDateTime parsed = 1;
  if (!ParseInternetDate(rest, parsed)) {
    FUZZ_CHECK(parsed == 0 && rest == text);
  }
  (void)ZoneOffsetValue(text);
  FUZZ_CHECK(std::fabs(ZoneOffsetValue(rest)) <= 1.0);

  const TDateTime http = InternetDateToLocal(text, 0);
  if (http != 0 && InFormattableRange(http)) {
    const String formatted = FormatHttpDate(http);
    FUZZ_CHECK(SameInstant(InternetDateToLocal(formatted, 0), http));
  }

  const TDateTime cookie = CookieDateToLocal(text, 0);
  if (cookie != 0) {
    const String formatted = FormatHttpDate(cookie);
    FUZZ_CHECK(SameInstant(CookieDateToLocal(formatted, 0), cookie));
    FUZZ_CHECK(SameInstant(InternetDateToLocal(formatted, 0), cookie));
  }
  (void)FormatHttpDate(http);
  (void)LocalTimeToHttpDate(cookie, 0);
  return 0;
}
