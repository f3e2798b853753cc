// The real vextor binary against the scripted loopback server: the exact
// bytes of the report on standard output, and the request the server saw.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/run_program.h"
#include "tests/support/report.h"
#include "tests/support/test_server.h"
#include "tests/support/text.h"
#include "tests/support/tls_server.h"

namespace vextor::test {
namespace {

// A route whose connection is reset (RST) once its request has been read.
const std::string kReset = "<reset>";
// Ends a route's reply that the server sends and then closes the connection.
const std::string kThenClose = "<close>";

// Replaces every "{port}" in AText by APort.
std::string WithPort(std::string AText, std::uint16_t APort) {
  for (std::size_t at = AText.find("{port}"); at != std::string::npos; at = AText.find("{port}", at))
    AText.replace(at, 6, std::to_string(APort));
  return AText;
}

// Answers every request of a connection with the reply of its target (the
// second word of the request line; "{port}" in a reply stands for the
// server's port), keeps the connection open for the next request, and
// records each request. A target without a route gets a 404.
class TPageServer {
 public:
  explicit TPageServer(std::map<std::string, std::string> ARoutes) : FRoutes(std::move(ARoutes)) {
    FServer = std::make_unique<TScriptServer>([this](TServerConn& AConn) { Serve(AConn); });
  }
  // The same on a fixed address and port; throws std::runtime_error when
  // they cannot be bound.
  TPageServer(std::map<std::string, std::string> ARoutes, std::uint32_t AAddress, std::uint16_t APort)
      : FRoutes(std::move(ARoutes)) {
    FServer = std::make_unique<TScriptServer>([this](TServerConn& AConn) { Serve(AConn); }, AAddress, APort);
  }

  std::uint16_t Port() const { return FServer->Port(); }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> guard(FLock);
    return FRequests;
  }

 private:
  void Serve(TServerConn& AConn) {
    for (;;) {
      const std::string request = AConn.ReadRequest();
      if (request.empty()) return;
      {
        std::lock_guard<std::mutex> guard(FLock);
        FRequests.push_back(request);
      }
      const std::size_t start = request.find(' ') + 1;
      const auto route = FRoutes.find(request.substr(start, request.find(' ', start) - start));
      if (route == FRoutes.end()) {
        AConn.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      } else if (route->second == kReset) {
        AConn.Reset();
        return;
      } else if (route->second.ends_with(kThenClose)) {
        AConn.Send(WithPort(route->second.substr(0, route->second.size() - kThenClose.size()), Port()));
        return;
      } else {
        AConn.Send(WithPort(route->second, Port()));
      }
    }
  }

