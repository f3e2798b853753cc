/*
 * Holds one socket descriptor with its local and peer endpoints, and passes the socket operations
 * to the stack returned by GStack(). SetHandle is where a descriptor is stored or cleared; it
 * keeps the read list used by Select and the cached socket type in step. A client allocates,
 * optionally binds, sets the peer and connects, while Accept and AdoptConnected take a descriptor
 * that already exists. Connect and CloseSocket may run on different threads and settle through
 * FConnectionHandle, FConnectingSocket and FCloseDeferred which of them closes the descriptor.
 */
#include "net/socket_handle.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <exception>

#include "errors/messages.h"
#include "platform/format.h"
#include "text/id_encodings.h"

namespace vextor {

TIdSocketHandle::TIdSocketHandle(void* ACollection) : FReadSocketList(TIdSocketList::CreateSocketList()) {
  (void)ACollection;
  Reset(true);
}

TIdSocketHandle::~TIdSocketHandle() { CloseSocket(); }

// Swaps the stored descriptor without closing the old one, so callers must close or hand it over
// first. Clearing also zeroes FSocketType, which turns later Nagle and broadcast changes into
// stored settings only.
void TIdSocketHandle::SetHandle(TIdStackSocketHandle AHandle) {
  const TIdStackSocketHandle old = FHandle.load();
  if (old != Id_INVALID_SOCKET) FReadSocketList->Remove(old);
  FHandle.store(AHandle);
  FHandleAllocated.store(AHandle != Id_INVALID_SOCKET);
  if (AHandle == Id_INVALID_SOCKET) {
    FSocketType = 0;
    return;
  }
  FReadSocketList->Add(AHandle);
  // GetSockOpt works on Handle(), so the descriptor has to be stored before this. If the query
  // throws, the handle already owns the socket and the caller's CloseSocket releases it.
  GetSockOpt(Id_SOL_SOCKET, Id_SO_TYPE, FSocketType);
  if (FSocketType == Id_SOCK_STREAM) {
    // Read the real setting back, so UseNagle reports what the socket does.
    int noDelay = 0;
    GetSockOpt(Id_IPPROTO_TCP, Id_TCP_NODELAY, noDelay);
    FUseNagle = noDelay == 0;
  }
}

void TIdSocketHandle::AllocateSocket(int ASocketType, int AProtocol) {
  if (HandleAllocated()) CloseSocket();
  // Created outside the try block: if this throws there is no new socket to clean up.
  const TIdStackSocketHandle socketHandle = GStack()->NewSocketHandle(ASocketType, AProtocol, FIPVersion, FOverLapped);
  try {
    SetHandle(socketHandle);
    // SetBroadcastEnabled reaches only a live datagram socket, so a flag set earlier is applied
    // here.
    if (FBroadcastEnabled && FSocketType == Id_SOCK_DGRAM) SetSockOpt(Id_SOL_SOCKET, Id_SO_BROADCAST, 1);
  } catch (...) {
    CloseSocket();
    throw;
  }
}

// Only records the target for the next Connect. SetBinding writes FIPVersion too, so the later of
// the two calls decides the family.
void TIdSocketHandle::SetPeer(const String& AIP, TIdPort APort, TIdIPVersion AIPVersion) {
  FPeerIP = AIP;
  FPeerPort = APort;
  FIPVersion = AIPVersion;
}

void TIdSocketHandle::SetBinding(const String& AIP, TIdPort APort, TIdIPVersion AIPVersion) {
  FIP = AIP;
  FPort = APort;
  FIPVersion = AIPVersion;
}

void TIdSocketHandle::Bind() {
  // One attempt; any failure of the stack counts as "not bound".
  auto tryBind = [this](TIdPort APort) {
    try {
      GStack()->Bind(Handle(), FIP, APort, FIPVersion);
      UpdateBindingLocal();
      return true;
    } catch (const Exception&) {
      return false;
    }
  };
  // The range counts only when no fixed port is set and both bounds are non-zero; otherwise FPort
  // is tried once, and 0 there lets the system choose.
  if (FPort == 0 && FClientPortMin != 0 && FClientPortMax != 0) {
    if (FClientPortMax < FClientPortMin) {
      throw EIdInvalidPortRange(FormatEnglish(RSInvalidPortRange, {FClientPortMin, FClientPortMax}));
    }
    // Tries from the top down: with bounds 5000 and 5002 the order is 5002, 5001, 5000, and the
    // first success ends the search.
    for (int port = FClientPortMax; port >= FClientPortMin; --port) {
      if (tryBind(static_cast<TIdPort>(port))) return;
    }
    throw EIdCanNotBindPortInRange(FormatEnglish(RSCannotBindRange, {FClientPortMin, FClientPortMax}));
  }
  if (!tryBind(FPort)) throw EIdCouldNotBindSocket(RSCouldNotBindSocket);
}

void TIdSocketHandle::Connect() {
  TIdStackSocketHandle socketHandle = Id_INVALID_SOCKET;
  bool waiting = false;
  {
    // The socket is read and the connect begun under the lock, so that a
    // close on another thread comes either before (and the connect is never
    // begun) or after (and finds the connect to abort, see CloseSocket).
    std::lock_guard<std::mutex> guard(FConnectionHandle);
    if (!HandleAllocated()) GStack()->RaiseSocketError(Id_WSAENOTSOCK);
    socketHandle = Handle();
    waiting = !GStack()->StartConnect(socketHandle, FPeerIP, FPeerPort, FIPVersion);
    if (waiting) FConnectingSocket = socketHandle;
  }
  std::exception_ptr error;
  // The wait runs without the lock, so that CloseSocket or Shutdown on another thread can take it
  // and end the connect.
  if (waiting) {
    try {
      GStack()->WaitForConnect(socketHandle);
    } catch (...) {
      // Kept rather than thrown at once, because the connecting mark and a deferred close must be
      // dealt with under the lock first.
      error = std::current_exception();
    }
  }
  std::lock_guard<std::mutex> guard(FConnectionHandle);
  FConnectingSocket = Id_INVALID_SOCKET;
  // A deferred close outranks the connect's own error: the caller gets Id_WSAENOTSOCK whatever the
  // wait reported.
  if (FCloseDeferred) {
    // Closed while connecting: the descriptor was left to this thread.
    FCloseDeferred = false;
    GStack()->Disconnect(socketHandle);
    GStack()->RaiseSocketError(Id_WSAENOTSOCK);
  }
  // A connect that fails by itself leaves the socket allocated; closing it is up to the caller.
  if (error) std::rethrow_exception(error);
  if (HandleAllocated()) {
    UpdateBindingLocal();
    UpdateBindingPeer();
  }
}

// Can be called repeatedly and from several threads: the unlocked test is a shortcut, and the
// exchange under the lock lets one caller through. FConnectionHandle is not recursive, so never
// call this while holding it.
void TIdSocketHandle::CloseSocket() {
  if (!HandleAllocated()) return;
  std::lock_guard<std::mutex> guard(FConnectionHandle);
  if (!FHandleAllocated.exchange(false)) return;  // closed by another thread meanwhile
  const TIdStackSocketHandle socket = Handle();
  SetHandle(Id_INVALID_SOCKET);
  if (FConnectingSocket != Id_INVALID_SOCKET && FConnectingSocket == socket) {
    // Another thread waits in Connect on this socket: end the connect now,
    // but leave the descriptor open until that thread has finished with it
    // (it closes it), so that a new socket cannot take its number first.
    SockShutdown(socket, SHUT_RDWR);
    FCloseDeferred = true;
  } else {
    ReleaseSocket(socket);
  }
}

// Ends traffic in both directions but keeps the descriptor allocated, so CloseSocket is still
// needed. The lock stops another thread from closing the descriptor between the test and the call.
void TIdSocketHandle::Shutdown() {
  std::lock_guard<std::mutex> guard(FConnectionHandle);
  if (HandleAllocated()) SockShutdown(Handle(), SHUT_RDWR);
}

void TIdSocketHandle::ReleaseSocket(TIdStackSocketHandle ASocket) {
  // The destructor gets here through CloseSocket, so a null stack is tolerated instead of
  // dereferenced.
  if (TIdStack* stack = GStack()) stack->Disconnect(ASocket);
}

void TIdSocketHandle::Reset(bool AResetLocal) {
  // A socket still held is closed rather than forgotten, so that it cannot
  // leak.
  CloseSocket();
  // CloseSocket returns early when nothing is allocated, so the cleared state is set here
  // regardless.
  SetHandle(Id_INVALID_SOCKET);
  FPeerIP.clear();
  FPeerPort = 0;
  FIPVersion = TIdIPVersion::Id_IPv4;
  // Without AResetLocal the local address and port survive for another bind, though the family has
  // gone back to IPv4.
  if (AResetLocal) {
    FIP.clear();
    FPort = 0;
  }
}

int TIdSocketHandle::Receive(TIdOctets& VBuffer) { return GStack()->Receive(Handle(), VBuffer); }

int TIdSocketHandle::Receive(std::uint8_t* VBuffer, int ALength) {
  return GStack()->Receive(Handle(), VBuffer, ALength);
}

int TIdSocketHandle::Send(const TIdOctets& ABuffer, int AOffset, int ASize) {
  return GStack()->Send(Handle(), ABuffer, AOffset, ASize);
}

int TIdSocketHandle::Send(const std::uint8_t* ABuffer, int ALength) {
  return GStack()->Send(Handle(), ABuffer, ALength);
}

int TIdSocketHandle::Send(const String& AData, TEncoding* AByteEncoding) {
  const TIdOctets bytes = TextToBytes(AData, AByteEncoding);
  return Send(bytes);
}

bool TIdSocketHandle::Readable(int AMSec) {
  if (AMSec == -1) AMSec = -2;
  // A closed socket raises instead of returning false, so a caller cannot mistake it for one with
  // no data yet.
  if (!HandleAllocated()) throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
  return Select(AMSec);
}

bool TIdSocketHandle::Select(int ATimeout) { return FReadSocketList->SelectRead(ATimeout); }

void TIdSocketHandle::UpdateBindingLocal() { GStack()->GetSocketName(Handle(), FIP, FPort, FIPVersion); }

void TIdSocketHandle::UpdateBindingPeer() { GStack()->GetPeerName(Handle(), FPeerIP, FPeerPort, FIPVersion); }

void TIdSocketHandle::SetSockOpt(int ALevel, int AOptName, int AOptVal) {
  GStack()->SetSocketOption(Handle(), ALevel, AOptName, AOptVal);
}

void TIdSocketHandle::GetSockOpt(int ALevel, int AOptName, int& VOptVal) {
  GStack()->GetSocketOption(Handle(), ALevel, AOptName, VOptVal);
}

void TIdSocketHandle::SetNagleOpt(bool AEnabled) {
  if (HandleAllocated() && FSocketType == Id_SOCK_STREAM) {
    // The option is the inverse of the setting: Nagle on means TCP_NODELAY 0, matching the
    // read-back in SetHandle.
    SetSockOpt(Id_IPPROTO_TCP, Id_TCP_NODELAY, AEnabled ? 0 : 1);
  }
}

// The option is picked by FIPVersion, which must therefore match the family the socket was created
// with.
void TIdSocketHandle::SetTTL(int AValue) {
  if (FIPVersion == TIdIPVersion::Id_IPv6) {
    SetSockOpt(IPPROTO_IPV6, IPV6_UNICAST_HOPS, AValue);
  } else {
    SetSockOpt(IPPROTO_IP, IP_TTL, AValue);
  }
}

void TIdSocketHandle::SetReuseSocket(TIdReuseSocket AValue) {
  // Other values leave the socket's setting untouched; nothing here switches reuse off. Call it
  // after allocation and before Bind, since address reuse is judged when binding.
  if (AValue == TIdReuseSocket::rsTrue) SetSockOpt(Id_SOL_SOCKET, Id_SO_REUSEADDR, 1);
}

void TIdSocketHandle::SetKeepAliveValues(bool AEnabled, int ATimeMS, int AInterval) {
  GStack()->SetKeepAliveValues(Handle(), AEnabled, ATimeMS, AInterval);
}

void TIdSocketHandle::Listen(int AQueueCount) { GStack()->Listen(Handle(), AQueueCount); }

// Takes the next connection from the listening ASocket into this handle. The results go to locals
// first, so when no connection comes the handle keeps its present socket and peer.
bool TIdSocketHandle::Accept(TIdStackSocketHandle ASocket) {
  String ip;
  TIdPort port = 0;
  TIdIPVersion version = TIdIPVersion::Id_IPv4;
  const TIdStackSocketHandle socketHandle = GStack()->Accept(ASocket, ip, port, version);
  if (socketHandle == Id_INVALID_SOCKET) return false;
  if (HandleAllocated()) CloseSocket();
  FIPVersion = version;
  SetHandle(socketHandle);
  FPeerIP = ip;
  FPeerPort = port;
  UpdateBindingLocal();
  return true;
}

// Owns ASocket from the call on, even when SetHandle throws.
void TIdSocketHandle::AdoptConnected(TIdStackSocketHandle ASocket, TIdIPVersion AIPVersion) {
  if (HandleAllocated()) CloseSocket();
  FIPVersion = AIPVersion;
  try {
    SetHandle(ASocket);
  } catch (...) {
    // SetHandle reads options of a socket it has taken already.
    if (Handle() != ASocket) GStack()->Disconnect(ASocket);
    CloseSocket();
    throw;
  }
  UpdateBindingLocal();
  UpdateBindingPeer();
}

int TIdSocketHandle::SendTo(const String& AIP, TIdPort APort, const TIdOctets& ABuffer, TIdIPVersion AIPVersion) {
  return GStack()->SendTo(Handle(), ABuffer, 0, -1, AIP, APort, AIPVersion);
}

int TIdSocketHandle::RecvFrom(TIdOctets& VBuffer, String& VIP, TIdPort& VPort, TIdIPVersion& VIPVersion) {
  return GStack()->ReceiveFrom(Handle(), VBuffer, VIP, VPort, VIPVersion);
}

void TIdSocketHandle::AddMulticastMembership(const String& AGroupIP) {
  GStack()->AddMulticastMembership(Handle(), AGroupIP, FIP, FIPVersion);
}

void TIdSocketHandle::DropMulticastMembership(const String& AGroupIP) {
  GStack()->DropMulticastMembership(Handle(), AGroupIP, FIP, FIPVersion);
}

void TIdSocketHandle::SetLoopBack(bool AValue) { GStack()->SetLoopBack(Handle(), AValue, FIPVersion); }

void TIdSocketHandle::SetMulticastTTL(std::uint8_t AValue) { GStack()->SetMulticastTTL(Handle(), AValue, FIPVersion); }

void TIdSocketHandle::SetBroadcastEnabled(bool AValue) {
  if (FBroadcastEnabled == AValue) return;
  // Remembered even without a socket, for AllocateSocket to apply.
  FBroadcastEnabled = AValue;
  if (HandleAllocated() && FSocketType == Id_SOCK_DGRAM) SetSockOpt(Id_SOL_SOCKET, Id_SO_BROADCAST, AValue ? 1 : 0);
}

void TIdSocketHandle::SetIPVersion(TIdIPVersion AValue) {
  if (AValue == FIPVersion) return;
  // A socket's family is fixed when it is created, so a change is refused while one is held;
  // setting the same value passes before this test.
  if (HandleAllocated()) throw EIdCannotSetIPVersionWhenConnected(RSCannotSetIPVersionWhenConnected);
  FIPVersion = AValue;
}

void TIdSocketHandle::SetUseNagle(bool AValue) {
  // SetHandle refreshes FUseNagle from each stream socket it takes, so this compares with the
  // socket's own setting, and a value meant for a socket must be set after allocation.
  if (FUseNagle == AValue) return;
  FUseNagle = AValue;
  SetNagleOpt(AValue);
}

}  // namespace vextor
