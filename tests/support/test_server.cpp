#include "tests/support/test_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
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
#include <stdexcept>

namespace vextor::test {

namespace {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int RemainingMs(std::int64_t ADeadlineMs) {
  const std::int64_t LLeft = ADeadlineMs - NowMs();
  if (LLeft <= 0) return 0;
  return LLeft > 1000000 ? 1000000 : static_cast<int>(LLeft);
}

// Waits for AEvents on AFd until the deadline; true when ready (or in error,
// which the following call reports).
bool WaitFd(int AFd, short AEvents, std::int64_t ADeadlineMs) {
  for (;;) {
    pollfd LPoll{AFd, AEvents, 0};
    const int LRes = ::poll(&LPoll, 1, RemainingMs(ADeadlineMs));
    if (LRes > 0) return true;
    if (LRes == 0) return false;
    if (errno != EINTR) return false;
  }
}

[[noreturn]] void Fail(const char* AWhat) {
  throw std::runtime_error(std::string("test server: ") + AWhat + ": " + std::strerror(errno));
}

// A TCP listener on 127.0.0.1, ephemeral port. Returns the descriptor and
// stores the port.
int OpenListener(int ABacklog, std::uint16_t& VPort) {
  const int LFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (LFd < 0) Fail("socket");
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  LAddr.sin_port = 0;
  if (::bind(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) != 0 || ::listen(LFd, ABacklog) != 0) {
    ::close(LFd);
    Fail("bind/listen");
  }
  socklen_t LLen = sizeof LAddr;
  if (::getsockname(LFd, reinterpret_cast<sockaddr*>(&LAddr), &LLen) != 0) {
    ::close(LFd);
    Fail("getsockname");
  }
  VPort = ntohs(LAddr.sin_port);
  return LFd;
}

}  // namespace

// ---------------------------------------------------------------------------
// TServerConn

TServerConn::TServerConn(int AFd) : FFd(AFd) {}

TServerConn::~TServerConn() { Close(); }

int TServerConn::Fd() const {
  std::lock_guard<std::mutex> LGuard(FLock);
  return FFd;
}

bool TServerConn::Fill(std::int64_t ADeadlineMs) {
  const int LFd = Fd();
  if (LFd < 0 || FPeerClosed) return false;
  for (;;) {
    if (!WaitFd(LFd, POLLIN, ADeadlineMs)) return false;
    char LBuf[16384];
    const ssize_t LGot = ::recv(LFd, LBuf, sizeof LBuf, MSG_DONTWAIT);
    if (LGot > 0) {
      FPending.append(LBuf, static_cast<std::size_t>(LGot));
      return true;
    }
    if (LGot == 0) {
      FPeerClosed = true;
      return false;
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    FPeerClosed = true;  // reset or shut down: nothing more will come
    return false;
  }
}

std::string TServerConn::ReadUntil(std::string_view ATerminator, int ATimeoutMs) {
  const std::int64_t LDeadline = NowMs() + ATimeoutMs;
  std::size_t LFrom = 0;
  for (;;) {
    if (!ATerminator.empty()) {
      const std::size_t LPos = FPending.find(ATerminator, LFrom);
      if (LPos != std::string::npos) {
        const std::size_t LEnd = LPos + ATerminator.size();
        std::string LResult = FPending.substr(0, LEnd);
        FPending.erase(0, LEnd);
        return LResult;
      }
      LFrom = FPending.size() >= ATerminator.size() ? FPending.size() - ATerminator.size() + 1 : 0;
    }
    if (!Fill(LDeadline)) break;
  }
  std::string LResult;
  LResult.swap(FPending);
  return LResult;
}

std::string TServerConn::ReadRequest(int ATimeoutMs) { return ReadUntil("\r\n\r\n", ATimeoutMs); }

std::string TServerConn::ReadExactly(std::size_t ACount, int ATimeoutMs) {
  const std::int64_t LDeadline = NowMs() + ATimeoutMs;
  while (FPending.size() < ACount) {
    if (!Fill(LDeadline)) break;
  }
  const std::size_t LTake = FPending.size() < ACount ? FPending.size() : ACount;
  std::string LResult = FPending.substr(0, LTake);
  FPending.erase(0, LTake);
  return LResult;
}

std::string TServerConn::ReadAll(int ATimeoutMs) {
  const std::int64_t LDeadline = NowMs() + ATimeoutMs;
  while (Fill(LDeadline)) {}
  std::string LResult;
  LResult.swap(FPending);
  return LResult;
}

bool TServerConn::Send(std::string_view ABytes) {
  const int LFd = Fd();
  if (LFd < 0) return false;
  // A client that stops reading must not hang the test: give up after a
  // generous time without progress.
  constexpr int kStallMs = 30000;
  std::size_t LSent = 0;
  while (LSent < ABytes.size()) {
    if (!WaitFd(LFd, POLLOUT, NowMs() + kStallMs)) return false;
    const ssize_t LRes = ::send(LFd, ABytes.data() + LSent, ABytes.size() - LSent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (LRes > 0) {
      LSent += static_cast<std::size_t>(LRes);
    } else if (LRes < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

void TServerConn::ShutdownWrite() {
  std::lock_guard<std::mutex> LGuard(FLock);
  if (FFd >= 0) ::shutdown(FFd, SHUT_WR);
}

void TServerConn::Close() {
  std::lock_guard<std::mutex> LGuard(FLock);
  if (FFd >= 0) {
    ::close(FFd);
    FFd = -1;
  }
}

void TServerConn::Reset() {
  std::lock_guard<std::mutex> LGuard(FLock);
  if (FFd >= 0) {
    linger LLinger{1, 0};
    ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &LLinger, sizeof LLinger);
    ::close(FFd);
    FFd = -1;
  }
}

bool TServerConn::WaitForPeerClose(int ATimeoutMs) {
  const std::int64_t LDeadline = NowMs() + ATimeoutMs;
  while (Fill(LDeadline)) {}
  return FPeerClosed;
}

void TServerConn::Abort() {
  std::lock_guard<std::mutex> LGuard(FLock);
  if (FFd >= 0) ::shutdown(FFd, SHUT_RDWR);
}

// ---------------------------------------------------------------------------
// TScriptServer

TScriptServer::TScriptServer(THandler AHandler) : FHandler(std::move(AHandler)) {
  FListenFd = OpenListener(128, FPort);
  if (::pipe2(FWakeFds, O_CLOEXEC) != 0) {
    ::close(FListenFd);
    Fail("pipe2");
  }
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

TScriptServer::~TScriptServer() { Stop(); }

std::uint16_t TScriptServer::Port() const { return FPort; }

int TScriptServer::AcceptedCount() const { return FAccepted.load(); }

void TScriptServer::ReapFinished() {
  std::vector<TWorker> LFinished;
  {
    std::lock_guard<std::mutex> LGuard(FLock);
    for (auto LIt = FWorkers.begin(); LIt != FWorkers.end();) {
      if (LIt->Done->load()) {
        LFinished.push_back(std::move(*LIt));
        LIt = FWorkers.erase(LIt);
      } else {
        ++LIt;
      }
    }
  }
  for (TWorker& LWorker : LFinished) LWorker.Thread.join();
}

void TScriptServer::AcceptLoop() {
  for (;;) {
    pollfd LPolls[2] = {{FListenFd, POLLIN, 0}, {FWakeFds[0], POLLIN, 0}};
    const int LRes = ::poll(LPolls, 2, -1);
    if (LRes < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (LPolls[1].revents != 0) return;
    if ((LPolls[0].revents & POLLIN) == 0) continue;
    const int LFd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (LFd < 0) continue;
    ReapFinished();
    FAccepted.fetch_add(1);
    auto LConn = std::make_shared<TServerConn>(LFd);
    auto LDone = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> LGuard(FLock);
    if (FStopped) return;  // LConn closes the descriptor
    TWorker LWorker;
    LWorker.Conn = LConn;
    LWorker.Done = LDone;
    LWorker.Thread = std::thread([this, LConn, LDone] {
      try {
        FHandler(*LConn);
      } catch (const std::exception& E) {
        ADD_FAILURE() << "test server handler threw: " << E.what();
      } catch (...) {
        ADD_FAILURE() << "test server handler threw an unknown exception";
      }
      LConn->Close();
      LDone->store(true);
    });
    FWorkers.push_back(std::move(LWorker));
  }
}

void TScriptServer::Stop() {
  {
    std::lock_guard<std::mutex> LGuard(FLock);
    if (FStopped) return;
    FStopped = true;
  }
  const char LByte = 0;
  while (::write(FWakeFds[1], &LByte, 1) < 0 && errno == EINTR) {}
  FAcceptThread.join();
  ::close(FListenFd);
  ::close(FWakeFds[0]);
  ::close(FWakeFds[1]);
  FListenFd = FWakeFds[0] = FWakeFds[1] = -1;
  std::vector<TWorker> LWorkers;
  {
    std::lock_guard<std::mutex> LGuard(FLock);
    LWorkers.swap(FWorkers);
  }
  for (TWorker& LWorker : LWorkers) LWorker.Conn->Abort();
  for (TWorker& LWorker : LWorkers) LWorker.Thread.join();
}

std::unique_ptr<TScriptServer> ServeReply(std::string AReply) {
  return std::make_unique<TScriptServer>([LReply = std::move(AReply)](TServerConn& AConn) {
    AConn.ReadRequest();
    AConn.Send(LReply);
  });
}

std::uint16_t UnusedPort() {
  std::uint16_t LPort = 0;
  const int LFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (LFd < 0) Fail("socket");
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t LLen = sizeof LAddr;
  if (::bind(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) != 0 ||
      ::getsockname(LFd, reinterpret_cast<sockaddr*>(&LAddr), &LLen) != 0) {
    ::close(LFd);
    Fail("bind");
  }
  LPort = ntohs(LAddr.sin_port);
  ::close(LFd);
  return LPort;
}

// ---------------------------------------------------------------------------
// TStalledListener

TStalledListener::TStalledListener() {
  // With a backlog of 0 the kernel queues one connection; once the queue is
  // full it drops further SYNs, so a new connect() stays pending. Fill the
  // queue until a connect does not complete.
  FListenFd = OpenListener(0, FPort);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  LAddr.sin_port = htons(FPort);
  for (int LTry = 0; LTry < 64; ++LTry) {
    const int LFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (LFd < 0) break;
    FFillers.push_back(LFd);
    if (::connect(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) == 0) continue;
    if (errno != EINPROGRESS) break;
    // Loopback handshakes finish at once; one that is still pending after a
    // second had its SYN dropped.
    if (!WaitFd(LFd, POLLOUT, NowMs() + 1000)) break;
  }
}

TStalledListener::~TStalledListener() {
  for (int LFd : FFillers) ::close(LFd);
  if (FListenFd >= 0) ::close(FListenFd);
}

std::uint16_t TStalledListener::Port() const { return FPort; }

int OpenFdCount() {
  DIR* LDir = ::opendir("/proc/self/fd");
  if (LDir == nullptr) return -1;
  const int LOwn = ::dirfd(LDir);
  int LCount = 0;
  while (const dirent* LEntry = ::readdir(LDir)) {
    if (LEntry->d_name[0] == '.') continue;
    if (std::atoi(LEntry->d_name) == LOwn) continue;
    ++LCount;
  }
  ::closedir(LDir);
  return LCount;
}

}  // namespace vextor::test
