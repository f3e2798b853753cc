// The real vextor binary against peers that break the protocol on purpose:
// the exact report, exit code 0, and the program's peak resident size.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/run_program.h"
#include "tests/support/report.h"
#include "tests/support/test_server.h"
#include "tests/support/text.h"

namespace vextor::test {
namespace {

constexpr long kMiBinKiB = 1024;

// The body of the big page: 100 MiB of "<". Under AddressSanitizer, whose
// shadow memory and slower copies would make it the slowest test of the
// build, 16 MiB.
constexpr std::size_t kHugeBody = (kResidentSizeIsMeaningful ? 100 : 16) * std::size_t{1024 * 1024};

// The report of a fetch that read no status line.
std::string NoResponse(const std::string& AURL, const std::string& AError) {
  return TReport{AURL, AError + "\r\n\r\n" + kNoHead}.Text();
}

TEST(HostileConsole, EachPeerGetsItsReportWithinBoundedMemory) {
  const TRefusedPort refusing;
  const std::uint16_t refused = refusing.Port();
  const std::string block(1024 * 1024, '<');
  const std::vector<std::string> endlessLines(255, "X-Endless: 1");

  struct TCase {
    const char* Name;
    TScriptServer::THandler Peer;
    const char* Scheme;
    std::string Expected;  // "{url}" stands for the URL the program fetched
    long MaxResidentKiB;   // the program's whole peak resident size
    int Connections;       // connections the peer accepts
    bool RefusedPort = false;
  };
  const TCase cases[] = {
      {"reset before the status line",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         AConn.Reset();
       },
       "http", NoResponse("{url}", "EIdSocketError: Socket Error # 10054\r\nConnection reset by peer."), 32 * kMiBinKiB,
       1},
      {"endless header lines: the first 255 are reported",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         if (!AConn.Send("HTTP/1.1 200 OK\r\n")) return;
         while (AConn.Send("X-Endless: 1\r\n")) {}
       },
       "http",
       TReport{"{url}", "EIdHTTPTooManyHeaderLines: Too many header lines in response (256 > 255).\r\n\r\n" + kNoHead,
               200, "HTTP/1.1 200 OK", 0, true, endlessLines}
           .Text(),
       32 * kMiBinKiB, 1},
      {"a TLS alert instead of an HTTP answer",
       [](TServerConn& AConn) {
         AConn.ReadRequest();
         AConn.Send(std::string("\x15\x03\x03\x00\x02\x02\x28", 7));
       },
       "http", NoResponse("{url}", "EIdConnClosedGracefully: Connection Closed Gracefully."), 32 * kMiBinKiB, 1},
      {"garbage instead of TLS: an https URL is refused before connecting",
       [](TServerConn& AConn) { AConn.Send("this is not TLS\r\n"); }, "https",
       NoResponse("{url}", "EIdIOHandlerPropInvalid: IOHandler value is not valid"), 32 * kMiBinKiB, 0},
      {"a refused port", nullptr, "http",
       NoResponse("{url}", "EIdSocketError: Socket Error # 10061\r\nConnection refused."), 32 * kMiBinKiB, 0, true},
      // The body (one byte a character) and its text (two bytes a
      // character) live together while the text is decoded; the XML check
      // and the head search work on the text as it is. Three times the body,
      // and 32 MiB for the program itself.
      {"100 MiB of \"<\" as text/html: no head, not XML, every character counted",
       [&block](TServerConn& AConn) {
         AConn.ReadRequest();
         AConn.Send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(kHugeBody) +
                    "\r\n\r\n");
         for (std::size_t sent = 0; sent < kHugeBody && AConn.Send(block); sent += block.size()) {}
       },
       "http",
       TReport{"{url}",
               "Cannot load from XML.\r\nEDOMParseError: StartTag: invalid element name\r\nLine: 1\r\n" +
                   std::string(40, '<') + "\r\n\r\n" + kNoHead,
               200,
               "HTTP/1.1 200 OK",
               kHugeBody,
               false,
               {"Content-Type: text/html", "Content-Length: " + std::to_string(kHugeBody)}}
           .Text(),
       static_cast<long>(3 * kHugeBody / 1024) + 32 * kMiBinKiB, 1},
  };
  for (const TCase& c : cases) {
    TScriptServer server(c.Peer != nullptr ? c.Peer : [](TServerConn&) {});
    const std::uint16_t port = c.RefusedPort ? refused : server.Port();
    const std::string url = LoopbackUrl(c.Scheme, port);
    // A child's peak counts its parent's peak at the moment it was started
    // (they share memory until the exec), so the parent's is reset first;
    // the test itself stays small, the big body is sent a block at a time.
    ResetPeakResident();
    const TProgramRun run = RunProgram(VEXTOR_BINARY, {url, "-v"}, "");
    std::string expected = c.Expected;
    expected.replace(expected.find("{url}"), 5, url);
    EXPECT_EQ(run.FStdout, expected + kPrompt) << c.Name;
    EXPECT_EQ(run.FStderr, "") << c.Name;
    EXPECT_EQ(run.FExitCode, 0) << c.Name;
    EXPECT_EQ(server.AcceptedCount(), c.Connections) << c.Name;
    RecordProperty(c.Name, std::to_string(run.FMaxResidentKiB) + " KiB");
    if (kResidentSizeIsMeaningful) {
      EXPECT_LE(run.FMaxResidentKiB, c.MaxResidentKiB) << c.Name << ": peak in KiB";
    }
  }
}

}  // namespace
}  // namespace vextor::test
