#include "text/idn.h"

#include <idn2.h>

#include <memory>
#include <string>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "platform/format.h"

namespace vextor {

namespace {

struct TIdn2Free {
  void operator()(char* AText) const { idn2_free(AText); }
};

using TIdn2Text = std::unique_ptr<char, TIdn2Free>;

bool IsAscii(StringView AText) {
  for (const char16_t c : AText) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

String HostToASCII(StringView AHost) {
  if (IsAscii(AHost)) return String(AHost);
  const std::string input = StringToUtf8(AHost);
  char* output = nullptr;
  // libidn2 reads a C string: a NUL would end the name early.
  int rc = input.find('\0') != std::string::npos
               ? IDN2_ENCODING_ERROR
               : idn2_to_ascii_8z(input.c_str(), &output, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  // A name that only the transitional rules allow (an "ß" in some
  // positions, say) is taken by them, as browsers and curl do.
  if (rc == IDN2_DISALLOWED) rc = idn2_to_ascii_8z(input.c_str(), &output, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
  const TIdn2Text result(output);
  if (rc != IDN2_OK || result == nullptr) {
    EIdURIInvalidHost::Toss(FormatEnglish(RSURIInvalidIDN, {String(AHost), Utf8ToString(idn2_strerror(rc))}));
  }
  return Utf8ToString(result.get());
}

}  // namespace vextor
