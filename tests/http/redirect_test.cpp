#include "http/redirect.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "errors/exceptions.h"
#include "tests/support/text.h"

namespace vextor {
namespace {

using test::Utf8;

// The location after merging each URL in turn into an empty one, as
// "scheme://host:port target".
std::string Merged(std::initializer_list<const char16_t*> AURLs) {
  TIdURI location;
  for (const char16_t* url : AURLs) MergeLocation(location, TIdURI(url));
  return Utf8(location.Protocol() + u"://" + location.Host() + u":" + location.Port() + u" " +
              location.GetPathAndParams());
}

TEST(MergeLocation, SchemePortPathAndQuery) {
  struct TCase {
    std::initializer_list<const char16_t*> URLs;
    std::string Expected;
  };
  const TCase cases[] = {
      {{u"http://host"}, "http://host:80 /"},
      {{u"https://host/a/b?q"}, "https://host:443 /a/b?q"},
      {{u"http://host:8080/a/b.html"}, "http://host:8080 /a/b.html"},
      // Relative URLs keep scheme, host and port and join the directory.
      {{u"https://host:8443/dir/sub/page", u"/abs"}, "https://host:8443 /abs"},
      {{u"https://host:8443/dir/sub/page", u"other?x=1"}, "https://host:8443 /dir/sub/other?x=1"},
      {{u"http://host/dir/sub/page", u"../up.html"}, "http://host:80 /dir/up.html"},
      {{u"http://host/dir/page?old=1", u"next"}, "http://host:80 /dir/next"},  // the query is always replaced
      // A new host with a scheme of its own takes that scheme's port.
      {{u"http://host:8080/a", u"https://other/b"}, "https://other:443 /b"},
      // Without "://" there is no host: a scheme-relative target stays on
      // this host as a path.
      {{u"http://host:8080/a", u"//other/b"}, "http://host:8080 //other/b"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Merged(c.URLs), c.Expected) << c.Expected;
}

TEST(MergeLocation, NoSchemeAndNoPortIsAnUnknownProtocol) {
  TIdURI location;
  try {
    MergeLocation(location, TIdURI(u"httpbin.example"));
    ADD_FAILURE() << "no exception";
  } catch (const EIdUnknownProtocol& e) {
    EXPECT_EQ(Utf8(e.Message()), "Unknown Protocol");
  }
  EXPECT_EQ(location.Port(), u"") << "the location is unchanged";
  EXPECT_EQ(location.Protocol(), u"");
}

TEST(HostHeaderValue, PortsAreComparedAsText) {
  struct TCase {
    const char16_t* URL;
    std::string Host;
  };
  const TCase cases[] = {
      {u"http://example.com/", "example.com"},
      {u"http://example.com:80/", "example.com"},
      {u"http://example.com:080/", "example.com:080"},
      {u"http://example.com:8080/", "example.com:8080"},
      {u"http://example.com:443/", "example.com:443"},
      {u"https://example.com/", "example.com"},
      {u"https://example.com:443/", "example.com"},
      {u"https://example.com:80/", "example.com:80"},
      {u"HTTPS://example.com:8443/", "example.com:8443"},
      {u"http://[::1]:8080/", "[::1]:8080"},
      {u"http://[fe80::1]/", "[fe80::1]"},
  };
  for (const TCase& c : cases) {
    TIdURI location;
    MergeLocation(location, TIdURI(c.URL));
    EXPECT_EQ(Utf8(HostHeaderValue(location)), c.Host) << Utf8(c.URL);
  }
}

TEST(SameOrigin, SchemeHostAndPort) {
  struct TCase {
    const char16_t* From;
    const char16_t* Location;
    bool Same;
  };
  const TCase cases[] = {
      {u"http://a.example/x", u"/y", true},
      {u"http://a.example/x", u"http://A.EXAMPLE:80/y", true},  // case and the default port
      {u"http://a.example:8080/x", u"http://a.example:08080/y", true},
      {u"http://a.example/x", u"https://a.example/y", false},
      {u"http://a.example/x", u"http://b.example/y", false},
      {u"http://a.example/x", u"http://a.example:8080/y", false},
      {u"http://a.example/x", u"//b.example/y", false},  // a network-path reference: another host
      {u"http://a.example/x", u"//a.example:80/y", true},
      {u"https://a.example/x", u"http://a.example:443/y", false},
  };
  for (const TCase& c : cases) {
    TIdURI current;
    MergeLocation(current, TIdURI(c.From));
    EXPECT_EQ(SameOrigin(current, ResolveLocation(current, c.Location)), c.Same)
        << Utf8(c.From) << " -> " << Utf8(c.Location);
  }
}

TEST(EncodeRequestTarget, WhatATargetCannotHoldIsPercentEncodedAsUTF8) {
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"/a b", "/a%20b"},
      {u"/caf\u00e9", "/caf%C3%A9"},
      {u"/a\u20acb/c", "/a%E2%82%ACb/c"},     // no "?" that would start a query
      {u"/p?q=\u00e9 x", "/p?q=%C3%A9%20x"},  // the query alike
      {u"/\U0001F600", "/%F0%9F%98%80"},
      {u"/\r\n\t\x01\x1f\x7f", "/%0D%0A%09%01%1F%7F"},
      {u"/\"<>\\^`{|}#", "/%22%3C%3E%5C%5E%60%7B%7C%7D%23"},
      // Escapes stay as they are; so does everything RFC 3986 allows.
      {u"/a%20b/%41?x=%zz", "/a%20b/%41?x=%zz"},
      {u"/a-._~!$&'()*+,;=:@[]/?x=/?", "/a-._~!$&'()*+,;=:@[]/?x=/?"},
      {u"*", "*"},
      {u"host.test:443", "host.test:443"},
  };
  for (const auto& [target, wire] : cases) EXPECT_EQ(Utf8(EncodeRequestTarget(target)), wire) << Utf8(target);
  // A lone surrogate is the replacement character.
  EXPECT_EQ(Utf8(EncodeRequestTarget(u"/" + String(1, char16_t(0xD800)))), "/%EF%BF%BD");
}

TEST(PrepareAuthority, InternationalNamesConvertedThenHostAndPortChecked) {
  struct TCase {
    const char16_t* URL;
    const char* Host;  // nullptr: refused
  };
  const TCase cases[] = {
      {u"http://b\u00fccher.test:8080/", "xn--bcher-kva.test"},
      {u"http://b%C3%BCcher.test/", "xn--bcher-kva.test"},  // as a redirect's Location carries it
      {u"http://%41.test/", "A.test"},
      {u"http://a%2540b.test/", nullptr},  // no "@" by the back door
      {u"http://a%zz.test/", nullptr},
      {u"http://a%FF.test/", nullptr},  // no UTF-8
      {u"http://host.test:0080/", "host.test"},
      {u"http://[::1]:65535/", "::1"},
      {u"http://127.0.0.1:107299/", nullptr},
      {u"http://127.0.0.1:-23773/", nullptr},
      {u"http://h:x/", nullptr},
      {u"http://a b.test/", nullptr},
      {u"http://h\x01.test/", nullptr},
      {u"http://[::1]x:80/", "::1"},  // what follows "]" before the ":" is dropped by the split
      {u"http://[v1.x]/", nullptr},
  };
  for (const TCase& c : cases) {
    TIdURI uri(c.URL);
    if (c.Host != nullptr) {
      PrepareAuthority(uri);
      EXPECT_EQ(Utf8(uri.Host()), c.Host) << Utf8(c.URL);
    } else {
      EXPECT_THROW(PrepareAuthority(uri), EIdURIException) << Utf8(c.URL);
      EXPECT_EQ(uri.Host(), TIdURI(c.URL).Host()) << "unchanged";
    }
  }
}

TEST(EscapeLocation, SpacesAndCharactersAboveAsciiAreEncoded) {
  EXPECT_EQ(Utf8(EscapeLocation(u"http://h/a b/c  d?q=e f#g h")), "http://h/a%20b/c%20%20d?q=e%20f#g%20h");
  EXPECT_EQ(Utf8(EscapeLocation(u"/a%20b/%41?x=&y\t")), "/a%20b/%41?x=&y\t");
  // Text (from an OnRedirect handler) as UTF-8, a surrogate pair as one
  // character.
  EXPECT_EQ(Utf8(EscapeLocation(u"/caf\u00e9?\U0001F600")), "/caf%C3%A9?%F0%9F%98%80");
  EXPECT_EQ(EscapeLocation(u""), u"");
}

TEST(EscapeLocationOctets, EachByteAboveAsciiIsEncoded) {
  // "/caf\xC3\xA9?x=\xC3\xA9" read one byte a character.
  EXPECT_EQ(Utf8(EscapeLocationOctets(u"/caf\u00c3\u00a9?x=\u00c3\u00a9")), "/caf%C3%A9?x=%C3%A9");
  EXPECT_EQ(Utf8(EscapeLocationOctets(u"/\u0080\u00ff a%41\x7f")), "/%80%FF a%41\x7f");
}

TEST(ReferenceScheme, OnlyBeforeAnySlashQuestionMarkOrNumberSign) {
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"http://h/", "http"},
      {u"HTTPS://h/", "HTTPS"},
      {u"file:///etc/passwd", "file"},
      {u"javascript:alert(1)", "javascript"},
      {u"a+b-c.d1:x", "a+b-c.d1"},
      {u"host:8080/x", "host"},  // what RFC 3986 reads there
      {u"/login?next=http://other:81/x", ""},
      {u"data.cgi?moo=http://&/", ""},
      {u"#a:b", ""},
      {u"1http://h/", ""},  // a scheme starts with a letter
      {u"ht tp://h/", ""},
      {u":x", ""},
      {u"http", ""},
      {u"", ""},
  };
  for (const auto& [ref, scheme] : cases) EXPECT_EQ(Utf8(ReferenceScheme(ref)), scheme) << Utf8(ref);
  EXPECT_TRUE(IsHTTPScheme(u"HTTP"));
  EXPECT_TRUE(IsHTTPScheme(u"https"));
  for (const char16_t* scheme : {u"ftp", u"file", u"httpx", u""}) EXPECT_FALSE(IsHTTPScheme(scheme));
}