  const std::map<std::string, std::string> FRoutes;
  std::mutex FLock;  // guards FRequests
  std::vector<std::string> FRequests;
  std::unique_ptr<TScriptServer> FServer;
};

// The Content-Length line of ABody.
std::string LengthOf(const std::string& ABody) { return "Content-Length: " + std::to_string(ABody.size()); }

// A complete response with a counted body.
std::string Reply(const std::string& AStatusLine, std::vector<std::string> AHeaders, const std::string& ABody) {
  std::string reply = AStatusLine + "\r\n";
  AHeaders.push_back(LengthOf(ABody));
  for (const std::string& header : AHeaders) reply += header + "\r\n";
  return reply + "\r\n" + ABody;
}

// The report of a fetch that read no response.
std::string NoResponse(const std::string& AURL, const std::string& AErrors) { return TReport(AURL, AErrors).Text(); }

struct TCase {
  const char* FWhat;
  std::map<std::string, std::string> FRoutes;
  std::vector<std::string> FArguments;  // "{port}" stands for the server's port
  std::string FOutput;                  // the same
};

void RunCases(const std::vector<TCase>& ACases) {
  for (const TCase& c : ACases) {
    TPageServer server(c.FRoutes);
    std::vector<std::string> arguments;
    for (const std::string& argument : c.FArguments) arguments.push_back(WithPort(argument, server.Port()));
    const TProgramRun run = RunProgram(VEXTOR_BINARY, arguments, "");
    EXPECT_EQ(run.FStdout, WithPort(c.FOutput, server.Port()) + kPrompt) << c.FWhat;
    EXPECT_EQ(run.FStderr, "") << c.FWhat;
    EXPECT_EQ(run.FExitCode, 0) << c.FWhat;
  }
}

const std::string kPage =
    "<html><head>\r\n<title>Vextor</title>\r\n<meta name=\"a\" content=\"b\">\r\n"
    "<link rel=\"icon\" href=\"/i\">\r\n</head><body>hi</body></html>";

TEST(ReportEndToEnd, PagesHeadersAndBodies) {
  const std::string xml = "<?xml version=\"1.0\"?>\n<doc><head><x/></head></doc>";
  const std::string doctype = "<?xml version=\"1.0\"?>\n<!DOCTYPE doc>\n<doc/>";
  const std::string html = "<html><body><p>one<br></p></body></html>";
  const std::string laughs =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n"
      "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
      "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
      "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
      "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">\n"
      "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">\n"
      "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">\n"
      "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">\n"
      "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">\n"
      "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">\n"
      "]>\n<lolz><head>&lol9;</head></lolz>";
  RunCases({
      {"a 200 page whose head runs over several lines: one tag a line, the source's CR LF gone",
       {{"/page", Reply("HTTP/1.1 200 OK", {"Content-Type: text/html"}, kPage)}},
       {"127.0.0.1:{port}/page"},
       TReport{"http://127.0.0.1:{port}/page",
               "",
               200,
               "HTTP/1.1 200 OK",
               kPage.size(),
               false,
               {"Content-Type: text/html", LengthOf(kPage)},
               "<title>Vextor</title>\r\n <meta name=\"a\" content=\"b\">\r\n <link rel=\"icon\" href=\"/i\">"}
           .Text()},
      {"an empty 200 body: size 0, valid XML, no head",
       {{"/", Reply("HTTP/1.1 200 OK", {}, "")}},
       {"http://127.0.0.1:{port}/"},
       TReport{"http://127.0.0.1:{port}/", "", 200, "HTTP/1.1 200 OK", 0, true, {"Content-Length: 0"}, ""}.Text()},
      {"three header lines, the server's own reason phrase and spelling",
       {{"/", "HTTP/1.1 200 Fine Thanks\r\nX-One: 1\r\nx-two:  2 \r\nContent-Length: 0\r\n\r\n"}},
       {"127.0.0.1:{port}/"},
       TReport{"http://127.0.0.1:{port}/",
               "",
               200,
               "HTTP/1.1 200 Fine Thanks",
               0,
               true,
               {"X-One: 1", "x-two:  2 ", "Content-Length: 0"},
               ""}
           .Text()},
      {"well-formed XML",
       {{"/x", Reply("HTTP/1.1 200 OK", {"Content-Type: text/xml"}, xml)}},
       {"127.0.0.1:{port}/x", "-v"},
       TReport{"http://127.0.0.1:{port}/x",
               "",
               200,
               "HTTP/1.1 200 OK",
               xml.size(),
               true,
               {"Content-Type: text/xml", LengthOf(xml)},
               "<x/>"}
           .Text()},
      {"HTML that is not XML: the parser's reason, line and the start of the line",
       {{"/h", Reply("HTTP/1.1 200 OK", {"Content-Type: text/html"}, html)}},
       {"127.0.0.1:{port}/h", "-v"},
       TReport{"http://127.0.0.1:{port}/h",
               "Cannot load from XML.\r\nEDOMParseError: Opening and ending tag mismatch: br line 1 and p\r\n"
               "Line: 1\r\n<html><body><p>one<br></p></body></html>\r\n\r\n" +
                   kNoHead,
               200,
               "HTTP/1.1 200 OK",
               html.size(),
               false,
               {"Content-Type: text/html", LengthOf(html)},
               ""}
           .Text()},
      {"a well-formed document with a DOCTYPE fails the check",
       {{"/d", Reply("HTTP/1.1 200 OK", {"Content-Type: text/xml"}, doctype)}},
       {"127.0.0.1:{port}/d"},
       TReport{"http://127.0.0.1:{port}/d",
               "",
               200,
               "HTTP/1.1 200 OK",
               doctype.size(),
               false,
               {"Content-Type: text/xml", LengthOf(doctype)},
               ""}
           .Text()},
      {"billion laughs: refused at the DOCTYPE, before any entity is declared",
       {{"/l", Reply("HTTP/1.1 200 OK", {"Content-Type: text/xml"}, laughs)}},
       {"127.0.0.1:{port}/l", "-v"},
       TReport{"http://127.0.0.1:{port}/l",
               "Cannot load from XML.\r\nEDOMParseError: A document type declaration is not allowed.\r\n"
               "Line: 2\r\n<!DOCTYPE lolz [\r\n\r\n",
               200,
               "HTTP/1.1 200 OK",
               laughs.size(),
               false,
               {"Content-Type: text/xml", LengthOf(laughs)},
               "&lol9;"}
           .Text()},
  });
}

TEST(ReportEndToEnd, BodiesDecodedByTheirCharacterSet) {
  // "é€😀" (two, three and four bytes in UTF-8; the last is two UTF-16 units).
  const std::string utf8 = "<head><t>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</t></head>";
  // 0x80 is the euro sign and 0xE9 "é" in windows-1252.
  const std::string cp1252 = "<head><t>\x80\xE9</t></head>";
  // "<a>é</a>" in UTF-16LE after the mark FF FE.
  const std::string utf16("\xFF\xFE<\0a\0>\0\xE9\0<\0/\0a\0>\0", 18);
  RunCases({
      {"UTF-8: lengths in UTF-16 units",
       {{"/u", Reply("HTTP/1.1 200 OK", {"Content-Type: text/html; charset=utf-8"}, utf8)}},
       {"127.0.0.1:{port}/u"},
       TReport{"http://127.0.0.1:{port}/u",
               "",
               200,
               "HTTP/1.1 200 OK",
               24,
               true,
               {"Content-Type: text/html; charset=utf-8", LengthOf(utf8)},
               "<t>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</t>"}
           .Text()},
      {"windows-1252: one character a byte",
       {{"/w", Reply("HTTP/1.1 200 OK", {"Content-Type: text/html; charset=windows-1252"}, cp1252)}},
       {"127.0.0.1:{port}/w"},
       TReport{"http://127.0.0.1:{port}/w",
               "",
               200,
               "HTTP/1.1 200 OK",
               cp1252.size(),
               true,
               {"Content-Type: text/html; charset=windows-1252", LengthOf(cp1252)},
               "<t>\xE2\x82\xAC\xC3\xA9</t>"}
           .Text()},
      {"UTF-16LE with a byte-order mark: the mark is not text",
       {{"/x", Reply("HTTP/1.1 200 OK", {"Content-Type: application/xml"}, utf16)}},
       {"127.0.0.1:{port}/x"},
       TReport{"http://127.0.0.1:{port}/x",
               "",
               200,
               "HTTP/1.1 200 OK",
               8,
               true,
               {"Content-Type: application/xml", LengthOf(utf16)},
               ""}
           .Text()},
  });
}

TEST(ReportEndToEnd, RedirectsAndUrls) {
  const std::string movedBody = "<html><head><title>moved</title></head></html>";
  const std::string moved = Reply("HTTP/1.1 301 Gone Elsewhere",
                                  {"Location: http://127.0.0.1:{port}/final", "Content-Type: text/html"}, movedBody);
  const std::string finalBody = "<html><head><p/></head></html>";
  const std::string arrived = Reply("HTTP/1.1 200 OK", {}, finalBody);
  const std::string loop = Reply("HTTP/1.1 302 Found", {"Location: /loop"}, "");
  const std::string challenge = Reply("HTTP/1.1 401 Unauthorized", {"WWW-Authenticate: Basic realm=\"r\""}, "");
  RunCases({
      {"301 without -r: the protocol error, the redirect's own response, its body not shown",
       {{"/old", moved}, {"/final", arrived}},
       {"127.0.0.1:{port}/old", "-v"},
       TReport{"http://127.0.0.1:{port}/old",
               "EIdHTTPProtocolException: HTTP/1.1 301 Gone Elsewhere\r\n\r\n" + kNoHead,
               301,
               "HTTP/1.1 301 Gone Elsewhere",
               0,
               true,
               {"Location: http://127.0.0.1:{port}/final", "Content-Type: text/html", LengthOf(movedBody)},
               ""}
           .Text()},
      {"301 with -r: the final document",
       {{"/old", moved}, {"/final", arrived}},
       {"127.0.0.1:{port}/old", "-r", "-v"},
       TReport{"http://127.0.0.1:{port}/old",
               "",
               200,
               "HTTP/1.1 200 OK",
               finalBody.size(),
               true,
               {LengthOf(finalBody)},
               "<p/>"}
           .Text()},
      {"-r with a redirect to https: no TLS handler",
       {{"/old", Reply("HTTP/1.1 301 Moved", {"Location: https://127.0.0.1:{port}/"}, "")}},
       {"127.0.0.1:{port}/old", "-r", "-v"},
       TReport{"http://127.0.0.1:{port}/old",
               "EIdIOHandlerPropInvalid: IOHandler value is not valid\r\n\r\n" + kNoHead,
               301,
               "HTTP/1.1 301 Moved",
               0,
               true,
               {"Location: https://127.0.0.1:{port}/", "Content-Length: 0"},
               ""}
           .Text()},
      {"-r with a redirect to another scheme: not followed, the redirect's own response as without -r",
       {{"/old", Reply("HTTP/1.1 302 Found", {"Location: file:///etc/passwd"}, "<p>moved</p>")}},
       {"127.0.0.1:{port}/old", "-r", "-v"},
       TReport{"http://127.0.0.1:{port}/old",
               "EIdHTTPProtocolException: HTTP/1.1 302 Found\r\n\r\n" + kNoHead,
               302,
               "HTTP/1.1 302 Found",
               0,
               true,
               {"Location: file:///etc/passwd", "Content-Length: 12"},
               ""}
           .Text()},
      {"-r with endless redirects: the last redirect, no error",
       {{"/loop", loop}},
       {"127.0.0.1:{port}/loop", "-r", "-v"},
       TReport{"http://127.0.0.1:{port}/loop",
               kNoHead,
               302,
               "HTTP/1.1 302 Found",
               0,
               true,
               {"Location: /loop", "Content-Length: 0"},
               ""}
           .Text()},
      {"a password in the URL is masked on the .Get: line; the client does not answer the 401 by itself",
       {{"/", challenge}},
       {"http://user:s3cret@127.0.0.1:{port}/"},
       TReport{"http://user:***@127.0.0.1:{port}/",
               "",
               401,
               "HTTP/1.1 401 Unauthorized",
               0,
               true,
               {"WWW-Authenticate: Basic realm=\"r\"", "Content-Length: 0"},
               ""}
           .Text()},
      {"a host beginning with http is not completed",
       {},
       {"httpbin.example/", "-v"},
       NoResponse("httpbin.example/", "EIdUnknownProtocol: Unknown Protocol\r\n\r\n" + kNoHead)},
      {"https without a TLS handler",
       {},
       {"https://127.0.0.1:{port}/", "-v"},
       NoResponse("https://127.0.0.1:{port}/",
                  "EIdIOHandlerPropInvalid: IOHandler value is not valid\r\n\r\n" + kNoHead)},
  });
}

// A body whose framing breaks off: the verbose line names the fault, the
// response block shows the status but no text (the operation failed), and
// the headers as received.
TEST(ReportEndToEnd, BodiesWhoseFramingBreaksOff) {
  const std::string page = kPage.substr(0, 20);  // "<html><head>\r\n<title"
  const std::vector<std::string> counted = {"Content-Type: text/html", "Content-Length: 1000"};
  const std::string truncated = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1000\r\n\r\n" + page;
  const std::vector<std::string> chunkedHeaders = {"Content-Type: text/html", "Transfer-Encoding: chunked"};
  const std::string chunked = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n14\r\n" +
                              page + "\r\nzz\r\n" + kPage.substr(20) + "\r\n0\r\n\r\n";
  RunCases({
      {"a page cut short: the bytes received and announced",
       {{"/cut", truncated + kThenClose}},
       {"127.0.0.1:{port}/cut", "-v"},
       TReport{"http://127.0.0.1:{port}/cut",
               "EIdHTTPBodyIncomplete: Connection closed after 20 of 1000 body bytes.\r\n\r\n" + kNoHead, 200,
               "HTTP/1.1 200 OK", 0, true, counted, ""}
           .Text()},
      {"a page cut short, quietly: the same report without the error lines",
       {{"/cut", truncated + kThenClose}},
       {"127.0.0.1:{port}/cut"},
       TReport{"http://127.0.0.1:{port}/cut", "", 200, "HTTP/1.1 200 OK", 0, true, counted, ""}.Text()},
      {"a chunk size that is not hexadecimal",
       {{"/chunks", chunked}},
       {"127.0.0.1:{port}/chunks", "-v"},
       TReport{"http://127.0.0.1:{port}/chunks",
               "EIdHTTPInvalidChunk: Invalid chunked framing in response.\r\n\r\n" + kNoHead, 200, "HTTP/1.1 200 OK", 0,
               true, chunkedHeaders, ""}
           .Text()},
  });
}

TEST(ReportEndToEnd, SocketErrorsUnderVerbose) {
  const TRefusedPort refusing;
  const std::uint16_t refused = refusing.Port();
  RunCases({
      {"connection refused",
       {},
       {"127.0.0.1:" + std::to_string(refused) + "/", "-v"},
       NoResponse(LoopbackUrl(refused),
                  "EIdSocketError: Socket Error # 10061\r\nConnection refused.\r\n\r\n" + kNoHead)},
      {"unknown host",
       {},
       {"no-such-host.invalid", "-v"},
       NoResponse("http://no-such-host.invalid",
                  "EIdSocketError: Socket Error # 11001\r\nHost not found.\r\n\r\n" + kNoHead)},
      {"reset by peer after the request",
       {{"/", kReset}},
       {"127.0.0.1:{port}/", "-v"},
       NoResponse("http://127.0.0.1:{port}/",
                  "EIdSocketError: Socket Error # 10054\r\nConnection reset by peer.\r\n\r\n" + kNoHead)},
  });
}

// The program takes its proxy from the environment: the loopback proxy
// gets the request in absolute form for a name nobody resolves; -v names
// the proxy in one line after the URL and nothing else changes; a host that
// no_proxy lists goes direct.
TEST(ReportEndToEnd, ProxyFromTheEnvironment) {
  const std::string page = "<html><head><title>proxied</title></head></html>";
  TPageServer proxy({{"http://origin.test/page", Reply("HTTP/1.1 200 OK", {}, page)},
                     {"/direct", Reply("HTTP/1.1 200 OK", {}, page)}});
  const std::string proxyUrl = LoopbackUrl(proxy.Port());
  const std::string proxyLine = " .Proxy: http://127.0.0.1:" + std::to_string(proxy.Port()) + "\r\n";
  const std::string direct = LoopbackUrl(proxy.Port(), "/direct");
  const auto report = [&page](const std::string& AURL) {
    return TReport{AURL, "", 200, "HTTP/1.1 200 OK", page.size(), true, {LengthOf(page)}, "<title>proxied</title>"}
        .Text();
  };
  // The verbose report: the proxy's line right after the URL's.
  std::string verbose = report("http://origin.test/page");
  verbose.insert(verbose.find("\r\n") + 2, proxyLine);
  struct TCase {
    const char* FWhat;
    std::vector<std::string> FArguments;
    std::string FOutput;
  };
  const TCase cases[] = {
      {"proxied, verbose", {"origin.test/page", "-v"}, verbose},
      {"proxied, quiet", {"origin.test/page"}, report("http://origin.test/page")},
      {"direct by no_proxy, verbose", {direct, "-v"}, report(direct)},
  };
  for (const TCase& c : cases) {
    const TProgramRun run =
        RunProgram(VEXTOR_BINARY, c.FArguments, "", {"http_proxy=" + proxyUrl, "no_proxy=127.0.0.1"});
    EXPECT_EQ(run.FStdout, c.FOutput + kPrompt) << c.FWhat;
    EXPECT_EQ(run.FStderr, "") << c.FWhat;
  }
  const std::vector<std::string> requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "GET http://origin.test/page HTTP/1.1");
  EXPECT_EQ(requests[2].substr(0, requests[2].find("\r\n")), "GET /direct HTTP/1.1");
}

