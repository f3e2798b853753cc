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
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "net/io_handler_socket.h"
#include "platform/streams.h"
#include "text/utils.h"

namespace {

using vextor::String;
using vextor::TIdIOHandlerStack;
using vextor::TMemoryStream;

constexpr std::int64_t kBodyBytes = 256LL << 20;

bool SendAll(int AFd, const char* AData, std::size_t ALength) {
  while (ALength > 0) {
    const ssize_t n = ::send(AFd, AData, ALength, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    AData += n;
    ALength -= static_cast<std::size_t>(n);
  }
  return true;
}

// A peer on 127.0.0.1 that answers each connection with AScript on its own
// accept thread, one connection at a time, then closes it.
class TPeer {
 public:
  explicit TPeer(std::function<void(int AFd)> AScript) : FScript(std::move(AScript)) {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(FListen, 8) != 0) {
      std::abort();
    }
    socklen_t len = sizeof addr;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
    FThread = std::thread([this] { Run(); });
  }
  ~TPeer() {
    FStop = true;
    ::shutdown(FListen, SHUT_RDWR);
    FThread.join();
    ::close(FListen);
  }
  TPeer(const TPeer&) = delete;
  TPeer& operator=(const TPeer&) = delete;

  std::uint16_t Port() const { return FPort; }

 private:
  void Run() {
    while (!FStop) {
      pollfd p{FListen, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      FScript(fd);
      ::close(fd);
    }
  }

  std::function<void(int)> FScript;
  int FListen = -1;
  std::uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// Sends a short header with the body's length, then the body.
void SendBody(int AFd) {
  const std::string head = "Content-Length: " + std::to_string(kBodyBytes) + "\r\n\r\n";
  if (!SendAll(AFd, head.data(), head.size())) return;
  static const std::string block(1 << 20, 'b');
  for (std::int64_t left = kBodyBytes; left > 0; left -= static_cast<std::int64_t>(block.size())) {
    if (!SendAll(AFd, block.data(), block.size())) return;
  }
}

int ConnectRaw(std::uint16_t APort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(APort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  return fd;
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

// Receives at most AStep bytes per call (0: all that remain).
void RecvBody(int AFd, char* ABody, std::int64_t ALength, std::int64_t AStep) {
  std::int64_t done = 0;
  while (done < ALength) {
    const std::int64_t want = AStep > 0 ? std::min(AStep, ALength - done) : ALength - done;
    const ssize_t n = ::recv(AFd, ABody + done, static_cast<std::size_t>(want), 0);
    if (n <= 0) std::abort();
    done += n;
  }
}

// Plain socket code: recv straight into a buffer of the body's size,
// allocated (and touched) once for all iterations.
void BM_Recv_Baseline(benchmark::State& AState) {
  TPeer peer(SendBody);
  std::unique_ptr<char[]> body(new char[kBodyBytes]);
  std::memset(body.get(), 0, kBodyBytes);
  for (auto _ : AState) {
    const int fd = ConnectRaw(peer.Port());
    RecvBody(fd, body.get(), RecvHeader(fd), AState.range(0));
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
    RecvBody(fd, body.get(), length, 0);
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