// The examples of RFC 3986 section 5.4 (without the fragments, which are
// never sent), and what a client meets beside them.
TEST(ResolveReference, AsRFC3986Section5Says) {
  struct TCase {
    const char16_t* Base;
    const char16_t* Ref;
    const char* Target;
  };
  const char16_t* const rfc = u"http://a/b/c/d;p?q";
  const TCase cases[] = {
      // Section 5.4.1.
      {rfc, u"g:h", "g:h"},
      {rfc, u"g", "http://a/b/c/g"},
      {rfc, u"./g", "http://a/b/c/g"},
      {rfc, u"g/", "http://a/b/c/g/"},
      {rfc, u"/g", "http://a/g"},
      {rfc, u"//g", "http://g/"},
      {rfc, u"?y", "http://a/b/c/d;p?y"},
      {rfc, u"g?y", "http://a/b/c/g?y"},
      {rfc, u"#s", "http://a/b/c/d;p?q"},
      {rfc, u"g#s", "http://a/b/c/g"},
      {rfc, u"g?y#s", "http://a/b/c/g?y"},
      {rfc, u";x", "http://a/b/c/;x"},
      {rfc, u"g;x?y#s", "http://a/b/c/g;x?y"},
      {rfc, u"", "http://a/b/c/d;p?q"},
      {rfc, u".", "http://a/b/c/"},
      {rfc, u"./", "http://a/b/c/"},
      {rfc, u"..", "http://a/b/"},
      {rfc, u"../g", "http://a/b/g"},
      {rfc, u"../..", "http://a/"},
      {rfc, u"../../g", "http://a/g"},
      // Section 5.4.2.
      {rfc, u"../../../g", "http://a/g"},
      {rfc, u"../../../../g", "http://a/g"},
      {rfc, u"/./g", "http://a/g"},
      {rfc, u"/../g", "http://a/g"},
      {rfc, u"g.", "http://a/b/c/g."},
      {rfc, u".g", "http://a/b/c/.g"},
      {rfc, u"..g", "http://a/b/c/..g"},
      {rfc, u"./../g", "http://a/b/g"},
      {rfc, u"./g/.", "http://a/b/c/g/"},
      {rfc, u"g/./h", "http://a/b/c/g/h"},
      {rfc, u"g/../h", "http://a/b/c/h"},
      {rfc, u"g;x=1/../y", "http://a/b/c/y"},
      {rfc, u"g?y/../x", "http://a/b/c/g?y/../x"},
      {rfc, u"g#s/../x", "http://a/b/c/g"},
      {rfc, u"http:g", "http://a/b/c/g"},  // the exception for older parsers
      // A "://" after the first "/", "?" or "#" is not a scheme.
      {u"http://h:8080/dir/page?q=1", u"/login?next=http://other:81/x", "http://h:8080/login?next=http://other:81/x"},
      {u"http://h/cgi/x", u"data.cgi?moo=http://&/", "http://h/cgi/data.cgi?moo=http://&/"},
      {u"http://h:8080/dir/page?q=1", u"?q=2", "http://h:8080/dir/page?q=2"},
      {u"http://h:8080/dir/page?q=1", u"#frag", "http://h:8080/dir/page?q=1"},
      {u"http://h/p?q=1#old", u"#other", "http://h/p?q=1"},  // neither fragment goes on
      {u"http://h/p#old?x=1", u"g", "http://h/g"},
      {u"http://h:8080/dir/page?q=1", u"//other-host:81/x", "http://other-host:81/x"},
      {u"https://h/dir/page", u"//other", "https://other/"},
      {u"http://h/a/b", u"HTTPS://User:pw@Other:8443/p/../q?r#f", "HTTPS://User:pw@Other:8443/q?r"},
      {u"http://h/a/b", u"https:x", "https:x"},  // another scheme without a host
      {u"http://[::1]:8080/a/b", u"c", "http://[::1]:8080/a/c"},
      {u"http://user:pw@h/a/b", u"c", "http://h/a/c"},  // no user information from the base
      {u"http://h/a/b/c", u"..\\..\\x", "http://h/x"},  // backslashes read as slashes
      {u"http://h/a/b", u"\\\\other\\x", "http://other/x"},
      {u"http://h/", u"ftp://f/x", "ftp://f/x"},
      {u"http://h/", u"file:///etc/passwd", "file:///etc/passwd"},
      {u"http://h/", u"javascript:alert(1)", "javascript:alert(1)"},
  };
  for (const TCase& c : cases) {
    TIdURI base(c.Base);
    EXPECT_EQ(Utf8(ResolveReference(base, c.Ref)), c.Target) << Utf8(c.Base) << " + " << Utf8(c.Ref);
  }
}

