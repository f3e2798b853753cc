// The process-wide socket stack: name resolution, socket creation, bind,
// connect, send, receive, socket options and the translation of every
// platform failure into an exception; plus the socket list used for
// readiness waits and the numeric address object of the proxy code.
//
// The stack is one shared object that counts its users: TIdStack::IncUsage
// creates it on the first use, TIdStack::DecUsage frees it at the last.
// GStack() gives it while a use is held. Addresses cross this interface only
// as text: dotted decimal for IPv4, colon-separated hexadecimal for IPv6.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "errors/exceptions.h"
#include "net/stack_usage.h"
#include "platform/sockets.h"
#include "platform/utf16_string.h"
#include "text/ip.h"

namespace vextor {

using TIdPort = std::uint16_t;

// The address-reuse choice of a client socket; only rsTrue changes the
// socket (SO_REUSEADDR on).
enum class TIdReuseSocket { rsOSDependent, rsTrue, rsFalse };

class TIdStack;

// Creates a stack object; the owner is the caller.
using TIdStackClass = std::unique_ptr<TIdStack> (*)();

// True for the socket errors by which the peer or the network ended a
// connection (10053 aborted, 10054 reset, 10058 shut down); reads count them
// as a close.
bool IsConnectionLoss(int AErr);

// The shared stack while at least one use is held, else nullptr. The pointer
// stays valid as long as the caller holds a use.
TIdStack* GStack();

// The platform socket address of the address text AIP (of AIPVersion) and
// APort in VAddr; an empty AIP with AAllowAny gives the "any" address.
// Returns its length. Raises as TIdStack::TranslateStringToTInAddr.
socklen_t FillSockAddr(sockaddr_storage& VAddr, const String& AIP, TIdPort APort, TIdIPVersion AIPVersion,
                       bool AAllowAny);

// One address of a host: its text (as ResolveHost gives it) and family.
struct TIdResolvedAddress {
  String IP;
  TIdIPVersion IPVersion = TIdIPVersion::Id_IPv4;
  bool operator==(const TIdResolvedAddress&) const = default;
};

// Names the stack answers itself, before any lookup: from now on AName
// (compared ignoring case) resolves to AAddresses (address texts of either
// family, in order); an empty list forgets the name. Process-wide and safe
// from any thread. Meant for tests, which never ask the machine's resolver.
void SetKnownHostAddresses(const String& AName, std::vector<String> AAddresses);

// The stack class IncUsage instantiates (TIdStackUnix unless changed).
// Setting nullptr makes the next creation fail with "Stack Class is
// undefined."; meant for tests.
void SetStackClass(TIdStackClass AClass);
TIdStackClass StackClass();

// The socket stack. Shared by all threads; keeps no per-call state, so its
// operations may run on several threads at once (LocalAddresses excepted).
// Every operation that fails raises: EIdSocketError (EIdNotASocket for
// 10038) with the calling thread's last socket error, or the class named on
// the operation.
class TIdStack {
 public:
  TIdStack(const TIdStack&) = delete;
  TIdStack& operator=(const TIdStack&) = delete;
  virtual ~TIdStack();

  // Takes one use of the shared stack, creating it on the first use.
  // Raises EIdException "Stack already created." or "Stack Class is
  // undefined.", or EIdStackInitializationFailed; a failed creation leaves
  // the count unchanged.
  static void IncUsage();
  // Gives one use back; the last one frees the stack. Does nothing when no
  // use is held.
  static void DecUsage();
  // The number of uses currently held.
  static int UsageCount();

  // The local host name.
  String HostName();
  // The first local address, or empty.
  String LocalAddress();
  // All local addresses; refilled on every call. Not safe for concurrent
  // callers; the reference stays valid until the stack is freed.
  const std::vector<String>& LocalAddresses();

