/*
 * Implements the socket layer on POSIX calls: a use-counted shared stack object, name resolution,
 * conversion between address text and platform addresses, socket calls that turn failures into
 * exceptions, and socket lists that wait with poll. The first TIdStackUsage creates the stack
 * through the registered factory and the last one destroys it, so the pointer from GStack() is
 * usable only in between. TIdStack holds the general logic and relies on TIdStackBSDBase and
 * TIdStackUnix for the platform calls. A failing call leaves its number in the last socket error,
 * which the check that follows reads and raises, so nothing that could change that number may come
 * between the two.
 */
#include "net/stack.h"

#include <arpa/inet.h>
#include <endian.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "errors/messages.h"
#include "platform/format.h"
#include "text/utils.h"

namespace vextor {

namespace {

// Guards the shared stack instance, its user count and the stack class.
std::mutex GSocketStackLock;

// The default factory. IncUsage calls it with GSocketStackLock held.
std::unique_ptr<TIdStack> CreateUnixStack() { return std::make_unique<TIdStackUnix>(); }

// Guarded by GSocketStackLock. GSocketStackOwner owns the shared stack;
// GSocketStack is the same object for GStack(), which reads it without the
// lock, hence atomic.
std::unique_ptr<TIdStack> GSocketStackOwner;
std::atomic<TIdStack*> GSocketStack{nullptr};
// The shared stack exists while this count is above 0; it is created on the step from 0 to 1 and
// destroyed on the step back.
int GSocketStackUsers = 0;
TIdStackClass GSocketStackClass = &CreateUnixStack;
bool SocketLibraryStarted = false;

// The one place that picks the exception class for a socket error number.
[[noreturn]] void ThrowSocketError(int AErr, const String& AMsg) {
  // A descriptor that is not an open socket gets its own class, so that a caller can tell a socket
  // closed under it from a network failure.
  if (AErr == Id_WSAENOTSOCK) throw EIdNotASocket(AErr, AMsg);
  throw EIdSocketError(AErr, AMsg);
}

// For the free functions, which have no stack object to ask. The number is read before the message
// is built, because building text could change it.
[[noreturn]] void ThrowLastSocketError() {
  const int err = SocketLastError();
  ThrowSocketError(err, WSTranslateSocketErrorMsg(err));
}

// The bytes of ABuffer from AOffset, at most ASize of them (ASize < 0: to
// the end); none for an offset outside the buffer.
std::size_t RangeCount(const TIdOctets& ABuffer, int AOffset, int ASize) {
  // An empty buffer ends here too, since offset 0 is already outside it.
  if (AOffset < 0 || static_cast<std::size_t>(AOffset) >= ABuffer.size()) return 0;
  const std::size_t count = ABuffer.size() - static_cast<std::size_t>(AOffset);
  // With 10 bytes and offset 4, count is 6: ASize -1 gives 6, 3 gives 3 and 20 gives 6. The sign
  // is tested before the cast, because a negative ASize would turn into a huge unsigned number.
  return ASize >= 0 && static_cast<std::size_t>(ASize) < count ? static_cast<std::size_t>(ASize) : count;
}

[[noreturn]] void ThrowIPVersionUnsupported() { throw EIdIPVersionUnsupported(RSIPVersionUnsupported); }

int FamilyOf(TIdIPVersion AIPVersion) {
  switch (AIPVersion) {
    case TIdIPVersion::Id_IPv4: return AF_INET;
    case TIdIPVersion::Id_IPv6: return AF_INET6;
  }
  // Reached only by a value that is neither enumerator, which a cast can produce.
  ThrowIPVersionUnsupported();
}

// Address text, port and version of a platform socket address.
void ReadSockAddr(const sockaddr_storage& AAddr, String& VIP, TIdPort& VPort, TIdIPVersion& VIPVersion) {
  // The family field is common to both address structures, so it can be read before choosing which
  // one the storage holds.
  if (AAddr.ss_family == AF_INET) {
    const auto* addr = reinterpret_cast<const sockaddr_in*>(&AAddr);
    VIP = TIdStack::TranslateTInAddrToString(&addr->sin_addr, TIdIPVersion::Id_IPv4);
    VPort = ntohs(addr->sin_port);
    VIPVersion = TIdIPVersion::Id_IPv4;
  } else if (AAddr.ss_family == AF_INET6) {
    const auto* addr = reinterpret_cast<const sockaddr_in6*>(&AAddr);
    VIP = TIdStack::TranslateTInAddrToString(&addr->sin6_addr, TIdIPVersion::Id_IPv6);
    VPort = ntohs(addr->sin6_port);
    VIPVersion = TIdIPVersion::Id_IPv6;
  } else {
    // The callers zero the storage first, so an address that the platform did not fill in has
    // family 0 and is refused here instead of being read as an address.
    ThrowIPVersionUnsupported();
  }
}

void AppendDecimal(String& VOut, unsigned AValue) { VOut += UIntToStr(AValue); }

void AppendHex(String& VOut, unsigned AValue, int AMinDigits) { VOut += IntToHex(AValue, AMinDigits); }

// The most bytes one receive or send call moves: its count is an int.
constexpr std::size_t kMaxCallBytes = 0x7FFFFFFF;
// Room for the strings of one service database entry.
constexpr std::size_t kServEntryBufferSize = 1024;
// Room for the host name and its terminator.
constexpr std::size_t kHostNameBufferSize = 256;

// Results of getaddrinfo and getifaddrs, freed by their own functions.
struct TAddrInfoFree {
  // unique_ptr skips its deleter for null. LookUp depends on this, as it wraps the list before it
  // knows whether the query succeeded.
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
  // poll takes -1 as no limit, so every negative timeout, including the default -2 of the socket
  // handle, is mapped to it.
  const int res = SockPoll(AFds.data(), AFds.size(), ATimeout < 0 ? -1 : ATimeout);
  if (res < 0) ThrowLastSocketError();
  // poll does not fail for a closed descriptor: it counts it as ready and marks it POLLNVAL.
  // Without this loop the callers, which test other event bits, would take a closed socket for one
  // with nothing to report.
  for (const pollfd& fd : AFds) {
    if ((fd.revents & POLLNVAL) != 0) {
      // Setting the error number first lets the common path raise it, here as EIdNotASocket.
      SetSocketLastError(Id_WSAENOTSOCK);
      ThrowLastSocketError();
    }
  }
  // The number of descriptors with events; 0 means the time ran out.
  return res;
}

}  // namespace

// Fills VAddr for the given version and returns the length of the structure actually used, which
// the platform call needs beside the pointer. AIP must be address text, as no name is resolved
// here. Bind is the caller that sets AAllowAny.
socklen_t FillSockAddr(sockaddr_storage& VAddr, const String& AIP, TIdPort APort, TIdIPVersion AIPVersion,
                       bool AAllowAny) {
  // Clears the fields not set below, such as the IPv6 flow and scope, and makes the address the
  // wildcard when its conversion is skipped.
  std::memset(&VAddr, 0, sizeof VAddr);
  switch (AIPVersion) {
    case TIdIPVersion::Id_IPv4: {
      auto* addr = reinterpret_cast<sockaddr_in*>(&VAddr);
      addr->sin_family = AF_INET;
      addr->sin_port = htons(APort);
      if (!(AAllowAny && AIP.empty())) TIdStack::TranslateStringToTInAddr(AIP, &addr->sin_addr, AIPVersion);
      return sizeof(sockaddr_in);
    }
    case TIdIPVersion::Id_IPv6: {
      auto* addr = reinterpret_cast<sockaddr_in6*>(&VAddr);
      addr->sin6_family = AF_INET6;
      addr->sin6_port = htons(APort);
      if (!(AAllowAny && AIP.empty())) TIdStack::TranslateStringToTInAddr(AIP, &addr->sin6_addr, AIPVersion);
      return sizeof(sockaddr_in6);
    }
  }
  ThrowIPVersionUnsupported();
}

// ---------------------------------------------------------------------------
// Shared instance

bool IsConnectionLoss(int AErr) {
  // True for the errors that end an established connection. A refused or timed out connect, or a
  // call that would block, does not count.
  return AErr == Id_WSAECONNABORTED || AErr == Id_WSAECONNRESET || AErr == Id_WSAESHUTDOWN;
}

// Null while nobody holds a use. The atomic load does not keep the object alive, so the caller
// must hold a TIdStackUsage for as long as it works with the pointer.
TIdStack* GStack() { return GSocketStack.load(); }

// Takes effect the next time the use count leaves 0; a stack already in use stays. A null class
// makes that next IncUsage raise.
void SetStackClass(TIdStackClass AClass) {
  std::lock_guard<std::mutex> guard(GSocketStackLock);
  GSocketStackClass = AClass;
}

TIdStackClass StackClass() {
  std::lock_guard<std::mutex> guard(GSocketStackLock);
  return GSocketStackClass;
}

// When IncUsage raises, the object is not constructed and its destructor does not run, so the
// count stays balanced.
TIdStackUsage::TIdStackUsage() { TIdStack::IncUsage(); }
TIdStackUsage::~TIdStackUsage() { TIdStack::DecUsage(); }

void TIdStack::IncUsage() {
  std::lock_guard<std::mutex> guard(GSocketStackLock);
  if (GSocketStackUsers == 0) {
    // Pointer and count change together under the lock, so a stack without users means that this
    // invariant was broken.
    if (GSocketStack.load() != nullptr) throw EIdException(RSStackAlreadyCreated);
    if (GSocketStackClass == nullptr) throw EIdException(RSStackClassUndefined);
    // The lock is held and is not recursive: a factory or stack constructor that takes a use, or
    // asks for UsageCount or StackClass, would block forever. If the factory raises, the count is
    // still 0 and the next user tries again.
    GSocketStackOwner = GSocketStackClass();
    GSocketStack.store(GSocketStackOwner.get());
  }
  ++GSocketStackUsers;
}

void TIdStack::DecUsage() {
  std::lock_guard<std::mutex> guard(GSocketStackLock);
  // A surplus call is ignored, so the count cannot become negative and upset the next IncUsage.
  if (GSocketStackUsers <= 0) return;
  if (--GSocketStackUsers == 0) {
    // Cleared before the object is destroyed, so that GStack() gives null rather than a pointer to
    // a stack being torn down.
    GSocketStack.store(nullptr);
    GSocketStackOwner.reset();
  }
}

int TIdStack::UsageCount() {
  std::lock_guard<std::mutex> guard(GSocketStackLock);
  return GSocketStackUsers;
}

// ---------------------------------------------------------------------------
// TIdStack

TIdStack::TIdStack() = default;
TIdStack::~TIdStack() = default;

String TIdStack::HostName() { return ReadLocalHostName(); }

// The first entry of a freshly read list, or an empty string when there is none. With the Unix
// list this is an IPv4 address if the host has one outside loopback.
String TIdStack::LocalAddress() {
  const std::vector<String>& list = LocalAddresses();
  return list.empty() ? String() : list.front();
}

// Reads the addresses anew on each call into a member and returns a reference to it. The next
// call, also one through LocalAddress, replaces the content, so copy what must be kept.
const std::vector<String>& TIdStack::LocalAddresses() {
  FLocalAddresses.clear();
  AddLocalAddressesToList(FLocalAddresses);
  return FLocalAddresses;
}

namespace {

// The names SetKnownHostAddresses gave, by lower-case name.
struct TKnownHosts {
  std::mutex Lock;
  std::map<String, std::vector<TIdResolvedAddress>> Names;
};

// A local static is built on first use, in a way that is safe between threads, so the table is
// also ready for code that runs during static initialisation.
TKnownHosts& KnownHosts() {
  static TKnownHosts hosts;
  return hosts;
}

// The known addresses of AHost, or none.
std::vector<TIdResolvedAddress> KnownAddressesOf(const String& AHost) {
  // Returns a copy, so the caller can walk the addresses after the lock is released while another
  // thread replaces them.
  TKnownHosts& hosts = KnownHosts();
  const std::lock_guard<std::mutex> guard(hosts.Lock);
  const auto found = hosts.Names.find(LowerCaseAscii(AHost));
  return found != hosts.Names.end() ? found->second : std::vector<TIdResolvedAddress>{};
}

// Whether AHost is AName or a name below it, in any case and with or
// without a final dot: the special names of RFC 6761.
bool IsNameOrBelow(const String& AHost, StringView AName) {
  // "Foo.LocalHost." becomes "foo.localhost", which ends in "localhost" with a dot before it and
  // matches. "mylocalhost" has a "y" there and does not.
  String name = LowerCaseAscii(AHost);
  if (!name.empty() && name.back() == u'.') name.pop_back();
  // The view points into name, so it must be taken after the final dot is removed.
  const StringView view = name;
  return view == AName ||
         (view.size() > AName.size() && view.ends_with(AName) && view[view.size() - AName.size() - 1] == u'.');
}

// RFC 6761 section 6.3: "localhost" and the names below it are the loopback
// host, whatever a resolver would say.
bool IsLocalhostName(const String& AHost) { return IsNameOrBelow(AHost, u"localhost"); }

// RFC 6761 section 6.4: "invalid" and the names below it never exist; the
// answer is "not found" at once, without asking a resolver.
void CheckNotInvalidName(const String& AHost) {
  if (IsNameOrBelow(AHost, u"invalid")) {
    ThrowSocketError(Id_WSAHOST_NOT_FOUND, WSTranslateSocketErrorMsg(Id_WSAHOST_NOT_FOUND));
  }
}

// Spelled as TranslateTInAddrToString writes it, with eight groups and no "::".
const TIdResolvedAddress kLoopbackIPv6{u"0:0:0:0:0:0:0:1", TIdIPVersion::Id_IPv6};
const TIdResolvedAddress kLoopbackIPv4{u"127.0.0.1", TIdIPVersion::Id_IPv4};

}  // namespace

// Replaces whatever was known for the name; an empty list removes the entry. The name is stored in
// lower case, to match the lookup in KnownAddressesOf.
void SetKnownHostAddresses(const String& AName, std::vector<String> AAddresses) {
  std::vector<TIdResolvedAddress> addresses;
  for (const String& address : AAddresses) {
    // Text with a canonical IPv6 form is stored in that form. Anything else is taken as IPv4
    // unchecked, so the caller must pass addresses, not names. The list is built before the lock
    // is taken, to hold the lock briefly.
    const String canonical = CanonicalIPv6Text(address);
    if (!canonical.empty()) {
      addresses.push_back({canonical, TIdIPVersion::Id_IPv6});
    } else {
      addresses.push_back({address, TIdIPVersion::Id_IPv4});
    }
  }
  TKnownHosts& hosts = KnownHosts();
  const std::lock_guard<std::mutex> guard(hosts.Lock);
  if (addresses.empty()) {
    hosts.Names.erase(LowerCaseAscii(AName));
  } else {
    hosts.Names[LowerCaseAscii(AName)] = std::move(addresses);
  }
}

// Finds one address of the wanted version. Known names come first, then the answers that need no
// resolver (literals and localhost), then the refusal of "invalid" names, and last the platform
// lookup.
String TIdStack::ResolveHost(const String& AHost, TIdIPVersion AIPVersion) {
  if (AIPVersion == TIdIPVersion::Id_IPv4 || AIPVersion == TIdIPVersion::Id_IPv6) {
    for (const TIdResolvedAddress& known : KnownAddressesOf(AHost)) {
      // A name known only in the other version does not stop here; it goes on to the steps below.
      if (known.IPVersion == AIPVersion) return known.IP;
    }
  }
  switch (AIPVersion) {
    case TIdIPVersion::Id_IPv4:
      if (IsLocalhostName(AHost)) return kLoopbackIPv4.IP;
      if (vextor::IsIP(AHost)) return AHost;
      CheckNotInvalidName(AHost);
      return HostNameToAddress(AHost, AIPVersion);
    case TIdIPVersion::Id_IPv6: {
      String canonical = CanonicalIPv6Text(AHost);
      // An IPv6 literal is answered in canonical text, so different spellings of one address give
      // the same result.
      if (!canonical.empty()) return canonical;
      if (IsLocalhostName(AHost)) return kLoopbackIPv6.IP;
      CheckNotInvalidName(AHost);
      return HostNameToAddress(AHost, AIPVersion);
    }
  }
  ThrowIPVersionUnsupported();
}

// Finds the addresses of both versions. Unlike ResolveHost it tests literals and localhost before
// the known names, so an entry for "localhost" in that table has no effect here.
std::vector<TIdResolvedAddress> TIdStack::ResolveAddresses(const String& AHost) {
  if (vextor::IsIP(AHost)) return {{AHost, TIdIPVersion::Id_IPv4}};
  const String canonical = CanonicalIPv6Text(AHost);
  if (!canonical.empty()) return {{canonical, TIdIPVersion::Id_IPv6}};
  // IPv6 comes first, so a caller that tries the addresses in order tries it before IPv4.
  if (IsLocalhostName(AHost)) return {kLoopbackIPv6, kLoopbackIPv4};
  std::vector<TIdResolvedAddress> known = KnownAddressesOf(AHost);
  if (!known.empty()) return known;
  CheckNotInvalidName(AHost);
  std::vector<TIdResolvedAddress> result;
  for (TIdResolvedAddress& address : HostNameToAddresses(AHost)) {
    // Drops repeated addresses but keeps the first of each, so the order in which the lookup gave
    // them is preserved.
    if (std::find(result.begin(), result.end(), address) == result.end()) result.push_back(std::move(address));
  }
  return result;
}

// Asks once per version and so yields at most one address of each, IPv6 first. TIdStackUnix has
// its own form that gets them all with one query.
std::vector<TIdResolvedAddress> TIdStack::HostNameToAddresses(const String& AHostName) {
  std::vector<TIdResolvedAddress> result;
  std::exception_ptr failure;
  for (const TIdIPVersion version : {TIdIPVersion::Id_IPv6, TIdIPVersion::Id_IPv4}) {
    try {
      result.push_back({HostNameToAddress(AHostName, version), version});
    } catch (const EIdException&) {
      // A host often has addresses of one version only, so a single failure is just remembered.
      // Exceptions of types not derived from EIdException pass through at once.
      failure = std::current_exception();
    }
  }
  // Raised only when both versions failed; it is then the IPv4 failure, the later of the two.
  if (result.empty() && failure != nullptr) std::rethrow_exception(failure);
  return result;
}

// The qualifier picks the free function; without it the member would call itself without end.
bool TIdStack::IsIP(StringView AIP) const { return vextor::IsIP(AIP); }

// On a little-endian host 0x1234 becomes 0x3412; on a big-endian host the value stays.
std::uint16_t TIdStack::HostToNetwork(std::uint16_t AValue) { return htobe16(AValue); }
std::uint32_t TIdStack::HostToNetwork(std::uint32_t AValue) { return htobe32(AValue); }
std::uint64_t TIdStack::HostToNetwork(std::uint64_t AValue) { return htobe64(AValue); }
// Swaps the bytes inside each group and leaves the groups in place, as they already run from most
// to least significant.
TIdIPv6Address TIdStack::HostToNetwork(const TIdIPv6Address& AValue) {
  TIdIPv6Address result;
  for (std::size_t i = 0; i < result.size(); ++i) result[i] = htobe16(AValue[i]);
  return result;
}
std::uint16_t TIdStack::NetworkToHost(std::uint16_t AValue) { return be16toh(AValue); }
std::uint32_t TIdStack::NetworkToHost(std::uint32_t AValue) { return be32toh(AValue); }
std::uint64_t TIdStack::NetworkToHost(std::uint64_t AValue) { return be64toh(AValue); }
TIdIPv6Address TIdStack::NetworkToHost(const TIdIPv6Address& AValue) {
  TIdIPv6Address result;
  for (std::size_t i = 0; i < result.size(); ++i) result[i] = be16toh(AValue[i]);
  return result;
}

String TIdStack::WSTranslateSocketErrorMsg(int AErr) { return vextor::WSTranslateSocketErrorMsg(AErr); }

void TIdStack::RaiseSocketError(int AErr) { ThrowSocketError(AErr, WSTranslateSocketErrorMsg(AErr)); }

void TIdStack::RaiseLastSocketError() {
  // Read first, before anything else can change the last error.
  const int err = WSGetLastError();
  RaiseSocketError(err);
}

// Hands a good result through, so that a platform call can be wrapped directly. It must follow
// that call at once, since the reason is taken from the last error.
int TIdStack::CheckForSocketError(int AResult) {
  if (AResult == Id_SOCKET_ERROR) RaiseLastSocketError();
  return AResult;
}

// As above, but an error listed in AIgnore is returned as its own number, not as -1. With
// Id_WSAEWOULDBLOCK in the list the caller gets Id_WSAEWOULDBLOCK back and must not take it for a
// byte count.
int TIdStack::CheckForSocketError(int AResult, std::initializer_list<int> AIgnore) {
  if (AResult != Id_SOCKET_ERROR) return AResult;
  const int err = WSGetLastError();
  for (const int ignore : AIgnore) {
    if (err == ignore) return err;
  }
  RaiseSocketError(err);
}

// Offers the whole buffer and does not resize it; the result says how many bytes at its start are
// new. Pass a buffer with room, because a result of 0 otherwise cannot be told from the end of
// data.
int TIdStack::Receive(TIdStackSocketHandle ASocket, TIdOctets& VBuffer) {
  const int length = static_cast<int>(std::min(VBuffer.size(), kMaxCallBytes));
  return Receive(ASocket, VBuffer.data(), length);
}

int TIdStack::Send(TIdStackSocketHandle ASocket, const TIdOctets& ABuffer, int AOffset, int ASize) {
  const std::size_t count = RangeCount(ABuffer, AOffset, ASize);
  // Nothing to send is not an error, and the socket is not touched.
  if (count == 0) return 0;
  // Limits one call to what an int can count. A larger range is sent in part, and the result tells
  // the caller where to go on.
  const int length = static_cast<int>(std::min(count, kMaxCallBytes));
  return Send(ASocket, ABuffer.data() + AOffset, length);
}

// The Internet checksum: the complement of the one's complement sum of big-endian 16-bit words.
// Bytes 01 02 03 give 0x0102 + 0x0300 = 0x0402 and the result 0xFBFD; no data gives 0xFFFF. The
// 32-bit sum holds 65537 words of any value, so up to 131074 bytes cannot overflow it.
std::uint16_t TIdStack::CalcCheckSum(const TIdOctets& AData) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 1 < AData.size(); i += 2) sum += static_cast<std::uint32_t>(AData[i] << 8 | AData[i + 1]);
  // An odd last byte is the high half of a word whose low half is 0. The loop after it folds the
  // carries back in: 0x10001 becomes 0x0002.
  if (i < AData.size()) sum += static_cast<std::uint32_t>(AData[i] << 8);
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

