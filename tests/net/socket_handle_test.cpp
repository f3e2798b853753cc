#include "net/socket_handle.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/test_server.h"

namespace vextor {
namespace {

// A handle with a stream socket connected to APort on 127.0.0.1.
std::unique_ptr<TIdSocketHandle> ConnectedHandle(TIdPort APort) {
  auto handle = std::make_unique<TIdSocketHandle>();
  handle->AllocateSocket();
  handle->Bind();
  handle->SetPeer(u"127.0.0.1", APort);
  handle->Connect();
  return handle;
}

std::string ReceiveAll(TIdSocketHandle& AHandle) {
  std::string got;
  TIdOctets buffer(4096);
  for (;;) {
    if (!AHandle.Readable(10000)) break;
    const int count = AHandle.Receive(buffer);
    if (count == 0) break;
    got.append(buffer.begin(), buffer.begin() + count);
  }
  return got;
}

// A raw socket bound to 127.0.0.1 on an ephemeral port, keeping that port busy.
class TBusyPort {
 public:
  TBusyPort() {
    FFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    FPort = ntohs(addr.sin_port);
  }
  ~TBusyPort() { ::close(FFd); }
  TIdPort Port() const { return FPort; }

 private:
  int FFd = -1;
  TIdPort FPort = 0;
};

TEST(SocketHandle, NewHandleHasNoSocketAndDefaults) {
  TIdSocketHandle handle;
  EXPECT_FALSE(handle.HandleAllocated());
  EXPECT_EQ(handle.Handle(), Id_INVALID_SOCKET);
  EXPECT_EQ(handle.IPVersion(), TIdIPVersion::Id_IPv4);
  EXPECT_TRUE(handle.UseNagle());
  EXPECT_EQ(handle.SocketType(), 0);
  EXPECT_EQ(handle.Port(), 0);
  handle.CloseSocket();  // nothing to close: nothing happens
  try {
    handle.Readable(0);
    FAIL() << "no exception";
  } catch (const EIdConnClosedGracefully& E) {
    EXPECT_EQ(E.Message(), u"Connection Closed Gracefully.");
  }
}

TEST(SocketHandle, ConnectRefused) {
  TIdSocketHandle handle;
  handle.AllocateSocket();
  handle.Bind();
  const test::TRefusedPort refused;
  handle.SetPeer(u"127.0.0.1", refused.Port());
  try {
    handle.Connect();
    FAIL() << "no exception";
  } catch (const EIdSocketError& E) {
    EXPECT_EQ(E.ClassName(), u"EIdSocketError");
    EXPECT_EQ(E.LastError(), 10061);
    EXPECT_EQ(E.Message(), u"Socket Error # 10061\r\nConnection refused.");
  }
}

TEST(SocketHandle, ConnectSendReceiveAndOrderlyClose) {
  test::TScriptServer server([](test::TServerConn& AConn) {
    const std::string request = AConn.ReadRequest();
    AConn.Send("got " + std::to_string(request.size()));
  });
  std::unique_ptr<TIdSocketHandle> handle = ConnectedHandle(server.Port());
  EXPECT_TRUE(handle->HandleAllocated());
  EXPECT_EQ(handle->SocketType(), Id_SOCK_STREAM);
  EXPECT_EQ(handle->IP(), u"127.0.0.1");
  EXPECT_NE(handle->Port(), 0);
  EXPECT_EQ(handle->PeerIP(), u"127.0.0.1");
  EXPECT_EQ(handle->PeerPort(), server.Port());

  EXPECT_FALSE(handle->Readable(0));  // nothing pending yet: answers at once
  EXPECT_EQ(handle->Send(u"GET\r\n\r\n"), 7);
  const TIdOctets tail{'x', 'y', 'z'};
  EXPECT_EQ(handle->Send(tail, 3), 0);  // empty range
  EXPECT_EQ(ReceiveAll(*handle), "got 7");
  // After the peer's close the socket stays readable and Receive gives 0.
  EXPECT_TRUE(handle->Readable(0));
  TIdOctets buffer(8);
  EXPECT_EQ(handle->Receive(buffer), 0);

  const TIdPort localPort = handle->Port();
  handle->CloseSocket();
  EXPECT_FALSE(handle->HandleAllocated());
  EXPECT_EQ(handle->SocketType(), 0);
  // Closing keeps the addresses; Reset clears them.
  EXPECT_EQ(handle->Port(), localPort);
  EXPECT_EQ(handle->PeerPort(), server.Port());
  handle->CloseSocket();
  handle->Reset(false);
  EXPECT_EQ(handle->PeerIP(), u"");
  EXPECT_EQ(handle->PeerPort(), 0);
  EXPECT_EQ(handle->Port(), localPort);
  handle->Reset(true);
  EXPECT_EQ(handle->IP(), u"");
  EXPECT_EQ(handle->Port(), 0);
}

TEST(SocketHandle, ResetByPeerRaises10054) {
  test::TScriptServer server([](test::TServerConn& AConn) {
    AConn.ReadRequest();
    AConn.Reset();
  });
  std::unique_ptr<TIdSocketHandle> handle = ConnectedHandle(server.Port());
  handle->Send(u"X\r\n\r\n");
  ASSERT_TRUE(handle->Readable(10000));  // a reset makes the socket readable
  TIdOctets buffer(16);
  try {
    handle->Receive(buffer);
    FAIL() << "no exception";
  } catch (const EIdSocketError& E) {
    EXPECT_EQ(E.LastError(), 10054);
    EXPECT_EQ(E.Message(), u"Socket Error # 10054\r\nConnection reset by peer.");
  }
  // The following sends fail too, without killing the process by a signal.
  int lastError = 0;
  for (int i = 0; i < 3 && lastError == 0; ++i) {
    try {
      handle->Send(TIdOctets(1000, 'a'));
    } catch (const EIdSocketError& E) {
      lastError = E.LastError();
    }
  }
  EXPECT_TRUE(lastError == 10054 || lastError == 10058 || lastError == 10053) << lastError;
}

TEST(SocketHandle, SocketOperationsAfterCloseRaiseNotASocket) {
  TIdSocketHandle handle;
  TIdOctets buffer(4);
  try {
    handle.Receive(buffer);
    FAIL() << "no exception";
  } catch (const EIdSocketError& E) {  // EIdNotASocket, caught by its parent
    EXPECT_EQ(E.ClassName(), u"EIdNotASocket");
    EXPECT_EQ(E.LastError(), 10038);
  }
  EXPECT_THROW(handle.Send(TIdOctets{1}), EIdNotASocket);
}

TEST(SocketHandle, IPVersionRule) {
  TIdSocketHandle handle;
  handle.SetIPVersion(TIdIPVersion::Id_IPv6);  // no socket: allowed
  handle.SetIPVersion(TIdIPVersion::Id_IPv4);
  handle.AllocateSocket();
  handle.SetIPVersion(TIdIPVersion::Id_IPv4);  // unchanged: allowed
  try {
    handle.SetIPVersion(TIdIPVersion::Id_IPv6);
    FAIL() << "no exception";
  } catch (const EIdCannotSetIPVersionWhenConnected& E) {
    EXPECT_EQ(E.Message(), u"Cannot change IPVersion when connected");
  }
  EXPECT_EQ(handle.IPVersion(), TIdIPVersion::Id_IPv4);
  handle.CloseSocket();
  handle.SetIPVersion(TIdIPVersion::Id_IPv6);
  EXPECT_EQ(handle.IPVersion(), TIdIPVersion::Id_IPv6);
}

TEST(SocketHandle, NagleAndReuseOptions) {
  TIdSocketHandle handle;
  handle.AllocateSocket();
  EXPECT_TRUE(handle.UseNagle());  // read back from the new socket
  int noDelay = -1;
  handle.SetUseNagle(false);
  handle.GetSockOpt(Id_IPPROTO_TCP, Id_TCP_NODELAY, noDelay);
  EXPECT_NE(noDelay, 0);
  handle.SetUseNagle(true);
  handle.GetSockOpt(Id_IPPROTO_TCP, Id_TCP_NODELAY, noDelay);
  EXPECT_EQ(noDelay, 0);

  int reuse = -1;
  handle.SetReuseSocket(TIdReuseSocket::rsOSDependent);
  handle.GetSockOpt(Id_SOL_SOCKET, Id_SO_REUSEADDR, reuse);
  EXPECT_EQ(reuse, 0);
  handle.SetReuseSocket(TIdReuseSocket::rsTrue);
  handle.GetSockOpt(Id_SOL_SOCKET, Id_SO_REUSEADDR, reuse);
  EXPECT_NE(reuse, 0);

  // A new socket reads the platform default back again.
  handle.SetUseNagle(false);
  handle.AllocateSocket();
  EXPECT_TRUE(handle.UseNagle());
}

TEST(SocketHandle, BindRulesAndErrors) {
  {
    TIdSocketHandle handle;
    handle.AllocateSocket();
    handle.SetClientPortMin(5000);
    handle.SetClientPortMax(4000);
    try {
      handle.Bind();
      FAIL() << "no exception";
    } catch (const EIdInvalidPortRange& E) {
      EXPECT_EQ(E.Message(), u"Invalid Port Range (5000 - 4000)");
    }
  }
  TBusyPort busy;
  const std::u16string busyText = AsciiToString(std::to_string(busy.Port()));
  {
    TIdSocketHandle handle;
    handle.AllocateSocket();
    handle.SetIP(u"127.0.0.1");
    handle.SetClientPortMin(busy.Port());
    handle.SetClientPortMax(busy.Port());
    try {
      handle.Bind();
      FAIL() << "no exception";
    } catch (const EIdCanNotBindPortInRange& E) {
      EXPECT_EQ(E.Message(), u"Can not bind in port range (" + busyText + u" - " + busyText + u")");
    }
  }
  {
    TIdSocketHandle handle;
    handle.AllocateSocket();
    handle.SetIP(u"127.0.0.1");
    handle.SetPort(busy.Port());
    try {
      handle.Bind();
      FAIL() << "no exception";
    } catch (const EIdCouldNotBindSocket& E) {
      EXPECT_EQ(E.Message(), u"Could not bind socket. Address and port are already in use.");
    }
  }
  {
    // A free port of the range is bound.
    const TIdPort freePort = test::UnusedPort();
    TIdSocketHandle handle;
    handle.AllocateSocket();
    handle.SetIP(u"127.0.0.1");
    handle.SetClientPortMin(freePort);
    handle.SetClientPortMax(freePort);
    handle.Bind();
    EXPECT_EQ(handle.Port(), freePort);
    EXPECT_EQ(handle.IP(), u"127.0.0.1");
  }
  {
    // No port and no range: the platform picks one.
    TIdSocketHandle handle;
    handle.AllocateSocket();
    handle.Bind();
    EXPECT_NE(handle.Port(), 0);
    EXPECT_EQ(handle.IP(), u"0.0.0.0");
  }
  {
    // An unusable local address text fails as a bind failure.
    TIdSocketHandle handle;
    handle.AllocateSocket();
    handle.SetIP(u"not-an-address");
    EXPECT_THROW(handle.Bind(), EIdCouldNotBindSocket);
  }
}

TEST(SocketHandle, IPv6Loopback) {
  TIdSocketHandle server;
  server.SetIPVersion(TIdIPVersion::Id_IPv6);
  try {
    server.AllocateSocket();
    server.SetIP(u"::1");
    server.Bind();
  } catch (const EIdException& E) {
    GTEST_SKIP() << "no IPv6 loopback here: " << E.what();
  }
  EXPECT_EQ(server.IP(), u"0:0:0:0:0:0:0:1");
  server.Listen(4);

  TIdSocketHandle client;
  client.SetIPVersion(TIdIPVersion::Id_IPv6);
  client.AllocateSocket();
  client.Bind();
  client.SetPeer(u"::1", server.Port(), TIdIPVersion::Id_IPv6);
  client.Connect();
  EXPECT_EQ(client.PeerIP(), u"0:0:0:0:0:0:0:1");
  EXPECT_EQ(client.IPVersion(), TIdIPVersion::Id_IPv6);

  TIdSocketHandle accepted;
  ASSERT_TRUE(accepted.Accept(server.Handle()));
  EXPECT_EQ(accepted.PeerPort(), client.Port());
  EXPECT_EQ(client.Send(u"v6"), 2);
  ASSERT_TRUE(accepted.Readable(10000));
  TIdOctets buffer(8);
  EXPECT_EQ(accepted.Receive(buffer), 2);
  EXPECT_EQ(buffer[0], 'v');
}

TEST(SocketHandle, CloseFromAnotherThreadEndsABlockedConnect) {
  // The timed connect of the connection layer closes the handle while its
  // connect thread is blocked; the connect must end with a socket error.
  test::TStalledListener stalled;
  TIdSocketHandle handle;
  handle.AllocateSocket();
  handle.Bind();
  handle.SetPeer(u"127.0.0.1", stalled.Port());
  int error = -1;
  std::thread connectSide([&] {
    try {
      handle.Connect();
      error = 0;
    } catch (const EIdSocketError& E) {
      error = E.LastError();
    }
  });
  // Not a timing assertion: whether the close comes before or during the
  // connect, the connect fails.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  handle.CloseSocket();
  connectSide.join();
  EXPECT_NE(error, 0);
  EXPECT_FALSE(handle.HandleAllocated());
}

// A stack whose connect stops between its two halves until the test lets it
// go on: the moment at which a timed connect's close may come.
struct TConnectGate {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Waiting = false;
  bool Finished = false;
  bool Go = false;
};
TConnectGate* GConnectGate = nullptr;

class TGatedStack : public TIdStackUnix {
 public:
  void WaitForConnect(TIdStackSocketHandle ASocket) override {
    {
      std::unique_lock<std::mutex> guard(GConnectGate->Lock);
      GConnectGate->Waiting = true;
      GConnectGate->Changed.notify_all();
      GConnectGate->Changed.wait_for(guard, std::chrono::seconds(60), [] { return GConnectGate->Go; });
    }
    TIdStackUnix::WaitForConnect(ASocket);
  }
};

TEST(SocketHandle, CloseDuringConnectKeepsTheDescriptorUntilTheConnectEnds) {
  // A close while another thread connects must end that connect, but must
  // not release the descriptor while the connecting thread still uses its
  // number: a new socket taking the number could be connected by mistake.
  ASSERT_EQ(TIdStack::UsageCount(), 0) << "another test leaked a stack use";
  TConnectGate gate;
  GConnectGate = &gate;
  struct TRestore {
    TIdStackClass Saved = StackClass();
    ~TRestore() {
      SetStackClass(Saved);
      GConnectGate = nullptr;
    }
  } restore;
  SetStackClass([]() -> std::unique_ptr<TIdStack> { return std::make_unique<TGatedStack>(); });

  test::TStalledListener stalled;
  TIdSocketHandle handle;
  ASSERT_NE(dynamic_cast<TGatedStack*>(GStack()), nullptr);
  handle.AllocateSocket();
  handle.Bind();
  handle.SetPeer(u"127.0.0.1", stalled.Port());
  const int fd = handle.Handle();
  struct stat before {};
  ASSERT_EQ(::fstat(fd, &before), 0);

  int error = -1;
  std::thread connectSide([&] {
    try {
      handle.Connect();
      error = 0;
    } catch (const EIdSocketError& E) {
      error = E.LastError();
    }
    std::lock_guard<std::mutex> guard(gate.Lock);
    gate.Finished = true;
    gate.Changed.notify_all();
  });
  auto release = [&] {
    {
      std::lock_guard<std::mutex> guard(gate.Lock);
      gate.Go = true;
      gate.Changed.notify_all();
    }
    connectSide.join();
  };
  bool waiting = false;
  {
    std::unique_lock<std::mutex> guard(gate.Lock);
    gate.Changed.wait_for(guard, std::chrono::seconds(60), [&] { return gate.Waiting || gate.Finished; });
    waiting = gate.Waiting;
  }
  if (!waiting) {
    release();
    GTEST_SKIP() << "the connect was not held up by the stalled listener";
  }

  handle.CloseSocket();  // returns at once, though the connect is under way
  EXPECT_FALSE(handle.HandleAllocated());
  struct stat during {};
  EXPECT_EQ(::fstat(fd, &during), 0);
  EXPECT_EQ(during.st_ino, before.st_ino);  // still the same socket
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_NE(other, fd);

  release();
  EXPECT_EQ(error, 10038);  // the connect thread's sign that it was closed
  struct stat after {};
  EXPECT_TRUE(::fstat(fd, &after) != 0 || after.st_ino != before.st_ino);  // released now
  sockaddr_storage peer{};
  socklen_t peerLen = sizeof peer;
  EXPECT_NE(::getpeername(other, reinterpret_cast<sockaddr*>(&peer), &peerLen), 0);  // never connected
  ::close(other);
}

TEST(SocketHandle, NoDescriptorLeaks) {
  const int before = test::OpenFdCount();
  {
    test::TScriptServer server([](test::TServerConn& AConn) {
      AConn.ReadExactly(1);
      AConn.Send("k");
    });
    for (int i = 0; i < 1500; ++i) {
      std::unique_ptr<TIdSocketHandle> handle = ConnectedHandle(server.Port());
      handle->Send(u"a");
      TIdOctets buffer(1);
      ASSERT_TRUE(handle->Readable(10000));
      ASSERT_EQ(handle->Receive(buffer), 1);
      if (i % 2 == 0) handle->CloseSocket();  // otherwise the destructor closes it
    }
    const test::TRefusedPort refused;
    for (int i = 0; i < 1500; ++i) {
      TIdSocketHandle handle;
      handle.AllocateSocket();
      handle.AllocateSocket();  // replaces (and closes) the first socket
      handle.SetPeer(u"127.0.0.1", refused.Port());
      EXPECT_THROW(handle.Connect(), EIdSocketError);
      handle.Reset();  // closes rather than forgets
    }
  }
  EXPECT_EQ(test::OpenFdCount(), before);
}

}  // namespace
}  // namespace vextor
