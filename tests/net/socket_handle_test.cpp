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
  auto LHandle = std::make_unique<TIdSocketHandle>();
  LHandle->AllocateSocket();
  LHandle->Bind();
  LHandle->SetPeer(u"127.0.0.1", APort);
  LHandle->Connect();
  return LHandle;
}

std::string ReceiveAll(TIdSocketHandle& AHandle) {
  std::string LGot;
  TIdOctets LBuffer(4096);
  for (;;) {
    if (!AHandle.Readable(10000)) break;
    const int LCount = AHandle.Receive(LBuffer);
    if (LCount == 0) break;
    LGot.append(LBuffer.begin(), LBuffer.begin() + LCount);
  }
  return LGot;
}

// A raw socket bound to 127.0.0.1 on an ephemeral port, keeping that port busy.
class TBusyPort {
 public:
  TBusyPort() {
    FFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in LAddr{};
    LAddr.sin_family = AF_INET;
    LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t LLen = sizeof LAddr;
    EXPECT_EQ(::bind(FFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr), 0);
    EXPECT_EQ(::getsockname(FFd, reinterpret_cast<sockaddr*>(&LAddr), &LLen), 0);
    FPort = ntohs(LAddr.sin_port);
  }
  ~TBusyPort() { ::close(FFd); }
  TIdPort Port() const { return FPort; }

 private:
  int FFd = -1;
  TIdPort FPort = 0;
};

TEST(SocketHandle, NewHandleHasNoSocketAndDefaults) {
  TIdSocketHandle LHandle;
  EXPECT_FALSE(LHandle.HandleAllocated());
  EXPECT_EQ(LHandle.Handle(), Id_INVALID_SOCKET);
  EXPECT_EQ(LHandle.IPVersion(), TIdIPVersion::Id_IPv4);
  EXPECT_TRUE(LHandle.UseNagle());
  EXPECT_EQ(LHandle.SocketType(), 0);
  EXPECT_EQ(LHandle.Port(), 0);
  LHandle.CloseSocket();  // nothing to close: nothing happens
  try {
    LHandle.Readable(0);
    FAIL() << "no exception";
  } catch (const EIdConnClosedGracefully& E) {
    EXPECT_EQ(E.Message(), u"Connection Closed Gracefully.");
  }
}

TEST(SocketHandle, ConnectRefused) {
  TIdSocketHandle LHandle;
  LHandle.AllocateSocket();
  LHandle.Bind();
  LHandle.SetPeer(u"127.0.0.1", test::UnusedPort());
  try {
    LHandle.Connect();
    FAIL() << "no exception";
  } catch (const EIdSocketError& E) {
    EXPECT_EQ(E.ClassName(), u"EIdSocketError");
    EXPECT_EQ(E.LastError(), 10061);
    EXPECT_EQ(E.Message(), u"Socket Error # 10061\r\nConnection refused.");
  }
}

