// Text and byte types shared by every layer, and the UTF-8 edge conversions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vextor {

// Text is UTF-16: lengths are code units.
using String = std::u16string;
using StringView = std::u16string_view;

// The unit of all network input and output.
using TIdOctets = std::vector<std::uint8_t>;

// UTF-8 -> UTF-16. Malformed input (bad lead or continuation bytes, overlong
// forms, surrogates encoded in UTF-8, values above U+10FFFF, truncated
// sequences) becomes U+FFFD, one per maximal bad subpart. Never throws.
String Utf8ToString(std::string_view AText);

// UTF-16 -> UTF-8. An unpaired surrogate becomes U+FFFD. Never throws.
std::string StringToUtf8(StringView AText);

// Plain ASCII text (bytes 0..0x7F, as in literals in the code) to String.
String AsciiToString(std::string_view AText);

// ASCII-only case mapping: only a..z / A..Z change.
String UpperCaseAscii(StringView AText);
String LowerCaseAscii(StringView AText);
char16_t UpCaseAscii(char16_t AChar);
char16_t LowCaseAscii(char16_t AChar);

// Decimal text of an integer, independent of the locale.
String IntToStr(std::int64_t AValue);
String UIntToStr(std::uint64_t AValue);
// Upper-case hexadecimal, at least ADigits digits.
String IntToHex(std::uint64_t AValue, int ADigits);

// Trims characters at or below U+0020 from both ends (or one end).
String Trim(StringView AText);
String TrimLeft(StringView AText);
String TrimRight(StringView AText);

}  // namespace vextor
