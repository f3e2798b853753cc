// Header lists fed with received header lines. The first byte picks the
// quoting type, the fold length and whether reading unfolds; the rest is the
// header block, each byte one character, split at LF with one CR before it
// dropped, as the response reader hands lines over. Every header is read
// (value, parameters, extraction), written back into a second list with
// folding, and rewritten in place in the first. Checked:
//   - the raw lines and the text form are kept exactly;
//   - Extract's first value of a name equals Values of that name;
//   - written lines never hold CR or LF and are never empty, and every line
//     after a header's first is a continuation line;
//   - a written value reads back with the same characters apart from blanks
//     and control characters (folding only adds or drops those).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/check.h"
#include "platform/string_list.h"
#include "text/header_list.h"
#include "text/header_values.h"
#include "text/utils.h"

namespace {

using vextor::String;
using vextor::StringView;
using vextor::TIdHeaderList;
using vextor::TIdHeaderQuotingType;
using vextor::TStringList;

bool IsBlankOrControl(char16_t AChar) { return AChar <= 0x20 || AChar == 0x7F; }

String Strip(StringView AText) {
  String result;
  for (const char16_t c : AText) {
    if (!IsBlankOrControl(c)) result += c;
  }
  return result;
}

bool IsContinuation(StringView ALine) { return !ALine.empty() && (ALine[0] == u' ' || ALine[0] == u'\t'); }

bool HasLineBreak(StringView AText) { return AText.find_first_of(u"\r\n") != StringView::npos; }

// A name that writing keeps whole on the header's first line and that lookup
// cannot confuse with a continuation line.
bool IsCleanName(StringView AName) { return !AName.empty() && !IsContinuation(AName) && !HasLineBreak(AName); }

// Lines ALines[AFirst..] as written for one header.
void CheckWrittenHeader(const std::vector<String>& ALines, std::size_t AFirst) {
  FUZZ_CHECK(AFirst < ALines.size());
  for (std::size_t i = AFirst; i < ALines.size(); ++i) {
    FUZZ_CHECK(!HasLineBreak(ALines[i]));
    FUZZ_CHECK(!ALines[i].empty());
    if (i > AFirst) FUZZ_CHECK(IsContinuation(ALines[i]));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize == 0) return 0;
  const std::uint8_t mode = AData[0];
  const auto quote = static_cast<TIdHeaderQuotingType>(mode & 3);
  const int foldLengths[] = {78, 1024, 1, 0, 5, 20, 40, -1};
  const int foldLength = foldLengths[(mode >> 2) & 7];
  const bool unfold = (mode & 0x20) == 0;

  std::vector<String> raw;
  String line;
  for (std::size_t i = 1; i < ASize; ++i) {
    const char16_t c = AData[i];
    if (c == u'\n') {
      if (!line.empty() && line.back() == u'\r') line.pop_back();
      raw.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) raw.push_back(line);

  TIdHeaderList h(quote);
  h.SetUnfoldLines(unfold);
  String text;
  for (const String& l : raw) {
    h.Add(l);
    text += l;
    text += u"\r\n";
  }
  FUZZ_CHECK(h.Count() == static_cast<int>(raw.size()));
  FUZZ_CHECK(h.Lines() == raw);
  FUZZ_CHECK(h.Text() == text);

  TStringList sink;
  h.ConvertToStdValues(sink);

  TIdHeaderList out(quote);
  out.SetFoldLength(foldLength);
  struct Written {
    String Name;
    String Value;
  };
  std::vector<Written> written;
  std::vector<String> names;
  for (int i = 0; i < h.Count(); ++i) {
    if (i > 0 && IsContinuation(h.Strings(i))) continue;
    const String name = h.Names(i);
    const String value = h.ValueFromIndex(i);
    names.push_back(name);
    if (!name.empty() && !IsContinuation(name)) {
      TStringList extracted;
      h.Extract(name, &extracted);
      FUZZ_CHECK(extracted.Count() > 0);
      FUZZ_CHECK(extracted.Strings(0) == h.Values(name));
    }
    TStringList params;
    vextor::SplitHeaderParams(value, params, h.EffectiveQuoteType(name));
    for (int k = 0; k < params.Count() && k < 4; ++k) (void)h.Params(name, params.Names(k));
    (void)h.Params(name, u"charset");
    (void)h.AllParams(name);

    if (name.empty() || value.empty() || IsContinuation(name) || HasLineBreak(name)) continue;
    const std::size_t before = out.Lines().size();
    out.AddValue(name, value);
    CheckWrittenHeader(out.Lines(), before);
    if (IsCleanName(name)) {
      FUZZ_CHECK(out.Lines()[before].compare(0, name.size(), name) == 0);
      written.push_back({name, value});
    }
  }

  // Each clean name's values read back in order, blanks and controls aside.
  for (const Written& w : written) {
    TStringList extracted;
    out.Extract(w.Name, &extracted);
    std::vector<String> expected;
    for (const Written& x : written) {
      if (vextor::TextEquals(x.Name, w.Name)) expected.push_back(Strip(x.Value));
    }
    FUZZ_CHECK(extracted.Count() == static_cast<int>(expected.size()));
    for (int k = 0; k < extracted.Count(); ++k)
      FUZZ_CHECK(Strip(extracted.Strings(k)) == expected[static_cast<std::size_t>(k)]);
  }

  // Rewrite headers in the received list: parameters, then the old value.
  h.SetFoldLength(foldLength);
  int rewrites = 0;
  for (const String& name : names) {
    if (!IsCleanName(name) || ++rewrites > 8) continue;
    const String value = h.Values(name);
    h.SetParams(name, u"charset", u"a b");
    h.SetAllParams(name, u"x=\"1\r\n2\"");
    h.SetValue(name, value);
    if (unfold && !value.empty()) FUZZ_CHECK(Strip(h.Values(name)) == Strip(value));
  }
  for (const String& l : out.Lines()) FUZZ_CHECK(!HasLineBreak(l) && !l.empty());
  return 0;
}
