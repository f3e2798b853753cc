#include "http/cookie_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/datetime.h"
#include "text/utils.h"

namespace vextor {
namespace {

std::string U8(StringView AText) { return StringToUtf8(AText); }

// A manager under a process clock that stands still until a test moves it.
class CookieStore : public ::testing::Test {
 protected:
  void Advance(double ASeconds) { FClock.Advance(std::llround(ASeconds * 1000)); }
  TDateTime Now() const { return FManager.CookieCollection().Now(); }

  void Set(const char16_t* ASetCookie, const char16_t* AURL = u"http://www.example.com/a/b/page") {
    FManager.AddServerCookie(ASetCookie, TIdURI(AURL));
  }

  // The "Cookie" lines generated for AURL, joined by " | ".
  std::string Header(const char16_t* AURL, bool ASecureOnly = false) {
    TIdHeaderList headers(TIdHeaderQuotingType::QuoteHTTP);
    headers.SetFoldLines(false);
    FManager.GenerateClientCookies(TIdURI(AURL), ASecureOnly, headers);
    std::string result;
    for (int i = 0; i < headers.Count(); ++i) result += (i ? " | " : "") + U8(headers[i]);
    return result;
  }

  TIdManualClock FClock{0, DateTimeToUnix(LocalToUTC(EncodeDateTime(2024, 3, 1, 12, 0, 0, 0))) * 1000};
  TIdCookieManager FManager;
};

TEST_F(CookieStore, HeaderOrderByPathLengthThenCreation) {
  Set(u"root=1; Path=/");
  Advance(1);
  Set(u"deep=2; Path=/a/b");
  Advance(1);
  Set(u"mid=3; Path=/a");
  Advance(1);
  Set(u"early=4; Path=/b");  // not sent to /a/b/
  Advance(1);
  Set(u"late=5; Path=/");
  EXPECT_EQ(Header(u"http://www.example.com/a/b/x"), "Cookie: deep=2; mid=3; root=1; late=5");
  EXPECT_EQ(Header(u"http://other.example.com/"), "");
  // LastAccessed is the common now of the generation.
  EXPECT_EQ(FManager.CookieCollection().GetCookieByNameAndDomain(u"root", u"www.example.com")->LastAccessed(), Now());
}

TEST_F(CookieStore, ReplacementKeepsCreationTime) {
  Set(u"a=old; Path=/");
  const TDateTime created = Now();
  Advance(5);
  Set(u"b=1; Path=/");
  Advance(5);
  Set(u"a=new; Path=/");
  TIdCookies& cookies = FManager.CookieCollection();
  ASSERT_EQ(cookies.Count(), 2);
  EXPECT_EQ(cookies.GetCookieIndex(u"a"), 1);
  EXPECT_EQ(cookies.Cookies(1)->CreatedAt(), created);
  EXPECT_EQ(Header(u"http://www.example.com/"), "Cookie: a=new; b=1");
  // RFC 6265 section 5.3, step 11: another name (case counts) or another
  // path (case counts) is another cookie; the domain ignores case.
  Set(u"A=upper; Path=/");
  Set(u"a=other; Path=/a");
  Set(u"a=other case; Path=/A");
  EXPECT_EQ(cookies.Count(), 5);
  Set(u"a=newest; Path=/", u"http://WWW.Example.com/");
  EXPECT_EQ(cookies.Count(), 5);
  EXPECT_EQ(Header(u"http://www.example.com/"), "Cookie: a=newest; b=1; A=upper");
}

// The cookie a new one replaces is found through an index of names, domains
// and paths; it must name the same cookie that a walk of the list would,
// also after the list changed by other means.
TEST_F(CookieStore, ReplacementFindsTheFirstSameCookieAfterEveryKindOfChange) {
  TIdCookies& cookies = FManager.CookieCollection();
  Set(u"a=1; Path=/");
  Set(u"b=2; Path=/");
  // A stored cookie renamed by its setter is found under its new name only.
  cookies.Cookies(0)->SetCookieName(u"renamed");
  Set(u"renamed=3; Path=/");
  EXPECT_EQ(Header(u"http://www.example.com/"), "Cookie: b=2; renamed=3");
  Set(u"a=4; Path=/");
  EXPECT_EQ(cookies.Count(), 3) << "nothing is called a any more";
  // Copies and client cookies join the list without replacing; the next
  // server cookie replaces the first of them in list order.
  TIdCookies other;
  other.AddClientCookie(u"b=client");
  cookies.AddCookies(other);
  ASSERT_EQ(cookies.Count(), 4);
  cookies.Cookies(3)->SetDomain(u"www.example.com");
  cookies.Cookies(3)->SetPath(u"/");
  Set(u"b=5; Path=/");
  ASSERT_EQ(cookies.Count(), 4);
  EXPECT_EQ(U8(cookies.Cookies(3)->Value()), "5");
  EXPECT_EQ(U8(cookies.Cookies(2)->Value()), "client") << "the first b was replaced";
  // Expired cookies leave the index with the list.
  Set(u"short=1; Path=/; Max-Age=1");
  Advance(2);
  cookies.RemoveExpired();
  Set(u"short=2; Path=/");
  EXPECT_EQ(cookies.GetCookieIndex(u"short"), 4);
  EXPECT_EQ(cookies.Count(), 5);
  // Many distinct names, then each again: every one replaced, none doubled
  // (on twenty hosts, within the bound of a domain).
  const auto host = [](int AIndex) { return u"http://h" + IntToStr(AIndex % 20) + u".example.com/"; };
  for (int i = 0; i < 2000; ++i) Set((u"n" + IntToStr(i) + u"=1; Path=/").c_str(), host(i).c_str());
  for (int i = 0; i < 2000; ++i) Set((u"n" + IntToStr(i) + u"=2; Path=/").c_str(), host(i).c_str());
  EXPECT_EQ(cookies.Count(), 2005);
  EXPECT_EQ(U8(cookies.Cookies(2004)->Value()), "2");
  cookies.Clear();
  Set(u"a=after the clear; Path=/");
  EXPECT_EQ(cookies.Count(), 1);
}

TEST_F(CookieStore, ZeroOrNegativeMaxAgeAndPastExpiresDelete) {
  const char16_t* deleters[] = {u"a=x; Max-Age=0", u"a=x; Max-Age=-1", u"a=x; Expires=Thu, 01 Jan 1970 00:00:00 GMT"};
  for (const char16_t* deleter : deleters) {
    SCOPED_TRACE(U8(deleter));
    Set(u"a=1");
    Set(u"keep=2");
    ASSERT_EQ(FManager.CookieCollection().Count(), 2);
    Set(deleter);
    EXPECT_EQ(FManager.CookieCollection().Count(), 1);
    EXPECT_EQ(Header(u"http://www.example.com/a/b/"), "Cookie: keep=2");
    FManager.CookieCollection().Clear();
  }
}

// RFC 6265 section 6.1: a cookie too large is ignored whole (it neither
// replaces nor deletes one of its name).
TEST_F(CookieStore, ACookieLargerThanTheBoundIsIgnored) {
  struct TCase {
    std::size_t NameLength;
    std::size_t ValueLength;
    bool Kept;
  };
  const TCase cases[] = {
      {1, kMaxCookieBytes - 1, true},
      {1, kMaxCookieBytes, false},
      {kMaxCookieBytes / 2, kMaxCookieBytes / 2, true},
      {kMaxCookieBytes / 2 + 1, kMaxCookieBytes / 2, false},
      {kMaxCookieBytes - 3, 4, false},
  };
  TIdCookies& cookies = FManager.CookieCollection();
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.NameLength) + " + " + std::to_string(c.ValueLength));
    const String name(c.NameLength, u'n');
    Set((name + u"=old").c_str());
    Set((name + u"=" + String(c.ValueLength, u'v') + u"; Max-Age=0").c_str());
    Set((name + u"=" + String(c.ValueLength, u'v')).c_str());
    ASSERT_EQ(cookies.Count(), 1);
    EXPECT_EQ(cookies.Cookies(0)->Value().size(), c.Kept ? c.ValueLength : 3);
    // CopyCookie goes by the same bound.
    TIdCookie big;
    big.SetCookieName(name);
    big.SetValue(String(c.ValueLength, u'w'));
    big.SetDomain(u"other.example.com");
    big.SetPath(u"/");
    FManager.CopyCookie(big);
    EXPECT_EQ(cookies.Count(), c.Kept ? 2 : 1);
    cookies.Clear();
  }
}

