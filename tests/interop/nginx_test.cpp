// The HTTP client against a real nginx: static pages, a 64 MiB counted body,
// chunked and close-delimited bodies, PUT, DELETE and POST, keep-alive and
// connections the server ends, redirect chains, error statuses and their
// pages, HEAD, byte ranges, and TLS 1.2 and 1.3 through the TLS IO handler.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "errors/exceptions.h"
#include "http/client.h"
#include "http/compressor_zlib.h"
#include "http/cookie_manager.h"
#include "net/io_handler_socket.h"
#include "net/socket_handle.h"
#include "net/tls_io_handler.h"
#include "platform/streams.h"
#include "platform/utf16_string.h"
#include "tests/interop/nginx_server.h"
#include "tests/support/http_results.h"
#include "tests/support/server_suite.h"
#include "tests/support/text.h"
#include "tests/support/tls_client.h"

namespace vextor {
namespace {

using test::Header;
using test::LoopbackUrl;
using test::ProtocolError;
using test::Text;
using test::TNginxServer;
using test::Utf8;

// A SHA-256 over bytes fed in pieces, as lower-case hexadecimal.
class TSha256 {
 public:
  TSha256() : FContext(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(FContext.get(), EVP_sha256(), nullptr); }
  void Add(const void* ABytes, std::size_t ACount) { EVP_DigestUpdate(FContext.get(), ABytes, ACount); }
  std::string Hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(FContext.get(), digest.data(), &length);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
      hex += kDigits[digest[i] >> 4];
      hex += kDigits[digest[i] & 15];
    }
    return hex;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> FContext;
};

// A write-only stream that counts and hashes what it is given, so a large
// body is checked without being held.
class THashingStream : public TStream {
 public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override {
    FHash.Add(ABuffer, static_cast<std::size_t>(ACount));
    FSize += ACount;
    return ACount;
  }
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override {
    // Only the driver's "where am I" and "back to the start" are expected.
    if (AOrigin == TSeekOrigin::soCurrent && AOffset == 0) return FSize;
    if (AOrigin == TSeekOrigin::soEnd && AOffset == 0) return FSize;
    return AOrigin == TSeekOrigin::soBeginning && AOffset == 0 && FSize == 0 ? 0 : -1;
  }
  void SetSize(std::int64_t) override {}
  std::int64_t Written() const { return FSize; }
  std::string Hex() { return FHash.Hex(); }

 private:
  TSha256 FHash;
  std::int64_t FSize = 0;
};

// "ClassName: message" of what ABody raises, or "no exception".
std::string Failure(const std::function<void()>& ABody) {
  try {
    ABody();
  } catch (const Exception& error) {
    return Utf8(error.ClassName() + u": " + error.Message());
  }
  return "no exception";
}

class NginxTest : public test::TServerSuite<TNginxServer> {
 protected:
  static String Url(std::string_view APath) { return Text(Server().Url(APath)); }
};

TEST_F(NginxTest, StaticPagesArriveWhole) {
  struct TCase {
    const char* Path;
    std::string_view Body;
    const char* ContentType;
  };
  const TCase cases[] = {
      {"/pages/index.html", test::kNginxIndexPage, "text/html"},
      {"/pages/doc.xml", test::kNginxXmlDoc, "application/xml"},
      {"/pages/plain.txt", test::kNginxTextFile, "text/plain"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    TIdHTTP http;
    EXPECT_EQ(Utf8(http.Get(Url(c.Path))), c.Body);
    EXPECT_EQ(http.ResponseCode(), 200);
    EXPECT_EQ(Utf8(http.ResponseText()), "HTTP/1.1 200 OK");
    EXPECT_EQ(http.Response().ContentLength(), static_cast<std::int64_t>(c.Body.size()));
    EXPECT_EQ(Utf8(http.Response().ContentType()), c.ContentType);
  }
}

TEST_F(NginxTest, A64MiBFileIsCountedToTheLastByte) {
  constexpr std::int64_t kBlock = 1 << 20;
  constexpr int kBlocks = 64;
  // A pattern that differs from block to block, so a lost or repeated block
  // changes the hash.
  TSha256 expected;
  const std::string path = Server().RootPathOf("big.bin");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block(kBlock, '\0');
    std::uint32_t state = 2463534242U;
    for (int b = 0; b < kBlocks; ++b) {
      for (char& byte : block) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
      }
      out.write(block.data(), kBlock);
      expected.Add(block.data(), block.size());
    }
    ASSERT_TRUE(out.good());
  }

