/*
 * Works out which charset a response body uses and turns the body into text. XML application types
 * get it from the body's first bytes, by byte-order mark or XML declaration; other types take the
 * response's own charset, then the one held by its MetaHTTPEquiv. BodyText and TakeBodyText rewind
 * the stream, let BodyCharset choose, then decode from the position it left, which is past any
 * mark found in XML. Separately, the meta scanner gathers header lines from HTML meta tags, and
 * ProcessMetaHTTPEquiv has them parsed.
 */
#include "http/body_text.h"

#include <array>
#include <cstdint>

#include "http/header_info.h"
#include "http/protocol.h"
#include "text/charsets.h"
#include "text/header_values.h"
#include "text/utils.h"

namespace vextor {

namespace {

// ------------------------------------------------------------ content types

bool IsTextType(StringView AContentType) { return HeaderHasMediaType(AContentType, u"text"); }

// ------------------------------------------------------------ XML sniffing

// One row of the byte-order-mark table; kAny matches every byte.
constexpr int kAny = -1;
struct TByteOrderMark {
  // Held as int so that kAny (-1) stays distinct from every byte value 0 to 255.
  std::array<int, 4> Bytes;
  const char16_t* Charset;
  // The bytes to skip once the row matches. Wildcards are not part of the mark, so FF FE has
  // length 2.
  int Length;
};
// Compared in this order (XML 1.0 appendix F.1).
constexpr std::array<TByteOrderMark, 7> kByteOrderMarks{{
    {{0x00, 0x00, 0xFE, 0xFF}, u"UCS-4BE", 4},
    {{0x00, 0x00, 0xFF, 0xFE}, u"", 4},
    {{0xFF, 0xFE, 0x00, 0x00}, u"UCS-4LE", 4},
    {{0xFE, 0xFF, 0x00, 0x00}, u"", 4},
    {{0xFE, 0xFF, kAny, kAny}, u"UTF-16BE", 2},
    {{0xFF, 0xFE, kAny, kAny}, u"UTF-16LE", 2},
    {{0xEF, 0xBB, 0xBF, kAny}, u"UTF-8", 3},
}};

enum class TDeclReading { UnitByte, Utf16BE, Utf16LE, Latin1, Ebcdic };

// One row of the XML declaration table: how "<?xml" starts, the unit that
// ends the declaration ('>' in that form) and how its text is read.
struct TXmlDeclForm {
  std::array<std::uint8_t, 4> Start;
  int UnitSize;
  // Only the first UnitSize bytes are compared; the others are zero filling.
  std::array<std::uint8_t, 4> End;
  TDeclReading Reading;
  int CharByte;  // for 4-byte units: which byte holds the character
};
// A row applies when all four start bytes are equal, and no two rows share a start, so the order
// is free here, unlike in the mark table. The fourth byte tells 00 3C 00 3F (two-byte units, "<?")
// from 00 3C 00 00 (one four-byte unit).
constexpr std::array<TXmlDeclForm, 8> kXmlDeclForms{{
    {{0x00, 0x00, 0x00, 0x3C}, 4, {0x00, 0x00, 0x00, 0x3E}, TDeclReading::UnitByte, 3},
    {{0x00, 0x00, 0x3C, 0x00}, 4, {0x00, 0x00, 0x3E, 0x00}, TDeclReading::UnitByte, 2},
    {{0x3C, 0x00, 0x00, 0x00}, 4, {0x3E, 0x00, 0x00, 0x00}, TDeclReading::UnitByte, 0},
    {{0x00, 0x3C, 0x00, 0x00}, 4, {0x00, 0x3E, 0x00, 0x00}, TDeclReading::UnitByte, 1},
    {{0x00, 0x3C, 0x00, 0x3F}, 2, {0x00, 0x3E}, TDeclReading::Utf16BE, 0},
    {{0x3C, 0x00, 0x3F, 0x00}, 2, {0x3E, 0x00}, TDeclReading::Utf16LE, 0},
    {{0x3C, 0x3F, 0x78, 0x6D}, 1, {0x3E}, TDeclReading::Latin1, 0},
    {{0x4C, 0x6F, 0xA7, 0x94}, 1, {0x6E}, TDeclReading::Ebcdic, 0},
}};

// The characters of code page 037 that an XML declaration uses; every other
// byte maps to U+0001.
constexpr std::array<char16_t, 256> MakeEbcdicMap() {
  std::array<char16_t, 256> map{};
  // The filler is neither a quote, an equals sign nor a letter, so an unmapped byte cannot pass
  // for part of the encoding syntax.
  for (char16_t& c : map) c = 0x0001;
  map[0x05] = u'\t';
  map[0x0D] = u'\r';
  map[0x25] = u'\n';
  map[0x40] = u' ';
  map[0x4B] = u'.';
  map[0x4C] = u'<';
  map[0x60] = u'-';
  map[0x6D] = u'_';
  map[0x6E] = u'>';
  map[0x6F] = u'?';
  map[0x7D] = u'\'';
  map[0x7E] = u'=';
  map[0x7F] = u'"';
  // The letters lie in separate blocks with gaps between them, hence 9, 9 and 8 per case. The
  // table's EBCDIC start 4C 6F A7 94 comes out as "<?xm": A7 is A2 + 5, so 's' + 5 = 'x', and 94
  // is 91 + 3, so 'j' + 3 = 'm'.
  for (int i = 0; i < 9; ++i) {
    map[0x81 + i] = static_cast<char16_t>(u'a' + i);
    map[0x91 + i] = static_cast<char16_t>(u'j' + i);
    map[0xC1 + i] = static_cast<char16_t>(u'A' + i);
    map[0xD1 + i] = static_cast<char16_t>(u'J' + i);
  }
  for (int i = 0; i < 8; ++i) {
    map[0xA2 + i] = static_cast<char16_t>(u's' + i);
    map[0xE2 + i] = static_cast<char16_t>(u'S' + i);
  }
  for (int i = 0; i < 10; ++i) map[0xF0 + i] = static_cast<char16_t>(u'0' + i);
  return map;
}
constexpr std::array<char16_t, 256> kEbcdicMap = MakeEbcdicMap();

// The declaration bytes as text, read as AForm says.
String DeclarationText(const TIdOctets& ABytes, const TXmlDeclForm& AForm) {
  String text;
  const std::size_t unit = static_cast<std::size_t>(AForm.UnitSize);
  text.reserve(ABytes.size() / unit);
  // Stops at the last whole unit, which keeps the i + 1 and i + CharByte accesses inside the
  // array.
  for (std::size_t i = 0; i + unit <= ABytes.size(); i += unit) {
    switch (AForm.Reading) {
      case TDeclReading::UnitByte:
        text += static_cast<char16_t>(ABytes[i + static_cast<std::size_t>(AForm.CharByte)]);
        break;
      case TDeclReading::Utf16BE: text += static_cast<char16_t>((ABytes[i] << 8) | ABytes[i + 1]); break;
      case TDeclReading::Utf16LE: text += static_cast<char16_t>(ABytes[i] | (ABytes[i + 1] << 8)); break;
      case TDeclReading::Latin1: text += static_cast<char16_t>(ABytes[i]); break;
      case TDeclReading::Ebcdic: text += kEbcdicMap[ABytes[i]]; break;
    }
  }
  return text;
}

// The value of the declaration's encoding pseudo-attribute, or empty.
String EncodingOfDeclaration(StringView ADeclaration) {
  // The search is case-sensitive, and the 8 below is the length of "encoding". White space is
  // allowed on both sides of the equals sign.
  const std::size_t at = ADeclaration.find(u"encoding");
  if (at == StringView::npos) return {};
  String rest = TrimLeft(ADeclaration.substr(at + 8));
  if (rest.empty() || rest[0] != u'=') return {};
  rest = TrimLeft(StringView(rest).substr(1));
  if (rest.empty() || (rest[0] != u'"' && rest[0] != u'\'')) return {};
  const std::size_t close = rest.find(rest[0], 1);
  // The closing quote must be the same character as the opening one. For "utf-8"?> the close is at
  // index 6, so 5 characters from index 1 are returned. Without a closing quote the rest of the
  // declaration is the value.
  return rest.substr(1, close == String::npos ? String::npos : close - 1);
}

// Finds the declaration's end unit from byte 4 on and returns the bytes from
// the stream's start up to and including it; false when there is none.
bool ReadDeclaration(TStream& AStream, const TXmlDeclForm& AForm, TIdOctets& VBytes) {
  const std::size_t unit = static_cast<std::size_t>(AForm.UnitSize);
  // The caller has already matched these four bytes, so they are copied from the table and reading
  // resumes at byte 4. Four is a multiple of every unit size, which keeps the later units aligned.
  VBytes.assign(AForm.Start.begin(), AForm.Start.end());
  AStream.SetPosition(4);
  TIdOctets block(16384);
  std::size_t pending = 0;  // bytes of an incomplete unit at the end of VBytes
  for (;;) {
    const std::int64_t got = AStream.Read(block.data(), static_cast<std::int64_t>(block.size()));
    // End of stream before an end unit: VBytes then holds all that was read, and the caller leaves
    // it unused.
    if (got <= 0) return false;
    // Restarts at the unit that the previous block cut short. With 4-byte units and a first read
    // of 6 bytes, VBytes has 10 bytes, the scan stops at 8 and pending is 2; the next round starts
    // at 8 again, so an end unit split across two reads is still found.
    const std::size_t from = VBytes.size() - pending;
    VBytes.insert(VBytes.end(), block.begin(), block.begin() + got);
    std::size_t i = from;
    for (; i + unit <= VBytes.size(); i += unit) {
      if (std::equal(AForm.End.begin(), AForm.End.begin() + static_cast<std::ptrdiff_t>(unit),
                     VBytes.begin() + static_cast<std::ptrdiff_t>(i))) {
        VBytes.resize(i + unit);
        return true;
      }
    }
    pending = VBytes.size() - i;
  }
}

// ------------------------------------------------------------ meta scanner

// One pass over the page with a single position p, which stands on the
// last character examined (-1 before the first).
class TMetaScanner {
 public:
  // Keeps the pointer without copying, so the bytes must outlive the scanner. Lines are appended
  // to AHeaders, and what it already holds stays.
  TMetaScanner(const std::uint8_t* AText, std::size_t ASize, TIdHeaderList& AHeaders)
      : FText(AText), FSize(static_cast<std::ptrdiff_t>(ASize)), FHeaders(AHeaders) {}

