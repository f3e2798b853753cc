#include "net/stack.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "errors/messages.h"
#include "tests/support/test_server.h"

namespace vextor {
namespace {

// Holds a use of the shared stack for each test.
class StackTest : public ::testing::Test {
 protected:
  TIdStack& Stack() { return *GStack(); }
  TIdStackUsage FUsage;
};

// ---------------------------------------------------------------------------
// Lifetime

TEST(StackLifetime, CreatedAtFirstUseFreedAtLast) {
  ASSERT_EQ(TIdStack::UsageCount(), 0) << "another test leaked a stack use";
  EXPECT_EQ(GStack(), nullptr);
  TIdStack::IncUsage();
  TIdStack* LFirst = GStack();
  ASSERT_NE(LFirst, nullptr);
  TIdStack::IncUsage();
  EXPECT_EQ(GStack(), LFirst);  // one shared instance
  EXPECT_EQ(TIdStack::UsageCount(), 2);
  TIdStack::DecUsage();
  EXPECT_EQ(GStack(), LFirst);
  TIdStack::DecUsage();
  EXPECT_EQ(GStack(), nullptr);
  // A DecUsage after the last use does nothing.
  TIdStack::DecUsage();
  EXPECT_EQ(TIdStack::UsageCount(), 0);
  // A later use creates a new stack.
  {
    TIdStackUsage LUsage;
    EXPECT_NE(GStack(), nullptr);
    EXPECT_EQ(TIdStack::UsageCount(), 1);
  }
  EXPECT_EQ(GStack(), nullptr);
}

TEST(StackLifetime, UndefinedStackClassFailsAndLeavesCountUnchanged) {
  ASSERT_EQ(TIdStack::UsageCount(), 0);
  const TIdStackClass LSaved = StackClass();
  SetStackClass(nullptr);
  try {
    TIdStack::IncUsage();
    ADD_FAILURE() << "no exception";
  } catch (const EIdException& E) {
    EXPECT_EQ(E.ClassName(), u"EIdException");
    EXPECT_EQ(E.Message(), u"Stack Class is undefined.");
  }
  SetStackClass(LSaved);
  EXPECT_EQ(TIdStack::UsageCount(), 0);
  EXPECT_EQ(GStack(), nullptr);
  TIdStackUsage LUsage;  // works again
  EXPECT_NE(GStack(), nullptr);
}

// ---------------------------------------------------------------------------
// Error translation

TEST(SocketErrorTable, ErrnoToWinsock) {
  struct TCase {
    int Errno;
    int Expected;
  };
  const TCase kCases[] = {
      {0, 0},
      {ECONNREFUSED, 10061},
      {ETIMEDOUT, 10060},
      {ECONNRESET, 10054},
      {ECONNABORTED, 10053},
      {EHOSTUNREACH, 10065},
      {ENETUNREACH, 10051},
      {EBADF, 10038},  // a closed descriptor reads as "not a socket"
      {ENOTSOCK, 10038},
      {EINTR, 10004},
      {EWOULDBLOCK, 10035},
      {EAGAIN, 10035},
      {EINPROGRESS, 10036},
      {EALREADY, 10037},
      {EADDRINUSE, 10048},
      {EADDRNOTAVAIL, 10049},
      {EMFILE, 10024},
      {EINVAL, 10022},
      {EACCES, 10013},
      {EAFNOSUPPORT, 10047},
      {ENOTCONN, 10057},
      {EISCONN, 10056},
      {EPIPE, 10058},
      {ENOBUFS, 10055},
      {EMSGSIZE, 10040},
      {ENOPROTOOPT, 10042},
      {EPROTONOSUPPORT, 10043},
  };
  for (const TCase& LCase : kCases) {
    EXPECT_EQ(ErrnoToSocketError(LCase.Errno), LCase.Expected) << "errno " << LCase.Errno;
  }
}

TEST(SocketErrorTable, AddrInfoToWinsock) {
  EXPECT_EQ(AddrInfoErrorToSocketError(0), 0);
  EXPECT_EQ(AddrInfoErrorToSocketError(EAI_NONAME), 11001);
  EXPECT_EQ(AddrInfoErrorToSocketError(EAI_AGAIN), 11002);
  EXPECT_EQ(AddrInfoErrorToSocketError(EAI_FAIL), 11003);
#ifdef EAI_NODATA
  EXPECT_EQ(AddrInfoErrorToSocketError(EAI_NODATA), 11004);
#endif
  EXPECT_EQ(AddrInfoErrorToSocketError(EAI_FAMILY), 10047);
  EXPECT_EQ(AddrInfoErrorToSocketError(EAI_SERVICE), 10109);
  EXPECT_EQ(AddrInfoErrorToSocketError(EAI_SYSTEM, ECONNREFUSED), 10061);
}

TEST_F(StackTest, RaiseSocketErrorBuildsClassNumberAndMessage) {
  struct TCase {
    int Err;
    const char16_t* ClassName;
    const char16_t* Message;
  };
  const TCase kCases[] = {
      {10061, u"EIdSocketError", u"Socket Error # 10061\r\nConnection refused."},
      {10054, u"EIdSocketError", u"Socket Error # 10054\r\nConnection reset by peer."},
      {11001, u"EIdSocketError", u"Socket Error # 11001\r\nHost not found."},
      {11004, u"EIdSocketError", u"Socket Error # 11004\r\n"},  // a number without text
      {10038, u"EIdNotASocket", u"Socket Error # 10038\r\nSocket operation on non-socket."},
  };
  for (const TCase& LCase : kCases) {
    try {
      Stack().RaiseSocketError(LCase.Err);
      ADD_FAILURE() << "no exception for " << LCase.Err;
    } catch (const EIdSocketError& E) {  // EIdNotASocket is caught here too
      EXPECT_EQ(E.LastError(), LCase.Err);
      EXPECT_EQ(E.ClassName(), LCase.ClassName);
      EXPECT_EQ(E.Message(), LCase.Message);
    }
  }
}

TEST_F(StackTest, CheckForSocketErrorReturnsIgnoredNumbersAndRaisesOthers) {
  EXPECT_EQ(Stack().CheckForSocketError(7), 7);
  EXPECT_EQ(Stack().CheckForSocketError(0, {10054}), 0);

  Stack().WSSetLastError(10054);
  EXPECT_EQ(Stack().WSGetLastError(), 10054);
  EXPECT_EQ(Stack().CheckForSocketError(-1, {10058, 10053, 10054}), 10054);

  Stack().WSSetLastError(10061);
  try {
    Stack().CheckForSocketError(-1, {10058, 10053, 10054});
    ADD_FAILURE() << "no exception";
  } catch (const EIdSocketError& E) {
    EXPECT_EQ(E.LastError(), 10061);
  }
  Stack().WSSetLastError(10038);
  EXPECT_THROW(Stack().CheckForSocketError(-1), EIdNotASocket);
}

TEST_F(StackTest, LastErrorIsPerThread) {
  Stack().WSSetLastError(10060);
  int LOther = -1;
  std::thread([&] { LOther = SocketLastError(); }).join();
  EXPECT_EQ(LOther, 0);
  EXPECT_EQ(Stack().WSGetLastError(), 10060);
}

TEST_F(StackTest, OperationsOnDescriptorsThatAreNotSocketsRaiseNotASocket) {
  int LPipe[2];
  ASSERT_EQ(::pipe(LPipe), 0);
  TIdOctets LBuffer(16);
  EXPECT_THROW(Stack().Receive(LPipe[0], LBuffer), EIdNotASocket);
  ::close(LPipe[0]);
  ::close(LPipe[1]);
  // A descriptor that is not open at all.
  try {
    Stack().Send(LPipe[1], TIdOctets{1, 2, 3});
    ADD_FAILURE() << "no exception";
  } catch (const EIdSocketError& E) {
    EXPECT_EQ(E.LastError(), 10038);
  }
}

TEST_F(StackTest, SendOfAnEmptyRangeMakesNoCall) {
  // Socket -1 would fail any platform call: an empty range never reaches it.
  const TIdOctets LData{1, 2, 3};
  EXPECT_EQ(Stack().Send(Id_INVALID_SOCKET, TIdOctets{}), 0);
  EXPECT_EQ(Stack().Send(Id_INVALID_SOCKET, LData, 3), 0);
  EXPECT_EQ(Stack().Send(Id_INVALID_SOCKET, LData, 1, 0), 0);
  EXPECT_EQ(Stack().Send(Id_INVALID_SOCKET, LData, 7), 0);
  EXPECT_EQ(Stack().Send(Id_INVALID_SOCKET, LData, -1), 0);
}

// ---------------------------------------------------------------------------
// Resolution and address texts

TEST_F(StackTest, ResolveHostShortCuts) {
  EXPECT_EQ(Stack().ResolveHost(u"localhost"), u"127.0.0.1");
  EXPECT_EQ(Stack().ResolveHost(u"LocalHost", TIdIPVersion::Id_IPv4), u"127.0.0.1");
  EXPECT_EQ(Stack().ResolveHost(u"127.0.0.1"), u"127.0.0.1");
  EXPECT_EQ(Stack().ResolveHost(u" 10.0.0.1"), u" 10.0.0.1");  // an IP text is returned as written
  EXPECT_EQ(Stack().ResolveHost(u"::1", TIdIPVersion::Id_IPv6), u"0:0:0:0:0:0:0:1");
  EXPECT_EQ(Stack().ResolveHost(u"::ffff:127.0.0.1", TIdIPVersion::Id_IPv6), u"0:0:0:0:0:FFFF:7F00:0001");
}

TEST_F(StackTest, ResolveHostUnknownNameIsHostNotFound) {
  // The reserved ".invalid" top-level domain never resolves.
  try {
    Stack().ResolveHost(u"no-such-host.invalid");
    FAIL() << "no exception";
  } catch (const EIdSocketError& E) {
    if (E.LastError() == 11002) GTEST_SKIP() << "the resolver is unavailable here (temporary failure)";
    EXPECT_EQ(E.ClassName(), u"EIdSocketError");
    EXPECT_EQ(E.LastError(), 11001);
    EXPECT_EQ(E.Message(), u"Socket Error # 11001\r\nHost not found.");
  }
}

TEST_F(StackTest, ResolveHostHostileNames) {
  // An embedded NUL must not be looked up cut short ("localhost").
  EXPECT_THROW(Stack().ResolveHost(String(u"localhost\0.example", 18)), EIdSocketError);
  // Texts that are not IPv4 addresses go to the lookup, which fails or
  // answers; either way a socket error or an address, never a crash.
  for (const char16_t* LHost : {u"", u"256.1.1.1", u"1.2.3.4.5", u"..", u"-"}) {
    try {
      Stack().ResolveHost(LHost);
    } catch (const EIdSocketError&) {}
  }
  try {
    Stack().ResolveHost(String(5000, u'a'));
  } catch (const EIdSocketError&) {}
}

TEST_F(StackTest, AddressTextConversions) {
  std::uint8_t LV4[4];
  Stack().TranslateStringToTInAddr(u"10.1.2.254", LV4, TIdIPVersion::Id_IPv4);
  EXPECT_EQ(LV4[0], 10);
  EXPECT_EQ(LV4[3], 254);
  EXPECT_EQ(Stack().TranslateTInAddrToString(LV4, TIdIPVersion::Id_IPv4), u"10.1.2.254");

  std::uint8_t LV6[16];
  Stack().TranslateStringToTInAddr(u"fe80::a:1", LV6, TIdIPVersion::Id_IPv6);
  EXPECT_EQ(LV6[0], 0xFE);
  EXPECT_EQ(LV6[1], 0x80);
  EXPECT_EQ(LV6[13], 0x0A);
  EXPECT_EQ(LV6[15], 0x01);
  // Upper-case, no leading zeros, no "::" shortening.
  EXPECT_EQ(Stack().TranslateTInAddrToString(LV6, TIdIPVersion::Id_IPv6), u"FE80:0:0:0:0:0:A:1");

  EXPECT_THROW(Stack().TranslateStringToTInAddr(u"a.b.c.d", LV4, TIdIPVersion::Id_IPv4), EConvertError);
  EXPECT_THROW(Stack().TranslateStringToTInAddr(u"1::2::3", LV6, TIdIPVersion::Id_IPv6), EIdInvalidIPv6Address);
}

TEST_F(StackTest, ByteOrderAndChecksum) {
  const std::uint16_t LShort = TIdStack::HostToNetwork(static_cast<std::uint16_t>(0x1234));
  const auto* LBytes = reinterpret_cast<const std::uint8_t*>(&LShort);
  EXPECT_EQ(LBytes[0], 0x12);
  EXPECT_EQ(TIdStack::NetworkToHost(LShort), 0x1234);
  const std::uint64_t LLong = 0x0102030405060708ULL;
  EXPECT_EQ(TIdStack::NetworkToHost(TIdStack::HostToNetwork(LLong)), LLong);
  const TIdIPv6Address LGroups{1, 2, 3, 4, 5, 6, 7, 0xABCD};
  EXPECT_EQ(TIdStack::NetworkToHost(TIdStack::HostToNetwork(LGroups)), LGroups);
  EXPECT_EQ(TIdStack::HostToNetwork(LGroups)[7], htons(0xABCD));
  // RFC 1071, section 3 example: the sum is DDF2, so the checksum is 220D.
  EXPECT_EQ(TIdStack::CalcCheckSum({0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}), 0x220D);
}

TEST_F(StackTest, ServiceNames) {
  auto& LBsd = dynamic_cast<TIdStackBSDBase&>(Stack());
  EXPECT_EQ(LBsd.WSGetServByName(u"8080"), 8080);
  if (!LBsd.WSGetServByPort(80).empty()) {
    EXPECT_EQ(LBsd.WSGetServByName(u"http"), 80);
  }
  try {
    LBsd.WSGetServByName(u"no-such-service");
    FAIL() << "no exception";
  } catch (const EIdInvalidServiceName& E) {
    EXPECT_EQ(E.Message(), u"no-such-service is not a valid service.");
  }
  EXPECT_THROW(LBsd.WSGetServByName(u"70000"), EIdInvalidServiceName);
}

TEST_F(StackTest, LocalHostInformation) {
  EXPECT_FALSE(Stack().HostName().empty());
  // Loopback addresses are not listed; the first entry (if any) is IPv4.
  const std::vector<String> LAddresses = Stack().LocalAddresses();
  for (const String& LAddress : LAddresses) {
    EXPECT_NE(LAddress, u"127.0.0.1");
    EXPECT_TRUE(IsIP(LAddress) || !CanonicalIPv6Text(LAddress).empty()) << StringToUtf8(LAddress);
  }
  EXPECT_EQ(Stack().LocalAddress(), LAddresses.empty() ? String() : LAddresses.front());
}

TEST_F(StackTest, NewSocketHandleAndOptions) {
  const TIdStackSocketHandle LSocket = Stack().NewSocketHandle(Id_SOCK_STREAM, 0);
  ASSERT_NE(LSocket, Id_INVALID_SOCKET);
  int LValue = -1;
  Stack().GetSocketOption(LSocket, Id_SOL_SOCKET, Id_SO_TYPE, LValue);
  EXPECT_EQ(LValue, Id_SOCK_STREAM);
  Stack().SetSocketOption(LSocket, Id_IPPROTO_TCP, Id_TCP_NODELAY, 1);
  Stack().GetSocketOption(LSocket, Id_IPPROTO_TCP, Id_TCP_NODELAY, LValue);
  EXPECT_NE(LValue, 0);
  // Binding to any address with port 0 lets the platform choose the port.
  Stack().Bind(LSocket, u"", 0);
  String LIP;
  TIdPort LPort = 0;
  TIdIPVersion LVersion = TIdIPVersion::Id_IPv6;
  Stack().GetSocketName(LSocket, LIP, LPort, LVersion);
  EXPECT_EQ(LIP, u"0.0.0.0");
  EXPECT_NE(LPort, 0);
  EXPECT_EQ(LVersion, TIdIPVersion::Id_IPv4);
  // Not connected: the peer name fails with 10057.
  try {
    Stack().GetPeerName(LSocket, LIP, LPort, LVersion);
    ADD_FAILURE() << "no exception";
  } catch (const EIdSocketError& E) {
    EXPECT_EQ(E.LastError(), 10057);
  }
  Stack().Disconnect(LSocket);
  Stack().Disconnect(LSocket);  // never raises, even for a closed socket
}

TEST_F(StackTest, ConnectRefusedAndReceiveAfterPeerClose) {
  const TIdStackSocketHandle LSocket = Stack().NewSocketHandle(Id_SOCK_STREAM, 0);
  try {
    Stack().Connect(LSocket, u"127.0.0.1", test::UnusedPort());
    ADD_FAILURE() << "no exception";
  } catch (const EIdSocketError& E) {
    EXPECT_EQ(E.LastError(), 10061);
    EXPECT_EQ(E.Message(), u"Socket Error # 10061\r\nConnection refused.");
  }
  Stack().Disconnect(LSocket);

  test::TScriptServer LServer([](test::TServerConn& AConn) { AConn.Send("abc"); });
  const TIdStackSocketHandle LClient = Stack().NewSocketHandle(Id_SOCK_STREAM, 0);
  Stack().Connect(LClient, u"127.0.0.1", LServer.Port());
  std::string LGot;
  TIdOctets LBuffer(2);
  for (;;) {
    const int LCount = Stack().Receive(LClient, LBuffer);
    if (LCount == 0) break;  // orderly close
    LGot.append(LBuffer.begin(), LBuffer.begin() + LCount);
  }
  EXPECT_EQ(LGot, "abc");
  Stack().Disconnect(LClient);
}

// ---------------------------------------------------------------------------
// Socket lists

TEST(SocketList, HoldsAtMost64AndRemoveMovesTheLast) {
  std::unique_ptr<TIdSocketList> LList = TIdSocketList::CreateSocketList();
  for (int i = 0; i < 64; ++i) LList->Add(1000 + i);
  EXPECT_EQ(LList->Count(), 64);
  try {
    LList->Add(2000);
    ADD_FAILURE() << "no exception";
  } catch (const EIdStackSetSizeExceeded& E) {
    EXPECT_EQ(E.Message(), u"Set Size Exceeded.");
  }
  EXPECT_THROW(LList->Items(64), EIdStackSetSizeExceeded);
  EXPECT_THROW(LList->Items(-1), EIdStackSetSizeExceeded);

  LList->Remove(1005);
  EXPECT_EQ(LList->Count(), 63);
  EXPECT_EQ(LList->Items(5), 1063);  // the last one took the removed place
  EXPECT_FALSE(LList->ContainsSocket(1005));
  EXPECT_TRUE(LList->ContainsSocket(1063));
  LList->Remove(4242);  // absent: nothing happens
  EXPECT_EQ(LList->Count(), 63);

  std::unique_ptr<TIdSocketList> LClone = LList->Clone();
  EXPECT_EQ(LClone->Count(), 63);
  LList->Clear();
  EXPECT_EQ(LList->Count(), 0);
  EXPECT_EQ(LClone->Items(0), 1000);
  // An empty list never waits.
  EXPECT_FALSE(LList->SelectRead(-2));
}

TEST_F(StackTest, SelectReportsReadySockets) {
  test::TScriptServer LServer([](test::TServerConn& AConn) {
    AConn.ReadUntil("go");
    AConn.Send("x");
    AConn.WaitForPeerClose();
  });
  const TIdStackSocketHandle LA = Stack().NewSocketHandle(Id_SOCK_STREAM, 0);
  const TIdStackSocketHandle LB = Stack().NewSocketHandle(Id_SOCK_STREAM, 0);
  Stack().Connect(LA, u"127.0.0.1", LServer.Port());
  Stack().Connect(LB, u"127.0.0.1", LServer.Port());

  std::unique_ptr<TIdSocketList> LList = TIdSocketList::CreateSocketList();
  LList->Add(LA);
  LList->Add(LB);
  EXPECT_FALSE(LList->SelectRead(0));  // nothing pending: polls and answers

  // Both are writable at once.
  std::unique_ptr<TIdSocketList> LWrite = LList->Clone();
  EXPECT_TRUE(TIdSocketList::Select(nullptr, LWrite.get(), nullptr, 10000));
  EXPECT_EQ(LWrite->Count(), 2);

  Stack().Send(LB, TIdOctets{'g', 'o'});
  std::unique_ptr<TIdSocketList> LReady;
  ASSERT_TRUE(LList->SelectReadList(LReady, 10000));
  ASSERT_NE(LReady, nullptr);
  ASSERT_EQ(LReady->Count(), 1);
  EXPECT_EQ(LReady->Items(0), LB);

  std::unique_ptr<TIdSocketList> LRead = LList->Clone();
  EXPECT_TRUE(TIdSocketList::Select(LRead.get(), nullptr, nullptr, 10000));
  EXPECT_EQ(LRead->Count(), 1);
  EXPECT_TRUE(LRead->ContainsSocket(LB));

  Stack().Disconnect(LA);
  Stack().Disconnect(LB);
  // A closed descriptor in the set is reported like the platform's select.
  EXPECT_THROW(LList->SelectRead(0), EIdNotASocket);
}

// ---------------------------------------------------------------------------
// Numeric addresses

TEST(IPAddress, MakeCompareAndFormat) {
  std::unique_ptr<TIdIPAddress> LV4 = TIdIPAddress::MakeAddressObject(u"10.0.1.200");
  ASSERT_NE(LV4, nullptr);
  EXPECT_EQ(LV4->AddrType(), TIdIPVersion::Id_IPv4);
  EXPECT_EQ(LV4->IPv4(), 0x0A0001C8u);
  EXPECT_EQ(LV4->IPAsString(), u"10.0.1.200");
  EXPECT_EQ(LV4->HToNBytes(), (TIdOctets{10, 0, 1, 200}));

  std::unique_ptr<TIdIPAddress> LV6 = TIdIPAddress::MakeAddressObject(u"fe80::1");
  ASSERT_NE(LV6, nullptr);
  EXPECT_EQ(LV6->AddrType(), TIdIPVersion::Id_IPv6);
  EXPECT_EQ(LV6->IPAsString(), u"FE80:0000:0000:0000:0000:0000:0000:0001");
  EXPECT_EQ(LV6->HToNBytes().size(), 16u);
  EXPECT_EQ(LV6->HToNBytes()[0], 0xFE);

  EXPECT_EQ(TIdIPAddress::MakeAddressObject(u"example.com"), nullptr);
  EXPECT_EQ(TIdIPAddress::MakeAddressObject(u"10.0.0.1", TIdIPVersion::Id_IPv6), nullptr);
  EXPECT_EQ(TIdIPAddress::MakeAddressObject(u"::1", TIdIPVersion::Id_IPv4), nullptr);

  bool LErr = true;
  EXPECT_EQ(LV4->CompareAddress(u"10.0.1.200", LErr), 0);
  EXPECT_FALSE(LErr);
  EXPECT_EQ(LV4->CompareAddress(u"10.0.2.1", LErr), -1);
  EXPECT_EQ(LV4->CompareAddress(u"9.255.255.255", LErr), 1);
  LV4->CompareAddress(u"::1", LErr);
  EXPECT_TRUE(LErr);  // the other version
  EXPECT_EQ(LV6->CompareAddress(u"fe80::2", LErr), -1);
  EXPECT_FALSE(LErr);
  EXPECT_EQ(LV6->CompareAddress(u"fe7f::ffff", LErr), 1);
  LV6->CompareAddress(u"junk", LErr);
  EXPECT_TRUE(LErr);
}

}  // namespace
}  // namespace vextor
