/*
 * Exercises the shared socket stack against real loopback sockets, plus the helpers around it:
 * error translation, address texts, socket lists and numeric address objects. The stack is one
 * counted instance: the first use creates it and the last one frees it, so a test must hold a use
 * while it calls the stack. Platform failures are translated to Winsock numbers, kept as a
 * per-thread last error, and raised as exceptions that carry number and message. Tests that loop
 * over cases record a failure and go on, so one bad row does not hide the rest. The lifetime tests
 * need a use count of 0 at their start, so a use left behind by another test makes them fail.
 */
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
  // Dereferences the global pointer without a check. That is valid because FUsage holds a use from
  // the fixture's construction to its destruction.
  TIdStack& Stack() { return *GStack(); }
  // A member rather than calls in the test body, so the use is given back even when an ASSERT or a
  // skip returns early. gtest builds a new fixture for each test.
  TIdStackUsage FUsage;
};

// ---------------------------------------------------------------------------
// Lifetime

TEST(StackLifetime, CreatedAtFirstUseFreedAtLast) {
  // With a use still held elsewhere, the stack would already exist and the null checks below would
  // fail for an unrelated reason, so the test stops here.
  ASSERT_EQ(TIdStack::UsageCount(), 0) << "another test leaked a stack use";
  EXPECT_EQ(GStack(), nullptr);
  TIdStack::IncUsage();
  // Kept for comparison with later results. Once the count is back to 0 the pointer dangles and
  // must not be dereferenced.
  TIdStack* first = GStack();
  ASSERT_NE(first, nullptr);
  TIdStack::IncUsage();
  EXPECT_EQ(GStack(), first);  // one shared instance
  EXPECT_EQ(TIdStack::UsageCount(), 2);
  TIdStack::DecUsage();
  EXPECT_EQ(GStack(), first);
  TIdStack::DecUsage();
  EXPECT_EQ(GStack(), nullptr);
  // A DecUsage after the last use does nothing.
  TIdStack::DecUsage();
  // The count stops at 0 instead of going to -1, so the next use brings it to 1 and creates a
  // stack.
  EXPECT_EQ(TIdStack::UsageCount(), 0);
  // A later use creates a new stack.
  {
    TIdStackUsage usage;
    EXPECT_NE(GStack(), nullptr);
    EXPECT_EQ(TIdStack::UsageCount(), 1);
  }
  EXPECT_EQ(GStack(), nullptr);
}

TEST(StackLifetime, UndefinedStackClassFailsAndLeavesCountUnchanged) {
  ASSERT_EQ(TIdStack::UsageCount(), 0);
  // The stack class is a global setting, so it is saved here and put back before the final checks.
  // Otherwise the tests that follow could not create a stack.
  const TIdStackClass saved = StackClass();
  SetStackClass(nullptr);
  try {
    TIdStack::IncUsage();
    // ADD_FAILURE records the failure and continues. FAIL would return at once and leave the stack
    // class undefined for the following tests.
    ADD_FAILURE() << "no exception";
  } catch (const EIdException& E) {
    EXPECT_EQ(E.ClassName(), u"EIdException");
    EXPECT_EQ(E.Message(), u"Stack Class is undefined.");
  }
  SetStackClass(saved);
  // The failed IncUsage must not have counted. With a count of 1 and no stack, the next use would
  // not be seen as the first one.
  EXPECT_EQ(TIdStack::UsageCount(), 0);
  EXPECT_EQ(GStack(), nullptr);
  TIdStackUsage usage;  // works again
  EXPECT_NE(GStack(), nullptr);
}

// ---------------------------------------------------------------------------
// Error translation

TEST(SocketErrorTable, ErrnoToWinsock) {
  struct TCase {
    int Errno;
    int Expected;
  };
  // 0 stays 0, so success is not turned into an error. EWOULDBLOCK and EAGAIN are the same value
  // on Linux but may differ elsewhere, so both have a row and must give 10035.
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
  for (const TCase& c : kCases) {
    EXPECT_EQ(ErrnoToSocketError(c.Errno), c.Expected) << "errno " << c.Errno;
  }
}

