// The HTTP client against curl on the same loopback server, in one run:
//   BM_Large/<framing>/<target>
//       GET of a 256 MiB body, counted, chunked in 16 KiB or 1 MiB chunks, or
//       up to the close, into a fresh TMemoryStream each time, into one
//       stream emptied between runs (keeping its memory), or into a stream
//       that drops the bytes; each run paired with `curl -s -o /dev/null`
//       of the same URL (bench/large_body.h tells the counters: the ratio to
//       curl pair by pair, page faults, peak resident memory). Goals: fresh
//       counted <= 1.0 x curl, fresh chunked <= 1.1 x, discarding <= 0.9 x.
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

#include "bench/large_body.h"
#include "bench/loopback_peer.h"
#include "http/client.h"
#include "platform/streams.h"

namespace {

using namespace vextor;
using bench::SendAll;

constexpr int kSmallRequests = 200;

const std::string kSmallReply =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 64\r\n\r\n" + std::string(64, 's');

// A keep-alive peer on 127.0.0.1: a request for one of the large bodies'
// paths gets that body in its framing (the one until the close ends the
// connection), any other the small reply; a connection ends when the client
// closes.
class THTTPPeer {
 public:
  THTTPPeer() {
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
      const bool small = pending.compare(0, 11, "GET /small/") == 0;
      const bench::TFraming& framing = bench::FramingOf(pending);
      pending.erase(0, end + 4);
      if (small) {
        if (!SendAll(AFd, kSmallReply.data(), kSmallReply.size())) break;
        continue;
      }
      bool sent = true;
      bench::SendAnswer(framing,
                        [&](const char* AData, std::size_t ALength) { return sent = SendAll(AFd, AData, ALength); });
      if (!sent || framing.Chunk < 0) break;
    }
    ::close(AFd);
  }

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

int main(int argc, char** argv) {
  bench::RegisterLargeBodies(
      "BM_Large",
      [](const bench::TFraming& AFraming, TStream& AStream) {
        const String url = Utf8ToString(Peer().Url(AFraming.Path));
        // Kept alive across runs, as a client would be; made after the peer,
        // so that it is gone (and its connection closed) before the peer.
        static TIdHTTP http;
        http.Get(url, AStream);
      },
      [](const bench::TFraming& AFraming) {
        return std::vector<std::string>{"-s", "-f", "-o", "/dev/null", Peer().Url(AFraming.Path)};
      });
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