// A domain keeps kMaxCookiesPerDomain cookies: a new one evicts an expired
// cookie of that domain first, else its least recently used; other domains
// are left alone.
TEST_F(CookieStore, ADomainKeepsItsBoundEvictingExpiredThenLeastRecentlyUsed) {
  TIdCookies& cookies = FManager.CookieCollection();
  const auto fill = [&] {
    cookies.Clear();
    Set(u"other=1; Path=/", u"http://other.example.com/");
    for (std::size_t i = 0; i < kMaxCookiesPerDomain; ++i) {
      Set((u"c" + IntToStr(static_cast<int>(i)) + u"=1; Path=/p" + IntToStr(static_cast<int>(i))).c_str());
      Advance(1);
    }
  };
  const auto has = [&](const char16_t* AName) { return cookies.GetCookieIndex(AName) >= 0; };
  const std::size_t full = kMaxCookiesPerDomain + 1;  // with the other domain's

  // The oldest goes.
  fill();
  Set(u"new=1; Path=/");
  EXPECT_EQ(static_cast<std::size_t>(cookies.Count()), full);
  EXPECT_FALSE(has(u"c0"));
  EXPECT_TRUE(has(u"c1"));
  EXPECT_TRUE(has(u"new"));
  EXPECT_TRUE(has(u"other"));

  // Sending a cookie makes it recently used.
  fill();
  EXPECT_EQ(Header(u"http://www.example.com/p0/"), "Cookie: c0=1");
  Set(u"new=1; Path=/");
  EXPECT_TRUE(has(u"c0"));
  EXPECT_FALSE(has(u"c1"));

  // Expired cookies go first, however recently used.
  fill();
  Set(u"c100=2; Path=/p100; Max-Age=1");
  Set(u"c101=2; Path=/p101; Max-Age=1");
  Advance(2);
  Set(u"new=1; Path=/");
  EXPECT_FALSE(has(u"c100"));
  EXPECT_FALSE(has(u"c101")) << "every expired cookie of the domain goes";
  EXPECT_TRUE(has(u"c0"));
  EXPECT_EQ(static_cast<std::size_t>(cookies.Count()), full - 1);

  // Replacing a cookie takes no room.
  fill();
  Set(u"c5=2; Path=/p5");
  EXPECT_EQ(static_cast<std::size_t>(cookies.Count()), full);
  EXPECT_TRUE(has(u"c0"));
}

