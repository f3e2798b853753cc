// Servers that break the protocol on purpose: every exchange ends with the
// expected error (or outcome), within its time-outs, leaves no descriptor
// open, and costs no more memory than its bound.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "errors/exceptions.h"
#include "http/client.h"
#include "http/cookie_manager.h"
#include "net/tls_io_handler.h"
#include "platform/utf16_string.h"
#include "tests/support/recording_server.h"
#include "tests/support/test_server.h"
#include "tests/support/text.h"

namespace vextor {
namespace {

using test::LoopbackUrl;
using test::TRecorded;
using test::TRecordingServer;
using test::TScriptServer;
using test::TServerConn;

// A stalled peer is given up on after this long (milliseconds).
constexpr int kStallTimeoutMs = 300;
// The read time-out of the drip-feed that completes: twenty times its gap.
constexpr int kDripTimeoutMs = 1000;
constexpr auto kDripGap = std::chrono::milliseconds(50);
// What an exchange may add to the peak resident size of the whole process
// (client and peer), unless its case says otherwise.
constexpr std::int64_t kDefaultGrowthKiB = 16 * 1024;
constexpr std::size_t kMiB = 1024 * 1024;

std::string Head(const std::string& AStatus, const std::string& AHeaders) {
  return "HTTP/1.1 " + AStatus + "\r\n" + AHeaders + "\r\n";
}

// Keeps sending ABlock until the client hangs up.
void Flood(TServerConn& AConn, const std::string& APrefix, const std::string& ABlock) {
  if (!AConn.Send(APrefix)) return;
  while (AConn.Send(ABlock)) {}
}

// Sends ABytes after the request, then resets the connection.
TScriptServer::THandler SendThenReset(std::string ABytes) {
  return [bytes = std::move(ABytes)](TServerConn& AConn) {
    AConn.ReadRequest();
    AConn.Send(bytes);
    AConn.Reset();
  };
}

// Sends ABytes after the request, then closes the connection.
TScriptServer::THandler SendThenClose(const std::string& ABytes) {
  return [&ABytes](TServerConn& AConn) {
    AConn.ReadRequest();
    AConn.Send(ABytes);
  };
}

// Sends ABytes one byte per kDripGap after the request; then, with
// AThenStall, says nothing more until the client hangs up.
TScriptServer::THandler Drip(std::string ABytes, bool AThenStall) {
  return [bytes = std::move(ABytes), AThenStall](TServerConn& AConn) {
    AConn.ReadRequest();
    for (const char c : bytes) {
      if (!AConn.Send(std::string(1, c))) return;
      std::this_thread::sleep_for(kDripGap);
    }
    if (AThenStall) AConn.WaitForPeerClose();
  };
}

// "ClassName: message" of what AOperation raises; "ok: <result>" otherwise.
std::string Outcome(const std::function<String()>& AOperation) {
  try {
    return "ok: " + StringToUtf8(AOperation());
  } catch (const Exception& e) {
    return StringToUtf8(e.ClassName()) + ": " + e.what();
  }
}

TEST(HostilePeer, EachExchangeEndsAsDecidedAndLeavesNothingOpen) {
  const std::string reset = "EIdSocketError: Socket Error # 10054\r\nConnection reset by peer.";
  const std::string closed = "EIdConnClosedGracefully: Connection Closed Gracefully.";
  const std::string tooManyLines = "EIdHTTPTooManyHeaderLines: Too many header lines in response (256 > 255).";
  const std::string mib(kMiB, 'a');
  // The peers' big replies are made before any exchange is measured.
  const std::string hugeLine = Head("200 OK", "X-Big: " + std::string(10 * kMiB, 'a') + "\r\n");
  std::string endlessChunks = Head("200 OK", "Transfer-Encoding: chunked\r\n");
  for (int i = 0; i < 200000; ++i) endlessChunks += "1\r\nx\r\n";
  // Made here, not by the peer after the request: under the sanitizers that
  // alone can outlast the client's read time-out.
  std::string manyLines = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 100000; ++i) manyLines += "X-Line: " + std::to_string(i) + "\r\n";
  manyLines += "\r\n";
  std::string cookieFlood = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 100000; ++i) cookieFlood += "Set-Cookie: c" + std::to_string(i) + "=v; Path=/\r\n";
  cookieFlood += "Content-Length: 0\r\n\r\n";
  // A type 2 message whose target information (64 bytes at offset 0xfff0)
  // lies past its 48 bytes.
  const std::string lyingType2 = "TlRMTVNTUAACAAAAAAAAADAAAAAFAoAAASNFZ4mrze8AAAAAAAAAAEAAQADw/wAA";
  TIdCookieManager cookies;