  TIdHTTP http;
  THashingStream body;
  http.Get(Url("/big.bin"), body);
  std::filesystem::remove(path);
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_EQ(http.Response().ContentLength(), kBlock * kBlocks);
  EXPECT_EQ(body.Written(), kBlock * kBlocks);
  EXPECT_EQ(body.Hex(), expected.Hex());
}

// Every "plain" in AText made "PLAIN", as nginx's sub_filter does.
std::string Filtered(std::string AText) {
  for (std::size_t at = AText.find("plain"); at != std::string::npos; at = AText.find("plain", at + 5))
    AText.replace(at, 5, "PLAIN");
  return AText;
}

TEST_F(NginxTest, BodiesOfUnknownLengthAreChunkedOrEndWithTheConnection) {
  const std::string lines = Filtered(test::NginxLinesFile());
  struct TCase {
    TIdHTTPProtocolVersion Version;
    const char* Framing;  // Transfer-Encoding
    bool Kept;            // the connection survives the response
  };
  const TCase cases[] = {
      {TIdHTTPProtocolVersion::pv1_1, "chunked", true},
      // HTTP/1.0 knows no chunks: the body ends when nginx closes.
      {TIdHTTPProtocolVersion::pv1_0, "", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Framing);
    TIdHTTP http;
    http.SetProtocolVersion(c.Version);
    EXPECT_EQ(Utf8(http.Get(Url("/chunked/lines.txt"))), lines);
    EXPECT_EQ(Header(http, u"Transfer-Encoding"), c.Framing);
    EXPECT_FALSE(http.Response().HasContentLength());
    EXPECT_EQ(http.Connected(), c.Kept);
    const std::string connection = Header(http, u"X-Connection");
    EXPECT_EQ(Utf8(http.Get(Url("/chunked/index.html"))), Filtered(std::string(test::kNginxIndexPage)));
    EXPECT_EQ(Header(http, u"X-Connection") == connection, c.Kept);
  }
}

// nginx compresses text/html and text/plain under /gzip/ for a client that
// asks: with the decompressor the client gets them gzip-compressed and reads
// the files' exact bytes; without one they come as they are.
TEST_F(NginxTest, GZipCompressedPagesDecompressToTheFiles) {
  const std::string lines = test::NginxLinesFile();
  const std::pair<const char*, std::string_view> files[] = {{"/gzip/index.html", test::kNginxIndexPage},
                                                            {"/gzip/lines.txt", lines}};
  for (const auto& [path, file] : files) {
    TSha256 expected;
    expected.Add(file.data(), file.size());
    const std::string expectedHex = expected.Hex();
    for (const bool attach : {true, false}) {
      SCOPED_TRACE(std::string(path) + (attach ? " with the decompressor" : " without"));
      TIdCompressorZLib zlib;
      TIdHTTP http;
      if (attach) http.SetCompressor(&zlib);
      THashingStream body;
      http.Get(Url(path), body);
      EXPECT_EQ(http.ResponseCode(), 200);
      EXPECT_EQ(Header(http, u"Content-Encoding"), attach ? "gzip" : "");
      EXPECT_EQ(body.Written(), static_cast<std::int64_t>(file.size()));
      EXPECT_EQ(body.Hex(), expectedHex);
    }
  }
}

// The SHA-256 of a file, read in pieces.
std::string FileHash(const std::string& APath) {
  TSha256 hash;
  std::ifstream in(APath, std::ios::binary);
  std::string block(1 << 16, '\0');
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
    hash.Add(block.data(), static_cast<std::size_t>(in.gcount()));
  return hash.Hex();
}

