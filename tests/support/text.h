// Text helpers for tests: the library's UTF-16 strings as UTF-8 and back,
// and URLs of loopback servers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/utf16_string.h"

namespace vextor::test {

// AText as UTF-8, for comparing with byte strings and for failure messages.
inline std::string Utf8(const String& AText) { return StringToUtf8(AText); }

// AText (UTF-8) as a library string.
inline String Text(std::string_view AText) { return Utf8ToString(AText); }

// "AScheme://127.0.0.1:APort" followed by APath.
inline std::string LoopbackUrl(std::string_view AScheme, std::uint16_t APort, std::string_view APath = "/") {
  return std::string(AScheme) + "://127.0.0.1:" + std::to_string(APort) + std::string(APath);
}

// "http://127.0.0.1:APort" followed by APath.
inline std::string LoopbackUrl(std::uint16_t APort, std::string_view APath = "/") {
  return LoopbackUrl("http", APort, APath);
}

}  // namespace vextor::test
