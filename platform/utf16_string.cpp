/*
 * Converts text between UTF-8 and UTF-16 and adds small locale-free helpers for ASCII case, number
 * formatting and trimming. One template per direction does both counting and writing: kStore
 * compiles the writes in or out, so a length call and the matching conversion take the same
 * decisions about each character. StringToUtf8 depends on that, since it counts, allocates exactly
 * that much and then fills it. Utf8ToString makes a single pass instead, into a buffer of one unit
 * per byte that it shrinks afterwards. No function keeps state between calls.
 */
#include "platform/utf16_string.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vextor {

namespace {

// Decodes UTF-8 into UTF-16 (or only counts the result when kStore is
// false). Malformed input becomes one U+FFFD per maximal ill-formed subpart
// (Unicode table 3-7 decides which second bytes are valid, which refuses
// overlong forms, surrogates and values above U+10FFFF). When storing, stops
// before a character that does not fit into ACapacity units.
template <bool kStore>
std::size_t Utf8Decode(const std::uint8_t* p, std::size_t n, char16_t* out, std::size_t ACapacity) {
  std::size_t i = 0;
  std::size_t o = 0;
  while (i < n) {
    if constexpr (kStore) {
      if (o >= ACapacity) break;
    }
    const unsigned c = p[i];
    if (c < 0x80) {
#if defined(__SSE2__)
      // Both bounds are needed: the load reads 16 bytes and the two stores write 16 units,
      // whatever the bytes turn out to be.
      while (i + 16 <= n && (!kStore || o + 16 <= ACapacity)) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // The mask gathers the top bit of each byte, so nonzero means a non-ASCII byte somewhere
        // in the block. The loop below then takes the ASCII bytes in front of it.
        if (_mm_movemask_epi8(v) != 0) break;
        if constexpr (kStore) {
          const __m128i zero = _mm_setzero_si128();
          // Interleaving with zero bytes widens each byte to a little-endian 16-bit unit, the
          // first eight here and the last eight in the next store.
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), _mm_unpacklo_epi8(v, zero));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + 8), _mm_unpackhi_epi8(v, zero));
        }
        i += 16;
        o += 16;
      }
#endif
      while (i < n && p[i] < 0x80) {
        if constexpr (kStore) {
          // Leaves the inner loop only; the capacity test at the top of the outer loop then ends
          // the decoding.
          if (o >= ACapacity) break;
          out[o] = p[i];
        }
        ++o;
        ++i;
      }
      continue;
    }
    // Stays 0 for bytes that cannot start a sequence (0x80..0xC1 and 0xF5..0xFF); each of those is
    // replaced on its own.
    int len = 0;
    unsigned lo = 0x80;
    unsigned hi = 0xBF;
    char32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
      // The narrowed bounds apply to the second byte only. E0 9F BF would be an overlong U+07FF,
      // ED A0 80 the surrogate U+D800, F0 8F an overlong form and F4 90 a value above U+10FFFF.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    std::size_t advance = 1;
    if (len == 0) {
      cp = kReplacementChar;
    } else {
      std::size_t k = 1;
      for (; k < static_cast<std::size_t>(len); ++k) {
        if (i + k >= n) break;
        const unsigned b = p[i + k];
        if (b < (k == 1 ? lo : 0x80u) || b > (k == 1 ? hi : 0xBFu)) break;
        cp = (cp << 6) | (b & 0x3F);
      }
      // The byte that broke the sequence is not consumed, so it is examined again as a possible
      // start. E2 82 41 stops with k = 2 and gives U+FFFD followed by "A".
      advance = k;
      if (k < static_cast<std::size_t>(len)) cp = kReplacementChar;
    }
    const std::size_t units = cp >= 0x10000 ? 2 : 1;
    if constexpr (kStore) {
      if (o + units > ACapacity) break;
      if (units == 2) {
        // For U+1F600, v is 0xF600: the upper ten bits give D83D and the lower ten give DE00.
        const char32_t v = cp - 0x10000;
        out[o] = static_cast<char16_t>(kHighSurrogateFirst + (v >> 10));
        out[o + 1] = static_cast<char16_t>(kLowSurrogateFirst + (v & 0x3FF));
      } else {
        out[o] = static_cast<char16_t>(cp);
      }
    }
    o += units;
    i += advance;
  }
  return o;
}

