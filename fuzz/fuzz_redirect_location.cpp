// Resolves arbitrary text as a redirect's Location against one of a few
// current locations, as the client does before following it, and checks
// what the next request would carry: a followed target is an http or https
// URL with a host whose request target, once encoded for the wire, is
// printable ASCII without spaces or "#" (it cannot split the request line
// nor carry a fragment), and whose path holds no dot segment; its host and
// port are either refused with the URI errors or made ready for the wire. Also runs the escapes, the scheme test and
// the method rule on the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "errors/exceptions.h"
#include "fuzz/check.h"
#include "fuzz/input.h"
#include "http/redirect.h"
#include "text/id_encodings.h"
#include "text/uri.h"

using namespace vextor;

namespace {

constexpr const char16_t* kBases[] = {
    u"http://host.test/dir/sub/page.html?q=1",
    u"https://[::1]:8443/a/b/",
    u"HTTP://host.test:080",
    u"http://user:pw@host.test/only",
};

constexpr int kCodes[] = {300, 301, 302, 303, 304, 305, 307, 308};
constexpr const char16_t* kMethods[] = {u"GET", u"HEAD", u"POST", u"post", u"PUT", u"DELETE"};

bool HasDotSegment(StringView APath) {
  std::size_t start = 0;
  while (start <= APath.size()) {
    std::size_t end = APath.find(u'/', start);
    if (end == StringView::npos) end = APath.size();
    const StringView segment = APath.substr(start, end - start);
    if (segment == u"." || segment == u"..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize == 0) return 0;
  const std::uint8_t selector = AData[0];
  TIdURI current;
  MergeLocation(current, TIdURI(kBases[selector % 4]));

  // The header value as the response reader keeps it: one byte a character.
  const String octets = Get8BitEncoding()->Decode(AData + 1, ASize - 1);
  const String location = EscapeLocationOctets(octets);
  for (const char16_t c : location) FUZZ_CHECK(c < 0x80);

  const String scheme = ReferenceScheme(location);
  FUZZ_CHECK(scheme.empty() || StringView(location).starts_with(scheme + u":"));

  const String target = ResolveReference(current, EscapeLocation(location));
  const String targetScheme = ReferenceScheme(target);
  if (scheme.empty()) FUZZ_CHECK(StringView(target).starts_with(current.Protocol() + u"://"));
  FUZZ_CHECK(!targetScheme.empty());
  for (const char16_t c : target) FUZZ_CHECK(c != u' ' && c < 0x80);

  const TIdURI next(target);
  if (IsHTTPScheme(next.Protocol()) && !next.Host().empty()) {
    TIdURI merged = current;
    MergeLocation(merged, next);
    (void)SameOrigin(current, merged);
    (void)HostHeaderValue(merged);
    const String requestTarget = EncodeRequestTarget(merged.GetPathAndParams());
    FUZZ_CHECK(!requestTarget.empty() && requestTarget.front() == u'/');
    for (const char16_t c : requestTarget) FUZZ_CHECK(c > 0x20 && c < 0x7F && c != u'#');
    TIdURI wire = next;
    try {
      PrepareAuthority(wire);
      for (const char16_t c : wire.Host()) FUZZ_CHECK(c > 0x20 && c < 0x7F && c != u'@' && c != u'/');
    } catch (const EIdURIException&) {
      FUZZ_CHECK(wire.Host() == next.Host());
    }
    // Dot segments are gone from every path but the one taken over whole
    // from the current location (an empty reference path).
    const std::size_t pathEnd = target.find(u'?');
    const std::size_t authority = target.find(u"://") + 3;
    const std::size_t pathStart = target.find(u'/', authority);
    if (pathStart < pathEnd) FUZZ_CHECK(!HasDotSegment(StringView(target).substr(pathStart, pathEnd - pathStart)));
  }

  const String method = RedirectMethod(kCodes[(selector >> 2) % 8], kMethods[(selector >> 5) % 6]);
  FUZZ_CHECK(!method.empty());
  return 0;
}