// Writes the address in network order: 4 bytes for IPv4, 16 for IPv6. VInAddr must have that much
// room but needs no alignment, as the bytes are copied.
void TIdStack::TranslateStringToTInAddr(StringView AIP, void* VInAddr, TIdIPVersion AIPVersion) {
  switch (AIPVersion) {
    case TIdIPVersion::Id_IPv4: {
      String text(AIP);
      std::uint8_t bytes[4];
      for (std::uint8_t& byte : bytes) {
        byte = static_cast<std::uint8_t>(TrimStrToInt(TakeToken(text, u".")) & 0xFF);
      }
      std::memcpy(VInAddr, bytes, 4);
      return;
    }
    case TIdIPVersion::Id_IPv6: {
      const TIdIPv6Address groups = ParseIPv6Address(AIP);
      std::uint8_t bytes[16];
      for (std::size_t i = 0; i < 8; ++i) {
        // Splitting by shifts gives the same bytes on every host: group 0x2001 becomes 0x20, 0x01.
        bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
      }
      std::memcpy(VInAddr, bytes, 16);
      return;
    }
  }
  ThrowIPVersionUnsupported();
}

// The reverse of TranslateStringToTInAddr. IPv6 is written as eight groups without leading zeros
// and without "::", so the loopback address reads 0:0:0:0:0:0:0:1.
String TIdStack::TranslateTInAddrToString(const void* AInAddr, TIdIPVersion AIPVersion) {
  String result;
  switch (AIPVersion) {
    case TIdIPVersion::Id_IPv4: {
      std::uint8_t bytes[4];
      std::memcpy(bytes, AInAddr, 4);
      for (int i = 0; i < 4; ++i) {
        if (i > 0) result.push_back(u'.');
        AppendDecimal(result, bytes[i]);
      }
      return result;
    }
    case TIdIPVersion::Id_IPv6: {
      std::uint8_t bytes[16];
      std::memcpy(bytes, AInAddr, 16);
      for (int i = 0; i < 8; ++i) {
        if (i > 0) result.push_back(u':');
        AppendHex(result, static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]), 1);
      }
      return result;
    }
  }
  ThrowIPVersionUnsupported();
}

