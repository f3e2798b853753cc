/*
 * Checks that a list of header lines keeps received text untouched, joins folded headers when they
 * are read and folds long values when they are written. Tests put lines in raw through AddRaw,
 * which skips folding, or through SetValue and AddValue, then read them back by name or compare
 * the physical lines through LinesOf. One header can span several entries, so Count and Strings
 * deal in physical lines while Values, Extract and Params work on the joined text. The table tests
 * build a fresh list for each row, so no setting carries over from one row to the next.
 */
#include "text/header_list.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "platform/string_list.h"

namespace vextor {
namespace {

using Q = TIdHeaderQuotingType;

// Copies the physical lines out by index, so a test can compare order, count and exact blanks in
// one assertion.
std::vector<String> LinesOf(const TStrings& AList) {
  std::vector<String> result;
  for (int i = 0; i < AList.Count(); ++i) result.push_back(AList.Strings(i));
  return result;
}

// Goes through plain Add, so a leading blank or a missing colon is kept as it stands and no
// folding takes place. SetValue and AddValue would put the name, separator and folds in
// themselves.
void AddRaw(TStrings& AList, std::initializer_list<const char16_t*> ALines) {
  for (const char16_t* line : ALines) AList.Add(line);
}

// Every line after a header's first reads as a continuation line, none is
// empty, none holds a line break.
void ExpectWellFormedFold(const std::vector<String>& ALines) {
  // An ASSERT macro returns only from this helper, so the calling test goes on after a failure
  // here. The one inside the loop keeps the first character from being looked at on an empty line.
  ASSERT_FALSE(ALines.empty());
  for (std::size_t i = 0; i < ALines.size(); ++i) {
    EXPECT_EQ(ALines[i].find_first_of(u"\r\n"), String::npos) << i;
    if (i > 0) {
      ASSERT_FALSE(ALines[i].empty()) << i;
      EXPECT_TRUE(ALines[i][0] == u' ' || ALines[i][0] == u'\t') << i;
    }
  }
}

// Each word is nine characters, so with a one-character separator n words take 10n - 1: Words(7)
// is 69 long and Words(14).substr(70) starts exactly at the eighth word. The folding expectations
// count on this width. From i = 100 the tens character runs past '9', giving ':' first, but it
// stays a single character that is no blank, comma or quote, so the widths still hold for the 200
// words used below.
String Words(int ACount, const char16_t* ASep = u" ") {
  String result;
  for (int i = 0; i < ACount; ++i) {
    if (i > 0) result += ASep;
    result += u"abcdefg";
    result += static_cast<char16_t>(u'0' + i / 10);
    result += static_cast<char16_t>(u'0' + i % 10);
  }
  return result;
}

TEST(HeaderListTest, ReceivedLinesAreKeptExactlyAndUnfoldedOnRead) {
  TIdHeaderList h(Q::QuoteHTTP);
  AddRaw(h, {u"Content-Type: text/html", u"X-Long: part one", u"  part two", u"Server: s"});
  // Four lines but three headers: the folded X-Long takes up indexes 1 and 2.
  EXPECT_EQ(h.Count(), 4);
  EXPECT_EQ(h.Text(), u"Content-Type: text/html\r\nX-Long: part one\r\n  part two\r\nServer: s\r\n");
  EXPECT_EQ(h.Strings(2), u"  part two");
  EXPECT_EQ(h.Values(u"X-Long"), u"part one part two");
  EXPECT_EQ(h.Values(u"x-long"), u"part one part two");
  EXPECT_EQ(h.Values(u"SERVER"), u"s");
  EXPECT_EQ(h.IndexOfName(u"server"), 3);
  EXPECT_EQ(h.Names(1), u"X-Long");
  EXPECT_EQ(h.ValueFromIndex(1), u"part one part two");
  // An index that points at a continuation line yields that line's own trimmed text, not the value
  // of the header it belongs to. Index 4, one past the end, yields an empty string, where Names
  // raises EStringListError for such an index.
  EXPECT_EQ(h.ValueFromIndex(2), u"part two");
  EXPECT_EQ(h.ValueFromIndex(4), u"");

  h.SetUnfoldLines(false);
  // With unfolding off, reading stops at the header's own line although the continuation is still
  // stored.
  EXPECT_EQ(h.Values(u"X-Long"), u"part one");
}

// Lines refers to a hidden array that lives as long as the ReadCase it was brace-initialised in.
// Keep the rows built in place inside the table; a copy that outlives the table would refer to an
// array that is gone.
struct ReadCase {
  std::initializer_list<const char16_t*> Lines;
  const char16_t* Name;
  const char16_t* Expected;
};

TEST(HeaderListTest, ValueReadingTrimsAndJoinsContinuationLines) {
  const ReadCase cases[] = {
      {{u"Content-Type:text/html"}, u"content-type", u"text/html"},
      {{u"Content-Type:    text/html   "}, u"Content-Type", u"text/html"},
      // Tab continuation; blanks at the joins become a single space.
      {{u"A: x   ", u"\t  y\t", u" z"}, u"A", u"x y z"},
      // A blank-only continuation line, and a value that starts on the next line.
      {{u"A:", u"   ", u" y"}, u"A", u"y"},
      // Only the first ":" separates; the value keeps the rest.
      {{u"A: b: c"}, u"A", u"b: c"},
      // The name is taken exactly: blanks before the colon belong to it.
      {{u"A : b"}, u"A", u""},
      {{u"A : b"}, u"A ", u"b"},
      // The first header of a name wins, in any case.
      {{u"a: 1", u"A: 2"}, u"A", u"1"},
      {{u"B: 1"}, u"A", u""},
  };
  for (const ReadCase& c : cases) {
    TIdHeaderList h(Q::QuoteHTTP);
    AddRaw(h, c.Lines);
    EXPECT_EQ(h.Values(c.Name), c.Expected) << StringToUtf8(c.Name) << " in " << StringToUtf8(h.Text());
  }
}

TEST(HeaderListTest, LineWithoutColonHasEmptyName) {
  TIdHeaderList h(Q::QuoteHTTP);
  // A line without a colon counts as a header with an empty name whose value is the whole line, so
  // it is found under the empty name at index 0 and converts to a line starting with "=".
  // ConvertToStdValues appends, which is why the line already in dest survives.
  AddRaw(h, {u"Bad Header Line", u"Good: yes"});
  EXPECT_EQ(h.Names(0), u"");
  EXPECT_EQ(h.IndexOfName(u"Bad Header Line"), -1);
  EXPECT_EQ(h.IndexOfName(u""), 0);
  TStringList dest;
  dest.Add(u"kept");
  h.ConvertToStdValues(dest);
  EXPECT_EQ(LinesOf(dest), (std::vector<String>{u"kept", u"=Bad Header Line", u"Good=yes"}));
  EXPECT_THROW(h.Names(2), EStringListError);
  EXPECT_THROW(h.Names(-1), EStringListError);
}

TEST(HeaderListTest, ExtractCollectsEveryHeaderOfTheNameInOrder) {
  TIdHeaderList h(Q::QuoteHTTP);
  AddRaw(h, {u"Set-Cookie: a=1", u"Other: x", u" y", u"set-cookie: b=2;", u"  path=/", u"Set-Cookie2: no"});
  // Values stops at the first match, while Extract goes on through the list and adds one joined
  // entry for each matching header. Set-Cookie2 stays out because the whole name is compared, not
  // a prefix.
  EXPECT_EQ(h.Values(u"Set-Cookie"), u"a=1");
  TStringList dest;
  h.Extract(u"SET-COOKIE", &dest);
  EXPECT_EQ(LinesOf(dest), (std::vector<String>{u"a=1", u"b=2; path=/"}));
  // A null destination is accepted, and the count checked below shows that the list is left as it
  // was.
  h.Extract(u"Set-Cookie", nullptr);

  // Into itself: only the lines present at the start are walked.
  h.Extract(u"Other", &h);
  // Six lines were there before, and "x y" becomes the seventh. It has no colon, so the conversion
  // below gives it an empty name and writes "=x y".
  EXPECT_EQ(h.Count(), 7);
  EXPECT_EQ(h.Strings(6), u"x y");

  TStringList std;
  h.ConvertToStdValues(std);
  EXPECT_EQ(LinesOf(std), (std::vector<String>{u"Set-Cookie=a=1", u"Other=x y", u"set-cookie=b=2; path=/",
                                               u"Set-Cookie2=no", u"=x y"}));
}

TEST(HeaderListTest, SetValueReplacesAppendsAndDeletes) {
  TIdHeaderList h(Q::QuoteHTTP);
  AddRaw(h, {u"Accept: */*"});
  h.SetValue(u"Host", u"h");
  EXPECT_EQ(LinesOf(h), (std::vector<String>{u"Accept: */*", u"Host: h"}));
  AddRaw(h, {u"Last: z"});
  h.SetValue(u"HOST", u"h2");  // replaced in place; the name is written as passed
  EXPECT_EQ(LinesOf(h), (std::vector<String>{u"Accept: */*", u"HOST: h2", u"Last: z"}));
  h.SetValue(u"host", u"");
  EXPECT_EQ(LinesOf(h), (std::vector<String>{u"Accept: */*", u"Last: z"}));
  // An empty value makes SetValue delete the header, or do nothing when the name is absent.
  // AddValue ignores an empty value and an empty name, so the count stays at two.
  h.SetValue(u"Absent", u"");
  h.AddValue(u"Host", u"");
  h.AddValue(u"", u"x");
  EXPECT_EQ(h.Count(), 2);

  // Only the first duplicate is replaced or deleted.
  h.AddValue(u"Dup", u"1");
  h.AddValue(u"Dup", u"2");
  // This leaves "Dup: 3" and "Dup: 2"; the empty value in the next call then removes the first of
  // them.
  h.SetValue(u"Dup", u"3");
  h.SetValue(u"Dup", u"");
  EXPECT_EQ(LinesOf(h), (std::vector<String>{u"Accept: */*", u"Last: z", u"Dup: 2"}));

  // Clearing keeps the settings.
  h.SetFoldLength(1024);
  // The separator serves both directions: it is written between name and value, and it also splits
  // the line again when the value is read.
  h.SetNameValueSeparator(u" = ");
  h.Clear();
  EXPECT_EQ(h.Count(), 0);
  EXPECT_EQ(h.FoldLength(), 1024);
  h.SetValue(u"A", u"b");
  EXPECT_EQ(h.Strings(0), u"A = b");
  EXPECT_EQ(h.Values(u"a"), u"b");
}

// Replacing a header has to take out its whole block of lines before the new ones go in. A
// continuation left behind would be read as part of the new value, and one line too many would eat
// into the next header.
TEST(HeaderListTest, WritingAFoldedHeaderReplacesItsContinuationLines) {
  TIdHeaderList h(Q::QuoteHTTP);
  AddRaw(h, {u"A: 1", u"X-Long: part one", u"  part two", u"\tpart three", u"Z: 26"});
  h.SetValue(u"x-long", u"short");
  EXPECT_EQ(LinesOf(h), (std::vector<String>{u"A: 1", u"x-long: short", u"Z: 26"}));

  // A long value in the middle of the list, then a short one, then deletion:
  // the neighbours stay in order.
  const String words = Words(200);
  h.SetValue(u"X-Long", words);
  // The count only shows that the value was folded. The first and last lines and the value read
  // back show that the block grew between its neighbours without disturbing them.
  EXPECT_GT(h.Count(), 20);
  EXPECT_EQ(h.Strings(0), u"A: 1");
  EXPECT_EQ(h.Strings(h.Count() - 1), u"Z: 26");
  EXPECT_EQ(h.Values(u"X-Long"), words);
  h.SetValue(u"X-Long", Words(100));
  EXPECT_EQ(h.Values(u"X-Long"), Words(100));
  EXPECT_EQ(h.Strings(h.Count() - 1), u"Z: 26");
  h.SetValue(u"X-Long", u"");
  EXPECT_EQ(LinesOf(h), (std::vector<String>{u"A: 1", u"Z: 26"}));

  // Without folding, only the first line is touched.
  AddRaw(h, {u"X-Long: part one", u"  part two"});
  h.SetFoldLines(false);
  h.SetValue(u"X-Long", Words(20));
  // With folding off a header is written and deleted as one physical line. The new line of 8 + 199
  // = 207 characters stays whole, and the count remains four because the second line is still
  // there.
  EXPECT_EQ(h.Count(), 4);
  EXPECT_EQ(h.Strings(2), u"X-Long: " + Words(20));
  EXPECT_EQ(h.Strings(3), u"  part two");
  h.SetValue(u"X-Long", u"");
  EXPECT_EQ(LinesOf(h), (std::vector<String>{u"A: 1", u"Z: 26", u"  part two"}));
}

// Value goes to a header named X, so the three columns of "X: " count towards FoldLength on the
// first line.
struct FoldCase {
  const char* Why;
  int FoldLength;
  String Value;
  std::vector<String> Lines;
};

TEST(HeaderListTest, FoldingBreaksAfterBlanksAndCommasOutsideQuotes) {
  // The 100 letters and the 121 characters in quotes are both wider than 78 columns and offer no
  // place to break, so the lines that hold them run over the limit.
  const String a100(100, u'a');
  const String quoted = u"\"" + Words(12) + u"\"";
  const String cookie = Words(80, u"; ");
  // The widths at 78 columns: "X: " plus seven words is 72 and an eighth would make 82, so the
  // break comes after word seven. A continuation with its blank and seven words is 70, and an
  // eighth would make 80. The restart case has 4 columns before its own break and 75 after it,
  // which would be 79 together but fits once counting starts again. The cookie line is 881 long,
  // under 1024.
  const FoldCase cases[] = {
      {"no break character: the break falls after the colon", 78, a100, {u"X:", u" " + a100}},
      {"short values stay on one line", 78, u"text/html, */*", {u"X: text/html, */*"}},
      // "X: " and 9-letter words: the column passes 78 inside word 8.
      {"words break at the last blank before column 78",
       78,
       Words(20),
       {u"X: " + Words(7), u" " + Words(14).substr(70), u" " + Words(20).substr(140)}},
      {"commas are break characters and stay at the end of the line",
       78,
       Words(20, u","),
       {u"X: " + Words(7, u",") + u",", u" " + Words(14, u",").substr(70) + u",", u" " + Words(20, u",").substr(140)}},
      {"quoted text is never broken", 78, u"a " + quoted + u" b c", {u"X: a " + quoted, u" b c"}},
      {"an existing CR LF blank always breaks", 78, u"one\r\n two", {u"X: one", u" two"}},
      {"an existing break restarts the column count",
       78,
       u"a\r\n " + Words(7) + u" xxxx",
       {u"X: a", u" " + Words(7) + u" xxxx"}},
      {"ordinary request headers stay on one line at 1024", 1024, cookie, {u"X: " + cookie}},
      // A line break that would start a new header or an empty line is
      // turned into a continuation.
      {"CR LF without a following blank", 78, u"a\r\nEvil: x", {u"X: a", u" Evil: x"}},
      {"bare LF and bare CR", 78, u"a\nEvil: x\rMore: y", {u"X: a", u" Evil: x", u" More: y"}},
      {"empty lines are dropped", 78, u"a\r\n \r\n\r\n b", {u"X: a", u" b"}},
  };
  for (const FoldCase& c : cases) {
    TIdHeaderList h(Q::QuoteHTTP);
    h.SetFoldLength(c.FoldLength);
    h.SetValue(u"X", c.Value);
    EXPECT_EQ(LinesOf(h), c.Lines) << c.Why;
    ExpectWellFormedFold(LinesOf(h));
    for (const String& line : LinesOf(h)) {
      // The limit holds only where a break was possible. Lines with quotes are left out, and the
      // search starts at index 1 because the leading blank of a continuation is no place to break.
      // The 101-character line of letters is skipped that way.
      if (line.find(u'"') == String::npos && line.find_first_of(u" ,", 1) != String::npos) {
        EXPECT_LE(line.size(), static_cast<std::size_t>(c.FoldLength)) << c.Why;
      }
    }
  }

  // The name is never broken, even when it holds break characters.
  TIdHeaderList odd(Q::QuoteHTTP);
  // At a length of 1 folding is wanted almost at once, so the unbroken first line shows that the
  // name is kept out of it. A name cut in two could not be looked up again.
  odd.SetFoldLength(1);
  odd.SetValue(u"A b,\"c", u"v w");
  EXPECT_EQ(LinesOf(odd), (std::vector<String>{u"A b,\"c:", u" v w"}));
  EXPECT_EQ(odd.Values(u"a B,\"C"), u"v w");

  // Reading back joins the words with single blanks.
  TIdHeaderList h(Q::QuoteHTTP);
  h.AddValue(u"X", Words(20));
  EXPECT_EQ(h.Values(u"X"), Words(20));
  // The fold after the colon leaves the first line without any value text; reading trims the join,
  // so no blank turns up in front of the letters.
  h.SetValue(u"X", a100);
  EXPECT_EQ(h.Values(u"X"), a100);
}

TEST(HeaderListTest, FoldingLargeValuesKeepsTheirText) {
  // A value of a few hundred kilobytes in many words folds into many lines
  // and reads back as it was.
  String value;
  // Every comma here is followed by a blank, so a fold after it reads back as the same text.
  for (int i = 0; i < 40000; ++i) {
    value += u"word";
    value += IntToStr(i);
    value += i % 7 == 0 ? u", " : u" ";
  }
  // The last index, 39999, leaves 1 when divided by 7, so the text ends in a single blank. It has
  // to go, because reading trims the value and the comparison would fail.
  value.pop_back();
  TIdHeaderList h(Q::QuoteHTTP);
  h.AddValue(u"Top", u"1");
  h.AddValue(u"Big", value);
  h.AddValue(u"Bottom", u"2");
  EXPECT_GT(h.Count(), 1000);
  // Big sits between two one-line headers, so dropping the first and last lines leaves exactly its
  // own block.
  ExpectWellFormedFold(std::vector<String>(h.Lines().begin() + 1, h.Lines().end() - 1));
  String expected = value;
  EXPECT_EQ(h.Values(u"Big"), expected);
  // Growing the first header to the size of Big moves the other two down, and both must still be
  // found by name at their new places.
  h.SetValue(u"Top", value);
  EXPECT_EQ(h.Values(u"Big"), expected);
  EXPECT_EQ(h.Values(u"Bottom"), u"2");

  // Zero and negative lengths must still finish and lose no text. A break after the comma turns
  // into a blank on reading, so "b,c" comes back as "b, c", while the tab survives.
  for (int length : {-5, 0, 1}) {
    TIdHeaderList tiny(Q::QuoteHTTP);
    tiny.SetFoldLength(length);
    tiny.SetValue(u"X", u"a b,c\td");
    EXPECT_EQ(tiny.Values(u"X"), u"a b, c\td") << length;
    ExpectWellFormedFold(LinesOf(tiny));
  }
}

TEST(HeaderListTest, AllParamsAndParamsOfContentType) {
  TIdHeaderList h(Q::QuoteHTTP);
  h.SetValue(u"Content-Type", u"text/html; charset=UTF-8");
  EXPECT_EQ(h.AllParams(u"content-type"), u"charset=UTF-8");
  EXPECT_EQ(h.Params(u"Content-Type", u"CHARSET"), u"UTF-8");
  EXPECT_EQ(h.Params(u"Content-Type", u"boundary"), u"");
  EXPECT_EQ(h.Params(u"Absent", u"charset"), u"");
  EXPECT_EQ(h.AllParams(u"Absent"), u"");

  // The blank forces quotes here. A parameter not yet present goes to the end, and an empty value
  // removes the one it names, in any letter case.
  h.SetParams(u"Content-Type", u"charset", u"a b");
  EXPECT_EQ(h.Values(u"Content-Type"), u"text/html; charset=\"a b\"");
  h.SetParams(u"Content-Type", u"q", u"1");
  EXPECT_EQ(h.Values(u"Content-Type"), u"text/html; charset=\"a b\"; q=1");
  h.SetParams(u"Content-Type", u"CHARSET", u"");
  EXPECT_EQ(h.Values(u"Content-Type"), u"text/html; q=1");
  // SetAllParams replaces everything after the main item with the text as given, so the two blanks
  // remain.
  h.SetAllParams(u"Content-Type", u"x=1;  y=2");
  EXPECT_EQ(h.Values(u"Content-Type"), u"text/html; x=1;  y=2");
  h.SetAllParams(u"Content-Type", u"");
  EXPECT_EQ(h.Values(u"Content-Type"), u"text/html");
  EXPECT_EQ(h.AllParams(u"Content-Type"), u"");

  // An absent header stays absent; one without a main item is deleted.
  h.SetParams(u"Absent", u"charset", u"utf-8");
  h.SetAllParams(u"Absent", u"a=b");
  EXPECT_EQ(h.IndexOfName(u"Absent"), -1);
  h.SetValue(u"NoMain", u"; a=b");
  // With nothing before the first semicolon the rebuilt value comes out empty, and storing an
  // empty value deletes the header. Only Content-Type is left in the list.
  h.SetParams(u"NoMain", u"a", u"c");
  EXPECT_EQ(h.IndexOfName(u"NoMain"), -1);
  EXPECT_EQ(h.Count(), 1);
}

// ListQuote is the type the list is created with; the type applied to a value can differ from it,
// depending on the header's name.
struct QuoteCase {
  Q ListQuote;
  const char16_t* Name;
  const char16_t* Value;
  const char16_t* Expected;
};

TEST(HeaderListTest, ParamsUseTheEffectiveQuotingType) {
  // On a MIME list X-Other falls back to RFC 822 rules, which is why it cuts 1.5 down to 1 yet
  // keeps 1?2 whole, while Content-Type on the same list does the opposite.
  const QuoteCase cases[] = {
      // "." ends a value under RFC 822 rules only; Content-Type and
      // Content-Disposition use MIME rules on an RFC 822 or MIME list.
      {Q::QuoteRFC822, u"Content-Type", u"t; a=1.5", u"1.5"},
      {Q::QuoteRFC822, u"content-disposition", u"t; a=1.5", u"1.5"},
      {Q::QuoteRFC822, u"X-Other", u"t; a=1.5", u"1"},
      {Q::QuoteMIME, u"Content-Type", u"t; a=1.5", u"1.5"},
      {Q::QuoteMIME, u"X-Other", u"t; a=1.5", u"1"},
      {Q::QuotePlain, u"X-Other", u"t; a=1.5", u"1.5"},
      {Q::QuoteHTTP, u"X-Other", u"t; a=1.5", u"1.5"},
      // "{" ends a value under HTTP rules only.
      {Q::QuoteHTTP, u"Content-Type", u"t; a=1{2", u"1"},
      {Q::QuoteMIME, u"Content-Type", u"t; a=1{2", u"1{2"},
      // "?" under MIME rules only.
      {Q::QuoteMIME, u"Content-Type", u"t; a=1?2", u"1"},
      {Q::QuoteMIME, u"X-Other", u"t; a=1?2", u"1?2"},
  };
  for (const QuoteCase& c : cases) {
    TIdHeaderList h(c.ListQuote);
    h.SetValue(c.Name, c.Value);
    EXPECT_EQ(h.Params(c.Name, u"a"), c.Expected) << StringToUtf8(c.Name) << " " << StringToUtf8(c.Value);
  }

  // Writing quotes by the effective type too: "." forces quoting for RFC 822.
  TIdHeaderList h(Q::QuoteMIME);
  h.SetValue(u"X-Other", u"t");
  h.SetParams(u"X-Other", u"v", u"1.5");
  EXPECT_EQ(h.Values(u"X-Other"), u"t; v=\"1.5\"");
  h.SetValue(u"Content-Type", u"t");
  h.SetParams(u"Content-Type", u"v", u"1.5");
  EXPECT_EQ(h.Values(u"Content-Type"), u"t; v=1.5");
}

// The kind of source decides the path. Lines from another header list are copied as they stand,
// continuations and colonless ones included, while a plain list is taken as name=value text split
// at the first "=".
TEST(HeaderListTest, AddStringsCopiesHeaderListsAndConvertsOtherLists) {
  TIdHeaderList src(Q::QuoteHTTP);
  AddRaw(src, {u"A: 1", u"  more", u"no colon"});
  TIdHeaderList h(Q::QuoteHTTP);
  h.AddStrings(src);
  EXPECT_EQ(LinesOf(h), LinesOf(src));

  TStringList plain;
  AddRaw(plain, {u"B=2", u"no equals", u"=nameless", u"C=", u"D=x=y"});
  h.Clear();
  h.AddStrings(plain);
  // The line without "=", the one without a name and C with its empty value are dropped, so two of
  // five remain. AddStdValues then appends the same two again instead of replacing them, which
  // gives four.
  EXPECT_EQ(LinesOf(h), (std::vector<String>{u"B: 2", u"D: x=y"}));
  h.AddStdValues(plain);
  EXPECT_EQ(h.Count(), 4);
  EXPECT_EQ(h.Strings(3), u"D: x=y");

  // Long values go through folding.
  plain.Clear();
  plain.Add(u"Long=" + Words(20));
  h.Clear();
  h.AddStdValues(plain);
  // Name and value come to 6 + 199 = 205 characters, which the default fold length spreads over
  // three lines.
  EXPECT_EQ(h.Count(), 3);
  EXPECT_EQ(h.Values(u"Long"), Words(20));
}

TEST(HeaderListTest, MalformedInputNeverRaises) {
  const std::initializer_list<const char16_t*> lines = {u"",
                                                        u":",
                                                        u"::",
                                                        u" leading continuation",
                                                        u"\t",
                                                        u"A:\x01\x7f",
                                                        u"B: \"unterminated; c=\"",
                                                        u"C: ;;;=;=\"",
                                                        u"D: x; =; a=; =b",
                                                        u"\r\n",
                                                        u"E: a\r\n",
                                                        u"F"};
  TIdHeaderList h(Q::QuoteHTTP);
  AddRaw(h, lines);
  // Adding does not split or drop anything: the empty line and the one holding just CR LF each
  // stay a single entry.
  EXPECT_EQ(h.Count(), static_cast<int>(lines.size()));
  TStringList sink;
  for (const char16_t* name : {u"", u":", u"A", u"B", u"C", u"D", u"E", u"F", u" leading continuation"}) {
    // A comma in this block may stand only inside parentheses, since the preprocessor would take
    // any other as the start of a second macro argument.
    EXPECT_NO_THROW({
      h.Values(name);
      h.Params(name, u"c");
      h.AllParams(name);
      h.Extract(name, &sink);
    }) << StringToUtf8(name);
  }
  EXPECT_NO_THROW(h.ConvertToStdValues(sink));
  EXPECT_EQ(h.Params(u"B", u"c"), u"");
  // The writing calls come last because they change and delete the lines that the reading loop
  // needs. Each round ends with an empty value, so deletion also runs on whatever the odd input
  // before it left behind.
  for (const char16_t* name : {u"", u":", u"A", u"B", u"C", u"D", u"E", u"F"}) {
    EXPECT_NO_THROW({
      h.SetParams(name, u"c", u"\"\\\r\n");
      h.SetAllParams(name, u"\r\n");
      h.SetValue(name, u"\r\n\r\n");
      h.SetValue(name, u"");
    }) << StringToUtf8(name);
  }
}

}  // namespace
}  // namespace vextor
