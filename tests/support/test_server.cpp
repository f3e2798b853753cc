/*
 * Runs loopback TCP servers for tests, with helpers for refused and stalled ports, open
 * descriptors and resident memory. A script server's accept thread polls the listener beside a
 * wake pipe and starts a worker thread for each connection, which runs the handler on a
 * TServerConn and then closes it. Reads go through Fill, which gathers bytes in FPending, and the
 * read methods cut their results off its front. Stop wakes and joins the accept thread, shuts the
 * remaining connections down and joins their workers, in that order.
 */
#include "tests/support/test_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vextor::test {

namespace {

// The longest single poll; longer waits poll again.
constexpr int kMaxPollMs = 1000000;
// Pending connections a listener queues.
constexpr int kListenBacklog = 128;
// How long a send may wait for the client to make room.
constexpr int kStallMs = 30000;
// Connections that fill a stalled listener's queue, at the most, and how long
// a loopback handshake may take before it counts as dropped.
constexpr int kMaxQueueFillers = 64;
constexpr int kHandshakeWaitMs = 1000;

// The steady clock keeps deadlines unaffected when the system time is changed.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A deadline already passed gives 0, which makes poll check once without waiting; a negative value
// would make it wait without limit.
int RemainingMs(std::int64_t ADeadlineMs) {
  const std::int64_t left = ADeadlineMs - NowMs();
  if (left <= 0) return 0;
  return left > kMaxPollMs ? kMaxPollMs : static_cast<int>(left);
}

// Waits for AEvents on AFd until the deadline; true when ready (or in error,
// which the following call reports).
bool WaitFd(int AFd, short AEvents, std::int64_t ADeadlineMs) {
  for (;;) {
    pollfd waitFor{AFd, AEvents, 0};
    // The time left is computed anew on each pass, so a wait interrupted by a signal keeps its
    // deadline.
    const int res = ::poll(&waitFor, 1, RemainingMs(ADeadlineMs));
    if (res > 0) return true;
    if (res == 0) return false;
    if (errno != EINTR) return false;
  }
}

[[noreturn]] void Fail(const char* AWhat) {
  throw std::runtime_error(std::string("test server: ") + AWhat + ": " + std::strerror(errno));
}

// A TCP listener on AAddress (host byte order) and VPort, or an ephemeral
// port when VPort is 0. Returns the descriptor and stores the port.
int OpenListener(int ABacklog, std::uint16_t& VPort, std::uint32_t AAddress = INADDR_LOOPBACK) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(AAddress);
  addr.sin_port = htons(VPort);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, ABacklog) != 0) {
    ::close(fd);
    Fail("bind/listen");
  }
  // With port 0 the kernel chooses the port at bind, and only getsockname tells which one it took.
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    Fail("getsockname");
  }
  VPort = ntohs(addr.sin_port);
  return fd;
}

// A listening socket on [::1] and an ephemeral port, which VPort receives.
int OpenIPv6Listener(int ABacklog, std::uint16_t& VPort) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket");
  // Limits the socket to IPv6, whatever the system's default for dual-stack sockets is.
  const int only = 1;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, ABacklog) != 0) {
    ::close(fd);
    Fail("bind/listen [::1]");
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    Fail("getsockname");
  }
  VPort = ntohs(addr.sin6_port);
  return fd;
}

}  // namespace

// ---------------------------------------------------------------------------
// TServerConn

TServerConn::TServerConn(int AFd) : FFd(AFd) {}

TServerConn::~TServerConn() { Close(); }

int TServerConn::Fd() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FFd;
}