// ---------------------------------------------------------------------------
// TIdStackBSDBase

int TIdStackBSDBase::Receive(TIdStackSocketHandle ASocket, std::uint8_t* VBuffer, int ALength) {
  // A negative length becomes 0, because the cast would otherwise turn it into a huge count.
  const ssize_t res = SockRecv(ASocket, VBuffer, ALength < 0 ? 0 : static_cast<std::size_t>(ALength));
  return CheckForSocketError(static_cast<int>(res));
}

int TIdStackBSDBase::Send(TIdStackSocketHandle ASocket, const std::uint8_t* ABuffer, int ALength) {
  // Returns before the socket is used, so an empty send does not reveal a closed connection.
  if (ALength <= 0) return 0;
  const ssize_t res = SockSend(ASocket, ABuffer, static_cast<std::size_t>(ALength));
  return CheckForSocketError(static_cast<int>(res));
}

// Receives one datagram with its sender. VBuffer keeps its size, and what does not fit in it is
// lost, as usual for datagrams.
int TIdStackBSDBase::ReceiveFrom(TIdStackSocketHandle ASocket, TIdOctets& VBuffer, String& VIP, TIdPort& VPort,
                                 TIdIPVersion& VIPVersion) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const ssize_t res =
      SockRecvFrom(ASocket, VBuffer.data(), VBuffer.size(), 0, reinterpret_cast<sockaddr*>(&addr), &len);
  // Checked before the sender is read, since the platform fills in the address only on success.
  const int count = CheckForSocketError(static_cast<int>(res));
  ReadSockAddr(addr, VIP, VPort, VIPVersion);
  return count;
}

