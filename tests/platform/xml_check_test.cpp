#include "platform/xml_check.h"

#include <gtest/gtest.h>

#include <string>

namespace vextor {
namespace {

// The message of the EDOMParseError that LoadXmlDocument raises for AText,
// or "(loaded)" when it accepts the text.
String LoadMessage(StringView AText) {
  try {
    LoadXmlDocument(AText);
  } catch (const EDOMParseError& e) {
    return e.Message();
  }
  return u"(loaded)";
}

// Splits the message into reason, line number text and quoted line.
struct TParts {
  String FReason, FLine, FQuote;
};
TParts SplitMessage(const String& AMessage) {
  const std::size_t first = AMessage.find(u"\r\nLine: ");
  const std::size_t second = AMessage.find(u"\r\n", first + 2);
  if (first == String::npos || second == String::npos) return {AMessage, u"?", u"?"};
  return {AMessage.substr(0, first), AMessage.substr(first + 8, second - first - 8), AMessage.substr(second + 2)};
}

TEST(XmlCheck, AcceptsWellFormedDocuments) {
  const char16_t* const cases[] = {
      u"",                                                                // empty text: not parsed at all
      u"<a/>",                                                            //
      u"\uFEFF<a/>",                                                      // leading byte-order mark
      u"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\u00E9</a>",  // declaration removed
      u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>",                 // kept, and still read as UTF-8
      u"<?xml version='1.0' encoding='ucs-2'?><a/>",                      //
      u"<?xml version=\"1.0\" encoding=\"Unicode\" standalone=\"yes\"?><a/>",
      u"<r>\U0001F600 \u20AC &lt;&amp;&#x41;&#66;</r>",   // astral, BMP, predefined and char references
      u"<p:r xmlns:p=\"urn:x\"><p:c p:at=\"1\"/></p:r>",  // declared namespace prefix
      u"<html>\r\n<head><title>t</title></head>\r\n<body/></html>\r\n",
      u"<!-- c --><?pi x?><a><![CDATA[<&>]]></a>",
  };
  for (const char16_t* text : cases) EXPECT_EQ(LoadMessage(text), u"(loaded)") << StringToUtf8(text);
}

TEST(XmlCheck, RejectsMalformedDocumentsWithReasonLineAndQuote) {
  struct TCase {
    StringView FText;
    const char16_t* FLine;
    StringView FQuote;
    const char* FWhy;
  };
  const TCase cases[] = {
      {u"<a><b></a>", u"1", u"<a><b></a>", "tags do not match"},
      {u"<html>\r\n<head>\r\n<meta charset=\"utf-8\">\r\n</head>\r\n</html>", u"4", u"</head>", "HTML void element"},
      {u"<a>&nbsp;</a>", u"1", u"<a>&nbsp;</a>", "undeclared entity"},
      {u"<a b=\"1\" b=\"2\"/>", u"1", u"<a b=\"1\" b=\"2\"/>", "attribute given twice"},
      {u"<p:a/>", u"1", u"<p:a/>", "undeclared namespace prefix"},
      {u"<a/><b/>", u"1", u"<a/><b/>", "two root elements"},
      {u"   ", u"1", u"   ", "no element at all"},
      {StringView(u"<a>\0</a>", 8), u"1", StringView(u"<a>\0</a>", 8), "NUL character"},
      {u"<a>\n<b>\n", u"3", u"", "unclosed at the end"},
      // The quote is cut at 40 characters of the failing line.
      {u"<a>\n<b x='0123456789012345678901234567890123456789'></a>", u"2", u"<b x='0123456789012345678901234567890123",
       "long line"},
      // Removing the declaration shows in the quoted line; a kept one stays.
      {u"<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a>", u"1", u"<?xml version=\"1.0\" ?><a>", "removed"},
      {u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>", u"1", u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><",
       "kept, byte-order mark gone"},
      // "encoding" starts at character 51: beyond the window, left alone.
      {u"<?xml version=\"1.0\"                               encoding=\"x\"?><a>", u"1",
       u"<?xml version=\"1.0\"                     ", "beyond 50"},
  };
  for (const TCase& c : cases) {
    const TParts parts = SplitMessage(LoadMessage(c.FText));
    EXPECT_NE(parts.FReason, u"(loaded)") << c.FWhy;
    EXPECT_FALSE(parts.FReason.empty()) << c.FWhy;
    EXPECT_EQ(parts.FLine, c.FLine) << c.FWhy << ": " << StringToUtf8(parts.FReason);
    EXPECT_EQ(parts.FQuote, c.FQuote) << c.FWhy;
  }
}

TEST(XmlCheck, MessageIsReasonCrLfLineCrLfQuote) {
  EXPECT_EQ(LoadMessage(u"<r>\r\n<a></b>\r\n</r>"),
            u"Opening and ending tag mismatch: a line 2 and b\r\nLine: 2\r\n<a></b>");
  // Only the lines' own text is quoted: no CR, and no half of a pair.
  const TParts parts = SplitMessage(LoadMessage(u"<a>\r\n<b>123456789012345678901234567890123456\U0001F600</a>"));
  EXPECT_EQ(parts.FLine, u"2");
  EXPECT_EQ(parts.FQuote, u"<b>123456789012345678901234567890123456");
}

TEST(XmlCheck, AnyDocumentTypeDeclarationFailsBeforeItsContentIsRead) {
  const String laughs =
      u"<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n"
      u" <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
      u" <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
      u" <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
      u" <!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">\n"
      u" <!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">\n"
      u" <!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">\n"
      u" <!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">\n"
      u" <!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">\n"
      u" <!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">\n"
      u"]>\n<lolz>&lol9;</lolz>\n";
  const char16_t* const cases[] = {
      u"<!DOCTYPE html>\n<html/>",
      u"<!DOCTYPE a [<!ELEMENT a (#PCDATA)>]><a/>",
      u"<!DOCTYPE a SYSTEM \"http://127.0.0.1:9/never.dtd\"><a/>",  // nothing is fetched
      u"<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>",
      laughs.c_str(),
  };
  for (const char16_t* text : cases) {
    const TParts parts = SplitMessage(LoadMessage(text));
    EXPECT_EQ(parts.FReason, u"A document type declaration is not allowed.") << StringToUtf8(text);
    EXPECT_EQ(parts.FQuote.substr(0, 9), u"<!DOCTYPE") << StringToUtf8(text);
  }
}

TEST(XmlCheck, HugeTextNodesAndAttributesAreAccepted) {
  String text = u"<r a=\"";
  text.append(std::size_t{12} << 20, u'v');
  text += u"\">";
  text.append(std::size_t{40} << 20, u'x');
  text += u"<b>\u00E9\u00E9</b>";
  text.append(std::size_t{1} << 20, u'\u00E9');
  text += u"</r>";
  EXPECT_EQ(LoadMessage(text), u"(loaded)");
}

// Nesting up to the limit keeps its answer; one level more fails there,
// on the line the parser has reached.
TEST(XmlCheck, NestingBeyondTheDepthLimitFailsWithItsOwnReason) {
  const auto nested = [](int ADepth, StringView AInner) {
    String text;
    for (int i = 0; i < ADepth; ++i) text += u"<a>";
    text += AInner;
    for (int i = 0; i < ADepth; ++i) text += u"</a>";
    return text;
  };
  EXPECT_EQ(LoadMessage(nested(kMaxXmlDepth, u"")), u"(loaded)");
  EXPECT_NE(SplitMessage(LoadMessage(nested(kMaxXmlDepth, u"<b>"))).FLine, u"?");  // malformed stays malformed
  const String reason = u"Elements nested deeper than " + IntToStr(kMaxXmlDepth) + u" levels are not checked.";
  const String deep = nested(kMaxXmlDepth + 1, u"");
  EXPECT_EQ(LoadMessage(deep), reason + u"\r\nLine: 1\r\n" + deep.substr(0, 40));
  // A root on line 1, the deep nesting on line 2.
  const String late = u"<r>\n" + nested(kMaxXmlDepth, u"") + u"</r>";
  EXPECT_EQ(LoadMessage(late), reason + u"\r\nLine: 2\r\n" + deep.substr(0, 40));
}

// A document that the parser could only check with far more memory than
// the document's own size (one attribute value over nearly all of it, which
// the parser holds whole, more than twice over) fails where the parser
// stopped. The smaller value of the test above, in a larger text, loads.
TEST(XmlCheck, ParserMemoryIsBoundedByTheTextSize) {
  String text = u"<r a=\"";
  text.append(std::size_t{24} << 20, u'v');
  text += u"\"/>";
  EXPECT_EQ(
      LoadMessage(text),
      u"Checking the document needs more parser memory than its size allows.\r\nLine: 1\r\n<r a=\"" + String(34, u'v'));
}

TEST(XmlCheck, UnpairedSurrogatesAreReadAsReplacementCharacters) {
  EXPECT_EQ(LoadMessage(String(u"<a>") + char16_t{0xD800} + u"x" + char16_t{0xDC00} + u"</a>"), u"(loaded)");
}

TEST(XmlCheck, RaisesADomParseError) {
  try {
    LoadXmlDocument(u"<");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.ClassName(), u"EDOMParseError");
  }
}

}  // namespace
}  // namespace vextor
