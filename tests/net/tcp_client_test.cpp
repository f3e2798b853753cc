#include "net/tcp_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "errors/exceptions.h"
#include "platform/clock.h"
#include "platform/streams.h"
#include "tests/support/clock_connect.h"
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
  int value = -1;
  socklen_t len = sizeof value;
  ::getsockopt(ASocket->Binding()->Handle(), ALevel, AName, &value, &len);
  return value;
}

// ---------------------------------------------------------------- connecting

TEST(TCPClientConnect, StatusReportsInOrder) {
  auto server = GreetingServer();
  struct TCase {
    const char16_t* Host;
    std::vector<std::pair<TIdStatus, String>> Expected;
  };
  const TCase cases[] = {
      // An address is used as written: no resolving report.
      {u"127.0.0.1", {{TIdStatus::hsConnecting, u"Connecting to 127.0.0.1."}, {TIdStatus::hsConnected, u"Connected."}}},
      // A name is resolved first and the connect reports the address.
      {u"localhost",
       {{TIdStatus::hsResolving, u"Resolving hostname localhost."},
        {TIdStatus::hsConnecting, u"Connecting to 127.0.0.1."},
        {TIdStatus::hsConnected, u"Connected."}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.Host));
    TStatusLog log;
    int connected = 0;
    int disconnected = 0;
    TIdTCPClient client;
    client.SetOnStatus(log.Handler());
    client.SetOnConnected([&](TComponent* ASender) {
      EXPECT_EQ(ASender, &client);
      ++connected;
    });
    client.SetOnDisconnected([&](TComponent*) { ++disconnected; });
    client.Connect(c.Host, server->Port());
    EXPECT_EQ(log.Entries, c.Expected);
    EXPECT_EQ(connected, 1);
    EXPECT_TRUE(client.Connected());
    EXPECT_EQ(client.IOHandler()->ReadLn(), u"hello");

    log.Entries.clear();
    client.Disconnect();
    client.Disconnect();  // a second disconnect reports nothing
    const std::vector<std::pair<TIdStatus, String>> expected = {{TIdStatus::hsDisconnecting, u"Disconnecting."},
                                                                {TIdStatus::hsDisconnected, u"Disconnected."}};
    EXPECT_EQ(log.Entries, expected);
    EXPECT_EQ(disconnected, 1);
    EXPECT_FALSE(client.Connected());
  }
}

TEST(TCPClientConnect, FailuresLeaveNoHandlerAndNextConnectWorks) {
  auto server = GreetingServer();
  struct TCase {
    const char16_t* Host;
    TIdPort Port;
    int ConnectTimeout;  // 0: on the calling thread; else on the connect thread
    int Error;
    const char16_t* Message;
  };
  const test::TRefusedPort refused;
  const TIdPort unused = refused.Port();
  const TCase cases[] = {
      {u"127.0.0.1", unused, 0, 10061, u"Socket Error # 10061\r\nConnection refused."},
      {u"no-such-host.invalid", 80, 0, 11001, u"Socket Error # 11001\r\nHost not found."},
      // The connect thread hands its socket error over to the caller.
      {u"127.0.0.1", unused, 10000, 10061, u"Socket Error # 10061\r\nConnection refused."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.Host) + " timeout " + std::to_string(c.ConnectTimeout));
    TIdTCPClient client;
    client.SetConnectTimeout(c.ConnectTimeout);
    client.SetHost(c.Host);
    client.SetPort(c.Port);
    try {
      client.Connect();
      ADD_FAILURE() << "no exception";
    } catch (const EIdSocketError& E) {
      EXPECT_EQ(E.ClassName(), u"EIdSocketError");
      EXPECT_EQ(E.LastError(), c.Error);
      EXPECT_EQ(E.Message(), c.Message);
    }
    EXPECT_EQ(client.IOHandler(), nullptr);
    EXPECT_FALSE(client.ManagedIOHandler());
    EXPECT_FALSE(client.Connected());
    // The settings are unchanged.
    EXPECT_EQ(client.Host(), c.Host);
    EXPECT_EQ(client.Port(), c.Port);

    client.Connect(u"127.0.0.1", server->Port());
    ASSERT_NE(client.IOHandler(), nullptr);
    EXPECT_EQ(client.IOHandler()->ReadLn(), u"hello");
    client.Disconnect();
  }
}