// The store keeps kMaxCookies across all domains: beyond it the least
// recently used cookie of the whole store goes, whichever its domain.
TEST_F(CookieStore, TheStoreKeepsItsBound) {
  TIdCookies& cookies = FManager.CookieCollection();
  std::size_t added = 0;
  for (int domain = 0; added < kMaxCookies; ++domain) {
    const String url = u"http://d" + IntToStr(domain) + u".example.com/";
    for (std::size_t i = 0; i < kMaxCookiesPerDomain && added < kMaxCookies; ++i, ++added) {
      Set((u"c" + IntToStr(static_cast<int>(added)) + u"=1").c_str(), url.c_str());
      Advance(1);
    }
  }
  ASSERT_EQ(static_cast<std::size_t>(cookies.Count()), kMaxCookies);
  Set(u"late=1; Path=/", u"http://last.example.com/");
  EXPECT_EQ(static_cast<std::size_t>(cookies.Count()), kMaxCookies);
  EXPECT_LT(cookies.GetCookieIndex(u"c0"), 0);
  EXPECT_GE(cookies.GetCookieIndex(u"c1"), 0);
  EXPECT_GE(cookies.GetCookieIndex(u"late"), 0);
}

TEST_F(CookieStore, ExpiredCookiesAreDroppedWhenGenerating) {
  Set(u"short=1; Max-Age=60");
  Set(u"long=2; Max-Age=120");
  Advance(60);
  EXPECT_EQ(Header(u"http://www.example.com/a/b/"), "Cookie: short=1; long=2");
  Advance(1);
  EXPECT_EQ(Header(u"http://www.example.com/a/b/"), "Cookie: long=2");
  EXPECT_EQ(FManager.CookieCollection().Count(), 1);
  Advance(60);
  EXPECT_EQ(Header(u"http://www.example.com/a/b/"), "");
  EXPECT_EQ(FManager.CookieCollection().Count(), 0);
}

