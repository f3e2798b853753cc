// Text and byte types shared by every layer, and the UTF-8 edge conversions.
#pragma once

#include <cstddef>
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

// The same conversions over arrays. Each writes at most ACapacity units,
// stops before a character that does not fit and returns the units written;
// the Length functions return the units the whole input gives. A byte never
// decodes to more than one code unit.
std::size_t Utf8ToUtf16Length(const std::uint8_t* ABytes, std::size_t ACount);
std::size_t Utf8ToUtf16(const std::uint8_t* ABytes, std::size_t ACount, char16_t* VChars, std::size_t ACapacity);
std::size_t Utf16ToUtf8Length(const char16_t* AChars, std::size_t ACount);
std::size_t Utf16ToUtf8(const char16_t* AChars, std::size_t ACount, std::uint8_t* VBytes, std::size_t ACapacity);

// What malformed input and unpaired surrogates become.
constexpr char16_t kReplacementChar = 0xFFFD;

// UTF-16 surrogates: a high one (U+D800..U+DBFF) followed by a low one
// (U+DC00..U+DFFF) stands for a code point above U+FFFF.
constexpr char32_t kHighSurrogateFirst = 0xD800;
constexpr char32_t kLowSurrogateFirst = 0xDC00;
constexpr bool IsHighSurrogate(char32_t AUnit) { return AUnit >= 0xD800 && AUnit <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t AUnit) { return AUnit >= 0xDC00 && AUnit <= 0xDFFF; }
constexpr bool IsSurrogate(char32_t AUnit) { return AUnit >= 0xD800 && AUnit <= 0xDFFF; }
constexpr char32_t SurrogatePairToCodePoint(char32_t AHigh, char32_t ALow) {
  return 0x10000 + ((AHigh - kHighSurrogateFirst) << 10) + (ALow - kLowSurrogateFirst);
}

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