// Connects AClient while a manual clock runs on in 1 s steps, so that a
// connect time-out passes without the test waiting for it; raises what the
// connect raised.
void ConnectOnTheClock(TIdTCPClient& AClient) {
  if (const std::exception_ptr raised = test::ConnectOnTheManualClock(AClient, 1000)) std::rethrow_exception(raised);
}

TEST(TCPClientConnect, TimedConnect) {
  {
    auto server = GreetingServer();
    // -1 has no limit but still runs on the connect thread.
    for (int timeout : {5000, -1}) {
      TIdTCPClient client;
      client.SetConnectTimeout(timeout);
      client.Connect(u"127.0.0.1", server->Port());
      EXPECT_EQ(client.IOHandler()->ReadLn(), u"hello");
      EXPECT_EQ(client.Socket()->Binding()->PeerIP(), u"127.0.0.1");
      EXPECT_EQ(client.Socket()->Binding()->PeerPort(), server->Port());
    }
  }

  // A listener whose accept queue is full never completes the handshake.
  test::TStalledListener stalled;
  const int fdsBefore = test::OpenFdCount();
  TIdTCPClient client;
  client.SetConnectTimeout(300);
  client.SetHost(u"127.0.0.1");
  client.SetPort(stalled.Port());
  try {
    ConnectOnTheClock(client);
    ADD_FAILURE() << "no exception";
  } catch (const EIdConnectTimeout& E) {
    EXPECT_EQ(E.Message(), u"Connect timed out.");
  }
  EXPECT_EQ(client.IOHandler(), nullptr);
  EXPECT_EQ(test::OpenFdCount(), fdsBefore);  // the socket is closed

  // With an assigned handler the handler stays, closed.
  TIdIOHandlerStack handler;
  client.SetIOHandler(&handler);
  EXPECT_THROW(ConnectOnTheClock(client), EIdConnectTimeout);
  EXPECT_EQ(client.IOHandler(), &handler);
  EXPECT_FALSE(handler.Opened());
  EXPECT_FALSE(handler.Binding()->HandleAllocated());
}

TEST(TCPClientConnect, PreconditionsRaiseBeforeAnythingIsCreated) {
  TIdTCPClient client;
  try {
    client.Connect();
    ADD_FAILURE() << "no exception";
  } catch (const EIdHostRequired& E) {
    EXPECT_EQ(E.Message(), u"");
  }
  client.SetHost(u"127.0.0.1");
  try {
    client.Connect();
    ADD_FAILURE() << "no exception";
  } catch (const EIdPortRequired& E) {
    EXPECT_EQ(E.Message(), u"");
  }
  EXPECT_EQ(client.IOHandler(), nullptr);

  auto server = GreetingServer();
  client.Connect(u"127.0.0.1", server->Port());
  try {
    client.Connect();
    ADD_FAILURE() << "no exception";
  } catch (const EIdAlreadyConnected& E) {
    EXPECT_EQ(E.Message(), u"Already connected.");
  }
  EXPECT_TRUE(client.Connected());  // the live connection is untouched
  EXPECT_EQ(client.IOHandler()->ReadLn(), u"hello");
}

TEST(TCPClientConnect, ConnectAndGetAll) {
  TScriptServer server([](TServerConn& AConn) { AConn.Send("all of it\r\nand more"); });
  TIdTCPClient client;
  client.SetHost(u"127.0.0.1");
  client.SetPort(server.Port());
  EXPECT_EQ(client.ConnectAndGetAll(), u"all of it\r\nand more");
  EXPECT_FALSE(client.Connected());

  const test::TRefusedPort refused;
  client.SetPort(refused.Port());
  EXPECT_THROW(client.ConnectAndGetAll(), EIdSocketError);
}

// -------------------------------------------------------------- peer closing

