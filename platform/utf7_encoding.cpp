// UTF-7 (RFC 2152, code page 65000).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/encoding_families.h"

namespace vextor {

namespace {

constexpr char kBase64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(unsigned c) {
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// RFC 2152 section "Rule 1" and "Rule 3": Set D, Set O and the white space
// characters space, tab, CR and LF are written directly; '+', '\' and '~'
// and everything else go through modified base64.
bool Utf7Direct(char16_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '\'':
    case '(':
    case ')':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case '?':  // Set D
    case '!':
    case '"':
    case '#':
    case '$':
    case '%':
    case '&':
    case '*':
    case ';':
    case '<':  // Set O
    case '=':
    case '>':
    case '@':
    case '[':
    case ']':
    case '^':
    case '_':
    case '`':
    case '{':
    case '|':
    case '}':
    case ' ':
    case '\t':
    case '\r':
    case '\n': return true;
    default: return false;
  }
}

TIdOctets Utf7EncodeAll(const char16_t* s, std::size_t n) {
  TIdOctets out;
  out.reserve(n + n / 2 + 2);
  bool shifted = false;
  std::uint32_t bits = 0;
  int nbits = 0;
  auto endShift = [&](bool AExplicit) {
    if (nbits > 0) out.push_back(static_cast<std::uint8_t>(kBase64Chars[(bits << (6 - nbits)) & 0x3F]));
    // RFC 2152: the '-' may only be left out before a character that cannot
    // be part of the base64 run; it is always written at the end.
    if (AExplicit) out.push_back('-');
    shifted = false;
    bits = 0;
    nbits = 0;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t c = s[i];
    if (Utf7Direct(c)) {
      if (shifted) endShift(Base64Value(c) >= 0 || c == u'-');
      out.push_back(static_cast<std::uint8_t>(c));
      continue;
    }
    if (c == u'+' && !shifted) {
      out.push_back('+');
      out.push_back('-');
      continue;
    }
    if (!shifted) {
      out.push_back('+');
      shifted = true;
    }
    bits = (bits << 16) | c;
    nbits += 16;
    while (nbits >= 6) {
      nbits -= 6;
      out.push_back(static_cast<std::uint8_t>(kBase64Chars[(bits >> nbits) & 0x3F]));
    }
    bits &= (1u << nbits) - 1;
  }
  if (shifted) endShift(true);
  return out;
}

// Lenient RFC 2152 decoding: bytes above 0x7F become U+FFFD, a base64 run
// ends at the first byte outside the alphabet (an ending '-' is absorbed),
// and leftover bits of a run are dropped.
String Utf7DecodeAll(const std::uint8_t* p, std::size_t n) {
  String out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    const unsigned c = p[i];
    if (c >= 0x80) {
      out.push_back(kReplacementChar);
      ++i;
      continue;
    }
    if (c != '+') {
      out.push_back(static_cast<char16_t>(c));
      ++i;
      continue;
    }
    ++i;
    if (i < n && p[i] == '-') {
      out.push_back(u'+');
      ++i;
      continue;
    }
    std::uint32_t bits = 0;
    int nbits = 0;
    while (i < n) {
      const int v = Base64Value(p[i]);
      if (v < 0) break;
      bits = (bits << 6) | static_cast<std::uint32_t>(v);
      nbits += 6;
      if (nbits >= 16) {
        nbits -= 16;
        out.push_back(static_cast<char16_t>((bits >> nbits) & 0xFFFF));
      }
      bits &= (1u << nbits) - 1;
      ++i;
    }
    if (i < n && p[i] == '-') ++i;
  }
  return out;
}

class TUTF7Encoding final : public TEncoding {
 public:
  TUTF7Encoding() : TEncoding(false, 5) {}

  int GetByteCountOf(const char16_t* AChars, int ACharCount) const override {
    if (ACharCount <= 0) return 0;
    return ClampToInt(static_cast<std::int64_t>(Utf7EncodeAll(AChars, static_cast<std::size_t>(ACharCount)).size()));
  }
  // A destination too small for the whole run receives its first bytes.
  int GetBytesOf(const char16_t* AChars, int ACharCount, std::uint8_t* ABytes, int AByteCount) const override {
    if (ACharCount <= 0 || AByteCount <= 0) return 0;
    const TIdOctets all = Utf7EncodeAll(AChars, static_cast<std::size_t>(ACharCount));
    const std::size_t n = std::min(all.size(), static_cast<std::size_t>(AByteCount));
    std::memcpy(ABytes, all.data(), n);
    return static_cast<int>(n);
  }
  int GetCharCountOf(const std::uint8_t* ABytes, int AByteCount) const override {
    if (AByteCount <= 0) return 0;
    return static_cast<int>(Utf7DecodeAll(ABytes, static_cast<std::size_t>(AByteCount)).size());
  }
  int GetCharsOf(const std::uint8_t* ABytes, int AByteCount, char16_t* AChars, int ACharCount) const override {
    if (AByteCount <= 0 || ACharCount <= 0) return 0;
    const String all = Utf7DecodeAll(ABytes, static_cast<std::size_t>(AByteCount));
    const std::size_t n = std::min(all.size(), static_cast<std::size_t>(ACharCount));
    std::memcpy(AChars, all.data(), n * sizeof(char16_t));
    return static_cast<int>(n);
  }
  int CodePage() const override { return 65000; }
  String EncodingName() const override { return u"utf-7"; }
  std::unique_ptr<TEncoding> Clone() const override { return std::make_unique<TUTF7Encoding>(); }
  // Worst case: a lone shifted character between direct base64 letters
  // takes "+xxx-" for one unit.
  int GetMaxByteCount(int ACharCount) const override {
    return ClampToInt(static_cast<std::int64_t>(ACharCount < 0 ? 0 : ACharCount) * 5 + 2);
  }
  int GetMaxCharCount(int AByteCount) const override {
    return ClampToInt(static_cast<std::int64_t>(AByteCount < 0 ? 0 : AByteCount) + 1);
  }
  String Decode(const std::uint8_t* ABytes, std::size_t AByteCount) const override {
    return Utf7DecodeAll(ABytes, AByteCount);
  }
  TIdOctets Encode(const char16_t* AChars, std::size_t ACharCount) const override {
    return Utf7EncodeAll(AChars, ACharCount);
  }
};

}  // namespace

std::unique_ptr<TEncoding> CreateUTF7Encoding() { return std::make_unique<TUTF7Encoding>(); }

}  // namespace vextor