  // Name or address text to an address text.
  // Id_IPv4: "localhost" (any case) gives "127.0.0.1"; a dotted-decimal text
  // is returned unchanged; anything else is looked up (first IPv4 result).
  // Id_IPv6: an IPv6 text gives its canonical form; anything else is looked
  // up (first IPv6 result).
  // Raises EIdSocketError (11001 "Host not found." for a name that does not
  // exist, and at once for "invalid" and names under it, RFC 6761 section
  // 6.4), EIdIPVersionUnsupported.
  // A name set by SetKnownHostAddresses gives its first address of the
  // version; "localhost" and names ending in ".localhost" give ::1 for
  // Id_IPv6 too (RFC 6761 section 6.3).
  String ResolveHost(const String& AHost, TIdIPVersion AIPVersion = TIdIPVersion::Id_IPv4);
  // Every address of AHost, both families, in the order of the answer: an
  // address literal gives itself; "localhost" and names under ".localhost"
  // give ::1 and 127.0.0.1 without a lookup (RFC 6761 section 6.3); a name
  // set by SetKnownHostAddresses its addresses; any other name is looked up
  // for both families at once (duplicates dropped). Raises as ResolveHost.
  std::vector<TIdResolvedAddress> ResolveAddresses(const String& AHost);
  // True for IPv4 dotted-decimal text (see vextor::IsIP).
  bool IsIP(StringView AIP) const;

  // Accepts a connection on the listening ASocket; gives the peer address.
  virtual TIdStackSocketHandle Accept(TIdStackSocketHandle ASocket, String& VIP, TIdPort& VPort,
                                      TIdIPVersion& VIPVersion) = 0;
  // Binds ASocket to AIP (empty: any local address) and APort (0: any).
  virtual void Bind(TIdStackSocketHandle ASocket, const String& AIP, TIdPort APort,
                    TIdIPVersion AIPVersion = TIdIPVersion::Id_IPv4) = 0;
  // Connects ASocket to the address text AIP and APort, blocking.
  virtual void Connect(TIdStackSocketHandle ASocket, const String& AIP, TIdPort APort,
                       TIdIPVersion AIPVersion = TIdIPVersion::Id_IPv4) = 0;
  // Connect in two halves, for a caller that may abort the connect from
  // another thread: StartConnect begins it and returns true when ASocket is
  // connected already, false when the connect goes on; WaitForConnect then
  // waits without limit for the outcome. A shutdown of the socket from
  // another thread ends the wait. Both raise as Connect does.
  virtual bool StartConnect(TIdStackSocketHandle ASocket, const String& AIP, TIdPort APort,
                            TIdIPVersion AIPVersion = TIdIPVersion::Id_IPv4) = 0;
  virtual void WaitForConnect(TIdStackSocketHandle ASocket) = 0;
  // Shuts the sending side down, then closes the socket. Never raises.
  virtual void Disconnect(TIdStackSocketHandle ASocket) = 0;
  virtual void GetPeerName(TIdStackSocketHandle ASocket, String& VIP, TIdPort& VPort, TIdIPVersion& VIPVersion) = 0;
  virtual void GetSocketName(TIdStackSocketHandle ASocket, String& VIP, TIdPort& VPort, TIdIPVersion& VIPVersion) = 0;
  // Reverse lookup of an address text to a host name.
  virtual String HostByAddress(const String& AAddress, TIdIPVersion AIPVersion = TIdIPVersion::Id_IPv4) = 0;
  virtual void Listen(TIdStackSocketHandle ASocket, int ABackLog) = 0;

  // Byte order (network order is big-endian). The IPv6 forms convert each of
  // the 8 groups.
  static std::uint16_t HostToNetwork(std::uint16_t AValue);
  static std::uint32_t HostToNetwork(std::uint32_t AValue);
  static std::uint64_t HostToNetwork(std::uint64_t AValue);
  static TIdIPv6Address HostToNetwork(const TIdIPv6Address& AValue);
  static std::uint16_t NetworkToHost(std::uint16_t AValue);
  static std::uint32_t NetworkToHost(std::uint32_t AValue);
  static std::uint64_t NetworkToHost(std::uint64_t AValue);
  static TIdIPv6Address NetworkToHost(const TIdIPv6Address& AValue);