int TIdStackBSDBase::SendTo(TIdStackSocketHandle ASocket, const TIdOctets& ABuffer, int AOffset, int ASize,
                            const String& AIP, TIdPort APort, TIdIPVersion AIPVersion) {
  const std::size_t count = RangeCount(ABuffer, AOffset, ASize);
  sockaddr_storage addr;
  const socklen_t len = FillSockAddr(addr, AIP, APort, AIPVersion, false);
  // The offset may lie outside the buffer when count is 0, so no pointer is formed from it. Unlike
  // Send, this still makes the call, because an empty datagram is a valid message.
  const std::uint8_t* data = count == 0 ? nullptr : ABuffer.data() + AOffset;
  const ssize_t res = SockSendTo(ASocket, data, count, 0, reinterpret_cast<sockaddr*>(&addr), len);
  if (res < 0) {
    // A datagram above the platform's limit gets its own exception class, since repeating the same
    // send cannot help.
    if (WSGetLastError() == Id_WSAEMSGSIZE) throw EIdPackageSizeTooBig(RSPackageSizeTooBig);
    RaiseLastSocketError();
  }
  // A datagram cannot be continued by a second call, so a short send is a failure here and not a
  // partial success as in Send.
  if (static_cast<std::size_t>(res) < count) throw EIdNotAllBytesSent(RSNotAllBytesSent);
  return static_cast<int>(res);
}