TEST(SocketErrorTable, AddrInfoToWinsock) {
  EXPECT_EQ(AddrInfoErrorToSocketError(0), 0);
  EXPECT_EQ(AddrInfoErrorToSocketError(EAI_NONAME), 11001);
  EXPECT_EQ(AddrInfoErrorToSocketError(EAI_AGAIN), 11002);
  EXPECT_EQ(AddrInfoErrorToSocketError(EAI_FAIL), 11003);
#ifdef EAI_NODATA
  // EAI_NODATA is an extension that some C libraries do not define, so the check is compiled just
  // where the macro exists.
  EXPECT_EQ(AddrInfoErrorToSocketError(EAI_NODATA), 11004);
#endif
  EXPECT_EQ(AddrInfoErrorToSocketError(EAI_FAMILY), 10047);
  EXPECT_EQ(AddrInfoErrorToSocketError(EAI_SERVICE), 10109);
  // EAI_SYSTEM means the real reason is in errno, which is passed as the second argument.
  // ECONNREFUSED then gives 10061, as in the errno table.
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
  for (const TCase& c : kCases) {
    try {
      Stack().RaiseSocketError(c.Err);
      ADD_FAILURE() << "no exception for " << c.Err;
    } catch (const EIdSocketError& E) {  // EIdNotASocket is caught here too
      EXPECT_EQ(E.LastError(), c.Err);
      // The exception is caught by reference to the parent class, so ClassName is what shows that
      // 10038 raised the derived EIdNotASocket.
      EXPECT_EQ(E.ClassName(), c.ClassName);
      EXPECT_EQ(E.Message(), c.Message);
    }
  }
}

