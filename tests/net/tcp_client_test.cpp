#include "net/tcp_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "errors/exceptions.h"
#include "platform/streams.h"
#include "tests/support/test_server.h"

namespace vextor {
namespace {

using test::TScriptServer;
using test::TServerConn;

struct TStatusLog {
  std::vector<std::pair<TIdStatus, String>> Entries;
  TIdStatusEvent Handler() {
    return [this](TIdComponent*, TIdStatus AStatus, const String& AText) { Entries.emplace_back(AStatus, AText); };
  }
};

// Answers each connection with one line and waits for the client to close.
std::unique_ptr<TScriptServer> GreetingServer() {
  return std::make_unique<TScriptServer>([](TServerConn& AConn) {
    AConn.Send("hello\r\n");
    AConn.WaitForPeerClose();
  });
}

// Tells whether the component it watches has been destroyed.
class TFreeWatcher : public TComponent {
 public:
  explicit TFreeWatcher(TComponent* AWatched) { AWatched->FreeNotification(this); }
  bool Freed = false;

 protected:
  void Notification(TComponent*, TOperation AOperation) override {
    if (AOperation == TOperation::opRemove) Freed = true;
  }
};

int SocketOption(TIdIOHandlerSocket* ASocket, int ALevel, int AName) {
  int LValue = -1;
  socklen_t LLen = sizeof LValue;
  ::getsockopt(ASocket->Binding()->Handle(), ALevel, AName, &LValue, &LLen);
  return LValue;
}

// ---------------------------------------------------------------- connecting

TEST(TCPClientConnect, StatusReportsInOrder) {
  auto LServer = GreetingServer();
  struct TCase {
    const char16_t* Host;
    std::vector<std::pair<TIdStatus, String>> Expected;
  };
  const TCase LCases[] = {
      // An address is used as written: no resolving report.
      {u"127.0.0.1", {{TIdStatus::hsConnecting, u"Connecting to 127.0.0.1."}, {TIdStatus::hsConnected, u"Connected."}}},
      // A name is resolved first and the connect reports the address.
      {u"localhost",
       {{TIdStatus::hsResolving, u"Resolving hostname localhost."},
        {TIdStatus::hsConnecting, u"Connecting to 127.0.0.1."},
        {TIdStatus::hsConnected, u"Connected."}}},
  };
  for (const TCase& LCase : LCases) {
    SCOPED_TRACE(StringToUtf8(LCase.Host));
    TStatusLog LLog;
    int LConnected = 0;
    int LDisconnected = 0;
    TIdTCPClient LClient;
    LClient.SetOnStatus(LLog.Handler());
    LClient.SetOnConnected([&](TComponent* ASender) {
      EXPECT_EQ(ASender, &LClient);
      ++LConnected;
    });
    LClient.SetOnDisconnected([&](TComponent*) { ++LDisconnected; });
    LClient.Connect(LCase.Host, LServer->Port());
    EXPECT_EQ(LLog.Entries, LCase.Expected);
    EXPECT_EQ(LConnected, 1);
    EXPECT_TRUE(LClient.Connected());
    EXPECT_EQ(LClient.IOHandler()->ReadLn(), u"hello");

    LLog.Entries.clear();
    LClient.Disconnect();
    LClient.Disconnect();  // a second disconnect reports nothing
    const std::vector<std::pair<TIdStatus, String>> LExpected = {{TIdStatus::hsDisconnecting, u"Disconnecting."},
                                                                 {TIdStatus::hsDisconnected, u"Disconnected."}};
    EXPECT_EQ(LLog.Entries, LExpected);
    EXPECT_EQ(LDisconnected, 1);
    EXPECT_FALSE(LClient.Connected());
  }
}

TEST(TCPClientConnect, FailuresLeaveNoHandlerAndNextConnectWorks) {
  auto LServer = GreetingServer();
  struct TCase {
    const char16_t* Host;
    TIdPort Port;
    int ConnectTimeout;  // 0: on the calling thread; else on the connect thread
    int Error;
    const char16_t* Message;
  };
  const TIdPort LUnused = test::UnusedPort();
  const TCase LCases[] = {
      {u"127.0.0.1", LUnused, 0, 10061, u"Socket Error # 10061\r\nConnection refused."},
      {u"no-such-host.invalid", 80, 0, 11001, u"Socket Error # 11001\r\nHost not found."},
      // The connect thread hands its socket error over to the caller.
      {u"127.0.0.1", LUnused, 10000, 10061, u"Socket Error # 10061\r\nConnection refused."},
  };
  for (const TCase& LCase : LCases) {
    SCOPED_TRACE(StringToUtf8(LCase.Host) + " timeout " + std::to_string(LCase.ConnectTimeout));
    TIdTCPClient LClient;
    LClient.SetConnectTimeout(LCase.ConnectTimeout);
    LClient.SetHost(LCase.Host);
    LClient.SetPort(LCase.Port);
    try {
      LClient.Connect();
      ADD_FAILURE() << "no exception";
    } catch (const EIdSocketError& E) {
      EXPECT_EQ(E.ClassName(), u"EIdSocketError");
      EXPECT_EQ(E.LastError(), LCase.Error);
      EXPECT_EQ(E.Message(), LCase.Message);
    }
    EXPECT_EQ(LClient.IOHandler(), nullptr);
    EXPECT_FALSE(LClient.ManagedIOHandler());
    EXPECT_FALSE(LClient.Connected());
    // The settings are unchanged.
    EXPECT_EQ(LClient.Host(), LCase.Host);
    EXPECT_EQ(LClient.Port(), LCase.Port);

    LClient.Connect(u"127.0.0.1", LServer->Port());
    ASSERT_NE(LClient.IOHandler(), nullptr);
    EXPECT_EQ(LClient.IOHandler()->ReadLn(), u"hello");
    LClient.Disconnect();
  }
}

TEST(TCPClientConnect, TimedConnect) {
  {
    auto LServer = GreetingServer();
    // -1 has no limit but still runs on the connect thread.
    for (int LTimeout : {5000, -1}) {
      TIdTCPClient LClient;
      LClient.SetConnectTimeout(LTimeout);
      LClient.Connect(u"127.0.0.1", LServer->Port());
      EXPECT_EQ(LClient.IOHandler()->ReadLn(), u"hello");
      EXPECT_EQ(LClient.Socket()->Binding()->PeerIP(), u"127.0.0.1");
      EXPECT_EQ(LClient.Socket()->Binding()->PeerPort(), LServer->Port());
    }
  }

  // A listener whose accept queue is full never completes the handshake.
  test::TStalledListener LStalled;
  const int LFdsBefore = test::OpenFdCount();
  TIdTCPClient LClient;
  LClient.SetConnectTimeout(300);
  LClient.SetHost(u"127.0.0.1");
  LClient.SetPort(LStalled.Port());
  try {
    LClient.Connect();
    ADD_FAILURE() << "no exception";
  } catch (const EIdConnectTimeout& E) {
    EXPECT_EQ(E.Message(), u"Connect timed out.");
  }
  EXPECT_EQ(LClient.IOHandler(), nullptr);
  EXPECT_EQ(test::OpenFdCount(), LFdsBefore);  // the socket is closed

  // With an assigned handler the handler stays, closed.
  TIdIOHandlerStack LHandler;
  LClient.SetIOHandler(&LHandler);
  EXPECT_THROW(LClient.Connect(), EIdConnectTimeout);
  EXPECT_EQ(LClient.IOHandler(), &LHandler);
  EXPECT_FALSE(LHandler.Opened());
  EXPECT_FALSE(LHandler.Binding()->HandleAllocated());
}

TEST(TCPClientConnect, PreconditionsRaiseBeforeAnythingIsCreated) {
  TIdTCPClient LClient;
  try {
    LClient.Connect();
    ADD_FAILURE() << "no exception";
  } catch (const EIdHostRequired& E) {
    EXPECT_EQ(E.Message(), u"");
  }
  LClient.SetHost(u"127.0.0.1");
  try {
    LClient.Connect();
    ADD_FAILURE() << "no exception";
  } catch (const EIdPortRequired& E) {
    EXPECT_EQ(E.Message(), u"");
  }
  EXPECT_EQ(LClient.IOHandler(), nullptr);

  auto LServer = GreetingServer();
  LClient.Connect(u"127.0.0.1", LServer->Port());
  try {
    LClient.Connect();
    ADD_FAILURE() << "no exception";
  } catch (const EIdAlreadyConnected& E) {
    EXPECT_EQ(E.Message(), u"Already connected.");
  }
  EXPECT_TRUE(LClient.Connected());  // the live connection is untouched
  EXPECT_EQ(LClient.IOHandler()->ReadLn(), u"hello");
}

TEST(TCPClientConnect, ConnectAndGetAll) {
  TScriptServer LServer([](TServerConn& AConn) { AConn.Send("all of it\r\nand more"); });
  TIdTCPClient LClient;
  LClient.SetHost(u"127.0.0.1");
  LClient.SetPort(LServer.Port());
  EXPECT_EQ(LClient.ConnectAndGetAll(), u"all of it\r\nand more");
  EXPECT_FALSE(LClient.Connected());

  LClient.SetPort(test::UnusedPort());
  EXPECT_THROW(LClient.ConnectAndGetAll(), EIdSocketError);
}

// -------------------------------------------------------------- peer closing

TEST(TCPClientPeerClose, ResetWhileReadingRaisesTheSocketError) {
  TScriptServer LServer([](TServerConn& AConn) {
    AConn.ReadUntil("\n");
    AConn.Reset();
  });
  TIdTCPClient LClient;
  LClient.Connect(u"127.0.0.1", LServer.Port());
  LClient.IOHandler()->WriteLn(u"go");
  try {
    LClient.IOHandler()->ReadLn();
    ADD_FAILURE() << "no exception";
  } catch (const EIdSocketError& E) {
    EXPECT_EQ(E.LastError(), 10054);
    EXPECT_EQ(E.Message(), u"Socket Error # 10054\r\nConnection reset by peer.");
  }
}

TEST(TCPClientPeerClose, ConnectedTreatsAResetAsAClose) {
  TScriptServer LServer([](TServerConn& AConn) {
    AConn.ReadUntil("\n");
    AConn.Reset();
  });
  TStatusLog LLog;
  TIdTCPClient LClient;
  LClient.Connect(u"127.0.0.1", LServer.Port());
  LClient.IOHandler()->SetOnStatus(LLog.Handler());
  LClient.IOHandler()->WriteLn(u"go");
  ASSERT_TRUE(LClient.IOHandler()->Readable(10000));
  EXPECT_FALSE(LClient.Connected());
  EXPECT_FALSE(LClient.Socket()->Binding()->HandleAllocated());
  ASSERT_EQ(LLog.Entries.size(), 1U);
  EXPECT_EQ(LLog.Entries[0].first, TIdStatus::hsDisconnected);
  // A new connect works on the same handler.
  TIdIOHandler* LHandler = LClient.IOHandler();
  LClient.Connect();
  EXPECT_EQ(LClient.IOHandler(), LHandler);
}

TEST(TCPClientPeerClose, GracefulClose) {
  TScriptServer LServer([](TServerConn& AConn) {
    AConn.Send("one\r\ntwo\r\nabc");
    AConn.Close();
  });
  TStatusLog LLog;
  TIdTCPClient LClient;
  LClient.Connect(u"127.0.0.1", LServer.Port());
  TIdIOHandler* LHandler = LClient.IOHandler();
  LHandler->SetOnStatus(LLog.Handler());
  EXPECT_EQ(LHandler->ReadLn(), u"one");
  // Wait until the close has arrived; no read has seen it yet.
  while (!LHandler->ClosedGracefully()) {
    ASSERT_TRUE(LHandler->Readable(10000));
    // The disconnect check acts only on a close a read has already seen.
    LClient.CheckForGracefulDisconnect(false);
    EXPECT_TRUE(LClient.Socket()->Binding()->HandleAllocated());
    // Connected polls: it pulls the rest, sees the close, and stays true
    // while unread bytes remain.
    EXPECT_TRUE(LClient.Connected());
  }
  ASSERT_EQ(LLog.Entries.size(), 1U);
  EXPECT_EQ(LLog.Entries[0], std::make_pair(TIdStatus::hsDisconnected, String(u"Disconnected.")));
  EXPECT_FALSE(LClient.Socket()->Binding()->HandleAllocated());
  EXPECT_EQ(LHandler->ReadLn(), u"two");
  try {
    LHandler->ReadLn();
    ADD_FAILURE() << "no exception";
  } catch (const EIdConnClosedGracefully& E) {
    EXPECT_EQ(E.Message(), u"Connection Closed Gracefully.");
  }
  EXPECT_EQ(LHandler->InputBufferAsString(), u"abc");  // the unterminated rest stays
  EXPECT_FALSE(LClient.Connected());
  try {
    LClient.CheckForGracefulDisconnect(true);
    ADD_FAILURE() << "no exception";
  } catch (const EIdConnClosedGracefully& E) {
    EXPECT_EQ(E.Message(), u"Connection Closed Gracefully.");
  }
  // Disconnect after the handler closed itself reports nothing more.
  LClient.Disconnect();
  EXPECT_EQ(LLog.Entries.size(), 1U);
}

TEST(TCPClientPeerClose, CheckForGracefulDisconnectWithoutHandler) {
  TIdTCPClient LClient;
  LClient.CheckForGracefulDisconnect(false);
  try {
    LClient.CheckForGracefulDisconnect(true);
    ADD_FAILURE() << "no exception";
  } catch (const EIdException& E) {
    EXPECT_EQ(E.ClassName(), u"EIdException");
    EXPECT_EQ(E.Message(), u"Not Connected");
  }
  LClient.Disconnect();  // never connected: nothing happens
}

// ------------------------------------------------------------- IO handlers

TEST(TCPClientIOHandler, ImplicitHandlerIsOwnedAndFreedWithTheClient) {
  auto LServer = GreetingServer();
  auto LClient = std::make_unique<TIdTCPClient>();
  LClient->Connect(u"127.0.0.1", LServer->Port());
  TIdIOHandler* LHandler = LClient->IOHandler();
  ASSERT_NE(dynamic_cast<TIdIOHandlerStack*>(LHandler), nullptr);
  EXPECT_TRUE(LClient->ManagedIOHandler());
  EXPECT_EQ(LClient->Socket(), LHandler);
  EXPECT_EQ(LHandler->Owner(), LClient.get());
  EXPECT_EQ(LHandler->WorkTarget(), LClient.get());
  TFreeWatcher LWatcher(LHandler);

  // Kept across a disconnect and the next connect. The greeting was never
  // read: the disconnect drops it, so the client counts as disconnected.
  ASSERT_TRUE(LHandler->Readable(10000));
  EXPECT_TRUE(LClient->Connected());
  EXPECT_FALSE(LHandler->InputBufferIsEmpty());
  LClient->Disconnect();
  EXPECT_FALSE(LClient->Connected());
  LClient->Connect();
  EXPECT_EQ(LClient->IOHandler(), LHandler);
  EXPECT_FALSE(LWatcher.Freed);
  LClient.reset();
  EXPECT_TRUE(LWatcher.Freed);
}

TEST(TCPClientIOHandler, AssignedHandlerIsNeverFreed) {
  auto LServer = GreetingServer();
  auto LHandler = std::make_unique<TIdIOHandlerStack>();
  TFreeWatcher LWatcher(LHandler.get());
  {
    TIdTCPClient LClient;
    LClient.SetIOHandler(LHandler.get());
    EXPECT_FALSE(LClient.ManagedIOHandler());
    LClient.Connect(u"127.0.0.1", LServer->Port());
    EXPECT_EQ(LHandler->ReadLn(), u"hello");
    // Replacing it lets it go without freeing it.
    LClient.Disconnect();
    LClient.SetIOHandler(nullptr);
    EXPECT_EQ(LHandler->WorkTarget(), nullptr);
    LClient.SetIOHandler(LHandler.get());
    LClient.Connect();
  }
  // The client's destruction closed the handler but did not free it.
  EXPECT_FALSE(LWatcher.Freed);
  EXPECT_FALSE(LHandler->Opened());
  EXPECT_EQ(LHandler->WorkTarget(), nullptr);

  // A handler destroyed first is forgotten.
  TIdTCPClient LClient;
  LClient.SetIOHandler(LHandler.get());
  LHandler.reset();
  EXPECT_EQ(LClient.IOHandler(), nullptr);
  EXPECT_EQ(LClient.Socket(), nullptr);
  EXPECT_FALSE(LClient.Connected());
}

TEST(TCPClientIOHandler, ReplacingAManagedHandlerFreesIt) {
  TIdTCPClient LClient;
  LClient.CreateIOHandler();
  TIdIOHandler* LFirst = LClient.IOHandler();
  ASSERT_NE(dynamic_cast<TIdIOHandlerStack*>(LFirst), nullptr);
  EXPECT_TRUE(LClient.ManagedIOHandler());
  TFreeWatcher LWatcher(LFirst);
  TIdIOHandlerStack LOwn;
  LClient.SetIOHandler(&LOwn);
  EXPECT_TRUE(LWatcher.Freed);
  EXPECT_FALSE(LClient.ManagedIOHandler());
}

TEST(TCPClientIOHandler, AdoptionRules) {
  auto LServer = GreetingServer();
  TIdTCPClient LClient;
  LClient.Connect(u"127.0.0.1", LServer->Port());
  try {
    LClient.CreateIOHandler();
    ADD_FAILURE() << "no exception";
  } catch (const EIdException& E) {
    EXPECT_EQ(E.Message(), u"Cannot change a connected IOHandler.");
  }
  LClient.Disconnect();

  TIdConnectionIntercept LMine;
  TIdConnectionIntercept LTheirs;
  LClient.SetIntercept(&LMine);
  EXPECT_EQ(LClient.IOHandler()->Intercept(), &LMine);  // handed to the handler
  TIdIOHandlerStack LOther;
  LOther.SetIntercept(&LTheirs);
  try {
    LClient.SetIOHandler(&LOther);
    ADD_FAILURE() << "no exception";
  } catch (const EIdException& E) {
    EXPECT_EQ(E.Message(), u"The IOHandler already has a different Intercept assigned");
  }
  LOther.SetIntercept(&LMine);
  LClient.SetIOHandler(&LOther);
  EXPECT_EQ(LClient.IOHandler(), &LOther);
}

TEST(TCPClientIOHandler, Registry) {
  EXPECT_EQ(&DefaultIOHandlerClass(), &TIdIOHandlerStack::ClassType());
  std::unique_ptr<TIdIOHandler> LMade(MakeIOHandler(IOHandlerBaseClass()));
  EXPECT_NE(dynamic_cast<TIdIOHandlerStack*>(LMade.get()), nullptr);

  class TIdTestHandler : public TIdIOHandlerStack {
   public:
    using TIdIOHandlerStack::TIdIOHandlerStack;
  };
  static const TIdIOHandlerClass LTestClass(
      u"TIdTestHandler", &TIdIOHandlerStack::ClassType(),
      [](TComponent* AOwner) -> std::unique_ptr<TIdIOHandler> { return std::make_unique<TIdTestHandler>(AOwner); });
  // Never registered, so nothing descends from it.
  static const TIdIOHandlerClass LUnregistered(u"TIdUnregisteredHandler", &TIdIOHandlerStack::ClassType(), nullptr);
  try {
    MakeIOHandler(LUnregistered);
    ADD_FAILURE() << "no exception";
  } catch (const EIdException& E) {
    EXPECT_EQ(E.Message(), u"No IOHandler of type TIdUnregisteredHandler is installed.");
  }
  RegisterIOHandler(LTestClass);
  RegisterIOHandler(LTestClass);  // registering twice keeps one entry
  const auto LClasses = RegisteredIOHandlers();
  EXPECT_EQ(std::count(LClasses.begin(), LClasses.end(), &LTestClass), 1);

  // The last registered descendant wins; the owner frees it.
  TIdTCPClient LClient;
  LClient.CreateIOHandler(&TIdIOHandlerStack::ClassType());
  EXPECT_NE(dynamic_cast<TIdTestHandler*>(LClient.IOHandler()), nullptr);
  EXPECT_EQ(LClient.IOHandler()->Owner(), &LClient);
  // The default class is unchanged.
  LClient.CreateIOHandler();
  EXPECT_EQ(dynamic_cast<TIdTestHandler*>(LClient.IOHandler()), nullptr);
}

// ---------------------------------------------------------------- settings

TEST(TCPClientSettings, WrittenThroughToTheHandler) {
  TIdTCPClient LClient;
  EXPECT_EQ(LClient.ReadTimeout(), -1);
  EXPECT_TRUE(LClient.UseNagle());
  EXPECT_EQ(LClient.ReuseSocket(), TIdReuseSocket::rsOSDependent);
  // Set before there is a handler: copied on adoption.
  LClient.SetHost(u"example.test");
  LClient.SetPort(8080);
  LClient.SetReadTimeout(1234);
  LClient.SetConnectTimeout(777);
  LClient.SetIPVersion(TIdIPVersion::Id_IPv6);
  TIdIOHandlerStack LHandler;
  LClient.SetIOHandler(&LHandler);
  EXPECT_EQ(LHandler.Host(), u"example.test");
  EXPECT_EQ(LHandler.Port(), 8080);
  EXPECT_EQ(LHandler.ReadTimeout(), 1234);
  EXPECT_EQ(LHandler.ConnectTimeout(), 777);
  EXPECT_EQ(LHandler.IPVersion(), TIdIPVersion::Id_IPv6);
  // Set afterwards: written through at once.
  LClient.SetHost(u"other.test");
  LClient.SetPort(81);
  LClient.SetBoundIP(u"127.0.0.1");
  LClient.SetBoundPort(5000);
  LClient.SetBoundPortMin(6000);
  LClient.SetBoundPortMax(6010);
  LClient.SetUseNagle(false);
  LClient.SetReuseSocket(TIdReuseSocket::rsTrue);
  LClient.SetIPVersion(TIdIPVersion::Id_IPv4);
  EXPECT_EQ(LHandler.Host(), u"other.test");
  EXPECT_EQ(LHandler.Port(), 81);
  EXPECT_EQ(LHandler.BoundIP(), u"127.0.0.1");
  EXPECT_EQ(LHandler.BoundPort(), 5000);
  EXPECT_EQ(LHandler.BoundPortMin(), 6000);
  EXPECT_EQ(LHandler.BoundPortMax(), 6010);
  EXPECT_FALSE(LHandler.UseNagle());
  EXPECT_EQ(LHandler.ReuseSocket(), TIdReuseSocket::rsTrue);
  EXPECT_EQ(LHandler.IPVersion(), TIdIPVersion::Id_IPv4);
  // Reads answer the handler's values.
  LHandler.SetReadTimeout(42);
  EXPECT_EQ(LClient.ReadTimeout(), 42);
}

TEST(TCPClientSettings, BindingAndSocketOptions) {
  auto LServer = GreetingServer();
  const TIdPort LLocalPort = test::UnusedPort();
  std::vector<std::string> LEvents;
  TIdTCPClient LClient;
  LClient.SetBoundIP(u"127.0.0.1");
  LClient.SetBoundPortMin(LLocalPort);
  LClient.SetBoundPortMax(LLocalPort);
  LClient.SetUseNagle(false);
  LClient.SetReuseSocket(TIdReuseSocket::rsTrue);
  LClient.SetOnBeforeBind([&](TComponent* ASender) {
    EXPECT_EQ(ASender, LClient.IOHandler());
    LEvents.push_back("before");
  });
  LClient.SetOnSocketAllocated([&](TComponent*) { LEvents.push_back("allocated"); });
  LClient.SetOnAfterBind([&](TComponent*) {
    EXPECT_EQ(LClient.Socket()->Binding()->Port(), LLocalPort);
    LEvents.push_back("after");
  });
  LClient.Connect(u"127.0.0.1", LServer->Port());
  EXPECT_EQ(LEvents, (std::vector<std::string>{"before", "allocated", "after"}));
  TIdIOHandlerSocket* LSocket = LClient.Socket();
  EXPECT_EQ(LSocket->Binding()->IP(), u"127.0.0.1");
  EXPECT_EQ(LSocket->Binding()->Port(), LLocalPort);
  EXPECT_EQ(SocketOption(LSocket, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(SocketOption(LSocket, SOL_SOCKET, SO_REUSEADDR), 1);
  EXPECT_FALSE(LClient.UseNagle());
  LClient.SetUseNagle(true);  // applied to the live socket
  EXPECT_EQ(SocketOption(LSocket, IPPROTO_TCP, TCP_NODELAY), 0);
  LClient.Disconnect();

  // The defaults leave address reuse alone and Nagle on.
  TIdTCPClient LPlain;
  LPlain.Connect(u"127.0.0.1", LServer->Port());
  EXPECT_EQ(SocketOption(LPlain.Socket(), SOL_SOCKET, SO_REUSEADDR), 0);
  EXPECT_EQ(SocketOption(LPlain.Socket(), IPPROTO_TCP, TCP_NODELAY), 0);
  EXPECT_TRUE(LPlain.UseNagle());
}

TEST(TCPClientSettings, Destination) {
  struct TCase {
    const char16_t* Text;
    const char16_t* Host;
    int Port;
  };
  const TCase LCases[] = {
      {u"example.org:8080", u"example.org", 8080},
      {u"example.org: 81 ", u"example.org", 81},  // the port is trimmed
      {u"example.org:http", u"example.org", 80},  // not a number: DefaultPort
      {u"example.org", u"start.test", 1},         // no ":": nothing changes
      {u"a:b:9", u"a:b", 9},                      // the last ":" separates
      {u"[::1]:8080", u"::1", 8080},              // bracketed IPv6 literal
      {u"[fe80::2]", u"fe80::2", 1},
  };
  for (const TCase& LCase : LCases) {
    SCOPED_TRACE(StringToUtf8(LCase.Text));
    TIdIOHandlerStack LHandler;
    LHandler.SetDefaultPort(80);
    LHandler.SetHost(u"start.test");
    LHandler.SetPort(1);
    LHandler.SetDestination(LCase.Text);
    EXPECT_EQ(LHandler.Host(), LCase.Host);
    EXPECT_EQ(LHandler.Port(), LCase.Port);
  }

  TIdIOHandlerStack LHandler;
  LHandler.SetDefaultPort(80);
  LHandler.SetHost(u"example.org");
  LHandler.SetPort(80);
  EXPECT_EQ(LHandler.Destination(), u"example.org");
  LHandler.SetPort(8080);
  EXPECT_EQ(LHandler.Destination(), u"example.org:8080");
  LHandler.SetHost(u"::1");
  EXPECT_EQ(LHandler.Destination(), u"[::1]:8080");
  LHandler.SetDestination(LHandler.Destination());
  EXPECT_EQ(LHandler.Host(), u"::1");
}

// ------------------------------------------------------------------ writing

TEST(TCPClientWrite, WriteFile) {
  char LPath[] = "/tmp/vextor-writefile-XXXXXX";
  const int LFd = ::mkstemp(LPath);
  ASSERT_GE(LFd, 0);
  const std::string LContent(100000, 'x');
  ASSERT_EQ(::write(LFd, LContent.data(), LContent.size()), static_cast<ssize_t>(LContent.size()));
  ::close(LFd);

  TScriptServer LServer([&](TServerConn& AConn) {
    EXPECT_EQ(AConn.ReadExactly(LContent.size()), LContent);
    AConn.Send("ok\n");
    AConn.WaitForPeerClose();
  });
  for (bool LTransfer : {true, false}) {
    SCOPED_TRACE(LTransfer);
    std::int64_t LWritten = 0;
    TIdTCPClient LClient;
    LClient.SetOnWork([&](TIdComponent*, TWorkMode, std::int64_t ACount) { LWritten = ACount; });
    LClient.Connect(u"127.0.0.1", LServer.Port());
    EXPECT_EQ(LClient.IOHandler()->WriteFile(Utf8ToString(LPath), LTransfer),
              static_cast<std::int64_t>(LContent.size()));
    EXPECT_EQ(LWritten, static_cast<std::int64_t>(LContent.size()));  // reported through the client
    EXPECT_EQ(LClient.IOHandler()->ReadLn(), u"ok");
    // A missing file writes nothing.
    EXPECT_EQ(LClient.IOHandler()->WriteFile(u"/tmp/vextor-no-such-file", LTransfer), 0);
  }
  ::unlink(LPath);
}

}  // namespace
}  // namespace vextor