// -v names the proxy the request goes through: an international host is
// matched against no_proxy in its A-label form, as the client reaches it,
// so a no_proxy entry written in Unicode does not make the line vanish.
TEST(ReportEndToEnd, TheProxyLineFollowsTheHostAsTheClientReachesIt) {
  const std::string page = "<html><head><title>proxied</title></head></html>";
  TPageServer proxy({{"http://xn--bcher-kva.test/page", Reply("HTTP/1.1 200 OK", {}, page)}});
  const std::string proxyUrl = LoopbackUrl(proxy.Port());
  const TProgramRun run = RunProgram(VEXTOR_BINARY,
                                     {"b\xC3\xBC"
                                      "cher.test/page",
                                      "-v"},
                                     "",
                                     {"http_proxy=" + proxyUrl,
                                      "no_proxy=b\xC3\xBC"
                                      "cher.test"});
  const std::string proxyLine = " .Proxy: http://127.0.0.1:" + std::to_string(proxy.Port()) + "\r\n";
  EXPECT_NE(run.FStdout.find(proxyLine), std::string::npos) << run.FStdout;
  const std::vector<std::string> requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "GET http://xn--bcher-kva.test/page HTTP/1.1");
}

// With -t the client has a TLS IO handler with the library's defaults: an
// https page, a redirect from http into https under -r, and a server whose
// authority is not trusted. The program trusts what SSL_CERT_FILE names.
TEST(ReportEndToEnd, HttpsWithTheTlsSwitch) {
  const TTestPki pki;
  const TTestPki stranger;
  const std::string page = "<html><head><title>over TLS</title></head></html>";
  TTlsServer tls(pki, [&page](TTlsConn& AConn) {
    if (!AConn.ReadUntil("\r\n\r\n").empty()) AConn.Send(Reply("HTTP/1.1 200 OK", {}, page));
  });
  const std::string secure = LoopbackUrl("https", tls.Port());
  const auto arrived = [&page](const std::string& AURL) {
    return TReport{AURL, "", 200, "HTTP/1.1 200 OK", page.size(), true, {LengthOf(page)}, "<title>over TLS</title>"}
        .Text();
  };
  TPageServer plain({{"/old", Reply("HTTP/1.1 302 Found", {"Location: " + secure}, "")}});
  const std::string moved = LoopbackUrl(plain.Port(), "/old");
  struct TCase {
    const char* FWhat;
    std::vector<std::string> FArguments;
    const TTestPki& FTrusted;
    std::string FOutput;
  };
  const TCase cases[] = {
      {"an https page", {secure, "-t"}, pki, arrived(secure)},
      {"a redirect into https, followed", {moved, "-r", "/T"}, pki, arrived(moved)},
      {"an authority that is not trusted",
       {secure, "-v", "-t"},
       stranger,
       NoResponse(secure,
                  "EIdOSSLConnectError: Error connecting with SSL.\r\n"
                  "error:0A000086:SSL routines::certificate verify failed (unable to get local issuer certificate)\r\n"
                  "\r\n" +
                      kNoHead)},
  };
  for (const TCase& c : cases) {
    const TProgramRun run = RunProgram(VEXTOR_BINARY, c.FArguments, "",
                                       {"SSL_CERT_FILE=" + c.FTrusted.CAFile(), "SSL_CERT_DIR=/nonexistent"});
    EXPECT_EQ(run.FStdout, c.FOutput + kPrompt) << c.FWhat;
    EXPECT_EQ(run.FStderr, "") << c.FWhat;
    EXPECT_EQ(run.FExitCode, 0) << c.FWhat;
  }
  // The server notes the refused handshake on its own thread, after the
  // client has gone.
  tls.Stop();
  EXPECT_EQ(tls.HandshakeFailures().size(), 1U);
}