TEST_F(StackTest, CheckForSocketErrorReturnsIgnoredNumbersAndRaisesOthers) {
  // A result other than -1 is handed back unchanged: 7 stays 7, and 0 stays 0 below even with a
  // list of ignored numbers.
  EXPECT_EQ(Stack().CheckForSocketError(7), 7);
  EXPECT_EQ(Stack().CheckForSocketError(0, {10054}), 0);

  Stack().WSSetLastError(10054);
  EXPECT_EQ(Stack().WSGetLastError(), 10054);
  // -1 makes the method look at the last error. 10054 is in the ignored list, so the caller gets
  // that number back, not -1, and nothing is raised.
  EXPECT_EQ(Stack().CheckForSocketError(-1, {10058, 10053, 10054}), 10054);

  Stack().WSSetLastError(10061);
  try {
    // The same list, but the last error is now 10061, which is not in it, so it is raised.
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
  int other = -1;
  // The new thread starts with a last error of 0 although this thread has just set 10060. Since
  // other begins at -1, a 0 also proves that the thread ran; the join makes reading it here free
  // of a race.
  std::thread([&] { other = SocketLastError(); }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(Stack().WSGetLastError(), 10060);
}

TEST_F(StackTest, OperationsOnDescriptorsThatAreNotSocketsRaiseNotASocket) {
  // A pipe end is an open descriptor but no socket, so the platform reports ENOTSOCK. The closed
  // descriptor further down gives EBADF. Both translate to 10038.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  TIdOctets buffer(16);
  EXPECT_THROW(Stack().Receive(pipeFds[0], buffer), EIdNotASocket);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  // A descriptor that is not open at all.
  try {
    // The data must not be empty: an empty send returns 0 without reaching the platform, and no
    // error would appear.
    Stack().Send(pipeFds[1], TIdOctets{1, 2, 3});
    ADD_FAILURE() << "no exception";
  } catch (const EIdSocketError& E) {
    EXPECT_EQ(E.LastError(), 10038);
  }
}

TEST_F(StackTest, SendOfAnEmptyRangeMakesNoCall) {
  // Socket -1 would fail any platform call: an empty range never reaches it.
  const TIdOctets data{1, 2, 3};
  EXPECT_EQ(Stack().Send(Id_INVALID_SOCKET, TIdOctets{}), 0);
  // The numbers after the data are offset and size. Offset 3 of 3 bytes leaves nothing, and a size
  // of 0 asks for nothing. Offset 7 lies past the end and -1 before the start; both count as empty
  // instead of reading outside the data.
  EXPECT_EQ(Stack().Send(Id_INVALID_SOCKET, data, 3), 0);
  EXPECT_EQ(Stack().Send(Id_INVALID_SOCKET, data, 1, 0), 0);
  EXPECT_EQ(Stack().Send(Id_INVALID_SOCKET, data, 7), 0);
  EXPECT_EQ(Stack().Send(Id_INVALID_SOCKET, data, -1), 0);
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
    // 11002 is a temporary resolver failure. It says nothing about the name, so the test is
    // skipped rather than failed.
    if (E.LastError() == 11002) GTEST_SKIP() << "the resolver is unavailable here (temporary failure)";
    EXPECT_EQ(E.ClassName(), u"EIdSocketError");
    EXPECT_EQ(E.LastError(), 11001);
    EXPECT_EQ(E.Message(), u"Socket Error # 11001\r\nHost not found.");
  }
}

// Names under "invalid" are answered at once (RFC 6761 section 6.4), in
// any case and with a final dot, unless a test gave the name its addresses.
TEST_F(StackTest, NamesUnderInvalidAreNotFoundWithoutALookup) {
  for (const char16_t* name : {u"invalid", u"no-such-host.invalid", u"A.B.INVALID."}) {
    SCOPED_TRACE(StringToUtf8(name));
    for (const TIdIPVersion version : {TIdIPVersion::Id_IPv4, TIdIPVersion::Id_IPv6}) {
      try {
        Stack().ResolveHost(name, version);
        ADD_FAILURE() << "no exception";
      } catch (const EIdSocketError& E) {
        EXPECT_EQ(E.LastError(), 11001);
      }
    }
    try {
      Stack().ResolveAddresses(name);
      ADD_FAILURE() << "no exception";
    } catch (const EIdSocketError& E) {
      EXPECT_EQ(E.Message(), u"Socket Error # 11001\r\nHost not found.");
    }
  }
  // Addresses given for a name take precedence over the "invalid" rule, for both ResolveHost and
  // ResolveAddresses.
  SetKnownHostAddresses(u"known.invalid", {u"127.0.0.1"});
  EXPECT_EQ(Stack().ResolveHost(u"known.invalid"), u"127.0.0.1");
  EXPECT_EQ(Stack().ResolveAddresses(u"known.invalid").size(), 1u);
  // The entry is set through a free function and not through the fixture's stack, so the test
  // empties it itself instead of leaving the name known to others.
  SetKnownHostAddresses(u"known.invalid", {});
}

TEST_F(StackTest, ResolveHostHostileNames) {
  // An embedded NUL must not be looked up cut short ("localhost").
  EXPECT_THROW(Stack().ResolveHost(String(u"localhost\0.example", 18)), EIdSocketError);
  // Texts that are not IPv4 addresses go to the lookup, which fails or
  // answers; either way a socket error or an address, never a crash.
  for (const char16_t* host : {u"", u"256.1.1.1", u"1.2.3.4.5", u"..", u"-"}) {
    // EIdSocketError is the one type accepted here. Any other exception leaves the test body, and
    // gtest reports it as a failure.
    try {
      Stack().ResolveHost(host);
    } catch (const EIdSocketError&) {}
  }
  try {
    // 5000 characters is far beyond the 253 that a DNS name can have.
    Stack().ResolveHost(String(5000, u'a'));
  } catch (const EIdSocketError&) {}
}

TEST_F(StackTest, AddressTextConversions) {
  std::uint8_t v4[4];
  Stack().TranslateStringToTInAddr(u"10.1.2.254", v4, TIdIPVersion::Id_IPv4);
  EXPECT_EQ(v4[0], 10);
  EXPECT_EQ(v4[3], 254);
  EXPECT_EQ(Stack().TranslateTInAddrToString(v4, TIdIPVersion::Id_IPv4), u"10.1.2.254");

  std::uint8_t v6[16];
  // "::" stands for the five zero groups between fe80 and a. Group a is therefore the seventh and
  // fills bytes 12 and 13, so 0x0A is at 13; the final 1 is at byte 15.
  Stack().TranslateStringToTInAddr(u"fe80::a:1", v6, TIdIPVersion::Id_IPv6);
  EXPECT_EQ(v6[0], 0xFE);
  EXPECT_EQ(v6[1], 0x80);
  EXPECT_EQ(v6[13], 0x0A);
  EXPECT_EQ(v6[15], 0x01);
  // Upper-case, no leading zeros, no "::" shortening.
  EXPECT_EQ(Stack().TranslateTInAddrToString(v6, TIdIPVersion::Id_IPv6), u"FE80:0:0:0:0:0:A:1");

  // The two versions fail with different exception types. "1::2::3" is invalid because two "::"
  // leave open how many zero groups each stands for.
  EXPECT_THROW(Stack().TranslateStringToTInAddr(u"a.b.c.d", v4, TIdIPVersion::Id_IPv4), EConvertError);
  EXPECT_THROW(Stack().TranslateStringToTInAddr(u"1::2::3", v6, TIdIPVersion::Id_IPv6), EIdInvalidIPv6Address);
}

TEST_F(StackTest, ByteOrderAndChecksum) {
  // The cast selects the 16-bit overload. The result is checked byte by byte in memory, so 0x12
  // must come first whatever the byte order of the host.
  const std::uint16_t shortValue = TIdStack::HostToNetwork(static_cast<std::uint16_t>(0x1234));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&shortValue);
  EXPECT_EQ(bytes[0], 0x12);
  EXPECT_EQ(TIdStack::NetworkToHost(shortValue), 0x1234);
  const std::uint64_t longValue = 0x0102030405060708ULL;
  EXPECT_EQ(TIdStack::NetworkToHost(TIdStack::HostToNetwork(longValue)), longValue);
  const TIdIPv6Address groups{1, 2, 3, 4, 5, 6, 7, 0xABCD};
  EXPECT_EQ(TIdStack::NetworkToHost(TIdStack::HostToNetwork(groups)), groups);
  // Bytes are swapped within each group, but the groups keep their places: the last one is still
  // at index 7.
  EXPECT_EQ(TIdStack::HostToNetwork(groups)[7], htons(0xABCD));
  // RFC 1071, section 3 example: the sum is DDF2, so the checksum is 220D.
  EXPECT_EQ(TIdStack::CalcCheckSum({0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}), 0x220D);
}

