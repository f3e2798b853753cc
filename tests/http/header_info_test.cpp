/*
 * Checks how the HTTP header objects turn properties into header lines and header lines back into
 * properties. The writing tests set properties, call WriteHeaders and look at RawHeaders; the
 * reading tests fill RawHeaders, call ReadHeaders and look at the properties. Tests whose result
 * depends on the current time run under a manual clock set to a fixed moment. The rest cover byte
 * ranges, what Clear and Assign touch and leave alone, and when the proxy settings make, keep or
 * free their authentication object.
 */
#include "http/header_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "http/authentication.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "text/dates.h"

namespace vextor {
namespace {

// A scheme object with a fixed answer.
class TFixedAuthentication : public TIdAuthentication {
 public:
  // The value is returned unchanged by Authentication(), so a test can tell from the written
  // header that this object was asked, and an empty value stands for a scheme with nothing to
  // send.
  explicit TFixedAuthentication(String AValue) : FValue(std::move(AValue)) {}
  String Authentication() override { return FValue; }

 protected:
  TIdAuthWhatsNext DecideNextStep() override { return TIdAuthWhatsNext::wnFail; }

 private:
  String FValue;
};

// Copies the list into a vector, which can be compared with an expected list in one step, order
// and count included.
std::vector<String> Lines(const TStrings& AList) {
  std::vector<String> lines;
  for (int i = 0; i < AList.Count(); ++i) lines.push_back(AList[i]);
  return lines;
}

// Leaves the values out, for tests where just the presence and order of the headers matter.
std::vector<String> Names(const TIdHeaderList& AList) {
  std::vector<String> names;
  for (int i = 0; i < AList.Count(); ++i) names.push_back(AList.Names(i));
  return names;
}

// A TDateTime counts days, with the time of day as the fraction, so adding 1 means the same time
// tomorrow. The value is local time; the function below converts it to UTC before counting
// milliseconds, which keeps the tests independent of the machine's time zone.
constexpr TDateTime kFixedNow = 45000.5;  // 15 March 2023, noon
// The process clock's wall time at which Now() is kFixedNow.
std::int64_t FixedNowWallMSecs() { return std::llround((LocalToUTC(kFixedNow) - kUnixDateDelta) * kMSecsPerDay); }

// A response that has read the given header lines.
std::unique_ptr<TIdResponseHeaderInfo> ReadResponse(std::initializer_list<const char16_t*> ALines) {
  auto response = std::make_unique<TIdResponseHeaderInfo>();
  // The clock is not passed to anything: it takes effect by being alive. It must therefore be made
  // before ReadHeaders, which uses the current time when there is no Date line and for an Expires
  // given in seconds.
  const TIdManualClock clock(0, FixedNowWallMSecs());
  for (const char16_t* line : ALines) response->RawHeaders().Add(line);
  response->ReadHeaders();
  return response;
}

// ---------------------------------------------------------------- writing

TEST(RequestHeaders, NewRequestWritesAcceptAndUserAgentOnly) {
  // Nothing is set here, so both lines come from the defaults of a new request. Properties that
  // are empty or unset, such as the host or a length of -1, write no line.
  TIdRequestHeaderInfo request;
  request.WriteHeaders();
  EXPECT_EQ(Lines(request.RawHeaders()),
            (std::vector<String>{u"Accept: text/html, */*", u"User-Agent: Mozilla/3.0 (compatible; Vextor Library)"}));
}

TEST(RequestHeaders, EveryHeaderInItsFixedOrder) {
  TIdRequestHeaderInfo request;
  request.SetConnection(u"keep-alive");
  request.SetContentVersion(u"1.0");
  request.SetContentDisposition(u"inline");
  request.SetContentEncoding(u"gzip");
  request.SetContentLanguage(u"en");
  request.SetContentType(u"text/plain");
  request.SetContentLength(10);
  request.SetCacheControl(u"no-cache");
  request.SetDate(kFixedNow);
  request.SetETag(u"\"v1\"");
  request.SetExpires(kFixedNow + 1);
  request.SetPragma(u"no-cache");
  request.SetTransferEncoding(u"chunked");
  // Custom lines take their place after Transfer-Encoding, the last of the general headers, and
  // before Proxy-Connection, the first of those that belong to a request.
  request.CustomHeaders().Add(u"X-Custom: 1");
  request.SetProxyConnection(u"keep-alive");
  request.SetHost(u"example.com");
  request.SetAcceptCharSet(u"utf-8");
  request.SetAcceptEncoding(u"identity");
  request.SetAcceptLanguage(u"en");
  request.SetFrom(u"me@example.com");
  request.SetReferer(u"http://example.com/");
  request.SetRange(u"bytes=0-99");
  // On a request this property is written as If-Modified-Since; a response writes the same
  // property as Last-Modified.
  request.SetLastModified(kFixedNow - 1);
  // The request takes ownership of the scheme object through the unique_ptr and asks it for the
  // Authorization value when the headers are written.
  request.SetAuthentication(std::make_unique<TFixedAuthentication>(u"Fixed token"));
  request.SetMethodOverride(u"PUT");
  request.WriteHeaders();

  // Accept and User-Agent were not set above and appear with their default values. The whole list
  // is compared, so a new header in WriteHeaders, or a moved one, has to be entered here at its
  // place.
  EXPECT_EQ(Names(request.RawHeaders()), (std::vector<String>{u"Connection",
                                                              u"Content-Version",
                                                              u"Content-Disposition",
                                                              u"Content-Encoding",
                                                              u"Content-Language",
                                                              u"Content-Type",
                                                              u"Content-Length",
                                                              u"Cache-control",
                                                              u"Date",
                                                              u"ETag",
                                                              u"Expires",
                                                              u"Pragma",
                                                              u"Transfer-Encoding",
                                                              u"X-Custom",
                                                              u"Proxy-Connection",
                                                              u"Host",
                                                              u"Accept",
                                                              u"Accept-Charset",
                                                              u"Accept-Encoding",
                                                              u"Accept-Language",
                                                              u"From",
                                                              u"Referer",
                                                              u"User-Agent",
                                                              u"Range",
                                                              u"If-Modified-Since",
                                                              u"Authorization",
                                                              u"X-HTTP-Method-Override"}));
  const TIdHeaderList& raw = request.RawHeaders();
  // No charset was set, yet a text type is written with ISO-8859-1. Types outside text/ get no
  // such parameter, as the application/json case further down shows.
  EXPECT_EQ(raw.Values(u"Content-Type"), u"text/plain; charset=ISO-8859-1");
  EXPECT_EQ(raw.Values(u"Date"), LocalTimeToHttpDate(kFixedNow));
  EXPECT_EQ(raw.Values(u"If-Modified-Since"), LocalTimeToHttpDate(kFixedNow - 1));
  EXPECT_EQ(raw.Values(u"Range"), u"bytes=0-99");
  EXPECT_EQ(raw.Values(u"Authorization"), u"Fixed token");
}

TEST(RequestHeaders, ContentLengthZeroIsWrittenMinusOneIsNot) {
  struct TCase {
    std::int64_t Length;
    const char16_t* Expected;  // null: no header
  };
  // Zero is a real length, that of an empty body, and must be written; -1 means that the length is
  // not known. The last value does not fit in 32 bits and shows that the length stays 64 bits wide
  // up to the written text.
  for (const TCase& c : {TCase{0, u"0"}, TCase{-1, nullptr}, TCase{123456789012LL, u"123456789012"}}) {
    TIdRequestHeaderInfo request;
    request.SetContentLength(c.Length);
    EXPECT_EQ(request.HasContentLength(), c.Length >= 0);
    request.WriteHeaders();
    if (c.Expected == nullptr) {
      EXPECT_EQ(request.RawHeaders().IndexOfName(u"Content-Length"), -1) << c.Length;
    } else {
      EXPECT_EQ(request.RawHeaders().Values(u"Content-Length"), c.Expected);
    }
  }
}

TEST(RequestHeaders, CustomLinesFollowTheContentHeadersAndYieldToProperties) {
  TIdRequestHeaderInfo request;
  request.SetContentType(u"application/json");
  // This name is also a property with a value, so the property's text replaces the custom one, but
  // on the line where the custom header stood. That is why User-Agent comes before X-Test below,
  // while Accept, which has no custom line, is added at the end.
  request.CustomHeaders().Add(u"User-Agent: probe");
  request.CustomHeaders().Add(u"X-Test: 1");
  // The Referer property is empty, and an empty property does not remove or blank a custom line of
  // the same name.
  request.CustomHeaders().Add(u"Referer: kept while the property is empty");
  request.WriteHeaders();
  EXPECT_EQ(
      Lines(request.RawHeaders()),
      (std::vector<String>{u"Content-Type: application/json", u"User-Agent: Mozilla/3.0 (compatible; Vextor Library)",
                           u"X-Test: 1", u"Referer: kept while the property is empty", u"Accept: text/html, */*"}));

  // Writing again starts afresh: nothing doubles.
  request.WriteHeaders();
  EXPECT_EQ(request.RawHeaders().Count(), 5);
}

TEST(RequestHeaders, ContentTypeCharsetIsWrittenAsAParameter) {
  TIdRequestHeaderInfo request;
  request.SetContentType(u"application/xml");
  request.SetCharSet(u"utf-8");
  request.WriteHeaders();
  EXPECT_EQ(request.RawHeaders().Values(u"Content-Type"), u"application/xml; charset=utf-8");

  // Emptying the charset drops the whole parameter, not just its value, so no bare "charset=" is
  // left behind.
  request.SetCharSet(u"");
  request.WriteHeaders();
  EXPECT_EQ(request.RawHeaders().Values(u"Content-Type"), u"application/xml");
}

// Every text the caller sets is checked under the name it is written with;
// a value that is written is never passed over.
TEST(RequestHeaders, LineBreaksAreFoundUnderTheWrittenName) {
  using TSet = void (*)(TIdRequestHeaderInfo&);
  // A row pairs one setter call with the header name that the check must report. The lambdas
  // capture nothing, which lets them convert to the plain function pointer TSet.
  struct TCase {
    TSet Set;
    const char16_t* Name;  // "" when nothing holds a line break
  };
  const TCase cases[] = {
      {[](TIdRequestHeaderInfo&) {}, u""},
      {[](TIdRequestHeaderInfo& A) { A.SetDate(kFixedNow); }, u""},  // made values hold none
      {[](TIdRequestHeaderInfo& A) { A.SetConnection(u"a\r\nX: 1"); }, u"Connection"},
      {[](TIdRequestHeaderInfo& A) { A.SetContentVersion(u"a\n"); }, u"Content-Version"},
      {[](TIdRequestHeaderInfo& A) { A.SetContentDisposition(u"a\r"); }, u"Content-Disposition"},
      {[](TIdRequestHeaderInfo& A) { A.SetContentEncoding(u"a\n"); }, u"Content-Encoding"},
      {[](TIdRequestHeaderInfo& A) { A.SetContentLanguage(u"a\n"); }, u"Content-Language"},
      {[](TIdRequestHeaderInfo& A) { A.SetContentType(u"text/plain\r\nX: 1"); }, u"Content-Type"},
      {[](TIdRequestHeaderInfo& A) {
         // The charset has its own property but is written as a parameter of Content-Type, so a
         // line break in it is reported under that name.
         A.SetContentType(u"text/plain");
         A.SetCharSet(u"utf-8\r\nX: 1");
       },
       u"Content-Type"},
      {[](TIdRequestHeaderInfo& A) { A.SetCacheControl(u"a\n"); }, u"Cache-control"},
      {[](TIdRequestHeaderInfo& A) { A.SetETag(u"a\n"); }, u"ETag"},
      {[](TIdRequestHeaderInfo& A) { A.SetPragma(u"a\n"); }, u"Pragma"},
      {[](TIdRequestHeaderInfo& A) { A.SetTransferEncoding(u"a\n"); }, u"Transfer-Encoding"},
      {[](TIdRequestHeaderInfo& A) { A.CustomHeaders().Add(u"X-Custom: a\r\nX: 1"); }, u"X-Custom"},
      {[](TIdRequestHeaderInfo& A) { A.SetProxyConnection(u"a\n"); }, u"Proxy-Connection"},
      {[](TIdRequestHeaderInfo& A) { A.SetHost(u"a\n"); }, u"Host"},
      {[](TIdRequestHeaderInfo& A) { A.SetAccept(u"a\n"); }, u"Accept"},
      {[](TIdRequestHeaderInfo& A) { A.SetAcceptCharSet(u"a\n"); }, u"Accept-Charset"},
      {[](TIdRequestHeaderInfo& A) { A.SetAcceptEncoding(u"a\n"); }, u"Accept-Encoding"},
      {[](TIdRequestHeaderInfo& A) { A.SetAcceptLanguage(u"a\n"); }, u"Accept-Language"},
      {[](TIdRequestHeaderInfo& A) { A.SetFrom(u"a\n"); }, u"From"},
      {[](TIdRequestHeaderInfo& A) { A.SetReferer(u"a\n"); }, u"Referer"},
      {[](TIdRequestHeaderInfo& A) { A.SetUserAgent(u"a\r\nX: 1"); }, u"User-Agent"},
      {[](TIdRequestHeaderInfo& A) { A.SetRange(u"by\r\ntes=0-1"); }, u"Range"},
      {[](TIdRequestHeaderInfo& A) { A.SetMethodOverride(u"PUT\n"); }, u"X-HTTP-Method-Override"},
  };
  for (const TCase& c : cases) {
    TIdRequestHeaderInfo request;
    c.Set(request);
    // HeaderWithLineBreak gives the name of the header whose text holds a CR or LF, or an empty
    // string if there is none. A lone "\r" or "\n" counts as well as the pair.
    EXPECT_EQ(request.HeaderWithLineBreak(), c.Name) << StringToUtf8(c.Name);
    if (*c.Name == u'\0') continue;
    request.WriteHeaders();
    // This ties the check to the writer: the reported name must be one that WriteHeaders really
    // uses. If a header were renamed in one of the two places, its row would fail here.
    EXPECT_GE(request.RawHeaders().IndexOfName(c.Name), 0) << StringToUtf8(c.Name) << " is a header that is written";
  }
}

TEST(RequestHeaders, AuthorizationFromTheSchemeObjectOrBasicByDefault) {
  TIdRequestHeaderInfo request;
  request.SetAuthentication(std::make_unique<TFixedAuthentication>(u""));
  request.WriteHeaders();
  EXPECT_EQ(request.RawHeaders().IndexOfName(u"Authorization"), -1) << "an empty value writes no header";

  TIdRequestHeaderInfo basic;
  // Name and password alone do not lead to an Authorization header; the flag set further down is
  // what allows WriteHeaders to make a Basic object from them.
  basic.SetUsername(u"user");
  basic.SetPassword(u"pass");
  basic.WriteHeaders();
  EXPECT_EQ(basic.Authentication(), nullptr) << "no scheme object without BasicAuthentication";

  basic.SetBasicAuthentication(true);
  basic.WriteHeaders();
  // The pointer is kept to compare it after the next write. The header is checked against the
  // object's own answer, so the test does not repeat the Basic encoding.
  TIdAuthentication* made = basic.Authentication();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Username(), u"user");
  EXPECT_EQ(made->Password(), u"pass");
  EXPECT_EQ(basic.RawHeaders().Values(u"Authorization"), made->Authentication());