  // The calling thread's last socket error (a Winsock number).
  virtual int WSGetLastError() = 0;
  virtual void WSSetLastError(int AErr) = 0;
  // "Socket Error # %d\r\n%s" with the number and its text.
  virtual String WSTranslateSocketErrorMsg(int AErr);
  // Raises EIdNotASocket for 10038, otherwise EIdSocketError, with AErr and
  // its message (from WSTranslateSocketErrorMsg). Not virtual, so that
  // callers can rely on it never returning.
  [[noreturn]] void RaiseSocketError(int AErr);
  // Raises the calling thread's last socket error.
  [[noreturn]] void RaiseLastSocketError();
  // AResult unchanged unless it is -1, which raises the last socket error.
  int CheckForSocketError(int AResult);
  // AResult unchanged unless it is -1; then the last socket error is
  // returned when it is one of AIgnore, and raised otherwise.
  int CheckForSocketError(int AResult, std::initializer_list<int> AIgnore);

  // A new socket of the version's family; the caller owns it (close it with
  // Disconnect). Raises on failure.
  virtual TIdStackSocketHandle NewSocketHandle(int ASocketType, int AProtocol,
                                               TIdIPVersion AIPVersion = TIdIPVersion::Id_IPv4,
                                               bool AOverlapped = false) = 0;
  // Integer socket options (levels and names: Id_SOL_SOCKET, Id_TCP_NODELAY...).
  virtual void GetSocketOption(TIdStackSocketHandle ASocket, int ALevel, int AOptName, int& VOptVal) = 0;
  virtual void SetSocketOption(TIdStackSocketHandle ASocket, int ALevel, int AOptName, int AOptVal) = 0;

  // Receives up to VBuffer's length (or ALength bytes) into it; returns the
  // count, 0 when the peer has closed its sending side. Every failure raises.
  virtual int Receive(TIdStackSocketHandle ASocket, std::uint8_t* VBuffer, int ALength) = 0;
  int Receive(TIdStackSocketHandle ASocket, TIdOctets& VBuffer);
  // Sends ABuffer from the 0-based AOffset, ASize bytes (negative: to the
  // end; cut to the end). Returns the bytes the platform took, which may be
  // fewer; an empty range returns 0 without a platform call.
  virtual int Send(TIdStackSocketHandle ASocket, const std::uint8_t* ABuffer, int ALength) = 0;
  int Send(TIdStackSocketHandle ASocket, const TIdOctets& ABuffer, int AOffset = 0, int ASize = -1);
  // Datagrams.
  virtual int ReceiveFrom(TIdStackSocketHandle ASocket, TIdOctets& VBuffer, String& VIP, TIdPort& VPort,
                          TIdIPVersion& VIPVersion) = 0;
  virtual int SendTo(TIdStackSocketHandle ASocket, const TIdOctets& ABuffer, int AOffset, int ASize, const String& AIP,
                     TIdPort APort, TIdIPVersion AIPVersion = TIdIPVersion::Id_IPv4) = 0;

  // Whether this host can create IPv6 sockets.
  virtual bool SupportsIPv6() = 0;
  // Keep-alive on with the idle time and probe interval in milliseconds, or off.
  virtual void SetKeepAliveValues(TIdStackSocketHandle ASocket, bool AEnabled, int ATimeMS, int AInterval) = 0;
  virtual void SetMulticastTTL(TIdStackSocketHandle ASocket, std::uint8_t AValue, TIdIPVersion AIPVersion) = 0;
  virtual void SetLoopBack(TIdStackSocketHandle ASocket, bool AValue, TIdIPVersion AIPVersion) = 0;
  virtual void DropMulticastMembership(TIdStackSocketHandle ASocket, const String& AGroupIP, const String& ALocalIP,
                                       TIdIPVersion AIPVersion) = 0;
  virtual void AddMulticastMembership(TIdStackSocketHandle ASocket, const String& AGroupIP, const String& ALocalIP,
                                      TIdIPVersion AIPVersion) = 0;
  // The Internet checksum (RFC 1071) of AData.
  static std::uint16_t CalcCheckSum(const TIdOctets& AData);
  virtual void AddLocalAddressesToList(std::vector<String>& VAddresses) = 0;

