// Masks the password of arbitrary URL text and parses the result: when the
// request sends a password, whatever the URL parser takes as the password of
// the masked text is "***" or nothing, so the echo never shows it. (A URL that
// sends none may read differently once masked: taking out a "#" or "?" moves
// where the parser turns "\" into "/"; nothing secret is shown then.)
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/u_main.h"
#include "fuzz/check.h"
#include "text/uri.h"

using namespace vextor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const String url = Utf8ToString(std::string_view(reinterpret_cast<const char*>(AData), ASize));
  const String shown = MaskUrlPassword(url);
  if (TIdURI(url).Password().empty()) return 0;
  const TIdURI parsed(shown);
  FUZZ_CHECK(parsed.Password().empty() || parsed.Password() == u"***");
  FUZZ_CHECK(shown.find(u"***") != String::npos);
  return 0;
}
