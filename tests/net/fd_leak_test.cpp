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
  const int fdsBefore = test::OpenFdCount();
  ASSERT_GT(fdsBefore, 0);
  {
    TScriptServer server([](TServerConn& AConn) {
      AConn.Send("hi\r\n");
      AConn.WaitForPeerClose();
    });
    const test::TRefusedPort refused;
    TIdTCPClient reused;  // one client reconnecting on its own handler
    for (int round = 0; round < 2000; ++round) {
      if (round % 2 == 0) {
        reused.Connect(u"127.0.0.1", server.Port());
        ASSERT_EQ(reused.IOHandler()->ReadLn(), u"hi");
        reused.Disconnect();
      } else {
        // A fresh client each time, destroyed while still connected.
        TIdTCPClient client;
        client.SetConnectTimeout(round % 50 == 1 ? 10000 : 0);
        client.Connect(u"127.0.0.1", server.Port());
        ASSERT_EQ(client.IOHandler()->ReadLn(), u"hi");
      }
      if (round % 20 == 0) {
        TIdTCPClient client;
        client.SetHost(u"127.0.0.1");
        client.SetPort(refused.Port());
        EXPECT_THROW(client.Connect(), EIdSocketError);
      }
    }
    // Time-outs close the socket the connect thread was using.
    test::TStalledListener stalled;
    for (int round = 0; round < 3; ++round) {
      TIdTCPClient client;
      client.SetConnectTimeout(200);
      client.SetHost(u"127.0.0.1");
      client.SetPort(stalled.Port());
      EXPECT_THROW(client.Connect(), EIdConnectTimeout);
    }
  }
  EXPECT_EQ(test::OpenFdCount(), fdsBefore);
}

}  // namespace
}  // namespace vextor