TEST_F(NginxTest, PutSendsAWholeBodyAndDeleteRemovesIt) {
  constexpr std::int64_t kSize = 16 << 20;
  TMemoryStream source;
  source.SetSize(kSize);
  for (std::int64_t i = 0; i < kSize; ++i) source.Memory()[i] = static_cast<std::uint8_t>((i * 7 + i / 4099) & 0xFF);
  TSha256 sent;
  sent.Add(source.Memory(), static_cast<std::size_t>(kSize));
  const std::string hash = sent.Hex();
  // The request goes out from the stream's first byte wherever it stands.
  source.SetPosition(kSize / 2);

  TIdHTTP http;
  const String url = Url("/dav/upload.bin");
  http.Put(url, source);
  EXPECT_EQ(http.ResponseCode(), 201);
  EXPECT_EQ(FileHash(Server().RootPathOf("dav/upload.bin")), hash);
  http.Put(url, source);
  EXPECT_EQ(http.ResponseCode(), 204);  // replaced

  THashingStream back;
  http.Get(url, back);
  EXPECT_EQ(back.Written(), kSize);
  EXPECT_EQ(back.Hex(), hash);

  http.Delete(url);
  EXPECT_EQ(http.ResponseCode(), 204);
  EXPECT_EQ(ProtocolError([&] { http.Get(url); }).ErrorCode(), 404);
}

TEST_F(NginxTest, KeepAliveCarriesEveryRequestOfAClientOnOneConnection) {
  // nginx numbers its connections ($connection) and the requests on each
  // ($connection_requests): one number and a rising count prove the reuse,
  // also past an error status whose page was read and dropped. HTTP/1.0
  // asks for keep-alive and gets it.
  for (const TIdHTTPProtocolVersion version : {TIdHTTPProtocolVersion::pv1_1, TIdHTTPProtocolVersion::pv1_0}) {
    SCOPED_TRACE(version == TIdHTTPProtocolVersion::pv1_1 ? "HTTP/1.1" : "HTTP/1.0");
    TIdHTTP http;
    http.SetProtocolVersion(version);
    std::vector<std::string> connections;
    std::vector<std::string> counts;
    const auto get = [&](const char* APath) {
      http.Get(Url(APath));
      connections.push_back(Header(http, u"X-Connection"));
      counts.push_back(Header(http, u"X-Connection-Requests"));
    };
    get("/ka/index.html");
    get("/ka/doc.xml");
    EXPECT_EQ(ProtocolError([&] { http.Get(Url("/ka/missing.html")); }).ErrorCode(), 404);
    get("/ka/plain.txt");
    get("/ka/index.html");
    ASSERT_EQ(connections.size(), 4U);
    ASSERT_FALSE(connections[0].empty());
    EXPECT_EQ(connections, std::vector<std::string>(4, connections[0]));
    EXPECT_EQ(counts, (std::vector<std::string>{"1", "2", "4", "5"}));
    EXPECT_TRUE(http.Connected());
  }
}

TEST_F(NginxTest, AConnectionTheServerEndsIsReplacedByANewOne) {
  // "Connection: close" after every second request.
  TIdHTTP http;
  std::vector<std::string> connections;
  for (const char* path : {"/kc/index.html", "/kc/doc.xml", "/kc/plain.txt", "/kc/index.html"}) {
    http.Get(Url(path));
    connections.push_back(Header(http, u"X-Connection"));
    EXPECT_EQ(http.Connected(), connections.size() % 2 == 1) << path;
  }
  EXPECT_EQ(connections[0], connections[1]);
  EXPECT_NE(connections[1], connections[2]);
  EXPECT_EQ(connections[2], connections[3]);

  // A connection the server closed while it lay idle: noticed before the
  // next request, which goes out on a new one.
  EXPECT_EQ(Utf8(http.Get(Url("/idle/index.html"))), test::kNginxIndexPage);
  const std::string first = Header(http, u"X-Connection");
  ASSERT_TRUE(test::WaitForServerClose(http));
  EXPECT_EQ(Utf8(http.Get(Url("/idle/plain.txt"))), test::kNginxTextFile);
  EXPECT_NE(Header(http, u"X-Connection"), first);
}

// A 4 KB Cookie goes out on one line: nginx refuses a folded field with
// 400.
TEST_F(NginxTest, ALongCookieGoesOutOnOneLine) {
  TIdHTTP http;
  TIdCookieManager cookies;
  http.SetCookieManager(&cookies);
  const String page = Url("/pages/index.html");
  for (int i = 0; i < 4; ++i) {
    cookies.AddServerCookie(Text("c" + std::to_string(i) + "=" + std::string(1000, 'v') + "; Path=/"), TIdURI(page));
  }
  EXPECT_EQ(Utf8(http.Get(page)), test::kNginxIndexPage);
  EXPECT_EQ(http.ResponseCode(), 200);
}

