// The HTTP client over TLS against curl on the same loopback TLS server, in
// one run (scripts/bench_tls installs curl when it is missing):
//   BM_Tls/<framing>/<target>
//       GET of a 256 MiB body, counted, chunked in 16 KiB or 1 MiB chunks, or
//       up to the close, into a fresh TMemoryStream each time, into one
//       stream emptied between runs, or into a stream that drops the bytes;
//       each run paired with `curl -s --cacert <authority> -o /dev/null` of
//       the same URL (bench/large_body.h tells the counters). Both verify the
//       server against the test authority. Goals: fresh counted <= 1.0 x
//       curl, discarding <= 0.9 x.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/large_body.h"
#include "http/client.h"
#include "net/tls_io_handler.h"
#include "platform/streams.h"
#include "tests/support/tls_server.h"

namespace {

using vextor::String;
using vextor::TIdHTTP;
using vextor::TIdSSLIOHandlerSocketOpenSSL;
using vextor::TStream;
using vextor::test::TTestPki;
using vextor::test::TTlsConn;
using vextor::test::TTlsServer;
namespace bench = vextor::bench;

// Answers each request on the connection with the body its path asks for;
// the one until the close ends the connection.
void Answer(TTlsConn& AConn) {
  for (;;) {
    const std::string request = AConn.ReadUntil("\r\n\r\n", 60000);
    if (request.find("\r\n\r\n") == std::string::npos) return;
    const bench::TFraming& framing = bench::FramingOf(request);
    bool sent = true;
    bench::SendAnswer(framing, [&](const char* AData, std::size_t ALength) {
      return sent = AConn.Send(std::string_view(AData, ALength));
    });
    if (!sent) return;
    if (framing.Chunk < 0) {
      AConn.CloseNotify();
      return;
    }
  }
}

struct TFixture {
  TTestPki Pki;
  TTlsServer Server{Pki, Answer};
  std::string Url(const char* APath) const { return "https://localhost:" + std::to_string(Server.Port()) + APath; }
};

TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

// The client and its TLS handler, kept across runs as a client would be.
struct TClient {
  TClient() {
    Handler.SSLOptions().SetRootCertFile(vextor::Utf8ToString(Fixture().Pki.CAFile()));
    Http.SetIOHandler(&Handler);
  }
  TIdSSLIOHandlerSocketOpenSSL Handler;
  TIdHTTP Http;
};

}  // namespace

int main(int argc, char** argv) {
  bench::RegisterLargeBodies(
      "BM_Tls",
      [](const bench::TFraming& AFraming, TStream& AStream) {
        const String url = vextor::Utf8ToString(Fixture().Url(AFraming.Path));
        static TClient client;  // made after the fixture, so gone before it
        client.Http.Get(url, AStream);
      },
      [](const bench::TFraming& AFraming) {
        return std::vector<std::string>{
            "-s", "-f", "--cacert", Fixture().Pki.CAFile(), "-o", "/dev/null", Fixture().Url(AFraming.Path)};
      });
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