// Encodes UTF-16 as UTF-8 (or only counts when kStore is false); an unpaired
// surrogate becomes U+FFFD. When storing, stops before a character that does
// not fit into ACapacity bytes.
template <bool kStore>
std::size_t Utf8Encode(const char16_t* s, std::size_t n, std::uint8_t* out, std::size_t ACapacity) {
  std::size_t i = 0;
  std::size_t o = 0;
  while (i < n) {
    char32_t c = s[i];
    if (c < 0x80) {
#if defined(__SSE2__)
      // Selects the bits that are set only in units of 0x80 and above; ORing both halves first
      // lets one comparison test all 16 units.
      const __m128i mask = _mm_set1_epi16(static_cast<short>(0xFF80));
      const __m128i zero = _mm_setzero_si128();
      while (i + 16 <= n && (!kStore || o + 16 <= ACapacity)) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8));
        const __m128i high = _mm_and_si128(_mm_or_si128(a, b), mask);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, zero)) != 0xFFFF) break;
        // The pack saturates to 0..255, which changes nothing here because each unit is known to
        // be below 0x80.
        if constexpr (kStore) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), _mm_packus_epi16(a, b));
        i += 16;
        o += 16;
      }
#endif
      while (i < n && s[i] < 0x80) {
        if constexpr (kStore) {
          if (o >= ACapacity) return o;
          out[o] = static_cast<std::uint8_t>(s[i]);
        }
        ++o;
        ++i;
      }
      continue;
    }
    std::size_t units = 1;
    // A high surrogate that is the last unit of the input counts as unpaired, so a caller
    // converting text in pieces must not split a pair between them.
    if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(s[i + 1])) {
      c = SurrogatePairToCodePoint(c, s[i + 1]);
      units = 2;
    } else if (IsSurrogate(c)) {
      // Only this one unit is consumed; the next is judged by itself. The replacement takes three
      // bytes.
      c = kReplacementChar;
    }
    // U+20AC falls in the three-byte range and becomes E2 82 AC.
    const std::size_t len = c < 0x800 ? 2 : (c < 0x10000 ? 3 : 4);
    if constexpr (kStore) {
      if (o + len > ACapacity) return o;
      std::uint8_t* q = out + o;
      if (len == 2) {
        q[0] = static_cast<std::uint8_t>(0xC0 | (c >> 6));
        q[1] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
      } else if (len == 3) {
        q[0] = static_cast<std::uint8_t>(0xE0 | (c >> 12));
        q[1] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
        q[2] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
      } else {
        q[0] = static_cast<std::uint8_t>(0xF0 | (c >> 18));
        q[1] = static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F));
        q[2] = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
        q[3] = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
      }
    }
    o += len;
    i += units;
  }
  return o;
}

}  // namespace

std::size_t Utf8ToUtf16Length(const std::uint8_t* ABytes, std::size_t ACount) {
  return Utf8Decode<false>(ABytes, ACount, nullptr, 0);
}

std::size_t Utf8ToUtf16(const std::uint8_t* ABytes, std::size_t ACount, char16_t* VChars, std::size_t ACapacity) {
  return Utf8Decode<true>(ABytes, ACount, VChars, ACapacity);
}

std::size_t Utf16ToUtf8Length(const char16_t* AChars, std::size_t ACount) {
  return Utf8Encode<false>(AChars, ACount, nullptr, 0);
}

std::size_t Utf16ToUtf8(const char16_t* AChars, std::size_t ACount, std::uint8_t* VBytes, std::size_t ACapacity) {
  return Utf8Encode<true>(AChars, ACount, VBytes, ACapacity);
}

String Utf8ToString(std::string_view AText) {
  // A byte never decodes to more than one code unit.
  String result(AText.size(), u'\0');
  // The capacity equals the byte count, so the decoder cannot run out of room and its return value
  // is the final length.
  result.resize(
      Utf8ToUtf16(reinterpret_cast<const std::uint8_t*>(AText.data()), AText.size(), result.data(), result.size()));
  return result;
}

std::string StringToUtf8(StringView AText) {
  std::string result(Utf16ToUtf8Length(AText.data(), AText.size()), '\0');
  Utf16ToUtf8(AText.data(), AText.size(), reinterpret_cast<std::uint8_t*>(result.data()), result.size());
  return result;
}

String AsciiToString(std::string_view AText) {
  String result(AText.size(), u'\0');
  // Going through unsigned char avoids sign extension: a byte 0xE9 would become U+00E9, not
  // U+FFE9.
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
  // The largest 64-bit value has 20 digits, so 24 units suffice. Digits are filled in from the
  // end, lowest first.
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

// Digits come out lowest first and are inserted at the front, then zeros are added up to ADigits:
// 0x1A with 4 gives "001A". A longer value is not cut, and zero gives "0" even when ADigits is 0
// or negative.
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
  // For blank text b equals the size, which substr accepts, giving an empty string.
  return String(AText.substr(b));
}

String TrimRight(StringView AText) {
  std::size_t e = AText.size();
  while (e > 0 && AText[e - 1] <= u' ') --e;
  return String(AText.substr(0, e));
}

String Trim(StringView AText) {
  // The second scan stops at b, so e - b cannot wrap around when the text is all blanks.
  std::size_t b = 0, e = AText.size();
  while (b < e && AText[b] <= u' ') ++b;
  while (e > b && AText[e - 1] <= u' ') --e;
  return String(AText.substr(b, e - b));
}

}  // namespace vextor
