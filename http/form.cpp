/*
 * Turns text into URL-encoded form data. FormEncode passes each line through EncodeLine, which
 * hands name and value to FormEncodeText, then joins the lines with "&". Encoding comes before
 * joining, so a "&" or line break inside a value is already "%26" or "%0D%0A" and cannot pass for
 * a separator.
 */
#include "http/form.h"

#include "text/id_encodings.h"

namespace vextor {

namespace {

bool StaysAsWritten(char16_t AChar) {
  return (AChar >= u'A' && AChar <= u'Z') || (AChar >= u'a' && AChar <= u'z') || (AChar >= u'0' && AChar <= u'9') ||
         AChar == u'*' || AChar == u'-' || AChar == u'.' || AChar == u'_';
}

bool IsHighSurrogate(char16_t AChar) { return AChar >= 0xD800 && AChar <= 0xDBFF; }
bool IsLowSurrogate(char16_t AChar) { return AChar >= 0xDC00 && AChar <= 0xDFFF; }

String EncodeLine(const String& ALine, TEncoding* AByteEncoding) {
  // Only the first "=" separates: "a=b=c" becomes "a=b%3Dc".
  const std::size_t equals = ALine.find(u'=');
  if (equals == String::npos) return FormEncodeText(ALine, AByteEncoding);
  return FormEncodeText(StringView(ALine).substr(0, equals), AByteEncoding) + u"=" +
         FormEncodeText(StringView(ALine).substr(equals + 1), AByteEncoding);
}

}  // namespace

String FormEncodeText(StringView AText, TEncoding* AByteEncoding) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  TEncoding* encoding = AByteEncoding != nullptr ? AByteEncoding : GetUTF8Encoding();
  String result;
  result.reserve(AText.size());
  for (std::size_t i = 0; i < AText.size(); ++i) {
    const char16_t c = AText[i];
    if (c == u' ') {
      result += u'+';
      continue;
    }
    if (StaysAsWritten(c)) {
      result += c;
      continue;
    }
    std::size_t length = 1;
    // A surrogate pair is encoded as one character; an unpaired surrogate goes alone with length
    // 1.
    if (IsHighSurrogate(c) && i + 1 < AText.size() && IsLowSurrogate(AText[i + 1])) length = 2;
    const StringView character = AText.substr(i, length);
    const TIdOctets bytes = encoding->GetBytes(character);
    bool unencodable = bytes.empty();
    // A real "?" legitimately yields the byte "?", so it is exempt from the test for a substituted
    // one.
    if (c != u'?') {
      for (const std::uint8_t b : bytes) unencodable = unencodable || b == '?';
    }
    if (unencodable) {
      std::uint32_t codePoint = c;
      // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as "&#128512;".
      if (length == 2) codePoint = 0x10000 + ((c - 0xD800u) << 10) + (AText[i + 1] - 0xDC00u);
      result += u"&#" + UIntToStr(codePoint) + u";";
    } else {
      for (const std::uint8_t b : bytes) {
        result += u'%';
        result += kHex[b >> 4];
        result += kHex[b & 0xF];
      }
    }
    // Skips the low surrogate already consumed; the loop itself adds the other 1.
    i += length - 1;
  }
  return result;
}

String FormEncode(const TStrings& ASource, bool AEncode, TEncoding* AByteEncoding) {
  TStringList lines;
  for (int i = 0; i < ASource.Count(); ++i) lines.Add(AEncode ? EncodeLine(ASource[i], AByteEncoding) : ASource[i]);
  String text = Trim(lines.Text());
  // A single line has no separator to turn into "&", so a CR LF inside an unencoded one stays.
  if (lines.Count() < 2) return text;
  String result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
      result += u'&';
      ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

}  // namespace vextor