TEST(TCPClientPeerClose, ResetWhileReadingRaisesTheSocketError) {
  TScriptServer server([](TServerConn& AConn) {
    AConn.ReadUntil("\n");
    AConn.Reset();
  });
  TIdTCPClient client;
  client.Connect(u"127.0.0.1", server.Port());
  client.IOHandler()->WriteLn(u"go");
  try {
    client.IOHandler()->ReadLn();
    ADD_FAILURE() << "no exception";
  } catch (const EIdSocketError& E) {
    EXPECT_EQ(E.LastError(), 10054);
    EXPECT_EQ(E.Message(), u"Socket Error # 10054\r\nConnection reset by peer.");
  }
}

TEST(TCPClientPeerClose, ConnectedTreatsAResetAsAClose) {
  TScriptServer server([](TServerConn& AConn) {
    AConn.ReadUntil("\n");
    AConn.Reset();
  });
  TStatusLog log;
  TIdTCPClient client;
  client.Connect(u"127.0.0.1", server.Port());
  client.IOHandler()->SetOnStatus(log.Handler());
  client.IOHandler()->WriteLn(u"go");
  ASSERT_TRUE(client.IOHandler()->Readable(10000));
  EXPECT_FALSE(client.Connected());
  EXPECT_FALSE(client.Socket()->Binding()->HandleAllocated());
  ASSERT_EQ(log.Entries.size(), 1U);
  EXPECT_EQ(log.Entries[0].first, TIdStatus::hsDisconnected);
  // A new connect works on the same handler.
  TIdIOHandler* handler = client.IOHandler();
  client.Connect();
  EXPECT_EQ(client.IOHandler(), handler);
}

TEST(TCPClientPeerClose, GracefulClose) {
  TScriptServer server([](TServerConn& AConn) {
    AConn.Send("one\r\ntwo\r\nabc");
    AConn.Close();
  });
  TStatusLog log;
  TIdTCPClient client;
  client.Connect(u"127.0.0.1", server.Port());
  TIdIOHandler* handler = client.IOHandler();
  handler->SetOnStatus(log.Handler());
  EXPECT_EQ(handler->ReadLn(), u"one");
  // Wait until the close has arrived; no read has seen it yet.
  while (!handler->ClosedGracefully()) {
    ASSERT_TRUE(handler->Readable(10000));
    // The disconnect check acts only on a close a read has already seen.
    client.CheckForGracefulDisconnect(false);
    EXPECT_TRUE(client.Socket()->Binding()->HandleAllocated());
    // Connected polls: it pulls the rest, sees the close, and stays true
    // while unread bytes remain.
    EXPECT_TRUE(client.Connected());
  }
  ASSERT_EQ(log.Entries.size(), 1U);
  EXPECT_EQ(log.Entries[0], std::make_pair(TIdStatus::hsDisconnected, String(u"Disconnected.")));
  EXPECT_FALSE(client.Socket()->Binding()->HandleAllocated());
  EXPECT_EQ(handler->ReadLn(), u"two");
  try {
    handler->ReadLn();
    ADD_FAILURE() << "no exception";
  } catch (const EIdConnClosedGracefully& E) {
    EXPECT_EQ(E.Message(), u"Connection Closed Gracefully.");
  }
  EXPECT_EQ(handler->InputBufferAsString(), u"abc");  // the unterminated rest stays
  EXPECT_FALSE(client.Connected());
  try {
    client.CheckForGracefulDisconnect(true);
    ADD_FAILURE() << "no exception";
  } catch (const EIdConnClosedGracefully& E) {
    EXPECT_EQ(E.Message(), u"Connection Closed Gracefully.");
  }
  // Disconnect after the handler closed itself reports nothing more.
  client.Disconnect();
  EXPECT_EQ(log.Entries.size(), 1U);
}

TEST(TCPClientPeerClose, CheckForGracefulDisconnectWithoutHandler) {
  TIdTCPClient client;
  client.CheckForGracefulDisconnect(false);
  try {
    client.CheckForGracefulDisconnect(true);
    ADD_FAILURE() << "no exception";
  } catch (const EIdException& E) {
    EXPECT_EQ(E.ClassName(), u"EIdException");
    EXPECT_EQ(E.Message(), u"Not Connected");
  }
  client.Disconnect();  // never connected: nothing happens
}

// ------------------------------------------------------------- IO handlers

