// Parses arbitrary text as a URL and rebuilds it. Only the rebuild's own
// EIdURIException (no protocol, no host) and the host and port checks'
// EIdURIException classes are expected; anything else escapes and is
// reported. Checks the invariants of the split on the way: the fragment
// starts at the first "#", the query at the first "?" before it, and the
// host holds no "@".
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "errors/exceptions.h"
#include "fuzz/check.h"
#include "fuzz/input.h"
#include "text/idn.h"
#include "text/uri.h"

using namespace vextor;

namespace {

bool StartsAndEndsWithSlash(const String& AText) {
  return !AText.empty() && AText.front() == u'/' && AText.back() == u'/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  // Half of the inputs as UTF-8, the other half as raw UTF-16 code units so
  // that unpaired surrogates reach the encoders.
  const String text = fuzz::FuzzText(AData, ASize, ASize > 0 && (AData[0] & 1) != 0);

  TIdURI uri(text);
  // The absolute form: a "://" before the fragment and the query.
  StringView head = uri.LastURI();
  head = head.substr(0, head.find(u'#'));
  head = head.substr(0, head.find(u'?'));
  const bool absolute = head.find(u"://") != StringView::npos;
  if (absolute) FUZZ_CHECK(StartsAndEndsWithSlash(uri.Path()));
  FUZZ_CHECK(uri.Password().empty() || !uri.Username().empty());
  FUZZ_CHECK(uri.GetPathAndParams().size() >= uri.Path().size());
  FUZZ_CHECK(uri.GetPathAndParams().find(u'#') == String::npos);
  FUZZ_CHECK(uri.Document().find(u'?') == String::npos);
  if (absolute) FUZZ_CHECK(uri.Host().find(u'@') == String::npos && uri.Host().find(u'/') == String::npos);
  try {
    CheckURIPort(uri.Port());
    for (const char16_t c : uri.Port()) FUZZ_CHECK(c >= u'0' && c <= u'9');
  } catch (const EIdURIInvalidPort&) {}
  try {
    CheckURIHost(HostToASCII(uri.Host()), uri.IPVersion());
  } catch (const EIdURIInvalidHost&) {}

  try {
    const String full = uri.GetFullURI({ofAuthInfo, ofBookmark});
    const String shortForm = uri.URI();
    FUZZ_CHECK(uri.LastURI() == full);
    // The protocol holds no "://" and is already normalised, so the short
    // form parses back to the same protocol.
    TIdURI again(shortForm);
    FUZZ_CHECK(again.Protocol() == uri.Protocol());
  } catch (const EIdURIException&) {
    FUZZ_CHECK(uri.Protocol().empty() || uri.Host().empty());
  }

  (void)TIdURI::PathEncode(text);
  (void)TIdURI::ParamsEncode(text);
  try {
    (void)TIdURI::URLEncode(text);
  } catch (const EIdURIException&) {}
  (void)CombinePath(uri.Path(), uri.Document(), u"/");
  (void)CombinePath(text, text, u"/");
  return 0;
}
