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

void TIdSocketHandle::SetHandle(TIdStackSocketHandle AHandle) {
  const TIdStackSocketHandle LOld = FHandle.load();
  if (LOld != Id_INVALID_SOCKET) FReadSocketList->Remove(LOld);
  FHandle.store(AHandle);
  FHandleAllocated.store(AHandle != Id_INVALID_SOCKET);
  if (AHandle == Id_INVALID_SOCKET) {
    FSocketType = 0;
    return;
  }
  FReadSocketList->Add(AHandle);
  GetSockOpt(Id_SOL_SOCKET, Id_SO_TYPE, FSocketType);
  if (FSocketType == Id_SOCK_STREAM) {
    // Read the real setting back, so UseNagle reports what the socket does.
    int LNoDelay = 0;
    GetSockOpt(Id_IPPROTO_TCP, Id_TCP_NODELAY, LNoDelay);
    FUseNagle = LNoDelay == 0;
  }
}

void TIdSocketHandle::AllocateSocket(int ASocketType, int AProtocol) {
  if (HandleAllocated()) CloseSocket();
  const TIdStackSocketHandle LSocket = GStack()->NewSocketHandle(ASocketType, AProtocol, FIPVersion, FOverLapped);
  try {
    SetHandle(LSocket);
    if (FBroadcastEnabled && FSocketType == Id_SOCK_DGRAM) SetSockOpt(Id_SOL_SOCKET, Id_SO_BROADCAST, 1);
  } catch (...) {
    CloseSocket();
    throw;
  }
}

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
  auto LTryBind = [this](TIdPort APort) {
    try {
      GStack()->Bind(Handle(), FIP, APort, FIPVersion);
      UpdateBindingLocal();
      return true;
    } catch (const Exception&) {
      return false;
    }
  };
  if (FPort == 0 && FClientPortMin != 0 && FClientPortMax != 0) {
    if (FClientPortMax < FClientPortMin) {
      throw EIdInvalidPortRange(FormatEnglish(RSInvalidPortRange, {FClientPortMin, FClientPortMax}));
    }
    for (int LPort = FClientPortMax; LPort >= FClientPortMin; --LPort) {
      if (LTryBind(static_cast<TIdPort>(LPort))) return;
    }
    throw EIdCanNotBindPortInRange(FormatEnglish(RSCannotBindRange, {FClientPortMin, FClientPortMax}));
  }
  if (!LTryBind(FPort)) throw EIdCouldNotBindSocket(RSCouldNotBindSocket);
}

void TIdSocketHandle::Connect() {
  TIdStackSocketHandle LSocket = Id_INVALID_SOCKET;
  bool LWaiting = false;
  {
    // The socket is read and the connect begun under the lock, so that a
    // close on another thread comes either before (and the connect is never
    // begun) or after (and finds the connect to abort, see CloseSocket).
    std::lock_guard<std::mutex> LGuard(FConnectionHandle);
    if (!HandleAllocated()) GStack()->RaiseSocketError(Id_WSAENOTSOCK);
    LSocket = Handle();
    LWaiting = !GStack()->StartConnect(LSocket, FPeerIP, FPeerPort, FIPVersion);
    if (LWaiting) FConnectingSocket = LSocket;
  }
  std::exception_ptr LError;
  if (LWaiting) {
    try {
      GStack()->WaitForConnect(LSocket);
    } catch (...) {
      LError = std::current_exception();
    }
  }
  std::lock_guard<std::mutex> LGuard(FConnectionHandle);
  FConnectingSocket = Id_INVALID_SOCKET;
  if (FCloseDeferred) {
    // Closed while connecting: the descriptor was left to this thread.
    FCloseDeferred = false;
    GStack()->Disconnect(LSocket);
    GStack()->RaiseSocketError(Id_WSAENOTSOCK);
  }
  if (LError) std::rethrow_exception(LError);
  if (HandleAllocated()) {
    UpdateBindingLocal();
    UpdateBindingPeer();
  }
}