TEST_F(StackTest, ServiceNames) {
  // The service lookups belong to the BSD base class. The reference cast throws std::bad_cast if
  // the stack is of another kind, which fails the test.
  auto& bsd = dynamic_cast<TIdStackBSDBase&>(Stack());
  EXPECT_EQ(bsd.WSGetServByName(u"8080"), 8080);
  // Service names come from the machine's own database, so "http" is checked just where port 80
  // has a name.
  if (!bsd.WSGetServByPort(80).empty()) {
    EXPECT_EQ(bsd.WSGetServByName(u"http"), 80);
  }
  try {
    bsd.WSGetServByName(u"no-such-service");
    FAIL() << "no exception";
  } catch (const EIdInvalidServiceName& E) {
    EXPECT_EQ(E.Message(), u"no-such-service is not a valid service.");
  }
  // 70000 is above 65535, the highest port. It must be refused, not cut down to 16 bits, which
  // would give 4464.
  EXPECT_THROW(bsd.WSGetServByName(u"70000"), EIdInvalidServiceName);
}

TEST_F(StackTest, LocalHostInformation) {
  EXPECT_FALSE(Stack().HostName().empty());
  // Loopback addresses are not listed; the first entry (if any) is IPv4.
  const std::vector<String> addresses = Stack().LocalAddresses();
  for (const String& address : addresses) {
    EXPECT_NE(address, u"127.0.0.1");
    EXPECT_TRUE(IsIP(address) || !CanonicalIPv6Text(address).empty()) << StringToUtf8(address);
  }
  // LocalAddress is the first entry, or an empty string when the machine lists none. The condition
  // matters because front() on an empty vector is undefined.
  EXPECT_EQ(Stack().LocalAddress(), addresses.empty() ? String() : addresses.front());
}

