#include "http/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "errors/exceptions.h"
#include "http/auth_digest.h"
#include "http/auth_ntlm.h"
#include "http/compressor.h"
#include "http/cookie_manager.h"
#include "http/response_reader.h"
#include "net/stack.h"
#include "net/tls_io_handler.h"
#include "platform/memory.h"
#include "platform/scope_exit.h"
#include "platform/streams.h"
#include "platform/string_list.h"
#include "tests/support/http_results.h"
#include "tests/support/memory_transport.h"
#include "tests/support/recording_server.h"
#include "tests/support/test_server.h"
#include "tests/support/text.h"
#include "tests/support/tls_client.h"
#include "tests/support/tls_server.h"
#include "text/base64.h"
#include "text/id_encodings.h"
#include "text/utils.h"

namespace vextor {
namespace {

using test::HeaderOf;
using test::LoopbackUrl;
using test::ProtocolError;
using test::Text;
using test::TRecorded;
using test::TRecordingServer;
using test::TScriptServer;
using test::TServerConn;
using test::Utf8;

constexpr char kUserAgent[] = "User-Agent: Mozilla/3.0 (compatible; Vextor Library)\r\n";

std::string RequestLine(const std::string& ARequest) { return ARequest.substr(0, ARequest.find("\r\n")); }

std::string Reply(const std::string& AStatus, const std::string& AHeaders, const std::string& ABody) {
  return "HTTP/1.1 " + AStatus + "\r\n" + AHeaders + "Content-Length: " + std::to_string(ABody.size()) + "\r\n\r\n" +
         ABody;
}

// "ClassName: message" of what AOperation raises; empty when nothing.
std::string Failure(const std::function<void()>& AOperation) {
  try {
    AOperation();
  } catch (const Exception& e) {
    return Utf8(e.ClassName()) + ": " + e.what();
  }
  return {};
}

// ------------------------------------------------------------ the wire form

TEST(HTTPClientWire, ConsoleRequestForABareHost) {
  TRecordingServer server({Reply("200 OK", "Content-Type: text/html\r\n", "<html>hi</html>")});
  TIdHTTP http;
  EXPECT_EQ(Utf8(http.Get(server.Url(""))), "<html>hi</html>");
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_EQ(http.RedirectCount(), 0);
  EXPECT_EQ(server.Request(0).Head,
            "GET / HTTP/1.1\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(server.Port()) +
                "\r\n"
                "Accept: text/html, */*\r\n"
                "Accept-Encoding: identity\r\n" +
                kUserAgent + "\r\n");
}

TEST(HTTPClientWire, TargetAndHostFromTheURL) {
  TRecordingServer server([](int, const TRecorded&) { return Reply("200 OK", "", "ok"); });
  const std::string port = std::to_string(server.Port());
  struct TCase {
    std::string Path;
    std::string Line;
    std::string Host;
  };
  const TCase cases[] = {
      {"/a/b.html?x=1&y=2", "GET /a/b.html?x=1&y=2 HTTP/1.1", ""},  // query kept
      {"/a/b.html#frag", "GET /a/b.html HTTP/1.1", ""},             // a fragment after the document is dropped
      // The fragment starts at the first "#" and never goes on the wire.
      {"/a/b.html?x=1#frag", "GET /a/b.html?x=1 HTTP/1.1", ""},
      {"/p#frag?x=1", "GET /p HTTP/1.1", ""},
      // What a target cannot hold is percent-encoded from its UTF-8 bytes.
      {"/with space/a b.html", "GET /with%20space/a%20b.html HTTP/1.1", ""},
      {"/caf\xC3\xA9?q=\xC3\xA9", "GET /caf%C3%A9?q=%C3%A9 HTTP/1.1", ""},
      {"/a\xE2\x82\xAC"
       "b/c",
       "GET /a%E2%82%ACb/c HTTP/1.1", ""},
      {"/a%20b/%C3%A9?x=%41", "GET /a%20b/%C3%A9?x=%41 HTTP/1.1", ""},
      {"/q?a=\"<>\\^`{|}", "GET /q?a=%22%3C%3E%5C%5E%60%7B%7C%7D HTTP/1.1", ""},
      {"/a\r\nX-Injected: 1\r\n\r\n", "GET /a%0D%0AX-Injected:%201%0D%0A%0D%0A HTTP/1.1", ""},
      {"/tab\there\x7f", "GET /tab%09here%7F HTTP/1.1", ""},
  };
  for (const TCase& c : cases) {
    TIdHTTP http;
    http.Get(server.Url(c.Path));
    const TRecorded request = server.Requests().back();
    EXPECT_EQ(RequestLine(request.Head), c.Line) << c.Path;
    EXPECT_EQ(HeaderOf(request.Head, "Host"), "127.0.0.1:" + port) << c.Path;
    EXPECT_EQ(HeaderOf(request.Head, "X-Injected"), "") << c.Path;
  }

  // The port is compared as text: a leading zero is sent as written.
  TIdHTTP http;
  http.Get(Text("http://127.0.0.1:0" + port + "/"));
  EXPECT_EQ(HeaderOf(server.Requests().back().Head, "Host"), "127.0.0.1:0" + port);
}

TEST(HTTPClientWire, HostThroughAProxyForDefaultPortsAndIPv6) {
  // The proxy receives the absolute-form target; the Host header follows
  // the URL's scheme and port rules.
  TRecordingServer proxy([](int, const TRecorded&) { return Reply("200 OK", "", "ok"); });
  struct TCase {
    const char16_t* Url;
    std::string Target;
    std::string Host;
  };
  const TCase cases[] = {
      {u"http://example.com/x", "http://example.com/x", "example.com"},
      {u"http://example.com:80/x", "http://example.com/x", "example.com"},
      {u"http://example.com:8080/x?q", "http://example.com:8080/x?q", "example.com:8080"},
      {u"http://[::1]:8080/x", "http://[::1]:8080/x", "[::1]:8080"},
      // The host follows the last "@"; an international name goes as its A-label.
      {u"http://u@evil.test@good.test/", "http://good.test/", "good.test"},
      {u"http://b\u00fccher.test/caf\u00e9#f", "http://xn--bcher-kva.test/caf%C3%A9", "xn--bcher-kva.test"},
  };
  for (const TCase& c : cases) {
    TIdHTTP http;
    http.ProxyParams().SetProxyServer(u"127.0.0.1");
    http.ProxyParams().SetProxyPort(proxy.Port());
    http.Get(c.Url);
    const TRecorded request = proxy.Requests().back();
    EXPECT_EQ(RequestLine(request.Head), "GET " + c.Target + " HTTP/1.1");
    EXPECT_EQ(HeaderOf(request.Head, "Host"), c.Host);
    EXPECT_EQ(HeaderOf(request.Head, "Proxy-Connection"), "");
  }
}

TEST(HTTPClientWire, BadHostsAndPortsAreRefusedBeforeAnythingIsSent) {
  TRecordingServer proxy([](int, const TRecorded&) { return Reply("200 OK", "", "ok"); });
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"http://a b.test/", "EIdURIInvalidHost: Invalid host name in URL: a b.test"},
      {u"http://h\u0001.test/", "EIdURIInvalidHost: Invalid host name in URL: h%01.test"},
      {u"http://good.test:107299/", "EIdURIInvalidPort: Invalid port in URL: 107299"},
      {u"http://good.test:-23773/", "EIdURIInvalidPort: Invalid port in URL: -23773"},
      {u"http://good.test:8o/", "EIdURIInvalidPort: Invalid port in URL: 8o"},
      {u"http://\u00fc\u0661a.test/",
       "EIdURIInvalidHost: International host name \xC3\xBC\xD9\xA1"
       "a.test has no ASCII form"},
  };
  for (const auto& c : cases) {
    TIdHTTP http;
    http.ProxyParams().SetProxyServer(u"127.0.0.1");
    http.ProxyParams().SetProxyPort(proxy.Port());
    const std::string failure = Failure([&] { http.Get(c.first); });
    EXPECT_TRUE(failure.starts_with(c.second)) << failure;
  }
  EXPECT_EQ(proxy.Connections(), 0);
}

TEST(HTTPClientWire, HTTP10AddsKeepAliveAndProxyCredentialsGoToTheProxy) {
  TRecordingServer server([](int, const TRecorded&) { return Reply("200 OK", "", "ok"); });
  TIdHTTP direct;
  direct.SetProtocolVersion(TIdHTTPProtocolVersion::pv1_0);
  direct.Get(server.Url("/plain"));
  EXPECT_EQ(RequestLine(server.Request(0).Head), "GET /plain HTTP/1.0");
  EXPECT_EQ(HeaderOf(server.Request(0).Head, "Connection"), "keep-alive");

  TIdHTTP proxied;
  proxied.SetProtocolVersion(TIdHTTPProtocolVersion::pv1_0);
  proxied.ProxyParams().SetProxyServer(u"127.0.0.1");
  proxied.ProxyParams().SetProxyPort(server.Port());
  proxied.ProxyParams().SetProxyUsername(u"proxyuser");
  proxied.ProxyParams().SetProxyPassword(u"proxypass");
  proxied.ProxyParams().SetBasicAuthentication(true);
  proxied.Get(u"http://origin.example/page");
  const std::string head = server.Request(1).Head;
  EXPECT_EQ(RequestLine(head), "GET http://origin.example/page HTTP/1.0");
  EXPECT_EQ(HeaderOf(head, "Proxy-Connection"), "keep-alive");
  EXPECT_EQ(HeaderOf(head, "Connection"), "");
  EXPECT_EQ(HeaderOf(head, "Proxy-Authorization"), "Basic cHJveHl1c2VyOnByb3h5cGFzcw==");
  EXPECT_EQ(HeaderOf(head, "Authorization"), "");
}

TEST(HTTPClientWire, OptionsStarAndTheHTTP11MethodRule) {
  TRecordingServer server([](int, const TRecorded&) { return Reply("200 OK", "", ""); });
  TIdHTTP http;
  http.Options(server.Url("/*"));
  EXPECT_EQ(RequestLine(server.Request(0).Head), "OPTIONS * HTTP/1.1");
  http.Delete(server.Url("/item"));
  EXPECT_EQ(RequestLine(server.Request(1).Head), "DELETE /item HTTP/1.1");

  TIdHTTP old;
  old.SetProtocolVersion(TIdHTTPProtocolVersion::pv1_0);
  for (const auto& operation : std::vector<std::function<void()>>{
           [&] { old.Delete(server.Url("/item")); },
           [&] { old.Options(server.Url("/*")); },
           [&] { old.Trace(server.Url("/")); },
       }) {
    EXPECT_EQ(Failure(operation), "EIdException: Request method requires HTTP version 1.1");
  }
  EXPECT_EQ(server.Requests().size(), 2U) << "nothing is sent";
}