  // A second write must reuse the object, since a fresh one would lose whatever state the first
  // had gathered.
  basic.WriteHeaders();
  EXPECT_EQ(basic.Authentication(), made) << "an existing scheme object is kept";
}

TEST(ResponseHeaders, ContentRangeAcceptRangesAndLastModified) {
  TIdResponseHeaderInfo response;
  // A new response starts with the type text/html. It is emptied here so that no Content-Type line
  // shows up in the list compared below.
  response.SetContentType(u"");
  response.SetContentRangeStart(0);
  // The end position is inclusive, so 0-99 covers the first 100 of the 1000 units.
  response.SetContentRangeEnd(99);
  response.SetContentRangeInstanceLength(1000);
  response.SetAcceptRanges(u"bytes");
  response.SetLastModified(kFixedNow);
  response.WriteHeaders();
  EXPECT_EQ(Lines(response.RawHeaders()),
            (std::vector<String>{u"Content-Range: bytes 0-99/1000", u"Accept-Ranges: bytes",
                                 u"Last-Modified: " + LocalTimeToHttpDate(kFixedNow)}));

  // Without an end there is no complete range to name, so "*" takes its place even though the
  // start is still 0. The instance length is written as before, now under the new units.
  response.SetContentRangeEnd(-1);
  response.SetContentRangeUnits(u"items");
  response.WriteHeaders();
  EXPECT_EQ(response.RawHeaders().Values(u"Content-Range"), u"items */1000");
}

// ---------------------------------------------------------------- content type

TEST(EntityHeaders, ContentTypeAndCharSetFromTheHeader) {
  struct TCase {
    const char16_t* Header;  // null: no Content-Type header
    const char16_t* ContentType;
    const char16_t* CharSet;
  };
  // The charset is taken from the parameter if there is one, without its quotes, and the other
  // parameters stay with the type. Otherwise the type decides: XML under text/ means us-ascii,
  // also with a "+XML" suffix in capitals, and other text types mean ISO-8859-1. Types outside
  // text/ leave the charset as it was. Without a Content-Type line both properties end up empty,
  // not at the defaults of a new response.
  const TCase cases[] = {
      {u"text/html", u"text/html", u"ISO-8859-1"},
      {u"text/xml", u"text/xml", u"us-ascii"},
      {u"text/xml-external-parsed-entity", u"text/xml-external-parsed-entity", u"us-ascii"},
      {u"text/atom+XML", u"text/atom+XML", u"us-ascii"},
      {u"text/plain", u"text/plain", u"ISO-8859-1"},
      // Not a text type: the response's default charset stays.
      {u"application/rss+xml", u"application/rss+xml", u"ISO-8859-1"},
      {u"image/png", u"image/png", u"ISO-8859-1"},
      {u"Text/HTML; Charset=UTF-8", u"Text/HTML", u"UTF-8"},
      {u"text/html; charset=utf-8; level=1", u"text/html; level=1", u"utf-8"},
      {u"text/html; charset=\"koi8-r\"", u"text/html", u"koi8-r"},
      {u"application/json; charset=utf-16", u"application/json", u"utf-16"},
      {nullptr, u"", u""},
  };
  for (const TCase& c : cases) {
    TIdResponseHeaderInfo response;
    // A null row adds no line at all, which differs from a Content-Type line with an empty value.
    if (c.Header != nullptr) response.RawHeaders().Add(String(u"Content-Type: ") + c.Header);
    response.ReadHeaders();
    const String label = c.Header == nullptr ? String(u"(none)") : String(c.Header);
    EXPECT_EQ(response.ContentType(), c.ContentType) << StringToUtf8(label);
    EXPECT_EQ(response.CharSet(), c.CharSet) << StringToUtf8(label);
  }
}

TEST(EntityHeaders, CharSetCarriesOverARedirectChainOnlyForNonTextTypes) {
  // One response object reads several header blocks in turn, as it does when a client follows
  // redirects.
  TIdResponseHeaderInfo response;
  response.RawHeaders().Add(u"Content-Type: text/html; charset=utf-8");
  response.ReadHeaders();
  // The raw lines have to be cleared between blocks; otherwise the old Content-Type line would
  // still stand before the new one.
  response.RawHeaders().Clear();
  response.RawHeaders().Add(u"Content-Type: application/octet-stream");
  response.ReadHeaders();
  EXPECT_EQ(response.ContentType(), u"application/octet-stream");
  // The second block names no charset and its type is not text, so the utf-8 of the first block is
  // still in place.
  EXPECT_EQ(response.CharSet(), u"utf-8");

  response.RawHeaders().Clear();
  response.RawHeaders().Add(u"Content-Type: text/plain");
  response.ReadHeaders();
  // A text type without a parameter does set a charset, so the carried-over utf-8 gives way to the
  // default for text/plain.
  EXPECT_EQ(response.CharSet(), u"ISO-8859-1");
}

// ---------------------------------------------------------------- reading

TEST(EntityHeaders, ContentLengthFromTheHeader) {
  struct TCase {
    const char16_t* Line;
    std::int64_t Length;
  };
  // The whole value has to be a number, apart from blanks around it: "12abc" is not read as 12.
  // The largest signed 64-bit number is still accepted, and one that does not fit gives -1 and is
  // not wrapped or cut down. A bad value thus looks the same as a missing header.
  const TCase cases[] = {
      {u"Content-Length: 42", 42},
      {u"Content-Length:  42 ", 42},
      {u"Content-Length: 0", 0},
      {u"Content-Length: 9223372036854775807", INT64_MAX},
      {u"Content-Length: abc", -1},
      {u"Content-Length: 12abc", -1},
      {u"Content-Length: 99999999999999999999", -1},  // overflows
      {u"Content-Length:", -1},
      {u"X-Other: 1", -1},
  };
  for (const TCase& c : cases) {
    auto response = ReadResponse({c.Line});
    EXPECT_EQ(response->ContentLength(), c.Length) << StringToUtf8(c.Line);
    // The flag follows the parsed length, so a Content-Length line that cannot be read counts as
    // no length.
    EXPECT_EQ(response->HasContentLength(), c.Length >= 0) << StringToUtf8(c.Line);
  }
}

TEST(EntityHeaders, ContentRangeFromTheHeader) {
  struct TCase {
    const char16_t* Line;
    const char16_t* Units;
    std::int64_t Start, End, Instance;
  };
  // A "*" on either side of the slash leaves -1 in the fields it stands for. Text with no blank in
  // it, such as "garbage", is taken as the units alone and gives no positions.
  const TCase cases[] = {
      {u"Content-Range: bytes 0-99/1000", u"bytes", 0, 99, 1000},
      {u"Content-Range: bytes */1000", u"bytes", -1, -1, 1000},
      {u"Content-Range: bytes 5-9/*", u"bytes", 5, 9, -1},
      {u"Content-Range: garbage", u"garbage", -1, -1, -1},
      {u"X-Other: 1", u"", -1, -1, -1},
  };
  for (const TCase& c : cases) {
    auto response = ReadResponse({c.Line});
    EXPECT_EQ(response->ContentRangeUnits(), c.Units) << StringToUtf8(c.Line);
    EXPECT_EQ(response->ContentRangeStart(), c.Start) << StringToUtf8(c.Line);
    EXPECT_EQ(response->ContentRangeEnd(), c.End) << StringToUtf8(c.Line);
    EXPECT_EQ(response->ContentRangeInstanceLength(), c.Instance) << StringToUtf8(c.Line);
  }
}

TEST(EntityHeaders, DateAndExpiresWithTheirFallbacks) {
  const String httpDate = u"Sun, 06 Nov 1994 08:49:37 GMT";
  // The expected value is made with the same conversion to local time, so the rows hold in
  // whatever time zone the test runs.
  const TDateTime parsed = InternetDateToLocal(httpDate);
  // Zero is also the result for a date that cannot be read, so without this check a failed
  // conversion would let the rows below prove nothing.
  ASSERT_GT(parsed, 0);
  struct TCase {
    std::vector<String> Lines;
    TDateTime Date, Expires;
  };
  // A missing Date and a bad one differ: the first gives the time of reading, the second 0. A
  // number in Expires counts seconds from the time of reading, so 3600 adds 3600 / 86400 = 1/24 of
  // a day, and 0 means that very moment. A negative number or unreadable text leaves 0, the same
  // as no Expires line.
  const TCase cases[] = {
      {{}, kFixedNow, 0},  // no Date: the time of reading
      {{u"Date: " + httpDate}, parsed, 0},
      {{u"Date: not a date"}, 0, 0},
      {{u"Expires: 0"}, kFixedNow, kFixedNow},
      {{u"Expires: 3600"}, kFixedNow, kFixedNow + 3600 / kSecsPerDay},
      {{u"Expires: -1"}, kFixedNow, 0},
      {{u"Expires: garbage"}, kFixedNow, 0},
      {{u"Expires: " + httpDate}, kFixedNow, parsed},
  };
  for (const TCase& c : cases) {
    TIdResponseHeaderInfo response;
    const TIdManualClock clock(0, FixedNowWallMSecs());
    for (const String& line : c.Lines) response.RawHeaders().Add(line);
    response.ReadHeaders();
    const std::string label = c.Lines.empty() ? "(none)" : StringToUtf8(c.Lines[0]);
    // The times pass through milliseconds and a time zone conversion, so they are compared as
    // doubles with a small rounding tolerance and not bit for bit.
    EXPECT_DOUBLE_EQ(response.Date(), c.Date) << label;
    EXPECT_DOUBLE_EQ(response.Expires(), c.Expires) << label;
  }
}

TEST(ResponseHeaders, EveryChallengeLineInOrder) {
  // The two WWW-Authenticate lines differ in case and are not adjacent, yet both must be found, in
  // the order they came. Each line stays one entry: the comma inside the Digest challenge does not
  // split it.
  auto response =
      ReadResponse({u"WWW-Authenticate: Basic realm=\"a\"", u"Server: test",
                    u"www-authenticate: Digest realm=\"b\", nonce=\"n\"", u"Proxy-Authenticate: Basic realm=\"p\"",
                    u"Location: /next", u"Proxy-Connection: close", u"Accept-Ranges: none"});
  EXPECT_EQ(Lines(response->WWWAuthenticate()),
            (std::vector<String>{u"Basic realm=\"a\"", u"Digest realm=\"b\", nonce=\"n\""}));
  EXPECT_EQ(Lines(response->ProxyAuthenticate()), (std::vector<String>{u"Basic realm=\"p\""}));
  EXPECT_EQ(response->Location(), u"/next");
  EXPECT_EQ(response->Server(), u"test");
  EXPECT_EQ(response->ProxyConnection(), u"close");
  EXPECT_EQ(response->AcceptRanges(), u"none");

  // The next header block replaces the challenges.
  response->RawHeaders().Clear();
  // With no lines left to read, both challenge lists must become empty. A client that reuses the
  // response would otherwise answer a challenge from an earlier reply.
  response->ReadHeaders();
  EXPECT_EQ(response->WWWAuthenticate().Count(), 0);
  EXPECT_EQ(response->ProxyAuthenticate().Count(), 0);
}

TEST(RequestHeaders, ReadHeadersOnTheServerSide) {
  TIdRequestHeaderInfo request;
  for (const char16_t* line : {u"Host: example.com", u"Accept: */*", u"User-Agent: probe", u"Range: bytes=1-2",
                               u"X-HTTP-Method-Override: DELETE", u"Referer: http://a/"}) {
    request.RawHeaders().Add(line);
  }
  // A request can be read as well as written: the same properties that WriteHeaders turns into
  // lines are filled from them here, and a header that is absent, such as From, reads as empty
  // text.
  request.ReadHeaders();
  EXPECT_EQ(request.Host(), u"example.com");
  EXPECT_EQ(request.Accept(), u"*/*");
  EXPECT_EQ(request.UserAgent(), u"probe");
  EXPECT_EQ(request.Range(), u"bytes=1-2");
  EXPECT_EQ(request.MethodOverride(), u"DELETE");
  EXPECT_EQ(request.Referer(), u"http://a/");
  EXPECT_EQ(request.From(), u"");
}

// ---------------------------------------------------------------- ranges

TEST(RequestHeaders, RangeAsTextBothWays) {
  struct TCase {
    const char16_t* Written;
    const char16_t* Read;
  };
  // SetRange parses the text into items and Range() builds it anew, so the two can differ. In "
  // bytes = 1-2 , , 3-4 " the leading blanks go, the units run up to "=" and keep the blank before
  // it, the empty piece between the commas is dropped, and the rest is joined as "1-2,3-4". Text
  // without "=" is all ranges, so "500-" gets the units "bytes".
  const TCase cases[] = {
      {u"bytes=0-99", u"bytes=0-99"},
      {u"500-", u"bytes=500-"},
      {u"", u""},
      {u"bytes=0-99,500-,-20", u"bytes=0-99,500-,-20"},
      {u"  bytes = 1-2 , , 3-4 ", u"bytes =1-2,3-4"},  // units kept as written, pieces trimmed
      {u"=7-8", u"bytes=7-8"},                         // empty units become "bytes"
      {u"items=5", u"items=5-"},                       // no "-": the text is the start
      {u"bytes=x-y", u""},                             // nothing usable
      {u"bytes=-20 trailing", u"bytes=-20"},           // the end stops at a space
  };
  for (const TCase& c : cases) {
    TIdRequestHeaderInfo request;
    request.SetRange(c.Written);
    EXPECT_EQ(request.Range(), c.Read) << StringToUtf8(c.Written);
    request.WriteHeaders();
    // The written header must match what Range() returns, not the text that was set.
    EXPECT_EQ(request.RawHeaders().Values(u"Range"), c.Read) << StringToUtf8(c.Written);
  }
}

TEST(RequestHeaders, RangeItems) {
  TIdRequestHeaderInfo request;
  request.SetRange(u"bytes=0-99,500-,-20");
  const TIdEntityRanges& ranges = request.Ranges();
  ASSERT_EQ(ranges.Count(), 3);
  // The three items show the three forms: "0-99" has both ends, "500-" has no end and gives -1
  // there, and "-20" asks for the last 20 units, so it has no start and keeps 20 as its suffix
  // length.
  EXPECT_EQ(ranges.Items(0).StartPos(), 0);
  EXPECT_EQ(ranges.Items(0).EndPos(), 99);
  EXPECT_EQ(ranges.Items(1).StartPos(), 500);
  EXPECT_EQ(ranges.Items(1).EndPos(), -1);
  EXPECT_EQ(ranges.Items(2).StartPos(), -1);
  EXPECT_EQ(ranges.Items(2).SuffixLength(), 20);

  // Units made of blanks alone count as empty and fall back to "bytes", as they do when a range
  // text begins with "=".
  request.Ranges().SetUnits(u"  ");
  EXPECT_EQ(request.Ranges().Units(), u"bytes");
}

// ---------------------------------------------------------------- defaults and copies

TEST(HeaderDefaults, ClearResetsWhatItOwnsAndKeepsTheRest) {
  TIdRequestHeaderInfo request;
  request.SetHost(u"example.com");
  request.SetUsername(u"user");
  request.SetPragma(u"no-cache");
  request.SetTransferEncoding(u"chunked");
  request.CustomHeaders().Add(u"X-Keep: 1");
  request.SetAccept(u"*/*");
  request.SetUserAgent(u"other");
  request.SetRange(u"bytes=1-2");
  request.SetContentLength(5);
  request.SetContentType(u"text/plain");
  request.Clear();
  EXPECT_EQ(request.Accept(), u"text/html, */*");
  EXPECT_EQ(request.UserAgent(), u"Mozilla/3.0 (compatible; Vextor Library)");
  EXPECT_EQ(request.Range(), u"");
  // The length is back to -1 while the flag checked next keeps its value, so after Clear the flag
  // does not tell whether a length is known.
  EXPECT_EQ(request.ContentLength(), -1);
  EXPECT_TRUE(request.HasContentLength()) << "Clear leaves HasContentLength alone";
  EXPECT_EQ(request.ContentType(), u"");
  EXPECT_EQ(request.CharSet(), u"");
  EXPECT_EQ(request.Host(), u"example.com");
  EXPECT_EQ(request.Username(), u"user");
  EXPECT_EQ(request.Pragma(), u"no-cache");
  EXPECT_EQ(request.TransferEncoding(), u"chunked");
  EXPECT_EQ(request.CustomHeaders().Count(), 1);

  TIdResponseHeaderInfo response;
  // A new response starts with a type and charset, unlike a cleared request, whose type and
  // charset are both empty.
  EXPECT_EQ(response.ContentType(), u"text/html");
  EXPECT_EQ(response.CharSet(), u"ISO-8859-1");
  EXPECT_EQ(response.ContentLength(), -1);
  EXPECT_FALSE(response.HasContentLength());
}

TEST(HeaderCopies, AssignCopiesExactlyTheListedFields) {
  TIdResponseHeaderInfo source;
  source.RawHeaders().Add(u"X-Raw: 1");
  // The setter splits its argument: the parameter goes to the charset property and the type is
  // kept without it, as the checks on the copy show.
  source.SetContentType(u"text/plain; charset=utf-8");
  source.SetContentLength(7);
  source.SetConnection(u"close");
  source.SetPragma(u"no-cache");
  source.SetTransferEncoding(u"chunked");
  source.CustomHeaders().Add(u"X-Custom: 1");
  source.SetETag(u"e");
  source.SetDate(kFixedNow);

  TIdEntityHeaderInfo entity;
  // The target is the plain entity type, so this covers the fields shared by requests and
  // responses. The raw lines, type, charset, length, ETag and date are copied.
  entity.Assign(source);
  EXPECT_EQ(Lines(entity.RawHeaders()), (std::vector<String>{u"X-Raw: 1"}));
  EXPECT_EQ(entity.ContentType(), u"text/plain");
  EXPECT_EQ(entity.CharSet(), u"utf-8");
  EXPECT_EQ(entity.ContentLength(), 7);
  // The length of 7 was copied, but the flag is not among the copied fields and keeps the false of
  // a new object.
  EXPECT_FALSE(entity.HasContentLength());
  EXPECT_EQ(entity.ETag(), u"e");
  EXPECT_DOUBLE_EQ(entity.Date(), kFixedNow);
  // These were set in the source and must stay empty in the copy. Adding one of them to Assign
  // would change what callers find after a copy, and this is where it would show.
  EXPECT_EQ(entity.Connection(), u"");
  EXPECT_EQ(entity.Pragma(), u"");
  EXPECT_EQ(entity.TransferEncoding(), u"");
  EXPECT_EQ(entity.CustomHeaders().Count(), 0);

  TIdRequestHeaderInfo request;
  request.SetAccept(u"a");
  request.SetUsername(u"u");
  request.SetPassword(u"p");
  request.SetBasicAuthentication(true);
  request.SetRange(u"items=1-2");
  request.SetMethodOverride(u"PUT");
  // The host and the content type are set so that the checks at the end can prove that they are
  // left out. The other fields set above have to arrive in the copy.
  request.SetHost(u"not copied");
  request.SetContentType(u"text/plain");
  TIdRequestHeaderInfo copy;
  copy.Assign(request);
  EXPECT_EQ(copy.Accept(), u"a");
  EXPECT_EQ(copy.Username(), u"u");
  EXPECT_EQ(copy.Password(), u"p");
  EXPECT_TRUE(copy.BasicAuthentication());
  // The units travel with the ranges; a copy that took the positions alone would read "bytes=1-2".
  EXPECT_EQ(copy.Range(), u"items=1-2");
  EXPECT_EQ(copy.MethodOverride(), u"PUT");
  EXPECT_EQ(copy.Host(), u"");
  EXPECT_EQ(copy.ContentType(), u"") << "request to request copies no entity field";
}

// ---------------------------------------------------------------- proxy settings

TEST(ProxySettings, ChangingServerOrPortFreesTheSchemeObject) {
  TIdProxyConnectionInfo proxy;
  EXPECT_EQ(proxy.ProxyPort(), 0);
  proxy.SetProxyServer(u"proxy.example");
  proxy.SetProxyPort(3128);

  // A scheme object belongs to one proxy, told apart by server and port. Changing either frees it,
  // so an answer made for one proxy is not sent to another.
  proxy.SetAuthentication(std::make_unique<TFixedAuthentication>(u"x"));
  // Host names do not depend on case, so this is the same server and the object stays, but the
  // property still takes the new spelling.
  proxy.SetProxyServer(u"PROXY.example");
  EXPECT_NE(proxy.Authentication(), nullptr) << "same server ignoring case";
  EXPECT_EQ(proxy.ProxyServer(), u"PROXY.example");
  // Setting the port to the value it already has is no change and must keep the object.
  proxy.SetProxyPort(3128);
  EXPECT_NE(proxy.Authentication(), nullptr);

  proxy.SetProxyPort(8080);
  EXPECT_EQ(proxy.Authentication(), nullptr);
  // The port change freed the first object, so a new one is needed to see the effect of the server
  // name by itself.
  proxy.SetAuthentication(std::make_unique<TFixedAuthentication>(u"x"));
  proxy.SetProxyServer(u"other.example");
  EXPECT_EQ(proxy.Authentication(), nullptr);
}

TEST(ProxySettings, SetHeadersWritesProxyAuthorization) {
  TIdProxyConnectionInfo proxy;
  TIdHeaderList headers(TIdHeaderQuotingType::QuoteHTTP);
  // With neither a scheme object nor the Basic flag, SetHeaders adds no line and makes no object.
  proxy.SetHeaders(headers);
  EXPECT_EQ(headers.Count(), 0);
  EXPECT_EQ(proxy.Authentication(), nullptr);

  proxy.SetAuthentication(std::make_unique<TFixedAuthentication>(u"Fixed p"));
  proxy.SetHeaders(headers);
  EXPECT_EQ(Lines(headers), (std::vector<String>{u"Proxy-Authorization: Fixed p"}));

  TIdProxyConnectionInfo basic;
  basic.SetProxyUsername(u"pu");
  basic.SetProxyPassword(u"pp");
  basic.SetBasicAuthentication(true);
  TIdHeaderList basicHeaders(TIdHeaderQuotingType::QuoteHTTP);
  // With the Basic flag set and no object yet, SetHeaders makes one from the proxy's user name and
  // password, in the same way as WriteHeaders does for a request.
  basic.SetHeaders(basicHeaders);
  ASSERT_NE(basic.Authentication(), nullptr);
  EXPECT_EQ(basic.Authentication()->Username(), u"pu");
  EXPECT_EQ(basic.Authentication()->Password(), u"pp");
  EXPECT_EQ(basicHeaders.Values(u"Proxy-Authorization"), basic.Authentication()->Authentication());

  TIdProxyConnectionInfo copy;
  copy.Assign(basic);
  EXPECT_EQ(copy.ProxyUsername(), u"pu");
  EXPECT_EQ(copy.ProxyPassword(), u"pp");
  EXPECT_TRUE(copy.BasicAuthentication());
  // Assign takes over the settings but not the scheme object, so the copy starts without one and
  // has no share in the state of the original.
  EXPECT_EQ(copy.Authentication(), nullptr);
  copy.Clear();
  EXPECT_EQ(copy.ProxyUsername(), u"");
  EXPECT_EQ(copy.ProxyPassword(), u"");
}

}  // namespace
}  // namespace vextor