TIdStackSocketHandle TIdStackBSDBase::NewSocketHandle(int ASocketType, int AProtocol, TIdIPVersion AIPVersion,
                                                      bool AOverlapped) {
  (void)AOverlapped;  // every socket here can be used for overlapped work
  // An unsupported version raises here, before a socket exists. The descriptor returned below
  // belongs to the caller, who must close it.
  const int family = FamilyOf(AIPVersion);
  const int socketHandle = SockSocket(family, ASocketType, AProtocol);
  if (socketHandle == Id_INVALID_SOCKET) RaiseLastSocketError();
  return socketHandle;
}

void TIdStackBSDBase::SetMulticastTTL(TIdStackSocketHandle ASocket, std::uint8_t AValue, TIdIPVersion AIPVersion) {
  if (AIPVersion == TIdIPVersion::Id_IPv4) {
    const unsigned char value = AValue;
    CheckForSocketError(SockSetOpt(ASocket, IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof value));
  } else {
    // The IPv6 option takes an int, where the IPv4 one is given a single byte; passing a byte here
    // would be refused as too short.
    const int value = AValue;
    CheckForSocketError(SockSetOpt(ASocket, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &value, sizeof value));
  }
}

void TIdStackBSDBase::SetLoopBack(TIdStackSocketHandle ASocket, bool AValue, TIdIPVersion AIPVersion) {
  if (AIPVersion == TIdIPVersion::Id_IPv4) {
    const unsigned char value = AValue ? 1 : 0;
    CheckForSocketError(SockSetOpt(ASocket, IPPROTO_IP, IP_MULTICAST_LOOP, &value, sizeof value));
  } else {
    // As for the hop limit, the IPv6 option needs a full integer.
    const unsigned value = AValue ? 1 : 0;
    CheckForSocketError(SockSetOpt(ASocket, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &value, sizeof value));
  }
}

// Shared by joining and leaving, so that both build the request alike; the platform finds the
// membership to drop by these same values.
void TIdStackBSDBase::SetMembership(TIdStackSocketHandle ASocket, const String& AGroupIP, const String& ALocalIP,
                                    TIdIPVersion AIPVersion, bool AAdd) {
  if (AIPVersion == TIdIPVersion::Id_IPv4) {
    ip_mreq req{};
    TranslateStringToTInAddr(AGroupIP, &req.imr_multiaddr, AIPVersion);
    // Without a local address the interface stays zero, which lets the platform choose it.
    if (!ALocalIP.empty()) TranslateStringToTInAddr(ALocalIP, &req.imr_interface, AIPVersion);
    CheckForSocketError(
        SockSetOpt(ASocket, IPPROTO_IP, AAdd ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &req, sizeof req));
  } else {
    // IPv6 names the interface by index, not by address. ALocalIP is therefore not used, and index
    // 0 leaves the choice to the platform.
    ipv6_mreq req{};
    TranslateStringToTInAddr(AGroupIP, &req.ipv6mr_multiaddr, AIPVersion);
    CheckForSocketError(SockSetOpt(ASocket, IPPROTO_IPV6, AAdd ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &req, sizeof req));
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

// Takes IPv4 as present and tests IPv6 on each call, which costs opening and closing a socket.
void TIdStackBSDBase::CheckIPVersionSupport(TIdIPVersion AIPVersion) {
  switch (AIPVersion) {
    case TIdIPVersion::Id_IPv4: return;
    case TIdIPVersion::Id_IPv6:
      if (SupportsIPv6()) return;
      break;
  }
  ThrowIPVersionUnsupported();
}

// Looks the text up as a TCP service name first and then reads it as a number: "https" normally
// gives 443, and "8080" gives 8080.
TIdPort TIdStackBSDBase::WSGetServByName(const String& AServiceName) {
  const std::string name = StringToUtf8(AServiceName);
  // The C function would stop at an embedded zero and look up a shorter name, so such text skips
  // the database.
  if (!name.empty() && name.find('\0') == std::string::npos) {
    servent entry{};
    servent* found = nullptr;
    char buf[kServEntryBufferSize];
    if (::getservbyname_r(name.c_str(), "tcp", &entry, buf, sizeof buf, &found) == 0 && found != nullptr) {
      // s_port is an int that holds the port in network order, so it is narrowed to 16 bits before
      // the swap.
      return ntohs(static_cast<std::uint16_t>(found->s_port));
    }
  }
  std::int32_t port = 0;
  try {
    port = TrimStrToInt(AServiceName);
  } catch (const EConvertError&) {
    throw EIdInvalidServiceName(FormatEnglish(RSInvalidServiceName, {AServiceName}));
  }
  // Text that is a number but no port raises the same exception as an unknown name. Port 0 is
  // accepted.
  if (port < 0 || port > 0xFFFF) throw EIdInvalidServiceName(FormatEnglish(RSInvalidServiceName, {AServiceName}));
  return static_cast<TIdPort>(port);
}

// Gives the official TCP service name first, then its aliases; the list is empty for a port
// without an entry.
std::vector<String> TIdStackBSDBase::WSGetServByPort(TIdPort APortNumber) {
  std::vector<String> result;
  servent entry{};
  servent* found = nullptr;
  char buf[kServEntryBufferSize];
  if (::getservbyport_r(htons(APortNumber), "tcp", &entry, buf, sizeof buf, &found) == 0 && found != nullptr) {
    // The entry's strings lie in the local buffer, so they are copied before the function returns.
    result.push_back(Utf8ToString(found->s_name));
    for (char** alias = found->s_aliases; alias != nullptr && *alias != nullptr; ++alias) {
      result.push_back(Utf8ToString(*alias));
    }
  }
  return result;
}

void TIdStackBSDBase::SetBlocking(TIdStackSocketHandle ASocket, bool ABlocking) {
  CheckForSocketError(SockSetBlocking(ASocket, ABlocking));
}

// Ask straight after the call that gave AResult. The result is tested first because the last error
// may be left over from an earlier call.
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
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int socketHandle = SockAccept(ASocket, reinterpret_cast<sockaddr*>(&addr), &len);
  // Returned without raising; the reason stays in the last socket error.
  if (socketHandle == Id_INVALID_SOCKET) return Id_INVALID_SOCKET;
  try {
    ReadSockAddr(addr, VIP, VPort, VIPVersion);
  } catch (...) {
    // Nobody else owns the new descriptor yet, so it would leak if reading the address raised.
    SockClose(socketHandle);
    throw;
  }
  return socketHandle;
}

// An empty AIP binds to every local address of the version.
void TIdStackUnix::Bind(TIdStackSocketHandle ASocket, const String& AIP, TIdPort APort, TIdIPVersion AIPVersion) {
  sockaddr_storage addr;
  const socklen_t len = FillSockAddr(addr, AIP, APort, AIPVersion, true);
  CheckForSocketError(SockBind(ASocket, reinterpret_cast<sockaddr*>(&addr), len));
}

// AIP must be an address and may not be empty; names have to be resolved before.
void TIdStackUnix::Connect(TIdStackSocketHandle ASocket, const String& AIP, TIdPort APort, TIdIPVersion AIPVersion) {
  sockaddr_storage addr;
  const socklen_t len = FillSockAddr(addr, AIP, APort, AIPVersion, false);
  CheckForSocketError(SockConnect(ASocket, reinterpret_cast<sockaddr*>(&addr), len));
}

bool TIdStackUnix::StartConnect(TIdStackSocketHandle ASocket, const String& AIP, TIdPort APort,
                                TIdIPVersion AIPVersion) {
  sockaddr_storage addr;
  const socklen_t len = FillSockAddr(addr, AIP, APort, AIPVersion, false);
  // An error raises and the answer 0 gives true; any other answer of SockConnectStart gives false.
  return CheckForSocketError(SockConnectStart(ASocket, reinterpret_cast<sockaddr*>(&addr), len)) == 0;
}

void TIdStackUnix::WaitForConnect(TIdStackSocketHandle ASocket) { CheckForSocketError(SockConnectWait(ASocket)); }

void TIdStackUnix::Disconnect(TIdStackSocketHandle ASocket) {
  // shutdown() also aborts a connect that another thread is blocked in.
  ShutdownSocket(ASocket, SHUT_WR);
  CloseSocketHandle(ASocket);
}

void TIdStackUnix::GetPeerName(TIdStackSocketHandle ASocket, String& VIP, TIdPort& VPort, TIdIPVersion& VIPVersion) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  CheckForSocketError(SockGetPeerName(ASocket, reinterpret_cast<sockaddr*>(&addr), &len));
  ReadSockAddr(addr, VIP, VPort, VIPVersion);
}