  void Run();

 private:
  enum class TMode { None, Html, Title, Head, Body };

  // Uses >= because a failed Find returns FSize and callers then search from one further; such
  // positions must still count as the end.
  bool AtEnd(std::ptrdiff_t AIndex) const { return AIndex >= FSize; }
  char16_t At(std::ptrdiff_t AIndex) const { return static_cast<char16_t>(FText[AIndex]); }
  // A zero byte counts as white space too.
  static bool IsWhite(char16_t C) { return C == 0 || C == u'\t' || C == u'\n' || C == u'\r' || C == u' '; }
  static bool IsNameChar(char16_t C) {
    return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z') || (C >= u'0' && C <= u'9') || C == u'-';
  }
  static bool IsQuote(char16_t C) { return C == u'"' || C == u'\''; }

  // The index of the next AChar from AFrom, or FSize.
  std::ptrdiff_t Find(char16_t AChar, std::ptrdiff_t AFrom) const {
    while (AFrom < FSize && At(AFrom) != AChar) ++AFrom;
    return AFrom;
  }
  std::ptrdiff_t SkipWhite(std::ptrdiff_t AFrom) const {
    while (AFrom < FSize && IsWhite(At(AFrom))) ++AFrom;
    return AFrom;
  }
  // The run of name characters from VIndex; VIndex moves past it.
  String ReadName(std::ptrdiff_t& VIndex) const {
    String name;
    while (VIndex < FSize && IsNameChar(At(VIndex))) name += At(VIndex++);
    return name;
  }
  // A quoted value (to the end when the quote is not closed) or a run of
  // name characters; VIndex moves past it.
  String ReadValue(std::ptrdiff_t& VIndex) const {
    // Inside quotes every character is taken, including '>' and the other kind of quote. An
    // unquoted value ends at the first character that is not a name character, so utf-8/> gives
    // "utf-8" and leaves the slash to the caller.
    if (VIndex < FSize && IsQuote(At(VIndex))) {
      const char16_t quote = At(VIndex);
      const std::ptrdiff_t close = Find(quote, VIndex + 1);
      String value;
      for (std::ptrdiff_t i = VIndex + 1; i < close; ++i) value += At(i);
      VIndex = close < FSize ? close + 1 : FSize;
      return value;
    }
    return ReadName(VIndex);
  }

