#include "net/stack.h"

#include <arpa/inet.h>
#include <endian.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "errors/messages.h"
#include "platform/format.h"
#include "text/utils.h"

namespace vextor {

namespace {

// Guards the shared stack instance, its user count and the stack class.
std::mutex GSocketStackLock;

std::unique_ptr<TIdStack> CreateUnixStack() { return std::make_unique<TIdStackUnix>(); }

// Guarded by GSocketStackLock. GSocketStackOwner owns the shared stack;
// GSocketStack is the same object for GStack(), which reads it without the
// lock, hence atomic.
std::unique_ptr<TIdStack> GSocketStackOwner;
std::atomic<TIdStack*> GSocketStack{nullptr};
int GSocketStackUsers = 0;
TIdStackClass GSocketStackClass = &CreateUnixStack;
bool SocketLibraryStarted = false;

// The one place that picks the exception class for a socket error number.
[[noreturn]] void ThrowSocketError(int AErr, const String& AMsg) {
  if (AErr == Id_WSAENOTSOCK) throw EIdNotASocket(AErr, AMsg);
  throw EIdSocketError(AErr, AMsg);
}

[[noreturn]] void ThrowLastSocketError() {
  const int LErr = SocketLastError();
  ThrowSocketError(LErr, WSTranslateSocketErrorMsg(LErr));
}

// The bytes of ABuffer from AOffset, at most ASize of them (ASize < 0: to
// the end); none for an offset outside the buffer.
std::size_t RangeCount(const TIdOctets& ABuffer, int AOffset, int ASize) {
  if (AOffset < 0 || static_cast<std::size_t>(AOffset) >= ABuffer.size()) return 0;
  const std::size_t LCount = ABuffer.size() - static_cast<std::size_t>(AOffset);
  return ASize >= 0 && static_cast<std::size_t>(ASize) < LCount ? static_cast<std::size_t>(ASize) : LCount;
}

[[noreturn]] void ThrowIPVersionUnsupported() { throw EIdIPVersionUnsupported(RSIPVersionUnsupported); }

int FamilyOf(TIdIPVersion AIPVersion) {
  switch (AIPVersion) {
    case TIdIPVersion::Id_IPv4: return AF_INET;
    case TIdIPVersion::Id_IPv6: return AF_INET6;
  }
  ThrowIPVersionUnsupported();
}

// A socket address for AIP:APort; an empty AIP with AAllowAny gives the
// "any" address. Returns the length.
socklen_t FillSockAddr(sockaddr_storage& VAddr, const String& AIP, TIdPort APort, TIdIPVersion AIPVersion,
                       bool AAllowAny) {
  std::memset(&VAddr, 0, sizeof VAddr);
  switch (AIPVersion) {
    case TIdIPVersion::Id_IPv4: {
      auto* LAddr = reinterpret_cast<sockaddr_in*>(&VAddr);
      LAddr->sin_family = AF_INET;
      LAddr->sin_port = htons(APort);
      if (!(AAllowAny && AIP.empty())) TIdStack::TranslateStringToTInAddr(AIP, &LAddr->sin_addr, AIPVersion);
      return sizeof(sockaddr_in);
    }
    case TIdIPVersion::Id_IPv6: {
      auto* LAddr = reinterpret_cast<sockaddr_in6*>(&VAddr);
      LAddr->sin6_family = AF_INET6;
      LAddr->sin6_port = htons(APort);
      if (!(AAllowAny && AIP.empty())) TIdStack::TranslateStringToTInAddr(AIP, &LAddr->sin6_addr, AIPVersion);
      return sizeof(sockaddr_in6);
    }
  }
  ThrowIPVersionUnsupported();
}

// Address text, port and version of a platform socket address.
void ReadSockAddr(const sockaddr_storage& AAddr, String& VIP, TIdPort& VPort, TIdIPVersion& VIPVersion) {
  if (AAddr.ss_family == AF_INET) {
    const auto* LAddr = reinterpret_cast<const sockaddr_in*>(&AAddr);
    VIP = TIdStack::TranslateTInAddrToString(&LAddr->sin_addr, TIdIPVersion::Id_IPv4);
    VPort = ntohs(LAddr->sin_port);
    VIPVersion = TIdIPVersion::Id_IPv4;
  } else if (AAddr.ss_family == AF_INET6) {
    const auto* LAddr = reinterpret_cast<const sockaddr_in6*>(&AAddr);
    VIP = TIdStack::TranslateTInAddrToString(&LAddr->sin6_addr, TIdIPVersion::Id_IPv6);
    VPort = ntohs(LAddr->sin6_port);
    VIPVersion = TIdIPVersion::Id_IPv6;
  } else {
    ThrowIPVersionUnsupported();
  }
}

void AppendDecimal(String& VOut, unsigned AValue) { VOut += UIntToStr(AValue); }

void AppendHex(String& VOut, unsigned AValue, int AMinDigits) { VOut += IntToHex(AValue, AMinDigits); }

// Results of getaddrinfo and getifaddrs, freed by their own functions.
struct TAddrInfoFree {
  void operator()(addrinfo* AList) const { ::freeaddrinfo(AList); }
};
using TAddrInfoList = std::unique_ptr<addrinfo, TAddrInfoFree>;

struct TIfAddrsFree {
  void operator()(ifaddrs* AList) const { ::freeifaddrs(AList); }
};
using TIfAddrsList = std::unique_ptr<ifaddrs, TIfAddrsFree>;

// Readable: data, end of data, or an error pending (as select() reports).
constexpr short kReadEvents = POLLIN | POLLHUP | POLLERR | POLLRDHUP;

// Waits on AFds; raises on failure and for a descriptor that is not open.
int PollOrRaise(std::vector<pollfd>& AFds, int ATimeout) {
  const int LRes = SockPoll(AFds.data(), AFds.size(), ATimeout < 0 ? -1 : ATimeout);
  if (LRes < 0) ThrowLastSocketError();
  for (const pollfd& LFd : AFds) {
    if ((LFd.revents & POLLNVAL) != 0) {
      SetSocketLastError(Id_WSAENOTSOCK);
      ThrowLastSocketError();
    }
  }
  return LRes;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared instance

bool IsConnectionLoss(int AErr) {
  return AErr == Id_WSAECONNABORTED || AErr == Id_WSAECONNRESET || AErr == Id_WSAESHUTDOWN;
}

TIdStack* GStack() { return GSocketStack.load(); }

void SetStackClass(TIdStackClass AClass) {
  std::lock_guard<std::mutex> LGuard(GSocketStackLock);
  GSocketStackClass = AClass;
}

TIdStackClass StackClass() {
  std::lock_guard<std::mutex> LGuard(GSocketStackLock);
  return GSocketStackClass;
}

TIdStackUsage::TIdStackUsage() { TIdStack::IncUsage(); }
TIdStackUsage::~TIdStackUsage() { TIdStack::DecUsage(); }

void TIdStack::IncUsage() {
  std::lock_guard<std::mutex> LGuard(GSocketStackLock);
  if (GSocketStackUsers == 0) {
    if (GSocketStack.load() != nullptr) throw EIdException(RSStackAlreadyCreated);
    if (GSocketStackClass == nullptr) throw EIdException(RSStackClassUndefined);
    GSocketStackOwner = GSocketStackClass();
    GSocketStack.store(GSocketStackOwner.get());
  }
  ++GSocketStackUsers;
}

void TIdStack::DecUsage() {
  std::lock_guard<std::mutex> LGuard(GSocketStackLock);
  if (GSocketStackUsers <= 0) return;
  if (--GSocketStackUsers == 0) {
    GSocketStack.store(nullptr);
    GSocketStackOwner.reset();
  }
}

int TIdStack::UsageCount() {
  std::lock_guard<std::mutex> LGuard(GSocketStackLock);
  return GSocketStackUsers;
}

// ---------------------------------------------------------------------------
// TIdStack

TIdStack::TIdStack() = default;
TIdStack::~TIdStack() = default;

String TIdStack::HostName() { return ReadLocalHostName(); }

String TIdStack::LocalAddress() {
  const std::vector<String>& LList = LocalAddresses();
  return LList.empty() ? String() : LList.front();
}

const std::vector<String>& TIdStack::LocalAddresses() {
  FLocalAddresses.clear();
  AddLocalAddressesToList(FLocalAddresses);
  return FLocalAddresses;
}

String TIdStack::ResolveHost(const String& AHost, TIdIPVersion AIPVersion) {
  switch (AIPVersion) {
    case TIdIPVersion::Id_IPv4:
      if (TextEquals(AHost, u"LOCALHOST")) return u"127.0.0.1";
      if (vextor::IsIP(AHost)) return AHost;
      return HostNameToAddress(AHost, AIPVersion);
    case TIdIPVersion::Id_IPv6: {
      String LCanonical = CanonicalIPv6Text(AHost);
      if (!LCanonical.empty()) return LCanonical;
      return HostNameToAddress(AHost, AIPVersion);
    }
  }
  ThrowIPVersionUnsupported();
}

bool TIdStack::IsIP(StringView AIP) const { return vextor::IsIP(AIP); }

std::uint16_t TIdStack::HostToNetwork(std::uint16_t AValue) { return htobe16(AValue); }
std::uint32_t TIdStack::HostToNetwork(std::uint32_t AValue) { return htobe32(AValue); }
std::uint64_t TIdStack::HostToNetwork(std::uint64_t AValue) { return htobe64(AValue); }
TIdIPv6Address TIdStack::HostToNetwork(const TIdIPv6Address& AValue) {
  TIdIPv6Address LResult;
  for (std::size_t i = 0; i < LResult.size(); ++i) LResult[i] = htobe16(AValue[i]);
  return LResult;
}
std::uint16_t TIdStack::NetworkToHost(std::uint16_t AValue) { return be16toh(AValue); }
std::uint32_t TIdStack::NetworkToHost(std::uint32_t AValue) { return be32toh(AValue); }
std::uint64_t TIdStack::NetworkToHost(std::uint64_t AValue) { return be64toh(AValue); }
TIdIPv6Address TIdStack::NetworkToHost(const TIdIPv6Address& AValue) {
  TIdIPv6Address LResult;
  for (std::size_t i = 0; i < LResult.size(); ++i) LResult[i] = be16toh(AValue[i]);
  return LResult;
}

String TIdStack::WSTranslateSocketErrorMsg(int AErr) { return vextor::WSTranslateSocketErrorMsg(AErr); }

void TIdStack::RaiseSocketError(int AErr) { ThrowSocketError(AErr, WSTranslateSocketErrorMsg(AErr)); }

void TIdStack::RaiseLastSocketError() {
  const int LErr = WSGetLastError();
  RaiseSocketError(LErr);
}

int TIdStack::CheckForSocketError(int AResult) {
  if (AResult == Id_SOCKET_ERROR) RaiseLastSocketError();
  return AResult;
}

int TIdStack::CheckForSocketError(int AResult, std::initializer_list<int> AIgnore) {
  if (AResult != Id_SOCKET_ERROR) return AResult;
  const int LErr = WSGetLastError();
  for (const int LIgnore : AIgnore) {
    if (LErr == LIgnore) return LErr;
  }
  RaiseSocketError(LErr);
}

int TIdStack::Receive(TIdStackSocketHandle ASocket, TIdOctets& VBuffer) {
  const int LLength = VBuffer.size() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(VBuffer.size());
  return Receive(ASocket, VBuffer.data(), LLength);
}

int TIdStack::Send(TIdStackSocketHandle ASocket, const TIdOctets& ABuffer, int AOffset, int ASize) {
  const std::size_t LCount = RangeCount(ABuffer, AOffset, ASize);
  if (LCount == 0) return 0;
  const int LLength = LCount > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(LCount);
  return Send(ASocket, ABuffer.data() + AOffset, LLength);
}

std::uint16_t TIdStack::CalcCheckSum(const TIdOctets& AData) {
  std::uint32_t LSum = 0;
  std::size_t i = 0;
  for (; i + 1 < AData.size(); i += 2) LSum += static_cast<std::uint32_t>(AData[i] << 8 | AData[i + 1]);
  if (i < AData.size()) LSum += static_cast<std::uint32_t>(AData[i] << 8);
  while ((LSum >> 16) != 0) LSum = (LSum & 0xFFFF) + (LSum >> 16);
  return static_cast<std::uint16_t>(~LSum & 0xFFFF);
}

void TIdStack::TranslateStringToTInAddr(StringView AIP, void* VInAddr, TIdIPVersion AIPVersion) {
  switch (AIPVersion) {
    case TIdIPVersion::Id_IPv4: {
      String LText(AIP);
      std::uint8_t LBytes[4];
      for (std::uint8_t& LByte : LBytes) {
        LByte = static_cast<std::uint8_t>(TrimStrToInt(TakeToken(LText, u".")) & 0xFF);
      }
      std::memcpy(VInAddr, LBytes, 4);
      return;
    }
    case TIdIPVersion::Id_IPv6: {
      const TIdIPv6Address LGroups = ParseIPv6Address(AIP);
      std::uint8_t LBytes[16];
      for (std::size_t i = 0; i < 8; ++i) {
        LBytes[2 * i] = static_cast<std::uint8_t>(LGroups[i] >> 8);
        LBytes[2 * i + 1] = static_cast<std::uint8_t>(LGroups[i] & 0xFF);
      }
      std::memcpy(VInAddr, LBytes, 16);
      return;
    }
  }
  ThrowIPVersionUnsupported();
}

String TIdStack::TranslateTInAddrToString(const void* AInAddr, TIdIPVersion AIPVersion) {
  String LResult;
  switch (AIPVersion) {
    case TIdIPVersion::Id_IPv4: {
      std::uint8_t LBytes[4];
      std::memcpy(LBytes, AInAddr, 4);
      for (int i = 0; i < 4; ++i) {
        if (i > 0) LResult.push_back(u'.');
        AppendDecimal(LResult, LBytes[i]);
      }
      return LResult;
    }
    case TIdIPVersion::Id_IPv6: {
      std::uint8_t LBytes[16];
      std::memcpy(LBytes, AInAddr, 16);
      for (int i = 0; i < 8; ++i) {
        if (i > 0) LResult.push_back(u':');
        AppendHex(LResult, static_cast<unsigned>(LBytes[2 * i] << 8 | LBytes[2 * i + 1]), 1);
      }
      return LResult;
    }
  }
  ThrowIPVersionUnsupported();
}

// ---------------------------------------------------------------------------
// TIdStackBSDBase

int TIdStackBSDBase::Receive(TIdStackSocketHandle ASocket, std::uint8_t* VBuffer, int ALength) {
  const ssize_t LRes = SockRecv(ASocket, VBuffer, ALength < 0 ? 0 : static_cast<std::size_t>(ALength));
  return CheckForSocketError(static_cast<int>(LRes));
}

int TIdStackBSDBase::Send(TIdStackSocketHandle ASocket, const std::uint8_t* ABuffer, int ALength) {
  if (ALength <= 0) return 0;
  const ssize_t LRes = SockSend(ASocket, ABuffer, static_cast<std::size_t>(ALength));
  return CheckForSocketError(static_cast<int>(LRes));
}

int TIdStackBSDBase::ReceiveFrom(TIdStackSocketHandle ASocket, TIdOctets& VBuffer, String& VIP, TIdPort& VPort,
                                 TIdIPVersion& VIPVersion) {
  sockaddr_storage LAddr{};
  socklen_t LLen = sizeof LAddr;
  const ssize_t LRes =
      SockRecvFrom(ASocket, VBuffer.data(), VBuffer.size(), 0, reinterpret_cast<sockaddr*>(&LAddr), &LLen);
  const int LCount = CheckForSocketError(static_cast<int>(LRes));
  ReadSockAddr(LAddr, VIP, VPort, VIPVersion);
  return LCount;
}

int TIdStackBSDBase::SendTo(TIdStackSocketHandle ASocket, const TIdOctets& ABuffer, int AOffset, int ASize,
                            const String& AIP, TIdPort APort, TIdIPVersion AIPVersion) {
  const std::size_t LCount = RangeCount(ABuffer, AOffset, ASize);
  sockaddr_storage LAddr;
  const socklen_t LLen = FillSockAddr(LAddr, AIP, APort, AIPVersion, false);
  const std::uint8_t* LData = LCount == 0 ? nullptr : ABuffer.data() + AOffset;
  const ssize_t LRes = SockSendTo(ASocket, LData, LCount, 0, reinterpret_cast<sockaddr*>(&LAddr), LLen);
  if (LRes < 0) {
    if (WSGetLastError() == Id_WSAEMSGSIZE) throw EIdPackageSizeTooBig(RSPackageSizeTooBig);
    RaiseLastSocketError();
  }
  if (static_cast<std::size_t>(LRes) < LCount) throw EIdNotAllBytesSent(RSNotAllBytesSent);
  return static_cast<int>(LRes);
}

TIdStackSocketHandle TIdStackBSDBase::NewSocketHandle(int ASocketType, int AProtocol, TIdIPVersion AIPVersion,
                                                      bool AOverlapped) {
  (void)AOverlapped;  // every socket here can be used for overlapped work
  const int LFamily = FamilyOf(AIPVersion);
  const int LSocket = SockSocket(LFamily, ASocketType, AProtocol);
  if (LSocket == Id_INVALID_SOCKET) RaiseLastSocketError();
  return LSocket;
}

void TIdStackBSDBase::SetMulticastTTL(TIdStackSocketHandle ASocket, std::uint8_t AValue, TIdIPVersion AIPVersion) {
  if (AIPVersion == TIdIPVersion::Id_IPv4) {
    const unsigned char LValue = AValue;
    CheckForSocketError(SockSetOpt(ASocket, IPPROTO_IP, IP_MULTICAST_TTL, &LValue, sizeof LValue));
  } else {
    const int LValue = AValue;
    CheckForSocketError(SockSetOpt(ASocket, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &LValue, sizeof LValue));
  }
}

void TIdStackBSDBase::SetLoopBack(TIdStackSocketHandle ASocket, bool AValue, TIdIPVersion AIPVersion) {
  if (AIPVersion == TIdIPVersion::Id_IPv4) {
    const unsigned char LValue = AValue ? 1 : 0;
    CheckForSocketError(SockSetOpt(ASocket, IPPROTO_IP, IP_MULTICAST_LOOP, &LValue, sizeof LValue));
  } else {
    const unsigned LValue = AValue ? 1 : 0;
    CheckForSocketError(SockSetOpt(ASocket, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &LValue, sizeof LValue));
  }
}

void TIdStackBSDBase::SetMembership(TIdStackSocketHandle ASocket, const String& AGroupIP, const String& ALocalIP,
                                    TIdIPVersion AIPVersion, bool AAdd) {
  if (AIPVersion == TIdIPVersion::Id_IPv4) {
    ip_mreq LReq{};
    TranslateStringToTInAddr(AGroupIP, &LReq.imr_multiaddr, AIPVersion);
    if (!ALocalIP.empty()) TranslateStringToTInAddr(ALocalIP, &LReq.imr_interface, AIPVersion);
    CheckForSocketError(
        SockSetOpt(ASocket, IPPROTO_IP, AAdd ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &LReq, sizeof LReq));
  } else {
    ipv6_mreq LReq{};
    TranslateStringToTInAddr(AGroupIP, &LReq.ipv6mr_multiaddr, AIPVersion);
    CheckForSocketError(
        SockSetOpt(ASocket, IPPROTO_IPV6, AAdd ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &LReq, sizeof LReq));
  }
}

void TIdStackBSDBase::DropMulticastMembership(TIdStackSocketHandle ASocket, const String& AGroupIP,
                                              const String& ALocalIP, TIdIPVersion AIPVersion) {
  SetMembership(ASocket, AGroupIP, ALocalIP, AIPVersion, false);
}

void TIdStackBSDBase::AddMulticastMembership(TIdStackSocketHandle ASocket, const String& AGroupIP,
                                             const String& ALocalIP, TIdIPVersion AIPVersion) {
  SetMembership(ASocket, AGroupIP, ALocalIP, AIPVersion, true);
}

void TIdStackBSDBase::CheckIPVersionSupport(TIdIPVersion AIPVersion) {
  switch (AIPVersion) {
    case TIdIPVersion::Id_IPv4: return;
    case TIdIPVersion::Id_IPv6:
      if (SupportsIPv6()) return;
      break;
  }
  ThrowIPVersionUnsupported();
}

TIdPort TIdStackBSDBase::WSGetServByName(const String& AServiceName) {
  const std::string LName = StringToUtf8(AServiceName);
  if (!LName.empty() && LName.find('\0') == std::string::npos) {
    servent LEntry{};
    servent* LFound = nullptr;
    char LBuf[1024];
    if (::getservbyname_r(LName.c_str(), "tcp", &LEntry, LBuf, sizeof LBuf, &LFound) == 0 && LFound != nullptr) {
      return ntohs(static_cast<std::uint16_t>(LFound->s_port));
    }
  }
  std::int32_t LPort = 0;
  try {
    LPort = TrimStrToInt(AServiceName);
  } catch (const EConvertError&) {
    throw EIdInvalidServiceName(FormatEnglish(RSInvalidServiceName, {AServiceName}));
  }
  if (LPort < 0 || LPort > 0xFFFF) throw EIdInvalidServiceName(FormatEnglish(RSInvalidServiceName, {AServiceName}));
  return static_cast<TIdPort>(LPort);
}

std::vector<String> TIdStackBSDBase::WSGetServByPort(TIdPort APortNumber) {
  std::vector<String> LResult;
  servent LEntry{};
  servent* LFound = nullptr;
  char LBuf[1024];
  if (::getservbyport_r(htons(APortNumber), "tcp", &LEntry, LBuf, sizeof LBuf, &LFound) == 0 && LFound != nullptr) {
    LResult.push_back(Utf8ToString(LFound->s_name));
    for (char** LAlias = LFound->s_aliases; LAlias != nullptr && *LAlias != nullptr; ++LAlias) {
      LResult.push_back(Utf8ToString(*LAlias));
    }
  }
  return LResult;
}

void TIdStackBSDBase::SetBlocking(TIdStackSocketHandle ASocket, bool ABlocking) {
  CheckForSocketError(SockSetBlocking(ASocket, ABlocking));
}

bool TIdStackBSDBase::WouldBlock(int AResult) {
  return AResult == Id_SOCKET_ERROR && WSGetLastError() == Id_WSAEWOULDBLOCK;
}

// ---------------------------------------------------------------------------
// TIdStackUnix

TIdStackUnix::TIdStackUnix() {
  // Created under GSocketStackLock. The POSIX socket interface is linked
  // directly and needs no start-up, so the process-wide start is only
  // recorded.
  SocketLibraryStarted = true;
}

TIdStackUnix::~TIdStackUnix() = default;

TIdStackSocketHandle TIdStackUnix::Accept(TIdStackSocketHandle ASocket, String& VIP, TIdPort& VPort,
                                          TIdIPVersion& VIPVersion) {
  sockaddr_storage LAddr{};
  socklen_t LLen = sizeof LAddr;
  const int LSocket = SockAccept(ASocket, reinterpret_cast<sockaddr*>(&LAddr), &LLen);
  if (LSocket == Id_INVALID_SOCKET) return Id_INVALID_SOCKET;
  try {
    ReadSockAddr(LAddr, VIP, VPort, VIPVersion);
  } catch (...) {
    SockClose(LSocket);
    throw;
  }
  return LSocket;
}

void TIdStackUnix::Bind(TIdStackSocketHandle ASocket, const String& AIP, TIdPort APort, TIdIPVersion AIPVersion) {
  sockaddr_storage LAddr;
  const socklen_t LLen = FillSockAddr(LAddr, AIP, APort, AIPVersion, true);
  CheckForSocketError(SockBind(ASocket, reinterpret_cast<sockaddr*>(&LAddr), LLen));
}

void TIdStackUnix::Connect(TIdStackSocketHandle ASocket, const String& AIP, TIdPort APort, TIdIPVersion AIPVersion) {
  sockaddr_storage LAddr;
  const socklen_t LLen = FillSockAddr(LAddr, AIP, APort, AIPVersion, false);
  CheckForSocketError(SockConnect(ASocket, reinterpret_cast<sockaddr*>(&LAddr), LLen));
}

bool TIdStackUnix::StartConnect(TIdStackSocketHandle ASocket, const String& AIP, TIdPort APort,
                                TIdIPVersion AIPVersion) {
  sockaddr_storage LAddr;
  const socklen_t LLen = FillSockAddr(LAddr, AIP, APort, AIPVersion, false);
  return CheckForSocketError(SockConnectStart(ASocket, reinterpret_cast<sockaddr*>(&LAddr), LLen)) == 0;
}

void TIdStackUnix::WaitForConnect(TIdStackSocketHandle ASocket) { CheckForSocketError(SockConnectWait(ASocket)); }

void TIdStackUnix::Disconnect(TIdStackSocketHandle ASocket) {
  // shutdown() also aborts a connect that another thread is blocked in.
  ShutdownSocket(ASocket, SHUT_WR);
  CloseSocketHandle(ASocket);
}

void TIdStackUnix::GetPeerName(TIdStackSocketHandle ASocket, String& VIP, TIdPort& VPort, TIdIPVersion& VIPVersion) {
  sockaddr_storage LAddr{};
  socklen_t LLen = sizeof LAddr;
  CheckForSocketError(SockGetPeerName(ASocket, reinterpret_cast<sockaddr*>(&LAddr), &LLen));
  ReadSockAddr(LAddr, VIP, VPort, VIPVersion);
}

void TIdStackUnix::GetSocketName(TIdStackSocketHandle ASocket, String& VIP, TIdPort& VPort, TIdIPVersion& VIPVersion) {
  sockaddr_storage LAddr{};
  socklen_t LLen = sizeof LAddr;
  CheckForSocketError(SockGetName(ASocket, reinterpret_cast<sockaddr*>(&LAddr), &LLen));
  ReadSockAddr(LAddr, VIP, VPort, VIPVersion);
}

String TIdStackUnix::HostByAddress(const String& AAddress, TIdIPVersion AIPVersion) {
  sockaddr_storage LAddr;
  const socklen_t LLen = FillSockAddr(LAddr, AAddress, 0, AIPVersion, false);
  char LHost[NI_MAXHOST];
  int LRes;
  do {
    LRes = ::getnameinfo(reinterpret_cast<sockaddr*>(&LAddr), LLen, LHost, sizeof LHost, nullptr, 0, NI_NAMEREQD);
  } while (LRes == EAI_SYSTEM && errno == EINTR);
  if (LRes == EAI_SYSTEM) RaiseOSError(errno);
  if (LRes != 0) RaiseSocketError(AddrInfoErrorToSocketError(LRes));
  return Utf8ToString(LHost);
}

void TIdStackUnix::Listen(TIdStackSocketHandle ASocket, int ABackLog) {
  CheckForSocketError(SockListen(ASocket, ABackLog));
}

int TIdStackUnix::WSGetLastError() { return SocketLastError(); }

void TIdStackUnix::WSSetLastError(int AErr) { SetSocketLastError(AErr); }

void TIdStackUnix::GetSocketOption(TIdStackSocketHandle ASocket, int ALevel, int AOptName, int& VOptVal) {
  int LValue = 0;
  socklen_t LLen = sizeof LValue;
  CheckForSocketError(SockGetOpt(ASocket, ALevel, AOptName, &LValue, &LLen));
  VOptVal = LValue;
}

void TIdStackUnix::SetSocketOption(TIdStackSocketHandle ASocket, int ALevel, int AOptName, int AOptVal) {
  CheckForSocketError(SockSetOpt(ASocket, ALevel, AOptName, &AOptVal, sizeof AOptVal));
}

bool TIdStackUnix::SupportsIPv6() {
  const int LSocket = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (LSocket < 0) return false;
  ::close(LSocket);
  return true;
}

void TIdStackUnix::SetKeepAliveValues(TIdStackSocketHandle ASocket, bool AEnabled, int ATimeMS, int AInterval) {
  SetSocketOption(ASocket, SOL_SOCKET, SO_KEEPALIVE, AEnabled ? 1 : 0);
  if (!AEnabled) return;
  // The platform counts in whole seconds, at least 1.
  const int LIdle = ATimeMS < 1000 ? 1 : ATimeMS / 1000;
  const int LInterval = AInterval < 1000 ? 1 : AInterval / 1000;
  SetSocketOption(ASocket, IPPROTO_TCP, TCP_KEEPIDLE, LIdle);
  SetSocketOption(ASocket, IPPROTO_TCP, TCP_KEEPINTVL, LInterval);
}

void TIdStackUnix::AddLocalAddressesToList(std::vector<String>& VAddresses) {
  ifaddrs* LFirst = nullptr;
  if (::getifaddrs(&LFirst) != 0) {
    SetSocketLastErrorFromErrno();
    RaiseLastSocketError();
  }
  const TIfAddrsList LList(LFirst);
  // IPv4 addresses first, then IPv6; loopback addresses are not listed.
  for (const int LFamily : {AF_INET, AF_INET6}) {
    for (const ifaddrs* LEntry = LList.get(); LEntry != nullptr; LEntry = LEntry->ifa_next) {
      if (LEntry->ifa_addr == nullptr || LEntry->ifa_addr->sa_family != LFamily) continue;
      if ((LEntry->ifa_flags & IFF_LOOPBACK) != 0) continue;
      if (LFamily == AF_INET) {
        VAddresses.push_back(TranslateTInAddrToString(&reinterpret_cast<const sockaddr_in*>(LEntry->ifa_addr)->sin_addr,
                                                      TIdIPVersion::Id_IPv4));
      } else {
        VAddresses.push_back(TranslateTInAddrToString(
            &reinterpret_cast<const sockaddr_in6*>(LEntry->ifa_addr)->sin6_addr, TIdIPVersion::Id_IPv6));
      }
    }
  }
}

String TIdStackUnix::HostNameToAddress(const String& AHostName, TIdIPVersion AIPVersion) {
  const int LFamily = FamilyOf(AIPVersion);
  const std::string LName = StringToUtf8(AHostName);
  // A name with an embedded NUL would be looked up cut short: it names no host.
  if (LName.find('\0') != std::string::npos) RaiseSocketError(Id_WSAHOST_NOT_FOUND);
  addrinfo LHints{};
  LHints.ai_family = LFamily;
  LHints.ai_socktype = SOCK_STREAM;
  addrinfo* LFirst = nullptr;
  const int LRes = SockGetAddrInfo(LName.c_str(), nullptr, &LHints, &LFirst);
  const TAddrInfoList LResult(LFirst);
  if (LRes != 0) {
    if (LRes == EAI_SYSTEM) RaiseOSError(errno);
    RaiseSocketError(AddrInfoErrorToSocketError(LRes));
  }
  // The first entry of the family asked for; later entries are ignored.
  String LAddress;
  bool LFound = false;
  for (const addrinfo* LEntry = LResult.get(); LEntry != nullptr && !LFound; LEntry = LEntry->ai_next) {
    if (LEntry->ai_addr == nullptr || LEntry->ai_family != LFamily) continue;
    if (LFamily == AF_INET) {
      LAddress = TranslateTInAddrToString(&reinterpret_cast<const sockaddr_in*>(LEntry->ai_addr)->sin_addr,
                                          TIdIPVersion::Id_IPv4);
    } else {
      LAddress = TranslateTInAddrToString(&reinterpret_cast<const sockaddr_in6*>(LEntry->ai_addr)->sin6_addr,
                                          TIdIPVersion::Id_IPv6);
    }
    LFound = true;
  }
  if (!LFound) RaiseSocketError(Id_WSANO_DATA);
  return LAddress;
}

String TIdStackUnix::ReadLocalHostName() {
  char LName[256];
  if (::gethostname(LName, sizeof LName) != 0) {
    SetSocketLastErrorFromErrno();
    RaiseLastSocketError();
  }
  LName[sizeof LName - 1] = '\0';
  return Utf8ToString(LName);
}

void TIdStackUnix::CloseSocketHandle(TIdStackSocketHandle ASocket) { SockClose(ASocket); }

void TIdStackUnix::ShutdownSocket(TIdStackSocketHandle ASocket, int AHow) { SockShutdown(ASocket, AHow); }

// ---------------------------------------------------------------------------
// Socket lists

std::unique_ptr<TIdSocketList> TIdSocketList::CreateSocketList() { return std::make_unique<TIdSocketListUnix>(); }

bool TIdSocketList::Select(TIdSocketList* AReadList, TIdSocketList* AWriteList, TIdSocketList* AExceptList,
                           int ATimeout) {
  struct TEntry {
    TIdSocketList* List;
    short Events;
  };
  const TEntry LLists[3] = {
      {AReadList, kReadEvents}, {AWriteList, POLLOUT | POLLERR | POLLHUP}, {AExceptList, POLLPRI}};
  std::vector<pollfd> LFds;
  std::vector<std::size_t> LStarts;
  for (const TEntry& LEntry : LLists) {
    LStarts.push_back(LFds.size());
    if (LEntry.List == nullptr) continue;
    const int LCount = LEntry.List->Count();
    for (int i = 0; i < LCount; ++i) {
      LFds.push_back(pollfd{LEntry.List->Items(i), static_cast<short>(LEntry.Events & ~(POLLERR | POLLHUP)), 0});
    }
  }
  LStarts.push_back(LFds.size());
  if (LFds.empty()) return false;  // nothing to wait for: never block
  PollOrRaise(LFds, ATimeout);
  bool LAny = false;
  for (std::size_t l = 0; l < 3; ++l) {
    TIdSocketList* LList = LLists[l].List;
    if (LList == nullptr) continue;
    LList->Clear();
    for (std::size_t i = LStarts[l]; i < LStarts[l + 1]; ++i) {
      if ((LFds[i].revents & LLists[l].Events) != 0) {
        LList->Add(LFds[i].fd);
        LAny = true;
      }
    }
  }
  return LAny;
}

TIdStackSocketHandle TIdSocketListUnix::Items(int AIndex) const {
  std::lock_guard<std::mutex> LGuard(FLock);
  if (AIndex < 0 || static_cast<std::size_t>(AIndex) >= FFDSet.size()) throw EIdStackSetSizeExceeded(RSSetSizeExceeded);
  return FFDSet[static_cast<std::size_t>(AIndex)];
}

void TIdSocketListUnix::Add(TIdStackSocketHandle AHandle) {
  std::lock_guard<std::mutex> LGuard(FLock);
  if (FFDSet.size() >= static_cast<std::size_t>(kMaxSockets)) throw EIdStackSetSizeExceeded(RSSetSizeExceeded);
  FFDSet.push_back(AHandle);
}

std::unique_ptr<TIdSocketList> TIdSocketListUnix::Clone() const {
  auto LClone = std::make_unique<TIdSocketListUnix>();
  LClone->FFDSet = Snapshot();
  return LClone;
}

int TIdSocketListUnix::Count() const {
  std::lock_guard<std::mutex> LGuard(FLock);
  return static_cast<int>(FFDSet.size());
}

void TIdSocketListUnix::Remove(TIdStackSocketHandle AHandle) {
  std::lock_guard<std::mutex> LGuard(FLock);
  for (std::size_t i = 0; i < FFDSet.size(); ++i) {
    if (FFDSet[i] == AHandle) {
      FFDSet[i] = FFDSet.back();
      FFDSet.pop_back();
      return;
    }
  }
}

void TIdSocketListUnix::Clear() {
  std::lock_guard<std::mutex> LGuard(FLock);
  FFDSet.clear();
}

bool TIdSocketListUnix::ContainsSocket(TIdStackSocketHandle AHandle) const {
  std::lock_guard<std::mutex> LGuard(FLock);
  for (const TIdStackSocketHandle LHandle : FFDSet) {
    if (LHandle == AHandle) return true;
  }
  return false;
}

std::vector<TIdStackSocketHandle> TIdSocketListUnix::Snapshot() const {
  std::lock_guard<std::mutex> LGuard(FLock);
  return FFDSet;
}

void TIdSocketListUnix::Assign(const std::vector<TIdStackSocketHandle>& AHandles) {
  if (AHandles.size() > static_cast<std::size_t>(kMaxSockets)) throw EIdStackSetSizeExceeded(RSSetSizeExceeded);
  std::lock_guard<std::mutex> LGuard(FLock);
  FFDSet = AHandles;
}

bool TIdSocketListUnix::SelectRead(int ATimeout) {
  std::unique_ptr<TIdSocketList> LUnused;
  return SelectReadList(LUnused, ATimeout);
}

bool TIdSocketListUnix::SelectReadList(std::unique_ptr<TIdSocketList>& VSocketList, int ATimeout) {
  const std::vector<TIdStackSocketHandle> LSockets = Snapshot();
  // An empty set has nothing that could become readable: answer at once
  // rather than wait (possibly without limit) for nothing.
  if (LSockets.empty()) return false;
  std::vector<pollfd> LFds;
  LFds.reserve(LSockets.size());
  for (const TIdStackSocketHandle LSocket : LSockets) LFds.push_back(pollfd{LSocket, POLLIN | POLLRDHUP, 0});
  if (PollOrRaise(LFds, ATimeout) == 0) return false;
  bool LAny = false;
  for (const pollfd& LFd : LFds) LAny = LAny || (LFd.revents & kReadEvents) != 0;
  if (!LAny) return false;
  if (VSocketList == nullptr) VSocketList = CreateSocketList();
  VSocketList->Clear();
  for (const pollfd& LFd : LFds) {
    if ((LFd.revents & kReadEvents) != 0) VSocketList->Add(LFd.fd);
  }
  return true;
}

// ---------------------------------------------------------------------------
// TIdIPAddress

std::unique_ptr<TIdIPAddress> TIdIPAddress::MakeAddressObject(StringView AIP) {
  std::unique_ptr<TIdIPAddress> LResult = MakeAddressObject(AIP, TIdIPVersion::Id_IPv6);
  if (LResult == nullptr) LResult = MakeAddressObject(AIP, TIdIPVersion::Id_IPv4);
  return LResult;
}

std::unique_ptr<TIdIPAddress> TIdIPAddress::MakeAddressObject(StringView AIP, TIdIPVersion AIPVersion) {
  switch (AIPVersion) {
    case TIdIPVersion::Id_IPv4: {
      if (!vextor::IsIP(AIP)) return nullptr;
      String LText(AIP);
      std::uint32_t LValue = 0;
      for (int i = 0; i < 4; ++i) {
        LValue = LValue << 8 | static_cast<std::uint32_t>(TrimStrToIntDef(TakeToken(LText, u"."), 0) & 0xFF);
      }
      auto LAddress = std::make_unique<TIdIPAddress>();
      LAddress->FAddrType = TIdIPVersion::Id_IPv4;
      LAddress->FIPv4 = LValue;
      return LAddress;
    }
    case TIdIPVersion::Id_IPv6: {
      if (CanonicalIPv6Text(AIP).empty()) return nullptr;
      auto LAddress = std::make_unique<TIdIPAddress>();
      LAddress->FAddrType = TIdIPVersion::Id_IPv6;
      LAddress->FIPv6 = ParseIPv6Address(AIP);
      return LAddress;
    }
  }
  return nullptr;
}

int TIdIPAddress::CompareAddress(StringView AIP, bool& VErr) const {
  VErr = true;
  const std::unique_ptr<TIdIPAddress> LOther = MakeAddressObject(AIP, FAddrType);
  if (LOther == nullptr) return 0;
  VErr = false;
  if (FAddrType == TIdIPVersion::Id_IPv4) {
    return FIPv4 < LOther->FIPv4 ? -1 : (FIPv4 > LOther->FIPv4 ? 1 : 0);
  }
  for (std::size_t i = 0; i < FIPv6.size(); ++i) {
    if (FIPv6[i] != LOther->FIPv6[i]) return FIPv6[i] < LOther->FIPv6[i] ? -1 : 1;
  }
  return 0;
}

TIdOctets TIdIPAddress::HToNBytes() const {
  TIdOctets LResult;
  if (FAddrType == TIdIPVersion::Id_IPv4) {
    for (int LShift = 24; LShift >= 0; LShift -= 8) LResult.push_back(static_cast<std::uint8_t>(FIPv4 >> LShift));
  } else {
    for (const std::uint16_t LGroup : FIPv6) {
      LResult.push_back(static_cast<std::uint8_t>(LGroup >> 8));
      LResult.push_back(static_cast<std::uint8_t>(LGroup & 0xFF));
    }
  }
  return LResult;
}

String TIdIPAddress::IPv4AsString() const {
  String LResult;
  for (int LShift = 24; LShift >= 0; LShift -= 8) {
    if (LShift != 24) LResult.push_back(u'.');
    AppendDecimal(LResult, (FIPv4 >> LShift) & 0xFF);
  }
  return LResult;
}

String TIdIPAddress::IPv6AsString() const {
  String LResult;
  for (std::size_t i = 0; i < FIPv6.size(); ++i) {
    if (i > 0) LResult.push_back(u':');
    AppendHex(LResult, FIPv6[i], 4);
  }
  return LResult;
}

String TIdIPAddress::IPAsString() const { return FAddrType == TIdIPVersion::Id_IPv4 ? IPv4AsString() : IPv6AsString(); }

}  // namespace vextor
