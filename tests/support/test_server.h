// Loopback test servers and helpers for the net, http and end-to-end tests.
//
// Everything here uses raw POSIX sockets and is independent of the library
// under test. Servers listen on 127.0.0.1 on an ephemeral port; every read
// has a time-out, so a misbehaving client can never hang a test.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vextor::test {

// How long a server read waits for its bytes unless the test says otherwise.
inline constexpr int kDefaultTimeoutMs = 10000;

// One accepted connection. Blocking operations; every read waits at most its
// time-out. Bytes read past a terminator are kept for the next read.
class TServerConn {
 public:
  explicit TServerConn(int AFd);
  ~TServerConn();
  TServerConn(const TServerConn&) = delete;
  TServerConn& operator=(const TServerConn&) = delete;

  // Bytes up to and including ATerminator; if the peer closes or the time-out
  // passes first, everything read so far.
  std::string ReadUntil(std::string_view ATerminator, int ATimeoutMs = kDefaultTimeoutMs);
  // Up to and including the first "\r\n\r\n".
  std::string ReadRequest(int ATimeoutMs = kDefaultTimeoutMs);
  // ACount bytes, or fewer if the peer closes or the time-out passes first.
  std::string ReadExactly(std::size_t ACount, int ATimeoutMs = kDefaultTimeoutMs);
  // Everything until the peer closes (or the time-out passes).
  std::string ReadAll(int ATimeoutMs = kDefaultTimeoutMs);
  // Sends all of ABytes; false if the peer is gone (never raises SIGPIPE).
  bool Send(std::string_view ABytes);
  // Half-close: the peer sees the end of the stream, reads still work.
  void ShutdownWrite();
  // Orderly close.
  void Close();
  // Abortive close (SO_LINGER {1, 0}): the peer gets a reset.
  void Reset();
  // True once the client has closed its side (end of stream or reset); bytes
  // that arrive meanwhile are kept for later reads.
  bool WaitForPeerClose(int ATimeoutMs = kDefaultTimeoutMs);
  // The descriptor, or -1 once closed.
  int Fd() const;

  // Used by the server when it stops: wakes blocked operations.
  void Abort();

 private:
  // Reads more bytes into FPending; false on end of stream, error or time-out.
  bool Fill(std::int64_t ADeadlineMs);

  mutable std::mutex FLock;  // guards FFd against a concurrent Abort
  int FFd;
  std::string FPending;
  bool FPeerClosed = false;
};

class TScriptServer {
 public:
  using THandler = std::function<void(TServerConn&)>;
  // Each accepted connection runs AHandler on its own thread; the connection
  // is closed when AHandler returns (unless it was closed or reset already).
  // An exception escaping AHandler is reported as a test failure.
  explicit TScriptServer(THandler AHandler);
  // The same on the IPv4 address AAddress (host byte order, for example
  // 0x7F000001) and port APort (0: ephemeral). Throws std::runtime_error
  // when the address cannot be bound (a port below 1024 needs privileges).
  TScriptServer(THandler AHandler, std::uint32_t AAddress, std::uint16_t APort);
  // The same on the IPv6 loopback address ::1 only (ephemeral port).
  struct TIPv6Loopback {};
  TScriptServer(THandler AHandler, TIPv6Loopback);
  // Stops accepting and joins all threads; live connections are shut down
  // first, so this never hangs.
  ~TScriptServer();
  TScriptServer(const TScriptServer&) = delete;
  TScriptServer& operator=(const TScriptServer&) = delete;

  std::uint16_t Port() const;
  int AcceptedCount() const;
  void Stop();

 private:
  struct TWorker {
    std::shared_ptr<TServerConn> Conn;
    std::thread Thread;
    std::shared_ptr<std::atomic<bool>> Done;
  };
  void AcceptLoop();
  void ReapFinished();

  THandler FHandler;
  int FListenFd = -1;
  int FWakeFds[2] = {-1, -1};
  std::uint16_t FPort = 0;
  std::atomic<int> FAccepted{0};
  std::mutex FLock;  // guards FWorkers and FStopped
  std::vector<TWorker> FWorkers;
  bool FStopped = false;
  std::thread FAcceptThread;
};

// Answers every connection by reading one request (up to CRLFCRLF), sending
// AReply, then closing.
std::unique_ptr<TScriptServer> ServeReply(std::string AReply);

// A port on 127.0.0.1 that was free a moment ago (bound and closed), for
// tests that bind it themselves.
std::uint16_t UnusedPort();

// A port on 127.0.0.1 that refuses connections for as long as this object
// lives: a socket is bound to it and never listens. Holding the port keeps
// other tests' servers off it and keeps the kernel from choosing it as a
// client's own port, where a connect to it would meet itself.
class TRefusedPort {
 public:
  TRefusedPort();
  ~TRefusedPort();
  TRefusedPort(const TRefusedPort&) = delete;
  TRefusedPort& operator=(const TRefusedPort&) = delete;
  std::uint16_t Port() const;

 private:
  int FFd = -1;
  std::uint16_t FPort = 0;
};

// A listener on 127.0.0.1 whose accept queue is full, so that a further
// connect() never completes (for connect time-outs).
class TStalledListener {
 public:
  TStalledListener();
  ~TStalledListener();
  TStalledListener(const TStalledListener&) = delete;
  TStalledListener& operator=(const TStalledListener&) = delete;
  std::uint16_t Port() const;

 private:
  int FListenFd = -1;
  std::uint16_t FPort = 0;
  std::vector<int> FFillers;
};

// Number of open file descriptors of this process (from /proc/self/fd).
int OpenFdCount();

// Whether resident sizes say anything about the code under test: not under
// AddressSanitizer, whose shadow memory and quarantine of freed blocks
// dominate them.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kResidentSizeIsMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kResidentSizeIsMeaningful = false;
#else
inline constexpr bool kResidentSizeIsMeaningful = true;
#endif
#else
inline constexpr bool kResidentSizeIsMeaningful = true;
#endif

// Returns freed heap memory to the system, then sets this process's peak
// resident size back to its current resident size (writes "5" to
// /proc/self/clear_refs); returns that size in KiB, or -1 when the kernel
// does not allow it.
std::int64_t ResetPeakResident();
// This process's peak resident size in KiB since the start or the last
// ResetPeakResident (VmHWM of /proc/self/status), or -1 when unknown.
std::int64_t PeakResidentKiB();

}  // namespace vextor::test
