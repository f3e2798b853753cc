// Plain socket pieces for the benchmarks that read from a peer on
// 127.0.0.1: the peer's listening socket, a peer that serves each
// connection with a script, and the plain recv loop the measured code is
// compared with.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>

namespace vextor::bench {

// Sends all ALength bytes; false when the peer has gone.
inline bool SendAll(int AFd, const char* AData, std::size_t ALength) {
  while (ALength > 0) {
    const ssize_t n = ::send(AFd, AData, ALength, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    AData += n;
    ALength -= static_cast<std::size_t>(n);
  }
  return true;
}

// Receives into ABuffer until ALength bytes have arrived or the peer closes,
// at most AStep bytes per call (0: all that remain). Returns the count
// received.
inline std::size_t RecvAll(int AFd, char* ABuffer, std::size_t ALength, std::size_t AStep) {
  std::size_t done = 0;
  while (done < ALength) {
    const std::size_t left = ALength - done;
    const ssize_t n = ::recv(AFd, ABuffer + done, AStep > 0 ? std::min(AStep, left) : left, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// A plain blocking connection to 127.0.0.1:APort; aborts when refused.
inline int ConnectRaw(std::uint16_t APort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(APort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  return fd;
}

// A socket listening on 127.0.0.1 at a port the system picks; aborts when
// it cannot listen.
class TLoopbackListener {
 public:
  explicit TLoopbackListener(int ABacklog) {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(FFd, ABacklog) != 0) {
      std::abort();
    }
    socklen_t len = sizeof addr;
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
  }
  ~TLoopbackListener() { ::close(FFd); }
  TLoopbackListener(const TLoopbackListener&) = delete;
  TLoopbackListener& operator=(const TLoopbackListener&) = delete;

  std::uint16_t Port() const { return FPort; }

  // Waits up to 200 ms for a connection; returns its socket (the caller
  // closes it) or -1.
  int Accept() {
    pollfd p{FFd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) return -1;
    return ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
  }

  // Wakes a waiting Accept; no connection is accepted afterwards.
  void Shutdown() { ::shutdown(FFd, SHUT_RDWR); }

 private:
  int FFd = -1;
  std::uint16_t FPort = 0;
};

// A peer on 127.0.0.1 that answers each connection with AScript on its own
// accept thread, one connection at a time, then closes it.
class TPeer {
 public:
  explicit TPeer(std::function<void(int AFd)> AScript) : FScript(std::move(AScript)) {
    FThread = std::thread([this] { Run(); });
  }
  ~TPeer() {
    FStop = true;
    FListener.Shutdown();
    FThread.join();
  }
  TPeer(const TPeer&) = delete;
  TPeer& operator=(const TPeer&) = delete;

  std::uint16_t Port() const { return FListener.Port(); }

 private:
  void Run() {
    while (!FStop) {
      const int fd = FListener.Accept();
      if (fd < 0) continue;
      FScript(fd);
      ::close(fd);
    }
  }

  std::function<void(int)> FScript;
  TLoopbackListener FListener{8};
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

}  // namespace vextor::bench