TEST(HTTPClientWire, BodiesAreSentWholeAfterTheHeaderBlock) {
  TRecordingServer server([](int, const TRecorded& ARequest) { return Reply("200 OK", "", "got " + ARequest.Body); });
  TIdHTTP http;
  TMemoryStream source;
  source.WriteBuffer("hello", 5);
  source.SetPosition(3);  // the body starts at the first byte whatever the position
  EXPECT_EQ(Utf8(http.Post(server.Url("/post"), source)), "got hello");
  TRecorded request = server.Request(0);
  EXPECT_EQ(RequestLine(request.Head), "POST /post HTTP/1.0") << "POST sends HTTP/1.0 without hoKeepOrigProtocol";
  EXPECT_EQ(HeaderOf(request.Head, "Content-Length"), "5");
  EXPECT_EQ(request.Body, "hello");
  EXPECT_EQ(http.ProtocolVersion(), TIdHTTPProtocolVersion::pv1_1) << "the version comes back";

  http.SetHTTPOptions({TIdHTTPOption::hoKeepOrigProtocol});
  source.SetPosition(5);
  EXPECT_EQ(Utf8(http.Put(server.Url("/put"), source)), "got hello");
  request = server.Requests().back();
  EXPECT_EQ(RequestLine(request.Head), "PUT /put HTTP/1.1");
  EXPECT_EQ(request.Body, "hello");

  TStringList form;
  form.Add(u"name=John Smith");
  form.Add(u"city=K\u00f6ln & more");
  http.SetHTTPOptions({TIdHTTPOption::hoForceEncodeParams, TIdHTTPOption::hoKeepOrigProtocol});
  EXPECT_EQ(Utf8(http.Post(server.Url("/form"), form)), "got name=John+Smith&city=K%C3%B6ln+%26+more");
  request = server.Requests().back();
  EXPECT_EQ(HeaderOf(request.Head, "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(HeaderOf(request.Head, "Content-Length"), std::to_string(request.Body.size()));
}

TEST(HTTPClientWire, MultipartStreamNamesItsContentType) {
  class TForm : public TIdMultiPartFormDataStream {
   public:
    TForm() { FData.WriteBuffer(kBody.data(), static_cast<std::int64_t>(kBody.size())); }
    const std::string kBody = "--b\r\n\r\nx\r\n--b--\r\n";
    String RequestContentType() const override { return u"multipart/form-data; boundary=b"; }
    std::int64_t Read(void* ABuffer, std::int64_t ACount) override { return FData.Read(ABuffer, ACount); }
    std::int64_t Write(const void* ABuffer, std::int64_t ACount) override { return FData.Write(ABuffer, ACount); }
    std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override { return FData.Seek(AOffset, AOrigin); }
    void SetSize(std::int64_t ANewSize) override { FData.SetSize(ANewSize); }

   private:
    TMemoryStream FData;
  };
  TRecordingServer server({Reply("200 OK", "", "")});
  TIdHTTP http;
  TForm form;
  http.Post(server.Url("/upload"), form);
  const TRecorded request = server.Request(0);
  EXPECT_EQ(HeaderOf(request.Head, "Content-Type"), "multipart/form-data; boundary=b");
  EXPECT_EQ(request.Body, form.kBody);
}

TEST(HTTPClientWire, CallerHeaderValuesWithLineBreaksAreRefused) {
  TRecordingServer server({Reply("200 OK", "", "")});
  const std::vector<std::function<void(TIdHTTP&)>> settings = {
      [](TIdHTTP& AHttp) { AHttp.Request().SetUserAgent(u"agent\r\nX-Injected: 1"); },
      [](TIdHTTP& AHttp) { AHttp.Request().SetReferer(u"http://a/\nX-Injected: 1"); },
      [](TIdHTTP& AHttp) { AHttp.Request().CustomHeaders().Add(u"X-Custom: a\r\nX-Injected: 1"); },
      [](TIdHTTP& AHttp) { AHttp.Request().SetAccept(u"text/html\r"); },
  };
  for (const auto& set : settings) {
    TIdHTTP http;
    set(http);
    EXPECT_EQ(Failure([&] { http.Get(server.Url("/")); })
                  .rfind("EIdHTTPInvalidHeaderValue: Header value contains a "
                         "line break: ",
                         0),
              0U);
  }
  EXPECT_EQ(server.Connections(), 0) << "nothing is sent";
}

// RFC 9112 section 5.2: no field goes out folded, however long, whatever
// the header list's folding settings; a continuation line the caller wrote
// joins its field with one blank.
TEST(HTTPClientWire, EveryFieldGoesOutOnOneLine) {
  const std::string cookie = "c=" + std::string(4000, 'v');
  const std::string words = [] {
    std::string text;
    for (int i = 0; i < 400; ++i) text += "word" + std::to_string(i) + ", ";
    return text + "end";
  }();
  TRecordingServer server([](int, const TRecorded&) { return Reply("200 OK", "", ""); });
  TIdHTTP http;
  TIdCookieManager cookies;
  http.SetCookieManager(&cookies);
  cookies.AddServerCookie(Text(cookie + "; Path=/"), TIdURI(server.Url("/")));
  http.Request().CustomHeaders().Add(Text("X-Words: " + words));
  http.Request().CustomHeaders().Add(u"X-Folded: first");
  http.Request().CustomHeaders().Add(u"  \tsecond");
  http.Request().SetUserAgent(Text(words));
  for (const int foldLength : {1024, 20}) {
    http.Request().RawHeaders().SetFoldLength(foldLength);
    http.Get(server.Url("/"));
    const std::string head = server.Requests().back().Head;
    EXPECT_EQ(HeaderOf(head, "Cookie"), cookie);
    EXPECT_EQ(HeaderOf(head, "X-Words"), words);
    EXPECT_EQ(HeaderOf(head, "User-Agent"), words);
    EXPECT_EQ(HeaderOf(head, "X-Folded"), "first second");
    EXPECT_EQ(head.find("\r\n "), std::string::npos) << foldLength;
    EXPECT_EQ(head.find("\r\n\t"), std::string::npos) << foldLength;
  }
  EXPECT_TRUE(http.Request().RawHeaders().FoldLines()) << "the list's own setting is back";
}

TEST(HTTPClientWire, AcceptEncodingFollowsTheCompressor) {
  class TReadyCompressor : public TIdZLibCompressorBase {
   public:
    bool IsReady() const override { return true; }
    void DecompressDeflateStream(TStream&, TStream&) override {}
    void DecompressGZipStream(TStream&, TStream&) override {}
  };
  TRecordingServer server([](int, const TRecorded&) { return Reply("200 OK", "", ""); });
  TReadyCompressor compressor;
  TIdHTTP http;
  http.SetCompressor(&compressor);
  http.Get(server.Url("/"));
  http.Get(server.Url("/"));  // the tokens are not added twice
  EXPECT_EQ(HeaderOf(server.Request(1).Head, "Accept-Encoding"), "deflate, gzip, identity");

  TIdHTTP own;
  own.SetCompressor(&compressor);
  own.Request().SetAcceptEncoding(u"gzip");
  own.Get(server.Url("/"));
  EXPECT_EQ(HeaderOf(server.Request(2).Head, "Accept-Encoding"), "gzip, deflate, identity");
}

TEST(HTTPClientWire, AURLWithoutSchemeOrPortIsAnUnknownProtocol) {
  TIdHTTP http;
  EXPECT_EQ(Failure([&] { http.Get(u"httpbin.example/x"); }), "EIdUnknownProtocol: Unknown Protocol");
  EXPECT_FALSE(http.Connected());
}

// A URL naming another scheme than http or https fails before anything is
// sent; a relative one resolves against the last location (RFC 3986).
TEST(HTTPClientWire, OtherSchemesAreUnknownAndRelativeURLsResolve) {
  TRecordingServer server([](int, const TRecorded&) { return Reply("200 OK", "", "ok"); });
  TIdHTTP http;
  for (const std::string& url : std::vector<std::string>{
           LoopbackUrl("ftp", server.Port()), "file:///etc/passwd", LoopbackUrl("gopher", server.Port(), ""),
           std::string("mailto:root@localhost"), "/x?u=" + LoopbackUrl(server.Port())}) {
    EXPECT_EQ(Failure([&] { http.Get(Text(url)); }), "EIdUnknownProtocol: Unknown Protocol") << url;
  }
  EXPECT_EQ(server.Connections(), 0);

  http.Get(server.Url("/dir/page?q=1"));
  struct TCase {
    const char16_t* URL;
    std::string Outcome;  // the request line sent, or "ClassName: message"
  };
  const TCase cases[] = {
      {u"?q=2", "GET /dir/page?q=2 HTTP/1.1"},
      {u"../up/./x", "GET /up/x HTTP/1.1"},
      {u"/login?next=ftp://other.invalid/", "GET /login?next=ftp://other.invalid/ HTTP/1.1"},
      {u"FTP://127.0.0.1/", "EIdUnknownProtocol: Unknown Protocol"},
      {u"https:x", "EIdHostRequired: "},  // https, but no host to go to
  };
  for (const TCase& c : cases) {
    const std::size_t before = server.Requests().size();
    std::string outcome = Failure([&] { http.Get(c.URL); });
    if (outcome.empty() && server.Requests().size() > before) outcome = RequestLine(server.Requests().back().Head);
    EXPECT_EQ(outcome, c.Outcome) << Utf8(c.URL);
  }
  EXPECT_EQ(server.Requests().size(), 4U);
}

TEST(HTTPClientWire, PostOfAFile) {
  const std::string path = ::testing::TempDir() + "vextor_post_body.txt";
  {
    TFileStream file(Text(path), fmCreate);
    file.WriteBuffer("file body", 9);
  }
  TRecordingServer server([](int, const TRecorded& ARequest) { return Reply("200 OK", "", ARequest.Body); });
  TIdHTTP http;
  EXPECT_EQ(Utf8(http.Post(server.Url("/file"), Text(path))), "file body");
  EXPECT_EQ(HeaderOf(server.Request(0).Head, "Content-Length"), "9");
  std::remove(path.c_str());
  EXPECT_THROW(http.Post(server.Url("/file"), Text(path + ".missing")), Exception);
}

// ------------------------------------------------------------- redirects

TEST(HTTPClientRedirect, NotFollowedRaisesWithTheRedirectsDetails) {
  TRecordingServer server({Reply("301 Moved Permanently", "Location: /new\r\n", "moved")});
  TIdHTTP http;
  const EIdHTTPProtocolException e = ProtocolError([&] { http.Get(server.Url("/old")); });
  EXPECT_EQ(Utf8(e.Message()), "HTTP/1.1 301 Moved Permanently");
  EXPECT_EQ(e.ErrorCode(), 301);
  EXPECT_EQ(Utf8(e.ErrorMessage()), "moved");
  EXPECT_EQ(http.ResponseCode(), 301);
  EXPECT_EQ(Utf8(http.Response().Location()), "/new");
  EXPECT_EQ(Utf8(http.Response().RawHeaders().Values(u"Location")), "/new");
  EXPECT_EQ(http.RedirectCount(), 1);
}

TEST(HTTPClientRedirect, FollowedToTheTargetAsRFC3986ResolvesIt) {
  struct TCase {
    std::string From;
    std::string Location;
    std::string Next;
  };
  const TCase cases[] = {
      {"/dir/sub/page.html", "/abs/target.html", "/abs/target.html"},
      {"/dir/sub/page.html", "other.html", "/dir/sub/other.html"},  // a bare document: same directory
      {"/dir/sub/page.html", "../up.html", "/dir/up.html"},         // the parent directory
      {"/dir/page.html?q=1", "next?r=2", "/dir/next?r=2"},
      {"/dir/page?q=1", "?q=2", "/dir/page?q=2"},
      {"/dir/page?q=1", "#frag", "/dir/page?q=1"},
      {"/dir/sub/page", "./a/../b/./c", "/dir/sub/b/c"},
      {"/dir/sub/page", "/x/../../y", "/y"},
      // A "://" in the query does not name another host.
      {"/dir/page", "/login?next=http://other.invalid:81/x", "/login?next=http://other.invalid:81/x"},
      {"/cgi/x", "data.cgi?moo=http://&/", "/cgi/data.cgi?moo=http://&/"},
      // Bytes above 0x7F are sent as their escapes, each byte as it came.
      {"/", "/caf\xC3\xA9?x=\xC3\xA9 y", "/caf%C3%A9?x=%C3%A9%20y"},
  };
  for (const TCase& c : cases) {
    TRecordingServer server(
        {Reply("302 Found", "Location: " + c.Location + "\r\n", "moved"), Reply("200 OK", "", "final")});
    TIdHTTP http;
    http.SetHandleRedirects(true);
    EXPECT_EQ(Utf8(http.Get(server.Url(c.From))), "final");
    EXPECT_EQ(RequestLine(server.Request(1).Head), "GET " + c.Next + " HTTP/1.1") << c.Location;
    EXPECT_EQ(http.RedirectCount(), 1);
    EXPECT_EQ(http.ResponseCode(), 200);
    EXPECT_EQ(server.Connections(), 1) << "the redirect reuses the connection";
  }
}

// "//host:port/x" names another server; the request there carries that
// server's Host.
TEST(HTTPClientRedirect, ANetworkPathReferenceGoesToItsHost) {
  TRecordingServer target({Reply("200 OK", "", "there")});
  TRecordingServer first(
      {Reply("301 Moved Permanently", "Location: //127.0.0.1:" + std::to_string(target.Port()) + "/x/./y?z\r\n", "")});
  TIdHTTP http;
  http.SetHandleRedirects(true);
  EXPECT_EQ(Utf8(http.Get(first.Url("/dir/page"))), "there");
  EXPECT_EQ(first.Requests().size(), 1U);
  EXPECT_EQ(RequestLine(target.Request(0).Head), "GET /x/y?z HTTP/1.1");
  EXPECT_EQ(HeaderOf(target.Request(0).Head, "Host"), "127.0.0.1:" + std::to_string(target.Port()));
}

// A Location with bytes above 0x7F that is not followed: Response.Location
// holds the escaped target, the raw header shows them as "?".
TEST(HTTPClientRedirect, NotFollowedLocationKeepsItsBytesEscaped) {
  TRecordingServer server({Reply("302 Found", "Location: /caf\xC3\xA9\r\nX-Name: \xC3\xA9\r\n", "")});
  TIdHTTP http;
  EXPECT_EQ(ProtocolError([&] { http.Get(server.Url("/")); }).ErrorCode(), 302);
  EXPECT_EQ(Utf8(http.Response().Location()), "/caf%C3%A9");
  EXPECT_EQ(Utf8(http.Response().RawHeaders().Values(u"Location")), "/caf??");
  EXPECT_EQ(Utf8(http.Response().RawHeaders().Values(u"X-Name")), "??");
}

// Only http and https targets are followed: any other ends as a refused
// redirect does, with the 3xx as the protocol error and the target in
// Response.Location, and nothing is sent for it.
TEST(HTTPClientRedirect, OtherSchemesAreNotFollowed) {
  const char* const locations[] = {
      "file:///etc/passwd",
      "ftp://127.0.0.1:21/x",
      "javascript:alert(1)",
      "data:text/html,<p>x</p>",
      "gopher://127.0.0.1/",
      "mailto:root@localhost",
      "https:x",  // https without a host
      "//",       // no host at all
  };
  for (const std::string location : locations) {
    TRecordingServer server({Reply("302 Found", "Location: " + location + "\r\n", "moved"), Reply("200 OK", "", "")});
    TIdHTTP http;
    http.SetHandleRedirects(true);
    const EIdHTTPProtocolException e = ProtocolError([&] { http.Get(server.Url("/")); });
    EXPECT_EQ(Utf8(e.Message()), "HTTP/1.1 302 Found") << location;
    EXPECT_EQ(Utf8(e.ErrorMessage()), "moved") << location;
    EXPECT_EQ(http.ResponseCode(), 302);
    EXPECT_EQ(Utf8(http.Response().Location()), location);
    EXPECT_EQ(server.Requests().size(), 1U) << location;
    // With the code ignored the operation ends quietly, as for any refused
    // redirect; the connection serves the next operation.
    EXPECT_EQ(Utf8(http.Get(server.Url("/"), TIdHTTPIgnoreCodes{302})), "") << location;
    EXPECT_EQ(server.Connections(), 1) << location;
  }
}

TEST(HTTPClientRedirect, EndlessRedirectsEndQuietlyAfterTheLimit) {
  TRecordingServer server([](int AIndex, const TRecorded&) {
    return Reply("302 Found", "Location: /loop" + std::to_string(AIndex + 1) + "\r\n", "");
  });
  TIdHTTP http;
  http.SetHandleRedirects(true);
  EXPECT_EQ(Utf8(http.Get(server.Url("/loop0"))), "");
  EXPECT_EQ(http.RedirectCount(), 15);
  EXPECT_EQ(server.Requests().size(), 15U) << "14 redirects followed";
  EXPECT_EQ(Utf8(http.Response().Location()), "/loop15");
}

TEST(HTTPClientRedirect, WithoutLocationIsAnError) {
  TRecordingServer server({Reply("302 Found", "", "no where")});
  TIdHTTP http;
  http.SetHandleRedirects(true);
  const EIdHTTPProtocolException e = ProtocolError([&] { http.Get(server.Url("/")); });
  EXPECT_EQ(e.ErrorCode(), 302);
  EXPECT_EQ(Utf8(e.ErrorMessage()), "no where");
}

// RFC 9110 section 15.4: 303 turns every method but HEAD into GET, 301
// and 302 turn POST into GET; a method that changes leaves its body and
// the fields that describe it behind. 307 and 308 send both again.
TEST(HTTPClientRedirect, MethodAndBodyAfterEachStatus) {
  struct TCase {
    int Code;
    const char* Method;
    const char* Next;
    bool BodyAgain;
  };
  const TCase cases[] = {
      {301, "POST", "GET", false},  {302, "POST", "GET", false}, {303, "POST", "GET", false},
      {307, "POST", "POST", true},  {308, "POST", "POST", true}, {303, "PUT", "GET", false},
      {302, "PUT", "PUT", true},    {307, "PUT", "PUT", true},   {303, "HEAD", "HEAD", false},
      {301, "HEAD", "HEAD", false}, {303, "GET", "GET", false},
  };
  for (const TCase& c : cases) {
    const std::string what = std::to_string(c.Code) + " after " + c.Method;
    TRecordingServer server({Reply(std::to_string(c.Code) + " Moved", "Location: /next\r\n", ""),
                             Reply("200 OK", "", c.Method == std::string("HEAD") ? "" : "done")});
    TIdHTTP http;
    http.SetHandleRedirects(true);
    http.SetHTTPOptions({TIdHTTPOption::hoKeepOrigProtocol});
    http.Request().SetContentType(u"application/x-www-form-urlencoded");
    http.Request().SetContentLanguage(u"de");
    TMemoryStream source;
    source.WriteBuffer("secret=1", 8);
    const std::string method = c.Method;
    if (method == "POST") {
      http.Post(server.Url("/form"), source);
    } else if (method == "PUT") {
      http.Put(server.Url("/form"), source);
    } else if (method == "HEAD") {
      http.Head(server.Url("/form"));
    } else {
      http.Get(server.Url("/form"));
    }
    ASSERT_EQ(server.Requests().size(), 2U) << what;
    const TRecorded next = server.Request(1);
    EXPECT_EQ(RequestLine(next.Head), std::string(c.Next) + " /next HTTP/1.1") << what;
    const bool bodyFirst = method == "POST" || method == "PUT";
    EXPECT_EQ(next.Body, c.BodyAgain ? "secret=1" : "") << what;
    EXPECT_EQ(HeaderOf(next.Head, "Content-Length"), c.BodyAgain ? "8" : "") << what;
    EXPECT_EQ(HeaderOf(next.Head, "Content-Type"), bodyFirst && !c.BodyAgain ? "" : "application/x-www-form-urlencoded")
        << what;
    EXPECT_EQ(HeaderOf(next.Head, "Content-Language"), bodyFirst && !c.BodyAgain ? "" : "de") << what;
    // The fields are the caller's settings: back after the operation.
    EXPECT_EQ(Utf8(http.Request().ContentType()), "application/x-www-form-urlencoded") << what;
    EXPECT_EQ(Utf8(http.Request().ContentLanguage()), "de") << what;
  }
}

// OnRedirect sees the method the status gives and may change it; the body
// goes along when the method it was sent with goes out again.
TEST(HTTPClientRedirect, OnRedirectMayRefuseOrChangeTheMethod) {
  TRecordingServer server({Reply("303 See Other", "Location: /result\r\n", ""), Reply("200 OK", "", "result")});
  TIdHTTP http;
  http.SetHandleRedirects(true);
  http.SetOnRedirect([](TComponent*, String& VDest, int& VNumRedirect, bool& VHandled, String& VMethod) {
    EXPECT_EQ(Utf8(VDest), "/result");
    EXPECT_EQ(VNumRedirect, 1);
    EXPECT_TRUE(VHandled);
    EXPECT_EQ(Utf8(VMethod), "GET");
    VMethod = u"POST";
  });
  TMemoryStream source;
  source.WriteBuffer("x", 1);
  EXPECT_EQ(Utf8(http.Post(server.Url("/form"), source)), "result");
  EXPECT_EQ(RequestLine(server.Request(1).Head), "POST /result HTTP/1.0");
  EXPECT_EQ(server.Request(1).Body, "x");

  TRecordingServer moving({Reply("307 Temporary Redirect", "Location: /next\r\n", ""), Reply("200 OK", "", "")});
  http.SetOnRedirect([](TComponent*, String& VDest, int&, bool&, String& VMethod) {
    VMethod = u"GET";
    VDest = u"/caf\u00e9";  // text: sent as its UTF-8 escapes
  });
  http.Post(moving.Url("/form"), source);
  EXPECT_EQ(RequestLine(moving.Request(1).Head), "GET /caf%C3%A9 HTTP/1.0");
  EXPECT_EQ(moving.Request(1).Body, "");

  TRecordingServer refusing({Reply("302 Found", "Location: /elsewhere\r\n", "")});
  http.SetOnRedirect([](TComponent*, String&, int&, bool& VHandled, String&) { VHandled = false; });
  EXPECT_EQ(ProtocolError([&] { http.Get(refusing.Url("/")); }).ErrorCode(), 302);
}

TEST(HTTPClientRedirect, HttpsWithoutATLSHandlerFailsBeforeSending) {
  TIdHTTP fresh;
  EXPECT_EQ(Failure([&] { fresh.Get(u"https://127.0.0.1:1/"); }),
            "EIdIOHandlerPropInvalid: IOHandler value is not valid");
  EXPECT_EQ(fresh.ResponseCode(), -1);

  TRecordingServer server({Reply("302 Found", "Location: https://127.0.0.1:1/secure\r\n", "")});
  TIdHTTP http;
  http.SetHandleRedirects(true);
  EXPECT_EQ(Failure([&] { http.Get(server.Url("/")); }), "EIdIOHandlerPropInvalid: IOHandler value is not valid");
  EXPECT_EQ(http.ResponseCode(), 302) << "the response still shows the redirect";
  EXPECT_EQ(server.Requests().size(), 1U);
}

// --------------------------------------------------------- error statuses

TEST(HTTPClientStatus, ErrorPageIsDecodedAndIgnoreCodesSilenceIt) {
  const std::string page = "<p>Nicht gefunden: \xc3\xbc</p>";
  TRecordingServer server([&](int, const TRecorded&) {
    return Reply("404 Not Found", "Content-Type: text/html; charset=utf-8\r\n", page);
  });
  TIdHTTP http;
  const EIdHTTPProtocolException e = ProtocolError([&] { http.Get(server.Url("/missing")); });
  EXPECT_EQ(e.ErrorCode(), 404);
  EXPECT_EQ(Utf8(e.Message()), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(Utf8(e.ErrorMessage()), page);

  EXPECT_EQ(Utf8(http.Get(server.Url("/missing"), {404})), "");
  EXPECT_EQ(http.ResponseCode(), 404);
  TMemoryStream content;
  http.Get(server.Url("/missing"), content, {404});
  EXPECT_EQ(content.Size(), 0) << "the caller's stream receives nothing";
  EXPECT_EQ(server.Connections(), 1) << "an error page read whole keeps the connection";
}

TEST(HTTPClientStatus, InterimResponsesAreSkipped) {
  TRecordingServer server(
      {"HTTP/1.1 100 Continue\r\nX-First: 1\r\n\r\n"
       "HTTP/1.1 100 Continue\r\nX-Second: 2\r\n\r\n" +
       Reply("200 OK", "X-Final: 3\r\n", "body")});
  TIdHTTP http;
  EXPECT_EQ(Utf8(http.Get(server.Url("/"))), "body");
  const TIdHeaderList& headers = http.Response().RawHeaders();
  EXPECT_EQ(Utf8(headers.Values(u"X-Final")), "3");
  EXPECT_EQ(headers.IndexOfName(u"X-First"), -1);
  EXPECT_EQ(headers.IndexOfName(u"X-Second"), -1);
}

TEST(HTTPClientStatus, OnHeadersAvailableStopsBeforeTheBody) {
  TRecordingServer server([](int, const TRecorded&) { return Reply("200 OK", "X-Size: big\r\n", "unread body"); });
  TIdHTTP http;
  http.SetOnHeadersAvailable(
      [](TComponent*, TIdHeaderList& AHeaders, bool& VContinue) { VContinue = AHeaders.Values(u"X-Size") != u"big"; });
  EXPECT_EQ(Utf8(http.Get(server.Url("/"))), "");
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_FALSE(http.Connected());
  http.Get(server.Url("/"));
  EXPECT_EQ(server.Connections(), 2);
}

TEST(HTTPClientStatus, HeadAnd204ReadNoBody) {
  TRecordingServer server({Reply("200 OK", "", ""), "HTTP/1.1 204 No Content\r\n\r\n", Reply("200 OK", "", "after")});
  TIdHTTP http;
  http.Head(server.Url("/"));
  EXPECT_EQ(RequestLine(server.Request(0).Head), "HEAD / HTTP/1.1");
  EXPECT_EQ(Utf8(http.Get(server.Url("/empty"))), "");
  EXPECT_EQ(http.ResponseCode(), 204);
  EXPECT_EQ(Utf8(http.Get(server.Url("/after"))), "after");
  EXPECT_EQ(server.Connections(), 1);
}

// ------------------------------------------------------------- connections

TEST(HTTPClientConnection, KeepAliveReuseAndTheCloseOfTheServer) {
  TRecordingServer keep([](int, const TRecorded&) { return Reply("200 OK", "", "k"); });
  TIdHTTP http;
  http.Get(keep.Url("/1"));
  http.Get(keep.Url("/2"));
  EXPECT_EQ(keep.Connections(), 1);
  ASSERT_EQ(keep.Requests().size(), 2U);
  EXPECT_EQ(keep.Request(1).Connection, keep.Request(0).Connection);

  TRecordingServer closing([](int, const TRecorded&) { return Reply("200 OK", "Connection: close\r\n", "c"); });
  TIdHTTP other;
  other.Get(closing.Url("/1"));
  EXPECT_FALSE(other.Connected()) << "the client drops a connection the server closes";
  other.Get(closing.Url("/2"));
  EXPECT_EQ(closing.Connections(), 2);
}

// The server reads the second request on a kept connection and then
// closes it or resets it, as a server whose keep-alive time ran out does.
// An idempotent request goes out once more on a new connection; a POST
// that was written is never sent twice; a fresh connection is never tried
// again.
TEST(HTTPClientConnection, AStaleKeptConnectionIsTriedOnceMoreOnlyWhereThatIsSafe) {
  struct TCase {
    bool Reset;
    bool Post;
    std::string Error;
    // Bytes of an answer sent before the close: an answer had begun.
    std::string Sent;
  };
  const TCase cases[] = {
      {false, false, "", ""},
      {true, false, "", ""},
      {false, true, "EIdConnClosedGracefully: Connection Closed Gracefully.", ""},
      {true, true, "EIdSocketError", ""},
      {false, false, "EIdConnClosedGracefully: Connection Closed Gracefully.", "HTTP/1.1 2"},
  };
  for (const TCase& c : cases) {
    std::atomic<int> requests{0};
    std::atomic<int> posts{0};
    TScriptServer server([&](TServerConn& AConn) {
      for (int onConnection = 0;; ++onConnection) {
        const std::string request = AConn.ReadRequest();
        if (request.empty()) return;
        if (request.starts_with("POST")) AConn.ReadExactly(4);
        ++requests;
        if (request.starts_with("POST")) ++posts;
        if (onConnection == 1 && requests == 2) {
          if (!c.Sent.empty()) AConn.Send(c.Sent);
          if (c.Reset) {
            AConn.Reset();
          } else {
            AConn.Close();
          }
          return;
        }
        AConn.Send(Reply("200 OK", "", "n" + std::to_string(requests.load())));
      }
    });
    TIdHTTP http;
    http.SetHTTPOptions({TIdHTTPOption::hoKeepOrigProtocol});
    const String url = Text(LoopbackUrl(server.Port()));
    EXPECT_EQ(Utf8(http.Get(url)), "n1");
    std::string error;
    String body;
    if (c.Post) {
      TMemoryStream source;
      source.WriteBuffer("data", 4);
      error = Failure([&] { body = http.Post(url, source); });
    } else {
      error = Failure([&] { body = http.Get(url); });
    }
    const std::string row =
        std::string(c.Reset ? "reset" : "close") + (c.Post ? " POST" : " GET") + (c.Sent.empty() ? "" : " mid-answer");
    EXPECT_EQ(error.substr(0, c.Error.size()), c.Error) << row << ": " << error;
    if (c.Post || !c.Sent.empty()) {
      if (c.Post) {
        EXPECT_EQ(posts, 1) << row;
      }
      EXPECT_EQ(requests, 2) << row;
      EXPECT_EQ(server.AcceptedCount(), 1) << row;
      EXPECT_EQ(http.ResponseCode(), -1) << row << ": no answer came to this operation";
    } else {
      EXPECT_EQ(Utf8(body), "n3") << row;
      EXPECT_EQ(server.AcceptedCount(), 2) << row;
    }
  }

  // On a fresh connection the same close is the operation's error.
  TScriptServer closing([](TServerConn& AConn) { AConn.ReadRequest(); });
  TIdHTTP http;
  EXPECT_EQ(Failure([&] { http.Get(Text(LoopbackUrl(closing.Port()))); }),
            "EIdConnClosedGracefully: Connection Closed Gracefully.");
  EXPECT_EQ(closing.AcceptedCount(), 1);
}

// The driver over the in-memory transport, one script per connection.
TEST(HTTPClientInMemory, AStaleConnectionARedirectChainAndAKeptTunnel) {
  using test::TConnectionScript;
  using test::TIdIOHandlerMemory;
  using test::TPeerEnd;
  {
    // The server resets the kept connection as the second request arrives.
    TIdIOHandlerMemory memory;
    memory.AddConnection({{Reply("200 OK", "", "a")}, TPeerEnd::peReset});
    memory.AddConnection({{Reply("200 OK", "", "b")}});
    TIdHTTP http;
    http.SetIOHandler(&memory);
    EXPECT_EQ(Utf8(http.Get(u"http://stale.test/1")), "a");
    EXPECT_EQ(Utf8(http.Get(u"http://stale.test/2")), "b");
    const std::vector<std::string>& sent = memory.SentPerConnection();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(RequestLine(sent[0]), "GET /1 HTTP/1.1");
    EXPECT_EQ(sent[1], sent[0].substr(sent[0].find("GET /2"))) << "the same request once more";
    http.SetIOHandler(nullptr);
  }
  {
    // A redirect to another host opens the next connection.
    TIdIOHandlerMemory memory;
    memory.AddConnection({{Reply("302 Found", "Location: http://other.test/b\r\n", "")}});
    memory.AddConnection({{Reply("200 OK", "", "landed")}});
    TIdHTTP http;
    http.SetIOHandler(&memory);
    http.SetHandleRedirects(true);
    EXPECT_EQ(Utf8(http.Get(u"http://first.test/a")), "landed");
    const std::vector<std::string>& sent = memory.SentPerConnection();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(HeaderOf(sent[0], "Host"), "first.test");
    EXPECT_EQ(RequestLine(sent[1]), "GET /b HTTP/1.1");
    EXPECT_EQ(HeaderOf(sent[1], "Host"), "other.test");
    http.SetIOHandler(nullptr);
  }
  {
    // One CONNECT, then every request to the origin inside the tunnel; the
    // peer closes as the POST arrives, and the written POST is not sent
    // again.
    TIdIOHandlerMemory memory;
    memory.AddConnection(
        {{"HTTP/1.1 200 Connection established\r\n\r\n", Reply("200 OK", "", "one"), Reply("200 OK", "", "two")}});
    TIdHTTP http;
    http.SetIOHandler(&memory);
    http.SetHTTPOptions({TIdHTTPOption::hoNonSSLProxyUseConnectVerb, TIdHTTPOption::hoKeepOrigProtocol});
    http.ProxyParams().SetProxyServer(u"proxy.test");
    http.ProxyParams().SetProxyPort(3128);
    EXPECT_EQ(Utf8(http.Get(u"http://origin.test/1")), "one");
    EXPECT_EQ(Utf8(http.Get(u"http://origin.test/2")), "two");
    TMemoryStream source;
    source.WriteBuffer("x", 1);
    EXPECT_EQ(Failure([&] { http.Post(u"http://origin.test/3", source); }),
              "EIdConnClosedGracefully: Connection Closed Gracefully.");
    const std::vector<std::string>& sent = memory.SentPerConnection();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(RequestLine(sent[0]), "CONNECT origin.test:80 HTTP/1.1");
    EXPECT_NE(sent[0].find("GET http://origin.test/2 HTTP/1.1"), std::string::npos);
    EXPECT_NE(sent[0].find("POST http://origin.test/3 HTTP/1.1"), std::string::npos);
    http.SetIOHandler(nullptr);
  }
}

// A host name is reached over both families: "localhost" finds a server
// that listens on ::1 alone, unless the caller chose IPv4.
TEST(HTTPClientConnection, LocalhostReachesAServerOnIPv6Only) {
  TScriptServer server(
      [](TServerConn& AConn) {
        if (!AConn.ReadRequest().empty()) AConn.Send(Reply("200 OK", "Connection: close\r\n", "over ::1"));
      },
      TScriptServer::TIPv6Loopback{});
  const String url = u"http://localhost:" + IntToStr(server.Port()) + u"/";
  TIdHTTP http;
  EXPECT_EQ(Utf8(http.Get(url)), "over ::1");
  TIdHTTP ipv4;
  ipv4.SetIPVersion(TIdIPVersion::Id_IPv4);
  EXPECT_EQ(Failure([&] { ipv4.Get(url); }), "EIdSocketError: Socket Error # 10061\r\nConnection refused.");
}

// RequestTimeout bounds the whole operation on the process clock: a peer
// whose every byte comes 100 ms after the last keeps each wait short, and
// still runs out the limit. What had arrived stays in the stream.
TEST(HTTPClientConnection, RequestTimeoutEndsASlowAnswer) {
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";
  struct TCase {
    int RequestTimeout;
    std::string Error;
  };
  const TCase cases[] = {
      {0, ""},
      {10000, ""},
      {550, "EIdRequestTimeout: Request timed out (RequestTimeout 550 ms)."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.RequestTimeout);
    test::TManualClock clock;
    test::TIdIOHandlerMemory handler(TIdOctets(reply.begin(), reply.end()), 8);
    handler.SetReceiveDelay(100);
    TIdHTTP http;
    http.SetIOHandler(&handler);
    http.SetReadTimeout(1000);
    http.SetRequestTimeout(c.RequestTimeout);
    TMemoryStream body;
    EXPECT_EQ(Failure([&] { http.Get(u"http://slow.test/", body); }), c.Error);
    const std::string received(reinterpret_cast<const char*>(body.Memory()), static_cast<std::size_t>(body.Size()));
    if (c.Error.empty()) {
      EXPECT_EQ(received, "0123456789");
    } else {
      EXPECT_FALSE(received.empty());
      EXPECT_EQ(received, std::string("0123456789").substr(0, received.size()));
      EXPECT_LT(received.size(), 10U);
      EXPECT_FALSE(handler.Opened()) << "the connection is closed";
    }
    http.SetIOHandler(nullptr);
  }
}

// Over loopback: one byte every 50 ms keeps ReadTimeout 1000 satisfied for
// ever; RequestTimeout ends it, as a timeout callers already catch.
TEST(HTTPClientConnection, RequestTimeoutEndsADripFeedOverLoopback) {
  TScriptServer server([](TServerConn& AConn) {
    if (AConn.ReadRequest().empty()) return;
    if (!AConn.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
    for (int i = 0; i < 100000 && AConn.Send("x"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  TIdHTTP http;
  http.SetReadTimeout(1000);
  http.SetRequestTimeout(300);
  TMemoryStream body;
  try {
    http.Get(Utf8ToString(LoopbackUrl(server.Port())), body);
    ADD_FAILURE() << "no timeout";
  } catch (const EIdReadTimeout& e) {
    EXPECT_EQ(Utf8(e.ClassName()), "EIdRequestTimeout");
  }
  EXPECT_FALSE(http.Connected());
}

// A peer whose kernel accepts the connection but whose program never reads:
// once its buffers are full the body's send waits, until RequestTimeout.
TEST(HTTPClientConnection, RequestTimeoutEndsASendThePeerNeverTakes) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  TMemoryStream body;
  body.SetSize(std::int64_t{64} << 20);
  TIdHTTP http;
  http.SetRequestTimeout(300);
  EXPECT_EQ(Failure([&] { http.Post(Utf8ToString(LoopbackUrl(ntohs(address.sin_port))), body); }),
            "EIdRequestTimeout: Request timed out (RequestTimeout 300 ms).");
  EXPECT_FALSE(http.Connected());
  ::close(listener);
}

TEST(HTTPClientConnection, CookiesOfARedirectGoWithTheNextRequest) {
  TRecordingServer server({Reply("302 Found", "Set-Cookie: session=abc; Path=/\r\nLocation: /landing\r\n", ""),
                           Reply("200 OK", "", "welcome")});
  TIdHTTP http;
  http.SetHandleRedirects(true);
  EXPECT_EQ(Utf8(http.Get(server.Url("/login"))), "welcome");
  EXPECT_EQ(HeaderOf(server.Request(0).Head, "Cookie"), "");
  EXPECT_EQ(HeaderOf(server.Request(1).Head, "Cookie"), "session=abc");
  ASSERT_NE(http.CookieManager(), nullptr) << "the client made its own store";

  TIdHTTP noCookies;
  noCookies.SetAllowCookies(false);
  noCookies.SetHandleRedirects(true);
  TRecordingServer again({Reply("302 Found", "Set-Cookie: session=abc; Path=/\r\nLocation: /landing\r\n", ""),
                          Reply("200 OK", "", "welcome")});
  noCookies.Get(again.Url("/login"));
  EXPECT_EQ(HeaderOf(again.Request(1).Head, "Cookie"), "");
  EXPECT_EQ(noCookies.CookieManager(), nullptr);
}

TEST(HTTPClientConnection, ComponentsFreedElsewhereAreForgotten) {
  TIdHTTP http;
  {
    TIdCookieManager cookies;
    http.SetCookieManager(&cookies);
    EXPECT_EQ(http.CookieManager(), &cookies);
  }
  EXPECT_EQ(http.CookieManager(), nullptr);
  {
    TIdAuthenticationManager manager;
    http.SetAuthenticationManager(&manager);
  }
  EXPECT_EQ(http.AuthenticationManager(), nullptr);
}

// ---------------------------------------------------------- authentication

std::string Basic(const std::string& AUser, const std::string& APassword) {
  const std::string plain = AUser + ":" + APassword;
  return "Basic " + Utf8(EncodeBase64(TIdOctets(plain.begin(), plain.end())));
}

TEST(HTTPClientAuth, UnansweredChallengeIsAProtocolError) {
  TRecordingServer server([](int, const TRecorded&) {
    return Reply("401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\"\r\n", "denied");
  });
  TIdHTTP http;
  const EIdHTTPProtocolException e = ProtocolError([&] { http.Get(server.Url("/private")); });
  EXPECT_EQ(e.ErrorCode(), 401);
  EXPECT_EQ(Utf8(e.ErrorMessage()), "denied");
}

TEST(HTTPClientAuth, URLCredentialsWithoutInProcessAuthReturnThe401) {
  TRecordingServer server([](int, const TRecorded&) {
    return Reply("401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\"\r\n", "please log in");
  });
  TIdHTTP http;
  const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(server.Port()) + "/private";
  EXPECT_EQ(Utf8(http.Get(Text(url))), "please log in");
  EXPECT_EQ(http.ResponseCode(), 401);
  EXPECT_EQ(HeaderOf(server.Request(0).Head, "Authorization"), "") << "the first request carries none";

  // Repeating the operation answers the challenge prepared by the 401.
  http.Get(Text(url));
  EXPECT_EQ(HeaderOf(server.Request(1).Head, "Authorization"), Basic("user", "secret"));
}

TEST(HTTPClientAuth, WrongBasicCredentialsAreTriedMaxAuthRetriesTimes) {
  TRecordingServer server(
      [](int, const TRecorded&) { return Reply("401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\"\r\n", "no"); });
  TIdHTTP http;
  http.SetHTTPOptions({TIdHTTPOption::hoInProcessAuth});
  http.Request().SetUsername(u"user");
  http.Request().SetPassword(u"wrong");
  EXPECT_EQ(ProtocolError([&] { http.Get(server.Url("/")); }).ErrorCode(), 401);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 4U);
  EXPECT_EQ(HeaderOf(requests[0].Head, "Authorization"), "");
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(HeaderOf(requests[i].Head, "Authorization"), Basic("user", "wrong"));
  EXPECT_EQ(server.Connections(), 1);
}

// The value of parameter AName in a Digest answer (quoted or not).
std::string DigestParam(const std::string& AValue, const std::string& AName) {
  const std::string key = AName + "=";
  std::size_t pos = 0;
  while ((pos = AValue.find(key, pos)) != std::string::npos) {
    if (pos == 0 || AValue[pos - 1] == ' ') break;
    pos += key.size();
  }
  if (pos == std::string::npos) return {};
  pos += key.size();
  if (AValue[pos] == '"') return AValue.substr(pos + 1, AValue.find('"', pos + 1) - pos - 1);
  return AValue.substr(pos, AValue.find(',', pos) - pos);
}

// A server's check of a Digest answer (RFC 7616 section 3.4.1): the
// response recomputed from the answer's own parameters, the method, the
// user's name and password (UTF-8) and the request body, with the answer's
// algorithm. "ok", or what is wrong.
std::string DigestVerdict(const std::string& AAnswer, const std::string& AMethod, const std::string& AUser,
                          const std::string& APassword, const std::string& ABody = {}) {
  if (AAnswer.rfind("Digest ", 0) != 0) return "not a Digest answer: " + AAnswer;
  std::string algorithm = DigestParam(AAnswer, "algorithm");
  if (algorithm.empty()) algorithm = "MD5";
  const bool session = algorithm.size() > 5 && algorithm.compare(algorithm.size() - 5, 5, "-sess") == 0;
  const std::string base = session ? algorithm.substr(0, algorithm.size() - 5) : algorithm;
  const EVP_MD* md = base == "MD5"           ? EVP_md5()
                     : base == "SHA-256"     ? EVP_sha256()
                     : base == "SHA-512-256" ? EVP_sha512_256()
                                             : nullptr;
  if (md == nullptr) return "unknown algorithm " + algorithm;
  const auto h = [md](const std::string& AText) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(AText.data(), AText.size(), digest, &length, md, nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
      out += kHex[digest[i] >> 4];
      out += kHex[digest[i] & 0xF];
    }
    return out;
  };
  const std::string realm = DigestParam(AAnswer, "realm");
  const std::string nonce = DigestParam(AAnswer, "nonce");
  const std::string cnonce = DigestParam(AAnswer, "cnonce");
  const std::string qop = DigestParam(AAnswer, "qop");
  if (AAnswer.find(" username*=") != std::string::npos) {
    std::string extended = "UTF-8''";
    for (const unsigned char c : AUser) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      if (std::isalnum(c) != 0 && c < 0x80) {
        extended += static_cast<char>(c);
      } else {
        extended += {'%', kHex[c >> 4], kHex[c & 0xF]};
      }
    }
    if (DigestParam(AAnswer, "username*") != extended) return "wrong username* in " + AAnswer;
  } else {
    const std::string user = DigestParam(AAnswer, "userhash") == "true" ? h(AUser + ":" + realm) : AUser;
    if (DigestParam(AAnswer, "username") != user) return "wrong username in " + AAnswer;
  }
  std::string ha1 = h(AUser + ":" + realm + ":" + APassword);
  if (session) ha1 = h(ha1 + ":" + nonce + ":" + cnonce);
  std::string a2 = AMethod + ":" + DigestParam(AAnswer, "uri");
  if (qop == "auth-int") a2 += ":" + h(ABody);
  const std::string expected =
      qop.empty() ? h(ha1 + ":" + nonce + ":" + h(a2))
                  : h(ha1 + ":" + nonce + ":" + DigestParam(AAnswer, "nc") + ":" + cnonce + ":" + qop + ":" + h(a2));
  return DigestParam(AAnswer, "response") == expected ? "ok" : "bad answer: " + AAnswer;
}

TEST(HTTPClientAuth, DigestExchangeIsCheckedByTheServer) {
  std::string verdict;
  TRecordingServer server([&](int AIndex, const TRecorded& ARequest) {
    if (AIndex == 0) {
      return Reply("401 Unauthorized",
                   "WWW-Authenticate: Digest realm=\"lab\", nonce=\"n0nce\", qop=\"auth\", opaque=\"op\"\r\n", "");
    }
    verdict = DigestVerdict(HeaderOf(ARequest.Head, "Authorization"), "GET", "alice", "wonderland");
    return Reply(verdict == "ok" ? "200 OK" : "403 Forbidden", "", verdict);
  });
  TIdHTTP http;
  http.SetHTTPOptions({TIdHTTPOption::hoInProcessAuth});
  http.Request().SetUsername(u"alice");
  http.Request().SetPassword(u"wonderland");
  EXPECT_EQ(Utf8(http.Get(server.Url("/dir/index.html?x=1"))), "ok");
  const std::string answer = HeaderOf(server.Request(1).Head, "Authorization");
  EXPECT_EQ(DigestParam(answer, "uri"), "/dir/index.html?x=1");
  EXPECT_EQ(DigestParam(answer, "opaque"), "op");
  EXPECT_EQ(DigestParam(answer, "nc"), "00000001");
}

// An NTLM server's answer to a request carrying AAuthorization: the 401
// that asks for NTLM, the type 2 for a type 1, and for a type 3 the verdict
// on its NTLMv2 proof for LAB\alice with "Secret01" (also left in VVerdict).
std::string NTLMServerReply(const std::string& AAuthorization, std::string& VVerdict) {
  const TIdNTLMChallengeBytes serverChallenge = {1, 2, 3, 4, 5, 6, 7, 8};
  if (AAuthorization.empty()) return Reply("401 Unauthorized", "WWW-Authenticate: NTLM\r\n", "");
  TIdOctets message;
  if (AAuthorization.rfind("NTLM ", 0) != 0 || !DecodeBase64(Text(AAuthorization.substr(5)), message) ||
      message.size() < 12 || (message[8] != 1 && message[8] != 3)) {
    VVerdict = "no type 1 or 3";
    return Reply("400 Bad Request", "", VVerdict);
  }
  if (message[8] == 1) {
    TIdOctets type2(48, 0);
    std::memcpy(type2.data(), "NTLMSSP", 8);
    type2[8] = 2;
    type2[16] = 48;  // the empty target name sits at the end
    type2[20] = 0x01;
    type2[21] = 0x02;
    std::memcpy(type2.data() + 24, serverChallenge.data(), 8);
    type2[44] = 48;
    return Reply("401 Unauthorized", "WWW-Authenticate: NTLM " + Utf8(EncodeBase64(type2)) + "\r\n", "");
  }
  const TIdOctets& type3 = message;
  if (type3.size() < 64) {
    VVerdict = "no type 3";
    return Reply("400 Bad Request", "", VVerdict);
  }
  const auto field = [&](std::size_t AAt) {
    const std::size_t length = type3[AAt] | (type3[AAt + 1] << 8);
    const std::size_t offset = type3[AAt + 4] | (type3[AAt + 5] << 8);
    return TIdOctets(type3.begin() + static_cast<std::ptrdiff_t>(offset),
                     type3.begin() + static_cast<std::ptrdiff_t>(offset + length));
  };
  const TIdOctets nt = field(20);
  const TIdOctets user = field(36);
  const TIdOctets domain = field(28);
  const TIdNTLMHash key = NTLMResponseKeyV2(u"Secret01", u"alice", u"LAB");
  TIdOctets data(serverChallenge.begin(), serverChallenge.end());
  data.insert(data.end(), nt.begin() + 16, nt.end());
  unsigned char proof[EVP_MAX_MD_SIZE];
  std::size_t proofLength = 0;
  EVP_Q_mac(nullptr, "HMAC", nullptr, "MD5", nullptr, key.data(), key.size(), data.data(), data.size(), proof,
            sizeof proof, &proofLength);
  const bool proofOk = nt.size() > 16 && proofLength == 16 && std::memcmp(proof, nt.data(), 16) == 0;
  const TIdOctets aliceUtf16 = {'a', 0, 'l', 0, 'i', 0, 'c', 0, 'e', 0};
  const TIdOctets labUtf16 = {'L', 0, 'A', 0, 'B', 0};
  VVerdict = proofOk && user == aliceUtf16 && domain == labUtf16 ? "ok" : "bad type 3";
  return Reply(VVerdict == "ok" ? "200 OK" : "403 Forbidden", "", VVerdict);
}

TEST(HTTPClientAuth, NTLMExchangeIsCheckedByTheServer) {
  std::string verdict = "not reached";
  TRecordingServer server([&](int AIndex, const TRecorded& ARequest) {
    const std::string auth = HeaderOf(ARequest.Head, "Authorization");
    if (AIndex == 3) return Reply("200 OK", "", auth.empty() ? "again" : "a stale answer: " + auth);
    return NTLMServerReply(auth, verdict);
  });
  TIdAuthenticationManager manager;
  TIdHTTP http;
  http.SetAuthenticationManager(&manager);
  http.SetHTTPOptions({TIdHTTPOption::hoInProcessAuth});
  http.Request().SetUsername(u"LAB\\alice");
  http.Request().SetPassword(u"Secret01");
  EXPECT_EQ(Utf8(http.Get(server.Url("/ntlm"))), "ok");
  EXPECT_EQ(verdict, "ok");
  EXPECT_EQ(server.Connections(), 1) << "the exchange stays on one connection";

  // The connection is authenticated: the next request carries no header,
  // and the finished exchange goes with the connection.
  EXPECT_EQ(Utf8(http.Get(server.Url("/ntlm"))), "again");
  EXPECT_EQ(server.Connections(), 1);
  ASSERT_NE(http.Request().Authentication(), nullptr);
  http.Disconnect();
  EXPECT_EQ(http.Request().Authentication(), nullptr);
  ASSERT_EQ(manager.Authentications().size(), 1U);
  EXPECT_EQ(Utf8(manager.Authentications()[0]->URI().Document()), "ntlm");
}

// RFC 7616 against a server that checks each answer by recomputing it:
// the SHA-2 algorithms, the first known one of several challenges, userhash,
// a name that needs username*, and auth-int over a POST body.
TEST(HTTPClientAuth, RFC7616AnswersAreCheckedByTheServer) {
  struct TCase {
    const char* Name;
    std::string Challenges;  // WWW-Authenticate lines
    std::string User;        // UTF-8
    bool Post;
    std::string Qop;  // what the answer must name
  };
  const std::string nonce = "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\"";
  const TCase cases[] = {
      {"SHA-256", "WWW-Authenticate: Digest realm=\"lab\", qop=\"auth\", algorithm=SHA-256, " + nonce + "\r\n", "alice",
       false, "auth"},
      {"SHA-512-256-sess with userhash",
       "WWW-Authenticate: Digest realm=\"lab\", qop=\"auth\", algorithm=SHA-512-256-sess, userhash=true, " + nonce +
           "\r\n",
       "J\xC3\xA4s\xC3\xB8n Doe", false, "auth"},
      {"an unknown algorithm listed first",
       "WWW-Authenticate: Digest realm=\"lab\", qop=\"auth\", algorithm=SHA3-512, " + nonce +
           "\r\nWWW-Authenticate: Digest realm=\"lab\", qop=\"auth\", algorithm=SHA-256, " + nonce + "\r\n",
       "alice", false, "auth"},
      {"username* and charset", "WWW-Authenticate: Digest realm=\"lab\", charset=UTF-8, " + nonce + "\r\n",
       "j\xC3\xBCrgen", false, ""},
      {"auth-int over a POST body",
       "WWW-Authenticate: Digest realm=\"lab\", qop=\"auth,auth-int\", algorithm=SHA-256, " + nonce + "\r\n", "alice",
       true, "auth-int"},
      {"auth for a GET", "WWW-Authenticate: Digest realm=\"lab\", qop=\"auth,auth-int\", " + nonce + "\r\n", "alice",
       false, "auth"},
  };
  for (const TCase& c : cases) {
    std::string verdict = "not reached";
    TRecordingServer server([&](int, const TRecorded& ARequest) {
      const std::string answer = HeaderOf(ARequest.Head, "Authorization");
      if (answer.empty()) return Reply("401 Unauthorized", c.Challenges, "");
      verdict = DigestVerdict(answer, c.Post ? "POST" : "GET", c.User, "p\xC3\xA4ss", ARequest.Body);
      if (DigestParam(answer, "qop") != c.Qop) verdict = "qop in " + answer;
      return Reply(verdict == "ok" ? "200 OK" : "403 Forbidden", "", verdict);
    });
    TIdHTTP http;
    http.SetHTTPOptions({TIdHTTPOption::hoInProcessAuth, TIdHTTPOption::hoKeepOrigProtocol});
    http.Request().SetUsername(Text(c.User));
    http.Request().SetPassword(u"p\u00e4ss");
    String body;
    if (c.Post) {
      TMemoryStream source;
      source.WriteBuffer("name=J%C3%BCrgen", 16);
      body = http.Post(server.Url("/page?x=1"), source);
    } else {
      body = http.Get(server.Url("/page?x=1"));
    }
    EXPECT_EQ(Utf8(body), "ok") << c.Name;
    EXPECT_EQ(verdict, "ok") << c.Name;
  }
}

// A redirect into a protected folder: the challenge comes from the target,
// and the answer goes to the target (a Digest answer names its target;
// going back to the operation's URL would spend it there and start over).
TEST(HTTPClientAuth, ChallengeAfterARedirectIsAnsweredAtTheTarget) {
  TRecordingServer server([&](int AIndex, const TRecorded& ARequest) {
    if (RequestLine(ARequest.Head) == "GET /start HTTP/1.1") return Reply("302 Found", "Location: /private/\r\n", "");
    if (AIndex == 1) {
      return Reply("401 Unauthorized", "WWW-Authenticate: Digest realm=\"lab\", nonce=\"n1\", qop=\"auth\"\r\n", "");
    }
    const std::string answer = HeaderOf(ARequest.Head, "Authorization");
    return Reply("200 OK", "", DigestParam(answer, "uri"));
  });
  TIdHTTP http;
  http.SetHTTPOptions({TIdHTTPOption::hoInProcessAuth});
  http.SetHandleRedirects(true);
  http.Request().SetUsername(u"alice");
  http.Request().SetPassword(u"wonderland");
  EXPECT_EQ(Utf8(http.Get(server.Url("/start"))), "/private/");
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_EQ(http.RedirectCount(), 1);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(RequestLine(requests[2].Head), "GET /private/ HTTP/1.1");
}

TEST(HTTPClientAuth, CredentialsDoNotFollowARedirectToAnotherOrigin) {
  TRecordingServer other({Reply("200 OK", "", "other")});
  TRecordingServer server([&](int AIndex, const TRecorded&) {
    if (AIndex == 0) return Reply("302 Found", "Location: /same\r\n", "");
    if (AIndex == 1) return Reply("302 Found", "Location: " + Utf8(other.Url("/elsewhere")) + "\r\n", "");
    return std::string();
  });
  TIdHTTP http;
  http.SetHandleRedirects(true);
  http.Request().SetUsername(u"user");
  http.Request().SetPassword(u"secret");
  http.Request().SetBasicAuthentication(true);
  http.Request().CustomHeaders().Add(u"Authorization: Bearer token");
  EXPECT_EQ(Utf8(http.Get(server.Url("/start"))), "other");
  EXPECT_EQ(HeaderOf(server.Request(0).Head, "Authorization"), Basic("user", "secret"));
  EXPECT_EQ(HeaderOf(server.Request(1).Head, "Authorization"), Basic("user", "secret")) << "same origin";
  EXPECT_EQ(HeaderOf(other.Request(0).Head, "Authorization"), "") << "another port is another origin";
  EXPECT_EQ(Utf8(http.Request().Username()), "");
  EXPECT_EQ(Utf8(http.Request().Password()), "");

  // Credentials from the URL are dropped just the same.
  TRecordingServer third({Reply("200 OK", "", "third")});
  TRecordingServer first({Reply("301 Moved", "Location: " + Utf8(third.Url("/")) + "\r\n", "")});
  TIdHTTP fromUrl;
  fromUrl.SetHandleRedirects(true);
  fromUrl.Request().SetBasicAuthentication(true);
  fromUrl.Get(Text("http://u:p@127.0.0.1:" + std::to_string(first.Port()) + "/"));
  EXPECT_EQ(HeaderOf(first.Request(0).Head, "Authorization"), Basic("u", "p"));
  EXPECT_EQ(HeaderOf(third.Request(0).Head, "Authorization"), "");
}

// What one operation spends or drops is its own: after an operation that
// failed, the next one starts with every redirect and challenge answer
// still to spend, sends the caller's Authorization line again, and the
// caller's body fields are back.
TEST(HTTPClientAuth, EachOperationStartsAfreshAfterAFailedOne) {
  TRecordingServer server([](int, const TRecorded& ARequest) {
    const std::string line = RequestLine(ARequest.Head);
    if (line.find(" /moved ") != std::string::npos) return Reply("302 Found", "Location: /private\r\n", "");
    if (line.find(" /private ") != std::string::npos) {
      return Reply("401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\"\r\n", "no");
    }
    return Reply("200 OK", "", "open");
  });
  TIdHTTP http;
  http.SetHandleRedirects(true);
  http.SetHTTPOptions({TIdHTTPOption::hoInProcessAuth});
  http.Request().SetUsername(u"user");
  http.Request().SetPassword(u"wrong");
  EXPECT_EQ(ProtocolError([&] { http.Get(server.Url("/moved")); }).ErrorCode(), 401);
  EXPECT_EQ(http.RedirectCount(), 1);
  EXPECT_EQ(http.AuthRetries(), http.MaxAuthRetries());
  EXPECT_EQ(Utf8(http.Get(server.Url("/open"))), "open");
  EXPECT_EQ(http.RedirectCount(), 0);
  EXPECT_EQ(http.AuthRetries(), 0);
  const std::size_t before = server.Requests().size();
  EXPECT_EQ(ProtocolError([&] { http.Get(server.Url("/private")); }).ErrorCode(), 401);
  EXPECT_EQ(server.Requests().size() - before, 1U + http.MaxAuthRetries()) << "every answer to spend again";

  // A redirect to another origin drops the caller's Authorization line and
  // the body with its fields; the target fails.
  TRecordingServer other({Reply("404 Not Found", "", "gone")});
  TRecordingServer origin([&](int AIndex, const TRecorded&) {
    if (AIndex == 0) return Reply("303 See Other", "Location: " + Utf8(other.Url("/gone")) + "\r\n", "");
    return Reply("200 OK", "", "back");
  });
  TIdHTTP caller;
  caller.SetHandleRedirects(true);
  caller.SetHTTPOptions({TIdHTTPOption::hoKeepOrigProtocol});
  caller.Request().CustomHeaders().Add(u"Authorization: Bearer token");
  caller.Request().SetContentType(u"text/plain; charset=utf-8");
  caller.Request().SetContentLanguage(u"de");
  TMemoryStream source;
  source.WriteBuffer("body", 4);
  EXPECT_EQ(ProtocolError([&] { caller.Post(origin.Url("/form"), source); }).ErrorCode(), 404);
  EXPECT_EQ(HeaderOf(other.Request(0).Head, "Authorization"), "");
  EXPECT_EQ(HeaderOf(other.Request(0).Head, "Content-Type"), "");
  EXPECT_EQ(Utf8(caller.Request().ContentType()), "text/plain");
  EXPECT_EQ(Utf8(caller.Request().CharSet()), "utf-8");
  EXPECT_EQ(Utf8(caller.Request().ContentLanguage()), "de");
  EXPECT_EQ(caller.Request().Source(), nullptr);
  EXPECT_EQ(Utf8(caller.Get(origin.Url("/again"))), "back");
  EXPECT_EQ(HeaderOf(origin.Request(1).Head, "Authorization"), "Bearer token");
}

// Two operations on one client: the first at A, the second at B (another
// port, so another origin) or at A again. Credentials from A's URL or from
// A's challenge are A's: B reads none of them, asked or not. What the caller
// set on the request is the caller's choice.
TEST(HTTPClientAuth, CredentialsStayWithTheOriginTheyWereGivenFor) {
  const auto answerOr401 = [](const std::string& AChallenge, const std::string& ABody) {
    return [AChallenge, ABody](int, const TRecorded& ARequest) {
      if (HeaderOf(ARequest.Head, "Authorization").empty()) {
        return Reply("401 Unauthorized", "WWW-Authenticate: " + AChallenge + "\r\n", "");
      }
      return Reply("200 OK", "", ABody);
    };
  };
  // The Authorization of each request: a Basic value whole, of other
  // schemes the scheme's name.
  const auto authorizations = [](const TRecordingServer& AServer) {
    std::vector<std::string> result;
    for (const TRecorded& request : AServer.Requests()) {
      const std::string value = HeaderOf(request.Head, "Authorization");
      result.push_back(value.rfind("Basic ", 0) == 0 ? value : value.substr(0, value.find(' ')));
    }
    return result;
  };
  const std::string alice = Basic("alice", "pw");
  const std::string carol = Basic("carol", "cpw");
  struct TCase {
    const char* Name;
    std::string AChallenge;
    bool UserInfo;  // the first operation's URL carries alice:pw
    std::function<void(TIdHTTP&)> Setup;
    bool SecondAtA;
    std::vector<std::string> AtA;  // the Authorization of each request there
    std::vector<std::string> AtB;
    std::string Second;  // how the second operation ends: its body or status code
  };
  const TCase cases[] = {
      {"the user information of A's URL", "Basic realm=\"a\"", true, nullptr, false, {"", alice}, {""}, "401"},
      {"A's answer from OnAuthorization switched Basic on",
       "Basic realm=\"a\"",
       false,
       [](TIdHTTP& AHttp) {
         AHttp.SetOnAuthorization([](TComponent*, TIdAuthentication* AAuthentication, bool& VHandled) {
           // The program answers for A only; B's question starts empty.
           EXPECT_EQ(Utf8(AAuthentication->Username()), "");
           if (AAuthentication->FindChallengeLine(u"Basic realm=\"a\"").empty()) return;
           AAuthentication->SetUsername(u"alice");
           AAuthentication->SetPassword(u"pw");
           VHandled = true;
         });
       },
       false,
       {"", alice},
       {""},
       "401"},
      {"a Digest scheme object made for A",
       "Digest realm=\"a\", nonce=\"n\"",
       false,
       [](TIdHTTP& AHttp) {
         AHttp.Request().SetUsername(u"carol");
         AHttp.Request().SetPassword(u"cpw");
       },
       false,
       {"", "Digest"},
       {"", carol},
       "b"},
      {"an NTLM scheme object made for A",
       "NTLM",
       false,
       [](TIdHTTP& AHttp) {
         AHttp.Request().SetUsername(u"carol");
         AHttp.Request().SetPassword(u"cpw");
       },
       false,
       {"", "NTLM"},
       {"", carol},
       "b"},
      {"the caller's credentials come back after the URL's",
       "Basic realm=\"a\"",
       true,
       [](TIdHTTP& AHttp) {
         AHttp.Request().SetUsername(u"carol");
         AHttp.Request().SetPassword(u"cpw");
         AHttp.Request().SetBasicAuthentication(true);
       },
       false,
       {alice},
       {carol},
       "b"},
      {"A keeps them for a later operation", "Basic realm=\"a\"", true, nullptr, true, {"", alice, alice}, {}, "a"},
  };
  for (const TCase& c : cases) {
    TRecordingServer a(answerOr401(c.AChallenge, "a"));
    TRecordingServer b(answerOr401("Basic realm=\"b\"", "b"));
    TIdHTTP http;
    http.SetHTTPOptions({TIdHTTPOption::hoInProcessAuth});
    if (c.Setup) c.Setup(http);
    const std::string authority = "127.0.0.1:" + std::to_string(a.Port());
    EXPECT_EQ(Utf8(http.Get(Text("http://" + (c.UserInfo ? "alice:pw@" + authority : authority) + "/first"))), "a")
        << c.Name;
    std::string second;
    try {
      second = Utf8(http.Get(c.SecondAtA ? a.Url("/second") : b.Url("/second")));
    } catch (const EIdHTTPProtocolException& e) {
      second = std::to_string(e.ErrorCode());
    }
    EXPECT_EQ(second, c.Second) << c.Name;
    EXPECT_EQ(authorizations(a), c.AtA) << c.Name;
    EXPECT_EQ(authorizations(b), c.AtB) << c.Name;
  }
}

// Without hoInProcessAuth the 401 is returned with the Digest answer
// prepared. The client closes the connection (an HTTP/1.0 401 without
// keep-alive); Digest is not bound to a connection, so the caller's repeat
// carries the answer on a new one.
TEST(HTTPClientAuth, APreparedDigestAnswerOutlivesTheConnection) {
  std::string verdict = "not reached";
  TRecordingServer server([&](int, const TRecorded& ARequest) {
    const std::string answer = HeaderOf(ARequest.Head, "Authorization");
    if (answer.empty()) {
      return std::string(
          "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\nContent-Length: "
          "6\r\n\r\nlog in");
    }
    verdict = DigestVerdict(answer, "GET", "alice", "pw");
    return Reply("200 OK", "", verdict);
  });
  TIdAuthenticationManager manager;
  TIdHTTP http;
  http.SetAuthenticationManager(&manager);
  const String url = Text("http://alice:pw@127.0.0.1:" + std::to_string(server.Port()) + "/digest");
  EXPECT_EQ(Utf8(http.Get(url)), "log in");
  EXPECT_EQ(http.ResponseCode(), 401);
  EXPECT_FALSE(http.Connected());
  ASSERT_NE(http.Request().Authentication(), nullptr) << "the answer is still to be sent";
  EXPECT_EQ(Utf8(http.Get(url)), "ok");
  EXPECT_EQ(verdict, "ok");
  EXPECT_EQ(server.Connections(), 2);
  EXPECT_TRUE(manager.Authentications().empty()) << "only an exchange bound to its connection ends with it";
}

// A Digest-only server whose 401 does not keep the connection: the retry
// goes on a new connection and carries the Digest answer, which the server
// checks, whether the credentials were set or the program gave them.
// Through a CONNECT tunnel the 401 keeps the tunnel, and the answer goes
// through the same one. The password never goes out as Basic.
TEST(HTTPClientAuth, DigestAnswersOnANewConnection) {
  const std::string challenge = "WWW-Authenticate: Digest realm=\"lab\", nonce=\"n0nce\", qop=\"auth\"\r\n";
  struct TCase {
    const char* Name;
    std::string Challenge;  // the whole 401
    bool Post = false;      // default options: HTTP/1.0, not kept without keep-alive
    bool Tunnel = false;    // through a CONNECT tunnel of the same peer
    bool AskTheProgram = false;
  };
  const TCase cases[] = {
      {"Connection: close", Reply("401 Unauthorized", challenge + "Connection: close\r\n", "")},
      {"Connection: close, OnAuthorization", Reply("401 Unauthorized", challenge + "Connection: close\r\n", ""), false,
       false, true},
      {"an HTTP/1.0 401 (the client closes)", "HTTP/1.0 401 Unauthorized\r\n" + challenge + "Content-Length: 0\r\n\r\n",
       false, false, true},
      {"a POST", Reply("401 Unauthorized", challenge, ""), true, false, false},
      {"a POST, OnAuthorization", Reply("401 Unauthorized", challenge, ""), true, false, true},
      {"through a CONNECT tunnel, OnAuthorization", Reply("401 Unauthorized", challenge, ""), false, true, true},
  };
  for (const TCase& c : cases) {
    std::string verdict = "not reached";
    TRecordingServer server([&](int, const TRecorded& ARequest) {
      if (RequestLine(ARequest.Head).rfind("CONNECT ", 0) == 0) {
        return std::string("HTTP/1.1 200 Connection established\r\n\r\n");
      }
      const std::string answer = HeaderOf(ARequest.Head, "Authorization");
      if (answer.empty()) return c.Challenge;
      verdict = DigestVerdict(answer, c.Post ? "POST" : "GET", "alice", "wonderland");
      return Reply(verdict == "ok" ? "200 OK" : "403 Forbidden", "", verdict);
    });
    TIdHTTP http;
    http.SetHTTPOptions({TIdHTTPOption::hoInProcessAuth});
    if (c.AskTheProgram) {
      http.SetOnAuthorization([](TComponent*, TIdAuthentication* AAuthentication, bool& VHandled) {
        AAuthentication->SetUsername(u"alice");
        AAuthentication->SetPassword(u"wonderland");
        VHandled = true;
      });
    } else {
      http.Request().SetUsername(u"alice");
      http.Request().SetPassword(u"wonderland");
    }
    String url = server.Url("/page");
    if (c.Tunnel) {
      http.SetHTTPOptions({TIdHTTPOption::hoInProcessAuth, TIdHTTPOption::hoNonSSLProxyUseConnectVerb});
      http.ProxyParams().SetProxyServer(u"127.0.0.1");
      http.ProxyParams().SetProxyPort(server.Port());
      url = u"http://origin.test/page";
    }
    String body;
    if (c.Post) {
      TMemoryStream source;
      source.WriteBuffer("a=1", 3);
      body = http.Post(url, source);
    } else {
      body = http.Get(url);
    }
    EXPECT_EQ(Utf8(body), "ok") << c.Name;
    EXPECT_EQ(verdict, "ok") << c.Name;
    EXPECT_EQ(server.Connections(), c.Tunnel ? 1 : 2) << c.Name;
    for (const TRecorded& request : server.Requests()) {
      EXPECT_EQ(request.Head.find("Basic"), std::string::npos) << c.Name << ": " << request.Head;
      EXPECT_EQ(request.Head.find("wonderland"), std::string::npos) << c.Name;
    }
  }
}

// ------------------------------------------------------------------ proxies

TEST(HTTPClientProxy, ConnectTunnelWithProxyAuthentication) {
  // The proxy asks for credentials on the first CONNECT, accepts the
  // second, and then answers the tunnelled request itself.
  TRecordingServer proxy([](int AIndex, const TRecorded& ARequest) {
    if (AIndex == 0) return Reply("407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"p\"\r\n", "");
    if (AIndex == 1) {
      if (HeaderOf(ARequest.Head, "Proxy-Authorization") != Basic("pu", "pp")) return std::string();
      return std::string("HTTP/1.1 200 Connection established\r\n\r\n");
    }
    return Reply("200 OK", "", "through the tunnel");
  });
  TIdHTTP http;
  http.SetHTTPOptions({TIdHTTPOption::hoNonSSLProxyUseConnectVerb, TIdHTTPOption::hoInProcessAuth});
  http.ProxyParams().SetProxyServer(u"127.0.0.1");
  http.ProxyParams().SetProxyPort(proxy.Port());
  int asked = 0;
  http.SetOnProxyAuthorization([&](TComponent*, TIdAuthentication* AAuthentication, bool& VHandled) {
    ++asked;
    AAuthentication->SetUsername(u"pu");
    AAuthentication->SetPassword(u"pp");
    VHandled = true;
  });
  EXPECT_EQ(Utf8(http.Get(u"http://origin.example:8080/page")), "through the tunnel");
  EXPECT_EQ(asked, 1);
  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[0].Head,
            "CONNECT origin.example:8080 HTTP/1.1\r\n"
            "Pragma: no-cache\r\n"
            "Proxy-Connection: keep-alive\r\n"
            "Host: origin.example:8080\r\n"
            "Accept: text/html, */*\r\n" +
                std::string(kUserAgent) + "\r\n");
  EXPECT_EQ(HeaderOf(requests[1].Head, "Proxy-Authorization"), Basic("pu", "pp"));
  EXPECT_EQ(RequestLine(requests[2].Head), "GET http://origin.example:8080/page HTTP/1.1");
  EXPECT_EQ(HeaderOf(requests[2].Head, "Proxy-Authorization"), "") << "inside the tunnel the origin reads";
  EXPECT_EQ(proxy.Connections(), 1);
}

// A tunnel serves every request to its origin while the origin keeps the
// connection; another origin, or a request for the proxy itself, closes it.
TEST(HTTPClientProxy, ATunnelIsKeptForItsOrigin) {
  TRecordingServer proxy([](int, const TRecorded& ARequest) {
    if (ARequest.Head.starts_with("CONNECT")) return std::string("HTTP/1.1 200 Connection established\r\n\r\n");
    if (ARequest.Head.find("/last") != std::string::npos) return Reply("200 OK", "Connection: close\r\n", "bye");
    return Reply("200 OK", "", "ok");
  });
  TIdHTTP http;
  http.SetHTTPOptions({TIdHTTPOption::hoNonSSLProxyUseConnectVerb});
  http.ProxyParams().SetProxyServer(u"127.0.0.1");
  http.ProxyParams().SetProxyPort(proxy.Port());
  http.Get(u"http://a.test/1");
  http.Get(u"http://a.test/2");
  http.Get(u"http://b.test/3");
  http.Get(u"http://b.test/last");
  http.Get(u"http://b.test/4");
  http.SetHTTPOptions({});
  http.Get(u"http://b.test/plain");
  std::vector<std::string> lines;
  for (const TRecorded& request : proxy.Requests()) {
    lines.push_back(std::to_string(request.Connection) + " " + RequestLine(request.Head));
  }
  const std::vector<std::string> expected = {
      "1 CONNECT a.test:80 HTTP/1.1", "1 GET http://a.test/1 HTTP/1.1", "1 GET http://a.test/2 HTTP/1.1",
      "2 CONNECT b.test:80 HTTP/1.1", "2 GET http://b.test/3 HTTP/1.1", "2 GET http://b.test/last HTTP/1.1",
      "3 CONNECT b.test:80 HTTP/1.1", "3 GET http://b.test/4 HTTP/1.1", "4 GET http://b.test/plain HTTP/1.1",
  };
  EXPECT_EQ(lines, expected);
}

// A proxy that asks for Digest: the answer covers what the proxy reads,
// CONNECT and host:port for a tunnel, the method and the absolute form for
// a plain proxy; a Basic answer made up front switches to Digest at the
// proxy's 407. The proxy checks each answer by recomputing it.
TEST(HTTPClientProxy, ProxyDigestCoversTheRequestTheProxyReads) {
  struct TCase {
    const char* Name;
    bool Tunnel;
    bool BasicUpFront;
    std::string Method;  // of the request the proxy checks
    std::string Uri;     // what its answer covers
  };
  const TCase cases[] = {
      {"plain proxy", false, false, "GET", "http://origin.test/page?q=1"},
      {"CONNECT tunnel", true, false, "CONNECT", "origin.test:80"},
      {"plain proxy, Basic up front", false, true, "GET", "http://origin.test/page?q=1"},
      {"CONNECT tunnel, Basic up front", true, true, "CONNECT", "origin.test:80"},
  };
  for (const TCase& c : cases) {
    std::mutex lock;
    std::vector<int> tunnels;  // connections with an open tunnel
    std::vector<std::string> verdicts;
    TRecordingServer proxy([&](int, const TRecorded& ARequest) {
      std::lock_guard<std::mutex> guard(lock);
      if (std::find(tunnels.begin(), tunnels.end(), ARequest.Connection) != tunnels.end()) {
        return Reply("200 OK", "", "origin");
      }
      const std::string answer = HeaderOf(ARequest.Head, "Proxy-Authorization");
      if (answer.rfind("Digest ", 0) != 0) {
        return Reply("407 Proxy Authentication Required",
                     "Proxy-Authenticate: Digest realm=\"proxy\", nonce=\"pn\", qop=\"auth\"\r\n", "");
      }
      std::string verdict = DigestVerdict(answer, c.Method, "pu", "pp");
      if (DigestParam(answer, "uri") != c.Uri) verdict = "wrong uri in " + answer;
      verdicts.push_back(verdict);
      if (verdict != "ok") return Reply("403 Forbidden", "", verdict);
      if (!c.Tunnel) return Reply("200 OK", "", "origin");
      tunnels.push_back(ARequest.Connection);
      return std::string("HTTP/1.1 200 Connection established\r\n\r\n");
    });
    TIdHTTP http;
    TIdHTTPOptions options{TIdHTTPOption::hoInProcessAuth};
    if (c.Tunnel) options = {TIdHTTPOption::hoInProcessAuth, TIdHTTPOption::hoNonSSLProxyUseConnectVerb};
    http.SetHTTPOptions(options);
    http.ProxyParams().SetProxyServer(u"127.0.0.1");
    http.ProxyParams().SetProxyPort(proxy.Port());
    http.ProxyParams().SetProxyUsername(u"pu");
    http.ProxyParams().SetProxyPassword(u"pp");
    http.ProxyParams().SetBasicAuthentication(c.BasicUpFront);
    // A proxy password alone is not enough: the program says go on.
    http.SetOnProxyAuthorization([](TComponent*, TIdAuthentication*, bool& VHandled) { VHandled = true; });
    EXPECT_EQ(Utf8(http.Get(u"http://origin.test/page?q=1")), "origin") << c.Name;
    EXPECT_EQ(verdicts, std::vector<std::string>{"ok"}) << c.Name;
    const auto requests = proxy.Requests();
    ASSERT_GE(requests.size(), 2U) << c.Name;
    EXPECT_EQ(HeaderOf(requests[0].Head, "Proxy-Authorization"), c.BasicUpFront ? Basic("pu", "pp") : "") << c.Name;
  }
}

// Proxies from an environment, chosen for each request: the proxy takes
// the first request (with the credentials of its URL) and redirects to a
// host that no_proxy sends direct.
TEST(HTTPClientProxy, EnvironmentProxyIsChosenForEachRequest) {
  TRecordingServer origin([](int, const TRecorded&) { return Reply("200 OK", "", "direct"); });
  const std::string target = "http://127.0.0.1:" + std::to_string(origin.Port()) + "/there";
  TRecordingServer proxy([&](int, const TRecorded&) { return Reply("302 Found", "Location: " + target + "\r\n", ""); });
  TIdProxyEnvironment environment;
  environment.HttpProxy.Value = u"http://pu:p%20p@127.0.0.1:" + IntToStr(proxy.Port());
  environment.NoProxy.Value = u"localhost, 127.0.0.0/8";
  TIdHTTP http;
  http.SetHandleRedirects(true);
  http.SetProxyEnvironment(environment);
  EXPECT_EQ(Utf8(http.Get(u"http://origin.test/here")), "direct");
  ASSERT_EQ(proxy.Requests().size(), 1U);
  EXPECT_EQ(RequestLine(proxy.Request(0).Head), "GET http://origin.test/here HTTP/1.1");
  EXPECT_EQ(HeaderOf(proxy.Request(0).Head, "Proxy-Authorization"), Basic("pu", "p p"));
  ASSERT_EQ(origin.Requests().size(), 1U);
  EXPECT_EQ(RequestLine(origin.Request(0).Head), "GET /there HTTP/1.1");
  EXPECT_EQ(HeaderOf(origin.Request(0).Head, "Proxy-Authorization"), "");
  EXPECT_TRUE(http.ProxyParams().ProxyServer().empty());

  // An unusable proxy URL fails the operation before anything is sent.
  environment.HttpProxy.Value = u"socks5://127.0.0.1:1";
  http.SetProxyEnvironment(environment);
  EXPECT_EQ(Failure([&] { http.Get(u"http://origin.test/"); }),
            "EIdUnknownProtocol: http_proxy names a proxy with the unsupported scheme \"socks5\".");
  EXPECT_EQ(proxy.Connections(), 1);
}

// The peer plays the proxy (a CONNECT, a request in absolute form) and,
// inside a tunnel, the origin. Its CONNECT answer sets cookies, the origin's
// answer one more. Two operations: what each request carried shows where
// the proxy credentials went and which cookies were stored.
TEST(HTTPClientProxy, ProxyCredentialsAndCookiesStayWithTheirParty) {
  const std::string proxyCredentials = Basic("pu", "pp");
  struct TCase {
    const char* Name;
    bool Proxy;  // ProxyServer is set (the credentials are set in every case)
    TIdHTTPOptions Options;
    // Each request: its request line, then " | " and its Proxy-Authorization
    // and Cookie values.
    std::vector<std::string> Seen;
  };
  const std::string origin = "GET http://origin.example/page HTTP/1.1";
  const std::string connect = "CONNECT origin.example:80 HTTP/1.1";
  const TCase cases[] = {
      {"absolute form to a plain proxy",
       true,
       {},
       {origin + " | " + proxyCredentials + " | ", origin + " | " + proxyCredentials + " | origin=1"}},
      {"plain through a CONNECT tunnel",
       true,
       {TIdHTTPOption::hoNonSSLProxyUseConnectVerb},
       // The second operation goes through the kept tunnel.
       {connect + " | " + proxyCredentials + " | ", origin + " |  | ", origin + " |  | origin=1"}},
      {"no proxy server: there is no proxy to send them to",
       false,
       {},
       {"GET /page HTTP/1.1 |  | ", "GET /page HTTP/1.1 |  | origin=1"}},
  };
  for (const TCase& c : cases) {
    TRecordingServer peer([](int, const TRecorded& ARequest) {
      if (RequestLine(ARequest.Head).rfind("CONNECT ", 0) == 0) {
        return std::string(
            "HTTP/1.1 200 Connection established\r\n"
            "Set-Cookie: proxy=1; Path=/\r\n"
            "Set-Cookie: secret=1; Path=/; Secure\r\n\r\n");
      }
      return Reply("200 OK", "Set-Cookie: origin=1; Path=/\r\n", "page");
    });
    TIdHTTP http;
    http.SetHTTPOptions(c.Options);
    TIdProxyConnectionInfo& proxy = http.ProxyParams();
    if (c.Proxy) {
      proxy.SetProxyServer(u"127.0.0.1");
      proxy.SetProxyPort(peer.Port());
    }
    proxy.SetProxyUsername(u"pu");
    proxy.SetProxyPassword(u"pp");
    proxy.SetBasicAuthentication(true);
    const String url = c.Proxy ? String(u"http://origin.example/page") : peer.Url("/page");
    EXPECT_EQ(Utf8(http.Get(url)), "page") << c.Name;
    EXPECT_EQ(Utf8(http.Get(url)), "page") << c.Name;
    std::vector<std::string> seen;
    for (const TRecorded& request : peer.Requests()) {
      seen.push_back(RequestLine(request.Head) + " | " + HeaderOf(request.Head, "Proxy-Authorization") + " | " +
                     HeaderOf(request.Head, "Cookie"));
    }
    EXPECT_EQ(seen, c.Seen) << c.Name;
  }
}

TEST(HTTPClientProxy, HttpsThroughAProxyNeedsATLSHandler) {
  TRecordingServer proxy({Reply("200 OK", "", "")});
  TIdHTTP http;
  http.ProxyParams().SetProxyServer(u"127.0.0.1");
  http.ProxyParams().SetProxyPort(proxy.Port());
  EXPECT_EQ(Failure([&] { http.Get(u"https://secure.example/"); }),
            "EIdIOHandlerPropInvalid: IOHandler value is not valid");
  EXPECT_EQ(proxy.Connections(), 0);
}

using TTlsHTTP = test::TTlsClientOf<TIdHTTP>;

TEST(HTTPClientTLS, HttpsDirectAndThroughAConnectTunnel) {
  const test::TTestPki pki;
  std::mutex lock;
  std::vector<std::string> seen;  // the CONNECT request, then each request inside TLS
  const auto answer = [&](test::TTlsConn& AConn) {
    const std::string request = AConn.ReadUntil("\r\n\r\n");
    {
      const std::lock_guard<std::mutex> guard(lock);
      seen.push_back(request);
    }
    AConn.Send(Reply("200 OK", "Content-Type: text/plain\r\n", "secret page"));
    AConn.WaitForPeerClose();
  };

  test::TTlsServer direct(pki, answer);
  {
    TTlsHTTP client(pki);
    EXPECT_EQ(Utf8(client.Client.Get(Text(LoopbackUrl("https", direct.Port(), "/s")))), "secret page");
  }
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(RequestLine(seen[0]), "GET /s HTTP/1.1");
  EXPECT_EQ(HeaderOf(seen[0], "Host"), "127.0.0.1:" + std::to_string(direct.Port()));

  test::TTlsServer proxy(pki, answer, {}, [&](TServerConn& AConn) {
    const std::string request = AConn.ReadRequest();
    {
      const std::lock_guard<std::mutex> guard(lock);
      seen.push_back(request);
    }
    // A cookie the proxy sets is not the origin's, Secure or not.
    AConn.Send("HTTP/1.1 200 Connection established\r\nSet-Cookie: planted=1; Path=/; Secure\r\n\r\n");
  });
  {
    TTlsHTTP client(pki);
    client.Client.ProxyParams().SetProxyServer(u"127.0.0.1");
    client.Client.ProxyParams().SetProxyPort(proxy.Port());
    client.Client.ProxyParams().SetProxyUsername(u"pu");
    client.Client.ProxyParams().SetProxyPassword(u"pp");
    client.Client.ProxyParams().SetBasicAuthentication(true);
    EXPECT_EQ(Utf8(client.Client.Get(u"https://localhost/inside?q=1")), "secret page");
  }
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_EQ(seen[1],
            "CONNECT localhost:443 HTTP/1.1\r\n"
            "Pragma: no-cache\r\n"
            "Proxy-Connection: keep-alive\r\n"
            "Host: localhost\r\n"
            "Accept: text/html, */*\r\n" +
                std::string(kUserAgent) + "Proxy-Authorization: " + Basic("pu", "pp") + "\r\n\r\n");
  EXPECT_EQ(seen[2],
            "GET /inside?q=1 HTTP/1.1\r\n"
            "Host: localhost\r\n"
            "Accept: text/html, */*\r\n"
            "Accept-Encoding: identity\r\n" +
                std::string(kUserAgent) + "\r\n")
      << "the origin reads neither the proxy's credentials nor its cookie";
  EXPECT_EQ(proxy.ServerNames(), std::vector<std::string>{"localhost"});
}

// A socket stack that answers every name under ".test" with 127.0.0.1 and
// records the names it was asked for; no name reaches the machine's
// resolver.
class TTestNameStack : public TIdStackUnix {
 public:
  static std::unique_ptr<TIdStack> Create() { return std::make_unique<TTestNameStack>(); }
  static std::vector<std::string> Asked() {
    const std::lock_guard<std::mutex> guard(Lock());
    return Names();
  }

 protected:
  String HostNameToAddress(const String& AHostName, TIdIPVersion AIPVersion) override {
    {
      const std::lock_guard<std::mutex> guard(Lock());
      Names().push_back(Utf8(AHostName));
    }
    if (AIPVersion != TIdIPVersion::Id_IPv4 || !TextHasSuffix(AHostName, u".test")) {
      RaiseSocketError(Id_WSAHOST_NOT_FOUND);
    }
    return u"127.0.0.1";
  }
  // A name reached over every address is asked for once, as one lookup.
  std::vector<TIdResolvedAddress> HostNameToAddresses(const String& AHostName) override {
    return {{HostNameToAddress(AHostName, TIdIPVersion::Id_IPv4), TIdIPVersion::Id_IPv4}};
  }

 private:
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<std::string>& Names() {
    static std::vector<std::string> names;
    return names;
  }
};

TEST(HTTPClientTLS, AnInternationalHostGoesEverywhereAsItsALabel) {
  // The test stack must be the one created: no use of a stack is held yet.
  ASSERT_EQ(TIdStack::UsageCount(), 0);
  const TIdStackClass systemStack = StackClass();
  SetStackClass(&TTestNameStack::Create);
  const ScopeExit restore([systemStack] { SetStackClass(systemStack); });

  const test::TTestPki pki({"xn--bcher-kva.test"});
  std::mutex lock;
  std::vector<std::string> seen;
  test::TTlsServer server(pki, [&](test::TTlsConn& AConn) {
    const std::string request = AConn.ReadUntil("\r\n\r\n");
    {
      const std::lock_guard<std::mutex> guard(lock);
      seen.push_back(request);
    }
    AConn.Send(Reply("200 OK", "Set-Cookie: c=1; Path=/\r\n", "page"));
    AConn.WaitForPeerClose();
  });
  const std::string port = std::to_string(server.Port());
  {
    TTlsHTTP client(pki);
    EXPECT_EQ(Utf8(client.Client.Get(Text("https://B\xC3\xBC"
                                          "cher.test:" +
                                          port + "/p"))),
              "page");
    ASSERT_NE(client.Client.CookieManager(), nullptr);
    TIdCookies& cookies = client.Client.CookieManager()->CookieCollection();
    ASSERT_EQ(cookies.Count(), 1);
    EXPECT_EQ(Utf8(cookies.Cookies(0)->Domain()), "xn--bcher-kva.test");
  }
  server.Stop();
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(HeaderOf(seen[0], "Host"), "xn--bcher-kva.test:" + port);
  EXPECT_EQ(server.ServerNames(), std::vector<std::string>{"xn--bcher-kva.test"});
  EXPECT_EQ(TTestNameStack::Asked(), std::vector<std::string>{"xn--bcher-kva.test"});
}

// ---------------------------------------------------------- hostile servers

// Requests to one https origin through a proxy share one CONNECT and one
// TLS session.
TEST(HTTPClientTLS, AKeptTunnelCarriesTLSFromRequestToRequest) {
  const test::TTestPki pki;
  std::atomic<int> connects{0};
  std::atomic<int> requests{0};
  test::TTlsServer proxy(
      pki,
      [&](test::TTlsConn& AConn) {
        for (;;) {
          const std::string request = AConn.ReadUntil("\r\n\r\n");
          if (request.empty()) return;
          AConn.Send(Reply("200 OK", "", "page " + std::to_string(++requests)));
        }
      },
      {},
      [&](TServerConn& AConn) {
        AConn.ReadRequest();
        ++connects;
        AConn.Send("HTTP/1.1 200 Connection established\r\n\r\n");
      });
  TTlsHTTP client(pki);
  client.Client.ProxyParams().SetProxyServer(u"127.0.0.1");
  client.Client.ProxyParams().SetProxyPort(proxy.Port());
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(Utf8(client.Client.Get(u"https://localhost/p")), "page " + std::to_string(i));
  }
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(proxy.ServerNames().size(), 1U) << "one handshake";
}

// NTLM binds its exchange to one connection: through a proxy the request,
// the type 1 and the type 3 go through one tunnel (one CONNECT), to a plain
// origin and to a TLS one.
TEST(HTTPClientAuth, NTLMCompletesInsideOneConnectTunnel) {
  const test::TTestPki pki;
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS origin" : "plain origin");
    std::atomic<int> connects{0};
    std::mutex lock;
    std::vector<std::string> steps;  // what each request to the origin carried
    std::string verdict = "not reached";
    const auto origin = [&](const std::string& AHead) {
      const std::lock_guard<std::mutex> guard(lock);
      const std::string auth = HeaderOf(AHead, "Authorization");
      steps.push_back(RequestLine(AHead) + " " + auth.substr(0, auth.find(' ')));
      return NTLMServerReply(auth, verdict);
    };
    const auto openTunnel = [&](TServerConn& AConn) {
      if (AConn.ReadRequest().rfind("CONNECT ", 0) != 0) return;
      ++connects;
      AConn.Send("HTTP/1.1 200 Connection established\r\n\r\n");
    };
    std::unique_ptr<TScriptServer> plainProxy;
    std::unique_ptr<test::TTlsServer> tlsProxy;
    std::uint16_t port = 0;
    if (tls) {
      tlsProxy = std::make_unique<test::TTlsServer>(
          pki,
          [&](test::TTlsConn& AConn) {
            for (std::string head; !(head = AConn.ReadUntil("\r\n\r\n")).empty();) AConn.Send(origin(head));
          },
          test::TTlsServerOptions{}, openTunnel);
      port = tlsProxy->Port();
    } else {
      plainProxy = std::make_unique<TScriptServer>([&](TServerConn& AConn) {
        openTunnel(AConn);
        for (std::string head; !(head = AConn.ReadRequest()).empty();) AConn.Send(origin(head));
      });
      port = plainProxy->Port();
    }
    TTlsHTTP client(pki);
    TIdHTTP& http = client.Client;
    http.SetHTTPOptions({TIdHTTPOption::hoInProcessAuth, TIdHTTPOption::hoNonSSLProxyUseConnectVerb});
    http.ProxyParams().SetProxyServer(u"127.0.0.1");
    http.ProxyParams().SetProxyPort(port);
    http.Request().SetUsername(u"LAB\\alice");
    http.Request().SetPassword(u"Secret01");
    const String url = tls ? u"https://localhost/ntlm" : u"http://origin.test/ntlm";
    EXPECT_EQ(Utf8(http.Get(url)), "ok");
    EXPECT_EQ(verdict, "ok");
    EXPECT_EQ(connects, 1);
    const std::string line = tls ? "GET /ntlm HTTP/1.1" : "GET http://origin.test/ntlm HTTP/1.1";
    EXPECT_EQ(steps, (std::vector<std::string>{line + " ", line + " NTLM", line + " NTLM"}));
  }
}

// The proxy's answer to CONNECT is read with the checks of any response: a
// line that is not HTTP fails at once, and any 2xx opens the tunnel.
TEST(HTTPClientProxy, TheConnectAnswerIsReadAsAnyResponse) {
  using namespace std::string_literals;
  struct TCase {
    std::string Answer;
    std::string Outcome;
  };
  const TCase cases[] = {
      {"SSH-2.0-x\r\n", "EIdHTTPProtocolException: SSH-2.0-x"},
      {"HTTP/1.1 2\x00"
       "0 OK\r\n\r\n"s,
       "EIdHTTPProtocolException: HTTP/1.1 2 0 OK"},
      {"HTTP/1.1 204 No Content\r\n\r\n", "page"},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", "page"},
      {"\r\n", "page"},  // an empty line counts as 200
  };
  for (const TCase& c : cases) {
    std::atomic<int> connects{0};
    TRecordingServer proxy([&](int, const TRecorded& ARequest) {
      if (ARequest.Head.starts_with("CONNECT")) {
        ++connects;
        return c.Answer;
      }
      return Reply("200 OK", "", "page");
    });
    TIdHTTP http;
    http.SetHTTPOptions({TIdHTTPOption::hoNonSSLProxyUseConnectVerb});
    http.ProxyParams().SetProxyServer(u"127.0.0.1");
    http.ProxyParams().SetProxyPort(proxy.Port());
    std::string outcome;
    const std::string error = Failure([&] { outcome = Utf8(http.Get(u"http://origin.test/")); });
    EXPECT_EQ(error.empty() ? outcome : error, c.Outcome) << c.Answer;
    EXPECT_EQ(connects, 1) << c.Answer;
  }
}

TEST(HTTPClientHostile, EachOperationEndsWithAnErrorAndAClosedConnection) {
  std::string endless100;
  for (int i = 0; i <= kHTTPMaxInterimResponses; ++i) endless100 += "HTTP/1.1 100 Continue\r\n\r\n";
  std::string manyHeaders = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 300; ++i) manyHeaders += "X-Line: " + std::to_string(i) + "\r\n";
  struct TCase {
    const char* Name;
    std::string Reply;
    std::string Error;  // the start of "ClassName: message"
  };
  const TCase cases[] = {
      {"garbage status", "garbage\r\n\r\n", "EIdHTTPProtocolException: garbage"},
      {"closed before the status", "", "EIdConnClosedGracefully"},
      {"closed in the chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
       "EIdConnClosedGracefully"},
      {"endless interim responses", endless100,
       "EIdHTTPTooManyInterimResponses: Too many interim responses (more than 100)."},
      {"too many header lines", manyHeaders + "\r\n", "EIdHTTPTooManyHeaderLines"},
  };
  for (const TCase& c : cases) {
    const int descriptors = test::OpenFdCount();
    {
      TScriptServer server([&c](TServerConn& AConn) {
        AConn.ReadRequest();
        AConn.Send(c.Reply);
      });
      TIdHTTP http;
      const std::string error = Failure([&] { http.Get(Text(LoopbackUrl(server.Port()))); });
      EXPECT_EQ(error.rfind(c.Error, 0), 0U) << c.Name << ": " << error;
      EXPECT_FALSE(http.Connected()) << c.Name;
    }
    EXPECT_EQ(test::OpenFdCount(), descriptors) << c.Name << ": nothing is left open";
  }
}

