// Large bodies read by the HTTP client next to curl, for bench_http (plain)
// and bench_tls: the body framings a peer sends, the streams the client
// reads into, and paired runs that time the client and curl in turn.
//
// Each benchmark iteration is one pair: the client's GET and curl's GET of
// the same URL, in alternating order. The benchmark's time is the client's;
// the counters give, beside it:
//   vs_curl_min/med/max  the client's time over curl's, pair by pair
//   curl_ms              curl's median time
//   faults               the client's page faults per GET (minor + major)
//   peak_MiB             the client's peak resident size during a GET, above
//                        its size before the GET (the process's own pages,
//                        the peer's included, are not counted)
//   curl_faults, curl_peak_MiB   the same for the curl process (its whole
//                        peak resident size), measured by GNU time
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/client.h"
#include "platform/streams.h"

extern char** environ;

namespace vextor::bench {

inline constexpr std::int64_t kBodyBytes = 256LL << 20;
inline constexpr std::int64_t kBlockBytes = 1LL << 20;
// Pairs per benchmark; odd, so that the median is one of them.
inline constexpr int kPairs = 5;

// How the peer frames the body.
struct TFraming {
  const char* Name;
  const char* Path;
  std::int64_t Chunk;  // chunk size; 0: counted; -1: until the close
};
inline const TFraming kFramings[] = {
    {"counted", "/counted", 0},
    {"chunked16k", "/chunked16k", 16 * 1024},
    {"chunked1m", "/chunked1m", 1024 * 1024},
    {"close", "/close", -1},
};

// The framing a request line asks for (counted when none matches).
inline const TFraming& FramingOf(const std::string& ARequest) {
  for (const TFraming& f : kFramings) {
    const std::string prefix = std::string("GET ") + f.Path + " ";
    if (ARequest.compare(0, prefix.size(), prefix) == 0) return f;
  }
  return kFramings[0];
}

// The whole answer for AFraming, handed to ASend piece by piece (false from
// ASend ends it). The body is kBodyBytes of 'b'.
inline void SendAnswer(const TFraming& AFraming, const std::function<bool(const char*, std::size_t)>& ASend) {
  static const std::string block(static_cast<std::size_t>(kBlockBytes), 'b');
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
  if (AFraming.Chunk == 0) head += "Content-Length: " + std::to_string(kBodyBytes) + "\r\n";
  if (AFraming.Chunk > 0) head += "Transfer-Encoding: chunked\r\n";
  if (AFraming.Chunk < 0) head += "Connection: close\r\n";
  head += "\r\n";
  if (!ASend(head.data(), head.size())) return;
  if (AFraming.Chunk <= 0) {
    for (std::int64_t left = kBodyBytes; left > 0; left -= kBlockBytes) {
      if (!ASend(block.data(), block.size())) return;
    }
    return;
  }
  // Chunks gathered into blocks of about kBlockBytes, one send each.
  char size[32];
  const int sizeLength = std::snprintf(size, sizeof size, "%llx\r\n", static_cast<unsigned long long>(AFraming.Chunk));
  std::string chunks;
  for (std::int64_t n = 0; n < std::max<std::int64_t>(kBlockBytes / AFraming.Chunk, 1); ++n) {
    chunks.append(size, static_cast<std::size_t>(sizeLength));
    chunks.append(block.data(), static_cast<std::size_t>(AFraming.Chunk));
    chunks += "\r\n";
  }
  const std::int64_t perSend = std::max<std::int64_t>(kBlockBytes / AFraming.Chunk, 1) * AFraming.Chunk;
  for (std::int64_t left = kBodyBytes; left > 0; left -= perSend) {
    if (!ASend(chunks.data(), chunks.size())) return;
  }
  ASend("0\r\n\r\n", 5);
}

enum class TTarget { Fresh, Reused, Discard };
inline const char* TargetName(TTarget ATarget) {
  return ATarget == TTarget::Fresh ? "fresh" : ATarget == TTarget::Reused ? "reused" : "discard";
}

// The value in KiB of a line of /proc/self/status ("VmHWM:").
inline std::int64_t StatusKiB(const std::string& AField) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, AField.size(), AField) == 0) return std::atoll(line.c_str() + AField.size());
  }
  return -1;
}

// Sets the peak resident size back to the current one; returns it in KiB.
inline std::int64_t ResetPeak() {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5" << std::flush;
  return StatusKiB("VmRSS:");
}