TEST(TCPClientIOHandler, ImplicitHandlerIsOwnedAndFreedWithTheClient) {
  auto server = GreetingServer();
  auto client = std::make_unique<TIdTCPClient>();
  client->Connect(u"127.0.0.1", server->Port());
  TIdIOHandler* handler = client->IOHandler();
  ASSERT_NE(dynamic_cast<TIdIOHandlerStack*>(handler), nullptr);
  EXPECT_TRUE(client->ManagedIOHandler());
  EXPECT_EQ(client->Socket(), handler);
  EXPECT_EQ(handler->Owner(), client.get());
  EXPECT_EQ(handler->WorkTarget(), client.get());
  TFreeWatcher watcher(handler);

  // Kept across a disconnect and the next connect. The greeting was never
  // read: the disconnect drops it, so the client counts as disconnected.
  ASSERT_TRUE(handler->Readable(10000));
  EXPECT_TRUE(client->Connected());
  EXPECT_FALSE(handler->InputBufferIsEmpty());
  client->Disconnect();
  EXPECT_FALSE(client->Connected());
  client->Connect();
  EXPECT_EQ(client->IOHandler(), handler);
  EXPECT_FALSE(watcher.Freed);
  client.reset();
  EXPECT_TRUE(watcher.Freed);
}

TEST(TCPClientIOHandler, AssignedHandlerIsNeverFreed) {
  auto server = GreetingServer();
  auto handler = std::make_unique<TIdIOHandlerStack>();
  TFreeWatcher watcher(handler.get());
  {
    TIdTCPClient client;
    client.SetIOHandler(handler.get());
    EXPECT_FALSE(client.ManagedIOHandler());
    client.Connect(u"127.0.0.1", server->Port());
    EXPECT_EQ(handler->ReadLn(), u"hello");
    // Replacing it lets it go without freeing it.
    client.Disconnect();
    client.SetIOHandler(nullptr);
    EXPECT_EQ(handler->WorkTarget(), nullptr);
    client.SetIOHandler(handler.get());
    client.Connect();
  }
  // The client's destruction closed the handler but did not free it.
  EXPECT_FALSE(watcher.Freed);
  EXPECT_FALSE(handler->Opened());
  EXPECT_EQ(handler->WorkTarget(), nullptr);

  // A handler destroyed first is forgotten.
  TIdTCPClient client;
  client.SetIOHandler(handler.get());
  handler.reset();
  EXPECT_EQ(client.IOHandler(), nullptr);
  EXPECT_EQ(client.Socket(), nullptr);
  EXPECT_FALSE(client.Connected());
}

TEST(TCPClientIOHandler, ReplacingAManagedHandlerFreesIt) {
  TIdTCPClient client;
  client.CreateIOHandler();
  TIdIOHandler* first = client.IOHandler();
  ASSERT_NE(dynamic_cast<TIdIOHandlerStack*>(first), nullptr);
  EXPECT_TRUE(client.ManagedIOHandler());
  TFreeWatcher watcher(first);
  TIdIOHandlerStack own;
  client.SetIOHandler(&own);
  EXPECT_TRUE(watcher.Freed);
  EXPECT_FALSE(client.ManagedIOHandler());
}

TEST(TCPClientIOHandler, AdoptionRules) {
  auto server = GreetingServer();
  TIdTCPClient client;
  client.Connect(u"127.0.0.1", server->Port());
  try {
    client.CreateIOHandler();
    ADD_FAILURE() << "no exception";
  } catch (const EIdException& E) {
    EXPECT_EQ(E.Message(), u"Cannot change a connected IOHandler.");
  }
  client.Disconnect();

  TIdConnectionIntercept mine;
  TIdConnectionIntercept theirs;
  client.SetIntercept(&mine);
  EXPECT_EQ(client.IOHandler()->Intercept(), &mine);  // handed to the handler
  TIdIOHandlerStack other;
  other.SetIntercept(&theirs);
  try {
    client.SetIOHandler(&other);
    ADD_FAILURE() << "no exception";
  } catch (const EIdException& E) {
    EXPECT_EQ(E.Message(), u"The IOHandler already has a different Intercept assigned");
  }
  other.SetIntercept(&mine);
  client.SetIOHandler(&other);
  EXPECT_EQ(client.IOHandler(), &other);
}