// The lines of a request head, each after " > ", the request line apart.
std::vector<std::string> SentHeaderLines(const std::string& AHead) {
  std::vector<std::string> lines;
  std::size_t start = AHead.find("\r\n") + 2;
  for (std::size_t end = AHead.find("\r\n", start); end != std::string::npos && end > start;
       start = end + 2, end = AHead.find("\r\n", start)) {
    lines.push_back(" > " + AHead.substr(start, end - start));
  }
  return lines;
}

TEST(ReportEndToEnd, InspectAnHttpsRedirectChain) {
  const TTestPki pki;
  const std::string page = "<html><head><title>end</title></head></html>";
  std::mutex lock;
  std::vector<std::string> seen;  // the requests inside TLS
  TTlsServer tls(pki, [&](TTlsConn& AConn) {
    for (std::string request = AConn.ReadUntil("\r\n\r\n"); !request.empty(); request = AConn.ReadUntil("\r\n\r\n")) {
      {
        const std::lock_guard<std::mutex> guard(lock);
        seen.push_back(request);
      }
      // The redirect closes its connection: the page comes over a new one,
      // whose connect and handshake are timed.
      if (request.starts_with("GET /start ")) {
        AConn.Send(Reply("HTTP/1.1 302 Found", {"Location: /page", "Connection: close"}, ""));
        return;
      }
      AConn.Send(Reply("HTTP/1.1 200 OK", {}, page));
    }
  });
  const std::string secure = LoopbackUrl("https", tls.Port(), "/start");
  TPageServer plain({{"/old", Reply("HTTP/1.1 301 Moved Permanently", {"Location: " + secure}, "")}});
  const std::string start = LoopbackUrl(plain.Port(), "/old");
  const TProgramRun run = RunProgram(VEXTOR_BINARY, {start, "-r", "-t", "-i"}, "",
                                     {"SSL_CERT_FILE=" + pki.CAFile(), "SSL_CERT_DIR=/nonexistent"});
  ASSERT_EQ(seen.size(), 2U);
  std::vector<std::string> exchange = {" > GET /old HTTP/1.1",   " < HTTP/1.1 301 Moved Permanently",
                                       " < Location: " + secure, " > GET /start HTTP/1.1",
                                       " < HTTP/1.1 302 Found",  " < Location: /page",
                                       " > GET /page HTTP/1.1",  " < HTTP/1.1 200 OK"};
  for (const std::string& line : SentHeaderLines(seen[1])) exchange.push_back(line);
  const std::vector<std::string> rest = {
      " .URL:\t" + LoopbackUrl("https", tls.Port(), "/page"), " .Address:\t127.0.0.1:" + std::to_string(tls.Port()),
      " .TLS:\tTLSv1.3 <cipher>",
      " .Certificate:\tsubject CN=localhost; names DNS:localhost, IP Address:127.0.0.1; issuer CN=Vextor Test CA; "
      "expires <date>",
      " .Time:\t<times>"};
  exchange.insert(exchange.end(), rest.begin(), rest.end());
  // The cipher, the expiry and the times vary; their forms are checked here.
  const std::regex cipher(R"(TLSv1\.3 TLS_[A-Z0-9_]+\r)");
  const std::regex expiry(R"(expires \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\r)");
  const std::regex times(R"( \.Time:\tresolve none, connect \d+ ms, TLS \d+ ms, first byte \d+ ms, total \d+ ms\r)");
  std::string shown = std::regex_replace(run.FStdout, cipher, "TLSv1.3 <cipher>\r");
  shown = std::regex_replace(shown, expiry, "expires <date>\r");
  shown = std::regex_replace(shown, times, " .Time:\t<times>\r");
  EXPECT_EQ(shown, TReport(start, "", 200, "HTTP/1.1 200 OK", page.size(), true, {LengthOf(page)}, "<title>end</title>")
                           .WithExchange(exchange)
                           .Text() +
                       kPrompt);
  EXPECT_EQ(run.FStderr, "");
}