// nginx closes a connection idle for 1 s under /ka1s/; the client waits
// 1.5 s before each request after the first. Both GETs succeed. A POST in
// the same place (HTTP/1.1, keeping the connection) reaches nginx at most
// once: once when it succeeds, never when it raises. The properties record
// how each request went: whether the server's close had arrived before it
// and whether it went out on the kept connection.
TEST_F(NginxTest, RequestsAfterTheKeepAliveTimeoutReachTheServerOnce) {
  constexpr auto kPause = std::chrono::milliseconds(1500);
  TIdHTTP http;
  http.SetHTTPOptions({TIdHTTPOption::hoKeepOrigProtocol});
  const auto closeArrived = [&http] {
    TIdIOHandlerSocket* socket = http.Socket();
    return socket != nullptr && socket->Binding() != nullptr && socket->Binding()->Readable(0);
  };
  const auto record = [&http](const char* AName, bool ACloseArrived) {
    RecordProperty(AName, std::string("close arrived before: ") + (ACloseArrived ? "yes" : "no") +
                              ", kept connection: " + (http.ConnectionRecord().Reused ? "yes" : "no"));
  };
  EXPECT_EQ(Utf8(http.Get(Url("/ka1s/index.html"))), test::kNginxIndexPage);
  ASSERT_TRUE(http.Connected());
  std::this_thread::sleep_for(kPause);
  const bool closedBeforeGet = closeArrived();
  EXPECT_EQ(Utf8(http.Get(Url("/ka1s/plain.txt"))), test::kNginxTextFile);
  record("second_get", closedBeforeGet);
  ASSERT_TRUE(http.Connected());

  std::this_thread::sleep_for(kPause);
  const bool closedBeforePost = closeArrived();
  TMemoryStream body;
  body.WriteBuffer("a=1", 3);
  const std::string failure = Failure([&] { EXPECT_EQ(Utf8(http.Post(Url("/ka1s/post"), body)), "POST 3\n"); });
  record("post", closedBeforePost);
  RecordProperty("post_outcome", failure);
  // Asked for two, the count comes after two seconds: time for a second
  // POST to show.
  EXPECT_EQ(Server().AccessLogCount("POST /ka1s/post HTTP/1.1", 2), failure == "no exception" ? 1U : 0U) << failure;
}

TEST_F(NginxTest, HeadReadsNoBodyAndLeavesTheConnectionUsable) {
  TIdHTTP http;
  http.Head(Url("/ka/index.html"));
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_EQ(http.Response().ContentLength(), static_cast<std::int64_t>(test::kNginxIndexPage.size()));
  const std::string connection = Header(http, u"X-Connection");
  EXPECT_TRUE(http.Connected());

  // Had HEAD read the announced body, the next response would be torn.
  EXPECT_EQ(Utf8(http.Get(Url("/ka/plain.txt"))), test::kNginxTextFile);
  EXPECT_EQ(Header(http, u"X-Connection"), connection);
  EXPECT_EQ(Header(http, u"X-Connection-Requests"), "2");

  // A 404 and a redirect chain answered to HEAD: the announced bodies are
  // never read, so nothing waits for them and the connection stays in step.
  const EIdHTTPProtocolException missing = ProtocolError([&] { http.Head(Url("/ka/missing.html")); });
  EXPECT_EQ(missing.ErrorCode(), 404);
  EXPECT_EQ(Utf8(missing.ErrorMessage()), "");
  http.SetHandleRedirects(true);
  http.Head(Url("/r301"));
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_EQ(http.RedirectCount(), 2);
  EXPECT_EQ(Utf8(http.Get(Url("/ka/doc.xml"))), test::kNginxXmlDoc);
  EXPECT_EQ(Header(http, u"X-Connection"), connection);
}