  struct TCase {
    const char* Name;
    TScriptServer::THandler Peer;
    std::string Expected;  // "ClassName: message" or "ok: <body>"
    bool FollowRedirects = false;
    bool StaysConnected = false;                    // a kept-alive connection, closed with the client
    std::function<void(TIdHTTP&)> Setup = nullptr;  // settings beyond the table's own
    std::int64_t MaxGrowthKiB = kDefaultGrowthKiB;
    bool Tls = false;  // an "https" URL through the TLS IO handler
    // The peer is also a proxy with a CONNECT tunnel (hoNonSSLProxyUseConnectVerb)
    // to which the client sends proxy credentials.
    bool ThroughProxy = false;
  };
  const TCase cases[] = {
      {"reset before the status line", SendThenReset(""), reset},
      {"reset inside the headers", SendThenReset("HTTP/1.1 200 OK\r\nContent-Ty"), reset},
      {"reset inside a counted body", SendThenReset(Head("200 OK", "Content-Length: 100\r\n") + "0123456789"), reset},
      {"reset inside a chunk", SendThenReset(Head("200 OK", "Transfer-Encoding: chunked\r\n") + "10\r\n01234"), reset},
      {"half-close after the headers of a counted body",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         AConn.Send(Head("200 OK", "Content-Length: 10\r\n"));
         AConn.ShutdownWrite();
         AConn.WaitForPeerClose();
       },
       "EIdHTTPBodyIncomplete: Connection closed after 0 of 10 body bytes."},  // never taken for a whole body
      {"endless status line",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         Flood(AConn, "HTTP/1.1 200 ", std::string(4096, 'x'));
       },
       "EIdReadLnMaxLineLengthExceeded: Max line length exceeded."},
      {"100,000 header lines", SendThenClose(manyLines),
       "EIdHTTPTooManyHeaderLines: Too many header lines in response (256 > 255)."},
      {"largest Content-Length, short body, close",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         AConn.Send(Head("200 OK", "Content-Length: 9223372036854775807\r\n") + "short");
       },
       "EIdHTTPBodyIncomplete: Connection closed after 5 of 9223372036854775807 body bytes."},
      {"negative Content-Length",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         AConn.Send(Head("200 OK", "Content-Length: -5\r\n") + "hello");
       },
       "EIdHTTPInvalidContentLength: Invalid Content-Length in response."},  // not read to the close
      {"chunk size of 16 f's",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         AConn.Send(Head("200 OK", "Transfer-Encoding: chunked\r\n") + "ffffffffffffffff\r\nabc");
       },
       closed},
      {"chunk size of 17 f's",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         AConn.Send(Head("200 OK", "Transfer-Encoding: chunked\r\n") + "fffffffffffffffff\r\nabc");
       },
       "EIdHTTPChunkSizeTooLarge: Chunk size does not fit in 64 bits."},
      {"endless 100-continue",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         Flood(AConn, "", "HTTP/1.1 100 Continue\r\n\r\n");
       },
       "EIdHTTPTooManyInterimResponses: Too many interim responses (more than 100)."},
      {"redirect loop to itself",
       [](TServerConn& AConn) {
         while (!AConn.ReadRequest().empty()) {
           if (!AConn.Send(Head("302 Found", "Location: /\r\nContent-Length: 0\r\n"))) return;
         }
       },
       "ok: ", true, true},  // the last redirect, once RedirectMaximum is reached
      {"redirect to file:///etc/passwd",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         AConn.Send(Head("302 Found", "Location: file:///etc/passwd\r\nContent-Length: 0\r\n"));
         AConn.WaitForPeerClose();
       },
       "EIdHTTPProtocolException: HTTP/1.1 302 Found", true, true},  // not followed, nothing more sent
      {"redirect whose query names another host",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         AConn.Send(Head("302 Found", "Location: /login?next=http://127.0.0.2:9/x\r\nContent-Length: 0\r\n"));
         if (AConn.ReadRequest().starts_with("GET /login?next=http://127.0.0.2:9/x HTTP/1.1\r\n")) {
           AConn.Send(Head("200 OK", "Content-Length: 4\r\n") + "here");
         }
         AConn.WaitForPeerClose();
       },
       "ok: here", true, true},  // a path on the same server, on the same connection
      {"Location of 1 MiB",
       [&mib](TServerConn& AConn) {
         AConn.ReadRequest();
         AConn.Send(Head("302 Found", "Location: /" + mib + "\r\nContent-Length: 0\r\n"));
       },
       "EIdReadLnMaxLineLengthExceeded: Max line length exceeded.", true},
      {"WWW-Authenticate of 1 MiB",
       [&mib](TServerConn& AConn) {
         AConn.ReadRequest();
         AConn.Send(Head("401 Unauthorized", "WWW-Authenticate: Basic realm=\"" + mib + "\"\r\nContent-Length: 0\r\n"));
       },
       "EIdReadLnMaxLineLengthExceeded: Max line length exceeded."},
      {"drip-feed, one byte per 50 ms, every gap within the read time-out", Drip("HTTP/1.0 200 OK\r\n\r\nok", false),
       "ok: ok", false, false,
       [](TIdHTTP& AHttp) { AHttp.SetReadTimeout(kDripTimeoutMs); }},  // the time-out bounds each wait, not the whole
      {"drip-feed that falls silent for longer than the read time-out", Drip("HTTP/1", true),
       "EIdReadTimeout: Read timed out."},
      {"header line of 10 MiB", SendThenClose(hugeLine), "EIdReadLnMaxLineLengthExceeded: Max line length exceeded.",
       false, false, nullptr, 3 * 10 * 1024},
      {"the same Content-Length twice",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         AConn.Send(Head("200 OK", "Content-Length: 5\r\nContent-Length: 5\r\n") + "hello");
         AConn.WaitForPeerClose();
       },
       "ok: hello", false, true},  // RFC 7230 3.3.2: a repeated value is one value
      {"two different Content-Lengths",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         AConn.Send(Head("200 OK", "Content-Length: 5\r\nContent-Length: 50\r\n") + "hello" + std::string(45, 'x'));
         AConn.WaitForPeerClose();
       },
       "EIdHTTPConflictingContentLength: Conflicting Content-Length values in response."},  // the end is unknown
      {"200,000 chunks of size 1, then the close", SendThenClose(endlessChunks), closed},   // a chunked body cut short
      {"endless trailer lines",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         Flood(AConn, Head("200 OK", "Transfer-Encoding: chunked\r\n") + "3\r\nabc\r\n0\r\n", "X-Trailer: 1\r\n");
       },
       tooManyLines},
      {"100,000 Set-Cookie lines under the header-line limit", SendThenClose(cookieFlood),
       tooManyLines},  // refused before a cookie is stored
      {"100,000 Set-Cookie lines into a cookie manager, without a header-line limit", SendThenClose(cookieFlood),
       "ok: ", false, false,
       [&cookies](TIdHTTP& AHttp) {
         AHttp.SetMaxHeaderLines(0);
         AHttp.SetCookieManager(&cookies);
       },
       64 * 1024},  // the lines of the header block; the store keeps its bound
      {"NTLM type 2 whose target information lies past its end",
       [&lyingType2](TServerConn& AConn) {
         AConn.ReadRequest();
         AConn.Send(Head("401 Unauthorized", "WWW-Authenticate: NTLM\r\nContent-Length: 0\r\n"));
         AConn.ReadRequest();
         AConn.Send(Head("401 Unauthorized", "WWW-Authenticate: NTLM " + lyingType2 + "\r\nContent-Length: 0\r\n"));
         AConn.WaitForPeerClose();
       },
       "EAbort: Operation aborted", false, false,  // the scheme gives up silently, as for a missing challenge
       [](TIdHTTP& AHttp) {
         AHttp.SetHTTPOptions({TIdHTTPOption::hoInProcessAuth});
         AHttp.Request().SetUsername(u"LAB\\alice");
         AHttp.Request().SetPassword(u"Secret01");
       }},
      {"103 Early Hints before the answer",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         AConn.Send(Head("103 Early Hints", "Link: </a.css>; rel=preload\r\n") +
                    Head("200 OK", "Content-Length: 4\r\n") + "fine");
         AConn.WaitForPeerClose();
       },
       "ok: fine", false, true},
      {"101 Switching Protocols nobody asked for",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         AConn.Send(Head("101 Switching Protocols", "Upgrade: websocket\r\nConnection: Upgrade\r\n") + "\x81\x02hi");
         AConn.WaitForPeerClose();
       },
       "EIdHTTPProtocolException: HTTP/1.1 101 Switching Protocols"},  // and the connection closed
      {"not HTTP after 100 Continue, then silence",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         AConn.Send(Head("100 Continue", "") + "SSH-2.0-OpenSSH_9.2\r\n");
         AConn.WaitForPeerClose();
       },
       "EIdHTTPProtocolException: SSH-2.0-OpenSSH_9.2"},  // at once, not after the read time-out
      {"close inside the header block",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         AConn.Send("HTTP/1.1 200 OK\r\nX-First: 1\r\nContent-Le");
       },
       closed},
      {"chunk size zz, then silence",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         AConn.Send(Head("200 OK", "Transfer-Encoding: chunked\r\n") + "3\r\nabc\r\nzz\r\n");
         AConn.WaitForPeerClose();
       },
       "EIdHTTPInvalidChunk: Invalid chunked framing in response."},
      {"chunk data longer than its size",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         AConn.Send(Head("200 OK", "Transfer-Encoding: chunked\r\n") + "3\r\nabcDEF\r\n0\r\n\r\n");
         AConn.WaitForPeerClose();
       },
       "EIdHTTPInvalidChunk: Invalid chunked framing in response."},
      {"a transfer coding after chunked",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         AConn.Send(Head("200 OK", "Transfer-Encoding: chunked, gzip\r\n") + "3\r\nabc\r\n0\r\n\r\n");
         AConn.WaitForPeerClose();
       },
       "EIdHTTPUnsupportedTransferCoding: Unsupported transfer coding in response: chunked, gzip"},
      {"Transfer-Encoding and Content-Length both",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         AConn.Send(Head("200 OK", "Content-Length: 100\r\nTransfer-Encoding: chunked\r\n") + "2\r\nok\r\n0\r\n\r\n");
         AConn.WaitForPeerClose();
       },
       "ok: ok"},  // read by its chunks; the connection is not kept
      {"one length listed twice",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         AConn.Send(Head("200 OK", "Content-Length: 6, 6\r\n") + "hello!");
         AConn.WaitForPeerClose();
       },
       "ok: hello!", false, true},  // not read until a close that never comes
      {"NUL in the status line and a header",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         AConn.Send(std::string("HTTP/1.1 200 O\0K\r\nX-A: \0\r\nContent-Length: 2\r\n\r\nok", 49));
         AConn.WaitForPeerClose();
       },
       "ok: ok", false, true},
      // A failed handshake with OpenSSL's reason queued is raised as the
      // underlying crypto error, with the connect text before the reason.
      {"garbage instead of TLS",
       [](TServerConn& AConn) {
         AConn.ReadExactly(1);  // the start of the client's hello
         AConn.Send("this is not TLS\r\n\r\n");
       },
       "EIdOSSLUnderlyingCryptoError: Error connecting with SSL.\r\nerror:0A00010B:SSL routines::wrong version number",
       false, false, nullptr, kDefaultGrowthKiB, true},
      // The proxy's answer to CONNECT sets cookies; the origin behind it
      // says what it received.
      {.Name = "a proxy whose CONNECT answer sets cookies",
       .Peer =
           [](TServerConn& AConn) {
             AConn.ReadRequest();
             AConn.Send(Head("200 Connection established", "Set-Cookie: planted=1; Path=/\r\n"));
             const std::string inner = AConn.ReadRequest();
             const bool cookie = inner.find("\r\nCookie:") != std::string::npos;
             const bool credentials = inner.find("\r\nProxy-Authorization:") != std::string::npos;
             const std::string body = std::string(cookie ? "a cookie" : "no cookie") + ", " +
                                      (credentials ? "the proxy's credentials" : "no proxy credentials");
             AConn.Send(Head("200 OK", "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") +
                        body);
           },
       .Expected = "ok: no cookie, no proxy credentials",
       .ThroughProxy = true},
  };
  for (const TCase& c : cases) {
    const int descriptors = test::OpenFdCount();
    const std::int64_t before = test::ResetPeakResident();
    {
      TScriptServer server(c.Peer);
      std::unique_ptr<TIdSSLIOHandlerSocketOpenSSL> tls;  // outlives the client that uses it
      TIdHTTP http;
      if (c.Tls) {
        tls = std::make_unique<TIdSSLIOHandlerSocketOpenSSL>();
        http.SetIOHandler(tls.get());
      }
      http.SetReadTimeout(kStallTimeoutMs);
      http.SetHandleRedirects(c.FollowRedirects);
      if (c.Setup) c.Setup(http);
      if (c.ThroughProxy) {
        http.SetHTTPOptions({TIdHTTPOption::hoNonSSLProxyUseConnectVerb});
        http.ProxyParams().SetProxyServer(u"127.0.0.1");
        http.ProxyParams().SetProxyPort(server.Port());
        http.ProxyParams().SetProxyUsername(u"pu");
        http.ProxyParams().SetProxyPassword(u"pp");
        http.ProxyParams().SetBasicAuthentication(true);
      }
      const std::string url = LoopbackUrl(c.Tls ? "https" : "http", server.Port());
      EXPECT_EQ(Outcome([&] { return http.Get(Utf8ToString(url)); }), c.Expected) << c.Name;
      EXPECT_EQ(http.Connected(), c.StaysConnected) << c.Name;
    }
    const std::int64_t growth = test::PeakResidentKiB() - before;
    RecordProperty(c.Name, std::to_string(growth) + " KiB");
    if (test::kResidentSizeIsMeaningful && before >= 0) {
      EXPECT_LE(growth, c.MaxGrowthKiB) << c.Name << ": peak resident size in KiB above the start";
    }
    EXPECT_EQ(test::OpenFdCount(), descriptors) << c.Name << ": nothing is left open";
  }
  EXPECT_EQ(cookies.CookieCollection().Count(), static_cast<int>(kMaxCookiesPerDomain))
      << "the flood's domain keeps its bound";
  EXPECT_GE(cookies.CookieCollection().GetCookieIndex(u"c99999"), 0) << "the newest cookies stay";
}

