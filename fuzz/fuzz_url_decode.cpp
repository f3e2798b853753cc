// Decodes arbitrary text with URLDecode, which must never raise, and checks
// that encoding then decoding gives back text without surrogates intact.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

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
  if (TIdURI::URLDecode(TIdURI::PathEncode(text)) != text) std::abort();
  if (TIdURI::URLDecode(TIdURI::ParamsEncode(text)) != text) std::abort();
  return 0;
}
