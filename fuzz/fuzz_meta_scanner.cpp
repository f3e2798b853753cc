// The meta-tag scanner over any page: the whole input is the page. Checked:
// the scan ends with the stream at its end, in one pass (libFuzzer's time
// limit catches a scanner that stops advancing), and reading the lines as
// headers never raises for their text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "http/body_text.h"
#include "http/header_info.h"
#include "platform/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  vextor::TMemoryStream page;
  page.WriteBuffer(AData, static_cast<std::int64_t>(ASize));
  vextor::TIdMetaHTTPEquiv meta;
  meta.ProcessMetaHTTPEquiv(page);
  if (page.Position() != page.Size()) std::abort();
  return 0;
}