  // Address text to the platform's address bytes: 4 bytes at VInAddr for
  // IPv4 (parts converted with TrimStrToInt: non-numeric text raises
  // EConvertError), 16 bytes for IPv6 (EIdInvalidIPv6Address for a text
  // that is not one).
  static void TranslateStringToTInAddr(StringView AIP, void* VInAddr, TIdIPVersion AIPVersion);
  // The platform's address bytes (4 or 16 at AInAddr) to text: dotted
  // decimal, or 8 upper-case hexadecimal groups without "::" shortening.
  static String TranslateTInAddrToString(const void* AInAddr, TIdIPVersion AIPVersion);

 protected:
  TIdStack();
  virtual String HostNameToAddress(const String& AHostName, TIdIPVersion AIPVersion) = 0;
  // Every address of both families for a host name, in the resolver's
  // order; raises as HostNameToAddress. This one asks HostNameToAddress for
  // each family in turn and fails only when both do.
  virtual std::vector<TIdResolvedAddress> HostNameToAddresses(const String& AHostName);
  virtual String ReadLocalHostName() = 0;

 private:
  std::vector<String> FLocalAddresses;
};

// BSD-style socket calls shared by stacks over a BSD socket interface.
class TIdStackBSDBase : public TIdStack {
 public:
  int Receive(TIdStackSocketHandle ASocket, std::uint8_t* VBuffer, int ALength) override;
  int Send(TIdStackSocketHandle ASocket, const std::uint8_t* ABuffer, int ALength) override;
  using TIdStack::Receive;
  using TIdStack::Send;
  int ReceiveFrom(TIdStackSocketHandle ASocket, TIdOctets& VBuffer, String& VIP, TIdPort& VPort,
                  TIdIPVersion& VIPVersion) override;
  int SendTo(TIdStackSocketHandle ASocket, const TIdOctets& ABuffer, int AOffset, int ASize, const String& AIP,
             TIdPort APort, TIdIPVersion AIPVersion = TIdIPVersion::Id_IPv4) override;
  TIdStackSocketHandle NewSocketHandle(int ASocketType, int AProtocol, TIdIPVersion AIPVersion = TIdIPVersion::Id_IPv4,
                                       bool AOverlapped = false) override;
  void SetMulticastTTL(TIdStackSocketHandle ASocket, std::uint8_t AValue, TIdIPVersion AIPVersion) override;
  void SetLoopBack(TIdStackSocketHandle ASocket, bool AValue, TIdIPVersion AIPVersion) override;
  void DropMulticastMembership(TIdStackSocketHandle ASocket, const String& AGroupIP, const String& ALocalIP,
                               TIdIPVersion AIPVersion) override;
  void AddMulticastMembership(TIdStackSocketHandle ASocket, const String& AGroupIP, const String& ALocalIP,
                              TIdIPVersion AIPVersion) override;

  // Raises EIdIPVersionUnsupported for a version this host cannot use.
  virtual void CheckIPVersionSupport(TIdIPVersion AIPVersion);
  // The port of a service name ("http" -> 80) or of a decimal text; raises
  // EIdInvalidServiceName ("%s is not a valid service.") otherwise.
  virtual TIdPort WSGetServByName(const String& AServiceName);
  // The service names of a port (empty when it has none).
  virtual std::vector<String> WSGetServByPort(TIdPort APortNumber);
  // Non-blocking mode on (ABlocking false) or off.
  virtual void SetBlocking(TIdStackSocketHandle ASocket, bool ABlocking);
  // True when AResult is -1 and the last error is 10035.
  virtual bool WouldBlock(int AResult);

