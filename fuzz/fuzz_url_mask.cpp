// Masks the password of arbitrary URL text and parses the result: whatever
// the URL parser takes as the password of the masked text is "***" or
// nothing, so the echo never shows a password that the request sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/u_main.h"
#include "text/uri.h"

using namespace vextor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const String url = Utf8ToString(std::string_view(reinterpret_cast<const char*>(AData), ASize));
  const String shown = MaskUrlPassword(url);
  const TIdURI parsed(shown);
  if (!parsed.Password().empty() && parsed.Password() != u"***") std::abort();
  if (!TIdURI(url).Password().empty() && shown.find(u"***") == String::npos) std::abort();
  return 0;
}