TEST_F(CookieStore, SecureHttpOnlyAndExistingHeaders) {
  Set(u"s=1; Secure", u"https://h.com/");
  Set(u"h=2; HttpOnly", u"http://h.com/");
  Set(u"p=3", u"http://h.com/");
  EXPECT_EQ(Header(u"http://h.com/"), "Cookie: h=2; p=3");
  EXPECT_EQ(Header(u"https://h.com/", true), "Cookie: s=1; h=2; p=3");
  EXPECT_EQ(Header(u"ws://h.com/"), "Cookie: p=3");

  // The header is appended, never replacing one already there.
  TIdHeaderList headers(TIdHeaderQuotingType::QuoteHTTP);
  headers.Add(u"Cookie: x=y");
  FManager.GenerateClientCookies(TIdURI(u"http://h.com/"), false, headers);
  ASSERT_EQ(headers.Count(), 2);
  EXPECT_EQ(U8(headers[1]), "Cookie: h=2; p=3");

  // A stored HttpOnly cookie cannot be replaced from a non-HTTP location.
  std::unique_ptr<TIdCookie> replacement = FManager.CookieCollection().Add();
  ASSERT_TRUE(replacement->ParseServerCookie(u"h=evil", TIdURI(u"ws://h.com/")));
  const TIdURI ws(u"ws://h.com/");
  EXPECT_EQ(FManager.CookieCollection().AddCookie(std::move(replacement), &ws), nullptr);
  EXPECT_EQ(Header(u"http://h.com/"), "Cookie: h=2; p=3");
}

// RFC 6265bis section 5.7: a plain location can neither replace nor shadow
// a Secure cookie of its name whose domain and path match (no session
// fixation over http); a secure one can.
TEST_F(CookieStore, APlainLocationCannotReplaceOrShadowASecureCookie) {
  Set(u"sess=good; Path=/; Secure; HttpOnly", u"https://www.example.com/");
  struct TCase {
    const char16_t* SetCookie;
    const char16_t* From;
    bool Stored;
  };
  const TCase cases[] = {
      {u"sess=replace; Path=/", u"http://www.example.com/", false},
      {u"sess=deeper; Path=/deeper", u"http://www.example.com/", false},  // shadows it for /deeper
      {u"sess=parent; Domain=example.com; Path=/", u"http://www.example.com/", false},
      {u"sess=below; Path=/", u"http://sub.www.example.com/", false},
      {u"Sess=name; Path=/", u"http://www.example.com/", true},  // another name
      {u"sess=host; Path=/", u"http://other.example.com/", true},
      {u"sess=renewed; Path=/", u"https://www.example.com/", true},  // a secure location replaces it
  };
  TIdCookies& cookies = FManager.CookieCollection();
  for (const TCase& c : cases) {
    Advance(1);
    Set(c.SetCookie, c.From);
    const String text = c.SetCookie;
    const std::size_t equals = text.find(u'=');
    const String value = text.substr(equals + 1, text.find(u';') - equals - 1);
    bool found = false;
    for (int i = 0; i < cookies.Count(); ++i) found = found || cookies.Cookies(i)->Value() == value;
    EXPECT_EQ(found, c.Stored) << U8(c.SetCookie) << " from " << U8(c.From);
  }
  EXPECT_EQ(Header(u"https://www.example.com/deeper", true), "Cookie: sess=renewed; Sess=name");
}

// The examples of RFC 6265 section 3.1, one store through all of them.
TEST_F(CookieStore, TheExamplesOfRFC6265) {
  const char16_t* const www = u"https://www.example.com/";
  Set(u"SID=31d4d96e407aad42", www);
  EXPECT_EQ(Header(www, true), "Cookie: SID=31d4d96e407aad42");
  Set(u"SID=31d4d96e407aad42; Path=/; Domain=example.com", www);
  EXPECT_EQ(Header(u"https://example.com/", true), "Cookie: SID=31d4d96e407aad42");
  FManager.CookieCollection().Clear();

  Set(u"SID=31d4d96e407aad42; Path=/; Secure; HttpOnly", www);
  Set(u"lang=en-US; Path=/; Domain=example.com", www);
  EXPECT_EQ(Header(www, true), "Cookie: SID=31d4d96e407aad42; lang=en-US");
  EXPECT_EQ(Header(u"http://www.example.com/"), "Cookie: lang=en-US") << "Secure stays off plain http";

  Set(u"lang=en-US; Expires=Wed, 09 Jun 2031 10:18:14 GMT; Path=/; Domain=example.com", www);
  EXPECT_EQ(Header(www, true), "Cookie: SID=31d4d96e407aad42; lang=en-US");
  EXPECT_TRUE(FManager.CookieCollection().Cookies(1)->Persistent());
  Set(u"lang=; Expires=Sun, 06 Nov 1994 08:49:37 GMT; Path=/; Domain=example.com", www);
  EXPECT_EQ(Header(www, true), "Cookie: SID=31d4d96e407aad42");
}