TEST(ReportEndToEnd, JsonLineReadByPython) {
  TPageServer server({{"/", Reply("HTTP/1.1 200 OK",
                                  {"X-Ctl: a\x01"
                                   "b"},
                                  kPage)}});
  for (const std::vector<std::string>& switches : {std::vector<std::string>{"-j"}, {"-j", "-i", "-v"}}) {
    std::vector<std::string> arguments = {LoopbackUrl(server.Port(), "/")};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    const TProgramRun run = RunProgram(VEXTOR_BINARY, arguments, "");
    ASSERT_TRUE(run.FStdout.ends_with("\r\n" + kPrompt)) << run.FStdout;
    const std::string line = run.FStdout.substr(0, run.FStdout.size() - 2 - kPrompt.size());
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const TProgramRun parsed = RunProgram("/usr/bin/python3", {"-m", "json.tool", "--compact"}, line);
    EXPECT_EQ(parsed.FExitCode, 0) << parsed.FStderr;
    EXPECT_NE(parsed.FStdout.find(R"("headers":["X-Ctl: a\u0001b",)"), std::string::npos) << parsed.FStdout;
    EXPECT_EQ(parsed.FStdout.find(R"("exchange":)") != std::string::npos, switches.size() > 1) << parsed.FStdout;
  }
}