 protected:
  TIdStackBSDBase() = default;
  virtual void CloseSocketHandle(TIdStackSocketHandle ASocket) = 0;
  virtual void ShutdownSocket(TIdStackSocketHandle ASocket, int AHow) = 0;
  void SetMembership(TIdStackSocketHandle ASocket, const String& AGroupIP, const String& ALocalIP,
                     TIdIPVersion AIPVersion, bool AAdd);
};

// The concrete stack over the POSIX socket interface, linked directly.
class TIdStackUnix : public TIdStackBSDBase {
 public:
  TIdStackUnix();
  ~TIdStackUnix() override;

  TIdStackSocketHandle Accept(TIdStackSocketHandle ASocket, String& VIP, TIdPort& VPort,
                              TIdIPVersion& VIPVersion) override;
  void Bind(TIdStackSocketHandle ASocket, const String& AIP, TIdPort APort,
            TIdIPVersion AIPVersion = TIdIPVersion::Id_IPv4) override;
  void Connect(TIdStackSocketHandle ASocket, const String& AIP, TIdPort APort,
               TIdIPVersion AIPVersion = TIdIPVersion::Id_IPv4) override;
  bool StartConnect(TIdStackSocketHandle ASocket, const String& AIP, TIdPort APort,
                    TIdIPVersion AIPVersion = TIdIPVersion::Id_IPv4) override;
  void WaitForConnect(TIdStackSocketHandle ASocket) override;
  void Disconnect(TIdStackSocketHandle ASocket) override;
  void GetPeerName(TIdStackSocketHandle ASocket, String& VIP, TIdPort& VPort, TIdIPVersion& VIPVersion) override;
  void GetSocketName(TIdStackSocketHandle ASocket, String& VIP, TIdPort& VPort, TIdIPVersion& VIPVersion) override;
  String HostByAddress(const String& AAddress, TIdIPVersion AIPVersion = TIdIPVersion::Id_IPv4) override;
  void Listen(TIdStackSocketHandle ASocket, int ABackLog) override;
  int WSGetLastError() override;
  void WSSetLastError(int AErr) override;
  void GetSocketOption(TIdStackSocketHandle ASocket, int ALevel, int AOptName, int& VOptVal) override;
  void SetSocketOption(TIdStackSocketHandle ASocket, int ALevel, int AOptName, int AOptVal) override;
  bool SupportsIPv6() override;
  void SetKeepAliveValues(TIdStackSocketHandle ASocket, bool AEnabled, int ATimeMS, int AInterval) override;
  void AddLocalAddressesToList(std::vector<String>& VAddresses) override;

 protected:
  String HostNameToAddress(const String& AHostName, TIdIPVersion AIPVersion) override;
  std::vector<TIdResolvedAddress> HostNameToAddresses(const String& AHostName) override;
  String ReadLocalHostName() override;
  void CloseSocketHandle(TIdStackSocketHandle ASocket) override;
  void ShutdownSocket(TIdStackSocketHandle ASocket, int AHow) override;

 private:
  // Every address the resolver gives for AHostName of the address family
  // AFamily (AF_UNSPEC: both), in its order. Raises 11001 for a name with
  // an embedded NUL (it would be looked up cut short), the lookup's error,
  // or 11004 when no address of the family came.
  std::vector<TIdResolvedAddress> LookUp(const String& AHostName, int AFamily);
};

// A set of sockets for readiness waits, with its own lock held by every
// operation. A wait copies the set under the lock and waits without it.
class TIdSocketList {
 public:
  TIdSocketList(const TIdSocketList&) = delete;
  TIdSocketList& operator=(const TIdSocketList&) = delete;
  virtual ~TIdSocketList() = default;

  // A new list of the platform's list class; the caller owns it.
  static std::unique_ptr<TIdSocketList> CreateSocketList();

