// Byte strings for test expectations.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/utf16_string.h"

namespace vextor::test {

// The bytes given by value: Bytes({0x41, 0xFF}).
inline TIdOctets Bytes(std::initializer_list<int> AValues) {
  TIdOctets result;
  result.reserve(AValues.size());
  for (const int v : AValues) result.push_back(static_cast<std::uint8_t>(v));
  return result;
}

// The bytes of AText as they stand: Bytes("abc").
inline TIdOctets Bytes(std::string_view AText) { return TIdOctets(AText.begin(), AText.end()); }

// Each byte of AText as the character U+0000..U+00FF, written as UTF-8: what
// a body decoded as ISO-8859-1 reads as.
inline std::string Latin1AsUtf8(std::string_view AText) {
  std::string text;
  for (const char c : AText) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

}  // namespace vextor::test