TEST(TCPClientIOHandler, Registry) {
  EXPECT_EQ(&DefaultIOHandlerClass(), &TIdIOHandlerStack::ClassType());
  std::unique_ptr<TIdIOHandler> made(MakeIOHandler(IOHandlerBaseClass()));
  EXPECT_NE(dynamic_cast<TIdIOHandlerStack*>(made.get()), nullptr);

  class TIdTestHandler : public TIdIOHandlerStack {
   public:
    using TIdIOHandlerStack::TIdIOHandlerStack;
  };
  static const TIdIOHandlerClass testClass(
      u"TIdTestHandler", &TIdIOHandlerStack::ClassType(),
      [](TComponent* AOwner) -> std::unique_ptr<TIdIOHandler> { return std::make_unique<TIdTestHandler>(AOwner); });
  // Never registered, so nothing descends from it.
  static const TIdIOHandlerClass unregistered(u"TIdUnregisteredHandler", &TIdIOHandlerStack::ClassType(), nullptr);
  try {
    MakeIOHandler(unregistered);
    ADD_FAILURE() << "no exception";
  } catch (const EIdException& E) {
    EXPECT_EQ(E.Message(), u"No IOHandler of type TIdUnregisteredHandler is installed.");
  }
  RegisterIOHandler(testClass);
  RegisterIOHandler(testClass);  // registering twice keeps one entry
  const auto classes = RegisteredIOHandlers();
  EXPECT_EQ(std::count(classes.begin(), classes.end(), &testClass), 1);

  // The last registered descendant wins; the owner frees it.
  TIdTCPClient client;
  client.CreateIOHandler(&TIdIOHandlerStack::ClassType());
  EXPECT_NE(dynamic_cast<TIdTestHandler*>(client.IOHandler()), nullptr);
  EXPECT_EQ(client.IOHandler()->Owner(), &client);
  // The default class is unchanged.
  client.CreateIOHandler();
  EXPECT_EQ(dynamic_cast<TIdTestHandler*>(client.IOHandler()), nullptr);
}

// --------------------------------------------------------------- threads

// The usual way to end a read that waits: Disconnect from another thread.
// While the peer floods data, that thread only wakes the reader, which ends
// with a close; the buffers are touched by the reading thread alone (the
// sanitizer builds check that). Many rounds, since the disconnect lands at a
// different point of the reader's work each time.
TEST(TCPClientThreads, DisconnectFromAnotherThreadWhileReading) {
  TScriptServer server([](TServerConn& AConn) {
    std::string lines;
    while (lines.size() < 65536) lines += "a line of the flood\n";
    while (AConn.Send(lines)) {}
  });
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    TIdTCPClient client;
    client.SetReadTimeout(20000);
    client.Connect(u"127.0.0.1", server.Port());
    std::atomic<int> lines{0};
    std::atomic<bool> ended{false};
    String endedBy;
    std::thread reader([&] {
      try {
        for (;;) {
          client.IOHandler()->ReadLn();
          ++lines;
        }
      } catch (const EIdException& E) {
        endedBy = E.ClassName();
      }
      ended = true;
    });
    while (lines.load() < 1 + round * 10 && !ended.load()) std::this_thread::yield();
    client.Disconnect();
    reader.join();
    // The reader saw the close (or, between two reads, found the handler
    // closed), never a time-out.
    EXPECT_NE(endedBy, u"EIdReadTimeout");
    EXPECT_FALSE(endedBy.empty());
    client.Disconnect();
    EXPECT_FALSE(client.Connected());
    EXPECT_FALSE(client.IOHandler()->Opened());
  }
}

// ---------------------------------------------------------------- settings