TEST(SocketHandle, ConnectSendReceiveAndOrderlyClose) {
  test::TScriptServer LServer([](test::TServerConn& AConn) {
    const std::string LRequest = AConn.ReadRequest();
    AConn.Send("got " + std::to_string(LRequest.size()));
  });
  std::unique_ptr<TIdSocketHandle> LHandle = ConnectedHandle(LServer.Port());
  EXPECT_TRUE(LHandle->HandleAllocated());
  EXPECT_EQ(LHandle->SocketType(), Id_SOCK_STREAM);
  EXPECT_EQ(LHandle->IP(), u"127.0.0.1");
  EXPECT_NE(LHandle->Port(), 0);
  EXPECT_EQ(LHandle->PeerIP(), u"127.0.0.1");
  EXPECT_EQ(LHandle->PeerPort(), LServer.Port());

  EXPECT_FALSE(LHandle->Readable(0));  // nothing pending yet: answers at once
  EXPECT_EQ(LHandle->Send(u"GET\r\n\r\n"), 7);
  const TIdOctets LTail{'x', 'y', 'z'};
  EXPECT_EQ(LHandle->Send(LTail, 3), 0);  // empty range
  EXPECT_EQ(ReceiveAll(*LHandle), "got 7");
  // After the peer's close the socket stays readable and Receive gives 0.
  EXPECT_TRUE(LHandle->Readable(0));
  TIdOctets LBuffer(8);
  EXPECT_EQ(LHandle->Receive(LBuffer), 0);

  const TIdPort LLocalPort = LHandle->Port();
  LHandle->CloseSocket();
  EXPECT_FALSE(LHandle->HandleAllocated());
  EXPECT_EQ(LHandle->SocketType(), 0);
  // Closing keeps the addresses; Reset clears them.
  EXPECT_EQ(LHandle->Port(), LLocalPort);
  EXPECT_EQ(LHandle->PeerPort(), LServer.Port());
  LHandle->CloseSocket();
  LHandle->Reset(false);
  EXPECT_EQ(LHandle->PeerIP(), u"");
  EXPECT_EQ(LHandle->PeerPort(), 0);
  EXPECT_EQ(LHandle->Port(), LLocalPort);
  LHandle->Reset(true);
  EXPECT_EQ(LHandle->IP(), u"");
  EXPECT_EQ(LHandle->Port(), 0);
}

TEST(SocketHandle, ResetByPeerRaises10054) {
  test::TScriptServer LServer([](test::TServerConn& AConn) {
    AConn.ReadRequest();
    AConn.Reset();
  });
  std::unique_ptr<TIdSocketHandle> LHandle = ConnectedHandle(LServer.Port());
  LHandle->Send(u"X\r\n\r\n");
  ASSERT_TRUE(LHandle->Readable(10000));  // a reset makes the socket readable
  TIdOctets LBuffer(16);
  try {
    LHandle->Receive(LBuffer);
    FAIL() << "no exception";
  } catch (const EIdSocketError& E) {
    EXPECT_EQ(E.LastError(), 10054);
    EXPECT_EQ(E.Message(), u"Socket Error # 10054\r\nConnection reset by peer.");
  }
  // The following sends fail too, without killing the process by a signal.
  int LLastError = 0;
  for (int i = 0; i < 3 && LLastError == 0; ++i) {
    try {
      LHandle->Send(TIdOctets(1000, 'a'));
    } catch (const EIdSocketError& E) {
      LLastError = E.LastError();
    }
  }
  EXPECT_TRUE(LLastError == 10054 || LLastError == 10058 || LLastError == 10053) << LLastError;
}

TEST(SocketHandle, SocketOperationsAfterCloseRaiseNotASocket) {
  TIdSocketHandle LHandle;
  TIdOctets LBuffer(4);
  try {
    LHandle.Receive(LBuffer);
    FAIL() << "no exception";
  } catch (const EIdSocketError& E) {  // EIdNotASocket, caught by its parent
    EXPECT_EQ(E.ClassName(), u"EIdNotASocket");
    EXPECT_EQ(E.LastError(), 10038);
  }
  EXPECT_THROW(LHandle.Send(TIdOctets{1}), EIdNotASocket);
}

TEST(SocketHandle, IPVersionRule) {
  TIdSocketHandle LHandle;
  LHandle.SetIPVersion(TIdIPVersion::Id_IPv6);  // no socket: allowed
  LHandle.SetIPVersion(TIdIPVersion::Id_IPv4);
  LHandle.AllocateSocket();
  LHandle.SetIPVersion(TIdIPVersion::Id_IPv4);  // unchanged: allowed
  try {
    LHandle.SetIPVersion(TIdIPVersion::Id_IPv6);
    FAIL() << "no exception";
  } catch (const EIdCannotSetIPVersionWhenConnected& E) {
    EXPECT_EQ(E.Message(), u"Cannot change IPVersion when connected");
  }
  EXPECT_EQ(LHandle.IPVersion(), TIdIPVersion::Id_IPv4);
  LHandle.CloseSocket();
  LHandle.SetIPVersion(TIdIPVersion::Id_IPv6);
  EXPECT_EQ(LHandle.IPVersion(), TIdIPVersion::Id_IPv6);
}

