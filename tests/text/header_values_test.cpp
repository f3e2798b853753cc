/*
 * Checks the functions that take a header value apart into a main item and parameters and put it
 * together again, working on plain strings without a header list. Reading and writing both take a
 * quoting type, which decides which characters end an unquoted value and which ones force quotes,
 * so a value should be read with the type it was written with. One test ties the two sides
 * together by writing with ReplaceHeaderParam and reading back under each type. The rest covers
 * media type matching, character searches and telling host names from address literals.
 */
#include "text/header_values.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/string_list.h"

namespace vextor {
namespace {

using Q = TIdHeaderQuotingType;

// Trimming takes tabs and carriage returns as well as blanks, and a value that opens with a
// semicolon has an empty main item.
TEST(HeaderValuesTest, MainItemIsTrimmedTextBeforeFirstSemicolon) {
  EXPECT_EQ(HeaderMainItem(u"text/html; charset=utf-8"), u"text/html");
  EXPECT_EQ(HeaderMainItem(u" text/html "), u"text/html");
  EXPECT_EQ(HeaderMainItem(u";a=b"), u"");
  EXPECT_EQ(HeaderMainItem(u"\t text/plain\r"), u"text/plain");
  EXPECT_EQ(HeaderMainItem(u""), u"");
}

// An empty Expected covers several outcomes, because HeaderParamValue returns an empty string
// alike for a missing parameter, an empty one and an unterminated quote.
struct ParamCase {
  const char16_t* Line;
  const char16_t* Param;
  Q Quote;
  const char16_t* Expected;
};

TEST(HeaderValuesTest, ParamValueFollowsQuotingRules) {
  // The literal with \x7F is written in two pieces because "c" is a hex digit and would otherwise
  // be read as part of the escape. QuotePlain stops at that control character although it runs on
  // through a semicolon.
  const ParamCase cases[] = {
      {u"text/html; charset=utf-8", u"CHARSET", Q::QuoteHTTP, u"utf-8"},
      {u"text/html; charset=\"utf-8\"", u"charset", Q::QuoteHTTP, u"utf-8"},
      {u"text/html; charset=", u"charset", Q::QuoteHTTP, u""},
      {u"text/html;charset=utf-8;q=1", u"charset", Q::QuoteHTTP, u"utf-8"},
      {u"text/html;charset=utf-8;q=1", u"q", Q::QuoteHTTP, u"1"},
      // a, backslash, quote, b inside quotes: the escaped quote is literal.
      {u"x; p=\"a\\\"b\"", u"p", Q::QuoteHTTP, u"a\"b"},
      // An escaped backslash before the closing quote.
      {u"x; p=\"a\\\\\"", u"p", Q::QuoteHTTP, u"a\\"},
      // Separators inside quotes are part of the value.
      {u"x; p=\"a; b=c\"; b=2", u"p", Q::QuoteHTTP, u"a; b=c"},
      {u"x; p=\"a; b=c\"; b=2", u"b", Q::QuoteHTTP, u"2"},
      // Text after the closing quote is skipped up to the next ";".
      {u"x; p=\"q\" junk; b=2", u"b", Q::QuoteHTTP, u"2"},
      // An unterminated quote gives no value; parsing resumes after the next ";".
      {u"x; p=\"open; b=2", u"p", Q::QuoteHTTP, u""},
      {u"x; p=\"open; b=2", u"b", Q::QuoteHTTP, u"2"},
      {u"x; p=\"\"; b=2", u"p", Q::QuoteHTTP, u""},
      // A blank ends an unquoted value and starts the next name.
      {u"x; a=1 b=2", u"b", Q::QuoteHTTP, u"2"},
      // The first parameter of a name wins.
      {u"x; a=1; A=2", u"a", Q::QuoteHTTP, u"1"},
      // No ";": everything is the main item.
      {u"charset=utf-8", u"charset", Q::QuoteHTTP, u""},
      // Each quoting type stops unquoted values at its own characters.
      {u"x; a=1;b=2", u"a", Q::QuotePlain, u"1;b=2"},
      {u"x; a=1.5", u"a", Q::QuoteRFC822, u"1"},
      {u"x; a=1.5", u"a", Q::QuoteHTTP, u"1.5"},
      {u"x; a=b?c", u"a", Q::QuoteMIME, u"b"},
      {u"x; a=b?c", u"a", Q::QuoteRFC822, u"b?c"},
      {u"x; a=b{c", u"a", Q::QuoteHTTP, u"b"},
      {u"x; a=b{c", u"a", Q::QuoteMIME, u"b{c"},
      {u"x; a=b\x7F"
       u"c",
       u"a", Q::QuotePlain, u"b"},
      // Malformed lists never fail.
      {u"x;;;=;==;\"", u"a", Q::QuoteHTTP, u""},
      {u"x; a", u"a", Q::QuoteHTTP, u""},
  };
  for (const ParamCase& c : cases) {
    EXPECT_EQ(HeaderParamValue(c.Line, c.Param, c.Quote), c.Expected)
        << StringToUtf8(c.Line) << " / " << StringToUtf8(c.Param);
  }
}

TEST(HeaderValuesTest, SplitAppendsNameValueLinesAndSkipsEmptyParts) {
  TStringList items;
  items.Add(u"kept");
  // The main item is left out, and so are "=x" for its missing name and y and z for their empty
  // values, quoted or not. Of the five parameters two are added, after the line that was already
  // there.
  SplitHeaderParams(u"text/html; charset=\"utf-8\"; q=0.5; =x; y=; z=\"\"", items, Q::QuoteHTTP);
  ASSERT_EQ(items.Count(), 3);
  EXPECT_EQ(items[0], u"kept");
  EXPECT_EQ(items[1], u"charset=utf-8");
  EXPECT_EQ(items[2], u"q=0.5");
}

// The unnamed namespace lets this share its name with the QuoteCase of the header list tests,
// whose fields differ.
struct QuoteCase {
  const char16_t* Value;
  Q Quote;
  const char16_t* Expected;
};

TEST(HeaderValuesTest, QuoteParamValueQuotesOnlyWhenNeeded) {
  // Quotes and backslashes inside a value get a backslash in front, so the three characters a"b
  // grow to six with the outer quotes. An empty value stays empty instead of becoming a pair of
  // quotes, and letters beyond ASCII do not force quoting.
  const QuoteCase cases[] = {
      {u"", Q::QuoteHTTP, u""},
      {u"utf-8", Q::QuoteHTTP, u"utf-8"},
      {u"a b", Q::QuoteHTTP, u"\"a b\""},
      {u"a\"b", Q::QuoteHTTP, u"\"a\\\"b\""},
      {u"a\\b", Q::QuotePlain, u"\"a\\\\b\""},
      {u"a;b", Q::QuotePlain, u"a;b"},
      {u"a b", Q::QuotePlain, u"\"a b\""},
      {u"a.b", Q::QuoteRFC822, u"\"a.b\""},
      {u"a.b", Q::QuoteHTTP, u"a.b"},
      {u"a=b", Q::QuoteMIME, u"\"a=b\""},
      {u"a=b", Q::QuoteRFC822, u"a=b"},
      {u"{b}", Q::QuoteHTTP, u"\"{b}\""},
      {u"{b}", Q::QuoteMIME, u"{b}"},
      // CR is escaped for the mail types only; it forces quoting everywhere.
      {u"a\rb", Q::QuoteRFC822, u"\"a\\\rb\""},
      {u"a\rb", Q::QuoteMIME, u"\"a\\\rb\""},
      {u"a\rb", Q::QuoteHTTP, u"\"a\rb\""},
      {u"a\x7F", Q::QuoteHTTP, u"\"a\x7F\""},
      {u"\u00E9t\u00E9", Q::QuoteHTTP, u"\u00E9t\u00E9"},
  };
  for (const QuoteCase& c : cases) {
    EXPECT_EQ(QuoteParamValue(c.Value, c.Quote), c.Expected) << StringToUtf8(c.Value);
  }
}

TEST(HeaderValuesTest, ReplacedValueReadsBackUnderEveryQuotingType) {
  const char16_t* values[] = {u"plain", u"a b", u"a\"b\\", u"x;y=z", u"(c)", u"\"", u"\\", u"a\tb", u"1.5", u"a=b"};
  for (const Q quote : {Q::QuotePlain, Q::QuoteRFC822, Q::QuoteMIME, Q::QuoteHTTP}) {
    for (const char16_t* value : values) {
      String old;
      // The line has no p yet, so each call appends it at the end, and the value under test is the
      // last thing in the line.
      const String line = ReplaceHeaderParam(u"x/y; other=1", u"p", value, quote, old);
      EXPECT_EQ(HeaderParamValue(line, u"p", quote), value) << StringToUtf8(line);
      // Without special characters, ";" does not end a plain value.
      EXPECT_EQ(HeaderParamValue(line, u"other", quote), quote == Q::QuotePlain ? u"1;" : u"1") << StringToUtf8(line);
    }
  }
}

// ExpectedOld is the former value of the parameter with its quotes removed, or empty if it was
// absent.
struct ReplaceCase {
  const char16_t* Line;
  const char16_t* Param;
  const char16_t* Value;
  const char16_t* Expected;
  const char16_t* ExpectedOld;
};

TEST(HeaderValuesTest, ReplaceRebuildsAndNormalisesParameters) {
  // In the CHARSET row a=1 is kept, CHARSET="x" gives its place to charset=utf-8 and hands x to
  // the old value, and "plain" loses quotes it does not need. A new value is also trimmed before
  // it is written.
  const ReplaceCase cases[] = {
      {u"text/html", u"charset", u"utf-8", u"text/html; charset=utf-8", u""},
      {u"text/html", u"charset", u"a b", u"text/html; charset=\"a b\"", u""},
      {u"text/html", u"charset", u"  utf-8 ", u"text/html; charset=utf-8", u""},
      // Replaced in place under the name as passed; the others are requoted
      // only when needed and joined with "; ".
      {u"text/html;a=1;CHARSET=\"x\";b=\"plain\"", u"charset", u"utf-8", u"text/html; a=1; charset=utf-8; b=plain",
       u"x"},
      {u"text/html; charset=utf-8; x=1", u"charset", u"", u"text/html; x=1", u"utf-8"},
      {u"text/html; x=1", u"charset", u"", u"text/html; x=1", u""},
      // Without a main item the result is empty, but the old value is reported.
      {u";a=1", u"a", u"2", u"", u"1"},
  };
  for (const ReplaceCase& c : cases) {
    // Starts with text that no row expects, so a call that left it untouched when the parameter is
    // absent would fail.
    String old = u"stale";
    EXPECT_EQ(ReplaceHeaderParam(c.Line, c.Param, c.Value, Q::QuoteHTTP, old), c.Expected) << StringToUtf8(c.Line);
    EXPECT_EQ(old, c.ExpectedOld) << StringToUtf8(c.Line);
  }
  String old;
  // The old value comes before the quoting type here, the reverse of ReplaceHeaderParam. The
  // result matches a replacement with an empty value.
  EXPECT_EQ(RemoveHeaderParam(u"text/html; charset=utf-8; x=1", u"charset", old, Q::QuoteHTTP), u"text/html; x=1");
  EXPECT_EQ(old, u"utf-8");
}

TEST(HeaderValuesTest, MediaTypes) {
  struct Case {
    const char16_t* Value;
    const char16_t* Type;
    bool Expected;
  };
  // A type without a slash matches only when a slash follows it directly in the value: "text"
  // accepts "text/html" and "text/" but neither "text" nor "textual/x". A type with a slash has to
  // equal the whole value, so a shorter or longer subtype does not count.
  const Case cases[] = {
      {u"text/html", u"text", true},
      {u"TEXT/plain", u"text", true},
      {u"textual/x", u"text", false},
      {u"text", u"text", false},
      {u"text/", u"text", true},
      {u"text/html", u"text/HTML", true},
      {u"text/html", u"text/htm", false},
      {u"text/html+x", u"text/html", false},
      {u"", u"text", false},
      {u"text/html", u"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MediaTypeIs(c.Value, c.Type), c.Expected) << StringToUtf8(c.Value) << " / " << StringToUtf8(c.Type);
  }
  // These take a complete header value and look only at its main item, which is why the blanks and
  // the charset do no harm here and the slash in "x=a/b" yields no subtype. For a list of types
  // one match is enough, in this case the second.
  EXPECT_TRUE(HeaderHasMediaType(u" Text/HTML ; charset=utf-8", u"text/html"));
  EXPECT_TRUE(HeaderHasAnyMediaType(u"text/html-sandboxed; x=1", {u"text/html", u"text/html-sandboxed"}));
  EXPECT_FALSE(HeaderHasAnyMediaType(u"text/htmlx", {u"text/html", u"text/html-sandboxed"}));
  EXPECT_EQ(MediaSubTypeOf(u"application/atom+xml; x=1"), u"atom+xml");
  EXPECT_EQ(MediaSubTypeOf(u"text; x=a/b"), u"");
}

// Positions start at 1, and 0 means that nothing was found. A length of -1 stands for the whole
// text, a length beyond the end is cut back to it, and a start of 0 or past the end finds nothing.
TEST(HeaderValuesTest, FirstIndexSearchesStayInsideTheRange) {
  struct Case {
    const char16_t* Chars;
    const char16_t* Text;
    int Length;
    int Start;
    int OfAny;
    int NotOfAny;
  };
  // In "ab;c d" the separators are at 3 and 5. From 3 the first search stops at once, while the
  // second passes the semicolon and returns 4. With no characters to look for, the first finds
  // nothing and the second returns its start, 2 in "abc".
  const Case cases[] = {
      {u"; ", u"ab;c d", -1, 1, 3, 1}, {u"; ", u"ab;c d", -1, 3, 3, 4}, {u"; ", u"ab;c d", -1, 4, 5, 4},
      {u"; ", u"ab;c d", 2, 1, 0, 1},  {u"ab", u"abab", -1, 1, 1, 0},   {u" ", u"  x", 2, 1, 1, 0},
      {u" ", u"  x", 100, 1, 1, 3},    {u"", u"abc", -1, 2, 0, 2},      {u"", u"", -1, 1, 0, 0},
      {u"a", u"abc", -1, 0, 0, 0},     {u"a", u"abc", -1, 4, 0, 0},     {u"c", u"abc", 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FirstIndexOfAny(c.Chars, c.Text, c.Length, c.Start), c.OfAny)
        << StringToUtf8(c.Text) << " from " << c.Start;
    EXPECT_EQ(FirstIndexNotOfAny(c.Chars, c.Text, c.Length, c.Start), c.NotOfAny)
        << StringToUtf8(c.Text) << " from " << c.Start;
  }
}

TEST(HeaderValuesTest, LooksLikeHostNameRejectsAddressLiterals) {
  struct Case {
    const char16_t* Text;
    bool Expected;
  };
  const Case cases[] = {
      {u"example.com", true}, {u"www.example.com", true}, {u"1e100.net", true},        {u"localhost", true},
      {u"1.2.3.4.5", true},   {u"256.1.1.1", true},       {u".example.com", false},    {u"192.168.0.1", false},
      {u"0x7f.0.0.1", false}, {u"0177.0.0.1", false},     {u"127.1", false},           {u"3232235521", false},
      {u"::1", false},        {u"fe80::1", false},        {u"::ffff:10.1.2.3", false},
  };
  for (const Case& c : cases) EXPECT_EQ(LooksLikeHostName(c.Text), c.Expected) << StringToUtf8(c.Text);
}

}  // namespace
}  // namespace vextor