TEST_F(NginxTest, RedirectChainsUnderHandleRedirectsAndRedirectMaximum) {
  struct TCase {
    const char* Name;
    const char* Path;
    bool Handle;
    int Maximum;
    int Code;              // ResponseCode afterwards
    int Redirects;         // RedirectCount afterwards
    std::string Body;      // the text Get returned
    std::string Location;  // Response.Location afterwards ("" for a 200)
  };
  const std::string index(test::kNginxIndexPage);
  const TCase cases[] = {
      // 301 then 302, both followed; the page arrives.
      {"followed", "/r301", true, 15, 200, 2, index, ""},
      // "../pages/plain.txt" from /dir/relative: resolved against the
      // redirecting URL's directory.
      {"relative location", "/dir/relative", true, 15, 200, 1, std::string(test::kNginxTextFile), ""},
      // The second redirect reaches the limit: no exception, no body.
      {"limit reached", "/r301", true, 2, 302, 2, "", LoopbackUrl(Server().Port(), "/pages/index.html")},
      // A redirect to itself ends quietly after RedirectMaximum answers.
      {"loop", "/loop", true, 15, 302, 15, "", LoopbackUrl(Server().Port(), "/loop")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TIdHTTP http;
    http.SetHandleRedirects(c.Handle);
    http.SetRedirectMaximum(c.Maximum);
    EXPECT_EQ(Utf8(http.Get(Url(c.Path))), c.Body);
    EXPECT_EQ(http.ResponseCode(), c.Code);
    EXPECT_EQ(http.RedirectCount(), c.Redirects);
    if (!c.Location.empty()) {
      EXPECT_EQ(Utf8(http.Response().Location()), c.Location);
    }
  }

  // Without HandleRedirects the 301 is the protocol error, with its status
  // line as the message and nginx's redirect page as ErrorMessage.
  TIdHTTP http;
  const EIdHTTPProtocolException error = ProtocolError([&] { http.Get(Url("/r301")); });
  EXPECT_EQ(error.ErrorCode(), 301);
  EXPECT_EQ(Utf8(error.Message()), "HTTP/1.1 301 Moved Permanently");
  EXPECT_NE(Utf8(error.ErrorMessage()).find("301 Moved Permanently"), std::string::npos) << Utf8(error.ErrorMessage());
  EXPECT_EQ(Utf8(http.Response().Location()), LoopbackUrl(Server().Port(), "/r302"));
}

TEST_F(NginxTest, A404CarriesTheErrorPageAsErrorMessage) {
  TIdHTTP http;
  const EIdHTTPProtocolException error = ProtocolError([&] { http.Get(Url("/no/such/page.html")); });
  EXPECT_EQ(error.ErrorCode(), 404);
  EXPECT_EQ(Utf8(error.Message()), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(Utf8(error.ErrorMessage()), test::kNginxErrorPage);
  EXPECT_EQ(http.ResponseCode(), 404);
  EXPECT_EQ(Utf8(http.ResponseText()), "HTTP/1.1 404 Not Found");

  // Listed among the ignored codes, the same answer is no error.
  EXPECT_EQ(Utf8(http.Get(Url("/no/such/page.html"), TIdHTTPIgnoreCodes{404})), "");
  EXPECT_EQ(http.ResponseCode(), 404);
}

TEST_F(NginxTest, A304CarriesNoBodyAndKeepsTheConnection) {
  TIdHTTP http;
  http.Get(Url("/ka/index.html"));
  const String tag = http.Response().RawHeaders().Values(u"ETag");
  ASSERT_FALSE(tag.empty());
  const std::string connection = Header(http, u"X-Connection");

  // 304 is an error status here; nginx sends it without a length and
  // without a body, and nothing may wait for one.
  http.Request().CustomHeaders().AddValue(u"If-None-Match", tag);
  const EIdHTTPProtocolException error = ProtocolError([&] { http.Get(Url("/ka/index.html")); });
  EXPECT_EQ(error.ErrorCode(), 304);
  EXPECT_EQ(Utf8(error.Message()), "HTTP/1.1 304 Not Modified");
  EXPECT_EQ(Utf8(error.ErrorMessage()), "");
  http.Request().CustomHeaders().Clear();
  EXPECT_EQ(Utf8(http.Get(Url("/ka/plain.txt"))), test::kNginxTextFile);
  EXPECT_EQ(Header(http, u"X-Connection"), connection);
}

TEST_F(NginxTest, ByteRangesComeBackAsPartialContent) {
  const std::string page(test::kNginxIndexPage);
  const std::int64_t size = static_cast<std::int64_t>(page.size());
  struct TCase {
    const char* Range;
    std::int64_t Start;
    std::int64_t End;
  };
  const TCase cases[] = {{"bytes=10-19", 10, 19}, {"bytes=-20", size - 20, size - 1}, {"bytes=100-", 100, size - 1}};
  TIdHTTP http;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Range);
    http.Request().SetRange(Text(c.Range));
    EXPECT_EQ(Utf8(http.Get(Url("/pages/index.html"))), page.substr(c.Start, c.End - c.Start + 1));
    EXPECT_EQ(http.ResponseCode(), 206);
    EXPECT_EQ(http.Response().ContentRangeStart(), c.Start);
    EXPECT_EQ(http.Response().ContentRangeEnd(), c.End);
    EXPECT_EQ(http.Response().ContentRangeInstanceLength(), size);
  }
  // A range past the end is the protocol error 416.
  http.Request().SetRange(u"bytes=5000-");
  EXPECT_EQ(ProtocolError([&] { http.Get(Url("/pages/index.html")); }).ErrorCode(), 416);
  http.Request().SetRange(u"");
  EXPECT_EQ(Utf8(http.Get(Url("/pages/index.html"))), page);
}