TEST(SocketHandle, NagleAndReuseOptions) {
  TIdSocketHandle LHandle;
  LHandle.AllocateSocket();
  EXPECT_TRUE(LHandle.UseNagle());  // read back from the new socket
  int LNoDelay = -1;
  LHandle.SetUseNagle(false);
  LHandle.GetSockOpt(Id_IPPROTO_TCP, Id_TCP_NODELAY, LNoDelay);
  EXPECT_NE(LNoDelay, 0);
  LHandle.SetUseNagle(true);
  LHandle.GetSockOpt(Id_IPPROTO_TCP, Id_TCP_NODELAY, LNoDelay);
  EXPECT_EQ(LNoDelay, 0);

  int LReuse = -1;
  LHandle.SetReuseSocket(TIdReuseSocket::rsOSDependent);
  LHandle.GetSockOpt(Id_SOL_SOCKET, Id_SO_REUSEADDR, LReuse);
  EXPECT_EQ(LReuse, 0);
  LHandle.SetReuseSocket(TIdReuseSocket::rsTrue);
  LHandle.GetSockOpt(Id_SOL_SOCKET, Id_SO_REUSEADDR, LReuse);
  EXPECT_NE(LReuse, 0);

  // A new socket reads the platform default back again.
  LHandle.SetUseNagle(false);
  LHandle.AllocateSocket();
  EXPECT_TRUE(LHandle.UseNagle());
}

TEST(SocketHandle, BindRulesAndErrors) {
  {
    TIdSocketHandle LHandle;
    LHandle.AllocateSocket();
    LHandle.SetClientPortMin(5000);
    LHandle.SetClientPortMax(4000);
    try {
      LHandle.Bind();
      FAIL() << "no exception";
    } catch (const EIdInvalidPortRange& E) {
      EXPECT_EQ(E.Message(), u"Invalid Port Range (5000 - 4000)");
    }
  }
  TBusyPort LBusy;
  const std::u16string LBusyText = AsciiToString(std::to_string(LBusy.Port()));
  {
    TIdSocketHandle LHandle;
    LHandle.AllocateSocket();
    LHandle.SetIP(u"127.0.0.1");
    LHandle.SetClientPortMin(LBusy.Port());
    LHandle.SetClientPortMax(LBusy.Port());
    try {
      LHandle.Bind();
      FAIL() << "no exception";
    } catch (const EIdCanNotBindPortInRange& E) {
      EXPECT_EQ(E.Message(), u"Can not bind in port range (" + LBusyText + u" - " + LBusyText + u")");
    }
  }
  {
    TIdSocketHandle LHandle;
    LHandle.AllocateSocket();
    LHandle.SetIP(u"127.0.0.1");
    LHandle.SetPort(LBusy.Port());
    try {
      LHandle.Bind();
      FAIL() << "no exception";
    } catch (const EIdCouldNotBindSocket& E) {
      EXPECT_EQ(E.Message(), u"Could not bind socket. Address and port are already in use.");
    }
  }
  {
    // A free port of the range is bound.
    const TIdPort LFree = test::UnusedPort();
    TIdSocketHandle LHandle;
    LHandle.AllocateSocket();
    LHandle.SetIP(u"127.0.0.1");
    LHandle.SetClientPortMin(LFree);
    LHandle.SetClientPortMax(LFree);
    LHandle.Bind();
    EXPECT_EQ(LHandle.Port(), LFree);
    EXPECT_EQ(LHandle.IP(), u"127.0.0.1");
  }
  {
    // No port and no range: the platform picks one.
    TIdSocketHandle LHandle;
    LHandle.AllocateSocket();
    LHandle.Bind();
    EXPECT_NE(LHandle.Port(), 0);
    EXPECT_EQ(LHandle.IP(), u"0.0.0.0");
  }
  {
    // An unusable local address text fails as a bind failure.
    TIdSocketHandle LHandle;
    LHandle.AllocateSocket();
    LHandle.SetIP(u"not-an-address");
    EXPECT_THROW(LHandle.Bind(), EIdCouldNotBindSocket);
  }
}