// After a bind to port 0 this tells which port the platform chose.
void TIdStackUnix::GetSocketName(TIdStackSocketHandle ASocket, String& VIP, TIdPort& VPort, TIdIPVersion& VIPVersion) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  CheckForSocketError(SockGetName(ASocket, reinterpret_cast<sockaddr*>(&addr), &len));
  ReadSockAddr(addr, VIP, VPort, VIPVersion);
}

String TIdStackUnix::HostByAddress(const String& AAddress, TIdIPVersion AIPVersion) {
  sockaddr_storage addr;
  const socklen_t len = FillSockAddr(addr, AAddress, 0, AIPVersion, false);
  char host[NI_MAXHOST];
  int res;
  // The lookup is repeated when a signal interrupts it, which is no answer about the address.
  do {
    // NI_NAMEREQD makes an address without a name an error; otherwise its numeric text would come
    // back as if it were a host name.
    res = ::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, nullptr, 0, NI_NAMEREQD);
  } while (res == EAI_SYSTEM && errno == EINTR);
  // For EAI_SYSTEM the reason is in errno and not in res, so it is raised as a system error.
  if (res == EAI_SYSTEM) RaiseOSError(errno);
  if (res != 0) RaiseSocketError(AddrInfoErrorToSocketError(res));
  return Utf8ToString(host);
}

void TIdStackUnix::Listen(TIdStackSocketHandle ASocket, int ABackLog) {
  CheckForSocketError(SockListen(ASocket, ABackLog));
}

int TIdStackUnix::WSGetLastError() { return SocketLastError(); }

void TIdStackUnix::WSSetLastError(int AErr) { SetSocketLastError(AErr); }

// Reads into a local first, so VOptVal keeps its value when the call fails. Only for options that
// are int-sized.
void TIdStackUnix::GetSocketOption(TIdStackSocketHandle ASocket, int ALevel, int AOptName, int& VOptVal) {
  int value = 0;
  socklen_t len = sizeof value;
  CheckForSocketError(SockGetOpt(ASocket, ALevel, AOptName, &value, &len));
  VOptVal = value;
}

void TIdStackUnix::SetSocketOption(TIdStackSocketHandle ASocket, int ALevel, int AOptName, int AOptVal) {
  CheckForSocketError(SockSetOpt(ASocket, ALevel, AOptName, &AOptVal, sizeof AOptVal));
}

// Finds out by opening an IPv6 socket. True means that the platform can create one, not that the
// host has an IPv6 address or route.
bool TIdStackUnix::SupportsIPv6() {
  // Close-on-exec keeps the probe from being inherited by a program that another thread starts at
  // that moment.
  const int socketHandle = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socketHandle < 0) return false;
  ::close(socketHandle);
  return true;
}

void TIdStackUnix::SetKeepAliveValues(TIdStackSocketHandle ASocket, bool AEnabled, int ATimeMS, int AInterval) {
  SetSocketOption(ASocket, SOL_SOCKET, SO_KEEPALIVE, AEnabled ? 1 : 0);
  // The times are left as they are, since they have no effect while keep-alive is off.
  if (!AEnabled) return;
  // The platform counts in whole seconds, at least 1.
  const int idle = ATimeMS < 1000 ? 1 : ATimeMS / 1000;
  // The division drops the rest, for both values: 45000 ms gives 45 s and 1500 ms gives 1 s.
  // Values below 1000 are raised to 1 because the platform refuses 0.
  const int interval = AInterval < 1000 ? 1 : AInterval / 1000;
  SetSocketOption(ASocket, IPPROTO_TCP, TCP_KEEPIDLE, idle);
  SetSocketOption(ASocket, IPPROTO_TCP, TCP_KEEPINTVL, interval);
}

// Appends to VAddresses without clearing it; LocalAddresses empties the list first.
void TIdStackUnix::AddLocalAddressesToList(std::vector<String>& VAddresses) {
  ifaddrs* first = nullptr;
  if (::getifaddrs(&first) != 0) {
    // getifaddrs reports through errno, so the number is carried over to the last socket error,
    // which the next line raises.
    SetSocketLastErrorFromErrno();
    RaiseLastSocketError();
  }
  // Owns the platform's list from here on, so it is freed also when adding an address raises.
  const TIfAddrsList list(first);
  // IPv4 addresses first, then IPv6; loopback addresses are not listed.
  for (const int family : {AF_INET, AF_INET6}) {
    for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
      // An interface without an address has a null pointer here, which must be tested before the
      // family is read.
      if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != family) continue;
      if ((entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
      if (family == AF_INET) {
        VAddresses.push_back(TranslateTInAddrToString(&reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr,
                                                      TIdIPVersion::Id_IPv4));
      } else {
        VAddresses.push_back(TranslateTInAddrToString(
            &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, TIdIPVersion::Id_IPv6));
      }
    }
  }
}