// Returns true only when FPending has grown. The lock is held just long enough to copy the
// descriptor, because Abort must be able to shut the socket down from another thread while this
// one waits in poll; the shutdown then wakes the wait as an end of stream.
bool TServerConn::Fill(std::int64_t ADeadlineMs) {
  const int fd = Fd();
  if (fd < 0 || FPeerClosed) return false;
  for (;;) {
    if (!WaitFd(fd, POLLIN, ADeadlineMs)) return false;
    char buf[16384];
    // Poll can report a socket as ready that has nothing to read after all. Without blocking, recv
    // then fails with EAGAIN and the loop goes back to waiting under the deadline.
    const ssize_t got = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (got > 0) {
      FPending.append(buf, static_cast<std::size_t>(got));
      return true;
    }
    if (got == 0) {
      FPeerClosed = true;
      return false;
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    FPeerClosed = true;  // reset or shut down: nothing more will come
    return false;
  }
}

// Returns the bytes up to and including the terminator and leaves later ones in FPending for the
// next read. On a time-out or close it returns whatever has arrived, so a complete read is
// recognised by the terminator at its end. An empty terminator reads until the close or the
// deadline.
std::string TServerConn::ReadUntil(std::string_view ATerminator, int ATimeoutMs) {
  const std::int64_t deadline = NowMs() + ATimeoutMs;
  std::size_t from = 0;
  for (;;) {
    if (!ATerminator.empty()) {
      const std::size_t pos = FPending.find(ATerminator, from);
      if (pos != std::string::npos) {
        const std::size_t end = pos + ATerminator.size();
        std::string result = FPending.substr(0, end);
        FPending.erase(0, end);
        return result;
      }
      // The next search steps back far enough to find a terminator split between two receives:
      // with 10 bytes pending and a terminator of 4 it resumes at 7, looking at the last 3 bytes
      // again.
      from = FPending.size() >= ATerminator.size() ? FPending.size() - ATerminator.size() + 1 : 0;
    }
    if (!Fill(deadline)) break;
  }
  std::string result;
  result.swap(FPending);
  return result;
}

std::string TServerConn::ReadRequest(int ATimeoutMs) { return ReadUntil("\r\n\r\n", ATimeoutMs); }

std::string TServerConn::ReadExactly(std::size_t ACount, int ATimeoutMs) {
  const std::int64_t deadline = NowMs() + ATimeoutMs;
  // Body bytes that came along with the request head are already pending and count first, so there
  // may be nothing to receive. A time-out or close gives a shorter result.
  while (FPending.size() < ACount) {
    if (!Fill(deadline)) break;
  }
  const std::size_t take = FPending.size() < ACount ? FPending.size() : ACount;
  std::string result = FPending.substr(0, take);
  FPending.erase(0, take);
  return result;
}

std::string TServerConn::ReadAll(int ATimeoutMs) {
  const std::int64_t deadline = NowMs() + ATimeoutMs;
  while (Fill(deadline)) {}
  std::string result;
  result.swap(FPending);
  return result;
}

bool TServerConn::Send(std::string_view ABytes) {
  const int fd = Fd();
  if (fd < 0) return false;
  // A client that stops reading must not hang the test: give up after a
  // generous time without progress.
  std::size_t sent = 0;
  while (sent < ABytes.size()) {
    // The deadline starts again on every pass, so a slow client that keeps reading may take longer
    // than kStallMs in total.
    if (!WaitFd(fd, POLLOUT, NowMs() + kStallMs)) return false;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; the SIGPIPE sent
    // otherwise would by default end the whole test process.
    const ssize_t res = ::send(fd, ABytes.data() + sent, ABytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (res > 0) {
      sent += static_cast<std::size_t>(res);
    } else if (res < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

void TServerConn::ShutdownWrite() {
  std::lock_guard<std::mutex> guard(FLock);
  if (FFd >= 0) ::shutdown(FFd, SHUT_WR);
}

void TServerConn::Close() {
  std::lock_guard<std::mutex> guard(FLock);
  if (FFd >= 0) {
    ::close(FFd);
    FFd = -1;
  }
}

void TServerConn::Reset() {
  std::lock_guard<std::mutex> guard(FLock);
  if (FFd >= 0) {
    // Lingering switched on with a time of zero makes close discard unsent data and send a reset
    // instead of an orderly end.
    linger noLinger{1, 0};
    ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
    ::close(FFd);
    FFd = -1;
  }
}

bool TServerConn::WaitForPeerClose(int ATimeoutMs) {
  const std::int64_t deadline = NowMs() + ATimeoutMs;
  // What still arrives meanwhile stays in FPending for a later read. The loop also ends at the
  // deadline, and then the result is false.
  while (Fill(deadline)) {}
  return FPeerClosed;
}

// Wakes a handler blocked on this connection but leaves the descriptor open: the handler's thread
// may still use the number, which the kernel could give to another file once closed. The worker
// closes it after the handler returns.
void TServerConn::Abort() {
  std::lock_guard<std::mutex> guard(FLock);
  if (FFd >= 0) ::shutdown(FFd, SHUT_RDWR);
}

// ---------------------------------------------------------------------------
// TScriptServer

TScriptServer::TScriptServer(THandler AHandler) : TScriptServer(std::move(AHandler), INADDR_LOOPBACK, 0) {}

TScriptServer::TScriptServer(THandler AHandler, std::uint32_t AAddress, std::uint16_t APort)
    : FHandler(std::move(AHandler)), FPort(APort) {
  // The socket listens before the constructor returns, so clients can connect as soon as they know
  // the port, even if the accept thread has not run yet.
  FListenFd = OpenListener(kListenBacklog, FPort, AAddress);
  // A constructor that throws gets no destructor call, so the listener has to be closed by hand
  // here.
  if (::pipe2(FWakeFds, O_CLOEXEC) != 0) {
    ::close(FListenFd);
    Fail("pipe2");
  }
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

TScriptServer::TScriptServer(THandler AHandler, TIPv6Loopback) : FHandler(std::move(AHandler)) {
  FListenFd = OpenIPv6Listener(kListenBacklog, FPort);
  if (::pipe2(FWakeFds, O_CLOEXEC) != 0) {
    ::close(FListenFd);
    Fail("pipe2");
  }
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

TScriptServer::~TScriptServer() { Stop(); }

std::uint16_t TScriptServer::Port() const { return FPort; }

int TScriptServer::AcceptedCount() const { return FAccepted.load(); }

// Joins workers whose handlers are done, so that a server with many connections does not collect
// ended threads. They are moved out under the lock and joined outside it; Done is set as a
// worker's last step, so the joins are short.
void TScriptServer::ReapFinished() {
  std::vector<TWorker> finished;
  {
    std::lock_guard<std::mutex> guard(FLock);
    for (auto it = FWorkers.begin(); it != FWorkers.end();) {
      if (it->Done->load()) {
        finished.push_back(std::move(*it));
        it = FWorkers.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (TWorker& worker : finished) worker.Thread.join();
}

void TScriptServer::AcceptLoop() {
  for (;;) {
    pollfd polls[2] = {{FListenFd, POLLIN, 0}, {FWakeFds[0], POLLIN, 0}};
    const int res = ::poll(polls, 2, -1);
    if (res < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Tested before the listener, so a stop wins over a connection that arrives at the same
    // moment.
    if (polls[1].revents != 0) return;
    if ((polls[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ReapFinished();
    FAccepted.fetch_add(1);
    auto conn = std::make_shared<TServerConn>(fd);
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Held from the test of FStopped until the worker is in FWorkers, so no worker starts once
    // Stop has set the flag.
    std::lock_guard<std::mutex> guard(FLock);
    if (FStopped) return;  // conn closes the descriptor
    TWorker worker;
    worker.Conn = conn;
    worker.Done = done;
    // The thread owns references to conn and done, so both outlive the worker's entry in the list.
    // An exception leaving the thread would terminate the process, hence it is caught and reported
    // as a test failure.
    worker.Thread = std::thread([this, conn, done] {
      try {
        FHandler(*conn);
      } catch (const std::exception& E) {
        ADD_FAILURE() << "test server handler threw: " << E.what();
      } catch (...) {
        ADD_FAILURE() << "test server handler threw an unknown exception";
      }
      conn->Close();
      done->store(true);
    });
    FWorkers.push_back(std::move(worker));
  }
}

void TScriptServer::Stop() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    // A second call does nothing, so the destructor may follow an explicit Stop.
    if (FStopped) return;
    FStopped = true;
  }
  const char byte = 0;
  while (::write(FWakeFds[1], &byte, 1) < 0 && errno == EINTR) {}
  // The accept thread must have ended before the descriptors it polls are closed. After the join
  // no new worker can appear, so the swap below takes the last of them.
  FAcceptThread.join();
  ::close(FListenFd);
  ::close(FWakeFds[0]);
  ::close(FWakeFds[1]);
  FListenFd = FWakeFds[0] = FWakeFds[1] = -1;
  std::vector<TWorker> workers;
  {
    std::lock_guard<std::mutex> guard(FLock);
    workers.swap(FWorkers);
  }
  // Every connection is shut down before the first join; joining at once could wait out the full
  // time-out of a handler's read.
  for (TWorker& worker : workers) worker.Conn->Abort();
  for (TWorker& worker : workers) worker.Thread.join();
}

std::unique_ptr<TScriptServer> ServeReply(std::string AReply) {
  return std::make_unique<TScriptServer>([reply = std::move(AReply)](TServerConn& AConn) {
    // The reply waits for the request head or the read's time-out; the worker closes the
    // connection afterwards.
    AConn.ReadRequest();
    AConn.Send(reply);
  });
}

namespace {

// A socket bound to a free port of 127.0.0.1, not listening.
int BindFreePort(std::uint16_t& VPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    Fail("bind");
  }
  VPort = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

// The port was free at the time of the call, but nothing reserves it afterwards; TRefusedPort
// keeps its port bound instead.
std::uint16_t UnusedPort() {
  std::uint16_t port = 0;
  ::close(BindFreePort(port));
  return port;
}

// ---------------------------------------------------------------------------
// TRefusedPort

TRefusedPort::TRefusedPort() { FFd = BindFreePort(FPort); }

// Until now the bound socket has kept the port from other programs, and connects to it were
// refused because it never listens.
TRefusedPort::~TRefusedPort() { ::close(FFd); }

std::uint16_t TRefusedPort::Port() const { return FPort; }

// ---------------------------------------------------------------------------
// TStalledListener

TStalledListener::TStalledListener() {
  // With a backlog of 0 the kernel queues one connection; once the queue is
  // full it drops further SYNs, so a new connect() stays pending. Fill the
  // queue until a connect does not complete.
  FListenFd = OpenListener(0, FPort);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(FPort);
  for (int attempt = 0; attempt < kMaxQueueFillers; ++attempt) {
    // Non-blocking, so that a connect the kernel leaves unanswered returns EINPROGRESS instead of
    // holding up the constructor.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    // Stored before the connect, so the destructor closes it however the loop ends. The fillers
    // stay open until then to keep the queue full.
    FFillers.push_back(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) continue;
    if (errno != EINPROGRESS) break;
    // Loopback handshakes finish at once; one that is still pending after a
    // second had its SYN dropped.
    if (!WaitFd(fd, POLLOUT, NowMs() + kHandshakeWaitMs)) break;
  }
}

TStalledListener::~TStalledListener() {
  for (int fd : FFillers) ::close(fd);
  if (FListenFd >= 0) ::close(FListenFd);
}

std::uint16_t TStalledListener::Port() const { return FPort; }

int OpenFdCount() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  const int own = ::dirfd(dir);
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    // Reading the directory itself takes a descriptor, which would raise the count by one.
    if (std::atoi(entry->d_name) == own) continue;
    ++count;
  }
  ::closedir(dir);
  return count;
}

namespace {

// The value in KiB of the line AField ("VmRSS:") of /proc/self/status, or -1.
std::int64_t StatusKiB(const std::string& AField) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Atoll skips the blanks after the field name and stops at the unit, so "VmRSS:   5120 kB"
    // gives 5120.
    if (line.compare(0, AField.size(), AField) == 0) return std::atoll(line.c_str() + AField.size());
  }
  return -1;
}

}  // namespace

std::int64_t ResetPeakResident() {
  // Freed memory goes back to the system first, so that what an exchange
  // allocates shows as growth even where earlier ones left the heap large.
  ::malloc_trim(0);
  {
    std::ofstream refs("/proc/self/clear_refs");
    // Writing 5 here makes Linux lower the recorded peak to the current resident size. The flush
    // forces the write now, so that a refusal shows in the stream's state and gives -1.
    if (!(refs << "5" << std::flush)) return -1;
  }
  return StatusKiB("VmRSS:");
}

// The peak counts from the last successful ResetPeakResident, or else from the start of the
// process; subtracting the value that call returned gives the growth since.
std::int64_t PeakResidentKiB() { return StatusKiB("VmHWM:"); }

}  // namespace vextor::test