TEST(SocketHandle, IPv6Loopback) {
  TIdSocketHandle LServer;
  LServer.SetIPVersion(TIdIPVersion::Id_IPv6);
  try {
    LServer.AllocateSocket();
    LServer.SetIP(u"::1");
    LServer.Bind();
  } catch (const EIdException& E) {
    GTEST_SKIP() << "no IPv6 loopback here: " << E.what();
  }
  EXPECT_EQ(LServer.IP(), u"0:0:0:0:0:0:0:1");
  LServer.Listen(4);

  TIdSocketHandle LClient;
  LClient.SetIPVersion(TIdIPVersion::Id_IPv6);
  LClient.AllocateSocket();
  LClient.Bind();
  LClient.SetPeer(u"::1", LServer.Port(), TIdIPVersion::Id_IPv6);
  LClient.Connect();
  EXPECT_EQ(LClient.PeerIP(), u"0:0:0:0:0:0:0:1");
  EXPECT_EQ(LClient.IPVersion(), TIdIPVersion::Id_IPv6);

  TIdSocketHandle LAccepted;
  ASSERT_TRUE(LAccepted.Accept(LServer.Handle()));
  EXPECT_EQ(LAccepted.PeerPort(), LClient.Port());
  EXPECT_EQ(LClient.Send(u"v6"), 2);
  ASSERT_TRUE(LAccepted.Readable(10000));
  TIdOctets LBuffer(8);
  EXPECT_EQ(LAccepted.Receive(LBuffer), 2);
  EXPECT_EQ(LBuffer[0], 'v');
}

TEST(SocketHandle, CloseFromAnotherThreadEndsABlockedConnect) {
  // The timed connect of the connection layer closes the handle while its
  // connect thread is blocked; the connect must end with a socket error.
  test::TStalledListener LStalled;
  TIdSocketHandle LHandle;
  LHandle.AllocateSocket();
  LHandle.Bind();
  LHandle.SetPeer(u"127.0.0.1", LStalled.Port());
  int LError = -1;
  std::thread LConnect([&] {
    try {
      LHandle.Connect();
      LError = 0;
    } catch (const EIdSocketError& E) {
      LError = E.LastError();
    }
  });
  // Not a timing assertion: whether the close comes before or during the
  // connect, the connect fails.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  LHandle.CloseSocket();
  LConnect.join();
  EXPECT_NE(LError, 0);
  EXPECT_FALSE(LHandle.HandleAllocated());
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
      std::unique_lock<std::mutex> LGuard(GConnectGate->Lock);
      GConnectGate->Waiting = true;
      GConnectGate->Changed.notify_all();
      GConnectGate->Changed.wait_for(LGuard, std::chrono::seconds(60), [] { return GConnectGate->Go; });
    }
    TIdStackUnix::WaitForConnect(ASocket);
  }
};

