// Servers that break the protocol on purpose: every exchange ends with the
// expected error (or outcome), within its time-outs, and leaves no
// descriptor open.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "errors/exceptions.h"
#include "http/client.h"
#include "platform/utf16_string.h"
#include "tests/support/test_server.h"

namespace vextor {
namespace {

using test::TScriptServer;
using test::TServerConn;

// A stalled peer is given up on after this long (milliseconds).
constexpr int kStallTimeoutMs = 300;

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
  const std::string mib(1024 * 1024, 'a');
  struct TCase {
    const char* Name;
    TScriptServer::THandler Peer;
    std::string Expected;  // "ClassName: message" or "ok: <body>"
    bool FollowRedirects = false;
    bool StaysConnected = false;  // a kept-alive connection, closed with the client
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
       "ok: "},  // a counted body cut short keeps what arrived
      {"endless status line",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         Flood(AConn, "HTTP/1.1 200 ", std::string(4096, 'x'));
       },
       "EIdReadLnMaxLineLengthExceeded: Max line length exceeded."},
      {"100,000 header lines",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         std::string lines = "HTTP/1.1 200 OK\r\n";
         for (int i = 0; i < 100000; ++i) lines += "X-Line: " + std::to_string(i) + "\r\n";
         AConn.Send(lines + "\r\n");
       },
       "EIdHTTPTooManyHeaderLines: Too many header lines in response (256 > 255)."},
      {"largest Content-Length, short body, close",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         AConn.Send(Head("200 OK", "Content-Length: 9223372036854775807\r\n") + "short");
       },
       "ok: short"},
      {"negative Content-Length",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         AConn.Send(Head("200 OK", "Content-Length: -5\r\n") + "hello");
       },
       "ok: hello"},  // no usable length: read to the close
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
  };
  for (const TCase& c : cases) {
    const int descriptors = test::OpenFdCount();
    {
      TScriptServer server(c.Peer);
      TIdHTTP http;
      http.SetReadTimeout(kStallTimeoutMs);
      http.SetHandleRedirects(c.FollowRedirects);
      const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
      EXPECT_EQ(Outcome([&] { return http.Get(Utf8ToString(url)); }), c.Expected) << c.Name;
      EXPECT_EQ(http.Connected(), c.StaysConnected) << c.Name;
    }
    EXPECT_EQ(test::OpenFdCount(), descriptors) << c.Name << ": nothing is left open";
  }
}

// A Location with control characters must not put them on the wire: the
// followed request line has no CR, LF or NUL, and the request carries no
// header of the server's.
TEST(HostilePeer, RedirectTargetsCannotSmuggleBytesIntoTheNextRequest) {
  const std::string locations[] = {
      std::string("/a\0b", 4),
      "/a\rX-Injected: 1",
      "/a%0D%0AX-Injected:%201",
  };
  for (const std::string& location : locations) {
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
      const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
      outcome = Outcome([&] { return http.Get(Utf8ToString(url)); });
    }
    const std::string requestLine = followed.substr(0, followed.find("\r\n"));
    EXPECT_EQ(outcome, "ok: fine") << location;
    EXPECT_EQ(requestLine.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << requestLine;
    EXPECT_EQ(followed.find("\nX-Injected"), std::string::npos) << followed;
    EXPECT_EQ(test::OpenFdCount(), descriptors) << location;
  }
}

}  // namespace
}  // namespace vextor