void TIdSocketHandle::CloseSocket() {
  if (!HandleAllocated()) return;
  std::lock_guard<std::mutex> LGuard(FConnectionHandle);
  if (!FHandleAllocated.exchange(false)) return;  // closed by another thread meanwhile
  if (FConnectingSocket != Id_INVALID_SOCKET && FConnectingSocket == Handle()) {
    // Another thread waits in Connect on this socket: end the connect now,
    // but leave the descriptor open until that thread has finished with it
    // (it closes it), so that a new socket cannot take its number first.
    SockShutdown(FConnectingSocket, SHUT_RDWR);
    FCloseDeferred = true;
  } else {
    ReleaseSocket();
  }
  SetHandle(Id_INVALID_SOCKET);
}

void TIdSocketHandle::ReleaseSocket() {
  if (TIdStack* LStack = GStack()) LStack->Disconnect(Handle());
}

void TIdSocketHandle::Reset(bool AResetLocal) {
  // A socket still held is closed rather than forgotten, so that it cannot
  // leak.
  CloseSocket();
  SetHandle(Id_INVALID_SOCKET);
  FPeerIP.clear();
  FPeerPort = 0;
  FIPVersion = TIdIPVersion::Id_IPv4;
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
  const TIdOctets LBytes = TextToBytes(AData, AByteEncoding);
  return Send(LBytes);
}

bool TIdSocketHandle::Readable(int AMSec) {
  if (AMSec == -1) AMSec = -2;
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
    SetSockOpt(Id_IPPROTO_TCP, Id_TCP_NODELAY, AEnabled ? 0 : 1);
  }
}

void TIdSocketHandle::SetTTL(int AValue) {
  if (FIPVersion == TIdIPVersion::Id_IPv6) {
    SetSockOpt(IPPROTO_IPV6, IPV6_UNICAST_HOPS, AValue);
  } else {
    SetSockOpt(IPPROTO_IP, IP_TTL, AValue);
  }
}

void TIdSocketHandle::SetReuseSocket(TIdReuseSocket AValue) {
  if (AValue == TIdReuseSocket::rsTrue) SetSockOpt(Id_SOL_SOCKET, Id_SO_REUSEADDR, 1);
}

void TIdSocketHandle::SetKeepAliveValues(bool AEnabled, int ATimeMS, int AInterval) {
  GStack()->SetKeepAliveValues(Handle(), AEnabled, ATimeMS, AInterval);
}

void TIdSocketHandle::Listen(int AQueueCount) { GStack()->Listen(Handle(), AQueueCount); }

bool TIdSocketHandle::Accept(TIdStackSocketHandle ASocket) {
  String LIP;
  TIdPort LPort = 0;
  TIdIPVersion LVersion = TIdIPVersion::Id_IPv4;
  const TIdStackSocketHandle LSocket = GStack()->Accept(ASocket, LIP, LPort, LVersion);
  if (LSocket == Id_INVALID_SOCKET) return false;
  if (HandleAllocated()) CloseSocket();
  FIPVersion = LVersion;
  SetHandle(LSocket);
  FPeerIP = LIP;
  FPeerPort = LPort;
  UpdateBindingLocal();
  return true;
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
  FBroadcastEnabled = AValue;
  if (HandleAllocated() && FSocketType == Id_SOCK_DGRAM) SetSockOpt(Id_SOL_SOCKET, Id_SO_BROADCAST, AValue ? 1 : 0);
}

void TIdSocketHandle::SetIPVersion(TIdIPVersion AValue) {
  if (AValue == FIPVersion) return;
  if (HandleAllocated()) throw EIdCannotSetIPVersionWhenConnected(RSCannotSetIPVersionWhenConnected);
  FIPVersion = AValue;
}

void TIdSocketHandle::SetUseNagle(bool AValue) {
  if (FUseNagle == AValue) return;
  FUseNagle = AValue;
  SetNagleOpt(AValue);
}

}  // namespace vextor
