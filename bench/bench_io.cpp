// Reading from a loopback peer through the IO handler, next to plain socket
// code in the same run:
//   BM_Recv_Baseline    vs BM_ReadStream_Counted  (a 256 MiB body after a
//                          Content-Length-style header into memory reused
//                          across iterations; goal: at least half the
//                          baseline's rate)
//   BM_Recv_Baseline_FreshBuffer vs BM_ReadStream_Counted_FreshStream (the
//                          same into fresh memory each time)
//   BM_ReadLn_HeaderBlock/255, /510, /1020  (lines of 8 KiB read with ReadLn;
//                          goal: time linear in the number of lines)
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench/loopback_peer.h"
#include "net/io_handler_socket.h"
#include "platform/streams.h"
#include "text/utils.h"

namespace {

using vextor::String;
using vextor::TIdIOHandlerStack;
using vextor::TMemoryStream;
using vextor::bench::ConnectRaw;
using vextor::bench::RecvAll;
using vextor::bench::SendAll;
using vextor::bench::TPeer;

constexpr std::int64_t kBodyBytes = 256LL << 20;

// Sends a short header with the body's length, then the body.
void SendBody(int AFd) {
  const std::string head = "Content-Length: " + std::to_string(kBodyBytes) + "\r\n\r\n";
  if (!SendAll(AFd, head.data(), head.size())) return;
  static const std::string block(1 << 20, 'b');
  for (std::int64_t left = kBodyBytes; left > 0; left -= static_cast<std::int64_t>(block.size())) {
    if (!SendAll(AFd, block.data(), block.size())) return;
  }
}

std::unique_ptr<TIdIOHandlerStack> ConnectHandler(std::uint16_t APort) {
  auto handler = std::make_unique<TIdIOHandlerStack>();
  handler->SetHost(u"127.0.0.1");
  handler->SetPort(APort);
  handler->Open();
  return handler;
}

// Reads the header with plain socket code and returns the body's length.
std::int64_t RecvHeader(int AFd) {
  std::string head;
  char c;
  while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
    if (::recv(AFd, &c, 1, 0) != 1) std::abort();
    head += c;
  }
  return std::atoll(head.c_str() + head.find(':') + 1);
}

// Plain socket code: recv straight into a buffer of the body's size,
// allocated (and touched) once for all iterations.
void BM_Recv_Baseline(benchmark::State& AState) {
  TPeer peer(SendBody);
  std::unique_ptr<char[]> body(new char[kBodyBytes]);
  std::memset(body.get(), 0, kBodyBytes);
  for (auto _ : AState) {
    const int fd = ConnectRaw(peer.Port());
    const std::int64_t length = RecvHeader(fd);
    if (RecvAll(fd, body.get(), static_cast<std::size_t>(length), static_cast<std::size_t>(AState.range(0))) !=
        static_cast<std::size_t>(length))
      std::abort();
    benchmark::DoNotOptimize(body.get());
    ::close(fd);
  }
  AState.SetBytesProcessed(AState.iterations() * kBodyBytes);
}
BENCHMARK(BM_Recv_Baseline)->Arg(32 << 10)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The IO handler: the header with ReadLn, the body with a counted
// ReadStream into a memory stream that is emptied (keeping its memory) for
// each iteration, as the baseline reuses its buffer.
void BM_ReadStream_Counted(benchmark::State& AState) {
  TPeer peer(SendBody);
  TMemoryStream stream;
  stream.SetSize(kBodyBytes);  // allocated and touched, as the baseline's buffer
  for (auto _ : AState) {
    auto handler = ConnectHandler(peer.Port());
    std::int64_t length = -1;
    for (String line = handler->ReadLn(); !line.empty(); line = handler->ReadLn()) {
      if (vextor::TextHasPrefix(line, u"Content-Length:")) length = vextor::TrimStrToInt64(line.substr(15));
    }
    stream.SetSize(0);
    handler->ReadStream(stream, length);
    if (stream.Size() != kBodyBytes) std::abort();
    benchmark::DoNotOptimize(stream.Memory());
  }
  AState.SetBytesProcessed(AState.iterations() * kBodyBytes);
}
BENCHMARK(BM_ReadStream_Counted)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same two with fresh memory for every body: both now also pay for the
// first touch of 256 MiB.
void BM_Recv_Baseline_FreshBuffer(benchmark::State& AState) {
  TPeer peer(SendBody);
  for (auto _ : AState) {
    const int fd = ConnectRaw(peer.Port());
    const std::int64_t length = RecvHeader(fd);
    std::unique_ptr<char[]> body(new char[length]);
    if (RecvAll(fd, body.get(), static_cast<std::size_t>(length), 0) != static_cast<std::size_t>(length)) std::abort();
    benchmark::DoNotOptimize(body.get());
    ::close(fd);
  }
  AState.SetBytesProcessed(AState.iterations() * kBodyBytes);
}
BENCHMARK(BM_Recv_Baseline_FreshBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadStream_Counted_FreshStream(benchmark::State& AState) {
  TPeer peer(SendBody);
  for (auto _ : AState) {
    auto handler = ConnectHandler(peer.Port());
    std::int64_t length = -1;
    for (String line = handler->ReadLn(); !line.empty(); line = handler->ReadLn()) {
      if (vextor::TextHasPrefix(line, u"Content-Length:")) length = vextor::TrimStrToInt64(line.substr(15));
    }
    TMemoryStream stream;
    handler->ReadStream(stream, length);
    if (stream.Size() != kBodyBytes) std::abort();
    benchmark::DoNotOptimize(stream.Memory());
  }
  AState.SetBytesProcessed(AState.iterations() * kBodyBytes);
}
BENCHMARK(BM_ReadStream_Counted_FreshStream)->Unit(benchmark::kMillisecond)->UseRealTime();

// A header-like block: N lines of 8 KiB each, then an empty line.
void BM_ReadLn_HeaderBlock(benchmark::State& AState) {
  const int lines = static_cast<int>(AState.range(0));
  std::string block;
  for (int i = 0; i < lines; ++i) block += "X-Long-" + std::string(8192 - 9, 'v') + "\r\n";
  block += "\r\n";
  TPeer peer([&block](int AFd) {
    SendAll(AFd, block.data(), block.size());
    // Wait for the client to finish before closing.
    char c;
    while (::recv(AFd, &c, 1, 0) > 0) {}
  });
  for (auto _ : AState) {
    auto handler = ConnectHandler(peer.Port());
    int count = 0;
    for (String line = handler->ReadLn(); !line.empty(); line = handler->ReadLn()) ++count;
    if (count != lines) std::abort();
  }
  AState.SetBytesProcessed(AState.iterations() * static_cast<std::int64_t>(block.size()));
  AState.SetComplexityN(lines);
}
BENCHMARK(BM_ReadLn_HeaderBlock)
    ->Arg(255)
    ->Arg(510)
    ->Arg(1020)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