TEST(SocketHandle, CloseDuringConnectKeepsTheDescriptorUntilTheConnectEnds) {
  // A close while another thread connects must end that connect, but must
  // not release the descriptor while the connecting thread still uses its
  // number: a new socket taking the number could be connected by mistake.
  ASSERT_EQ(TIdStack::UsageCount(), 0) << "another test leaked a stack use";
  TConnectGate LGate;
  GConnectGate = &LGate;
  struct TRestore {
    TIdStackClass Saved = StackClass();
    ~TRestore() {
      SetStackClass(Saved);
      GConnectGate = nullptr;
    }
  } LRestore;
  SetStackClass([]() -> std::unique_ptr<TIdStack> { return std::make_unique<TGatedStack>(); });

  test::TStalledListener LStalled;
  TIdSocketHandle LHandle;
  ASSERT_NE(dynamic_cast<TGatedStack*>(GStack()), nullptr);
  LHandle.AllocateSocket();
  LHandle.Bind();
  LHandle.SetPeer(u"127.0.0.1", LStalled.Port());
  const int LFd = LHandle.Handle();
  struct stat LBefore {};
  ASSERT_EQ(::fstat(LFd, &LBefore), 0);

  int LError = -1;
  std::thread LConnect([&] {
    try {
      LHandle.Connect();
      LError = 0;
    } catch (const EIdSocketError& E) {
      LError = E.LastError();
    }
    std::lock_guard<std::mutex> LGuard(LGate.Lock);
    LGate.Finished = true;
    LGate.Changed.notify_all();
  });
  auto LRelease = [&] {
    {
      std::lock_guard<std::mutex> LGuard(LGate.Lock);
      LGate.Go = true;
      LGate.Changed.notify_all();
    }
    LConnect.join();
  };
  bool LWaiting = false;
  {
    std::unique_lock<std::mutex> LGuard(LGate.Lock);
    LGate.Changed.wait_for(LGuard, std::chrono::seconds(60), [&] { return LGate.Waiting || LGate.Finished; });
    LWaiting = LGate.Waiting;
  }
  if (!LWaiting) {
    LRelease();
    GTEST_SKIP() << "the connect was not held up by the stalled listener";
  }

  LHandle.CloseSocket();  // returns at once, though the connect is under way
  EXPECT_FALSE(LHandle.HandleAllocated());
  struct stat LDuring {};
  EXPECT_EQ(::fstat(LFd, &LDuring), 0);
  EXPECT_EQ(LDuring.st_ino, LBefore.st_ino);  // still the same socket
  const int LOther = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_NE(LOther, LFd);

  LRelease();
  EXPECT_EQ(LError, 10038);  // the connect thread's sign that it was closed
  struct stat LAfter {};
  EXPECT_TRUE(::fstat(LFd, &LAfter) != 0 || LAfter.st_ino != LBefore.st_ino);  // released now
  sockaddr_storage LPeer{};
  socklen_t LPeerLen = sizeof LPeer;
  EXPECT_NE(::getpeername(LOther, reinterpret_cast<sockaddr*>(&LPeer), &LPeerLen), 0);  // never connected
  ::close(LOther);
}

TEST(SocketHandle, NoDescriptorLeaks) {
  const int LBefore = test::OpenFdCount();
  {
    test::TScriptServer LServer([](test::TServerConn& AConn) {
      AConn.ReadExactly(1);
      AConn.Send("k");
    });
    for (int i = 0; i < 1500; ++i) {
      std::unique_ptr<TIdSocketHandle> LHandle = ConnectedHandle(LServer.Port());
      LHandle->Send(u"a");
      TIdOctets LBuffer(1);
      ASSERT_TRUE(LHandle->Readable(10000));
      ASSERT_EQ(LHandle->Receive(LBuffer), 1);
      if (i % 2 == 0) LHandle->CloseSocket();  // otherwise the destructor closes it
    }
    const TIdPort LRefused = test::UnusedPort();
    for (int i = 0; i < 1500; ++i) {
      TIdSocketHandle LHandle;
      LHandle.AllocateSocket();
      LHandle.AllocateSocket();  // replaces (and closes) the first socket
      LHandle.SetPeer(u"127.0.0.1", LRefused);
      EXPECT_THROW(LHandle.Connect(), EIdSocketError);
      LHandle.Reset();  // closes rather than forgets
    }
  }
  EXPECT_EQ(test::OpenFdCount(), LBefore);
}

}  // namespace
}  // namespace vextor