// Asks the platform resolver for one family, or for both with AF_UNSPEC. It returns at least one
// address or raises.
std::vector<TIdResolvedAddress> TIdStackUnix::LookUp(const String& AHostName, int AFamily) {
  const std::string name = StringToUtf8(AHostName);
  // The C call would stop at the embedded zero and resolve a different, shorter name.
  if (name.find('\0') != std::string::npos) RaiseSocketError(Id_WSAHOST_NOT_FOUND);
  addrinfo hints{};
  hints.ai_family = AFamily;
  // Naming one socket type keeps the resolver from listing each address once for every type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* first = nullptr;
  const int res = SockGetAddrInfo(name.c_str(), nullptr, &hints, &first);
  // Takes ownership before the result is tested, so that every way out frees the list.
  const TAddrInfoList list(first);
  if (res != 0) {
    if (res == EAI_SYSTEM) RaiseOSError(errno);
    RaiseSocketError(AddrInfoErrorToSocketError(res));
  }
  std::vector<TIdResolvedAddress> result;
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_addr == nullptr || (AFamily != AF_UNSPEC && entry->ai_family != AFamily)) continue;
    if (entry->ai_family == AF_INET) {
      result.push_back({TranslateTInAddrToString(&reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr,
                                                 TIdIPVersion::Id_IPv4),
                        TIdIPVersion::Id_IPv4});
    } else if (entry->ai_family == AF_INET6) {
      result.push_back({TranslateTInAddrToString(&reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr,
                                                 TIdIPVersion::Id_IPv6),
                        TIdIPVersion::Id_IPv6});
    }
  }
  // An empty answer is an error, which lets HostNameToAddress take front() without a test.
  if (result.empty()) RaiseSocketError(Id_WSANO_DATA);
  return result;
}

String TIdStackUnix::HostNameToAddress(const String& AHostName, TIdIPVersion AIPVersion) {
  // The first address of the family asked for.
  return LookUp(AHostName, FamilyOf(AIPVersion)).front().IP;
}

// One query for both versions, in the resolver's order. The list may hold repeats, which
// ResolveAddresses removes.
std::vector<TIdResolvedAddress> TIdStackUnix::HostNameToAddresses(const String& AHostName) {
  return LookUp(AHostName, AF_UNSPEC);
}

String TIdStackUnix::ReadLocalHostName() {
  char name[kHostNameBufferSize];
  if (::gethostname(name, sizeof name) != 0) {
    SetSocketLastErrorFromErrno();
    RaiseLastSocketError();
  }
  // gethostname need not write a terminator when it cuts a long name, so one is put in the last
  // place.
  name[sizeof name - 1] = '\0';
  return Utf8ToString(name);
}

void TIdStackUnix::CloseSocketHandle(TIdStackSocketHandle ASocket) { SockClose(ASocket); }

// The result is not checked, so Disconnect goes on to close a socket that was never connected, for
// which the shutdown fails.
void TIdStackUnix::ShutdownSocket(TIdStackSocketHandle ASocket, int AHow) { SockShutdown(ASocket, AHow); }

// ---------------------------------------------------------------------------
// Socket lists

std::unique_ptr<TIdSocketList> TIdSocketList::CreateSocketList() { return std::make_unique<TIdSocketListUnix>(); }

// Waits on all three lists in one poll and then reduces each list to its ready sockets. Null lists
// are skipped. After a timeout the lists are empty and the result is false, so a caller that waits
// again must fill them again.
bool TIdSocketList::Select(TIdSocketList* AReadList, TIdSocketList* AWriteList, TIdSocketList* AExceptList,
                           int ATimeout) {
  struct TEntry {
    TIdSocketList* List;
    short Events;
  };
  // An error or hang-up also counts as writable, so that a waiting writer wakes and meets the
  // failure in its next call.
  const TEntry lists[3] = {{AReadList, kReadEvents}, {AWriteList, POLLOUT | POLLERR | POLLHUP}, {AExceptList, POLLPRI}};
  std::vector<pollfd> fds;
  std::vector<std::size_t> starts;
  for (const TEntry& entry : lists) {
    // Marks where each list begins in fds. Two sockets to read, no write list and one in the
    // except list give 0, 2, 2 and, with the end added below, 3.
    starts.push_back(fds.size());
    if (entry.List == nullptr) continue;
    const int count = entry.List->Count();
    for (int i = 0; i < count; ++i) {
      // poll reports errors and hang-ups without being asked, so they are left out of the request
      // but still tested in the result.
      fds.push_back(pollfd{entry.List->Items(i), static_cast<short>(entry.Events & ~(POLLERR | POLLHUP)), 0});
    }
  }
  starts.push_back(fds.size());
  if (fds.empty()) return false;  // nothing to wait for: never block
  // Raises for a closed socket before any list has been cleared. The count is not needed, because
  // a timeout leaves every revents at 0.
  PollOrRaise(fds, ATimeout);
  bool any = false;
  for (std::size_t l = 0; l < 3; ++l) {
    TIdSocketList* list = lists[l].List;
    if (list == nullptr) continue;
    list->Clear();
    for (std::size_t i = starts[l]; i < starts[l + 1]; ++i) {
      if ((fds[i].revents & lists[l].Events) != 0) {
        list->Add(fds[i].fd);
        any = true;
      }
    }
  }
  return any;
}

TIdStackSocketHandle TIdSocketListUnix::Items(int AIndex) const {
  std::lock_guard<std::mutex> guard(FLock);
  if (AIndex < 0 || static_cast<std::size_t>(AIndex) >= FFDSet.size()) throw EIdStackSetSizeExceeded(RSSetSizeExceeded);
  return FFDSet[static_cast<std::size_t>(AIndex)];
}

// Does not look for duplicates; a socket added twice is held twice. A full list raises and stays
// as it was.
void TIdSocketListUnix::Add(TIdStackSocketHandle AHandle) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FFDSet.size() >= static_cast<std::size_t>(kMaxSockets)) throw EIdStackSetSizeExceeded(RSSetSizeExceeded);
  FFDSet.push_back(AHandle);
}

std::unique_ptr<TIdSocketList> TIdSocketListUnix::Clone() const {
  auto clone = std::make_unique<TIdSocketListUnix>();
  // Snapshot takes this list's lock; the clone is not yet visible to others and needs none.
  clone->FFDSet = Snapshot();
  return clone;
}

int TIdSocketListUnix::Count() const {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<int>(FFDSet.size());
}