// A Location with control characters or spaces must not put them on the
// wire: the followed request line is one method, one target and one
// version, and the request carries no header of the server's.
TEST(HostilePeer, RedirectTargetsCannotSmuggleBytesIntoTheNextRequest) {
  const std::pair<std::string, std::string> locations[] = {
      // Location, the request line that follows it
      {std::string("/a\0b", 4), "GET /a%20b HTTP/1.1"},            // a NUL is read as a blank
      {"/a\rX-Injected: 1", "GET /a%20X-Injected:%201 HTTP/1.1"},  // so is a bare CR
      {"/a%0D%0AX-Injected:%201", "GET /a%0D%0AX-Injected:%201 HTTP/1.1"},
      {"/a b/c d?q=e f", "GET /a%20b/c%20d?q=e%20f HTTP/1.1"},
      {"/x HTTP/1.0", "GET /x%20HTTP/1.0 HTTP/1.1"},
      {"/caf\xC3\xA9?x=\xC3\xA9", "GET /caf%C3%A9?x=%C3%A9 HTTP/1.1"},  // not "?", which would start a query
      {"/a/../../../etc/passwd", "GET /etc/passwd HTTP/1.1"},
  };
  for (const auto& item : locations) {
    const std::string& location = item.first;
    const int descriptors = test::OpenFdCount();
    std::string followed;
    std::string outcome;
    {
      TScriptServer server([&](TServerConn& AConn) {
        AConn.ReadRequest();
        AConn.Send(Head("302 Found", "Location: " + location + "\r\nContent-Length: 0\r\n"));
        followed = AConn.ReadRequest();
        AConn.Send(Head("200 OK", "Content-Length: 4\r\n") + "fine");
      });
      TIdHTTP http;
      http.SetReadTimeout(kStallTimeoutMs);
      http.SetHandleRedirects(true);
      const std::string url = LoopbackUrl(server.Port());
      outcome = Outcome([&] { return http.Get(Utf8ToString(url)); });
    }
    const std::string requestLine = followed.substr(0, followed.find("\r\n"));
    EXPECT_EQ(outcome, "ok: fine") << location;
    EXPECT_EQ(requestLine, item.second);
    EXPECT_EQ(followed.find("\nX-Injected"), std::string::npos) << followed;
    EXPECT_EQ(test::OpenFdCount(), descriptors) << location;
  }
}

