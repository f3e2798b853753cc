#include "net/address_race.h"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "errors/exceptions.h"
#include "net/tcp_client.h"
#include "platform/clock.h"
#include "tests/support/clock_connect.h"
#include "tests/support/test_server.h"
#include "tests/support/text.h"

namespace vextor {
namespace {

using test::Utf8;

constexpr TIdIPVersion v4 = TIdIPVersion::Id_IPv4;
constexpr TIdIPVersion v6 = TIdIPVersion::Id_IPv6;

// The addresses as "ip ip ...".
std::string Joined(const std::vector<TIdResolvedAddress>& AAddresses) {
  std::string result;
  for (const TIdResolvedAddress& address : AAddresses) result += (result.empty() ? "" : " ") + Utf8(address.IP);
  return result;
}

// A name the stack answers itself for as long as the object lives.
struct TKnownHost {
  TKnownHost(const String& AName, std::vector<String> AAddresses) : Name(AName) {
    SetKnownHostAddresses(AName, std::move(AAddresses));
  }
  ~TKnownHost() { SetKnownHostAddresses(Name, {}); }
  String Name;
};

// A connect on another thread while the manual clock moves on in 100 ms
// steps; with ADeadlineMs the operation deadline is that far ahead.
std::exception_ptr ConnectOnTheManualClock(TIdTCPClient& AClient, int ADeadlineMs = 0) {
  return test::ConnectOnTheManualClock(AClient, 100, ADeadlineMs);
}

TEST(AddressRace, FamiliesTakeTurnsIPv6First) {
  struct TCase {
    std::vector<TIdResolvedAddress> Answer;
    std::string Order;
  };
  const TCase cases[] = {
      {{}, ""},
      {{{u"a4", v4}}, "a4"},
      {{{u"a4", v4}, {u"b4", v4}, {u"a6", v6}}, "a6 a4 b4"},
      {{{u"a4", v4}, {u"a6", v6}, {u"b4", v4}, {u"b6", v6}, {u"c6", v6}}, "a6 a4 b6 b4 c6"},
      {{{u"a6", v6}, {u"b6", v6}}, "a6 b6"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Joined(InterleaveFamilies(c.Answer)), c.Order);
}

TEST(AddressRace, NamesAnsweredWithoutTheResolver) {
  TIdStackUsage usage;
  const TKnownHost known(u"Both.Test", {u"127.0.0.2", u"::1"});
  const struct {
    const char16_t* Host;
    std::string Addresses;
  } cases[] = {
      {u"127.0.0.1", "127.0.0.1"},
      {u"::1", "0:0:0:0:0:0:0:1"},
      // RFC 6761 section 6.3, whatever /etc/hosts says.
      {u"localhost", "0:0:0:0:0:0:0:1 127.0.0.1"},
      {u"LocalHost.", "0:0:0:0:0:0:0:1 127.0.0.1"},
      {u"app.localhost", "0:0:0:0:0:0:0:1 127.0.0.1"},
      {u"both.test", "127.0.0.2 0:0:0:0:0:0:0:1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Joined(GStack()->ResolveAddresses(c.Host)), c.Addresses) << Utf8(c.Host);
  // One family asked for: the first address of it.
  EXPECT_EQ(GStack()->ResolveHost(u"both.test", v6), u"0:0:0:0:0:0:0:1");
  EXPECT_EQ(GStack()->ResolveHost(u"both.test", v4), u"127.0.0.2");
  EXPECT_EQ(GStack()->ResolveHost(u"app.localhost", v6), u"0:0:0:0:0:0:0:1");
}

// A server that greets each connection with one line.
std::unique_ptr<test::TScriptServer> Greeter(std::uint32_t AAddress, std::uint16_t APort) {
  return std::make_unique<test::TScriptServer>([](test::TServerConn& AConn) { AConn.Send("hello\r\n"); }, AAddress,
                                               APort);
}

// The first address never answers (its listener's queue is full); the
// second, tried 250 ms later while the first still waits, wins.
TEST(AddressRace, AnAddressThatNeverAnswersLosesToTheNext) {
  test::TStalledListener stalled;
  const int fdsBefore = test::OpenFdCount();
  auto live = Greeter(0x7F000002, stalled.Port());
  const TKnownHost known(u"race.test", {u"127.0.0.1", u"127.0.0.2"});
  {
    TIdTCPClient client;
    client.SetConnectEveryAddress(true);
    client.SetConnectTimeout(10000);
    client.Connect(u"race.test", stalled.Port());
    EXPECT_EQ(client.IOHandler()->ReadLn(), u"hello");
    EXPECT_EQ(client.Socket()->Binding()->PeerIP(), u"127.0.0.2");
    client.Disconnect();
  }
  live.reset();  // and its side of the connection
  EXPECT_EQ(test::OpenFdCount(), fdsBefore) << "the losing attempt is closed";

  // Without the setting the name gives its first IPv4 address alone.
  TIdTCPClient single;
  single.SetConnectTimeout(300);
  single.SetHost(u"race.test");
  single.SetPort(stalled.Port());
  const std::exception_ptr raised = ConnectOnTheManualClock(single);
  ASSERT_TRUE(raised);
  EXPECT_THROW(std::rethrow_exception(raised), EIdConnectTimeout);
}

TEST(AddressRace, EveryAddressRefusedRaisesTheLastFailure) {
  const test::TRefusedPort refused;
  const TKnownHost known(u"refused.test", {u"127.0.0.1", u"127.0.0.1"});
  TIdTCPClient client;
  client.SetConnectEveryAddress(true);
  try {
    client.Connect(u"refused.test", refused.Port());
    ADD_FAILURE() << "connected";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 10061);
  }
  EXPECT_EQ(client.IOHandler(), nullptr);
}

// An operation deadline ends a connect that ConnectTimeout would not.
TEST(AddressRace, TheOperationDeadlineBoundsTheConnect) {
  test::TStalledListener stalled;
  for (const bool everyAddress : {false, true}) {
    SCOPED_TRACE(everyAddress ? "every address" : "one address");
    const TKnownHost known(u"stalled.test", {u"127.0.0.1"});
    TIdTCPClient client;
    client.SetConnectEveryAddress(everyAddress);
    client.SetHost(u"stalled.test");
    client.SetPort(stalled.Port());
    const std::exception_ptr raised = ConnectOnTheManualClock(client, 700);
    ASSERT_TRUE(raised);
    try {
      std::rethrow_exception(raised);
    } catch (const EIdReadTimeout& e) {
      EXPECT_EQ(Utf8(e.ClassName()), "EIdRequestTimeout");
      EXPECT_EQ(Utf8(e.Message()), "Request timed out (RequestTimeout 700 ms).");
    }
  }
}

// A name lookup that takes 1000 ms on the installed manual clock.
class TSlowLookupStack : public TIdStackUnix {
 public:
  static TIdManualClock* Clock;

 protected:
  String HostNameToAddress(const String& /*AHostName*/, TIdIPVersion /*AIPVersion*/) override {
    Clock->Advance(1000);
    return u"127.0.0.1";
  }
  std::vector<TIdResolvedAddress> HostNameToAddresses(const String& AHostName) override {
    return {{HostNameToAddress(AHostName, v4), v4}};
  }
};
TIdManualClock* TSlowLookupStack::Clock = nullptr;

// The time left for the connect is what the lookup left of the deadline: a
// lookup that outlasts it ends the operation before any connect.
TEST(AddressRace, ALookupThatOutlastsTheDeadlineEndsTheOperation) {
  ASSERT_EQ(TIdStack::UsageCount(), 0) << "another test leaked a stack use";
  TIdManualClock clock;
  TSlowLookupStack::Clock = &clock;
  struct TRestore {
    TIdStackClass Saved = StackClass();
    ~TRestore() { SetStackClass(Saved); }
  } restore;
  SetStackClass([]() -> std::unique_ptr<TIdStack> { return std::make_unique<TSlowLookupStack>(); });
  test::TScriptServer server([](test::TServerConn&) {});
  for (const bool everyAddress : {false, true}) {
    SCOPED_TRACE(everyAddress ? "every address" : "one address");
    TIdTCPClient client;
    client.SetConnectEveryAddress(everyAddress);
    client.SetHost(u"slow.test");
    client.SetPort(server.Port());
    client.SetOperationDeadline(ClockTicks() + 500, 500);
    try {
      client.Connect();
      ADD_FAILURE() << "connected after the deadline";
    } catch (const EIdReadTimeout& e) {
      EXPECT_EQ(Utf8(e.ClassName()), "EIdRequestTimeout");
    }
    EXPECT_EQ(server.AcceptedCount(), 0);
  }
}

}  // namespace
}  // namespace vextor