TEST(HTTPClientHostile, ALyingContentLengthReservesNoMoreThanThePresizeBound) {
  // The peer announces a terabyte, sends a few bytes and closes: what arrived
  // stays in the stream (the shortfall is raised), and the stream was never
  // given more room than kMaxStreamPresize ahead of it.
  TScriptServer server([](TServerConn& AConn) {
    AConn.ReadRequest();
    AConn.Send("HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\nshort");
  });
  TIdHTTP http;
  TMemoryStream body;
  EXPECT_THROW(http.Get(Text(LoopbackUrl(server.Port())), body), EIdHTTPBodyIncomplete);
  EXPECT_EQ(body.Size(), 5);
  EXPECT_LE(body.Capacity(), 5 + kMaxStreamPresize);
}

// ------------------------------------------------------------ large bodies

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// The bytes of a large body: one MiB block of a pattern after another.
const std::string& PatternBlock() {
  static const std::string block = [] {
    std::string b(static_cast<std::size_t>(kMiB), '\0');
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i % 251);
    return b;
  }();
  return block;
}

// Whether the ACount bytes of AStream from AFrom are the pattern's.
bool HoldsPattern(TMemoryStream& AStream, std::int64_t AFrom, std::int64_t ACount) {
  for (std::int64_t done = 0; done < ACount; done += kMiB) {
    const auto n = static_cast<std::size_t>(std::min(kMiB, ACount - done));
    if (std::memcmp(AStream.Memory() + AFrom + done, PatternBlock().data(), n) != 0) return false;
  }
  return true;
}

