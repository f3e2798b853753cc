#include "http/redirect.h"

#include <gtest/gtest.h>

#include <string>

#include "errors/exceptions.h"

namespace vextor {
namespace {

std::string Utf8(const String& AText) { return StringToUtf8(AText); }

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
      {u"http://a.example/x", u"//b.example/y", true},  // a path on the same host
      {u"https://a.example/x", u"http://a.example:443/y", false},
  };
  for (const TCase& c : cases) {
    TIdURI current;
    MergeLocation(current, TIdURI(c.From));
    EXPECT_EQ(SameOrigin(current, ResolveLocation(current, c.Location)), c.Same)
        << Utf8(c.From) << " -> " << Utf8(c.Location);
  }
}

TEST(EscapeControlCharacters, OnlyControlsAreEncoded) {
  EXPECT_EQ(EscapeControlCharacters(u"/a b/%41?x=\u00e9&y"), u"/a b/%41?x=\u00e9&y");
  EXPECT_EQ(Utf8(EscapeControlCharacters(u"/\r\n\t\x01\x1f\x7f\x20")), "/%0D%0A%09%01%1F%7F ");
}

TEST(EscapeLocationSpaces, OnlySpacesAreEncoded) {
  EXPECT_EQ(Utf8(EscapeLocationSpaces(u"http://h/a b/c  d?q=e f#g h")), "http://h/a%20b/c%20%20d?q=e%20f#g%20h");
  EXPECT_EQ(EscapeLocationSpaces(u"/a%20b/%41?x=\u00e9&y\t"), u"/a%20b/%41?x=\u00e9&y\t");
  EXPECT_EQ(EscapeLocationSpaces(u""), u"");
}

TEST(MethodRequiresHTTP11, TheFourMethods) {
  for (const char16_t* method : {u"TRACE", u"put", u"Options", u"DELETE"}) EXPECT_TRUE(MethodRequiresHTTP11(method));
  for (const char16_t* method : {u"GET", u"HEAD", u"POST", u"CONNECT", u""}) EXPECT_FALSE(MethodRequiresHTTP11(method));
}

}  // namespace
}  // namespace vextor
