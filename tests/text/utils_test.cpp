/*
 * Pins down the text helpers with fixed inputs: splitting at a delimiter, comparing, list lookup,
 * character tests, integer conversion and tick arithmetic. TakeToken edits the string it is given,
 * so the checks on one string form a chain and their order matters. For malformed 32-bit integers,
 * both the form that returns a fallback and the form that raises EConvertError are checked. The
 * tests share no data, so they can run in any order.
 */
#include "text/utils.h"

#include <gtest/gtest.h>

#include "errors/exceptions.h"

namespace vextor {
namespace {

TEST(TakeTokenTest, WalksAStatusLineAndAlwaysTerminates) {
  String line = u"HTTP/1.1 200 OK";
  EXPECT_EQ(TakeToken(line, u" "), u"HTTP/1.1");
  EXPECT_EQ(line, u"200 OK");
  EXPECT_EQ(TakeToken(line, u" "), u"200");
  EXPECT_EQ(line, u"OK");
  // No blank is left, so the whole rest is the token and the string becomes empty. Further calls
  // keep returning empty text, which lets a caller loop until the string is empty.
  EXPECT_EQ(TakeToken(line, u" "), u"OK");
  EXPECT_EQ(line, u"");
  EXPECT_EQ(TakeToken(line, u" "), u"");
  EXPECT_EQ(line, u"");
}

TEST(TakeTokenTest, MissingDelimiterReturnsAllAndOnlyDeletesWhenAsked) {
  String text = u"abc";
  EXPECT_EQ(TakeToken(text, u";", false), u"abc");
  EXPECT_EQ(text, u"abc");
  EXPECT_EQ(TakeToken(text, u";", true), u"abc");
  EXPECT_EQ(text, u"");
}

TEST(TakeTokenTest, NothingIsTrimmedAndEmptyDelimiterIsNeverFound) {
  String text = u"a; b";
  EXPECT_EQ(TakeToken(text, u";"), u"a");
  EXPECT_EQ(text, u" b");
  String other = u"a;b";
  EXPECT_EQ(TakeToken(other, u"", true), u"a;b");
  EXPECT_EQ(other, u"");
}

TEST(TakeTokenTest, CaseFoldingIsAsciiOnlyAndNulIsExact) {
  String text = u"xCHARSET=utf-8";
  // The last argument asks for exact case. With false, CHARSET= matches and is removed along with
  // the token; with true, nothing matches and the whole text comes back.
  EXPECT_EQ(TakeToken(text, u"charset=", true, false), u"x");
  EXPECT_EQ(text, u"utf-8");

  String exact = u"xCHARSET=utf-8";
  EXPECT_EQ(TakeToken(exact, u"charset=", true, true), u"xCHARSET=utf-8");

  // Only a..z fold: U+00E9 does not match U+00C9.
  String latin = u"a\u00E9b";
  EXPECT_EQ(TakeToken(latin, u"\u00C9", false, false), u"a\u00E9b");

  // The explicit length 5 is needed because building from the bare literal would stop at the NUL
  // and keep only "ab".
  String nul(u"ab\0cd", 5);
  EXPECT_EQ(TakeToken(nul, String(1, u'\0'), true, false), u"ab");
  EXPECT_EQ(nul, u"cd");
}

TEST(TextCompareTest, PrefixSuffixAndEquality) {
  EXPECT_TRUE(TextEquals(u"Content-Type", u"content-TYPE"));
  EXPECT_FALSE(TextEquals(u"abc", u"abd"));
  EXPECT_FALSE(TextHasPrefix(u"ab", u"abc"));
  EXPECT_TRUE(TextHasPrefix(u"abc", u""));
  EXPECT_TRUE(TextHasPrefix(u"HTTP/1.1", u"http/"));
  EXPECT_TRUE(TextHasSuffix(u"Content-Type", u"TYPE"));
  EXPECT_FALSE(TextHasSuffix(u"pe", u"Type"));
  EXPECT_TRUE(TextHasSuffix(u"", u""));
}

TEST(FindTextInListTest, FirstEqualEntryWins) {
  const std::vector<String> list{u"get", u"GET"};
  EXPECT_EQ(FindTextInList(u"GET", list, true), 1);
  // Ignoring case, "get" at index 0 already equals "GET", so the exact entry at index 1 is not
  // reached.
  EXPECT_EQ(FindTextInList(u"GET", list, false), 0);
  EXPECT_EQ(FindTextInList(u"PUT", list, false), -1);
  EXPECT_EQ(FindTextInList(u"b", {u"a", u"B"}, false), 1);
}

TEST(CharAtTest, PositionsCountFromOne) {
  EXPECT_TRUE(CharAtIs(u"ab", 1, u'a'));
  // A position past the end is merely false, whereas zero or a negative position raises.
  EXPECT_FALSE(CharAtIs(u"ab", 3, u'b'));
  EXPECT_TRUE(CharAtIsOneOf(u"a;b", 2, u",;"));
  EXPECT_FALSE(CharAtIsOneOf(u"a;b", 4, u",;"));
  try {
    CharAtIs(u"ab", 0, u'a');
    FAIL() << "expected EIdException";
  } catch (const EIdException& e) {
    EXPECT_EQ(e.ClassName(), u"EIdException");
    EXPECT_EQ(e.Message(), u"Invalid ACharPos");
  }
  EXPECT_THROW(CharAtIsOneOf(u"ab", -1, u"a"), EIdException);
}

TEST(NumberTest, TrimmedConversionsFollowTheIntegerSyntax) {
  struct Case {
    const char16_t* text;
    bool valid;
    std::int64_t value;
  };
  // The fallback -99 used below must not occur as a valid value here, or a failed conversion could
  // pass for a successful one.
  const Case cases[] = {
      {u" 42 ", true, 42},
      {u"\t-17\r\n", true, -17},
      {u"+5", true, 5},
      {u"$FF", true, 255},
      {u"x1f", true, 31},
      {u"X10", true, 16},
      {u"0X1f", true, 31},
      {u"-0x10", true, -16},
      {u"0x7FFFFFFF", true, 2147483647},
      {u"-$10", true, -16},
      {u"2147483647", true, 2147483647},
      {u"-2147483648", true, -2147483648LL},
      {u"2147483648", false, 0},  // beyond 32 bits
      {u"4 2", false, 0},         // inner blank
      {u"", false, 0},
      {u"-", false, 0},
      {u"$", false, 0},
      {u"0x", false, 0},
      {u"12a", false, 0},
      {u"1.5", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.text));
    EXPECT_EQ(TrimStrToIntDef(c.text, -99), c.valid ? c.value : -99);
    if (!c.valid) {
      try {
        TrimStrToInt(c.text);
        // ADD_FAILURE records the problem and carries on, so the remaining cases still run; FAIL
        // would leave the test at once.
        ADD_FAILURE() << "expected EConvertError";
      } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), u"''" + Trim(c.text) + u"'' is not a valid integer value");
      }
    }
  }
  // Hexadecimal may use the whole unsigned range, as the platform syntax does.
  EXPECT_EQ(TrimStrToIntDef(u"$FFFFFFFF", 0), -1);
}