TEST(RedirectMethod, AsRFC9110Section15Dot4Says) {
  struct TCase {
    int Code;
    const char16_t* Method;
    const char* Next;
  };
  const TCase cases[] = {
      {303, u"POST", "GET"},  {303, u"PUT", "GET"},   {303, u"DELETE", "GET"},    {303, u"GET", "GET"},
      {303, u"HEAD", "HEAD"}, {303, u"head", "head"}, {301, u"POST", "GET"},      {302, u"POST", "GET"},
      {302, u"post", "GET"},  {301, u"PUT", "PUT"},   {302, u"DELETE", "DELETE"}, {302, u"HEAD", "HEAD"},
      {307, u"POST", "POST"}, {308, u"POST", "POST"}, {307, u"PUT", "PUT"},       {300, u"POST", "POST"},
      {305, u"POST", "POST"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Utf8(RedirectMethod(c.Code, c.Method)), c.Next) << c.Code << " " << Utf8(c.Method);
}

TEST(MethodRequiresHTTP11, TheFourMethods) {
  for (const char16_t* method : {u"TRACE", u"put", u"Options", u"DELETE"}) EXPECT_TRUE(MethodRequiresHTTP11(method));
  for (const char16_t* method : {u"GET", u"HEAD", u"POST", u"CONNECT", u""}) EXPECT_FALSE(MethodRequiresHTTP11(method));
}

}  // namespace
}  // namespace vextor