// RFC 3986 section 3: the fragment starts at the first "#", the authority
// ends at the first "/", "?" or "#", the host follows the last "@" in it,
// and a port is 0 to 65535. A URL that reads otherwise to a loose parser
// reaches only the host and port an RFC 3986 parser reads, with no fragment
// on the wire, or nothing at all.
TEST(HostilePeer, URLTricksReachOnlyTheHostAndPortAsWritten) {
  struct TSeen {
    std::mutex Lock;
    std::vector<std::string> Heads;
  };
  const auto recorder = [](TSeen& ASeen) {
    return [&ASeen](TServerConn& AConn) {
      const std::string head = AConn.ReadRequest();
      {
        const std::lock_guard<std::mutex> guard(ASeen.Lock);
        ASeen.Heads.push_back(head);
      }
      AConn.Send(Head("200 OK", "Content-Length: 2\r\n") + "ok");
    };
  };
  TSeen seenA;
  TSeen seenB;
  TScriptServer a(recorder(seenA));
  TScriptServer b(recorder(seenB), 0x7F000002, 0);
  const auto expand = [&](std::string AText) {
    const std::pair<std::string, std::string> fields[] = {
        {"{A}", std::to_string(a.Port())},
        {"{B}", std::to_string(b.Port())},
        {"{A+65536}", std::to_string(a.Port() + 65536)},  // the low 16 bits name A
        {"{A-65536}", "-" + std::to_string(65536 - a.Port())},
    };
    for (const auto& [field, value] : fields) {
      for (std::size_t at = AText.find(field); at != std::string::npos; at = AText.find(field)) {
        AText.replace(at, field.size(), value);
      }
    }
    return AText;
  };
  const auto seenBy = [](const char* AName, TSeen& ASeen) {
    const std::lock_guard<std::mutex> guard(ASeen.Lock);
    std::string result;
    for (const std::string& head : ASeen.Heads) {
      result += std::string(AName) + " " + head.substr(0, head.find("\r\n")) + " Host: " + test::HeaderOf(head, "Host");
    }
    ASeen.Heads.clear();
    return result;
  };
  struct TCase {
    const char* Url;
    const char* Outcome;
    const char* Seen;  // what each server read: its name, the request line and Host
  };
  const TCase cases[] = {
      {"http://127.0.0.1:{A}#@127.0.0.2:{B}/", "ok: ok", "A GET / HTTP/1.1 Host: 127.0.0.1:{A}"},
      {"http://127.0.0.1:{A}?@127.0.0.2:{B}/", "ok: ok", "A GET /?@127.0.0.2:{B}/ HTTP/1.1 Host: 127.0.0.1:{A}"},
      {"http://127.0.0.1:{A}/p?q=1#@127.0.0.2:{B}/", "ok: ok", "A GET /p?q=1 HTTP/1.1 Host: 127.0.0.1:{A}"},
      {"http://127.0.0.1:{A}/p#f?q=1 2", "ok: ok", "A GET /p HTTP/1.1 Host: 127.0.0.1:{A}"},
      {"http://u@127.0.0.2:{B}@127.0.0.1:{A}/x", "ok: ok", "A GET /x HTTP/1.1 Host: 127.0.0.1:{A}"},
      {"http://127.0.0.1:{A+65536}/", "EIdURIInvalidPort: Invalid port in URL: {A+65536}", ""},
      {"http://127.0.0.1:{A-65536}/", "EIdURIInvalidPort: Invalid port in URL: {A-65536}", ""},
      {"http://127.0.0.1@127.0.0.2 :{B}/", "EIdURIInvalidHost: Invalid host name in URL: 127.0.0.2 ", ""},
  };
  for (const TCase& c : cases) {
    const std::string url = expand(c.Url);
    TIdHTTP http;
    http.SetReadTimeout(kStallTimeoutMs);
    EXPECT_EQ(Outcome([&] { return http.Get(Utf8ToString(url)); }), expand(c.Outcome)) << url;
    http.Disconnect();
    EXPECT_EQ(seenBy("A", seenA) + seenBy("B", seenB), expand(c.Seen)) << url;
  }
}