TEST_F(NginxTest, PostSendsAFormAsHTTP10UnlessTheVersionIsKept) {
  TStringList form;
  form.Add(u"name=Vextor client");
  form.Add(u"note=a&b");
  const std::string encoded = "name=Vextor+client&note=a%26b";
  struct TCase {
    TIdHTTPOptions Options;
    const char* Protocol;
  };
  const TCase cases[] = {
      {{TIdHTTPOption::hoForceEncodeParams}, "HTTP/1.0"},
      {{TIdHTTPOption::hoForceEncodeParams, TIdHTTPOption::hoKeepOrigProtocol}, "HTTP/1.1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Protocol);
    TIdHTTP http;
    http.SetHTTPOptions(c.Options);
    EXPECT_EQ(Utf8(http.Post(Url("/echo"), form)), std::string("POST ") + c.Protocol + " " +
                                                       std::to_string(encoded.size()) +
                                                       " application/x-www-form-urlencoded\n");
    EXPECT_EQ(http.ProtocolVersion(), TIdHTTPProtocolVersion::pv1_1);
    // The version is back to 1.1; the request keeps the Content-Type the
    // form set, as it keeps all its settings between operations.
    EXPECT_EQ(Utf8(http.Get(Url("/echo"))), "GET HTTP/1.1  application/x-www-form-urlencoded\n");
  }
}

// A form posted where nginx answers 303 is not sent again: the target is
// asked for with GET, without body, length or type; a 307 keeps all three.
TEST_F(NginxTest, A303AfterAPostIsFollowedWithAGetAndA307WithThePost) {
  TStringList form;
  form.Add(u"user=alice");
  form.Add(u"password=s3cret");
  struct TCase {
    const char* Path;
    const char* Echo;  // what /echo saw
  };
  const TCase cases[] = {
      {"/see-other", "GET HTTP/1.1  \n"},
      {"/temporary", "POST HTTP/1.1 26 application/x-www-form-urlencoded\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    TIdHTTP http;
    http.SetHTTPOptions({TIdHTTPOption::hoForceEncodeParams, TIdHTTPOption::hoKeepOrigProtocol});
    http.SetHandleRedirects(true);
    EXPECT_EQ(Utf8(http.Post(Url(c.Path), form)), c.Echo);
    EXPECT_EQ(http.RedirectCount(), 1);
    EXPECT_EQ(http.ResponseCode(), 200);
  }
}

// ----------------------------------------------------------------------- TLS

// A client whose TLS IO handler trusts the given authority (none: the
// system's).
using TTlsHTTP = test::TTlsClientOf<TIdHTTP>;

TEST_F(NginxTest, TlsOneTwoAndOneThreeThroughTheTLSHandler) {
  struct TCase {
    std::uint16_t Port;
    const char* Protocol;
  };
  const TCase cases[] = {{Server().Tls12Port(), "TLSv1.2"}, {Server().Tls13Port(), "TLSv1.3"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Protocol);
    TTlsHTTP client(Server().CAFile());
    const std::string base = "https://localhost:" + std::to_string(c.Port);
    EXPECT_EQ(Utf8(client.Client.Get(Text(base + "/pages/index.html"))), test::kNginxIndexPage);
    EXPECT_EQ(client.Client.ResponseCode(), 200);
    EXPECT_EQ(Header(client.Client, u"X-TLS-Protocol"), c.Protocol);
    // A second request on the same client: the TLS connection is kept.
    EXPECT_EQ(Utf8(client.Client.Get(Text(base + "/pages/doc.xml"))), test::kNginxXmlDoc);
    EXPECT_EQ(ProtocolError([&] { client.Client.Get(Text(base + "/nothing")); }).ErrorMessage(),
              Text(std::string(test::kNginxErrorPage)));

    // nginx ends an idle TLS connection with its close notification; the
    // next request notices and goes out on a new connection.
    EXPECT_EQ(Utf8(client.Client.Get(Text(base + "/idle/index.html"))), test::kNginxIndexPage);
    const std::string first = Header(client.Client, u"X-Connection");
    ASSERT_TRUE(test::WaitForServerClose(client.Client));
    EXPECT_EQ(Utf8(client.Client.Get(Text(base + "/idle/plain.txt"))), test::kNginxTextFile);
    EXPECT_NE(Header(client.Client, u"X-Connection"), first);
    // The new connection resumed the session of the first one.
    EXPECT_EQ(Header(client.Client, u"X-TLS-Session-Reused"), "r");
  }
}

TEST_F(NginxTest, RedirectsCrossBetweenPlainAndTlsOnOneHandler) {
  TTlsHTTP client(Server().CAFile());
  client.Client.SetHandleRedirects(true);
  const std::string tls = "https://localhost:" + std::to_string(Server().Tls13Port());
  EXPECT_EQ(Utf8(client.Client.Get(Url("/to-tls"))), test::kNginxIndexPage);
  EXPECT_EQ(Header(client.Client, u"X-TLS-Protocol"), "TLSv1.3");
  EXPECT_EQ(client.Client.RedirectCount(), 1);
  EXPECT_EQ(Utf8(client.Client.Get(Text(tls + "/to-plain"))), test::kNginxTextFile);
  EXPECT_EQ(Header(client.Client, u"X-TLS-Protocol"), "");
  EXPECT_EQ(Utf8(client.Client.Get(Text(tls + "/pages/doc.xml"))), test::kNginxXmlDoc);
  EXPECT_EQ(Header(client.Client, u"X-TLS-Protocol"), "TLSv1.3");
}

TEST_F(NginxTest, TlsRefusesAPeerItCannotVerify) {
  const std::string tls13 = std::to_string(Server().Tls13Port());
  struct TCase {
    const char* Name;
    bool TrustTestAuthority;
    std::string Url;
    bool OnlyTls12;     // the client allows TLS 1.2 alone
    const char* Error;  // the start of "ClassName: message"
  };
  const TCase cases[] = {
      // The system's trusted certificates do not include the test authority.
      {"untrusted issuer", false, "https://localhost:" + tls13 + "/pages/index.html", false,
       "EIdOSSLConnectError: Error connecting with SSL."},
      // The certificate names "localhost", not the address.
      {"other host name", true, LoopbackUrl("https", Server().Tls13Port(), "/pages/index.html"), false,
       "EIdOSSLConnectError: Error connecting with SSL."},
      // No version both sides speak: the server's alert is in OpenSSL's
      // error queue, so the class is the one for queued library errors.
      {"no common version", true, "https://localhost:" + tls13 + "/pages/index.html", true,
       "EIdOSSLUnderlyingCryptoError: Error connecting with SSL."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTlsHTTP client(c.TrustTestAuthority ? Server().CAFile() : "");
    if (c.OnlyTls12) client.Handler.SSLOptions().SetSSLVersions({sslvTLSv1_2});
    const std::string failure = Failure([&] { client.Client.Get(Text(c.Url)); });
    EXPECT_EQ(failure.rfind(c.Error, 0), 0U) << failure;
    EXPECT_EQ(client.Client.ResponseCode(), -1);
    EXPECT_FALSE(client.Client.Connected());
  }
}

}  // namespace
}  // namespace vextor
