// The one formatting helper: fills "%s", "%d", "%u", "%x" and "%%" the way the
// messages of the library expect, independent of the user's locale.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <variant>

#include "platform/utf16_string.h"

namespace vextor {

// One argument of FormatEnglish: an integer or a text.
class TFormatArg {
 public:
  template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
  TFormatArg(T AValue)  // NOLINT(google-explicit-constructor)
      : FValue(static_cast<std::int64_t>(AValue)), FSignedBytes(static_cast<int>(sizeof(T))) {}
  template <typename T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T>, int> = 0>
  TFormatArg(T AValue) : FValue(static_cast<std::uint64_t>(AValue)) {}  // NOLINT(google-explicit-constructor)
  TFormatArg(const String& AValue) : FValue(AValue) {}                  // NOLINT(google-explicit-constructor)
  TFormatArg(StringView AValue) : FValue(String(AValue)) {}             // NOLINT(google-explicit-constructor)
  TFormatArg(const char16_t* AValue) : FValue(String(AValue)) {}        // NOLINT(google-explicit-constructor)

  const std::variant<std::int64_t, std::uint64_t, String>& Value() const { return FValue; }
  // The width in bytes of the signed integer given (8 for every other kind):
  // "%x" and "%u" show a negative value as the unsigned number of that width.
  int SignedBytes() const { return FSignedBytes; }

 private:
  std::variant<std::int64_t, std::uint64_t, String> FValue;
  int FSignedBytes = 8;
};

// Formats AFormat with AArgs in order. "%s" takes a text, "%d" a signed and
// "%u" an unsigned decimal, "%x" upper-case hexadecimal (a negative 32-bit
// value as its 8 digits), "%%" a percent sign. A placeholder
// whose argument is missing or of the other kind is filled with the argument
// converted (an integer for "%s" prints in decimal; a text for "%d" prints as
// the text); a missing argument leaves the placeholder out. Never throws.
String FormatEnglish(StringView AFormat, std::initializer_list<TFormatArg> AArgs);

}  // namespace vextor
