// Decodes arbitrary text with URLDecode, which must never raise, and checks
// that encoding then decoding gives back text without surrogates intact.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "text/id_encodings.h"
#include "text/uri.h"

using namespace vextor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const String text = Utf8ToString(std::string_view(reinterpret_cast<const char*>(AData), ASize));
  (void)TIdURI::URLDecode(text);
  (void)TIdURI::URLDecode(text, Get8BitEncoding());
  (void)TIdURI::URLDecode(text, GetASCIIEncoding());

  // Utf8ToString never yields an unpaired surrogate, so the round trip
  // through the UTF-8 path encoder is exact.
  FUZZ_CHECK(TIdURI::URLDecode(TIdURI::PathEncode(text)) == text);
  FUZZ_CHECK(TIdURI::URLDecode(TIdURI::ParamsEncode(text)) == text);
  return 0;
}