TEST_F(StackTest, NewSocketHandleAndOptions) {
  const TIdStackSocketHandle socketHandle = Stack().NewSocketHandle(Id_SOCK_STREAM, 0);
  ASSERT_NE(socketHandle, Id_INVALID_SOCKET);
  int value = -1;
  Stack().GetSocketOption(socketHandle, Id_SOL_SOCKET, Id_SO_TYPE, value);
  EXPECT_EQ(value, Id_SOCK_STREAM);
  Stack().SetSocketOption(socketHandle, Id_IPPROTO_TCP, Id_TCP_NODELAY, 1);
  Stack().GetSocketOption(socketHandle, Id_IPPROTO_TCP, Id_TCP_NODELAY, value);
  EXPECT_NE(value, 0);
  // Binding to any address with port 0 lets the platform choose the port.
  Stack().Bind(socketHandle, u"", 0);
  String ip;
  TIdPort port = 0;
  // Starts as the wrong version, so the IPv4 expected below must have been written by
  // GetSocketName.
  TIdIPVersion version = TIdIPVersion::Id_IPv6;
  Stack().GetSocketName(socketHandle, ip, port, version);
  EXPECT_EQ(ip, u"0.0.0.0");
  EXPECT_NE(port, 0);
  EXPECT_EQ(version, TIdIPVersion::Id_IPv4);
  // Not connected: the peer name fails with 10057.
  try {
    Stack().GetPeerName(socketHandle, ip, port, version);
    ADD_FAILURE() << "no exception";
  } catch (const EIdSocketError& E) {
    EXPECT_EQ(E.LastError(), 10057);
  }
  Stack().Disconnect(socketHandle);
  Stack().Disconnect(socketHandle);  // never raises, even for a closed socket
}

TEST_F(StackTest, ConnectRefusedAndReceiveAfterPeerClose) {
  const TIdStackSocketHandle socketHandle = Stack().NewSocketHandle(Id_SOCK_STREAM, 0);
  const test::TRefusedPort refused;
  try {
    Stack().Connect(socketHandle, u"127.0.0.1", refused.Port());
    ADD_FAILURE() << "no exception";
  } catch (const EIdSocketError& E) {
    EXPECT_EQ(E.LastError(), 10061);
    EXPECT_EQ(E.Message(), u"Socket Error # 10061\r\nConnection refused.");
  }
  // A bare socket number has no owner, and the failed connect did not close it, so the test has
  // to.
  Stack().Disconnect(socketHandle);

  test::TScriptServer server([](test::TServerConn& AConn) { AConn.Send("abc"); });
  const TIdStackSocketHandle client = Stack().NewSocketHandle(Id_SOCK_STREAM, 0);
  Stack().Connect(client, u"127.0.0.1", server.Port());
  std::string got;
  // Smaller than the three bytes sent, so at least two receives are needed. Each may fill less
  // than the buffer, which is why just count bytes are appended.
  TIdOctets buffer(2);
  for (;;) {
    const int count = Stack().Receive(client, buffer);
    if (count == 0) break;  // orderly close
    got.append(buffer.begin(), buffer.begin() + count);
  }
  EXPECT_EQ(got, "abc");
  Stack().Disconnect(client);
}

