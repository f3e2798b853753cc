#include "http/proxy_env.h"

#include <gtest/gtest.h>

#include <string>

#include "errors/exceptions.h"
#include "tests/support/text.h"

namespace vextor {
namespace {

using test::Utf8;

// The variables one case sets (null: unset).
struct TVariables {
  const char16_t* Http = nullptr;
  const char16_t* Https = nullptr;
  const char16_t* All = nullptr;
  const char16_t* No = nullptr;
};

TIdProxyEnvironment EnvironmentOf(const TVariables& AVariables) {
  TIdProxyEnvironment result;
  const auto set = [](TIdProxyVariable& VVariable, const char16_t* AValue) {
    if (AValue != nullptr) VVariable.Value = AValue;
  };
  set(result.HttpProxy, AVariables.Http);
  set(result.HttpsProxy, AVariables.Https);
  set(result.AllProxy, AVariables.All);
  set(result.NoProxy, AVariables.No);
  return result;
}

// The choice as "proxy-text user:password from-variable", or "none".
std::string Describe(const TIdProxyChoice& AChoice) {
  if (AChoice.Empty()) return "none";
  return Utf8(AChoice.Text() + u" " + AChoice.Username + u":" + AChoice.Password + u" " + AChoice.Variable);
}

TEST(ProxyForRequest, VariableSetsAndURLs) {
  struct TCase {
    TVariables Variables;
    const char16_t* Scheme;
    const char16_t* Host;
    int Port;
    std::string Expected;
  };
  const TCase cases[] = {
      // Each scheme reads its own variable.
      {{u"http://p.test:3128", u"http://s.test:8080"}, u"http", u"a.test", 80, "http://p.test:3128 : http_proxy"},
      {{u"http://p.test:3128", u"http://s.test:8080"}, u"https", u"a.test", 443, "http://s.test:8080 : https_proxy"},
      {{u"http://p.test:3128"}, u"https", u"a.test", 443, "none"},
      // all_proxy when the scheme's own is unset or empty.
      {{nullptr, nullptr, u"http://all.test:1"}, u"https", u"a.test", 443, "http://all.test:1 : all_proxy"},
      {{u"", nullptr, u"http://all.test:1"}, u"http", u"a.test", 80, "http://all.test:1 : all_proxy"},
      {{u"http://p.test:3128", nullptr, u"http://all.test:1"},
       u"http",
       u"a.test",
       80,
       "http://p.test:3128 : http_proxy"},
      // No scheme means http; no port means curl's 1080; the path is ignored.
      {{u"p.test"}, u"http", u"a.test", 80, "http://p.test:1080 : http_proxy"},
      {{u"  HTTP://p.test:8/ignored "}, u"http", u"a.test", 80, "http://p.test:8 : http_proxy"},
      // User information, percent-decoded; an IPv6 literal.
      {{u"http://us%40r:p%3Ass@[::1]:3128"}, u"http", u"a.test", 80, "http://[::1]:3128 us@r:p:ss http_proxy"},
      {{u"http://user@127.0.0.1:3128"}, u"http", u"a.test", 80, "http://127.0.0.1:3128 user: http_proxy"},
      // Other schemes of the request never use a proxy.
      {{u"http://p.test:1", u"http://p.test:1", u"http://p.test:1"}, u"ftp", u"a.test", 21, "none"},
      // no_proxy sends direct.
      {{u"http://p.test:1", nullptr, nullptr, u"a.test"}, u"http", u"a.test", 80, "none"},
      {{u"http://p.test:1", nullptr, nullptr, u"b.test, a.test"}, u"http", u"x.A.TEST", 80, "none"},
      {{u"http://p.test:1", nullptr, nullptr, u"a.test"}, u"http", u"xa.test", 80, "http://p.test:1 : http_proxy"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(String(c.Scheme) + u"://" + c.Host));
    EXPECT_EQ(Describe(ProxyForRequest(EnvironmentOf(c.Variables), c.Scheme, c.Host, c.Port)), c.Expected);
  }
}

TEST(ProxyForRequest, UnusableProxyURLsAreRefusedNamingTheVariable) {
  struct TCase {
    const char16_t* Value;
    const char* ClassName;
    std::string Message;
  };
  const TCase cases[] = {
      {u"socks5://p.test:1080", "EIdUnknownProtocol",
       "https_proxy names a proxy with the unsupported scheme \"socks5\"."},
      {u"https://p.test:443", "EIdUnknownProtocol", "https_proxy names a proxy with the unsupported scheme \"https\"."},
      {u"http://:3128", "EIdURIException", "https_proxy does not hold a usable proxy URL."},
      {u"http://user:secret@p.test:99999", "EIdURIException", "https_proxy does not hold a usable proxy URL."},
      {u"http://p.test:12x", "EIdURIException", "https_proxy does not hold a usable proxy URL."},
      {u"http://[::1", "EIdURIException", "https_proxy does not hold a usable proxy URL."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Value));
    TVariables variables;
    variables.Https = c.Value;
    try {
      ProxyForRequest(EnvironmentOf(variables), u"https", u"a.test", 443);
      ADD_FAILURE() << "accepted";
    } catch (const EIdException& e) {
      EXPECT_EQ(Utf8(e.ClassName()), c.ClassName);
      EXPECT_EQ(Utf8(e.Message()), c.Message);
    }
  }
  // A host that no_proxy names never looks at the proxy URL.
  TVariables direct;
  direct.Https = u"socks5://p.test";
  direct.No = u"a.test";
  EXPECT_TRUE(ProxyForRequest(EnvironmentOf(direct), u"https", u"a.test", 443).Empty());
}

TEST(NoProxyMatches, Entries) {
  struct TCase {
    const char16_t* List;
    const char16_t* Host;
    int Port;
    bool Direct;
  };
  const TCase cases[] = {
      {u"*", u"anything.test", 80, true},
      {u"", u"a.test", 80, false},
      // Names: the name and the names below it, with or without a dot.
      {u"example.test", u"example.test", 80, true},
      {u"example.test", u"www.Example.Test", 80, true},
      {u".example.test", u"example.test", 80, true},
      {u".example.test", u"a.b.example.test", 80, true},
      {u"example.test", u"badexample.test", 80, false},
      {u"example.test", u"example.test.", 80, true},
      {u"www.example.test", u"example.test", 80, false},
      // Separators: commas and blanks.
      {u" a.test ,\tb.test  c.test", u"c.test", 80, true},
      {u",,", u"a.test", 80, false},
      // Ports.
      {u"example.test:8080", u"example.test", 8080, true},
      {u"example.test:8080", u"example.test", 80, false},
      {u"example.test:x", u"example.test", 80, false},
      // Addresses and ranges, both families; a name never matches one.
      {u"127.0.0.1", u"127.0.0.1", 80, true},
      {u"127.0.0.1", u"127.0.0.2", 80, false},
      {u"127.0.0.0/8", u"127.9.8.7", 80, true},
      {u"10.0.0.0/8", u"11.0.0.1", 80, false},
      {u"10.1.0.0/16", u"10.1.200.3", 80, true},
      {u"0.0.0.0/0", u"192.0.2.1", 80, true},
      {u"10.0.0.0/33", u"10.0.0.1", 80, false},
      {u"127.0.0.1:8080", u"127.0.0.1", 8080, true},
      {u"127.0.0.1:8080", u"127.0.0.1", 80, false},
      {u"::1", u"::1", 80, true},
      {u"::1", u"[::1]", 80, true},
      {u"[::1]:8080", u"::1", 8080, true},
      {u"[::1]:8080", u"::1", 80, false},
      {u"fd00::/8", u"fdab::1", 80, true},
      {u"fd00::/8", u"fe80::1", 80, false},
      {u"127.0.0.0/8", u"::1", 80, false},
      {u"127.0.0.1", u"localhost", 80, false},
      {u"localhost", u"127.0.0.1", 80, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(String(c.List) + u" / " + c.Host));
    EXPECT_EQ(NoProxyMatches(c.List, c.Host, c.Port), c.Direct);
  }
}

}  // namespace
}  // namespace vextor
