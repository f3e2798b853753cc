/*
 * Wraps the socket calls so that their failures come back in one form. A wrapper that fails passes
 * errno through Failed, which turns it into a Winsock number, keeps it in a thread-local variable
 * and returns -1; the caller then asks SocketLastError on the same thread. A success leaves the
 * stored number as it was, so it means something only right after a failure. Connecting is split
 * into SockConnectStart and SockConnectWait, which SockConnect joins. SockGetAddrInfo differs: it
 * hands back its own result code.
 */
#include "platform/sockets.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/clock.h"

namespace vextor {

namespace {

// Per thread, like errno, so a failure on one thread cannot overwrite the number another is about
// to read.
thread_local int GLastSocketError = 0;

// Fails with the current errno: stores its Winsock number, returns -1.
int Failed() {
  // errno must still be that of the failed call; callers that ran other calls in between put it
  // back first.
  GLastSocketError = ErrnoToSocketError(errno);
  return -1;
}

}  // namespace

int ErrnoToSocketError(int AErrno) {
  switch (AErrno) {
    case 0: return 0;
    case EINTR: return Id_WSAEINTR;
    // A descriptor that is not open (closed by another thread, for example)
    // is reported the way the Winsock stack reports a closed socket.
    case EBADF: return Id_WSAENOTSOCK;
    case ENOTSOCK: return Id_WSAENOTSOCK;
    case EACCES: return Id_WSAEACCES;
    // Several errno values share one number, so the mapping cannot be reversed: EPERM and EACCES
    // both give 10013.
    case EPERM: return Id_WSAEACCES;
    case EFAULT: return Id_WSAEFAULT;
    case EINVAL: return Id_WSAEINVAL;
    case EMFILE: return Id_WSAEMFILE;
    case ENFILE: return Id_WSAEMFILE;
    case EWOULDBLOCK: return Id_WSAEWOULDBLOCK;
#if EAGAIN != EWOULDBLOCK
    case EAGAIN: return Id_WSAEWOULDBLOCK;
#endif
    case EINPROGRESS: return Id_WSAEINPROGRESS;
    case EALREADY: return Id_WSAEALREADY;
    case EDESTADDRREQ: return Id_WSAEDESTADDRREQ;
    case EMSGSIZE: return Id_WSAEMSGSIZE;
    case EPROTOTYPE: return Id_WSAEPROTOTYPE;
    case ENOPROTOOPT: return Id_WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return Id_WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return Id_WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return Id_WSAEOPNOTSUPP;
#if defined(ENOTSUP) && ENOTSUP != EOPNOTSUPP
    case ENOTSUP: return Id_WSAEOPNOTSUPP;
#endif
    case EPFNOSUPPORT: return Id_WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return Id_WSAEAFNOSUPPORT;
    case EADDRINUSE: return Id_WSAEADDRINUSE;
    case EADDRNOTAVAIL: return Id_WSAEADDRNOTAVAIL;
    case ENETDOWN: return Id_WSAENETDOWN;
    case ENETUNREACH: return Id_WSAENETUNREACH;
    case ENETRESET: return Id_WSAENETRESET;
    case ECONNABORTED: return Id_WSAECONNABORTED;
    case ECONNRESET: return Id_WSAECONNRESET;
    case ENOBUFS: return Id_WSAENOBUFS;
    // Lack of memory gives 10055 here, but 8 when getaddrinfo reports it as EAI_MEMORY.
    case ENOMEM: return Id_WSAENOBUFS;
    case EISCONN: return Id_WSAEISCONN;
    case ENOTCONN: return Id_WSAENOTCONN;
    case ESHUTDOWN: return Id_WSAESHUTDOWN;
    // Writing after this side shut down, or after the peer reset: the
    // socket can no longer send.
    case EPIPE: return Id_WSAESHUTDOWN;
    case ETOOMANYREFS: return Id_WSAETOOMANYREFS;
    case ETIMEDOUT: return Id_WSAETIMEDOUT;
    case ECONNREFUSED: return Id_WSAECONNREFUSED;
    case ELOOP: return Id_WSAELOOP;
    case ENAMETOOLONG: return Id_WSAENAMETOOLONG;
    case EHOSTDOWN: return Id_WSAEHOSTDOWN;
    case EHOSTUNREACH: return Id_WSAEHOSTUNREACH;
    case ENOTEMPTY: return Id_WSAENOTEMPTY;
    case EUSERS: return Id_WSAEUSERS;
    case EDQUOT: return Id_WSAEDQUOT;
    case ESTALE: return Id_WSAESTALE;
    case EREMOTE: return Id_WSAEREMOTE;
    default: return AErrno;
  }
}

int AddrInfoErrorToSocketError(int ACode, int AErrno) {
  switch (ACode) {
    case 0: return 0;
    case EAI_NONAME: return Id_WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return Id_WSATRY_AGAIN;
    case EAI_FAIL: return Id_WSANO_RECOVERY;
#ifdef EAI_NODATA
    case EAI_NODATA: return Id_WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    // The host exists but has no address of the requested family.
    case EAI_ADDRFAMILY: return Id_WSANO_DATA;
#endif
    case EAI_BADFLAGS: return Id_WSAEINVAL;
    case EAI_FAMILY: return Id_WSAEAFNOSUPPORT;
    case EAI_MEMORY: return Id_WSA_NOT_ENOUGH_MEMORY;
    case EAI_SERVICE: return Id_WSATYPE_NOT_FOUND;
    case EAI_SOCKTYPE: return Id_WSAESOCKTNOSUPPORT;
    // Pass the errno that came with the code: the default of 0 would give 0 here, the same as
    // success.
    case EAI_SYSTEM: return ErrnoToSocketError(AErrno);
    // Unlike an unknown errno, an unknown code is not passed on: glibc's EAI codes are negative
    // and would not read as Winsock numbers.
    default: return Id_WSANO_RECOVERY;
  }
}

int SocketLastError() { return GLastSocketError; }

void SetSocketLastError(int AErr) { GLastSocketError = AErr; }

int SetSocketLastErrorFromErrno() { return Failed(); }

int SockSocket(int AFamily, int AType, int AProtocol) {
  // Setting close-on-exec in the same call leaves no moment in which another thread's fork and
  // exec could inherit the descriptor.
  const int fd = ::socket(AFamily, AType | SOCK_CLOEXEC, AProtocol);
  return fd < 0 ? Failed() : fd;
}

int SockBind(int AFd, const sockaddr* AAddr, socklen_t ALen) { return ::bind(AFd, AAddr, ALen) == 0 ? 0 : Failed(); }

int SockConnect(int AFd, const sockaddr* AAddr, socklen_t ALen) {
  // 1 comes back only for a blocking socket, so a non-blocking one never waits here.
  const int res = SockConnectStart(AFd, AAddr, ALen);
  return res == 1 ? SockConnectWait(AFd) : res;
}

int SockConnectStart(int AFd, const sockaddr* AAddr, socklen_t ALen) {
  const int flags = ::fcntl(AFd, F_GETFL, 0);
  if (flags < 0) return Failed();
  if ((flags & O_NONBLOCK) != 0) {
    // The caller's own non-blocking socket: the platform's answer as it is.
    return ::connect(AFd, AAddr, ALen) == 0 ? 0 : Failed();
  }
  // Non-blocking for this one call, so that connect returns at once and the waiting is left to
  // SockConnectWait.
  if (::fcntl(AFd, F_SETFL, flags | O_NONBLOCK) < 0) return Failed();
  const int res = ::connect(AFd, AAddr, ALen);
  // Saved because the fcntl below may overwrite errno.
  const int err = errno;
  // Back to blocking; a connect under way goes on regardless.
  if (::fcntl(AFd, F_SETFL, flags) < 0) return Failed();
  if (res == 0) return 0;
  // An interrupted connect also goes on in the background (POSIX).
  if (err == EINPROGRESS || err == EINTR) return 1;
  errno = err;
  return Failed();
}

int SockConnectWait(int AFd) {
  for (;;) {
    pollfd waitFor{AFd, POLLOUT, 0};
    const int res = ::poll(&waitFor, 1, -1);
    if (res < 0) {
      // Only the wait was interrupted; the connect runs on in the kernel, so polling again is
      // enough.
      if (errno == EINTR) continue;
      return Failed();
    }
    if ((waitFor.revents & POLLNVAL) != 0) {
      // poll reports a descriptor that is not open in revents and leaves errno alone, so EBADF is
      // set by hand; it becomes 10038.
      errno = EBADF;
      return Failed();
    }
    int err = 0;
    socklen_t len = sizeof err;
    // Waking up does not yet mean connected: a refused connect also ends the poll, and SO_ERROR
    // tells the two apart. Reading it clears the pending error, so err holds the only copy.
    if (::getsockopt(AFd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return Failed();
    if (err != 0) {
      errno = err;
      return Failed();
    }
    if ((waitFor.revents & POLLOUT) != 0) return 0;
    // Woken without a pending error and without becoming writable (the
    // connect was aborted, or the error was already taken): connected only
    // if the socket has a peer.
    sockaddr_storage peer{};
    socklen_t peerLen = sizeof peer;
    return ::getpeername(AFd, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0 ? 0 : Failed();
  }
}

int SockListen(int AFd, int ABacklog) { return ::listen(AFd, ABacklog) == 0 ? 0 : Failed(); }

int SockAccept(int AFd, sockaddr* VAddr, socklen_t* VLen) {
  for (;;) {
    const int fd = ::accept4(AFd, VAddr, VLen, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != EINTR) return Failed();
  }
}

ssize_t SockSend(int AFd, const void* ABuf, std::size_t ALen, int AFlags) {
  for (;;) {
    const ssize_t res = ::send(AFd, ABuf, ALen, AFlags | MSG_NOSIGNAL);
    // May be less than ALen; sending the rest is up to the caller.
    if (res >= 0) return res;
    if (errno != EINTR) return Failed();
  }
}

ssize_t SockSendFile(int AFd, int AFile, off_t* VOffset, std::size_t ACount) {
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigset_t previous;
  // The order matters: block, send, take the signal, restore the mask. Restoring the mask while
  // the call's own SIGPIPE is still pending would deliver it, and by default that ends the
  // process.
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  // A SIGPIPE already pending belongs to someone else and is left alone.
  sigset_t pending;
  sigpending(&pending);
  const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
  ssize_t result;
  do {
    result = ::sendfile(AFd, AFile, VOffset, ACount);
  } while (result < 0 && errno == EINTR);
  // sigtimedwait below may change errno, so the value from sendfile is kept for Failed.
  const int error = errno;
  if (result < 0 && error == EPIPE && !pendingBefore) {
    // A zero time-out only picks up a signal that is already pending; with none there the call
    // fails with EAGAIN and the loop ends.
    const timespec noWait{0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &noWait) < 0 && errno == EINTR) {}
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (result >= 0) return result;
  errno = error;
  return Failed();
}

ssize_t SockRecv(int AFd, void* VBuf, std::size_t ALen, int AFlags) {
  for (;;) {
    const ssize_t res = ::recv(AFd, VBuf, ALen, AFlags);
    if (res >= 0) return res;
    if (errno != EINTR) return Failed();
  }
}

ssize_t SockSendTo(int AFd, const void* ABuf, std::size_t ALen, int AFlags, const sockaddr* AAddr, socklen_t ALenAddr) {
  for (;;) {
    const ssize_t res = ::sendto(AFd, ABuf, ALen, AFlags | MSG_NOSIGNAL, AAddr, ALenAddr);
    if (res >= 0) return res;
    if (errno != EINTR) return Failed();
  }
}

ssize_t SockRecvFrom(int AFd, void* VBuf, std::size_t ALen, int AFlags, sockaddr* VAddr, socklen_t* VLenAddr) {
  for (;;) {
    const ssize_t res = ::recvfrom(AFd, VBuf, ALen, AFlags, VAddr, VLenAddr);
    if (res >= 0) return res;
    if (errno != EINTR) return Failed();
  }
}

int SockShutdown(int AFd, int AHow) { return ::shutdown(AFd, AHow) == 0 ? 0 : Failed(); }

int SockClose(int AFd) {
  // close() is not repeated after EINTR: on this platform the descriptor is
  // released anyway, and repeating could close a descriptor reused by
  // another thread.
  return ::close(AFd) == 0 || errno == EINTR ? 0 : Failed();
}

int SockGetOpt(int AFd, int ALevel, int AOptName, void* VOptVal, socklen_t* VOptLen) {
  return ::getsockopt(AFd, ALevel, AOptName, VOptVal, VOptLen) == 0 ? 0 : Failed();
}

int SockSetOpt(int AFd, int ALevel, int AOptName, const void* AOptVal, socklen_t AOptLen) {
  return ::setsockopt(AFd, ALevel, AOptName, AOptVal, AOptLen) == 0 ? 0 : Failed();
}

int SockGetName(int AFd, sockaddr* VAddr, socklen_t* VLen) {
  return ::getsockname(AFd, VAddr, VLen) == 0 ? 0 : Failed();
}

int SockGetPeerName(int AFd, sockaddr* VAddr, socklen_t* VLen) {
  return ::getpeername(AFd, VAddr, VLen) == 0 ? 0 : Failed();
}

int SockSetBlocking(int AFd, bool ABlocking) {
  const int flags = ::fcntl(AFd, F_GETFL, 0);
  if (flags < 0) return Failed();
  const int newFlags = ABlocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  // Skips the second system call when the mode is already right; the other status flags are kept.
  if (newFlags != flags && ::fcntl(AFd, F_SETFL, newFlags) < 0) return Failed();
  return 0;
}

int SockPoll(pollfd* AFds, nfds_t ACount, int ATimeoutMs) {
  // Set before the first wait, so repeated signals cannot stretch the total: 1000 ms interrupted
  // after 300 go on with about 700.
  const TIdDeadline deadline(ATimeoutMs);
  int wait = ATimeoutMs < 0 ? -1 : ATimeoutMs;
  for (;;) {
    const int res = ::poll(AFds, ACount, wait);
    if (res >= 0) return res;
    if (errno != EINTR) return Failed();
    wait = deadline.Remaining();
  }
}

int SockGetAddrInfo(const char* ANode, const char* AService, const addrinfo* AHints, addrinfo** VResult) {
  *VResult = nullptr;
  int res;
  do {
    res = ::getaddrinfo(ANode, AService, AHints, VResult);
  } while (res == EAI_SYSTEM && errno == EINTR);
  // Returned unmapped, with the last socket error untouched. For EAI_SYSTEM the reason is in
  // errno, to be read before another call changes it.
  return res;
}

}  // namespace vextor
