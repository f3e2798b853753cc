/*
 * Checks a single cookie from Set-Cookie text to the decision to send it, without a cookie
 * manager. Most tests walk a table: each row is parsed against a location, and the resulting name,
 * value, scope, flags and expiry are compared with the row. The matching helpers for domains and
 * paths are called directly first, then exercised together through IsAllowed on parsed cookies.
 * Tests whose result depends on the current time keep a TIdManualClock alive while they parse and
 * query, so expiries can be compared with fixed moments.
 */
#include "http/cookies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/clock.h"
#include "platform/datetime.h"
#include "text/dates.h"

namespace vextor {
namespace {

// Turns the library's UTF-16 text into a std::string, so that results compare with plain literals
// and failure messages and traces stay readable.
std::string U8(StringView AText) { return StringToUtf8(AText); }

// A local time, like the cookie times it is compared with; it has to go through LocalToUTC before
// it can set the clock.
const TDateTime kNow = EncodeDateTime(2024, 3, 1, 12, 0, 0, 0);

// How a row expects the expiry to come out.
enum class Expiry { Session, Seconds, Earliest, Latest, Date };

// One Set-Cookie value, the location it came from and the expected outcome. Rows are filled by
// position, so a row that needs a late field such as Secure must spell out everything before it,
// and a new field belongs at the end unless every longer row is changed too.
struct ParseCase {
  const char16_t* SetCookie;
  const char16_t* Location;
  // When false, the fields below are not looked at, which is why rejected rows stop here.
  bool Accepted;
  const char16_t* Name = u"a";
  const char16_t* Value = u"b";
  // The host of both kWww and kRoot; rows with another host or an effective Domain attribute
  // override it.
  const char16_t* Domain = u"www.example.com";
  // Fits kRoot, whose default path is "/". A row using kWww without a valid Path attribute must
  // give "/dir/sub" instead.
  const char16_t* Path = u"/";
  // True when no Domain attribute took effect. Naming the host itself in Domain still makes this
  // false, except for a public suffix: Domain=co.uk from the host co.uk stays host-only.
  bool HostOnly = true;
  Expiry Kind = Expiry::Session;
  double Amount = 0;           // seconds for Expiry::Seconds
  const char16_t* Date = u"";  // cookie date for Expiry::Date
  bool Secure = false;
  bool HttpOnly = false;
};

// The two locations differ in their default path: the part before the last "/" is "/dir/sub" here,
// but empty for "/page" below, which gives "/". Rows use this one to show when a Path attribute is
// ignored.
constexpr const char16_t* kWww = u"http://www.example.com/dir/sub/page.html";
constexpr const char16_t* kRoot = u"http://www.example.com/page";

TEST(CookieParse, SetCookieValues) {
  const ParseCase cases[] = {
      // Name and value only: host-only, default path, session expiry.
      {u"a=b", kWww, true, u"a", u"b", u"www.example.com", u"/dir/sub"},
      {u" a = b ", kRoot, true},
      {u"a=", kRoot, true, u"a", u""},
      {u"a=b=c", kRoot, true, u"a", u"b=c"},
      // RFC 6265 section 5.2: the value as written up to the first ";", quotes and all.
      {u"a=\"quoted\" tail; Path=/p", kRoot, true, u"a", u"\"quoted\" tail", u"www.example.com", u"/p"},
      {u"a=\"open", kRoot, true, u"a", u"\"open"},
      {u"foo=\"bar\"", kRoot, true, u"foo", u"\"bar\""},
      {u"foo=\"a;b\"", kRoot, true, u"foo", u"\"a"},
      {u"a=b\tc", kRoot, true, u"a", u"b\tc"},  // a tab is no control that ends the cookie
      // RFC 6265bis: a control character in the name or value ignores the cookie.
      {u"a=b\x01", kRoot, false},
      {u"a=\x7f", kRoot, false},
      {u"a\x0b=b", kRoot, false},
      {u"a=b\nc", kRoot, false},
      // Rejected: no "=", empty name.
      {u"noequals", kRoot, false},
      {u"=value", kRoot, false},
      {u" = value; Path=/", kRoot, false},
      {u"", kRoot, false},
      // Expiry: Max-Age wins over Expires whatever their order; integers.
      {u"a=b; Max-Age=60; Expires=Wed, 09 Jun 2021 10:18:14 GMT", kRoot, true, u"a", u"b", u"www.example.com", u"/",
       true, Expiry::Seconds, 60},
      {u"a=b; Expires=Wed, 09 Jun 2021 10:18:14 GMT; Max-Age=60", kRoot, true, u"a", u"b", u"www.example.com", u"/",
       true, Expiry::Seconds, 60},
      {u"a=b; Expires=Mon, 09 Jun 2031 10:18:14 GMT", kRoot, true, u"a", u"b", u"www.example.com", u"/", true,
       Expiry::Date, 0, u"Mon, 09 Jun 2031 10:18:14 GMT"},
      // Section 5.1.1's delimiters: quotes between the tokens are delimiters.
      {u"a=b; Expires=15-Apr-27\"21:01:22\"GMT", kRoot, true, u"a", u"b", u"www.example.com", u"/", true, Expiry::Date,
       0, u"Thu, 15 Apr 2027 21:01:22 GMT"},
      {u"a=b; expires=120", kRoot, true, u"a", u"b", u"www.example.com", u"/", true, Expiry::Seconds, 120},
      {u"a=b; Expires=-1", kRoot, true, u"a", u"b", u"www.example.com", u"/", true, Expiry::Earliest},
      {u"a=b; Expires=not a date", kRoot, true},
      {u"a=b; Max-Age=soon", kRoot, true},
      {u"a=b; Max-Age=10; MAX-AGE=20", kRoot, true, u"a", u"b", u"www.example.com", u"/", true, Expiry::Seconds, 20},
      {u"a=b; Max-Age=0", kRoot, true, u"a", u"b", u"www.example.com", u"/", true, Expiry::Earliest},
      {u"a=b; Max-Age=-5", kRoot, true, u"a", u"b", u"www.example.com", u"/", true, Expiry::Earliest},
      // A huge Max-Age stops at the latest cookie date.
      {u"a=b; Max-Age=9223372036854775807", kRoot, true, u"a", u"b", u"www.example.com", u"/", true, Expiry::Latest},
      // Domain: leading dot dropped, lower-cased; must domain-match, so a port
      // or quotes make it none.
      {u"a=b; Domain=.EXAMPLE.com", kRoot, true, u"a", u"b", u"example.com", u"/", false},
      {u"a=b; Domain=example.com:8080", kRoot, false},
      {u"a=b; Domain=\"example.com\"", kRoot, false},
      {u"a=b; Domain=www.example.com", kRoot, true, u"a", u"b", u"www.example.com", u"/", false},
      {u"a=b; Domain=other.com", kRoot, false},
      {u"a=b; Domain=ample.com", kRoot, false},
      {u"a=b; Domain=sub.www.example.com", kRoot, false},
      {u"a=b; Domain=", kRoot, true},
      {u"a=b; Domain=.", kRoot, true},
      // An empty Domain is no Domain (section 5.2.3): the earlier one counts.
      {u"a=b; Domain=example.com; Domain=", kRoot, true, u"a", u"b", u"example.com", u"/", false},
      // Public suffixes: rejected unless equal to the host, then host-only.
      {u"a=b; Domain=com", kRoot, false},
      {u"a=b; Domain=.co.uk", u"http://www.example.co.uk/", false},
      {u"a=b; Domain=example.co.uk", u"http://www.example.co.uk/", true, u"a", u"b", u"example.co.uk", u"/", false},
      {u"a=b; Domain=co.uk", u"http://co.uk/", true, u"a", u"b", u"co.uk", u"/", true},
      // Address literals match only themselves.
      {u"a=b; Domain=0.1", u"http://192.168.0.1/", false},
      {u"a=b", u"http://192.168.0.1/", true, u"a", u"b", u"192.168.0.1", u"/"},
      // Path: must start with "/", else the default path: the request path up
      // to its last "/".
      {u"a=b; Path=/x/y", kWww, true, u"a", u"b", u"www.example.com", u"/x/y"},
      {u"a=b", u"http://www.example.com/dir/", true, u"a", u"b", u"www.example.com", u"/dir"},
      {u"a=b", u"http://www.example.com/dir?x=/y/z", true, u"a", u"b", u"www.example.com", u"/"},
      {u"a=b; Path=\"/x\"", kWww, true, u"a", u"b", u"www.example.com", u"/dir/sub"},
      {u"a=b; Path=relative", kWww, true, u"a", u"b", u"www.example.com", u"/dir/sub"},
      {u"a=b; Path=", kWww, true, u"a", u"b", u"www.example.com", u"/dir/sub"},
      {u"a=b; Path=/x; Path=/y", kWww, true, u"a", u"b", u"www.example.com", u"/y"},
      // Flags, empty and unknown attributes.
      {u"a=b;;; ;secure; HTTPONLY=yes; Foo=bar; Bogus; Version=1", u"https://www.example.com/page", true, u"a", u"b",
       u"www.example.com", u"/", true, Expiry::Session, 0, u"", true, true},
      {u"a=b; HttpOnly", u"https://www.example.com/", true, u"a", u"b", u"www.example.com", u"/", true, Expiry::Session,
       0, u"", false, true},
      {u"a=b; HttpOnly", u"ftp://www.example.com/", false},
      // RFC 6265bis: Secure only from a secure location; the name prefixes.
      {u"a=b; Secure", u"ftp://www.example.com/", false},
      {u"a=b; Secure", kRoot, false},
      {u"__Secure-a=b; Secure", u"https://www.example.com/", true, u"__Secure-a", u"b", u"www.example.com", u"/", true,
       Expiry::Session, 0, u"", true},
      {u"__Secure-a=b", u"https://www.example.com/", false},
      {u"__SECURE-a=b", u"https://www.example.com/", false},
      {u"__Host-a=b; Secure; Path=/", u"https://www.example.com/x/y", true, u"__Host-a", u"b", u"www.example.com", u"/",
       true, Expiry::Session, 0, u"", true},
      {u"__Host-a=b; Secure; Path=/; Domain=example.com", u"https://www.example.com/", false},
      {u"__Host-a=b; Secure", u"https://www.example.com/", false},
      {u"__Host-a=b; Secure; Path=/x", u"https://www.example.com/", false},
      {u"__host-a=b; Path=/", u"https://www.example.com/", false},
  };
  // The clock counts milliseconds since the Unix epoch in UTC, hence the conversion from local
  // time and the factor of 1000. It must outlive the loop, because parsing takes the creation time
  // and the base of Max-Age from it.
  const TIdManualClock clock(0, DateTimeToUnix(LocalToUTC(kNow)) * 1000);
  TIdCookies cookies;
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(U8(c.SetCookie));
    // Each row gets a fresh cookie owned by the loop, so no attribute of an earlier row can leak
    // into the next.
    std::unique_ptr<TIdCookie> cookie = cookies.Add();
    // A wrong verdict ends the whole test, not just the row, since the checks below make sense
    // only for a cookie parsed as expected.
    ASSERT_EQ(cookie->ParseServerCookie(c.SetCookie, TIdURI(c.Location)), c.Accepted);
    if (!c.Accepted) continue;
    EXPECT_EQ(U8(cookie->CookieName()), U8(c.Name));
    EXPECT_EQ(U8(cookie->Value()), U8(c.Value));
    EXPECT_EQ(U8(cookie->Domain()), U8(c.Domain));
    EXPECT_EQ(U8(cookie->Path()), U8(c.Path));
    EXPECT_EQ(cookie->HostOnly(), c.HostOnly);
    EXPECT_EQ(cookie->Secure(), c.Secure);
    EXPECT_EQ(cookie->HttpOnly(), c.HttpOnly);
    // Compared exactly: kNow must survive the way to UTC milliseconds and back unchanged.
    EXPECT_EQ(cookie->CreatedAt(), kNow);
    EXPECT_EQ(cookie->LastAccessed(), kNow);
    // The only check that tells Session from Latest, as both expect the same Expires value. "a=b;
    // Max-Age=soon" has no usable lifetime and is not persistent, while the huge Max-Age is
    // persistent and merely capped.
    EXPECT_EQ(cookie->Persistent(), c.Kind != Expiry::Session);
    switch (c.Kind) {
      case Expiry::Session: EXPECT_EQ(cookie->Expires(), EncodeDateTime(9999, 12, 31, 23, 59, 59, 999)); break;
      // Times count in days, so the difference is scaled to seconds: Max-Age=60 moves Expires by
      // 60/86400 of a day, which comes back as 60 within a millisecond of rounding.
      case Expiry::Seconds: EXPECT_NEAR((cookie->Expires() - kNow) * kSecsPerDay, c.Amount, 1e-3); break;
      // Max-Age=0, a negative Max-Age and Expires=-1 all land on this one date, whatever the
      // amount, so the cookie is already expired when parsed.
      case Expiry::Earliest:
        EXPECT_EQ(cookie->Expires(), EncodeDate(1, 1, 1));
        EXPECT_TRUE(cookie->IsExpired());
        break;
      case Expiry::Latest: EXPECT_EQ(cookie->Expires(), EncodeDateTime(9999, 12, 31, 23, 59, 59, 999)); break;
      // The expected moment comes from the usual spelling of the date, so the row with "15-Apr-27"
      // and quotes checks that the odd form means the same instant. The tolerance is in days, a
      // little under a tenth of a second.
      case Expiry::Date: EXPECT_NEAR(cookie->Expires(), CookieDateToLocal(c.Date), 1e-6); break;
    }
  }
}

// Hostile values are handled in linear time and never overrun.
TEST(CookieParse, HugeValuesAndManyAttributes) {
  TIdCookie cookie;
  String text = u"n=" + String(100000, u'v');
  // Adds 40000 attributes in pairs. Among the paths the last one wins, which gives "/p19999"; each
  // empty Domain counts as none, so the cookie must stay host-only.
  for (int i = 0; i < 20000; ++i) text += u"; Path=/p" + IntToStr(i) + u"; Domain=";
  ASSERT_TRUE(cookie.ParseServerCookie(text, TIdURI(kRoot)));
  EXPECT_EQ(cookie.Value().size(), 100000u);
  EXPECT_EQ(U8(cookie.Path()), "/p19999");
  EXPECT_TRUE(cookie.HostOnly());
}

// A client item is read differently from a Set-Cookie value: surrounding quotes are removed and
// protect a ";" inside them, so a="x;y" yields x;y, and a name without "=" is accepted with an
// empty value. Items with an empty name are skipped until a usable one is found, so "; =x; c=d"
// yields c=d; if none is left, the parse returns false.
TEST(CookieParse, ClientCookieItems) {
  struct Case {
    const char16_t* Text;
    bool Found;
    const char16_t* Name;
    const char16_t* Value;
  } const cases[] = {
      {u"a=b", true, u"a", u"b"},       {u"  a = b ; c=d", true, u"a", u"b"},
      {u"; =x; c=d", true, u"c", u"d"}, {u"a=\"x;y\"; c=d", true, u"a", u"x;y"},
      {u"flag", true, u"flag", u""},    {u"", false, u"", u""},
      {u" ; ;=v", false, u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.Text));
    TIdCookie cookie;
    ASSERT_EQ(cookie.ParseClientCookie(c.Text), c.Found);
    if (!c.Found) continue;
    EXPECT_EQ(U8(cookie.CookieName()), U8(c.Name));
    EXPECT_EQ(U8(cookie.Value()), U8(c.Value));
  }
}