// Credentials leave only as the answer to a challenge that the client took
// up: after a challenge that nothing answered the next operation sends no
// Authorization, and a user name or password with a line break is refused
// before anything goes out. Two operations per row, asserted on the bytes
// the peer received.
TEST(HostilePeer, CredentialsLeaveOnlyAsAnAnswerToAChallenge) {
  const std::string unauthorized = "EIdHTTPProtocolException: HTTP/1.1 401 Unauthorized";
  const std::string lineBreak = "EIdHTTPInvalidHeaderValue: Header value contains a line break: ";
  const auto credentials = [](const char16_t* AUser, const char16_t* APassword) {
    return [AUser, APassword](TIdHTTP& AHttp) {
      AHttp.Request().SetUsername(AUser);
      AHttp.Request().SetPassword(APassword);
    };
  };
  const auto program = [](const char16_t* APassword) {
    return [APassword](TIdHTTP& AHttp) {
      AHttp.SetOnAuthorization([APassword](TComponent*, TIdAuthentication* AAuthentication, bool& VHandled) {
        if (APassword == nullptr) return;  // declines
        AAuthentication->SetUsername(u"alice");
        AAuthentication->SetPassword(APassword);
        VHandled = true;
      });
    };
  };
  struct TCase {
    const char* Name;
    std::string Challenge;  // the 401's WWW-Authenticate value
    std::function<void(TIdHTTP&)> Setup;
    std::string UserInfo;     // put before the host of the URL
    std::string Outcomes[2];  // of the two operations
    std::size_t Requests;     // what the peer read
  };
  const TCase cases[] = {
      {"Basic, no credentials", "Basic realm=\"r\"", nullptr, "", {unauthorized, unauthorized}, 2},
      {"Digest, no credentials", "Digest realm=\"r\", nonce=\"n\"", nullptr, "", {unauthorized, unauthorized}, 2},
      {"Basic, the program declines", "Basic realm=\"r\"", program(nullptr), "", {unauthorized, unauthorized}, 2},
      {"Digest with an unknown algorithm",
       "Digest realm=\"r\", nonce=\"n\", algorithm=X-unknown",
       credentials(u"alice", u"pw"),
       "",
       {"EIdInvalidAlgorithm: Unsupported hash algorithm. This implementation supports only MD5 encoding.",
        "EIdInvalidAlgorithm: Unsupported hash algorithm. This implementation supports only MD5 encoding."},
       2},
      {"a line break in the user name",
       "Basic realm=\"r\"",
       credentials(u"alice\r\nX-Injected: 1", u"pw"),
       "",
       {lineBreak + "Authorization", lineBreak + "Authorization"},
       0},
      {"a line break in the password of the URL",
       "Digest realm=\"r\", nonce=\"n\"",
       nullptr,
       "alice:pw\nX-Injected:1@",
       {lineBreak + "Authorization", lineBreak + "Authorization"},
       0},
      {"a line break from the program",
       "Digest realm=\"r\", nonce=\"n\"",
       program(u"pw\r\nX-Injected: 1"),
       "",
       {lineBreak + "Authorization", lineBreak + "Authorization"},
       1},
      {"a line break in the proxy's password",
       "Basic realm=\"r\"",
       [](TIdHTTP& AHttp) {
         AHttp.ProxyParams().SetProxyServer(u"127.0.0.1");
         AHttp.ProxyParams().SetProxyUsername(u"pu");
         AHttp.ProxyParams().SetProxyPassword(u"pp\nX-Injected: 1");
         AHttp.ProxyParams().SetBasicAuthentication(true);
       },
       "",
       {lineBreak + "Proxy-Authorization", lineBreak + "Proxy-Authorization"},
       0},
  };
  for (const TCase& c : cases) {
    const int descriptors = test::OpenFdCount();
    std::vector<TRecorded> requests;
    {
      TRecordingServer server([&c](int, const TRecorded&) {
        return Head("401 Unauthorized", "WWW-Authenticate: " + c.Challenge + "\r\nContent-Length: 0\r\n");
      });
      TIdHTTP http;
      http.SetReadTimeout(kStallTimeoutMs);
      http.SetHTTPOptions({TIdHTTPOption::hoInProcessAuth});
      if (c.Setup) c.Setup(http);
      if (!http.ProxyParams().ProxyServer().empty()) http.ProxyParams().SetProxyPort(server.Port());
      const std::string url = "http://" + c.UserInfo + "127.0.0.1:" + std::to_string(server.Port()) + "/private";
      for (const std::string& expected : c.Outcomes) {
        EXPECT_EQ(Outcome([&] { return http.Get(Utf8ToString(url)); }), expected) << c.Name;
      }
      requests = server.Requests();
    }
    EXPECT_EQ(requests.size(), c.Requests) << c.Name;
    for (const TRecorded& request : requests) {
      EXPECT_EQ(request.Head.find("Authorization"), std::string::npos) << c.Name << ":\n" << request.Head;
      EXPECT_EQ(request.Head.find("Injected"), std::string::npos) << c.Name << ":\n" << request.Head;
    }
    EXPECT_EQ(test::OpenFdCount(), descriptors) << c.Name << ": nothing is left open";
  }
}

}  // namespace
}  // namespace vextor
