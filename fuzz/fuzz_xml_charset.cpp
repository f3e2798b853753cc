// The XML charset sniffer over any body, then decoding in the name found.
// Checked: the stream ends where it started or just past a byte-order mark
// (at most 4 bytes, never past the end), and the name found decodes the
// rest without raising.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "http/body_text.h"
#include "platform/streams.h"
#include "text/charsets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  vextor::TMemoryStream body;
  body.WriteBuffer(AData, static_cast<std::int64_t>(ASize));
  body.SetPosition(0);
  const vextor::String charset = vextor::SniffXmlCharset(body);
  const std::int64_t position = body.Position();
  if (position < 0 || position > std::min<std::int64_t>(4, body.Size())) std::abort();
  vextor::ReadTextInCharset(body, charset);
  return 0;
}