// ---------------------------------------------------------------------------
// Socket lists

TEST(SocketList, HoldsAtMost64AndRemoveMovesTheLast) {
  std::unique_ptr<TIdSocketList> list = TIdSocketList::CreateSocketList();
  // The numbers 1000 to 1063 are not open sockets. Adding, finding and removing do not touch the
  // platform, so any numbers will do.
  for (int i = 0; i < 64; ++i) list->Add(1000 + i);
  EXPECT_EQ(list->Count(), 64);
  try {
    list->Add(2000);
    ADD_FAILURE() << "no exception";
  } catch (const EIdStackSetSizeExceeded& E) {
    EXPECT_EQ(E.Message(), u"Set Size Exceeded.");
  }
  // Valid indexes run from 0 to Count - 1, so 64 is one past the end. A bad index raises the same
  // exception as a full list.
  EXPECT_THROW(list->Items(64), EIdStackSetSizeExceeded);
  EXPECT_THROW(list->Items(-1), EIdStackSetSizeExceeded);

  // 1005 is at index 5 and the last entry, 1063, at index 63. Removal fills the gap with the last
  // entry, so the order of a list is not kept and a loop that removes by index must look at the
  // same index again.
  list->Remove(1005);
  EXPECT_EQ(list->Count(), 63);
  EXPECT_EQ(list->Items(5), 1063);  // the last one took the removed place
  EXPECT_FALSE(list->ContainsSocket(1005));
  EXPECT_TRUE(list->ContainsSocket(1063));
  list->Remove(4242);  // absent: nothing happens
  EXPECT_EQ(list->Count(), 63);

  std::unique_ptr<TIdSocketList> clone = list->Clone();
  EXPECT_EQ(clone->Count(), 63);
  list->Clear();
  EXPECT_EQ(list->Count(), 0);
  // The clone has its own storage: clearing the source left its entries in place.
  EXPECT_EQ(clone->Items(0), 1000);
  // An empty list never waits.
  EXPECT_FALSE(list->SelectRead(-2));
}

TEST_F(StackTest, SelectReportsReadySockets) {
  test::TScriptServer server([](test::TServerConn& AConn) {
    // Socket a never sends "go", so its connection stays open and silent. A close would make it
    // readable as well and spoil the checks that just b is ready.
    AConn.ReadUntil("go");
    AConn.Send("x");
    AConn.WaitForPeerClose();
  });
  const TIdStackSocketHandle a = Stack().NewSocketHandle(Id_SOCK_STREAM, 0);
  const TIdStackSocketHandle b = Stack().NewSocketHandle(Id_SOCK_STREAM, 0);
  Stack().Connect(a, u"127.0.0.1", server.Port());
  Stack().Connect(b, u"127.0.0.1", server.Port());

  std::unique_ptr<TIdSocketList> list = TIdSocketList::CreateSocketList();
  list->Add(a);
  list->Add(b);
  EXPECT_FALSE(list->SelectRead(0));  // nothing pending: polls and answers

  // Both are writable at once.
  std::unique_ptr<TIdSocketList> writeList = list->Clone();
  // Select narrows the lists it is given to the ready sockets, so it works on a clone and the full
  // list remains for later. Sets that are not of interest are passed as null.
  EXPECT_TRUE(TIdSocketList::Select(nullptr, writeList.get(), nullptr, 10000));
  EXPECT_EQ(writeList->Count(), 2);

  Stack().Send(b, TIdOctets{'g', 'o'});
  std::unique_ptr<TIdSocketList> ready;
  ASSERT_TRUE(list->SelectReadList(ready, 10000));
  ASSERT_NE(ready, nullptr);
  ASSERT_EQ(ready->Count(), 1);
  EXPECT_EQ(ready->Items(0), b);

  // The "x" has not been received yet, and waiting does not consume data, so b is still readable.
  // The clone shrinks from two sockets to one.
  std::unique_ptr<TIdSocketList> readList = list->Clone();
  EXPECT_TRUE(TIdSocketList::Select(readList.get(), nullptr, nullptr, 10000));
  EXPECT_EQ(readList->Count(), 1);
  EXPECT_TRUE(readList->ContainsSocket(b));

  Stack().Disconnect(a);
  Stack().Disconnect(b);
  // A closed descriptor in the set is reported like the platform's select.
  EXPECT_THROW(list->SelectRead(0), EIdNotASocket);
}