TEST(TCPClientSettings, WrittenThroughToTheHandler) {
  TIdTCPClient client;
  EXPECT_EQ(client.ReadTimeout(), -1);
  EXPECT_TRUE(client.UseNagle());
  EXPECT_EQ(client.ReuseSocket(), TIdReuseSocket::rsOSDependent);
  // Set before there is a handler: copied on adoption.
  client.SetHost(u"example.test");
  client.SetPort(8080);
  client.SetReadTimeout(1234);
  client.SetConnectTimeout(777);
  client.SetIPVersion(TIdIPVersion::Id_IPv6);
  TIdIOHandlerStack handler;
  client.SetIOHandler(&handler);
  EXPECT_EQ(handler.Host(), u"example.test");
  EXPECT_EQ(handler.Port(), 8080);
  EXPECT_EQ(handler.ReadTimeout(), 1234);
  EXPECT_EQ(handler.ConnectTimeout(), 777);
  EXPECT_EQ(handler.IPVersion(), TIdIPVersion::Id_IPv6);
  // Set afterwards: written through at once.
  client.SetHost(u"other.test");
  client.SetPort(81);
  client.SetBoundIP(u"127.0.0.1");
  client.SetBoundPort(5000);
  client.SetBoundPortMin(6000);
  client.SetBoundPortMax(6010);
  client.SetUseNagle(false);
  client.SetReuseSocket(TIdReuseSocket::rsTrue);
  client.SetIPVersion(TIdIPVersion::Id_IPv4);
  EXPECT_EQ(handler.Host(), u"other.test");
  EXPECT_EQ(handler.Port(), 81);
  EXPECT_EQ(handler.BoundIP(), u"127.0.0.1");
  EXPECT_EQ(handler.BoundPort(), 5000);
  EXPECT_EQ(handler.BoundPortMin(), 6000);
  EXPECT_EQ(handler.BoundPortMax(), 6010);
  EXPECT_FALSE(handler.UseNagle());
  EXPECT_EQ(handler.ReuseSocket(), TIdReuseSocket::rsTrue);
  EXPECT_EQ(handler.IPVersion(), TIdIPVersion::Id_IPv4);
  // Reads answer the handler's values.
  handler.SetReadTimeout(42);
  EXPECT_EQ(client.ReadTimeout(), 42);
}

TEST(TCPClientSettings, BindingAndSocketOptions) {
  auto server = GreetingServer();
  const TIdPort localPort = test::UnusedPort();
  std::vector<std::string> events;
  TIdTCPClient client;
  client.SetBoundIP(u"127.0.0.1");
  client.SetBoundPortMin(localPort);
  client.SetBoundPortMax(localPort);
  client.SetUseNagle(false);
  client.SetReuseSocket(TIdReuseSocket::rsTrue);
  client.SetOnBeforeBind([&](TComponent* ASender) {
    EXPECT_EQ(ASender, client.IOHandler());
    events.push_back("before");
  });
  client.SetOnSocketAllocated([&](TComponent*) { events.push_back("allocated"); });
  client.SetOnAfterBind([&](TComponent*) {
    EXPECT_EQ(client.Socket()->Binding()->Port(), localPort);
    events.push_back("after");
  });
  client.Connect(u"127.0.0.1", server->Port());
  EXPECT_EQ(events, (std::vector<std::string>{"before", "allocated", "after"}));
  TIdIOHandlerSocket* socketHandle = client.Socket();
  EXPECT_EQ(socketHandle->Binding()->IP(), u"127.0.0.1");
  EXPECT_EQ(socketHandle->Binding()->Port(), localPort);
  EXPECT_EQ(SocketOption(socketHandle, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(SocketOption(socketHandle, SOL_SOCKET, SO_REUSEADDR), 1);
  EXPECT_FALSE(client.UseNagle());
  client.SetUseNagle(true);  // applied to the live socket
  EXPECT_EQ(SocketOption(socketHandle, IPPROTO_TCP, TCP_NODELAY), 0);
  client.Disconnect();

  // The defaults leave address reuse alone and Nagle on.
  TIdTCPClient plain;
  plain.Connect(u"127.0.0.1", server->Port());
  EXPECT_EQ(SocketOption(plain.Socket(), SOL_SOCKET, SO_REUSEADDR), 0);
  EXPECT_EQ(SocketOption(plain.Socket(), IPPROTO_TCP, TCP_NODELAY), 0);
  EXPECT_TRUE(plain.UseNagle());
}

TEST(TCPClientSettings, Destination) {
  struct TCase {
    const char16_t* Text;
    const char16_t* Host;
    int Port;
  };
  const TCase cases[] = {
      {u"example.org:8080", u"example.org", 8080},
      {u"example.org: 81 ", u"example.org", 81},  // the port is trimmed
      {u"example.org:http", u"example.org", 80},  // not a number: DefaultPort
      {u"example.org", u"start.test", 1},         // no ":": nothing changes
      {u"a:b:9", u"a:b", 9},                      // the last ":" separates
      {u"[::1]:8080", u"::1", 8080},              // bracketed IPv6 literal
      {u"[fe80::2]", u"fe80::2", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.Text));
    TIdIOHandlerStack handler;
    handler.SetDefaultPort(80);
    handler.SetHost(u"start.test");
    handler.SetPort(1);
    handler.SetDestination(c.Text);
    EXPECT_EQ(handler.Host(), c.Host);
    EXPECT_EQ(handler.Port(), c.Port);
  }

  TIdIOHandlerStack handler;
  handler.SetDefaultPort(80);
  handler.SetHost(u"example.org");
  handler.SetPort(80);
  EXPECT_EQ(handler.Destination(), u"example.org");
  handler.SetPort(8080);
  EXPECT_EQ(handler.Destination(), u"example.org:8080");
  handler.SetHost(u"::1");
  EXPECT_EQ(handler.Destination(), u"[::1]:8080");
  handler.SetDestination(handler.Destination());
  EXPECT_EQ(handler.Host(), u"::1");
}

// ------------------------------------------------------------------ writing

// A temporary file with the given content, removed at the end.
class TTempFile {
 public:
  explicit TTempFile(const std::string& AContent) {
    const int fd = ::mkstemp(FPath);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, AContent.data(), AContent.size()), static_cast<ssize_t>(AContent.size()));
    ::close(fd);
  }
  ~TTempFile() { ::unlink(FPath); }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;
  String Path() const { return Utf8ToString(FPath); }

 private:
  char FPath[32] = "/tmp/vextor-writefile-XXXXXX";
};