  // The socket at the 0-based AIndex; EIdStackSetSizeExceeded outside
  // 0..Count-1.
  virtual TIdStackSocketHandle Items(int AIndex) const = 0;
  // Raises EIdStackSetSizeExceeded ("Set Size Exceeded.") when the list
  // already holds its limit of sockets.
  virtual void Add(TIdStackSocketHandle AHandle) = 0;
  // A new list with the same sockets; the caller owns it.
  virtual std::unique_ptr<TIdSocketList> Clone() const = 0;
  virtual int Count() const = 0;
  // Removes AHandle (if present) by moving the last socket into its place.
  virtual void Remove(TIdStackSocketHandle AHandle) = 0;
  virtual void Clear() = 0;
  virtual bool ContainsSocket(TIdStackSocketHandle AHandle) const = 0;
  // Waits until a socket of the list is readable (data, end of data or an
  // error pending). ATimeout in milliseconds; negative waits without limit.
  virtual bool SelectRead(int ATimeout = -2) = 0;
  // As SelectRead; when something is readable, VSocketList (created when
  // null) is filled with the readable sockets.
  virtual bool SelectReadList(std::unique_ptr<TIdSocketList>& VSocketList, int ATimeout = -2) = 0;
  // Waits for read, write or exceptional readiness on the given lists (any
  // may be null); each given list is replaced by its ready sockets. True
  // when any socket is ready.
  static bool Select(TIdSocketList* AReadList, TIdSocketList* AWriteList, TIdSocketList* AExceptList,
                     int ATimeout = -2);

 protected:
  TIdSocketList() = default;
  mutable std::mutex FLock;
};

// The socket list over poll(). Holds at most 64 sockets, the limit of the
// socket set it stands in for.
class TIdSocketListUnix : public TIdSocketList {
 public:
  static constexpr int kMaxSockets = 64;

  TIdSocketListUnix() = default;
  TIdStackSocketHandle Items(int AIndex) const override;
  void Add(TIdStackSocketHandle AHandle) override;
  std::unique_ptr<TIdSocketList> Clone() const override;
  int Count() const override;
  void Remove(TIdStackSocketHandle AHandle) override;
  void Clear() override;
  bool ContainsSocket(TIdStackSocketHandle AHandle) const override;
  bool SelectRead(int ATimeout = -2) override;
  bool SelectReadList(std::unique_ptr<TIdSocketList>& VSocketList, int ATimeout = -2) override;

  // A copy of the sockets, taken under the lock.
  std::vector<TIdStackSocketHandle> Snapshot() const;
  // Replaces the sockets (at most kMaxSockets).
  void Assign(const std::vector<TIdStackSocketHandle>& AHandles);

 private:
  std::vector<TIdStackSocketHandle> FFDSet;
};

// One IPv4 or IPv6 address held as numbers.
class TIdIPAddress {
 public:
  TIdIPAddress() = default;

  // Parses AIP as IPv6 text, then as IPv4; null when neither fits.
  static std::unique_ptr<TIdIPAddress> MakeAddressObject(StringView AIP);
  // Parses AIP as the given version only; null when it does not fit.
  static std::unique_ptr<TIdIPAddress> MakeAddressObject(StringView AIP, TIdIPVersion AIPVersion);

  // Compares with the address text AIP: -1, 0 or 1 (this below, equal to,
  // above it), group by group for IPv6, as numbers for IPv4. VErr is set
  // when AIP does not parse or has the other version (the result is then 0).
  int CompareAddress(StringView AIP, bool& VErr) const;
  // The 4 or 16 address bytes in network order.
  TIdOctets HToNBytes() const;

  std::uint32_t IPv4() const { return FIPv4; }
  void SetIPv4(std::uint32_t AValue) { FIPv4 = AValue; }
  TIdIPVersion AddrType() const { return FAddrType; }
  void SetAddrType(TIdIPVersion AValue) { FAddrType = AValue; }
  const TIdIPv6Address& IPv6() const { return FIPv6; }
  void SetIPv6(const TIdIPv6Address& AValue) { FIPv6 = AValue; }
  // Dotted decimal.
  String IPv4AsString() const;
  // 8 four-digit upper-case hexadecimal groups joined by ":".
  String IPv6AsString() const;
  // The one of the two that fits AddrType.
  String IPAsString() const;

 private:
  std::uint32_t FIPv4 = 0;
  TIdIPVersion FAddrType = TIdIPVersion::Id_IPv4;
  TIdIPv6Address FIPv6{};
};

}  // namespace vextor
