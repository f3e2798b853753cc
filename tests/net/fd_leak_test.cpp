// Opening and closing many connections, successful and failed, must give
// every socket back.
#include <gtest/gtest.h>

#include <memory>

#include "errors/exceptions.h"
#include "net/tcp_client.h"
#include "tests/support/test_server.h"

namespace vextor {
namespace {

using test::TScriptServer;
using test::TServerConn;

TEST(TCPClientFdLeak, ThousandsOfConnectionsGiveEverySocketBack) {
  const int LFdsBefore = test::OpenFdCount();
  ASSERT_GT(LFdsBefore, 0);
  {
    TScriptServer LServer([](TServerConn& AConn) {
      AConn.Send("hi\r\n");
      AConn.WaitForPeerClose();
    });
    const TIdPort LRefused = test::UnusedPort();
    TIdTCPClient LReused;  // one client reconnecting on its own handler
    for (int LRound = 0; LRound < 2000; ++LRound) {
      if (LRound % 2 == 0) {
        LReused.Connect(u"127.0.0.1", LServer.Port());
        ASSERT_EQ(LReused.IOHandler()->ReadLn(), u"hi");
        LReused.Disconnect();
      } else {
        // A fresh client each time, destroyed while still connected.
        TIdTCPClient LClient;
        LClient.SetConnectTimeout(LRound % 50 == 1 ? 10000 : 0);
        LClient.Connect(u"127.0.0.1", LServer.Port());
        ASSERT_EQ(LClient.IOHandler()->ReadLn(), u"hi");
      }
      if (LRound % 20 == 0) {
        TIdTCPClient LClient;
        LClient.SetHost(u"127.0.0.1");
        LClient.SetPort(LRefused);
        EXPECT_THROW(LClient.Connect(), EIdSocketError);
      }
    }
    // Time-outs close the socket the connect thread was using.
    test::TStalledListener LStalled;
    for (int LRound = 0; LRound < 3; ++LRound) {
      TIdTCPClient LClient;
      LClient.SetConnectTimeout(200);
      LClient.SetHost(u"127.0.0.1");
      LClient.SetPort(LStalled.Port());
      EXPECT_THROW(LClient.Connect(), EIdConnectTimeout);
    }
  }
  EXPECT_EQ(test::OpenFdCount(), LFdsBefore);
}

}  // namespace
}  // namespace vextor
