#include "http/cookie_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "text/utils.h"

namespace vextor {
namespace {

std::string U8(StringView AText) { return StringToUtf8(AText); }

// A manager whose clock stands still until a test moves it.
class CookieStore : public ::testing::Test {
 protected:
  CookieStore() {
    FManager.CookieCollection().SetClock([this] { return FNow; });
  }

  void Advance(double ASeconds) { FNow += ASeconds / kSecsPerDay; }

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

  TDateTime FNow = EncodeDateTime(2024, 3, 1, 12, 0, 0, 0);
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
  EXPECT_EQ(FManager.CookieCollection().GetCookieByNameAndDomain(u"root", u"www.example.com")->LastAccessed(), FNow);
}

TEST_F(CookieStore, ReplacementKeepsCreationTime) {
  Set(u"a=old; Path=/");
  const TDateTime created = FNow;
  Advance(5);
  Set(u"b=1; Path=/");
  Advance(5);
  Set(u"A=new; Path=/");  // names compare ignoring case
  TIdCookies& cookies = FManager.CookieCollection();
  ASSERT_EQ(cookies.Count(), 2);
  EXPECT_EQ(cookies.GetCookieIndex(u"a"), 1);
  EXPECT_EQ(cookies.Cookies(1)->CreatedAt(), created);
  EXPECT_EQ(Header(u"http://www.example.com/"), "Cookie: A=new; b=1");
  // Another path is another cookie.
  Set(u"a=other; Path=/a");
  EXPECT_EQ(cookies.Count(), 3);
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
  Set(u"RENAMED=3; Path=/");
  EXPECT_EQ(Header(u"http://www.example.com/"), "Cookie: b=2; RENAMED=3");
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
  // Many distinct names, then each again: every one replaced, none doubled.
  for (int i = 0; i < 2000; ++i) Set((u"n" + IntToStr(i) + u"=1; Path=/").c_str());
  for (int i = 0; i < 2000; ++i) Set((u"N" + IntToStr(i) + u"=2; Path=/").c_str());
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
  TDateTime now = EncodeDate(2024, 1, 1);  // outlives the manager, whose destructor reads the clock
  {
    TIdCookieManager manager(nullptr, [&created](TIdCookieManager*, TIdCookies* ACookies) { created = ACookies; });
    manager.CookieCollection().SetClock([&now] { return now; });
    manager.AddServerCookie(u"short=1; Max-Age=60", TIdURI(u"http://h.com/"));
    manager.AddServerCookie(u"new=1", TIdURI(u"http://h.com/"));
    now += 61 / kSecsPerDay;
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
