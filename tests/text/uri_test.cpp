#include "text/uri.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "text/id_encodings.h"

namespace vextor {
namespace {

std::string U8(const String& AText) { return StringToUtf8(AText); }

// Every field of a parse, for table comparisons.
struct TParts {
  String Protocol, Username, Password, Host, Port, Path, Document, Params, Bookmark;
  TIdIPVersion IPVersion = TIdIPVersion::Id_IPv4;
};

void ExpectParts(const String& AURL, const TParts& AExpected) {
  SCOPED_TRACE(U8(AURL));
  TIdURI uri(AURL);
  EXPECT_EQ(U8(uri.Protocol()), U8(AExpected.Protocol));
  EXPECT_EQ(U8(uri.Username()), U8(AExpected.Username));
  EXPECT_EQ(U8(uri.Password()), U8(AExpected.Password));
  EXPECT_EQ(U8(uri.Host()), U8(AExpected.Host));
  EXPECT_EQ(U8(uri.Port()), U8(AExpected.Port));
  EXPECT_EQ(U8(uri.Path()), U8(AExpected.Path));
  EXPECT_EQ(U8(uri.Document()), U8(AExpected.Document));
  EXPECT_EQ(U8(uri.Params()), U8(AExpected.Params));
  EXPECT_EQ(U8(uri.Bookmark()), U8(AExpected.Bookmark));
  EXPECT_EQ(uri.IPVersion(), AExpected.IPVersion);
}

constexpr auto V6 = TIdIPVersion::Id_IPv6;

TEST(UriParse, SplitsAtTheDocumentedCuts) {
  struct Case {
    const char16_t* url;
    TParts parts;
  };
  const std::vector<Case> cases = {
      // Protocol, Username, Password, Host, Port, Path, Document, Params, Bookmark
      {u"http://host", {u"http", u"", u"", u"host", u"", u"/", u"", u"", u""}},
      {u"http://host?x=1", {u"http", u"", u"", u"host", u"", u"/", u"", u"x=1", u""}},
      {u"http://host/?", {u"http", u"", u"", u"host", u"", u"/", u"", u"", u""}},
      {u"http://us:pw@[::1]:8080/a/b/c.html?x=1#f",
       {u"http", u"us", u"pw", u"::1", u"8080", u"/a/b/", u"c.html", u"x=1", u"f", V6}},
      {u"http://host/a.html#top", {u"http", u"", u"", u"host", u"", u"/", u"a.html", u"", u"top"}},
      // User information: name alone; empty name drops the password; last "@" and first ":" cut.
      {u"http://us@host/", {u"http", u"us", u"", u"host", u"", u"/", u"", u"", u""}},
      {u"http://:pw@host/", {u"http", u"", u"", u"host", u"", u"/", u"", u"", u""}},
      {u"http://a:b:c@d@host/", {u"http", u"a", u"b:c@d", u"host", u"", u"/", u"", u"", u""}},
      // Port is taken as written; only the first ":" separates.
      {u"http://host:abc/", {u"http", u"", u"", u"host", u"abc", u"/", u"", u"", u""}},
      {u"http://host:1:2/", {u"http", u"", u"", u"host", u"1:2", u"/", u"", u"", u""}},
      {u"HTTP://Host:80/", {u"HTTP", u"", u"", u"Host", u"80", u"/", u"", u"", u""}},
      // Bracket rule: the port follows the first ":" after "]"; a "]" before "[" is no literal.
      {u"http://[fe80::1]x:9/", {u"http", u"", u"", u"fe80::1", u"9", u"/", u"", u"", u"", V6}},
      {u"http://[::1]/", {u"http", u"", u"", u"::1", u"", u"/", u"", u"", u"", V6}},
      {u"http://]h[:1/", {u"http", u"", u"", u"]h[", u"1", u"/", u"", u"", u""}},
      {u"http://[::1/", {u"http", u"", u"", u"[", u":1", u"/", u"", u"", u""}},
      // Path runs to the last "/"; the fragment starts at the first "#" and ends the query.
      {u"http://h/a/b/c/d.txt", {u"http", u"", u"", u"h", u"", u"/a/b/c/", u"d.txt", u"", u""}},
      {u"http://h//x", {u"http", u"", u"", u"h", u"", u"//", u"x", u"", u""}},
      {u"http://h/d?q=/a/b#c", {u"http", u"", u"", u"h", u"", u"/", u"d", u"q=/a/b", u"c"}},
      {u"http://h/d#a#b", {u"http", u"", u"", u"h", u"", u"/", u"d", u"", u"a#b"}},
      {u"http://h?a?b", {u"http", u"", u"", u"h", u"", u"/", u"", u"a?b", u""}},
      // "@" in the query is not user information; nothing in the fragment is a path or query.
      {u"http://h?u@x", {u"http", u"", u"", u"h", u"", u"/", u"", u"u@x", u""}},
      {u"http://h/d#x/y", {u"http", u"", u"", u"h", u"", u"/", u"d", u"", u"x/y"}},
      {u"http://h/p#frag?x=1", {u"http", u"", u"", u"h", u"", u"/", u"p", u"", u"frag?x=1"}},
      // RFC 3986 section 3.2: the authority ends at the first "/", "?" or "#".
      {u"http://127.0.0.1:81#@127.0.0.2:82/",
       {u"http", u"", u"", u"127.0.0.1", u"81", u"/", u"", u"", u"@127.0.0.2:82/"}},
      {u"http://127.0.0.1:81?@127.0.0.2:82/",
       {u"http", u"", u"", u"127.0.0.1", u"81", u"/", u"", u"@127.0.0.2:82/", u""}},
      {u"http://u@evil.test@good.test/", {u"http", u"u@evil.test", u"", u"good.test", u"", u"/", u"", u"", u""}},
      {u"http://h#a://b/c", {u"http", u"", u"", u"h", u"", u"/", u"", u"", u"a://b/c"}},
      // Degenerate absolute forms.
      {u"://", {u"", u"", u"", u"", u"", u"/", u"", u"", u""}},
      {u"x://@", {u"x", u"", u"", u"", u"", u"/", u"", u"", u""}},
      // Relative forms: no protocol, host or user information; path empty without "/".
      {u"dir/index.html", {u"", u"", u"", u"", u"", u"dir/", u"index.html", u"", u""}},
      {u"index.html?a=1#x", {u"", u"", u"", u"", u"", u"", u"index.html", u"a=1", u"x"}},
      {u"/login?next=http://other:81/x", {u"", u"", u"", u"", u"", u"/", u"login", u"next=http://other:81/x", u""}},
      {u"/a/b#f", {u"", u"", u"", u"", u"", u"/a/", u"b", u"", u"f"}},
      {u"u:p@host/x", {u"", u"", u"", u"", u"", u"u:p@host/", u"x", u"", u""}},
      {u"", {u"", u"", u"", u"", u"", u"", u"", u"", u""}},
      // Backslashes become slashes after the scheme; "http:\\" is not "://".
      {u"http://host\\dir\\file?a=\\b", {u"http", u"", u"", u"host", u"", u"/dir/", u"file", u"a=\\b", u""}},
      {u"http:\\\\host\\dir", {u"", u"", u"", u"", u"", u"http:\\\\host/", u"dir", u"", u""}},
  };
  for (const auto& c : cases) ExpectParts(c.url, c.parts);
}

TEST(UriParse, ReassignmentClearsEveryField) {
  TIdURI uri(u"ftp://u:p@[::1]:21/a/b?q#f");
  uri.SetURI(u"x");
  EXPECT_TRUE(uri.Protocol().empty() && uri.Username().empty() && uri.Password().empty() && uri.Host().empty() &&
              uri.Port().empty() && uri.Path().empty() && uri.Params().empty() && uri.Bookmark().empty());
  EXPECT_EQ(uri.Document(), u"x");
  EXPECT_EQ(uri.IPVersion(), TIdIPVersion::Id_IPv4);
  EXPECT_EQ(uri.LastURI(), u"x");
}

TEST(UriParse, AbsolutePathAlwaysStartsAndEndsWithSlash) {
  for (const char16_t* url :
       {u"http://h", u"http://h/", u"http://h/a", u"http://h/a/b/", u"http://h?x/y", u"a://b/c/d"}) {
    TIdURI uri(url);
    const String& path = uri.Path();
    ASSERT_FALSE(path.empty()) << U8(url);
    EXPECT_EQ(path.front(), u'/') << U8(url);
    EXPECT_EQ(path.back(), u'/') << U8(url);
  }
}

TEST(UriNormalizePath, ChangesOnlyBackslashesBetweenSchemeAndQuery) {
  const std::vector<std::pair<String, String>> cases = {
      {u"http://host\\dir\\file?a=\\b", u"http://host/dir/file?a=\\b"},
      {u"http:\\\\host\\dir", u"http:\\\\host/dir"},
      {u"http:/\\host\\d", u"http:/\\host/d"},
      {u"a\\b\\c", u"a/b/c"},                 // no ":" at all: scanned from the start
      {u"a\\b:c\\d#e\\f", u"a\\b:c/d#e\\f"},  // before ":" and after "#" untouched
      {u"x:\\", u"x:/"},                      // a lone backslash after ":" is converted
      {u"c\\d?e:\\f", u"c\\d?e:/f"},          // scanning starts after the first ":"
  };
  for (const auto& [in, out] : cases) {
    String s = in;
    TIdURI::NormalizePath(s);
    EXPECT_EQ(U8(s), U8(out)) << U8(in);
  }
}

TEST(UriRebuild, DefaultPortsAreDroppedOnlyByExactText) {
  const std::vector<std::pair<String, String>> cases = {
      {u"HTTP://host:80/", u"HTTP://host/"},        {u"http://host:080/", u"http://host:080/"},
      {u"gopher://host:70/", u"gopher://host:70/"}, {u"https://host:443/x", u"https://host/x"},
      {u"https://host:80/x", u"https://host:80/x"}, {u"Ftp://host:21/", u"Ftp://host/"},
      {u"gopher://host:80/", u"gopher://host:80/"}, {u"http://host:abc/", u"http://host:abc/"},
      {u"http://host?x=1", u"http://host/?x=1"},    {u"http://host/?", u"http://host/"},
  };
  for (const auto& [in, out] : cases) {
    TIdURI uri(in);
    EXPECT_EQ(U8(uri.GetFullURI({})), U8(out)) << U8(in);
  }
}

TEST(UriRebuild, RequestTargetIsPathDocumentAndQuery) {
  const std::vector<std::pair<String, String>> cases = {
      {u"http://host", u"/"},
      {u"http://host?x=1", u"/?x=1"},
      {u"http://host/?", u"/"},                    // an empty query adds no "?"
      {u"http://host/d#f", u"/d"},                 // the fragment is not part of the target
      {u"dir/index.html?a", u"dir/index.html?a"},  // relative: no leading "/" is added
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(U8(TIdURI(in).GetPathAndParams()), U8(out)) << U8(in);
}

TEST(UriRebuild, OptionalFieldsAndTheUriProperty) {
  TIdURI uri(u"http://us:pw@[::1]:8080/a/b/c.html?x=1#f");
  EXPECT_EQ(U8(uri.GetFullURI({})), "http://[::1]:8080/a/b/c.html?x=1");
  EXPECT_EQ(U8(uri.GetFullURI({ofAuthInfo, ofBookmark})), "http://us:pw@[::1]:8080/a/b/c.html?x=1#f");
  EXPECT_EQ(uri.GetPathAndParams(), u"/a/b/c.html?x=1");

  TIdURI top(u"http://u@host/a.html#top");
  EXPECT_EQ(U8(top.GetFullURI({ofBookmark})), "http://host/a.html#top");
  EXPECT_EQ(U8(top.GetFullURI({ofAuthInfo})), "http://u@host/a.html");
  EXPECT_EQ(U8(top.GetFullURI({ofAuthInfo, ofBookmark})), "http://u@host/a.html#top");
  // Reading URI gives the short form and keeps the full one.
  EXPECT_EQ(U8(top.URI()), "http://host/a.html");
  EXPECT_EQ(U8(top.LastURI()), "http://u@host/a.html#top");

  // A password without a user name is never written.
  TIdURI noUser(u"http://host/");
  noUser.SetPassword(u"pw");
  EXPECT_EQ(U8(noUser.GetFullURI({ofAuthInfo})), "http://host/");
}

TEST(UriRebuild, PartsAreWrittenAsSetWithoutChecks) {
  TIdURI uri;
  EXPECT_EQ(uri.IPVersion(), TIdIPVersion::Id_IPv4);
  uri.SetProtocol(u"ws");
  uri.SetHost(u"h o");
  uri.SetPort(u"1");
  uri.SetPath(u"p");  // no leading or trailing "/" is added
  uri.SetDocument(u"d");
  uri.SetParams(u"a b");
  uri.SetBookmark(u"b");
  EXPECT_EQ(U8(uri.GetFullURI({ofBookmark})), "ws://h o:1pd?a b#b");
  uri.SetIPVersion(TIdIPVersion::Id_IPv6);
  EXPECT_EQ(U8(uri.GetFullURI({})), "ws://[h o]:1pd?a b");
}

TEST(UriRebuild, MissingProtocolOrHostRaises) {
  const auto messageOf = [](TIdURI& AUri) -> String {
    try {
      AUri.URI();
    } catch (const EIdURIException& e) {
      return e.Message();
    }
    return u"(no exception)";
  };
  TIdURI relative(u"dir/index.html");
  EXPECT_EQ(messageOf(relative), RSURINoProto);
  TIdURI noHost(u"http:///path");
  EXPECT_EQ(messageOf(noHost), RSURINoHost);
  TIdURI neither;
  EXPECT_EQ(messageOf(neither), RSURINoProto);  // protocol is checked first
  EXPECT_THROW(neither.GetFullURI({}), EIdURIException);
  EXPECT_THROW(TIdURI::URLEncode(u"a b/c"), EIdURIException);
}

TEST(UriCheck, HostsAndPortsAsRFC3986Section3Dot2Allows) {
  struct Case {
    const char16_t* host;
    TIdIPVersion version;
    bool valid;
  };
  const std::vector<Case> hosts = {
      {u"example.test", TIdIPVersion::Id_IPv4, true},
      {u"127.0.0.1", TIdIPVersion::Id_IPv4, true},
      {u"a-b_c~d.e!$&'()*+,;=", TIdIPVersion::Id_IPv4, true},  // unreserved and sub-delims
      {u"%41b", TIdIPVersion::Id_IPv4, true},
      {u"", TIdIPVersion::Id_IPv4, true},  // the caller decides about a missing host
      {u"::1", TIdIPVersion::Id_IPv6, true},
      {u"evil.test@good.test", TIdIPVersion::Id_IPv4, false},
      {u"a b", TIdIPVersion::Id_IPv4, false},
      {u"a\r\nX: y", TIdIPVersion::Id_IPv4, false},
      {u"a%4", TIdIPVersion::Id_IPv4, false},
      {u"a%zz", TIdIPVersion::Id_IPv4, false},
      {u"[", TIdIPVersion::Id_IPv4, false},
      {u"bücher.test", TIdIPVersion::Id_IPv4, false},  // converted to ASCII before the check
      {u"host.test", TIdIPVersion::Id_IPv6, false},
      {u"::1::2", TIdIPVersion::Id_IPv6, false},
  };
  for (const Case& c : hosts) {
    if (c.valid) {
      EXPECT_NO_THROW(CheckURIHost(c.host, c.version)) << U8(c.host);
    } else {
      EXPECT_THROW(CheckURIHost(c.host, c.version), EIdURIInvalidHost) << U8(c.host);
    }
  }
  const std::vector<std::pair<const char16_t*, bool>> ports = {
      {u"", true},
      {u"0", true},
      {u"80", true},
      {u"65535", true},
      {u"0000065535", true},
      {u"65536", false},
      {u"107299", false},
      {u"-23773", false},
      {u"+80", false},
      {u"8 0", false},
      {u"abc", false},
      {u"1:2", false},
      {u"99999999999999999999", false},
  };
  for (const auto& [port, valid] : ports) {
    if (valid) {
      EXPECT_NO_THROW(CheckURIPort(port)) << U8(port);
    } else {
      EXPECT_THROW(CheckURIPort(port), EIdURIInvalidPort) << U8(port);
    }
  }
  // The message names what was refused, controls written "%XX".
  try {
    CheckURIHost(u"a\r\nb", TIdIPVersion::Id_IPv4);
  } catch (const EIdURIInvalidHost& e) {
    EXPECT_EQ(U8(e.Message()), "Invalid host name in URL: a%0D%0Ab");
  }
  try {
    CheckURIPort(u"107299");
  } catch (const EIdURIInvalidPort& e) {
    EXPECT_EQ(U8(e.Message()), "Invalid port in URL: 107299");
  }
}

TEST(UriEncode, PathAndParamsEscapes) {
  struct Case {
    String src, path, params;
  };
  const std::vector<Case> cases = {
      {u"a b+c", u"a%20b%2Bc", u"a%20b+c"},
      {u"\u0080", u"%C2%80", u"%C2%80"},
      {u"\u00E9", u"%C3%A9", u"%C3%A9"},
      {u"\U0001F600", u"%F0%9F%98%80", u"%F0%9F%98%80"},
      {u"*<>#%\"{}|\\^[]`", u"%2A%3C%3E%23%25%22%7B%7D%7C%5C%5E%5B%5D%60",
       u"%2A%3C%3E%23%25%22%7B%7D%7C%5C%5E%5B%5D%60"},
      {u"&=/?;:~!$'()@,-._", u"&=/?;:~!$'()@,-._", u"&=/?;:~!$'()@,-._"},
      {String(u"\x01\x1F\x7F", 3), u"%01%1F\x7F", u"%01%1F\x7F"},  // DEL (127) is not escaped
      {u"", u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(U8(TIdURI::PathEncode(c.src)), U8(c.path)) << U8(c.src);
    EXPECT_EQ(U8(TIdURI::ParamsEncode(c.src)), U8(c.params)) << U8(c.src);
  }
  // The byte encoding decides the bytes: 8-bit gives one byte per character.
  EXPECT_EQ(TIdURI::PathEncode(u"\u00E9 ", Get8BitEncoding()), u"%E9%20");
  EXPECT_EQ(TIdURI::ParamsEncode(u"\u00E9", GetASCIIEncoding()), u"%3F");
}

TEST(UriEncode, UnpairedSurrogateUsesTheEncodingsReplacement) {
  // A lone surrogate does not raise: UTF-8 writes U+FFFD for it.
  EXPECT_EQ(TIdURI::PathEncode(String(1, char16_t(0xD800)) + u"a"), u"%EF%BF%BDa");
  EXPECT_EQ(TIdURI::ParamsEncode(u"a" + String(1, char16_t(0xDC00))), u"a%EF%BF%BD");
  // A high surrogate followed by a non-surrogate stays alone.
  EXPECT_EQ(TIdURI::PathEncode(String(1, char16_t(0xD83D)) + u"\u00E9"), u"%EF%BF%BD%C3%A9");
}

TEST(UriEncode, URLEncodeEncodesPathDocumentAndQueryOnly) {
  const std::vector<std::pair<String, String>> cases = {
      {u"http://host/a b/c d?x=a b", u"http://host/a%20b/c%20d?x=a%20b"},
      {u"http://host/%41", u"http://host/%2541"},
      {u"http://u:p@host:80/a+b?c+d#frag", u"http://host/a%2Bb?c+d"},  // the fragment is left out
      {u"http://u:p@host:80/a+b#frag?c+d", u"http://host/a%2Bb"},      // a "?" in the fragment is no query
      {u"http://h\u00E9/\u00E9", u"http://h\u00E9/%C3%A9"},            // the host is not encoded
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(U8(TIdURI::URLEncode(in)), U8(out)) << U8(in);
}

TEST(UriDecode, EscapesAndMalformedEscapes) {
  const std::vector<std::pair<String, String>> cases = {
      {u"a%20b%u00E9", u"a b\u00E9"},
      {u"a%zz", u"a"},
      {u"50%", u"50"},
      {u"a%4", String(u"a\x04", 2)},
      {u"a+b", u"a+b"},
      {u"%C3%A9%c3%a9", u"\u00E9\u00E9"},
      {u"%U00e9x", u"\u00E9x"},
      {u"%u00Exyz", u"yz"},  // "00Ex" is not hexadecimal: six characters skipped, nothing added
      {u"%u12", u"\u0012"},  // fewer than four digits at the end
      {u"%u", u""},
      {u"%%41", u"1"},     // "%4" fails ("%" is no digit); the walk resumes at "1"
      {u"%+1x", u"x"},     // signs are not digits
      {u"%u+123x", u"x"},  // the field is "+123"
      {u"%00", String(1, u'\0')},
      {u"\u00E9", u"\uFFFD"},  // the low byte 0xE9 alone is malformed UTF-8
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(U8(TIdURI::URLDecode(in)), U8(out)) << U8(in);
  // With the 8-bit encoding, bytes map to U+0000..U+00FF and "%u" keeps one byte.
  EXPECT_EQ(TIdURI::URLDecode(u"%E9%u00E9\u0141", Get8BitEncoding()), u"\u00E9\u00E9\u0041");
}

TEST(UriDecode, RoundTripsTheEncoders) {
  const String text = u"a b+c/\u00E9\u20AC\U0001F600%?#";
  EXPECT_EQ(TIdURI::URLDecode(TIdURI::PathEncode(text)), text);
  EXPECT_EQ(TIdURI::URLDecode(TIdURI::ParamsEncode(text)), text);
}

TEST(UriCombinePath, ResolvesAgainstTheBase) {
  struct Case {
    const char16_t *base, *path, *result;
  };
  const std::vector<Case> cases = {
      {u"/a/b/", u"../c/", u"/a/c/"},
      {u"/a/b/", u"", u"/a/b/"},
      {u"/a/", u"x//y", u"/a/x/y"},
      {u"/a/", u"/abs/../x", u"/abs/../x"},  // a rooted path is returned unchanged
      {u"/a/", u"./b", u"/a/./b"},
      {u"/a/b", u"c", u"/a/b/c"},        // a delimiter is put between
      {u"/a/b/", u"../../../c", u"/c"},  // ".." beyond the root stops at the root
      {u"/", u"../c", u"/c"},
      {u"/a/b/", u"..", u"/a"},  // a trailing delimiter only when the path has one
      {u"/a/b/", u"../", u"/a/"},
      {u"/a/b/", u"x/..", u"/a/b"},
      {u"/a/", u"...", u"/."},        // ".." is taken first, the third dot stays
      {u"/a/", u"b..c", u"/a/b..c"},  // dots not after a delimiter are plain characters
      {u"", u"", u""},
      {u"", u"x/", u"x/"},
      {u"//", u"", u"/"},
      {u"a//b/", u"c", u"a/b/c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(U8(CombinePath(c.base, c.path, u"/")), U8(c.result)) << U8(c.base) << " + " << U8(c.path);
  }
  // A longer delimiter works the same way.
  EXPECT_EQ(U8(CombinePath(u"::a::b", u"..::c", u"::")), "::a::c");
}

}  // namespace
}  // namespace vextor
