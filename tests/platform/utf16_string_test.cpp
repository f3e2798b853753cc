/*
 * Checks the free string functions for UTF-8 conversion, ASCII case mapping, number formatting and
 * trimming. Each test calls them directly on literals picked at the edges of their ranges, and no
 * state passes between tests.
 */
#include "platform/utf16_string.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vextor {
namespace {

// Malformed UTF-8 is covered together with the UTF-8 encoding in
// encoding_test.cpp; these are the remaining edge conversions.

TEST(StringUtf8, RoundTripsEveryPlaneAndReplacesUnpairedSurrogates) {
  // The characters sit at the length limits: U+0800 and U+FFFF are the first and last with three
  // bytes, U+10000 is the first with four, and U+10FFFF is the highest of all.
  const String text = u"a\u00E9\u0800\uFFFF\U00010000\U0010FFFF";
  const std::string utf8 = StringToUtf8(text);
  EXPECT_EQ(utf8, "a\xC3\xA9\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF");
  EXPECT_EQ(Utf8ToString(utf8), text);
  EXPECT_EQ(StringToUtf8(String(u"\xDC00\xD800")), "\xEF\xBF\xBD\xEF\xBF\xBD");  // reversed pair
  EXPECT_EQ(Utf8ToString(std::string("a\0b", 3)), String(u"a\0b", 3));           // NUL is data
  EXPECT_EQ(Utf8ToString(""), u"");
}

TEST(StringAscii, CaseMappingTouchesOnlyAsciiLetters) {
  // The signs @ [ ` { are the direct neighbours of A-Z and a-z, so a range check that is off by
  // one would change them.
  EXPECT_EQ(UpperCaseAscii(u"abz-AZ\u00E9@[`{"), u"ABZ-AZ\u00E9@[`{");
  EXPECT_EQ(LowerCaseAscii(u"ABZ-az\u00C9@[`{"), u"abz-az\u00C9@[`{");
  EXPECT_EQ(AsciiToString("Hi\x7F"), u"Hi\x7F");
}

TEST(StringNumbers, DecimalAndHexExtremes) {
  EXPECT_EQ(IntToStr(0), u"0");
  EXPECT_EQ(IntToStr(-42), u"-42");
  // The magnitude of this value does not fit in int64, so negating it before formatting would
  // overflow.
  EXPECT_EQ(IntToStr(std::numeric_limits<std::int64_t>::min()), u"-9223372036854775808");
  EXPECT_EQ(IntToStr(std::numeric_limits<std::int64_t>::max()), u"9223372036854775807");
  EXPECT_EQ(UIntToStr(std::numeric_limits<std::uint64_t>::max()), u"18446744073709551615");
  EXPECT_EQ(IntToHex(0, 0), u"0");
  EXPECT_EQ(IntToHex(0xAB, 4), u"00AB");
  EXPECT_EQ(IntToHex(0x12345, 2), u"12345");  // never cut
  EXPECT_EQ(IntToHex(~std::uint64_t{0}, 1), u"FFFFFFFFFFFFFFFF");
}

TEST(StringTrim, ControlCharactersAndSpacesAtTheEnds) {
  EXPECT_EQ(Trim(u" \t\r\na b\x01 "), u"a b");
  EXPECT_EQ(TrimLeft(u"  a "), u"a ");
  EXPECT_EQ(TrimRight(u"  a \x1F"), u"  a");
  EXPECT_EQ(Trim(u" \t "), u"");
  EXPECT_EQ(Trim(u"\u00A0x\u00A0"), u"\u00A0x\u00A0");  // only up to U+0020
}

}  // namespace
}  // namespace vextor
