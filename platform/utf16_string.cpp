#include "platform/utf16_string.h"

namespace vextor {

String Utf8ToString(std::string_view AText) {
  String result;
  result.reserve(AText.size());
  const auto* p = reinterpret_cast<const unsigned char*>(AText.data());
  const std::size_t n = AText.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      // Fast path for runs of ASCII.
      std::size_t j = i;
      while (j < n && p[j] < 0x80) ++j;
      const std::size_t old = result.size();
      result.resize(old + (j - i));
      for (std::size_t k = i; k < j; ++k) result[old + k - i] = p[k];
      i = j;
      continue;
    }
    // Work out the sequence length and the valid range of the second byte
    // (Unicode table 3-7), so that overlongs and surrogates are refused.
    int len = 0;
    unsigned lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      result.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k < static_cast<std::size_t>(len); ++k) {
      if (i + k >= n) break;
      const unsigned b = p[i + k];
      const unsigned blo = k == 1 ? lo : 0x80;
      const unsigned bhi = k == 1 ? hi : 0xBF;
      if (b < blo || b > bhi) break;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (k < static_cast<std::size_t>(len)) {
      // Maximal subpart replaced by one U+FFFD; resume at the offending byte.
      result.push_back(u'\uFFFD');
      i += k;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      result.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      result.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      result.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return result;
}

std::string StringToUtf8(StringView AText) {
  std::string result;
  result.reserve(AText.size());
  const std::size_t n = AText.size();
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c = AText[i];
    if (c < 0x80) {
      result.push_back(static_cast<char>(c));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && AText[i + 1] >= 0xDC00 && AText[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (AText[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x800) {
      result.push_back(static_cast<char>(0xC0 | (c >> 6)));
      result.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      result.push_back(static_cast<char>(0xE0 | (c >> 12)));
      result.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      result.push_back(static_cast<char>(0xF0 | (c >> 18)));
      result.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      result.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return result;
}

String AsciiToString(std::string_view AText) {
  String result(AText.size(), u'\0');
  for (std::size_t i = 0; i < AText.size(); ++i) result[i] = static_cast<unsigned char>(AText[i]);
  return result;
}

char16_t UpCaseAscii(char16_t AChar) {
  return (AChar >= u'a' && AChar <= u'z') ? static_cast<char16_t>(AChar - 32) : AChar;
}

char16_t LowCaseAscii(char16_t AChar) {
  return (AChar >= u'A' && AChar <= u'Z') ? static_cast<char16_t>(AChar + 32) : AChar;
}

String UpperCaseAscii(StringView AText) {
  String result(AText);
  for (auto& c : result) c = UpCaseAscii(c);
  return result;
}

String LowerCaseAscii(StringView AText) {
  String result(AText);
  for (auto& c : result) c = LowCaseAscii(c);
  return result;
}

String UIntToStr(std::uint64_t AValue) {
  char16_t buf[24];
  int pos = 24;
  do {
    buf[--pos] = static_cast<char16_t>(u'0' + AValue % 10);
    AValue /= 10;
  } while (AValue != 0);
  return String(buf + pos, buf + 24);
}

String IntToStr(std::int64_t AValue) {
  if (AValue < 0) {
    // Negate in unsigned arithmetic so that the minimum value works.
    return u"-" + UIntToStr(0 - static_cast<std::uint64_t>(AValue));
  }
  return UIntToStr(static_cast<std::uint64_t>(AValue));
}

String IntToHex(std::uint64_t AValue, int ADigits) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  String result;
  do {
    result.insert(result.begin(), kDigits[AValue & 0xF]);
    AValue >>= 4;
  } while (AValue != 0);
  while (static_cast<int>(result.size()) < ADigits) result.insert(result.begin(), u'0');
  return result;
}

String TrimLeft(StringView AText) {
  std::size_t b = 0;
  while (b < AText.size() && AText[b] <= u' ') ++b;
  return String(AText.substr(b));
}

String TrimRight(StringView AText) {
  std::size_t e = AText.size();
  while (e > 0 && AText[e - 1] <= u' ') --e;
  return String(AText.substr(0, e));
}

String Trim(StringView AText) {
  std::size_t b = 0, e = AText.size();
  while (b < e && AText[b] <= u' ') ++b;
  while (e > b && AText[e - 1] <= u' ') --e;
  return String(AText.substr(b, e - b));
}

}  // namespace vextor