void TIdSocketListUnix::Remove(TIdStackSocketHandle AHandle) {
  std::lock_guard<std::mutex> guard(FLock);
  for (std::size_t i = 0; i < FFDSet.size(); ++i) {
    if (FFDSet[i] == AHandle) {
      // Fills the gap with the last entry instead of shifting: removing 5 from 5, 7, 9 leaves 9,
      // 7. Positions used with Items can therefore change. Only the first match goes, and an
      // unknown socket is ignored.
      FFDSet[i] = FFDSet.back();
      FFDSet.pop_back();
      return;
    }
  }
}

void TIdSocketListUnix::Clear() {
  std::lock_guard<std::mutex> guard(FLock);
  FFDSet.clear();
}

bool TIdSocketListUnix::ContainsSocket(TIdStackSocketHandle AHandle) const {
  std::lock_guard<std::mutex> guard(FLock);
  for (const TIdStackSocketHandle handle : FFDSet) {
    if (handle == AHandle) return true;
  }
  return false;
}

// Lets a wait work on a copy, so other threads can change the list while it blocks.
std::vector<TIdStackSocketHandle> TIdSocketListUnix::Snapshot() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FFDSet;
}

void TIdSocketListUnix::Assign(const std::vector<TIdStackSocketHandle>& AHandles) {
  if (AHandles.size() > static_cast<std::size_t>(kMaxSockets)) throw EIdStackSetSizeExceeded(RSSetSizeExceeded);
  std::lock_guard<std::mutex> guard(FLock);
  FFDSet = AHandles;
}

bool TIdSocketListUnix::SelectRead(int ATimeout) {
  // Starts null; SelectReadList makes a list when something is ready, and it is discarded on
  // return.
  std::unique_ptr<TIdSocketList> unused;
  return SelectReadList(unused, ATimeout);
}

// Leaves this list as it is and puts the ready sockets into VSocketList, which is created when
// null. On false VSocketList is not touched and may still hold an earlier result.
bool TIdSocketListUnix::SelectReadList(std::unique_ptr<TIdSocketList>& VSocketList, int ATimeout) {
  const std::vector<TIdStackSocketHandle> sockets = Snapshot();
  // An empty set has nothing that could become readable: answer at once
  // rather than wait (possibly without limit) for nothing.
  if (sockets.empty()) return false;
  std::vector<pollfd> fds;
  fds.reserve(sockets.size());
  // Hang-ups and errors are reported unasked, and kReadEvents counts them as readable, so a
  // waiting reader wakes to find them.
  for (const TIdStackSocketHandle socketHandle : sockets) fds.push_back(pollfd{socketHandle, POLLIN | POLLRDHUP, 0});
  if (PollOrRaise(fds, ATimeout) == 0) return false;
  bool any = false;
  for (const pollfd& fd : fds) any = any || (fd.revents & kReadEvents) != 0;
  if (!any) return false;
  if (VSocketList == nullptr) VSocketList = CreateSocketList();
  VSocketList->Clear();
  for (const pollfd& fd : fds) {
    if ((fd.revents & kReadEvents) != 0) VSocketList->Add(fd.fd);
  }
  return true;
}

// ---------------------------------------------------------------------------
// TIdIPAddress

std::unique_ptr<TIdIPAddress> TIdIPAddress::MakeAddressObject(StringView AIP) {
  // Tries IPv6 and then IPv4; null means that the text is neither.
  std::unique_ptr<TIdIPAddress> result = MakeAddressObject(AIP, TIdIPVersion::Id_IPv6);
  if (result == nullptr) result = MakeAddressObject(AIP, TIdIPVersion::Id_IPv4);
  return result;
}

std::unique_ptr<TIdIPAddress> TIdIPAddress::MakeAddressObject(StringView AIP, TIdIPVersion AIPVersion) {
  switch (AIPVersion) {
    case TIdIPVersion::Id_IPv4: {
      if (!vextor::IsIP(AIP)) return nullptr;
      String text(AIP);
      std::uint32_t value = 0;
      for (int i = 0; i < 4; ++i) {
        value = value << 8 | static_cast<std::uint32_t>(TrimStrToIntDef(TakeToken(text, u"."), 0) & 0xFF);
      }
      auto address = std::make_unique<TIdIPAddress>();
      address->FAddrType = TIdIPVersion::Id_IPv4;
      address->FIPv4 = value;
      return address;
    }
    case TIdIPVersion::Id_IPv6: {
      // The text is checked first, so a bad address gives null here and does not reach the parser.
      if (CanonicalIPv6Text(AIP).empty()) return nullptr;
      auto address = std::make_unique<TIdIPAddress>();
      address->FAddrType = TIdIPVersion::Id_IPv6;
      address->FIPv6 = ParseIPv6Address(AIP);
      return address;
    }
  }
  return nullptr;
}

int TIdIPAddress::CompareAddress(StringView AIP, bool& VErr) const {
  // Stays true unless AIP parses as an address of this object's own version. The 0 returned in
  // that case does not mean equal, so test VErr first.
  VErr = true;
  const std::unique_ptr<TIdIPAddress> other = MakeAddressObject(AIP, FAddrType);
  if (other == nullptr) return 0;
  VErr = false;
  if (FAddrType == TIdIPVersion::Id_IPv4) {
    // Compared rather than subtracted, since the difference of two 32-bit addresses may not fit an
    // int.
    return FIPv4 < other->FIPv4 ? -1 : (FIPv4 > other->FIPv4 ? 1 : 0);
  }
  for (std::size_t i = 0; i < FIPv6.size(); ++i) {
    // The groups run from most to least significant, so the first that differs decides.
    if (FIPv6[i] != other->FIPv6[i]) return FIPv6[i] < other->FIPv6[i] ? -1 : 1;
  }
  return 0;
}

// Gives 4 or 16 bytes, the most significant first. The shifts make this independent of the host's
// byte order.
TIdOctets TIdIPAddress::HToNBytes() const {
  TIdOctets result;
  if (FAddrType == TIdIPVersion::Id_IPv4) {
    for (int shift = 24; shift >= 0; shift -= 8) result.push_back(static_cast<std::uint8_t>(FIPv4 >> shift));
  } else {
    for (const std::uint16_t group : FIPv6) {
      result.push_back(static_cast<std::uint8_t>(group >> 8));
      result.push_back(static_cast<std::uint8_t>(group & 0xFF));
    }
  }
  return result;
}

String TIdIPAddress::IPv4AsString() const {
  String result;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) result.push_back(u'.');
    AppendDecimal(result, (FIPv4 >> shift) & 0xFF);
  }
  return result;
}

// Pads each group to four digits, so the loopback address ends in ":0001" here and in ":1" from
// TranslateTInAddrToString. Do not compare the two kinds of text as strings.
String TIdIPAddress::IPv6AsString() const {
  String result;
  for (std::size_t i = 0; i < FIPv6.size(); ++i) {
    if (i > 0) result.push_back(u':');
    AppendHex(result, FIPv6[i], 4);
  }
  return result;
}

String TIdIPAddress::IPAsString() const { return FAddrType == TIdIPVersion::Id_IPv4 ? IPv4AsString() : IPv6AsString(); }

}  // namespace vextor
