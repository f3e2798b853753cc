/*
 * Pins how TStringList behaves as an indexed list, as text, as name and value pairs and as a base
 * class. Each test builds its own lists, and LinesOf takes out the whole content as one vector, so
 * a comparison covers order, duplicates and length together. The last test uses a subclass that
 * counts calls to show that the bulk operations run through the virtual Add.
 */
#include "platform/string_list.h"

#include <gtest/gtest.h>

namespace vextor {
namespace {

std::vector<String> LinesOf(const TStringList& AList) { return AList.Lines(); }

TEST(StringList, EditingOperationsKeepOrderAndDuplicates) {
  TStringList l;
  EXPECT_EQ(l.Add(u"b"), 0);
  EXPECT_EQ(l.Add(u"b"), 1);
  l.Insert(0, u"a");
  l.Insert(3, u"d");  // at Count: appends
  l.SetStrings(2, u"c");
  EXPECT_EQ(LinesOf(l), (std::vector<String>{u"a", u"b", u"c", u"d"}));
  l.Delete(1);
  EXPECT_EQ(l.Count(), 3);
  EXPECT_EQ(l[1], u"c");
  EXPECT_EQ(l.IndexOf(u"C"), 1);  // case-insensitive by default
  l.SetCaseSensitive(true);
  EXPECT_EQ(l.IndexOf(u"C"), -1);
  // The list now holds a, c and d, so -1 and 3 lie just outside the valid range 0..2. Index 3
  // equals Count, which only Insert accepts.
  for (int bad : {-1, 3}) {
    EXPECT_THROW(l.Strings(bad), EStringListError);
    EXPECT_THROW(l.Delete(bad), EStringListError);
    EXPECT_THROW(l.SetStrings(bad, u"x"), EStringListError);
  }
  EXPECT_THROW(l.Insert(4, u"x"), EStringListError);
  l.Clear();
  EXPECT_TRUE(l.IsEmpty());
}

struct TextCase {
  String In;
  std::vector<String> Lines;
};

TEST(StringList, SetTextSplitsAtEveryLineBreakKind) {
  const TextCase cases[] = {
      {u"", {}},
      {u"a", {u"a"}},
      {u"a\r\nb\r\n", {u"a", u"b"}},
      {u"a\nb\rc\r\nd", {u"a", u"b", u"c", u"d"}},
      {u"\r\n", {u""}},
      {u"a\n\nb", {u"a", u"", u"b"}},
      {u"a\n\r", {u"a", u""}},  // LF then a bare CR: two breaks
  };
  for (const auto& c : cases) {
    TStringList l;
    // This line must be gone afterwards, even for the empty text: SetText replaces the content.
    l.Add(u"old");
    l.SetText(c.In);
    EXPECT_EQ(LinesOf(l), c.Lines);
  }
}

TEST(StringList, TextEndsEveryLineWithCrLf) {
  TStringList l;
  EXPECT_EQ(l.Text(), u"");
  l.Add(u"a");
  l.Add(u"");
  l.Add(u"b");
  EXPECT_EQ(l.Text(), u"a\r\n\r\nb\r\n");
  TStringList back;
  back.SetText(l.Text());
  EXPECT_EQ(LinesOf(back), LinesOf(l));
}

TEST(StringList, NameValueLines) {
  TStringList l;
  l.Add(u"Charset=utf-8");
  l.Add(u"no separator");
  l.Add(u"=empty name");
  l.Add(u"q=1=2");
  l.Add(u"charset=second");
  EXPECT_EQ(l.Names(0), u"Charset");
  EXPECT_EQ(l.Names(1), u"");
  EXPECT_EQ(l.ValueFromIndex(1), u"");
  EXPECT_EQ(l.ValueFromIndex(3), u"1=2");
  EXPECT_EQ(l.IndexOfName(u"CHARSET"), 0);
  EXPECT_EQ(l.Values(u"charset"), u"utf-8");
  EXPECT_EQ(l.Values(u"no separator"), u"");
  EXPECT_EQ(l.IndexOfName(u""), 2);
  l.SetValue(u"q", u"3");
  EXPECT_EQ(l[3], u"q=3");
  l.SetValue(u"new", u"v");
  EXPECT_EQ(l[5], u"new=v");
  l.SetValue(u"CHARSET", u"");  // deletes the first only
  EXPECT_EQ(l.Values(u"charset"), u"second");
  l.SetNameValueSeparator(u':');
  l.Add(u"Host: h");
  EXPECT_EQ(l.Values(u"host"), u" h");
}

TEST(StringList, AddStringsAndAssign) {
  TStringList a;
  a.SetText(u"x\ny");
  a.SetNameValueSeparator(u':');
  TStringList b;
  b.Add(u"first");
  b.AddStrings(a);
  EXPECT_EQ(LinesOf(b), (std::vector<String>{u"first", u"x", u"y"}));
  // The source grows while it is read. A loop that asked for Count afresh each time would never
  // end; 3 lines must become 6.
  b.AddStrings(b);  // from itself
  EXPECT_EQ(b.Count(), 6);
  b.Assign(a);
  EXPECT_EQ(LinesOf(b), LinesOf(a));
  EXPECT_EQ(b.NameValueSeparator(), u':');
}

// A derived list sees every addition through its own Add.
class CountingList : public TStringList {
 public:
  int Add(const String& AValue) override {
    ++Adds;
    return TStringList::Add(AValue);
  }
  int Adds = 0;
};

TEST(StringList, BulkOperationsGoThroughTheVirtualAdd) {
  CountingList l;
  l.SetText(u"a\nb");
  TStringList other;
  other.Add(u"c");
  l.AddStrings(other);
  l.SetValue(u"n", u"v");
  // Two lines from SetText, one from AddStrings, and one from SetValue, which adds because the
  // name is new.
  EXPECT_EQ(l.Adds, 4);
  TStrings& base = l;
  base.Add(u"d");
  EXPECT_EQ(l.Adds, 5);
}

}  // namespace
}  // namespace vextor