  // Reads the tag whose name starts at AFrom; false ends the scan.
  bool ReadTag(std::ptrdiff_t AFrom);
  // The meta tag after its name at AFrom; false ends the scan.
  bool ReadMeta(std::ptrdiff_t AFrom);
  // Moves past the closing tag named AName; false ends the scan.
  bool SkipPastClosing(StringView AName, std::ptrdiff_t AFrom);

  const std::uint8_t* FText;
  const std::ptrdiff_t FSize;
  TIdHeaderList& FHeaders;
  std::ptrdiff_t FPos = -1;
  TMode FMode = TMode::None;
};

void TMetaScanner::Run() {
  for (;;) {
    // Each round resumes one past FPos, so the handlers below must leave FPos on a character
    // already dealt with. The initial -1 makes the first search start at 0.
    FPos = Find(u'<', FPos + 1);
    if (AtEnd(FPos) || AtEnd(FPos + 1)) return;
    const char16_t next = At(FPos + 1);
    if (next == u'?') {
      ++FPos;
      if (AtEnd(FPos + 1) || !ReadTag(FPos + 1)) return;
    } else if (next == u'!') {
      ++FPos;
      if (AtEnd(FPos + 1)) return;
      if (!AtEnd(FPos + 2) && At(FPos + 1) == u'-' && At(FPos + 2) == u'-') {
        // A comment ends at a ">" right after two dashes.
        std::ptrdiff_t i = Find(u'-', FPos + 3);
        // Counting starts after the opening "<!--", so its own dashes cannot close the comment.
        // The count stops at 2, which lets "--->" close as well, while "-- >" does not because the
        // space sets it back to 0.
        int dashes = 0;
        for (; i < FSize; ++i) {
          const char16_t c = At(i);
          if (c == u'-') {
            if (dashes < 2) ++dashes;
          } else if (c == u'>' && dashes == 2) {
            break;
          } else {
            dashes = 0;
          }
        }
        // An unclosed comment takes up the rest of the page and ends the scan.
        if (AtEnd(i)) return;
        FPos = i;
      } else if (!ReadTag(FPos + 1)) {
        return;
      }
    } else if (!ReadTag(FPos + 1)) {
      return;
    }
  }
}

// Acts on the tag according to how far into the page the scan is. Before the html tag all tags are
// skipped, and meta tags count only once a head tag was seen after it.
bool TMetaScanner::ReadTag(std::ptrdiff_t AFrom) {
  std::ptrdiff_t i = SkipWhite(AFrom);
  const String name = ReadName(i);
  switch (FMode) {
    case TMode::None:
      FPos = Find(u'>', i);
      if (TextEquals(name, u"HTML")) FMode = TMode::Html;
      return true;
    case TMode::Html:
      FPos = Find(u'>', i);
      if (TextEquals(name, u"TITLE")) {
        FMode = TMode::Title;
      } else if (TextEquals(name, u"HEAD")) {
        FMode = TMode::Head;
      } else if (TextEquals(name, u"BODY")) {
        FMode = TMode::Body;
      }
      return true;
    case TMode::Title: FPos = i; return true;
    // Reached when a body tag came straight after the html level with no head: the next tag ends
    // the scan.
    case TMode::Body: return false;
    case TMode::Head: break;
  }
  if (TextEquals(name, u"META")) return ReadMeta(i);
  // The contents of these elements are text, so a "<meta" written inside a script or title must
  // not be read as a tag.
  if (TextEquals(name, u"TITLE") || TextEquals(name, u"SCRIPT")) return SkipPastClosing(name, Find(u'>', i));
  // A link tag is skipped whole, attributes included; after other tags the search for '<' resumes
  // right behind the name.
  FPos = TextEquals(name, u"LINK") ? Find(u'>', i) : i;
  return true;
}

// Looks for "</" plus AName ignoring case, allowing white space after the '<', and leaves FPos on
// the closing tag's '>'. When the element is never closed, the result is false and the whole scan
// stops.
bool TMetaScanner::SkipPastClosing(StringView AName, std::ptrdiff_t AFrom) {
  std::ptrdiff_t i = AFrom;
  for (;;) {
    i = Find(u'<', i + 1);
    if (AtEnd(i)) return false;
    i = SkipWhite(i + 1);
    if (AtEnd(i)) return false;
    if (At(i) == u'/') {
      ++i;
      const String name = ReadName(i);
      if (TextEquals(name, AName)) {
        FPos = Find(u'>', i);
        return true;
      }
    }
    i = Find(u'>', i);
    if (AtEnd(i)) return false;
  }
}

// The first attribute alone decides: unless it is http-equiv or charset, the tag is skipped,
// whatever follows. An http-equiv tag becomes a line of the form "name: content", a charset tag a
// Content-Type line.
bool TMetaScanner::ReadMeta(std::ptrdiff_t AFrom) {
  std::ptrdiff_t i = SkipWhite(AFrom);
  const String attribute = ReadName(i);
  const bool httpEquiv = TextEquals(attribute, u"HTTP-EQUIV");
  if (!httpEquiv && !TextEquals(attribute, u"charset")) {
    FPos = Find(u'>', i);
    return true;
  }
  i = SkipWhite(i);
  // A name with no equals sign has no value, so no line is added and the scan goes on.
  if (AtEnd(i) || At(i) != u'=') {
    FPos = i;
    return true;
  }
  i = SkipWhite(i + 1);
  if (AtEnd(i)) {
    FHeaders.Add(String());
    return false;
  }
  const String value = ReadValue(i);
  if (!httpEquiv) {
    FPos = Find(u'>', i);
    // The quotes keep the value one parameter even if it contains a space or a semicolon.
    FHeaders.Add(u"Content-Type: text/html; charset=\"" + value + u"\"");
    return true;
  }

  // For http-equiv="Content-Type" content="text/html; charset=utf-8" the line starts as
  // "Content-Type:" and ends as "Content-Type: text/html; charset=utf-8". Without a content
  // attribute it is added with the name alone.
  String line = value + u":";
  for (;;) {
    i = SkipWhite(i);
    if (AtEnd(i) || At(i) == u'>') {
      FHeaders.Add(line);
      FPos = i;
      return true;
    }
    if (At(i) == u'/') {
      ++i;
      continue;
    }
    const String name = ReadName(i);
    // ReadName did not move here, so without this step a stray character such as a quote would
    // keep the loop on the same spot forever.
    if (name.empty() && !AtEnd(i) && At(i) != u'=' && !IsWhite(At(i)) && At(i) != u'/' && At(i) != u'>') {
      ++i;  // not an attribute name: step over it
      continue;
    }
    String attributeValue;
    if (!AtEnd(i) && At(i) == u'=') {
      i = SkipWhite(i + 1);
      attributeValue = ReadValue(i);
    }
    // Other attributes are read only to get past them; each content attribute is appended after a
    // space.
    if (TextEquals(name, u"CONTENT")) line += u" " + attributeValue;
  }
}

}  // namespace

bool IsHtmlContent(const TIdEntityHeaderInfo& AHeaders) {
  return HeaderHasAnyMediaType(AHeaders.ContentType(), {u"text/html", u"text/html-sandboxed"});
}

bool IsXmlApplicationContent(const TIdEntityHeaderInfo& AHeaders) {
  const String& type = AHeaders.ContentType();
  if (HeaderHasAnyMediaType(type,
                            {u"application/xml", u"application/xml-external-parsed-entity", u"application/xml-dtd"})) {
    return true;
  }
  // Covers types such as image/svg+xml. Text types are left out even with this suffix, so their
  // charset comes from the headers instead of the body.
  return !IsTextType(type) && TextHasSuffix(MediaSubTypeOf(type), u"+xml");
}

// For XML application types the header charset is not consulted, and the result is empty when the
// body names none or is null. This branch may also move ABody past a byte-order mark.
String BodyCharset(TIdHTTPResponse& AResponse, TStream* ABody) {
  if (IsXmlApplicationContent(AResponse)) return ABody != nullptr ? SniffXmlCharset(*ABody) : String();
  if (!AResponse.CharSet().empty()) return AResponse.CharSet();
  return AResponse.MetaHTTPEquiv().CharSet();
}

String BodyCharset(TIdHTTPResponse& AResponse) { return BodyCharset(AResponse, AResponse.ContentStream()); }

String BodyText(TIdHTTPResponse& AResponse, TStream* ABody) {
  if (ABody == nullptr) return {};
  // Must come before BodyCharset: sniffing sets the position relative to where it found it, and
  // decoding then starts there. Rewinding afterwards would put the mark back into the text.
  ABody->SetPosition(0);
  const String charset = BodyCharset(AResponse, ABody);
  return ReadTextInCharset(*ABody, charset);
}

String BodyText(TIdHTTPResponse& AResponse) { return BodyText(AResponse, AResponse.ContentStream()); }

String TakeBodyText(TIdHTTPResponse& AResponse, TStream& ABody) {
  // Only a memory stream can go to TakeTextInCharset; any other kind takes the BodyText route. The
  // rewind and charset steps are the same in both.
  auto* memory = dynamic_cast<TMemoryStream*>(&ABody);
  if (memory == nullptr) return BodyText(AResponse, &ABody);
  memory->SetPosition(0);
  const String charset = BodyCharset(AResponse, memory);
  return TakeTextInCharset(*memory, charset);
}

// Reads from the start of the stream whatever the current position is, then restores that
// position, advanced by the length of a mark if one matched. A mark takes precedence: the
// declaration is examined only when there is none.
String SniffXmlCharset(TStream& AStream) {
  const std::int64_t position = AStream.Position();
  String result;
  std::int64_t skip = 0;
  AStream.SetPosition(0);
  std::array<std::uint8_t, 4> head{};
  std::int64_t got = 0;
  // Read may deliver fewer bytes than asked for, so it is repeated until four are there or the
  // stream ends.
  while (got < 4) {
    const std::int64_t n = AStream.Read(head.data() + got, 4 - got);
    if (n <= 0) break;
    got += n;
  }
  // Three bytes are enough for the UTF-8 mark; shorter bodies are not examined. The declaration
  // forms need all four.
  if (got >= 3) {
    bool marked = false;
    for (const TByteOrderMark& mark : kByteOrderMarks) {
      bool match = true;
      for (int i = 0; i < 4 && match; ++i) match = mark.Bytes[i] == kAny || mark.Bytes[i] == head[i];
      if (match) {
        result = mark.Charset;
        skip = mark.Length;
        marked = true;
        break;
      }
    }
    if (!marked && got == 4) {
      for (const TXmlDeclForm& form : kXmlDeclForms) {
        if (form.Start != head) continue;
        TIdOctets bytes;
        if (ReadDeclaration(AStream, form, bytes)) result = EncodingOfDeclaration(DeclarationText(bytes, form));
        // No other form can match the same four bytes, so the search ends even if the declaration
        // had no end.
        break;
      }
    }
  }
  // Past the mark, but never past the end.
  AStream.SetPosition(std::min(position + skip, std::max(position, AStream.Size())));
  return result;
}

void ScanMetaTags(TStream& AStream, TIdHeaderList& AHeaders) {
  // A memory stream is scanned in place; any other stream is read whole
  // first. Each byte is one character.
  if (auto* memory = dynamic_cast<TMemoryStream*>(&AStream)) {
    TMetaScanner(memory->Memory(), static_cast<std::size_t>(memory->Size()), AHeaders).Run();
    // Leaves the stream at its end, as reading it whole does in the other branch.
    memory->Seek(0, TSeekOrigin::soEnd);
    return;
  }
  AStream.SetPosition(0);
  TIdOctets text;
  TIdOctets block(65536);
  for (;;) {
    const std::int64_t n = AStream.Read(block.data(), static_cast<std::int64_t>(block.size()));
    if (n <= 0) break;
    text.insert(text.end(), block.begin(), block.begin() + n);
  }
  TMetaScanner(text.data(), text.size(), AHeaders).Run();
}

void TIdMetaHTTPEquiv::ProcessMetaHTTPEquiv(TStream& AStream) {
  ScanMetaTags(AStream, RawHeaders());
  // With no lines there is nothing to parse. The qualified name calls the base class's ReadHeaders
  // directly, with no virtual dispatch. CharSet() reflects the page's meta tags only after this,
  // so it has to run before BodyCharset falls back on them.
  if (RawHeaders().Count() > 0) TIdEntityHeaderInfo::ReadHeaders();
}

}  // namespace vextor
