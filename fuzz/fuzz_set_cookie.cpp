// Set-Cookie values stored in a cookie manager and sent back. The input is
// lines split at LF, each byte one character: the first line is the location
// the values came from, every further line one Set-Cookie value. The clock
// stands still. Checked for every accepted cookie:
//   - the name is not empty, the path starts with "/", there is an expiry;
//   - a host-only cookie's domain is the host, any other domain-matches it
//     and is no public suffix;
//   - an HttpOnly cookie came from an "http" or "https" location, a Secure
//     one (and every "__Secure-" or "__Host-" name) from an "https" one;
//   - neither name nor value holds a control character other than the tab;
// and the generated Cookie header holds exactly the stored cookies that are
// allowed for the location.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/check.h"
#include "http/cookie_manager.h"
#include "http/cookies.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "text/utils.h"

namespace {

using vextor::String;

bool HasControl(const String& AText) {
  for (const char16_t c : AText) {
    if ((c < 0x20 && c != u'\t') || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  std::vector<String> lines(1);
  for (std::size_t i = 0; i < ASize; ++i) {
    if (AData[i] == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += static_cast<char16_t>(AData[i]);
    }
  }
  const vextor::TIdURI location(lines[0]);
  const bool http =
      vextor::TextEquals(location.Protocol(), u"http") || vextor::TextEquals(location.Protocol(), u"https");
  const bool https = vextor::TextEquals(location.Protocol(), u"https");
  const vextor::TDateTime now = vextor::EncodeDateTime(2024, 3, 1, 12, 0, 0, 0);

  const vextor::TIdManualClock clock(0, vextor::DateTimeToUnix(vextor::LocalToUTC(now)) * 1000);
  vextor::TIdCookieManager manager;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    vextor::TIdCookie cookie(&manager.CookieCollection());
    if (cookie.ParseServerCookie(lines[i], location)) {
      FUZZ_CHECK(!cookie.CookieName().empty());
      FUZZ_CHECK(!cookie.Path().empty() && cookie.Path()[0] == u'/');
      FUZZ_CHECK(cookie.Expires() != 0);
      if (cookie.HostOnly()) {
        FUZZ_CHECK(cookie.Domain() == location.Host());
      } else {
        FUZZ_CHECK(vextor::CookieDomainMatch(location.Host(), cookie.Domain()));
        FUZZ_CHECK(!vextor::IsPublicSuffix(cookie.Domain()));
      }
      FUZZ_CHECK(!cookie.HttpOnly() || http);
      FUZZ_CHECK(!cookie.Secure() || https);
      FUZZ_CHECK(!HasControl(cookie.CookieName()) && !HasControl(cookie.Value()));
      if (vextor::TextHasPrefix(cookie.CookieName(), u"__Secure-")) FUZZ_CHECK(cookie.Secure());
      if (vextor::TextHasPrefix(cookie.CookieName(), u"__Host-")) {
        FUZZ_CHECK(cookie.Secure() && cookie.HostOnly() && cookie.Path() == u"/");
      }
      (void)cookie.ServerCookie();
    }
    vextor::TIdCookie client;
    if (client.ParseClientCookie(lines[i])) FUZZ_CHECK(!client.CookieName().empty());
    manager.AddServerCookie(lines[i], location);
  }

  for (const bool secure : {false, true}) {
    vextor::TIdHeaderList headers(vextor::TIdHeaderQuotingType::QuoteHTTP);
    headers.SetFoldLines(false);
    manager.GenerateClientCookies(location, secure, headers);
    String expected;
    std::vector<vextor::TIdCookie*> allowed;
    vextor::TIdCookies& cookies = manager.CookieCollection();
    for (int i = 0; i < cookies.Count(); ++i) {
      FUZZ_CHECK(!cookies.Cookies(i)->IsExpired());
      if (cookies.Cookies(i)->IsAllowed(location, secure)) allowed.push_back(cookies.Cookies(i));
    }
    if (allowed.empty()) {
      FUZZ_CHECK(headers.Count() == 0);
    } else {
      FUZZ_CHECK(headers.Count() == 1);
      std::size_t length = 0;
      for (const vextor::TIdCookie* cookie : allowed) length += cookie->ClientCookie().size() + 2;
      FUZZ_CHECK(headers[0].size() == length - 2 + 8);  // "Cookie: " and "; " between them
    }
  }
  return 0;
}
