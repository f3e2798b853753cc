// Loads arbitrary text as an XML document. Only EDOMParseError is expected,
// and its message always has the reason, the line and the quoted line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "platform/exception.h"
#include "platform/xml_check.h"

using namespace vextor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  // Half of the inputs as UTF-8, the other half as raw UTF-16 code units so
  // that unpaired surrogates and byte-order marks reach the check.
  const String text = fuzz::FuzzText(AData, ASize, ASize > 0 && (AData[0] & 1) != 0);
  try {
    LoadXmlDocument(text);
  } catch (const EDOMParseError& e) {
    const String& message = e.Message();
    const std::size_t line = message.find(u"\r\nLine: ");
    FUZZ_CHECK(line != String::npos);
    const std::size_t quote = message.find(u"\r\n", line + 2);
    FUZZ_CHECK(quote != String::npos);
    FUZZ_CHECK(message.size() - quote - 2 <= 40);
  }
  return 0;
}
