// Reading a 256 MiB body over TLS on loopback through the TLS IO handler,
// next to curl fetching the same body from the same server in the same run
// (scripts/bench_tls installs curl when it is missing):
//   BM_Tls_Curl              curl -k -o /dev/null, the whole process
//   BM_Tls_Handler_Discard   the handler dropping the body as it arrives
//   BM_Tls_Handler_ReadStream the handler reading it into memory reused
//                            across iterations
// Goal: each handler rate at least 0.8 of curl's. The handler verifies the
// server against the test authority; curl does not verify (-k).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "net/tls_io_handler.h"
#include "platform/streams.h"
#include "tests/support/tls_server.h"

extern char** environ;

namespace {

using vextor::String;
using vextor::TIdSSLIOHandlerSocketOpenSSL;
using vextor::TMemoryStream;
using vextor::test::TTestPki;
using vextor::test::TTlsConn;
using vextor::test::TTlsServer;

constexpr std::int64_t kBodyBytes = 256LL << 20;

// Answers one GET with a 200 head and the body, then ends TLS.
void SendBody(TTlsConn& AConn) {
  AConn.ReadUntil("\r\n\r\n");
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodyBytes) + "\r\nConnection: close\r\n\r\n";
  if (!AConn.Send(head)) return;
  static const std::string block(1 << 20, 'b');
  for (std::int64_t left = kBodyBytes; left > 0; left -= static_cast<std::int64_t>(block.size())) {
    if (!AConn.Send(block)) return;
  }
  AConn.CloseNotify();
}

struct TFixture {
  TTestPki Pki;
  TTlsServer Server{Pki, SendBody};
};

TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

std::unique_ptr<TIdSSLIOHandlerSocketOpenSSL> Get() {
  auto handler = std::make_unique<TIdSSLIOHandlerSocketOpenSSL>();
  handler->SSLOptions().SetRootCertFile(vextor::Utf8ToString(Fixture().Pki.CAFile()));
  handler->SetHost(u"localhost");
  handler->SetPort(Fixture().Server.Port());
  handler->Open();
  handler->WriteLn(u"GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n");
  while (!handler->ReadLn().empty()) {}
  return handler;
}

void BM_Tls_Curl(benchmark::State& AState) {
  const std::string url = "https://localhost:" + std::to_string(Fixture().Server.Port()) + "/";
  const char* args[] = {"curl", "-k", "-s", "-f", "-o", "/dev/null", url.c_str(), nullptr};
  for (auto _ : AState) {
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(args), environ) != 0) {
      AState.SkipWithError("curl is not installed (scripts/bench_tls installs it)");
      return;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      AState.SkipWithError("curl failed");
      return;
    }
  }
  AState.SetBytesProcessed(AState.iterations() * kBodyBytes);
}
BENCHMARK(BM_Tls_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Tls_Handler_Discard(benchmark::State& AState) {
  for (auto _ : AState) {
    auto handler = Get();
    handler->Discard(kBodyBytes);
  }
  AState.SetBytesProcessed(AState.iterations() * kBodyBytes);
}
BENCHMARK(BM_Tls_Handler_Discard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Tls_Handler_ReadStream(benchmark::State& AState) {
  TMemoryStream body;
  body.SetSize(kBodyBytes);  // the pages exist before the clock runs
  for (auto _ : AState) {
    auto handler = Get();
    body.SetPosition(0);
    handler->ReadStream(body, kBodyBytes);
  }
  AState.SetBytesProcessed(AState.iterations() * kBodyBytes);
}
BENCHMARK(BM_Tls_Handler_ReadStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
