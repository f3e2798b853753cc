// The one formatting helper: fills "%s", "%d", "%u", "%x" and "%%" the way the
// messages of the library expect, independent of the user's locale.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <variant>

#include "platform/string.h"

namespace vextor {

// One argument of FormatEnglish: an integer or a text.
class TFormatArg {
 public:
  template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
  TFormatArg(T AValue) : FValue(static_cast<std::int64_t>(AValue)) {}  // NOLINT(google-explicit-constructor)
  template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T>, int> = 0>
  TFormatArg(T AValue) : FValue(static_cast<std::uint64_t>(AValue)) {}  // NOLINT(google-explicit-constructor)
  TFormatArg(const String& AValue) : FValue(AValue) {}  // NOLINT(google-explicit-constructor)
  TFormatArg(StringView AValue) : FValue(String(AValue)) {}  // NOLINT(google-explicit-constructor)
  TFormatArg(const char16_t* AValue) : FValue(String(AValue)) {}  // NOLINT(google-explicit-constructor)

  const std::variant<std::int64_t, std::uint64_t, String>& Value() const { return FValue; }

 private:
  std::variant<std::int64_t, std::uint64_t, String> FValue;
};

// Formats AFormat with AArgs in order. "%s" takes a text, "%d" a signed and
// "%u" an unsigned decimal, "%x" upper-case hexadecimal, "%%" a percent sign. A placeholder
// whose argument is missing or of the other kind is filled with the argument
// converted (an integer for "%s" prints in decimal; a text for "%d" prints as
// the text); a missing argument leaves the placeholder out. Never throws.
String FormatEnglish(StringView AFormat, std::initializer_list<TFormatArg> AArgs);

}  // namespace vextor
