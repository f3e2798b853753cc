/*
 * Converts between bytes and Base64 text by regrouping bits: three bytes make 24 bits, which are
 * four 6-bit values. The encoder looks each value up in kAlphabet, and the decoder reverses that
 * through SextetOf, so the two must stay in step. Both handle full groups in a loop and an
 * incomplete last group separately.
 */
#include "text/base64.h"

#include <cstdint>

namespace vextor {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int SextetOf(char16_t AChar) {
  if (AChar >= u'A' && AChar <= u'Z') return AChar - u'A';
  if (AChar >= u'a' && AChar <= u'z') return AChar - u'a' + 26;
  if (AChar >= u'0' && AChar <= u'9') return AChar - u'0' + 52;
  if (AChar == u'+') return 62;
  if (AChar == u'/') return 63;
  return -1;
}

bool IsBlank(char16_t AChar) { return AChar == u' ' || AChar == u'\t' || AChar == u'\r' || AChar == u'\n'; }

}  // namespace

String EncodeBase64(const TIdOctets& ABytes) {
  String result;
  result.reserve((ABytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= ABytes.size(); i += 3) {
    // The bytes 4D 61 6E give 0x4D616E, which splits into 19, 22, 5, 46 and so "TWFu".
    const std::uint32_t v = (ABytes[i] << 16) | (ABytes[i + 1] << 8) | ABytes[i + 2];
    result += static_cast<char16_t>(kAlphabet[(v >> 18) & 63]);
    result += static_cast<char16_t>(kAlphabet[(v >> 12) & 63]);
    result += static_cast<char16_t>(kAlphabet[(v >> 6) & 63]);
    result += static_cast<char16_t>(kAlphabet[v & 63]);
  }
  const std::size_t rest = ABytes.size() - i;
  if (rest > 0) {
    // Absent bytes count as zero bits: 4D alone gives 19 and 16, hence "TQ==", while 4D 61 gives
    // "TWE=".
    std::uint32_t v = ABytes[i] << 16;
    if (rest == 2) v |= ABytes[i + 1] << 8;
    result += static_cast<char16_t>(kAlphabet[(v >> 18) & 63]);
    result += static_cast<char16_t>(kAlphabet[(v >> 12) & 63]);
    result += rest == 2 ? static_cast<char16_t>(kAlphabet[(v >> 6) & 63]) : u'=';
    result += u'=';
  }
  return result;
}

bool DecodeBase64(StringView AText, TIdOctets& VBytes) {
  VBytes.clear();
  VBytes.reserve(AText.size() / 4 * 3 + 3);
  std::uint32_t bits = 0;
  int count = 0;
  bool padding = false;
  for (const char16_t c : AText) {
    if (IsBlank(c)) continue;
    if (c == u'=') {
      padding = true;
      continue;
    }
    const int sextet = SextetOf(c);
    // Once "=" has been seen, only blanks and more "=" may follow.
    if (sextet < 0 || padding) {
      VBytes.clear();
      return false;
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(sextet);
    if (++count == 4) {
      VBytes.push_back(static_cast<std::uint8_t>(bits >> 16));
      VBytes.push_back(static_cast<std::uint8_t>(bits >> 8));
      VBytes.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // One leftover character carries 6 bits, too few for a byte.
  if (count == 1) {
    VBytes.clear();
    return false;
  }
  // Two characters hold 12 bits, so the lowest 4 are dropped; three hold 18, giving two bytes with
  // 2 dropped.
  if (count == 2) {
    VBytes.push_back(static_cast<std::uint8_t>(bits >> 4));
  } else if (count == 3) {
    VBytes.push_back(static_cast<std::uint8_t>(bits >> 10));
    VBytes.push_back(static_cast<std::uint8_t>(bits >> 2));
  }
  return true;
}

}  // namespace vextor