// Where the report's bytes could steer a terminal: any byte below 0x20 but
// TAB, LF and a CR before LF, DEL, and a C1 control in UTF-8 (C2 80 to C2
// 9F). Empty when there is none.
std::string TerminalControls(const std::string& AOutput) {
  std::string found;
  for (std::size_t i = 0; i < AOutput.size(); ++i) {
    const auto byte = static_cast<unsigned char>(AOutput[i]);
    const bool crlf = byte == '\r' && i + 1 < AOutput.size() && AOutput[i + 1] == '\n';
    const bool c1 = byte == 0xC2 && i + 1 < AOutput.size() && static_cast<unsigned char>(AOutput[i + 1]) <= 0x9F &&
                    static_cast<unsigned char>(AOutput[i + 1]) >= 0x80;
    if ((byte < 0x20 && byte != '\t' && byte != '\n' && !crlf) || byte == 0x7F || c1) {
      found += "byte " + std::to_string(byte) + " at " + std::to_string(i) + "; ";
    }
  }
  return found;
}

// A page whose status line, headers and head carry ESC, BEL, NUL, DEL, a
// lone CR and a C1 control: the report is printed, with none of them.
TEST(ReportEndToEnd, ServerControlCharactersNeverReachTheTerminal) {
  using namespace std::string_literals;
  const std::string body =
      "<html><head><title>\x1B]0;owned\x07\x1B[2J</title>\r<meta x=\"\0\"/>\n\0\xC2\x9B"
      "31m\x7F</head><body/></html>"s;
  const std::string reply =
      Reply("HTTP/1.1 200 \x1B[5mOK\x07",
            {"Content-Type: text/html; charset=utf-8", "X-Evil: \x1B]2;t\x07 nul \0 cr \r end"s}, body);
  TPageServer server({{"/esc", reply}, {"/esc404", "HTTP/1.1 404 \x1B[2JGone\r\nContent-Length: 0\r\n\r\n"}});
  const std::string base = "127.0.0.1:" + std::to_string(server.Port());
  const std::vector<std::vector<std::string>> runs = {
      {base + "/esc"}, {base + "/esc", "-v"}, {base + "/esc", "-s"}, {base + "/esc404", "-v"}};
  for (const std::vector<std::string>& arguments : runs) {
    const TProgramRun run = RunProgram(VEXTOR_BINARY, arguments, "");
    const std::string what = arguments.back();
    EXPECT_EQ(TerminalControls(run.FStdout), "") << what;
    EXPECT_EQ(run.FExitCode, 0) << what;
    EXPECT_NE(run.FStdout.find("__ <head> Contents _____\r\n"), std::string::npos) << what;
    if (arguments[0].ends_with("/esc")) {
      EXPECT_NE(run.FStdout.find(" .ResponseText:\tHTTP/1.1 200 ?[5mOK?\r\n"), std::string::npos) << what;
      EXPECT_NE(run.FStdout.find(" <title>?]0;owned??[2J</title>?<meta x=\"?\"/>\n??31m?\r\n"), std::string::npos)
          << what;
      // The lone CR in a field is read as a blank.
      EXPECT_NE(run.FStdout.find(" cr   end\r\n"), std::string::npos) << what;
    } else {
      EXPECT_NE(run.FStdout.find("EIdHTTPProtocolException: HTTP/1.1 404 ?[2JGone\r\n"), std::string::npos) << what;
    }
  }
}