// ---------------------------------------------------------------------------
// Numeric addresses

TEST(IPAddress, MakeCompareAndFormat) {
  std::unique_ptr<TIdIPAddress> v4 = TIdIPAddress::MakeAddressObject(u"10.0.1.200");
  ASSERT_NE(v4, nullptr);
  EXPECT_EQ(v4->AddrType(), TIdIPVersion::Id_IPv4);
  // Each number is one byte, highest first: 10 is 0A, 0 is 00, 1 is 01 and 200 is C8.
  EXPECT_EQ(v4->IPv4(), 0x0A0001C8u);
  EXPECT_EQ(v4->IPAsString(), u"10.0.1.200");
  EXPECT_EQ(v4->HToNBytes(), (TIdOctets{10, 0, 1, 200}));

  std::unique_ptr<TIdIPAddress> v6 = TIdIPAddress::MakeAddressObject(u"fe80::1");
  ASSERT_NE(v6, nullptr);
  EXPECT_EQ(v6->AddrType(), TIdIPVersion::Id_IPv6);
  // Here each group is padded to four digits, unlike the text from TranslateTInAddrToString. The
  // two forms cannot be compared as strings.
  EXPECT_EQ(v6->IPAsString(), u"FE80:0000:0000:0000:0000:0000:0000:0001");
  EXPECT_EQ(v6->HToNBytes().size(), 16u);
  EXPECT_EQ(v6->HToNBytes()[0], 0xFE);

  // Text that is no address, or an address of a version other than the one asked for, gives a null
  // pointer and no exception, so callers must check the result.
  EXPECT_EQ(TIdIPAddress::MakeAddressObject(u"example.com"), nullptr);
  EXPECT_EQ(TIdIPAddress::MakeAddressObject(u"10.0.0.1", TIdIPVersion::Id_IPv6), nullptr);
  EXPECT_EQ(TIdIPAddress::MakeAddressObject(u"::1", TIdIPVersion::Id_IPv4), nullptr);

  // Starts as true, so the first comparison has to clear it.
  bool err = true;
  EXPECT_EQ(v4->CompareAddress(u"10.0.1.200", err), 0);
  EXPECT_FALSE(err);
  // The first differing byte decides: 1 is less than 2 in the third place, so the larger 200 at
  // the end does not matter.
  EXPECT_EQ(v4->CompareAddress(u"10.0.2.1", err), -1);
  EXPECT_EQ(v4->CompareAddress(u"9.255.255.255", err), 1);
  // When err is set the returned number means nothing, so it is not checked.
  v4->CompareAddress(u"::1", err);
  EXPECT_TRUE(err);  // the other version
  EXPECT_EQ(v6->CompareAddress(u"fe80::2", err), -1);
  EXPECT_FALSE(err);
  // FE80 against FE7F settles it in the first group, although the other address ends in the larger
  // FFFF.
  EXPECT_EQ(v6->CompareAddress(u"fe7f::ffff", err), 1);
  v6->CompareAddress(u"junk", err);
  EXPECT_TRUE(err);
}

}  // namespace
}  // namespace vextor