inline std::int64_t Faults(int AWho) {
  rusage usage{};
  ::getrusage(AWho, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

inline double Seconds(std::chrono::steady_clock::time_point AStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - AStart).count();
}

struct TCurlRun {
  double Seconds = 0;
  std::int64_t Faults = 0;
  std::int64_t PeakKiB = 0;
  bool Ok = false;
};

// One curl process with AArguments, run under GNU time for its page faults
// and peak resident size: wait4 would report this process's own peak for a
// child spawned from it (the peak of the address space it replaced), so the
// figures come from a child of the small time process. The time includes
// that of starting time, about a millisecond.
inline TCurlRun RunCurl(const std::vector<std::string>& AArguments) {
  char report[] = "/tmp/vextor-bench-curl-XXXXXX";
  const int fd = ::mkstemp(report);
  if (fd >= 0) ::close(fd);
  std::vector<std::string> words = {"/usr/bin/time", "-f", "%M %R %F", "-o", report, "curl"};
  words.insert(words.end(), AArguments.begin(), AArguments.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  TCurlRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.Seconds = Seconds(start);
    run.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::ifstream figures(report);
    std::int64_t minor = 0;
    std::int64_t major = 0;
    figures >> run.PeakKiB >> minor >> major;
    run.Faults = minor + major;
  }
  std::remove(report);
  return run;
}

inline double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  return AValues[AValues.size() / 2];
}

// Paired runs of AFetch (the client's GET into AStream) and curl with
// ACurlArguments; see the top of this file for the counters.
inline void RunPairs(benchmark::State& AState, TTarget ATarget, const std::function<void(TStream&)>& AFetch,
                     const std::vector<std::string>& ACurlArguments) {
  std::vector<double> ratios;
  std::vector<double> curlTimes;
  std::int64_t faults = 0;
  std::int64_t peakKiB = 0;
  std::int64_t curlFaults = 0;
  std::int64_t curlPeakKiB = 0;
  TMemoryStream reused;
  TNullStream discard;
  if (ATarget == TTarget::Reused) AFetch(reused);  // the memory exists before the clock runs
  int pair = 0;
  for (auto _ : AState) {
    double client = 0;
    TCurlRun curl;
    const auto runClient = [&] {
      const std::int64_t before = ResetPeak();
      const std::int64_t faultsBefore = Faults(RUSAGE_SELF);
      const auto start = std::chrono::steady_clock::now();
      std::int64_t size = 0;
      if (ATarget == TTarget::Fresh) {
        TMemoryStream body;
        AFetch(body);
        size = body.Size();
        client = Seconds(start);
      } else if (ATarget == TTarget::Reused) {
        reused.SetSize(0);
        AFetch(reused);
        size = reused.Size();
        client = Seconds(start);
      } else {
        discard.SetSize(0);
        discard.SetPosition(0);
        AFetch(discard);
        size = discard.Size();
        client = Seconds(start);
      }
      faults += Faults(RUSAGE_SELF) - faultsBefore;
      peakKiB = std::max(peakKiB, StatusKiB("VmHWM:") - before);
      if (size != kBodyBytes) AState.SkipWithError("the client's body has the wrong size");
    };
    const auto runCurl = [&] {
      curl = RunCurl(ACurlArguments);
      if (!curl.Ok) AState.SkipWithError("curl failed (scripts/bench_http installs it and GNU time)");
    };
    if (pair++ % 2 == 0) {
      runClient();
      runCurl();
    } else {
      runCurl();
      runClient();
    }
    AState.SetIterationTime(client);
    ratios.push_back(client / curl.Seconds);
    curlTimes.push_back(curl.Seconds);
    curlFaults += curl.Faults;
    curlPeakKiB = std::max(curlPeakKiB, curl.PeakKiB);
  }
  if (ratios.empty()) return;
  const double n = static_cast<double>(ratios.size());
  AState.counters["vs_curl_min"] = *std::min_element(ratios.begin(), ratios.end());
  AState.counters["vs_curl_med"] = Median(ratios);
  AState.counters["vs_curl_max"] = *std::max_element(ratios.begin(), ratios.end());
  AState.counters["curl_ms"] = Median(curlTimes) * 1000;
  AState.counters["faults"] = static_cast<double>(faults) / n;
  AState.counters["peak_MiB"] = static_cast<double>(peakKiB) / 1024;
  AState.counters["curl_faults"] = static_cast<double>(curlFaults) / n;
  AState.counters["curl_peak_MiB"] = static_cast<double>(curlPeakKiB) / 1024;
  AState.SetBytesProcessed(AState.iterations() * kBodyBytes);
}

// Registers one benchmark per framing and target: "<APrefix>/<framing>/<target>".
// AFetch(framing, stream) runs the client's GET; ACurl(framing) gives curl's
// arguments.
inline void RegisterLargeBodies(const std::string& APrefix,
                                const std::function<void(const TFraming&, TStream&)>& AFetch,
                                const std::function<std::vector<std::string>(const TFraming&)>& ACurl) {
  for (const TFraming& framing : kFramings) {
    for (const TTarget target : {TTarget::Fresh, TTarget::Reused, TTarget::Discard}) {
      const std::string name = APrefix + "/" + framing.Name + "/" + TargetName(target);
      benchmark::RegisterBenchmark(name.c_str(),
                                   [&framing, target, AFetch, ACurl](benchmark::State& AState) {
                                     RunPairs(
                                         AState, target, [&](TStream& AStream) { AFetch(framing, AStream); },
                                         ACurl(framing));
                                   })
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(kPairs);
    }
  }
}

}  // namespace vextor::bench
