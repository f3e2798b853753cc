// One socket together with its local and peer address and port: the object
// through which the connection layer does all its socket work.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "net/stack.h"
#include "platform/text_encoding.h"
#include "platform/utf16_string.h"

namespace vextor {

// A socket with its addresses. Holds one use of the shared stack for its
// lifetime and closes its socket when destroyed.
//
// Life: without socket -> AllocateSocket -> Bind -> Connect -> CloseSocket
// -> without socket. Closing and AllocateSocket keep IP, Port, PeerIP and
// PeerPort; Reset clears them.
//
// Threads: CloseSocket may run on another thread while Connect blocks (a
// timed connect). The handle's connection lock serialises the two: a close
// ends the connect at once, but the descriptor is released only when the
// connecting thread is done with it, so its number cannot be reused under
// that thread's feet. A Connect whose socket was closed before or during the
// connect fails with EIdNotASocket (10038). Shutdown may run on any thread
// at any time. The handle is given up before its descriptor is closed, so
// that no thread picks up a number that the close frees for another socket.
class TIdSocketHandle {
 public:
  // ACollection is accepted for the collection-item shape; handles are
  // always created alone here.
  explicit TIdSocketHandle(void* ACollection = nullptr);
  virtual ~TIdSocketHandle();
  TIdSocketHandle(const TIdSocketHandle&) = delete;
  TIdSocketHandle& operator=(const TIdSocketHandle&) = delete;

  // Closes any socket held (the address fields stay), then takes a new
  // socket of IPVersion's family from the stack. Raises on failure.
  void AllocateSocket(int ASocketType = Id_SOCK_STREAM, int AProtocol = 0);
  // Stores the peer (no check).
  void SetPeer(const String& AIP, TIdPort APort, TIdIPVersion AIPVersion = TIdIPVersion::Id_IPv4);
  // Stores the local binding (no check).
  void SetBinding(const String& AIP, TIdPort APort, TIdIPVersion AIPVersion = TIdIPVersion::Id_IPv4);
  // Binds to IP and Port, or, with Port 0 and a client port range set, to
  // the first free port from ClientPortMax down to ClientPortMin. Raises
  // EIdInvalidPortRange, EIdCanNotBindPortInRange or EIdCouldNotBindSocket.
  void Bind();
  // Connects to PeerIP:PeerPort (blocking), then refreshes both address
  // pairs from the platform. Raises EIdSocketError (10061 refused, 10060
  // timed out, ...), EIdNotASocket when the socket is closed meanwhile.
  virtual void Connect();
  // Closes the socket if one is held. Never raises.
  virtual void CloseSocket();
  // Shuts the socket down both ways without closing it, so that a read,
  // write or connect waiting on it in another thread ends. Nothing without a
  // socket. Never raises.
  void Shutdown();
  // Forgets the socket without closing it, clears the peer and sets the
  // version to Id_IPv4; with AResetLocal also clears IP and Port.
  void Reset(bool AResetLocal = true);

  // Receives into VBuffer (up to its length, or ALength bytes); 0 means the
  // peer has closed its sending side. Every failure raises.
  int Receive(TIdOctets& VBuffer);
  int Receive(std::uint8_t* VBuffer, int ALength);
  // Sends the range (ASize negative: to the end); returns the bytes taken,
  // possibly fewer. Raises on failure.
  int Send(const TIdOctets& ABuffer, int AOffset = 0, int ASize = -1);
  int Send(const std::uint8_t* ABuffer, int ALength);
  // Encodes AData (null: the library's default encoding) and sends it.
  int Send(const String& AData, TEncoding* AByteEncoding = nullptr);

  // True when data or end of data can be read within AMSec milliseconds
  // (0 polls; -1 and -2 wait without limit). Raises EIdConnClosedGracefully
  // ("Connection Closed Gracefully.") when no socket is held.
  bool Readable(int AMSec = -1);
  // The readiness wait on this socket alone (negative: no limit).
  bool Select(int ATimeout = -2);

  // Read the local (or peer) address, port and version from the platform.
  void UpdateBindingLocal();
  void UpdateBindingPeer();