std::string Hex(std::int64_t AValue) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(AValue));
  return text;
}

// On one kept-alive connection: a body of ASize pattern bytes for "/big",
// counted, or chunked in chunks of AChunk bytes; the body "next" for any
// other path.
std::unique_ptr<TScriptServer> BigBodyServer(std::int64_t ASize, std::int64_t AChunk = 0) {
  return std::make_unique<TScriptServer>([ASize, AChunk](TServerConn& AConn) {
    for (;;) {
      const std::string request = AConn.ReadRequest();
      if (request.empty()) return;
      if (RequestLine(request).rfind("GET /big ", 0) != 0) {
        AConn.Send(Reply("200 OK", "", "next"));
        continue;
      }
      if (AChunk == 0) {
        AConn.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(ASize) + "\r\n\r\n");
      } else {
        AConn.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
      }
      // The pattern block by block, one send each; chunks run across blocks.
      std::string out;
      std::int64_t chunkLeft = 0;
      for (std::int64_t done = 0; done < ASize; done += kMiB) {
        std::string_view block =
            std::string_view(PatternBlock()).substr(0, static_cast<std::size_t>(std::min(ASize - done, kMiB)));
        std::int64_t sent = done;
        out.clear();
        while (!block.empty()) {
          if (AChunk > 0 && chunkLeft == 0) {
            chunkLeft = std::min(AChunk, ASize - sent);
            out += (sent == 0 ? "" : "\r\n") + Hex(chunkLeft) + "\r\n";
          }
          const auto n = AChunk > 0 ? std::min(block.size(), static_cast<std::size_t>(chunkLeft)) : block.size();
          out.append(block.substr(0, n));
          block.remove_prefix(n);
          sent += static_cast<std::int64_t>(n);
          chunkLeft -= static_cast<std::int64_t>(n);
        }
        if (!AConn.Send(out)) return;
      }
      if (AChunk > 0 && !AConn.Send("\r\n0\r\n\r\n")) return;
    }
  });
}

