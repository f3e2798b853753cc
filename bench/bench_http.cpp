// The HTTP client against curl on the same loopback server, in one run:
//   BM_Client_Large / BM_Client_LargeReused vs BM_Curl_Large
//       GET of a 256 MiB counted body: into a fresh TMemoryStream each time,
//       and into one stream emptied between runs (keeping its memory);
//       curl writes to /dev/null. Goal: at least 0.9 of curl's rate.
//   BM_Client_Small200 vs BM_Curl_Small200
//       200 small GETs on one client with keep-alive, and one curl process
//       fetching the same 200 URLs. Goal: no slower than curl.
// curl runs as a child process (scripts/bench_http installs it if missing).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_peer.h"
#include "http/client.h"
#include "platform/streams.h"

namespace {

using namespace vextor;
using bench::SendAll;

constexpr std::int64_t kLargeBytes = 256LL << 20;
constexpr int kSmallRequests = 200;

std::string LargeReply() {
  std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(kLargeBytes) +
      "\r\n\r\n";
  reply.append(static_cast<std::size_t>(kLargeBytes), 'b');
  return reply;
}

const std::string kSmallReply =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 64\r\n\r\n" + std::string(64, 's');

// A keep-alive peer on 127.0.0.1: every request for "/large" gets the large
// reply, any other the small one; a connection ends when the client closes.
class THTTPPeer {
 public:
  THTTPPeer() : FLarge(LargeReply()) {
    FThread = std::thread([this] { Run(); });
  }
  ~THTTPPeer() {
    FStop = true;
    FListener.Shutdown();
    FThread.join();
    const std::lock_guard<std::mutex> lock(FLock);
    for (std::thread& t : FConnections) t.join();
  }
  THTTPPeer(const THTTPPeer&) = delete;
  THTTPPeer& operator=(const THTTPPeer&) = delete;

  std::string Url(const std::string& APath) const {
    return "http://127.0.0.1:" + std::to_string(FListener.Port()) + APath;
  }

 private:
  void Run() {
    while (!FStop) {
      const int fd = FListener.Accept();
      if (fd < 0) continue;
      const std::lock_guard<std::mutex> lock(FLock);
      FConnections.emplace_back([this, fd] { Serve(fd); });
    }
  }

  void Serve(int AFd) {
    std::string pending;
    char buffer[16384];
    for (;;) {
      const std::size_t end = pending.find("\r\n\r\n");
      if (end == std::string::npos) {
        const ssize_t n = ::recv(AFd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      const bool large = pending.compare(0, 11, "GET /large ") == 0;
      pending.erase(0, end + 4);
      const std::string& reply = large ? FLarge : kSmallReply;
      if (!SendAll(AFd, reply.data(), reply.size())) break;
    }
    ::close(AFd);
  }

  std::string FLarge;
  bench::TLoopbackListener FListener{64};
  std::atomic<bool> FStop{false};
  std::thread FThread;
  std::mutex FLock;
  std::vector<std::thread> FConnections;
};

THTTPPeer& Peer() {
  static THTTPPeer peer;
  return peer;
}

void RunCurl(const std::string& AArguments) {
  const std::string command = "curl -s " + AArguments + " > /dev/null";
  if (std::system(command.c_str()) != 0) std::abort();
}

void BM_Client_Large(benchmark::State& AState) {
  const String url = Utf8ToString(Peer().Url("/large"));
  TIdHTTP http;
  for (auto _ : AState) {
    TMemoryStream body;
    http.Get(url, body);
    if (body.Size() != kLargeBytes) std::abort();
    benchmark::DoNotOptimize(body.Memory());
  }
  AState.SetBytesProcessed(AState.iterations() * kLargeBytes);
}
BENCHMARK(BM_Client_Large)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Client_LargeReused(benchmark::State& AState) {
  const String url = Utf8ToString(Peer().Url("/large"));
  TIdHTTP http;
  TMemoryStream body;
  for (auto _ : AState) {
    body.SetSize(0);
    http.Get(url, body);
    if (body.Size() != kLargeBytes) std::abort();
    benchmark::DoNotOptimize(body.Memory());
  }
  AState.SetBytesProcessed(AState.iterations() * kLargeBytes);
}
BENCHMARK(BM_Client_LargeReused)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Curl_Large(benchmark::State& AState) {
  const std::string url = Peer().Url("/large");
  for (auto _ : AState) RunCurl("-o /dev/null " + url);
  AState.SetBytesProcessed(AState.iterations() * kLargeBytes);
}
BENCHMARK(BM_Curl_Large)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Client_Small200(benchmark::State& AState) {
  std::vector<String> urls;
  for (int i = 0; i < kSmallRequests; ++i) urls.push_back(Utf8ToString(Peer().Url("/small/" + std::to_string(i))));
  for (auto _ : AState) {
    TIdHTTP http;
    TMemoryStream body;
    for (const String& url : urls) {
      body.SetSize(0);
      http.Get(url, body);
    }
    if (body.Size() != 64) std::abort();
  }
  AState.SetItemsProcessed(AState.iterations() * kSmallRequests);
}
BENCHMARK(BM_Client_Small200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Curl_Small200(benchmark::State& AState) {
  std::string urls;
  for (int i = 0; i < kSmallRequests; ++i) urls += " " + Peer().Url("/small/" + std::to_string(i));
  for (auto _ : AState) RunCurl(urls);
  AState.SetItemsProcessed(AState.iterations() * kSmallRequests);
}
BENCHMARK(BM_Curl_Small200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