TEST(CookieMatch, DomainPathAndDefaultPath) {
  struct DomainCase {
    const char16_t* Host;
    const char16_t* Domain;
    bool Match;
  } const domains[] = {
      {u"www.example.com", u"example.com", true},
      {u"WWW.Example.COM", u"example.com", true},
      {u"example.com", u"example.com", true},
      {u"badexample.com", u"example.com", false},
      {u"example.com", u"www.example.com", false},
      {u"", u"example.com", false},
      {u"example.com", u"", false},
      {u"192.168.1.1", u"168.1.1", false},
      {u"192.168.1.1", u"192.168.1.1", true},
      {u"a.b.example.com", u"example.com", true},
  };
  for (const DomainCase& c : domains) {
    EXPECT_EQ(CookieDomainMatch(c.Host, c.Domain), c.Match) << U8(c.Host) << " / " << U8(c.Domain);
  }

  // A cookie path matches when it equals the request path, or is a prefix of it that ends in "/"
  // or is followed by "/". "/docs" thus covers "/docs/web/" but not "/docsearch/", where an "e"
  // follows, and "/docs/" does not cover the shorter "/docs". Case counts.
  struct PathCase {
    const char16_t* URIPath;
    const char16_t* CookiePath;
    bool Match;
  } const paths[] = {
      {u"/docs/", u"/docs", true},       {u"/docs/web/", u"/docs", true}, {u"/DOCS/", u"/docs", false},
      {u"/docsearch/", u"/docs", false}, {u"/", u"/docs", false},         {u"/docs/", u"/docs/", true},
      {u"/docs/x/", u"/docs/", true},    {u"/anything/", u"/", true},     {u"/doc/", u"/docs", false},
      {u"/docs", u"/docs", true},        {u"/docs", u"/docs/", false},    {u"/docs/web", u"/Docs", false},
  };
  for (const PathCase& c : paths) {
    EXPECT_EQ(CookiePathMatch(c.URIPath, c.CookiePath), c.Match) << U8(c.URIPath) << " / " << U8(c.CookiePath);
  }

  // The default path is everything before the last "/": "/dir/page" gives "/dir". Where nothing is
  // left, as for "/page", or the path does not start with "/", the result is "/".
  EXPECT_EQ(U8(CookieDefaultPath(u"/")), "/");
  EXPECT_EQ(U8(CookieDefaultPath(u"")), "/");
  EXPECT_EQ(U8(CookieDefaultPath(u"relative/")), "/");
  EXPECT_EQ(U8(CookieDefaultPath(u"/dir/")), "/dir");
  EXPECT_EQ(U8(CookieDefaultPath(u"/dir/sub/")), "/dir/sub");
  EXPECT_EQ(U8(CookieDefaultPath(u"/dir/page")), "/dir");
  EXPECT_EQ(U8(CookieDefaultPath(u"/page")), "/");
  // The request path is taken in its encoded form, with query and fragment dropped: the space
  // becomes %20 and U+00E9 its two UTF-8 bytes, %C3%A9. A cookie path written with escapes can
  // then be compared as plain text.
  EXPECT_EQ(U8(CookieRequestPath(TIdURI(u"http://h/a b/caf\u00e9?q=1#f"))), "/a%20b/caf%C3%A9");
  EXPECT_EQ(U8(CookieRequestPath(TIdURI(u"http://h?q"))), "/");
  EXPECT_EQ(U8(CookieRequestPath(TIdURI())), "/");
}