TEST(HTTPClientLargeBody, BodiesArriveWholeWithinThePresizeBound) {
  enum TBefore { Empty, Reused, AfterBytes, OverALongerBody };
  struct TCase {
    const char* Name;
    std::int64_t Size;
    std::int64_t Chunk;  // 0: counted
    TBefore Before;
  };
  const TCase cases[] = {
      {"small", 100, 0, Empty},
      {"at the mapped bound", 8 * kMiB, 0, Empty},
      {"across the presize bound", 70 * kMiB, 0, Empty},
      {"into a reused stream", 70 * kMiB, 0, Reused},
      {"after bytes already in the stream", 9 * kMiB, 0, AfterBytes},
      {"over a longer body, rewound", 3 * kMiB, 0, OverALongerBody},
      {"chunked, small", 100, 7, Empty},
      {"chunked, across the presize bound", 70 * kMiB, 16 * 1024 + 3, Empty},
      {"chunked into a reused stream", 9 * kMiB, 16 * 1024, Reused},
      {"chunked after bytes already in the stream", 9 * kMiB, 1000 * 1000, AfterBytes},
      {"chunked over a longer body, rewound", 3 * kMiB, 4096, OverALongerBody},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto server = BigBodyServer(c.Size, c.Chunk);
    const std::string base = LoopbackUrl(server->Port(), "");
    TIdHTTP http;
    TMemoryStream body;
    if (c.Before == Reused) {
      http.Get(Text(base + "/big"), body);
      body.SetSize(0);
    }
    const std::int64_t before = c.Before == AfterBytes ? 1000 : 0;
    body.WriteBuffer(std::string(static_cast<std::size_t>(before), 'x').data(), before);
    if (c.Before == OverALongerBody) {
      body.WriteBuffer(std::string(static_cast<std::size_t>(c.Size + 5000), 'o').data(), c.Size + 5000);
      body.SetPosition(0);
    }
    const std::int64_t capacityBefore = body.Capacity();
    std::int64_t mostAhead = 0;
    http.SetOnWork([&](TIdComponent*, TWorkMode AMode, std::int64_t) {
      if (AMode == TWorkMode::wmRead) mostAhead = std::max(mostAhead, body.Capacity() - body.Size());
    });
    http.Get(Text(base + "/big"), body);
    ASSERT_EQ(body.Size(), before + c.Size);
    EXPECT_TRUE(HoldsPattern(body, before, c.Size));
    if (c.Before == Reused || c.Before == OverALongerBody) {
      // The room was the caller's already; none is added.
      EXPECT_EQ(body.Capacity(), capacityBefore);
    } else {
      EXPECT_LE(mostAhead, kMaxStreamPresize);
      if (c.Chunk == 0) {
        EXPECT_LE(body.Capacity() - before, c.Size * 5 / 4);
      }
    }
    // The body ended where its framing said: the next answer on the same
    // connection reads right.
    http.SetOnWork(nullptr);
    EXPECT_EQ(Utf8(http.Get(Text(base + "/next"))), "next");
    EXPECT_EQ(server->AcceptedCount(), 1);
  }
}

