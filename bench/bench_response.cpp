// Reading whole HTTP responses from a loopback peer through the response
// reader (status line, header block, body into a memory stream), next to a
// plain recv loop into a preallocated buffer in the same run:
//   BM_Recv_Baseline_Counted/32768 vs BM_Response_Counted (256 MiB body with
//                                 Content-Length; goal: at least 0.8 of the
//                                 baseline's rate)
//   BM_Recv_Baseline_Chunked/N vs BM_Response_Chunked/N (64 MiB in chunks of
//                                 N = 16 KiB and 1 MiB; goal: at least 0.7)
// The baseline receives the same bytes, framing included, without parsing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench/loopback_peer.h"
#include "http/protocol.h"
#include "http/response_reader.h"
#include "net/tcp_client.h"
#include "platform/streams.h"

namespace {

using namespace vextor;
using bench::ConnectRaw;
using bench::RecvAll;
using bench::SendAll;
using bench::TPeer;

constexpr std::int64_t kCountedBytes = 256LL << 20;
constexpr std::int64_t kChunkedBytes = 64LL << 20;

// The reply, built once: status line, headers and the framed body.
std::string CountedReply() {
  std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(kCountedBytes) +
      "\r\n\r\n";
  reply.append(static_cast<std::size_t>(kCountedBytes), 'b');
  return reply;
}

std::string ChunkedReply(std::int64_t AChunk) {
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
  char size[32];
  std::snprintf(size, sizeof size, "%llx\r\n", static_cast<unsigned long long>(AChunk));
  const std::string data(static_cast<std::size_t>(AChunk), 'c');
  for (std::int64_t left = kChunkedBytes; left > 0; left -= AChunk) {
    reply += size;
    reply += data;
    reply += "\r\n";
  }
  reply += "0\r\n\r\n";
  return reply;
}

// What the response reader asks of the HTTP client.
class TBenchClient : public TIdTCPClient, public TIdHTTPClientLink {
 public:
  TIdTCPConnection& Connection() override { return *this; }
  TIdHTTPProtocolVersion ProtocolVersion() const override { return TIdHTTPProtocolVersion::pv1_1; }
  TIdHTTPOptions HTTPOptions() const override { return {}; }
  TIdZLibCompressorBase* Compressor() const override { return nullptr; }
  int MaxHeaderLines() const override { return kHTTPMaxHeaderLinesDefault; }
};

// Plain socket code: recv everything until the close into a buffer of the
// reply's size, allocated and touched once for all iterations, at most
// AStep bytes per call (0: all that remain). The IO handler receives 32 KiB
// per call; on loopback, huge receives are slower, not faster.
void RunBaseline(benchmark::State& AState, const std::string& AReply, std::int64_t ABodyBytes, std::size_t AStep) {
  TPeer peer([&AReply](int AFd) { SendAll(AFd, AReply.data(), AReply.size()); });
  std::unique_ptr<char[]> buffer(new char[AReply.size()]);
  std::memset(buffer.get(), 0, AReply.size());
  for (auto _ : AState) {
    const int fd = ConnectRaw(peer.Port());
    if (RecvAll(fd, buffer.get(), AReply.size(), AStep) != AReply.size()) std::abort();
    benchmark::DoNotOptimize(buffer.get());
    ::close(fd);
  }
  AState.SetBytesProcessed(AState.iterations() * ABodyBytes);
}

// The response reader into a memory stream emptied (keeping its memory) for
// each iteration, as the baseline reuses its buffer.
void RunReader(benchmark::State& AState, const std::string& AReply, std::int64_t ABodyBytes) {
  TPeer peer([&AReply](int AFd) { SendAll(AFd, AReply.data(), AReply.size()); });
  TMemoryStream body;
  body.SetSize(ABodyBytes);  // allocated and touched, as the baseline's buffer
  for (auto _ : AState) {
    TBenchClient client;
    client.Connect(u"127.0.0.1", peer.Port());
    TIdHTTPProtocol protocol(client);
    body.SetSize(0);
    protocol.Response().SetContentStream(&body);
    protocol.Response().SetResponseText(ReadLineChecked(*client.IOHandler()));
    protocol.RetrieveHeaders(kHTTPMaxHeaderLinesDefault);
    ReadBody(client, protocol.Request(), protocol.Response());
    if (body.Size() != ABodyBytes) std::abort();
    benchmark::DoNotOptimize(body.Memory());
    client.Disconnect();
  }
  AState.SetBytesProcessed(AState.iterations() * ABodyBytes);
}

void BM_Recv_Baseline_Counted(benchmark::State& AState) {
  static const std::string reply = CountedReply();
  RunBaseline(AState, reply, kCountedBytes, static_cast<std::size_t>(AState.range(0)));
}
BENCHMARK(BM_Recv_Baseline_Counted)->Arg(32 << 10)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Response_Counted(benchmark::State& AState) {
  static const std::string reply = CountedReply();
  RunReader(AState, reply, kCountedBytes);
}
BENCHMARK(BM_Response_Counted)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Recv_Baseline_Chunked(benchmark::State& AState) {
  RunBaseline(AState, ChunkedReply(AState.range(0)), kChunkedBytes, 32 << 10);
}
BENCHMARK(BM_Recv_Baseline_Chunked)->Arg(16 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Response_Chunked(benchmark::State& AState) { RunReader(AState, ChunkedReply(AState.range(0)), kChunkedBytes); }
BENCHMARK(BM_Response_Chunked)->Arg(16 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