TEST(CookieMatch, IsAllowed) {
  // From sets the cookie's host and default path, To is the later request. For example, a cookie
  // from /app/page gets the path "/app", so it goes to /app but not to /apple. SecureOnly is
  // handed to IsAllowed as it stands. No row sets an expiry, so no manual clock is needed.
  struct Case {
    const char16_t* SetCookie;
    const char16_t* From;
    const char16_t* To;
    bool SecureOnly;
    bool Sent;
  } const cases[] = {
      // Host-only cookies go to their host alone.
      {u"a=b", u"http://www.example.com/", u"http://www.example.com/x/", false, true},
      {u"a=b", u"http://www.example.com/", u"http://WWW.EXAMPLE.COM/", false, true},
      {u"a=b", u"http://www.example.com/", u"http://sub.www.example.com/", false, false},
      {u"a=b", u"http://www.example.com/", u"http://example.com/", false, false},
      // Domain cookies go to the domain and every host below it.
      {u"a=b; Domain=.Example.com", u"http://www.example.com/", u"http://example.com/", false, true},
      {u"a=b; Domain=.Example.com", u"http://www.example.com/", u"http://a.b.example.com/", false, true},
      {u"a=b; Domain=.Example.com", u"http://www.example.com/", u"http://badexample.com/", false, false},
      // An IPv4 literal only itself.
      {u"a=b; Domain=192.168.0.1", u"http://192.168.0.1/", u"http://192.168.0.1/", false, true},
      {u"a=b", u"http://192.168.0.1/", u"http://10.192.168.0.1/", false, false},
      // A one-segment path reaches its directory and below, not a sibling.
      {u"a=b; Path=/docs", u"http://h.com/", u"http://h.com/docs/", false, true},
      {u"a=b; Path=/docs", u"http://h.com/", u"http://h.com/docs/web/page", false, true},
      {u"a=b; Path=/docs", u"http://h.com/", u"http://h.com/docsearch/", false, false},
      // RFC 6265 section 5.4: the request path, not its directory, and
      // without the query; compared exactly.
      {u"a=b; Path=/docs", u"http://h.com/", u"http://h.com/docs", false, true},
      {u"a=b; Path=/docs", u"http://h.com/", u"http://h.com/docs?x=1", false, true},
      {u"a=b; Path=/docs", u"http://h.com/", u"http://h.com/Docs/", false, false},
      {u"a=b", u"http://h.com/app/page", u"http://h.com/app", false, true},
      {u"a=b", u"http://h.com/app/page", u"http://h.com/apple", false, false},
      {u"a=b; Path=/caf%C3%A9", u"http://h.com/", u"http://h.com/caf\u00e9/x", false, true},  // as on the wire
      // Secure only when asked; HttpOnly only to HTTP and HTTPS.
      {u"a=b; Secure", u"https://h.com/", u"https://h.com/", true, true},
      {u"a=b; Secure", u"https://h.com/", u"http://h.com/", false, false},
      {u"a=b; HttpOnly", u"http://h.com/", u"HTTPS://h.com/", true, true},
      {u"a=b; HttpOnly", u"http://h.com/", u"ws://h.com/", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.SetCookie) + " to " + U8(c.To));
    TIdCookie cookie;
    // The cookie must be stored first; a refused one would make the answer of IsAllowed
    // meaningless.
    ASSERT_TRUE(cookie.ParseServerCookie(c.SetCookie, TIdURI(c.From)));
    EXPECT_EQ(cookie.IsAllowed(TIdURI(c.To), c.SecureOnly), c.Sent);
  }
}