// The stream fills its 64 MiB and may grow no further: the read ends with
// the stream's clear error, every byte that fitted is in place, nothing lies
// past the capacity, and the connection (mid-body) is dropped.
TEST(HTTPClientLargeBody, ARefusedAllocationEndsTheReadWithAClearError) {
  const std::size_t oldLimit = SetMappedBlockLimit(static_cast<std::size_t>(kMaxStreamPresize));
  struct TRestore {
    std::size_t Limit;
    ~TRestore() { SetMappedBlockLimit(Limit); }
  } restore{oldLimit};
  const auto server = BigBodyServer(70 * kMiB);
  TIdHTTP http;
  TMemoryStream body;
  try {
    http.Get(Text(LoopbackUrl(server->Port(), "/big")), body);
    FAIL() << "no exception";
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), u"Out of memory while expanding memory stream");
  }
  EXPECT_EQ(body.Capacity(), kMaxStreamPresize);
  ASSERT_EQ(body.Size(), kMaxStreamPresize);
  EXPECT_TRUE(HoldsPattern(body, 0, body.Size()));
  EXPECT_FALSE(http.Connected());
}

TEST(HTTPClientHostile, ResetsAtEveryStage) {
  const std::string full = Reply("200 OK", "Content-Type: text/plain\r\n", std::string(64, 'b'));
  for (std::size_t cut : {std::size_t{0}, std::size_t{5}, std::size_t{17}, std::size_t{40}, full.size() - 10}) {
    TScriptServer server([&](TServerConn& AConn) {
      AConn.ReadRequest();
      AConn.Send(full.substr(0, cut));
      AConn.Reset();
    });
    TIdHTTP http;
    try {
      http.Get(Text(LoopbackUrl(server.Port())));
    } catch (const EIdException&) {}
    EXPECT_FALSE(http.Connected()) << cut;
  }
}

