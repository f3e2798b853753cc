// POSIX sockets as the library's socket layer sees them: Winsock error
// numbers, the one table that maps errno and getaddrinfo codes onto them, a
// per-thread "last socket error", and thin wrappers over the socket calls.
//
// Every wrapper returns -1 on failure (a null-free, errno-free interface)
// and stores the failure, already turned into its Winsock number, as the
// calling thread's last socket error. Interrupted calls are retried; sends
// never raise SIGPIPE.
#pragma once

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace vextor {

// The platform socket value; the invalid value is -1.
using TIdStackSocketHandle = int;
inline constexpr TIdStackSocketHandle Id_INVALID_SOCKET = -1;
// The failure result of the socket calls.
inline constexpr int Id_SOCKET_ERROR = -1;

// Winsock error numbers, as carried by EIdSocketError::LastError().
inline constexpr int Id_WSAEINTR = 10004;
inline constexpr int Id_WSAEBADF = 10009;
inline constexpr int Id_WSAEACCES = 10013;
inline constexpr int Id_WSAEFAULT = 10014;
inline constexpr int Id_WSAEINVAL = 10022;
inline constexpr int Id_WSAEMFILE = 10024;
inline constexpr int Id_WSAEWOULDBLOCK = 10035;
inline constexpr int Id_WSAEINPROGRESS = 10036;
inline constexpr int Id_WSAEALREADY = 10037;
inline constexpr int Id_WSAENOTSOCK = 10038;
inline constexpr int Id_WSAEDESTADDRREQ = 10039;
inline constexpr int Id_WSAEMSGSIZE = 10040;
inline constexpr int Id_WSAEPROTOTYPE = 10041;
inline constexpr int Id_WSAENOPROTOOPT = 10042;
inline constexpr int Id_WSAEPROTONOSUPPORT = 10043;
inline constexpr int Id_WSAESOCKTNOSUPPORT = 10044;
inline constexpr int Id_WSAEOPNOTSUPP = 10045;
inline constexpr int Id_WSAEPFNOSUPPORT = 10046;
inline constexpr int Id_WSAEAFNOSUPPORT = 10047;
inline constexpr int Id_WSAEADDRINUSE = 10048;
inline constexpr int Id_WSAEADDRNOTAVAIL = 10049;
inline constexpr int Id_WSAENETDOWN = 10050;
inline constexpr int Id_WSAENETUNREACH = 10051;
inline constexpr int Id_WSAENETRESET = 10052;
inline constexpr int Id_WSAECONNABORTED = 10053;
inline constexpr int Id_WSAECONNRESET = 10054;
inline constexpr int Id_WSAENOBUFS = 10055;
inline constexpr int Id_WSAEISCONN = 10056;
inline constexpr int Id_WSAENOTCONN = 10057;
inline constexpr int Id_WSAESHUTDOWN = 10058;
inline constexpr int Id_WSAETOOMANYREFS = 10059;
inline constexpr int Id_WSAETIMEDOUT = 10060;
inline constexpr int Id_WSAECONNREFUSED = 10061;
inline constexpr int Id_WSAELOOP = 10062;
inline constexpr int Id_WSAENAMETOOLONG = 10063;
inline constexpr int Id_WSAEHOSTDOWN = 10064;
inline constexpr int Id_WSAEHOSTUNREACH = 10065;
inline constexpr int Id_WSAENOTEMPTY = 10066;
inline constexpr int Id_WSAEUSERS = 10068;
inline constexpr int Id_WSAEDQUOT = 10069;
inline constexpr int Id_WSAESTALE = 10070;
inline constexpr int Id_WSAEREMOTE = 10071;
inline constexpr int Id_WSANOTINITIALISED = 10093;
inline constexpr int Id_WSATYPE_NOT_FOUND = 10109;
inline constexpr int Id_WSA_NOT_ENOUGH_MEMORY = 8;
inline constexpr int Id_WSAHOST_NOT_FOUND = 11001;
inline constexpr int Id_WSATRY_AGAIN = 11002;
inline constexpr int Id_WSANO_RECOVERY = 11003;
inline constexpr int Id_WSANO_DATA = 11004;

// Socket option levels, names and types of this platform, for
// GetSocketOption / SetSocketOption / SetSockOpt.
inline constexpr int Id_SOL_SOCKET = SOL_SOCKET;
inline constexpr int Id_SO_REUSEADDR = SO_REUSEADDR;
inline constexpr int Id_SO_KEEPALIVE = SO_KEEPALIVE;
inline constexpr int Id_SO_BROADCAST = SO_BROADCAST;
inline constexpr int Id_SO_TYPE = SO_TYPE;
inline constexpr int Id_SO_RCVBUF = SO_RCVBUF;
inline constexpr int Id_SO_SNDBUF = SO_SNDBUF;
inline constexpr int Id_IPPROTO_IP = 0;
inline constexpr int Id_IPPROTO_TCP = 6;
inline constexpr int Id_IPPROTO_IPv6 = 41;
inline constexpr int Id_TCP_NODELAY = 1;
inline constexpr int Id_SOCK_STREAM = SOCK_STREAM;
inline constexpr int Id_SOCK_DGRAM = SOCK_DGRAM;

// The Winsock number for an errno value. 0 stays 0; a value without a
// Winsock counterpart is returned unchanged.
int ErrnoToSocketError(int AErrno);

// The Winsock number for a getaddrinfo result code (EAI_NONAME -> 11001,
// EAI_AGAIN -> 11002, EAI_FAIL -> 11003, EAI_NODATA -> 11004, ...). 0 stays
// 0. EAI_SYSTEM gives the Winsock number of AErrno (the errno that came with
// it); callers that want the operating system's error for EAI_SYSTEM test for
// it before calling.
int AddrInfoErrorToSocketError(int ACode, int AErrno = 0);

// The calling thread's last socket error (a Winsock number), as stored by the
// wrappers below.
int SocketLastError();
void SetSocketLastError(int AErr);
// Stores ErrnoToSocketError(errno) as the last socket error and returns -1.
int SetSocketLastErrorFromErrno();

// The wrappers. Descriptors are created close-on-exec.
int SockSocket(int AFamily, int AType, int AProtocol);
int SockBind(int AFd, const sockaddr* AAddr, socklen_t ALen);
// Connects, blocking: SockConnectStart, then SockConnectWait when the
// connect goes on. A socket the caller put in non-blocking mode gets the
// platform's answer (10036 for a connect that goes on).
int SockConnect(int AFd, const sockaddr* AAddr, socklen_t ALen);
// Begins a connect without waiting for its outcome: 0 when connected at
// once, 1 when it goes on in the background (finish it with
// SockConnectWait), -1 on failure. A blocking socket stays blocking.
int SockConnectStart(int AFd, const sockaddr* AAddr, socklen_t ALen);
// Waits without limit for a connect begun by SockConnectStart: 0 when
// connected, -1 when it failed (its reason is the last socket error). A
// shutdown() of the socket from another thread ends the wait.
int SockConnectWait(int AFd);
int SockListen(int AFd, int ABacklog);
int SockAccept(int AFd, sockaddr* VAddr, socklen_t* VLen);
// Send and receive; the result is the byte count or -1. Send uses
// MSG_NOSIGNAL so a peer that is gone gives an error instead of SIGPIPE.
ssize_t SockSend(int AFd, const void* ABuf, std::size_t ALen, int AFlags = 0);
ssize_t SockRecv(int AFd, void* VBuf, std::size_t ALen, int AFlags = 0);
// sendfile() of up to ACount bytes of AFile from *VOffset (which moves on by
// what was sent); the result is the byte count or -1. sendfile has no
// MSG_NOSIGNAL: SIGPIPE is blocked on the calling thread for the call, and
// one that the call raised is consumed, so a peer that is gone gives an
// error here too instead of ending the process.
ssize_t SockSendFile(int AFd, int AFile, off_t* VOffset, std::size_t ACount);
ssize_t SockSendTo(int AFd, const void* ABuf, std::size_t ALen, int AFlags, const sockaddr* AAddr, socklen_t ALenAddr);
ssize_t SockRecvFrom(int AFd, void* VBuf, std::size_t ALen, int AFlags, sockaddr* VAddr, socklen_t* VLenAddr);
int SockShutdown(int AFd, int AHow);
int SockClose(int AFd);
int SockGetOpt(int AFd, int ALevel, int AOptName, void* VOptVal, socklen_t* VOptLen);
int SockSetOpt(int AFd, int ALevel, int AOptName, const void* AOptVal, socklen_t AOptLen);
int SockGetName(int AFd, sockaddr* VAddr, socklen_t* VLen);
int SockGetPeerName(int AFd, sockaddr* VAddr, socklen_t* VLen);
// Non-blocking mode on (ABlocking false) or off.
int SockSetBlocking(int AFd, bool ABlocking);
// poll() for up to ATimeoutMs milliseconds (negative: no limit). Interrupted
// waits resume with the time that is left. Returns the number of ready
// entries, 0 on time-out, -1 on failure.
int SockPoll(pollfd* AFds, nfds_t ACount, int ATimeoutMs);
// getaddrinfo; the result code is returned as getaddrinfo gives it (0 on
// success). The caller frees VResult with freeaddrinfo.
int SockGetAddrInfo(const char* ANode, const char* AService, const addrinfo* AHints, addrinfo** VResult);

}  // namespace vextor