TEST(CookieText, ServerAndClientCookie) {
  const TDateTime expiry = CookieDateToLocal(u"Wed, 09 Jun 2021 10:18:14 GMT");
  // Sets the time 600 seconds before the expiry, at 10:08:14 GMT, so that the remaining lifetime
  // is a fixed number and the 2021 date still lies ahead.
  const TIdManualClock clock(0, (DateTimeToUnix(LocalToUTC(expiry)) - 600) * 1000);
  TIdCookies cookies;
  std::unique_ptr<TIdCookie> cookie = cookies.Add();
  ASSERT_TRUE(cookie->ParseServerCookie(
      u"sid=\"x1\"; Expires=Wed, 09 Jun 2021 10:18:14 GMT; Path=/p; Domain=example.com; Secure; HttpOnly",
      TIdURI(u"https://www.example.com/")));
  // Only name and value go back to the server, with the quotes kept just as they were received.
  EXPECT_EQ(U8(cookie->ClientCookie()), "sid=\"x1\"");
  EXPECT_EQ(cookie->MaxAge(), 600);
  // The attributes come out in a fixed order rather than the order received. Max-Age appears
  // although only Expires was given, as it is worked out from the time left, and the date is
  // written with hyphens.
  EXPECT_EQ(U8(cookie->ServerCookie()),
            "sid=\"x1\"; Path=/p; Domain=example.com; Secure; HttpOnly; Max-Age=600; "
            "Expires=Wed, 09-Jun-2021 10:18:14 GMT");

  // A cookie built through its setters, never parsed: with no path, domain, flags or expiry, its
  // server text shrinks to the bare pair. The MaxAge of -1 stands for no expiry here, not for one
  // that has passed, so IsExpired must be false.
  TIdCookie bare;
  bare.SetCookieName(u"n");
  bare.SetValue(u"v");
  EXPECT_EQ(U8(bare.ServerCookie()), "n=v");
  EXPECT_EQ(bare.MaxAge(), -1);
  EXPECT_FALSE(bare.IsExpired());
}

}  // namespace
}  // namespace vextor
