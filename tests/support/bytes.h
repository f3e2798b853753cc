// Byte strings for test expectations.
#pragma once

#include <cstdint>
#include <initializer_list>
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

}  // namespace vextor::test