TEST(NumberTest, SixtyFourBitFormsAndIntegerText) {
  EXPECT_EQ(TrimStrToInt64Def(u"$FF", 0), 255);
  EXPECT_EQ(TrimStrToInt64(u" 9223372036854775807 "), 9223372036854775807LL);
  EXPECT_EQ(TrimStrToInt64Def(u"9223372036854775808", -1), -1);
  EXPECT_EQ(TrimStrToInt64Def(u"-9223372036854775808", 0), std::numeric_limits<std::int64_t>::min());
  EXPECT_THROW(TrimStrToInt64(u"abc"), EConvertError);

  EXPECT_TRUE(IsIntegerText(u"  123"));
  // Unlike the Trim conversions, this check accepts leading blanks but not trailing ones.
  EXPECT_FALSE(IsIntegerText(u"123 "));
  EXPECT_FALSE(IsIntegerText(u""));
  EXPECT_FALSE(IsIntegerText(u"99999999999999999999"));
  EXPECT_TRUE(IsIntegerText(u"-$7F"));
}

TEST(DigitRunTest, RangeIsCutToTheText) {
  // The arguments are text, count and 1-based start. A count of -1 runs to the end and 10 is cut
  // to what is there, so both test "12" in "ab12"; an empty range is false.
  EXPECT_TRUE(IsDigitRun(u"200 OK", 3, 1));
  EXPECT_FALSE(IsDigitRun(u"200 OK", 4, 1));
  EXPECT_TRUE(IsDigitRun(u"ab12", -1, 3));
  EXPECT_TRUE(IsDigitRun(u"ab12", 10, 3));
  EXPECT_FALSE(IsDigitRun(u"ab12", 0, 3));
  EXPECT_FALSE(IsDigitRun(u"ab12", -1, 5));
  EXPECT_FALSE(IsDigitRun(u"", -1, 1));
  EXPECT_TRUE(IsDigitChar(u'7'));
  EXPECT_FALSE(IsDigitChar(u'\u0663'));  // Arabic-Indic three is not 0..9
}

TEST(TickTest, DifferencesSurviveTheWrap) {
  // 4294967280 is 16 ticks short of 2^32, so reaching 16 after the wrap takes 16 + 16 = 32 ticks.
  // The older reading goes first.
  EXPECT_EQ(TicksBetween(4294967280u, 16u), 32u);
  EXPECT_EQ(TicksBetween(100u, 250u), 150u);
  const std::uint32_t a = TickNow();
  const std::uint32_t b = TickNow();
  EXPECT_LT(TicksBetween(a, b), 60000u);
}

}  // namespace
}  // namespace vextor