  // Integer socket options through the stack.
  void SetSockOpt(int ALevel, int AOptName, int AOptVal);
  void GetSockOpt(int ALevel, int AOptName, int& VOptVal);
  // For an allocated stream socket: TCP_NODELAY off when AEnabled, else on.
  void SetNagleOpt(bool AEnabled);
  // The hop limit of the socket's version.
  void SetTTL(int AValue);
  // rsTrue sets SO_REUSEADDR; the others leave the socket as it is.
  void SetReuseSocket(TIdReuseSocket AValue);
  void SetKeepAliveValues(bool AEnabled, int ATimeMS, int AInterval);
  void Listen(int AQueueCount = 5);
  // Accepts a connection on the listening ASocket into this handle; false
  // when the platform gave no socket.
  bool Accept(TIdStackSocketHandle ASocket);
  // Takes ASocket, a stream socket of AIPVersion connected elsewhere, into
  // this handle (closing one it held), with its local and peer addresses.
  // The handle owns it from here on, also when reading the addresses raises.
  void AdoptConnected(TIdStackSocketHandle ASocket, TIdIPVersion AIPVersion);
  // Datagrams.
  int SendTo(const String& AIP, TIdPort APort, const TIdOctets& ABuffer,
             TIdIPVersion AIPVersion = TIdIPVersion::Id_IPv4);
  int RecvFrom(TIdOctets& VBuffer, String& VIP, TIdPort& VPort, TIdIPVersion& VIPVersion);
  void AddMulticastMembership(const String& AGroupIP);
  void DropMulticastMembership(const String& AGroupIP);
  void SetLoopBack(bool AValue);
  void SetMulticastTTL(std::uint8_t AValue);

  // Properties.
  bool BroadcastEnabled() const { return FBroadcastEnabled; }
  // Applies SO_BROADCAST at once when a datagram socket is held.
  void SetBroadcastEnabled(bool AValue);
  TIdPort ClientPortMin() const { return FClientPortMin; }
  void SetClientPortMin(TIdPort AValue) { FClientPortMin = AValue; }
  TIdPort ClientPortMax() const { return FClientPortMax; }
  void SetClientPortMax(TIdPort AValue) { FClientPortMax = AValue; }
  TIdStackSocketHandle Handle() const { return FHandle.load(); }
  bool HandleAllocated() const { return FHandleAllocated.load(); }
  const String& IP() const { return FIP; }
  void SetIP(const String& AValue) { FIP = AValue; }
  const String& PeerIP() const { return FPeerIP; }
  TIdPort Port() const { return FPort; }
  void SetPort(TIdPort AValue) { FPort = AValue; }
  TIdPort PeerPort() const { return FPeerPort; }
  int SocketType() const { return FSocketType; }
  bool OverLapped() const { return FOverLapped; }
  void SetOverLapped(bool AValue) { FOverLapped = AValue; }
  TIdIPVersion IPVersion() const { return FIPVersion; }
  // Raises EIdCannotSetIPVersionWhenConnected when the value changes while a
  // socket is held.
  void SetIPVersion(TIdIPVersion AValue);
  bool UseNagle() const { return FUseNagle; }
  // Acts only when the value changes: stores it and applies it.
  void SetUseNagle(bool AValue);

 protected:
  // Shuts down and closes the platform socket ASocket, which the handle no
  // longer holds (the stack's Disconnect).
  virtual void ReleaseSocket(TIdStackSocketHandle ASocket);
  // Every assignment of the socket goes through here (see the .cpp).
  void SetHandle(TIdStackSocketHandle AHandle);

 private:
  TIdStackUsage FStackUsage;
  TIdPort FClientPortMin = 0;
  TIdPort FClientPortMax = 0;
  std::atomic<TIdStackSocketHandle> FHandle{Id_INVALID_SOCKET};
  std::atomic<bool> FHandleAllocated{false};
  String FIP;
  String FPeerIP;
  TIdPort FPort = 0;
  TIdPort FPeerPort = 0;
  std::unique_ptr<TIdSocketList> FReadSocketList;
  int FSocketType = 0;
  bool FOverLapped = false;
  TIdIPVersion FIPVersion = TIdIPVersion::Id_IPv4;
  std::mutex FConnectionHandle;
  // Guarded by FConnectionHandle: the socket a Connect is waiting on (-1
  // when none), and whether a close came meanwhile and left the descriptor
  // for that Connect to release.
  TIdStackSocketHandle FConnectingSocket = Id_INVALID_SOCKET;
  bool FCloseDeferred = false;
  bool FBroadcastEnabled = false;
  bool FUseNagle = true;
};

}  // namespace vextor