TEST(HTTPClientHostile, LocationFullOfControlCharacters) {
  TRecordingServer server([](int AIndex, const TRecorded&) {
    if (AIndex == 0)
      return Reply("302 Found",
                   "Location: /a\x01\x02\tb\x7f?c\x1b"
                   "d\r\n",
                   "");
    return Reply("200 OK", "", "fine");
  });
  TIdHTTP http;
  http.SetHandleRedirects(true);
  EXPECT_EQ(Utf8(http.Get(server.Url("/"))), "fine");
  EXPECT_EQ(RequestLine(server.Request(1).Head), "GET /a%01%02%09b%7F?c%1Bd HTTP/1.1");
}

TEST(HTTPClientHostile, ConnectLoopsAreBounded) {
  // A proxy that asks for credentials for ever: MaxAuthRetries answers.
  TRecordingServer asking([](int, const TRecorded&) {
    return Reply("407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"p\"\r\n", "");
  });
  TIdHTTP http;
  http.SetHTTPOptions({TIdHTTPOption::hoNonSSLProxyUseConnectVerb, TIdHTTPOption::hoInProcessAuth});
  http.ProxyParams().SetProxyServer(u"127.0.0.1");
  http.ProxyParams().SetProxyPort(asking.Port());
  http.SetOnProxyAuthorization([](TComponent*, TIdAuthentication* AAuthentication, bool& VHandled) {
    AAuthentication->SetUsername(u"u");
    AAuthentication->SetPassword(u"p");
    VHandled = true;
  });
  EXPECT_EQ(ProtocolError([&] { http.Get(u"http://origin.example/"); }).ErrorCode(), 407);
  EXPECT_EQ(asking.Requests().size(), 4U);
  EXPECT_FALSE(http.Connected()) << "a tunnel that failed is not kept";

  // A proxy that redirects CONNECT for ever: RedirectMaximum repeats of
  // the same CONNECT (a 303 does not make it a GET to the proxy).
  for (const std::string status : {"302 Found", "303 See Other"}) {
    TRecordingServer redirecting(
        [&](int, const TRecorded&) { return Reply(status, "Location: http://elsewhere.example/\r\n", "go away"); });
    TIdHTTP other;
    other.SetHandleRedirects(true);
    other.SetRedirectMaximum(5);
    other.SetHTTPOptions({TIdHTTPOption::hoNonSSLProxyUseConnectVerb});
    other.ProxyParams().SetProxyServer(u"127.0.0.1");
    other.ProxyParams().SetProxyPort(redirecting.Port());
    const EIdHTTPProtocolException e = ProtocolError([&] { other.Get(u"http://origin.example/"); });
    EXPECT_EQ(e.ErrorCode(), std::stoi(status));
    ASSERT_EQ(redirecting.Requests().size(), 6U);
    for (const TRecorded& request : redirecting.Requests()) {
      EXPECT_EQ(RequestLine(request.Head), "CONNECT origin.example:80 HTTP/1.1") << status;
    }
    EXPECT_FALSE(other.Connected());
  }
}

}  // namespace
}  // namespace vextor