TEST(TCPClientWrite, WriteFile) {
  const std::string content(100000, 'x');
  const TTempFile file(content);

  TScriptServer server([&](TServerConn& AConn) {
    EXPECT_EQ(AConn.ReadExactly(content.size()), content);
    AConn.Send("ok\n");
    AConn.WaitForPeerClose();
  });
  for (bool transfer : {true, false}) {
    SCOPED_TRACE(transfer);
    std::int64_t written = 0;
    TIdTCPClient client;
    client.SetOnWork([&](TIdComponent*, TWorkMode, std::int64_t ACount) { written = ACount; });
    client.Connect(u"127.0.0.1", server.Port());
    EXPECT_EQ(client.IOHandler()->WriteFile(file.Path(), transfer), static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(written, static_cast<std::int64_t>(content.size()));  // reported through the client
    EXPECT_EQ(client.IOHandler()->ReadLn(), u"ok");
    // A missing file writes nothing.
    EXPECT_EQ(client.IOHandler()->WriteFile(u"/tmp/vextor-no-such-file", transfer), 0);
  }
}

// The kernel's file transfer cannot be told not to raise SIGPIPE: a peer
// that reset the connection must still give a socket error, not end the
// process.
TEST(TCPClientWrite, WriteFileToAResetPeerRaises) {
  const TTempFile file(std::string(100000, 'x'));
  // The peer resets only once the client has spoken: a reset that arrives
  // while the connect is still being confirmed fails the connect instead.
  TScriptServer server([](TServerConn& AConn) {
    AConn.ReadUntil("go");
    AConn.Reset();
  });
  TIdTCPClient client;
  client.Connect(u"127.0.0.1", server.Port());
  TIdIOHandler* handler = client.IOHandler();
  handler->Write(String(u"go"));
  ASSERT_TRUE(handler->Readable(10000));  // the reset has arrived
  // The socket stays open after a failed send...
  EXPECT_THROW(handler->Write(TIdOctets(1 << 20, 'y')), EIdSocketError);
  // ...so the file transfer meets the gone peer.
  try {
    handler->WriteFile(file.Path(), true);
    ADD_FAILURE() << "no exception";
  } catch (const EIdSocketError& E) {
    EXPECT_TRUE(IsConnectionLoss(E.LastError())) << E.LastError();
  }
  EXPECT_FALSE(handler->Opened());
}

}  // namespace
}  // namespace vextor