// A bare host name is fetched as "/" with a Host header without a port,
// which needs a server on port 80 of a loopback address.
TEST(ReportEndToEnd, BareHostNameAsksForTheRootWithoutPort) {
  std::unique_ptr<TPageServer> server;
  try {
    server = std::make_unique<TPageServer>(std::map<std::string, std::string>{{"/", Reply("HTTP/1.1 200 OK", {}, "")}},
                                           0x7F530102, 80);  // 127.83.1.2
  } catch (const std::runtime_error& e) {
    GTEST_SKIP() << "no port 80 on loopback: " << e.what();
  }
  const TProgramRun run = RunProgram(VEXTOR_BINARY, {"127.83.1.2"}, "");
  const std::string expected =
      TReport{"http://127.83.1.2", "", 200, "HTTP/1.1 200 OK", 0, true, {"Content-Length: 0"}, ""}.Text();
  EXPECT_EQ(run.FStdout, expected + kPrompt);
  const std::vector<std::string> requests = server->Requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "GET / HTTP/1.1");
  EXPECT_NE(requests[0].find("\r\nHost: 127.83.1.2\r\n"), std::string::npos) << requests[0];
}

// Typed commands: the prompt before each, the report, and the end of the
// input ending the program as "exit" does.
TEST(ReportEndToEnd, CommandsFromStandardInputUntilItEnds) {
  TPageServer server({{"/", Reply("HTTP/1.1 200 OK", {}, "")}});
  const std::string port = std::to_string(server.Port());
  const TProgramRun run = RunProgram(VEXTOR_BINARY, {}, "127.0.0.1:" + port + "/\n  127.0.0.1:" + port + "/ -v  \n");
  TReport report{LoopbackUrl(server.Port()), "", 200, "HTTP/1.1 200 OK", 0, true, {"Content-Length: 0"}, ""};
  const std::string quiet = report.Text();
  report.FErrors = kNoHead;
  EXPECT_EQ(run.FStdout, kPrompt + quiet + kPrompt + report.Text() + kPrompt);
  EXPECT_EQ(run.FExitCode, 0);
  EXPECT_EQ(server.Requests().size(), 2U);
}

}  // namespace
}  // namespace vextor::test
