/*
 * Checks the way a message body becomes text: classifying the content type, sniffing an XML
 * charset from a byte order mark or declaration, decoding the bytes, and turning HTML meta tags
 * into header lines. Most tests walk a table of cases, load each input into a fresh memory stream
 * and compare both the result and, where it matters, the stream position left behind. The position
 * is part of the contract, because a skipped mark must not reach the decoded text. Later tests
 * join the parts through a response object, whose raw header lines have to be parsed before the
 * body is decoded.
 */
#include "http/body_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "http/header_info.h"
#include "http/protocol.h"

namespace vextor {
namespace {

// Replaces whatever the stream held and rewinds it, since writing leaves the position at the end
// and the position checks in the tests count from 0. Taking a view with an explicit size lets NUL
// bytes through, and the returned pointer refers to the caller's own stream.
TMemoryStream* Fill(TMemoryStream& AStream, std::string_view ABytes) {
  AStream.Clear();
  AStream.WriteBuffer(ABytes.data(), static_cast<std::int64_t>(ABytes.size()));
  AStream.SetPosition(0);
  return &AStream;
}

std::string Printable(std::string_view ABytes) {
  std::string out;
  // The unsigned type matters twice: bytes from 0x80 up compare as 128 to 255 rather than as
  // negative numbers, and %02X receives a small positive value. Byte 0xEF therefore prints as
  // \xEF, not with a run of sign-extension digits.
  for (unsigned char c : ABytes) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      // An escape takes four characters plus the terminator, so eight bytes are enough.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// ---------------------------------------------------------------- content types

TEST(BodyContentTypes, HtmlAndXmlApplicationTypes) {
  struct TCase {
    const char16_t* ContentType;
    bool Html, XmlApplication;
  };
  // Matching ignores case, and what follows the name decides: "text/html-sandboxed" still counts
  // as HTML while "text/htmlx" does not. The "+xml" suffix counts under application and image but
  // not under text, and "text/xml" belongs to neither group.
  const TCase cases[] = {
      {u"text/html", true, false},
      {u"TEXT/HTML; charset=x", true, false},
      {u"text/html-sandboxed", true, false},
      {u"text/htmlx", false, false},
      {u"application/xhtml+xml", false, true},
      {u"application/xml", false, true},
      {u"application/XML; charset=utf-8", false, true},
      {u"application/xml-dtd", false, true},
      {u"application/xml-external-parsed-entity", false, true},
      {u"application/atom+xml", false, true},
      {u"image/svg+XML", false, true},
      {u"text/atom+xml", false, false},
      {u"text/xml", false, false},
      {u"application/json", false, false},
      {u"", false, false},
  };
  for (const TCase& c : cases) {
    TIdEntityHeaderInfo headers;
    headers.SetContentType(c.ContentType);
    EXPECT_EQ(IsHtmlContent(headers), c.Html) << StringToUtf8(c.ContentType);
    EXPECT_EQ(IsXmlApplicationContent(headers), c.XmlApplication) << StringToUtf8(c.ContentType);
  }
}

// ---------------------------------------------------------------- XML sniffing

TEST(XmlCharsetSniffing, ByteOrderMarks) {
  struct TCase {
    // A std::string, not a char pointer, because several inputs contain NUL bytes that would
    // otherwise cut them short.
    std::string Bytes;
    const char16_t* Charset;
    std::int64_t Position;  // after sniffing from position 0
  };
  using namespace std::string_literals;
  // Four-byte patterns must be tried before two-byte ones: FF FE 00 00 is UCS-4LE with four bytes
  // skipped, while FF FE 3C 00 is UTF-16LE with two skipped. The unusual orders 00 00 FF FE and FE
  // FF 00 00 are still skipped as marks, yet give no charset name.
  const TCase cases[] = {
      {"\x00\x00\xFE\xFF\x00\x00\x00<"s, u"UCS-4BE", 4},
      {"\x00\x00\xFF\xFE"s, u"", 4},
      {"\xFF\xFE\x00\x00"s, u"UCS-4LE", 4},
      {"\xFE\xFF\x00\x00"s, u"", 4},
      {"\xFE\xFF\x00<\x00?"s, u"UTF-16BE", 2},
      {"\xFF\xFE<\x00?\x00"s, u"UTF-16LE", 2},
      {"\xEF\xBB\xBF<?xml"s, u"UTF-8", 3},
      {"\xEF\xBB\xBF"s, u"UTF-8", 3},  // three bytes are enough for a mark
      {"\xFF\xFE\x41"s, u"UTF-16LE", 2},
      {"\xFF\xFE"s, u"", 0},  // fewer than three bytes: nothing
      {""s, u"", 0},
      {"<html>"s, u"", 0},
  };
  for (const TCase& c : cases) {
    TMemoryStream stream;
    Fill(stream, c.Bytes);
    EXPECT_EQ(SniffXmlCharset(stream), c.Charset) << Printable(c.Bytes);
    EXPECT_EQ(stream.Position(), c.Position) << Printable(c.Bytes);
  }
}

TEST(XmlCharsetSniffing, PositionIsRestoredOrMovedPastTheMark) {
  TMemoryStream stream;
  Fill(stream, "<?xml version='1.0' encoding='utf-8'?><a/>");
  // Position 7 lies inside the word "version", so the declaration is found only if sniffing reads
  // from the start of the stream. With no mark present, the old position comes back unchanged.
  stream.SetPosition(7);
  EXPECT_EQ(SniffXmlCharset(stream), u"utf-8");
  EXPECT_EQ(stream.Position(), 7);

  Fill(stream, "\xEF\xBB\xBF<a/>");
  // The length of the mark is added to the earlier position instead of replacing it: 1 + 3 gives
  // 4.
  stream.SetPosition(1);
  EXPECT_EQ(SniffXmlCharset(stream), u"UTF-8");
  EXPECT_EQ(stream.Position(), 4);
}

// The bytes of an ASCII declaration in one of the forms an XML processor
// recognises without a mark (XML 1.0 appendix F.1).
enum class TForm { Ucs4BE, Ucs4_2143, Ucs4LE, Ucs4_3412, Utf16BE, Utf16LE, Ascii, Ebcdic };

// Letters need three ranges per case because their codes are not contiguous: 'i' is 0x89 but 'j'
// is 0x91, and 'r' is 0x99 but 's' is 0xA2. For example, 'w' becomes 0xA2 + 4 = 0xA6.
char EbcdicOf(char AChar) {
  if (AChar >= 'a' && AChar <= 'i') return static_cast<char>(0x81 + (AChar - 'a'));
  if (AChar >= 'j' && AChar <= 'r') return static_cast<char>(0x91 + (AChar - 'j'));
  if (AChar >= 's' && AChar <= 'z') return static_cast<char>(0xA2 + (AChar - 's'));
  if (AChar >= 'A' && AChar <= 'I') return static_cast<char>(0xC1 + (AChar - 'A'));
  if (AChar >= 'J' && AChar <= 'R') return static_cast<char>(0xD1 + (AChar - 'J'));
  if (AChar >= 'S' && AChar <= 'Z') return static_cast<char>(0xE2 + (AChar - 'S'));
  if (AChar >= '0' && AChar <= '9') return static_cast<char>(0xF0 + (AChar - '0'));
  switch (AChar) {
    case ' ': return '\x40';
    case '.': return '\x4B';
    case '<': return '\x4C';
    case '-': return '\x60';
    case '_': return '\x6D';
    case '>': return '\x6E';
    case '?': return '\x6F';
    case '\'': return '\x7D';
    case '=': return '\x7E';
    case '"': return '\x7F';
    // The '/' of "</doc>" lands here, which does no harm because it comes after the declaration
    // has closed.
    default: return '\x3F';  // not in the map
  }
}

// Widens each ASCII character to the unit size of the form by placing NULs around it, and adds no
// byte order mark. '<' (0x3C) becomes 00 00 00 3C in Ucs4BE, 00 00 3C 00 in Ucs4_2143 and 00 3C 00
// 00 in Ucs4_3412.
std::string Encode(std::string_view AText, TForm AForm) {
  std::string out;
  for (char c : AText) {
    switch (AForm) {
      case TForm::Ucs4BE: out += std::string{'\0', '\0', '\0', c}; break;
      case TForm::Ucs4_2143: out += std::string{'\0', '\0', c, '\0'}; break;
      case TForm::Ucs4LE: out += std::string{c, '\0', '\0', '\0'}; break;
      case TForm::Ucs4_3412: out += std::string{'\0', c, '\0', '\0'}; break;
      // Braces select the list constructor and give two characters. With parentheses this would
      // mean a count of zero and yield an empty string.
      case TForm::Utf16BE: out += std::string{'\0', c}; break;
      case TForm::Utf16LE: out += std::string{c, '\0'}; break;
      case TForm::Ascii: out += c; break;
      case TForm::Ebcdic: out += EbcdicOf(c); break;
    }
  }
  return out;
}

TEST(XmlCharsetSniffing, DeclarationInEveryForm) {
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"windows-1252\"?><doc>text</doc>";
  for (TForm form : {TForm::Ucs4BE, TForm::Ucs4_2143, TForm::Ucs4LE, TForm::Ucs4_3412, TForm::Utf16BE, TForm::Utf16LE,
                     TForm::Ascii, TForm::Ebcdic}) {
    TMemoryStream stream;
    Fill(stream, Encode(declaration, form));
    // The name is expected as ordinary text whatever the form, so the sniffer has to translate it
    // back from the encoded bytes.
    EXPECT_EQ(SniffXmlCharset(stream), u"windows-1252") << static_cast<int>(form);
    // There is no mark to skip, so the decoder will still see the declaration itself.
    EXPECT_EQ(stream.Position(), 0);
    // Without its closing ">" the declaration names nothing.
    Fill(stream, Encode("<?xml version=\"1.0\" encoding=\"windows-1252\"", form));
    EXPECT_EQ(SniffXmlCharset(stream), u"") << static_cast<int>(form);
  }
}

TEST(XmlCharsetSniffing, EncodingDeclarationSyntax) {
  struct TCase {
    const char* Document;
    const char16_t* Charset;
  };
  // White space around the equals sign is skipped, but blanks inside the quotes belong to the
  // name, as " koi8-r " shows. The closing ">" is looked for without regard to quotes, which is
  // why "a>b" is cut to "a>".
  const TCase cases[] = {
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?>", u"windows-1252"},
      {"<?xml version='1.0' encoding='windows-1252'?>", u"windows-1252"},
      {"<?xml version='1.0' encoding =\t' koi8-r ' ?>", u" koi8-r "},
      {"<?xml version=\"1.0\"?><a encoding='x'/>", u""},  // only the declaration counts
      {"<?xml version=\"1.0\"?>", u""},
      {"<?xml version=\"1.0\" encoding=windows-1252?>", u""},  // quotes missing
      {"<?xml version=\"1.0\" encoding=\"a>b\"?>", u"a>"},     // ends at the first ">"
      {"<?xml version=\"1.0\" encoding=\"abc>", u"abc>"},      // no closing quote: to the end
      {"<?xml version=\"1.0\" ENCODING=\"x\"?>", u""},         // case-sensitive
      {"<?xml version=\"1.0\" encoding-x=\"y\"?>", u""},
      {"<?XML version=\"1.0\" encoding=\"x\"?>", u""},
      {"<?xm", u""},
  };
  for (const TCase& c : cases) {
    TMemoryStream stream;
    Fill(stream, c.Document);
    EXPECT_EQ(SniffXmlCharset(stream), c.Charset) << c.Document;
  }
}

// ---------------------------------------------------------------- decoding

TEST(BodyDecoding, CharsetFromHeadersMarkOrDeclaration) {
  struct TCase {
    const char16_t* ContentType;  // null: no Content-Type header
    std::string Body;
    String Text;
  };
  using namespace std::string_literals;
  // A UTF-8 mark in an application XML body outranks even the charset in the header. The
  // declaration is consulted just for those XML types, so under "text/atom+xml" the byte 0x80
  // becomes "?" despite its windows-1252 declaration. For the same reason FF FE in a JSON body
  // stays two characters. Literals are split before "A" because it is a hex digit and would be
  // absorbed into the preceding escape.
  const TCase cases[] = {
      {u"text/html", "\xC3\xA9", u"\u00C3\u00A9"},
      {u"text/html; charset=utf-8", "\xC3\xA9", u"\u00E9"},
      {u"text/plain", "\xE9", u"\u00E9"},
      {u"text/xml", "A\xE9", u"A?"},
      // A UTF-8 mark is text unless sniffing skipped it.
      {u"text/html; charset=utf-8",
       "\xEF\xBB\xBF"
       "A",
       u"\uFEFFA"},
      {u"text/html",
       "\xEF\xBB\xBF"
       "A",
       u"\u00EF\u00BB\u00BFA"},
      {u"application/xml; charset=iso-8859-1", "\xEF\xBB\xBF<?xml version='1.0'?>\xC3\xA9",
       u"<?xml version='1.0'?>\u00E9"},
      {u"application/xml", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\x80",
       u"<?xml version=\"1.0\" encoding=\"windows-1252\"?>\u20AC"},
      {u"application/xml", "<?xml version='1.0' encoding='windows-1252'?>\x80",
       u"<?xml version='1.0' encoding='windows-1252'?>\u20AC"},
      {u"application/xml", "<?xml version='1.0'?>\x80", u"<?xml version='1.0'?>\u0080"},
      {u"application/atom+xml", "<?xml version='1.0' encoding='windows-1252'?>\x80",
       u"<?xml version='1.0' encoding='windows-1252'?>\u20AC"},
      {u"text/atom+xml", "<?xml version='1.0' encoding='windows-1252'?>\x80",
       u"<?xml version='1.0' encoding='windows-1252'?>?"},
      {u"application/json", "\xE9", u"\u00E9"},
      {nullptr, "\x80\xE9", u"\u0080\u00E9"},
      {u"application/json",
       "\xFF\xFE"
       "A\x00"s,
       String(u"\u00FF\u00FEA") + u'\0'},
  };
  for (const TCase& c : cases) {
    TIdHTTPResponse response(nullptr);
    if (c.ContentType != nullptr) response.RawHeaders().Add(String(u"Content-Type: ") + c.ContentType);
    // Parses the raw line added above into the fields that decoding looks at, so it has to come
    // after the Add.
    response.ReadHeaders();
    TMemoryStream body;
    Fill(body, c.Body);
    // Leaves the stream at its end, as if the body had just been written. The full text is still
    // expected, so BodyText may not rely on the caller to rewind.
    body.Seek(0, TSeekOrigin::soEnd);
    response.SetContentStream(&body);
    EXPECT_EQ(BodyText(response), c.Text)
        << (c.ContentType ? StringToUtf8(c.ContentType) : "(none)") << " " << Printable(c.Body);
  }
}

TEST(BodyDecoding, AMetaCharsetDoesNotDecideTheDecoding) {
  TIdHTTPResponse response(nullptr);
  response.RawHeaders().Add(u"Content-Type: text/html");
  response.ReadHeaders();
  TMemoryStream body;
  Fill(body, "<html><head><meta charset=\"utf-8\"></head><body>\xC3\xA9</body></html>");
  response.SetContentStream(&body);
  // The scan fills the meta object and runs the stream to its end, so the decoding below also
  // starts from a used position.
  response.MetaHTTPEquiv().ProcessMetaHTTPEquiv(body);
  EXPECT_EQ(response.MetaHTTPEquiv().CharSet(), u"utf-8");
  // The meta object reports utf-8, yet the charset for decoding remains the default for text/html.
  // C3 A9 therefore appears as two characters rather than one accented letter.
  EXPECT_EQ(BodyCharset(response), u"ISO-8859-1");
  const String text = BodyText(response);
  EXPECT_NE(text.find(u"<body>\u00C3\u00A9</body>"), String::npos);

  // Without a content stream the result is empty text, not an error.
  TIdHTTPResponse noStream(nullptr);
  EXPECT_EQ(BodyText(noStream), u"");
}

// ---------------------------------------------------------------- meta scanner

std::vector<String> Scan(std::string_view APage) {
  TMemoryStream stream;
  Fill(stream, APage);
  TIdHeaderList headers(TIdHeaderQuotingType::QuoteHTTP);
  ScanMetaTags(stream, headers);
  // Checked for each page passed in: the stream must be fully consumed even when the scan has
  // nothing more to find, as after a body tag.
  EXPECT_EQ(stream.Position(), stream.Size());
  std::vector<String> lines;
  for (int i = 0; i < headers.Count(); ++i) lines.push_back(headers[i]);
  return lines;
}

TEST(MetaScanner, Pages) {
  struct TCase {
    const char* Comment;
    const char* Page;
    // Expected header lines in page order; an empty list means the scan adds none.
    std::vector<String> Lines;
  };
  // Tags count only after html and then head have opened, though a meta following the closing head
  // tag is still accepted. The content attribute is used only once http-equiv has supplied a name,
  // so the reverse order gives nothing. A charset attribute is rewritten as a Content-Type line
  // with the value in quotes. Input that breaks off keeps what was gathered so far: a name without
  // content gives "unterminated:", and a missing value gives one empty line.
  const TCase cases[] = {
      {"http-equiv then content",
       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head></html>",
       {u"Content-Type: text/html; charset=utf-8"}},
      {"content then http-equiv", "<html><head><meta content=\"5\" http-equiv=\"refresh\"></head>", {}},
      {"no html tag", "<head><meta http-equiv=\"refresh\" content=\"5\"></head>", {}},
      {"title before head", "<html><title>x</title><head><meta http-equiv=\"refresh\" content=\"5\"></head>", {}},
      {"body ends the scan", "<html><body><meta http-equiv=\"a\" content=\"1\">", {}},
      {"meta charset", "<html><head><meta charset=\"utf-8\"></head>", {u"Content-Type: text/html; charset=\"utf-8\""}},
      {"unquoted values",
       "<HTML><HEAD><META HTTP-EQUIV=refresh CONTENT=5><meta charset=koi8-r>",
       {u"refresh: 5", u"Content-Type: text/html; charset=\"koi8-r\""}},
      {"comment",
       "<html><head><!-- <meta http-equiv=\"a\" content=\"1\"> --><meta http-equiv=\"b\" content=\"2\">",
       {u"b: 2"}},
      {"odd dash runs", "<html><head><!-- a -> b --- > c ---><meta http-equiv=\"b\" content=\"2\">", {u"b: 2"}},
      {"empty comment", "<html><head><!----><meta http-equiv=\"b\" content=\"2\">", {u"b: 2"}},
      {"unclosed comment", "<html><head><!-- <meta http-equiv=\"a\" content=\"1\">", {}},
      {"title hides a fake meta",
       "<html><head><title><meta http-equiv=\"a\" content=\"1\"></title><meta http-equiv=\"b\" content=\"2\">",
       {u"b: 2"}},
      {"script hides a fake meta",
       "<html><head><script>if (a<b) x = '<meta http-equiv=\"a\" content=\"1\">';</script>"
       "<meta http-equiv=\"b\" content=\"2\">",
       {u"b: 2"}},
      {"meta after the head", "<html><head></head><meta http-equiv=\"a\" content=\"1\">", {u"a: 1"}},
      {"further attribute with a colon",
       "<html><head><meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\" x:y=\"z\">"
       "<meta http-equiv=\"b\" content=\"2\">",
       {u"X-UA-Compatible: IE=edge", u"b: 2"}},
      {"doctype, link, name meta, self-closing",
       "<?xml version=\"1.0\"?><!DOCTYPE html><html><head><link rel=\"x\"><meta name=\"viewport\" content=\"w\">"
       "<meta http-equiv=\"a\" content=\"1\"/>",
       {u"a: 1"}},
      {"ends inside the tag", "<html><head><meta http-equiv=\"refresh\" content=\"5\"", {u"refresh: 5"}},
      {"ends before the value", "<html><head><meta http-equiv=", {u""}},
      {"ends inside the value", "<html><head><meta http-equiv=\"unterminated", {u"unterminated:"}},
      {"no equals sign", "<html><head><meta http-equiv><meta http-equiv=\"b\" content=\"2\">", {u"b: 2"}},
      {"not html at all", "plain text < with > brackets <", {}},
      {"empty", "", {}},
  };
  // Comparing whole vectors checks the number and order of lines as well as their text.
  for (const TCase& c : cases) EXPECT_EQ(Scan(c.Page), c.Lines) << c.Comment;
}

TEST(MetaScanner, ProcessMetaHTTPEquivReadsTheLinesAsHeaders) {
  TIdMetaHTTPEquiv meta;
  TMemoryStream stream;
  Fill(stream,
       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"
       "<meta http-equiv=\"Expires\" content=\"-1\"></head>");
  meta.ProcessMetaHTTPEquiv(stream);
  // The charset parameter is split off from the type, which shows that the found lines go through
  // header parsing and are not merely stored.
  EXPECT_EQ(meta.ContentType(), u"text/html");
  EXPECT_EQ(meta.CharSet(), u"windows-1251");
  EXPECT_EQ(meta.RawHeaders().Count(), 2);
  EXPECT_EQ(stream.Position(), stream.Size());

  // Nothing found: the headers are not read (so no Date fallback either).
  TIdMetaHTTPEquiv none;
  Fill(stream, "<html><body></body></html>");
  none.ProcessMetaHTTPEquiv(stream);
  EXPECT_EQ(none.RawHeaders().Count(), 0);
  EXPECT_EQ(none.Date(), 0);
}

// Any stream, not only a memory stream, is scanned the same.
class TStringStream : public TStream {
 public:
  explicit TStringStream(std::string AData) : FData(std::move(AData)) {}
  std::int64_t Read(void* ABuffer, std::int64_t ACount) override {
    // Limits the request to the bytes left: with 10 bytes of data and position 8, a request for 4
    // gives 2. At or past the end the result is zero or negative, which the next line turns into a
    // return of 0, the signal for end of data.
    const std::int64_t n = std::min<std::int64_t>(ACount, static_cast<std::int64_t>(FData.size()) - FPos);
    if (n <= 0) return 0;
    std::memcpy(ABuffer, FData.data() + FPos, static_cast<std::size_t>(n));
    FPos += n;
    return n;
  }
  // Reports that nothing was written, which keeps the content as the constructor set it.
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override {
    const std::int64_t base = AOrigin == TSeekOrigin::soBeginning ? 0
                              : AOrigin == TSeekOrigin::soCurrent ? FPos
                                                                  : static_cast<std::int64_t>(FData.size());
    // The position is not clamped to the size; Read copes with one past the end by returning 0.
    FPos = base + AOffset;
    return FPos;
  }
  void SetSize(std::int64_t) override {}

 private:
  std::string FData;
  // Shared by Read and Seek; starting at 0 means a new stream needs no rewind before it is
  // scanned.
  std::int64_t FPos = 0;
};

TEST(MetaScanner, AnyStream) {
  TStringStream stream("<html><head><meta http-equiv=\"a\" content=\"1\">");
  TIdHeaderList headers(TIdHeaderQuotingType::QuoteHTTP);
  ScanMetaTags(stream, headers);
  // Stops the test here on a wrong count, because the next line indexes the first entry.
  ASSERT_EQ(headers.Count(), 1);
  EXPECT_EQ(headers[0], u"a: 1");
}

}  // namespace
}  // namespace vextor