TEST_F(CookieStore, NewCookieEventAndCopies) {
  std::vector<std::string> seen;
  FManager.SetOnNewCookie([&seen](TIdCookieManager*, TIdCookie* ACookie, bool& VAccept) {
    seen.push_back(U8(ACookie->CookieName()));
    VAccept = ACookie->CookieName() != u"no";
  });
  TStringList values;
  values.Add(u"yes=1");
  values.Add(u"no=2");
  values.Add(u"bad");
  values.Add(u"also=3");
  FManager.AddServerCookies(values, TIdURI(u"http://h.com/"));
  EXPECT_EQ(seen, (std::vector<std::string>{"yes", "no", "also"}));
  EXPECT_EQ(Header(u"http://h.com/"), "Cookie: yes=1; also=3");

  TIdCookieManager copy;
  copy.AddCookies(FManager);
  EXPECT_EQ(copy.CookieCollection().Count(), 2);
  TIdCookie orphan;
  orphan.SetCookieName(u"nodomain");
  copy.CopyCookie(orphan);
  orphan.SetDomain(u"h.com");
  orphan.SetPath(u"/");
  copy.CopyCookie(orphan);
  EXPECT_EQ(copy.CookieCollection().Count(), 3);
  EXPECT_GE(copy.CookieCollection().GetCookieIndex(u"nodomain", u"h.com"), 0);
  EXPECT_EQ(copy.CookieCollection().GetCookieIndex(u"yes", 1), -1);

  TIdCookies assigned;
  assigned.AddClientCookie(u"gone=1");
  assigned.Assign(copy.CookieCollection());
  EXPECT_EQ(assigned.Count(), 3);
  EXPECT_EQ(assigned.GetCookieIndex(u"gone"), -1);
}

TEST(CookieCollection, ClientCookiesAreAddedWithoutChecks) {
  TIdCookies cookies;
  cookies.AddClientCookies(u"  a=1; b = 2 ;; c=\"x\"; =skipped ");
  TStringList lines;
  lines.Add(u"d=4; e=5");
  cookies.AddClientCookies(lines);
  ASSERT_EQ(cookies.Count(), 5);
  std::string all;
  for (int i = 0; i < cookies.Count(); ++i) all += U8(cookies.Cookies(i)->ClientCookie()) + ";";
  EXPECT_EQ(all, "a=1;b=2;c=x;d=4;e=5;");
  EXPECT_EQ(cookies.Cookies(0)->Domain(), u"");
  cookies.Clear();
  EXPECT_EQ(cookies.Count(), 0);
}

TEST(CookieManagerEvents, CreateAndDestroy) {
  TIdCookies* created = nullptr;
  TIdCookies* destroyed = nullptr;
  int remaining = -1;
  // Outlives the manager, whose destructor reads the clock.
  TIdManualClock clock(0, DateTimeToUnix(LocalToUTC(EncodeDate(2024, 1, 1))) * 1000);
  {
    TIdCookieManager manager(nullptr, [&created](TIdCookieManager*, TIdCookies* ACookies) { created = ACookies; });
    manager.AddServerCookie(u"short=1; Max-Age=60", TIdURI(u"http://h.com/"));
    manager.AddServerCookie(u"new=1", TIdURI(u"http://h.com/"));
    clock.Advance(61 * 1000);
    manager.SetOnDestroy([&](TIdCookieManager*, TIdCookies* ACookies) {
      destroyed = ACookies;
      remaining = ACookies->Count();
    });
    EXPECT_EQ(created, &manager.CookieCollection());
  }
  EXPECT_EQ(destroyed, created);
  EXPECT_EQ(remaining, 1);
}

// Several threads storing and generating on one store. Run under
// ThreadSanitizer to check the locking.
TEST(CookieConcurrency, ThreadsAddAndGenerate) {
  TIdCookieManager manager;
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  constexpr int kNames = 10;
  std::atomic<int> badHeaders{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&manager, &badHeaders, t] {
      const TIdURI url(u"http://www.example.com/dir/page");
      for (int i = 0; i < kRounds; ++i) {
        const String name = u"t" + IntToStr(t) + u"n" + IntToStr(i % kNames);
        manager.AddServerCookie(name + u"=" + IntToStr(i) + u"; Path=/dir", url);
        if (i % 7 == 0) manager.AddServerCookie(u"gone=1; Max-Age=0", url);
        TIdHeaderList headers(TIdHeaderQuotingType::QuoteHTTP);
        manager.GenerateClientCookies(url, false, headers);
        if (headers.Count() < 1 || !TextHasPrefix(headers[0], u"Cookie: t")) ++badHeaders;
        if (i % 50 == 0) {
          TIdCookieManager copy;
          copy.AddCookies(manager);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(badHeaders.load(), 0);
  EXPECT_EQ(manager.CookieCollection().Count(), kThreads * kNames);
}

}  // namespace
}  // namespace vextor
