// Text for the fuzz targets from the fuzzer's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/utf16_string.h"

namespace vextor::fuzz {

// With AUtf16, the bytes after the first as little-endian UTF-16 code units,
// so that unpaired surrogates and byte-order marks come through; otherwise
// the bytes from AUtf8From on, decoded leniently as UTF-8.
inline String FuzzText(const std::uint8_t* AData, std::size_t ASize, bool AUtf16, std::size_t AUtf8From = 0) {
  String text;
  if (AUtf16) {
    text.resize((ASize - 1) / 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
      text[i] = static_cast<char16_t>(AData[1 + 2 * i] | (AData[2 + 2 * i] << 8));
    }
    return text;
  }
  return Utf8ToString(std::string_view(reinterpret_cast<const char*>(AData + AUtf8From), ASize - AUtf8From));
}

}  // namespace vextor::fuzz
