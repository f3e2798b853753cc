#include "http/form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/string_list.h"
#include "tests/support/text.h"
#include "text/id_encodings.h"

namespace vextor {
namespace {

using test::Utf8;

TEST(FormEncodeText, CharactersByClass) {
  struct TCase {
    const char16_t* Text;
    TEncoding* Encoding;
    std::string Encoded;
  };
  const TCase cases[] = {
      {u"AZaz09*-._", nullptr, "AZaz09*-._"},
      {u"John Smith", nullptr, "John+Smith"},
      {u"a&b=c+d/e?", nullptr, "a%26b%3Dc%2Bd%2Fe%3F"},
      {u"K\u00f6ln", nullptr, "K%C3%B6ln"},               // UTF-8 by default
      {u"\U0001F600", nullptr, "%F0%9F%98%80"},           // a surrogate pair is one character
      {u"K\u00f6ln", GetASCIIEncoding(), "K&#246;ln"},    // no ASCII byte for it
      {u"\U0001F600", GetASCIIEncoding(), "&#128512;"},   // the code point, not the surrogates
      {u"?", GetASCIIEncoding(), "%3F"},                  // a real "?" stays a byte
      {u"\u00e9\u0100", Get8BitEncoding(), "%E9&#256;"},  // 8-bit: only up to U+00FF
  };
  for (const TCase& c : cases) EXPECT_EQ(Utf8(FormEncodeText(c.Text, c.Encoding)), c.Encoded) << c.Encoded;
}

TEST(FormEncode, LinesAreJoinedWithAmpersands) {
  struct TCase {
    std::vector<String> Lines;
    bool Encode;
    std::string Body;
  };
  const TCase cases[] = {
      {{u"name=John Smith"}, true, "name=John+Smith"},
      {{u"  name=x  "}, true, "++name=x++"},                              // encoded blanks are kept
      {{u"  name=x  "}, false, "name=x"},                                 // one line: trimmed
      {{u"a=1", u"b=two words", u"flag"}, true, "a=1&b=two+words&flag"},  // a line without "=" whole
      {{u"a=1=2"}, true, "a=1%3D2"},                                      // only the first "=" splits
      {{u"a=1", u"b=x y"}, false, "a=1&b=x y"},
      {{}, true, ""},
  };
  for (const TCase& c : cases) {
    TStringList lines;
    for (const String& line : c.Lines) lines.Add(line);
    EXPECT_EQ(Utf8(FormEncode(lines, c.Encode)), c.Body) << c.Body;
  }
}

}  // namespace
}  // namespace vextor
