#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "errors/exceptions.h"
#include "net/stack_usage.h"
#include "net/tcp_client.h"
#include "net/tls_context.h"
#include "net/tls_errors.h"
#include "net/tls_io_handler.h"
#include "tests/support/test_server.h"
#include "tests/support/text.h"
#include "tests/support/tls_client.h"
#include "tests/support/tls_server.h"

namespace vextor {
namespace {

using test::TScriptServer;
using test::TServerConn;
using test::TTestPki;
using test::TTlsConn;
using test::TTlsServer;
using test::TTlsServerOptions;
using test::Utf8;

// Waits that only a fault runs out (the time-outs themselves are tested on
// the manual clock in tls_memory_test.cpp).
constexpr int kPatienceMs = 5000;
// Lets a reading thread settle into its wait.
constexpr std::chrono::milliseconds kSettle{20};

// Reads one line and answers "pong: <line>", then waits for the client.
void PongHandler(TTlsConn& AConn) {
  const std::string line = AConn.ReadUntil("\r\n");
  AConn.Send("pong: " + line);
  AConn.WaitForPeerClose();
}

// A TLS IO handler on a TCP client, with the calls these tests repeat.
struct TTlsClient : test::TTlsClientOf<TIdTCPClient> {
  using TTlsClientOf::TTlsClientOf;
  void Connect(const String& AHost, std::uint16_t APort) { Client.Connect(AHost, APort); }
  // Sends "ping" and returns the answer line.
  String PingPong() {
    Handler.WriteLn(u"ping");
    return Handler.ReadLn();
  }
};

class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FPki = new TTestPki(); }
  static void TearDownTestSuite() {
    delete FPki;
    FPki = nullptr;
  }
  static const TTestPki& Pki() { return *FPki; }
  static String CAFile() { return Utf8ToString(FPki->CAFile()); }

 private:
  static TTestPki* FPki;
};

TTestPki* TlsTest::FPki = nullptr;

// ---------------------------------------------------------------- handshake

TEST_F(TlsTest, HandshakeRoundTripWithStatusEventsAndServerName) {
  TTlsServer server(Pki(), PongHandler);
  TTlsClient client(&Pki());
  std::vector<String> info;
  std::vector<String> infoTypes;
  client.Handler.SetOnStatusInfo([&](const String& AMsg) { info.push_back(AMsg); });
  client.Handler.SetOnStatusInfoEx(
      [&](TIdSSLIOHandlerSocketOpenSSL* ASender, ssl_st* ASSL, int, int, const String& AType, const String&) {
        EXPECT_EQ(ASender, &client.Handler);
        EXPECT_NE(ASSL, nullptr);
        infoTypes.push_back(AType);
      });
  bool beforeConnect = false;
  client.Handler.SetOnBeforeConnect([&](TIdSSLIOHandlerSocketOpenSSL*) {
    // The TCP connection exists, TLS does not yet.
    EXPECT_TRUE(client.Handler.Binding()->HandleAllocated());
    EXPECT_EQ(client.Handler.SSLSocket(), nullptr);
    beforeConnect = true;
  });

  client.Connect(u"localhost", server.Port());
  EXPECT_TRUE(beforeConnect);
  EXPECT_FALSE(client.Handler.PassThrough());
  EXPECT_EQ(Utf8(client.PingPong()), "pong: ping");
  EXPECT_EQ(Utf8(client.Handler.SSLSocket()->PeerSubjectName()), "/CN=localhost");
  client.Client.Disconnect();
  EXPECT_EQ(client.Handler.SSLSocket(), nullptr);
  EXPECT_EQ(client.Handler.SSLContext(), nullptr);
  // The same handler again, with a fresh context and connection.
  client.Connect(u"localhost", server.Port());
  EXPECT_EQ(Utf8(client.PingPong()), "pong: ping");
  client.Client.Disconnect();

  EXPECT_EQ(server.ServerNames(), (std::vector<std::string>{"localhost", "localhost"}));
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(Utf8(info.front()).rfind("SSL status: \"", 0), 0u) << Utf8(info.front());
  const auto cipher =
      std::find_if(info.begin(), info.end(), [](const String& AMsg) { return AMsg.rfind(u"Cipher: name = ", 0) == 0; });
  ASSERT_NE(cipher, info.end());
  EXPECT_NE(Utf8(*cipher).find("; version = TLSv1.3; "), std::string::npos) << Utf8(*cipher);
  EXPECT_EQ(infoTypes.front(), u"Handshake Start");
  EXPECT_NE(std::find(infoTypes.begin(), infoTypes.end(), u"Handshake Done"), infoTypes.end());
  EXPECT_NE(std::find(infoTypes.begin(), infoTypes.end(), u"Connect Loop"), infoTypes.end());
}

// Which servers an unconfigured handler accepts, and which names it sends.
TEST_F(TlsTest, VerificationOfChainAndHostName) {
  struct TCase {
    const char* Name;
    bool Trust;            // RootCertFile names the test authority
    bool Verify;           // VerifyMode [sslvrfPeer], else empty
    const char16_t* Host;  // connected to
    const char16_t* URIToCheck;
    const char* Refusal;     // OpenSSL's reason, or null when accepted
    const char* ServerName;  // sent by the client (when accepted)
  };
  const TCase cases[] = {
      {"untrusted authority", false, true, u"localhost", u"", "certificate verify failed", nullptr},
      {"trusted authority", true, true, u"localhost", u"", nullptr, "localhost"},
      {"name not in the certificate", true, true, u"localhost", u"https://wrong.example/", "hostname mismatch",
       nullptr},
      {"URL host checked and sent", true, true, u"127.0.0.1", u"https://localhost:8443/a?b", nullptr, "localhost"},
      {"IP literal: no server name, address checked", true, true, u"127.0.0.1", u"", nullptr, ""},
      {"IP literal not in the certificate", true, true, u"127.0.0.1", u"https://127.0.0.2/", "IP address mismatch",
       nullptr},
      {"empty VerifyMode checks nothing", false, false, u"localhost", u"https://wrong.example/", nullptr,
       "wrong.example"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTlsServer server(Pki(), PongHandler);
    TTlsClient client(c.Trust ? &Pki() : nullptr);
    if (!c.Verify) client.Handler.SSLOptions().SetVerifyMode({});
    client.Handler.SetURIToCheck(c.URIToCheck);
    if (c.Refusal == nullptr) {
      client.Connect(c.Host, server.Port());
      EXPECT_EQ(Utf8(client.PingPong()), "pong: ping");
      client.Client.Disconnect();
      EXPECT_EQ(server.ServerNames(), std::vector<std::string>{c.ServerName});
      continue;
    }
    try {
      client.Connect(c.Host, server.Port());
      ADD_FAILURE() << "connected";
    } catch (const EIdOSSLConnectError& e) {
      const std::string message = Utf8(e.Message());
      EXPECT_EQ(message.rfind("Error connecting with SSL.\r\n", 0), 0u) << message;
      EXPECT_NE(message.find(c.Refusal), std::string::npos) << message;
      EXPECT_EQ(Utf8(e.ClassName()), "EIdOSSLConnectError");
    }
    // The TCP client closed the connection after the failed handshake.
    EXPECT_FALSE(client.Handler.Binding()->HandleAllocated());
  }
}

// RFC 6125 section 6.4.3: a wildcard is one whole left-most label.
TEST_F(TlsTest, WildcardCertificateNames) {
  struct TCase {
    const char* CertName;  // the one DNS name of the server certificate
    const char16_t* URIToCheck;
    bool Accepted;
  };
  const TCase cases[] = {
      {"*.example.test", u"https://a.example.test/", true},
      {"*.example.test", u"https://a.b.example.test/", false},   // one label only
      {"*.example.test", u"https://example.test/", false},       // not the bare domain
      {"w*.example.test", u"https://www.example.test/", false},  // partial wildcard
      {"w*.example.test", u"https://w.example.test/", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.CertName) + " for " + Utf8(c.URIToCheck));
    TTestPki pki({c.CertName});
    TTlsServer server(pki, PongHandler);
    TTlsClient client(&pki);
    client.Handler.SetURIToCheck(c.URIToCheck);
    if (c.Accepted) {
      client.Connect(u"127.0.0.1", server.Port());
      EXPECT_EQ(Utf8(client.PingPong()), "pong: ping");
      client.Client.Disconnect();
      continue;
    }
    try {
      client.Connect(u"127.0.0.1", server.Port());
      ADD_FAILURE() << "connected";
    } catch (const EIdOSSLConnectError& e) {
      EXPECT_NE(Utf8(e.Message()).find("hostname mismatch"), std::string::npos) << Utf8(e.Message());
    }
  }
}

// A new connection to the same origin resumes the session of the last one
// (a TLS 1.3 ticket, a TLS 1.2 ticket); another host name of the same server,
// another port or other trust settings never get it.
TEST_F(TlsTest, SessionsResumeForTheirOriginOnly) {
  const TTestPki pki({"a.test", "b.test"});
  for (const int maxVersion : {0, TLS1_2_VERSION}) {
    SCOPED_TRACE(maxVersion == 0 ? "TLS 1.3" : "TLS 1.2");
    TTlsServerOptions options;
    options.MaxVersion = maxVersion;
    TTlsServer server(pki, PongHandler, options);
    TTlsClient client(&pki);
    // Whether a connection for AURL resumed a session.
    const auto resumed = [&](const char16_t* AURL) {
      client.Handler.SetURIToCheck(AURL);
      client.Connect(u"127.0.0.1", server.Port());
      EXPECT_EQ(Utf8(client.PingPong()), "pong: ping");
      const bool reused = client.Handler.SSLSocket()->SessionReused();
      client.Client.Disconnect();
      return reused;
    };
    EXPECT_FALSE(resumed(u"https://a.test/"));
    EXPECT_TRUE(resumed(u"https://a.test/"));
    EXPECT_TRUE(resumed(u"https://a.test:443/x")) << "the session of a resumed connection";
    EXPECT_FALSE(resumed(u"https://b.test/"));
    EXPECT_FALSE(resumed(u"https://a.test:8443/"));
    // A session verified under other trust settings is not offered.
    client.Handler.SSLOptions().SetVerifyDepth(9);
    EXPECT_FALSE(resumed(u"https://a.test/"));
  }
}

TEST_F(TlsTest, OnVerifyPeerDecides) {
  struct TCase {
    const char* Name;
    bool Trust;
    bool Accept;  // the event's answer for the server's own certificate
    bool Connects;
  };
  const TCase cases[] = {
      {"accepts an untrusted chain", false, true, true},
      {"refuses a trusted chain", true, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTlsServer server(Pki(), PongHandler);
    TTlsClient client(c.Trust ? &Pki() : nullptr);
    std::vector<std::string> seen;
    client.Handler.SetOnVerifyPeer([&](TIdX509* ACertificate, bool AOk, int AError, int ADepth) {
      seen.push_back(std::to_string(ADepth) + (AOk ? " ok " : " bad ") + Utf8(ACertificate->SubjectName()));
      if (!c.Trust) {
        EXPECT_TRUE(AOk || AError != 0);
      }
      return ADepth == 0 ? c.Accept : true;
    });
    if (c.Connects) {
      client.Connect(u"localhost", server.Port());
      EXPECT_EQ(Utf8(client.PingPong()), "pong: ping");
    } else {
      EXPECT_THROW(client.Connect(u"localhost", server.Port()), EIdOSSLConnectError);
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().substr(0, 2), "0 ");
    EXPECT_NE(seen.back().find("/CN=localhost"), std::string::npos);
  }
}

TEST_F(TlsTest, OldProtocolVersionsOnlyWhenAskedFor) {
  TTlsServerOptions old;
  old.MinVersion = TLS1_1_VERSION;
  old.MaxVersion = TLS1_1_VERSION;
  old.SecurityLevel = 0;
  std::vector<std::string> versions;
  TTlsServer server(
      Pki(),
      [&](TTlsConn& AConn) {
        versions.push_back(AConn.Version());
        PongHandler(AConn);
      },
      old);
  {
    TTlsClient client(&Pki());
    try {
      client.Connect(u"localhost", server.Port());
      ADD_FAILURE() << "TLS 1.1 accepted by default";
    } catch (const EIdOpenSSLError& e) {
      EXPECT_EQ(Utf8(e.Message()).rfind("Error connecting with SSL.\r\n", 0), 0u) << Utf8(e.Message());
    }
  }
  {
    // Asked for, and allowed by OpenSSL at security level 0.
    TTlsClient client(&Pki());
    client.Handler.SSLOptions().SetSSLVersions({sslvTLSv1_1, sslvTLSv1_2});
    client.Handler.SSLOptions().SetCipherList("DEFAULT:@SECLEVEL=0");
    client.Connect(u"localhost", server.Port());
    EXPECT_EQ(Utf8(client.PingPong()), "pong: ping");
  }
  EXPECT_EQ(versions, std::vector<std::string>{"TLSv1.1"});
}

// ---------------------------------------------------------- plain and tunnel

TEST_F(TlsTest, PassThroughTalksPlain) {
  TScriptServer server([](TServerConn& AConn) {
    AConn.Send("plain: " + AConn.ReadUntil("\r\n"));
    AConn.WaitForPeerClose();
  });
  TTlsClient client;
  client.Handler.SetPassThrough(true);
  client.Connect(u"127.0.0.1", server.Port());
  EXPECT_EQ(Utf8(client.PingPong()), "plain: ping");
  EXPECT_EQ(client.Handler.SSLSocket(), nullptr);
}

TEST_F(TlsTest, SwitchingToTlsOnALiveConnection) {
  // A proxy's answer to CONNECT in the clear, then TLS with the target.
  std::string request;
  TTlsServer server(Pki(), PongHandler, {}, [&](TServerConn& AConn) {
    request = AConn.ReadRequest();
    AConn.Send("HTTP/1.1 200 Connection established\r\n\r\n");
  });
  TTlsClient client(&Pki());
  client.Handler.SetPassThrough(true);
  client.Handler.SetURIToCheck(u"https://localhost/");
  client.Connect(u"127.0.0.1", server.Port());
  client.Handler.Write(String(u"CONNECT localhost:443 HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(Utf8(client.Handler.ReadLn()), "HTTP/1.1 200 Connection established");
  EXPECT_EQ(Utf8(client.Handler.ReadLn()), "");
  client.Handler.SetPassThrough(false);
  EXPECT_NE(client.Handler.SSLSocket(), nullptr);
  EXPECT_EQ(Utf8(client.PingPong()), "pong: ping");
  client.Client.Disconnect();
  EXPECT_EQ(request, "CONNECT localhost:443 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(server.ServerNames(), std::vector<std::string>{"localhost"});
}

// --------------------------------------------------------- bytes and closes

TEST_F(TlsTest, BulkDataThroughSmallReceivesAndLargeWrites) {
  // More than one record per read, and reads smaller than a record: bytes
  // left inside OpenSSL must count as readable.
  std::string bulk(300000, '\0');
  for (std::size_t i = 0; i < bulk.size(); ++i) bulk[i] = static_cast<char>('a' + i % 23);
  std::string echoed;
  TTlsServer server(Pki(), [&](TTlsConn& AConn) {
    echoed = AConn.ReadExactly(bulk.size());
    AConn.Send(bulk);
    AConn.WaitForPeerClose();
  });
  TTlsClient client(&Pki());
  client.Client.SetReadTimeout(kPatienceMs);
  client.Connect(u"localhost", server.Port());
  client.Handler.SetRecvBufferSize(1000);
  client.Handler.Write(TIdOctets(bulk.begin(), bulk.end()));
  TIdOctets received;
  client.Handler.ReadBytes(received, static_cast<int>(bulk.size()));
  EXPECT_TRUE(std::string(received.begin(), received.end()) == bulk);
  client.Client.Disconnect();
  EXPECT_TRUE(echoed == bulk);
}

TEST_F(TlsTest, HowThePeerEndsTheConnection) {
  struct TCase {
    const char* Name;
    std::function<void(TTlsConn&)> End;
    // Checks the exception of the read after "bye".
    std::function<void(const Exception&)> Check;
  };
  const TCase cases[] = {
      {"close notification: a graceful close",
       [](TTlsConn& AConn) {
         AConn.ReadUntil("\r\n");
         AConn.CloseNotify();
       },
       [](const Exception& AError) {
         EXPECT_NE(dynamic_cast<const EIdConnClosedGracefully*>(&AError), nullptr) << Utf8(AError.ClassName());
       }},
      {"closed without notification: truncation",
       [](TTlsConn& AConn) {
         AConn.ReadUntil("\r\n");
         AConn.CloseWithoutNotify();
       },
       [](const Exception& AError) {
         EXPECT_NE(dynamic_cast<const EIdOpenSSLError*>(&AError), nullptr) << Utf8(AError.ClassName());
         EXPECT_NE(Utf8(AError.Message()).find("unexpected eof"), std::string::npos) << Utf8(AError.Message());
       }},
      {"reset in the middle of a record",
       [](TTlsConn& AConn) {
         // An application-data record header promising 16 KiB, 3 bytes of it.
         AConn.SendRaw(std::string("\x17\x03\x03\x40\x00xyz", 8));
         AConn.ReadUntil("\r\n");
         AConn.Reset();
       },
       [](const Exception& AError) {
         const auto* socketError = dynamic_cast<const EIdSocketError*>(&AError);
         ASSERT_NE(socketError, nullptr) << Utf8(AError.ClassName()) << ": " << Utf8(AError.Message());
         EXPECT_EQ(socketError->LastError(), Id_WSAECONNRESET);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTlsServer server(Pki(), [&](TTlsConn& AConn) {
      AConn.ReadUntil("\r\n");
      AConn.Send("bye\r\n");
      c.End(AConn);
    });
    TTlsClient client(&Pki());
    client.Client.SetReadTimeout(kPatienceMs);
    client.Connect(u"localhost", server.Port());
    EXPECT_EQ(Utf8(client.PingPong()), "bye");
    try {
      // The server ends the connection once it has this line.
      client.Handler.WriteLn(u"more");
      client.Handler.ReadLn();
      ADD_FAILURE() << "read past the end";
    } catch (const Exception& e) {
      c.Check(e);
    }
  }
}

TEST_F(TlsTest, WritingToAPeerThatIsGoneRaisesAndNeverSignals) {
  TTlsServer server(Pki(), [](TTlsConn& AConn) { AConn.Reset(); });
  TTlsClient client(&Pki());
  client.Connect(u"localhost", server.Port());
  const TIdOctets chunk(65536, 'x');
  EXPECT_THROW(
      {
        for (int i = 0; i < 1000; ++i) client.Handler.Write(chunk);
      },
      EIdException);
}

TEST_F(TlsTest, ConnectionCheckDoesNotWaitForTlsOwnMessages) {
  // After a TLS 1.3 handshake the server sends session tickets: bytes on the
  // socket, but nothing to read. The check must answer at once.
  TTlsServer server(Pki(), PongHandler);
  TTlsClient client(&Pki());
  client.Client.SetReadTimeout(kPatienceMs);
  client.Connect(u"localhost", server.Port());
  ASSERT_TRUE(client.Handler.Binding()->Readable(kPatienceMs));
  EXPECT_TRUE(client.Handler.Connected());
  EXPECT_FALSE(client.Handler.CheckForDataOnSource(0));
  EXPECT_EQ(Utf8(client.PingPong()), "pong: ping");
}

TEST_F(TlsTest, DisconnectFromAnotherThreadEndsATlsReadAsAClose) {
  // A flooding peer (the disconnect lands anywhere in the reader's work) and
  // a quiet one (the reader waits inside TLS when it lands).
  for (const bool flood : {true, false}) {
    TTlsServer server(Pki(), [flood](TTlsConn& AConn) {
      std::string lines;
      while (lines.size() < (flood ? 65536u : 1u)) lines += "a line of the flood\n";
      while (AConn.Send(lines) && flood) {}
      AConn.WaitForPeerClose();
    });
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(std::string(flood ? "flood " : "quiet ") + std::to_string(round));
      TTlsClient client(&Pki());
      client.Client.SetReadTimeout(kPatienceMs);
      client.Connect(u"localhost", server.Port());
      std::atomic<int> lines{0};
      std::atomic<bool> ended{false};
      String endedBy;
      std::thread reader([&] {
        try {
          for (;;) {
            client.Handler.ReadLn();
            ++lines;
          }
        } catch (const EIdException& e) {
          endedBy = e.ClassName();
        }
        ended = true;
      });
      while (lines.load() < 1 + (flood ? round * 100 : 0) && !ended.load()) std::this_thread::yield();
      // Gives the quiet reader the moment to settle into its wait; the
      // outcome must be the same whenever the disconnect lands.
      if (!flood) std::this_thread::sleep_for(kSettle);
      client.Client.Disconnect();
      reader.join();
      // A close (or, between two reads, the handler found closed); neither a
      // time-out nor a TLS failure.
      EXPECT_FALSE(endedBy.empty());
      EXPECT_NE(endedBy, u"EIdReadTimeout");
      EXPECT_EQ(endedBy.find(u"SSL"), String::npos) << Utf8(endedBy);
      client.Client.Disconnect();
      EXPECT_FALSE(client.Handler.Opened());
    }
  }
}

// ------------------------------------------------------------ hostile peers

TEST_F(TlsTest, GarbageInsteadOfAHandshake) {
  const int fdsBefore = test::OpenFdCount();
  {
    TScriptServer garbage([](TServerConn& AConn) {
      AConn.Send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
      AConn.WaitForPeerClose();
    });
    TTlsClient client(&Pki());
    client.Client.SetReadTimeout(kPatienceMs);
    try {
      client.Connect(u"localhost", garbage.Port());
      ADD_FAILURE() << "connected";
    } catch (const EIdOpenSSLError& e) {
      EXPECT_EQ(Utf8(e.Message()).rfind("Error connecting with SSL.\r\nerror:", 0), 0u) << Utf8(e.Message());
    }
  }
  EXPECT_EQ(test::OpenFdCount(), fdsBefore);
}

TEST_F(TlsTest, RenegotiationIsRefused) {
  // The server asks for a new handshake and sends a line; when it finds the
  // refusal it ends the connection with a fatal alert. A client that went
  // along would wait for more instead.
  TTlsServerOptions tls12;
  tls12.MaxVersion = TLS1_2_VERSION;
  TTlsServer server(
      Pki(),
      [&](TTlsConn& AConn) {
        AConn.ReadUntil("\r\n");
        AConn.Renegotiate();
        AConn.Send("after\r\n");
        AConn.ReadUntil("\r\n");
      },
      tls12);
  for (const bool readFirst : {true, false}) {
    SCOPED_TRACE(readFirst ? "read, then check" : "check only");
    TTlsClient client(&Pki());
    client.Client.SetReadTimeout(kPatienceMs);
    client.Connect(u"localhost", server.Port());
    EXPECT_EQ(Utf8(client.PingPong()), "after");
    if (readFirst) {
      EXPECT_THROW(client.Handler.ReadLn(), EIdOpenSSLError);
    } else {
      // Until the server's alert is there.
      ASSERT_TRUE(client.Handler.Readable(kPatienceMs));
    }
    // The check of a broken TLS connection answers without raising.
    EXPECT_FALSE(client.Handler.Connected());
    EXPECT_NO_THROW(client.Client.Disconnect());
  }
}

// ----------------------------------------------------------- context errors

TEST_F(TlsTest, ContextOptionErrorsCarryTheirClassAndText) {
  const String missing = Utf8ToString(Pki().PathOf("missing.pem"));
  struct TCase {
    const char* Name;
    std::function<void(TIdSSLOptions&)> Set;
    const char* ClassName;
    const char* Text;  // the message, or its first line before OpenSSL's
    bool OpenSSLText;  // CR LF and OpenSSL's reason follow
  };
  const TCase cases[] = {
      {"root certificates", [&](TIdSSLOptions& AOptions) { AOptions.SetRootCertFile(missing); },
       "EIdOSSLLoadingRootCertError", "Could not load root certificate.", true},
      {"verify directory alone is fine", [&](TIdSSLOptions& AOptions) { AOptions.SetVerifyDirs(u"/nonexistent"); },
       nullptr, nullptr, false},
      {"certificate", [&](TIdSSLOptions& AOptions) { AOptions.SetCertFile(missing); }, "EIdOSSLLoadingCertError",
       "Could not load certificate.", true},
      {"key",
       [&](TIdSSLOptions& AOptions) {
         AOptions.SetCertFile(Utf8ToString(Pki().CertFile()));
         AOptions.SetKeyFile(missing);
       },
       "EIdOSSLLoadingKeyError", "Could not load key, check password.", true},
      {"key that is no key",
       [&](TIdSSLOptions& AOptions) {
         AOptions.SetCertFile(Utf8ToString(Pki().CertFile()));
         AOptions.SetKeyFile(Utf8ToString(Pki().CertFile()));
       },
       "EIdOSSLLoadingKeyError", "Could not load key, check password.", true},
      {"cipher list", [](TIdSSLOptions& AOptions) { AOptions.SetCipherList("NO-SUCH-CIPHER"); },
       "EIdOSSLLoadingKeyError", "SetCipher failed.", true},
      {"SSL 2 method", [](TIdSSLOptions& AOptions) { AOptions.SetMethod(sslvSSLv2); }, "EIdOSSLGetMethodError",
       "Error geting SSL method.", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TIdSSLContext context;
    TIdSSLOptions options;
    c.Set(options);
    context.SetOptions(options);
    if (c.ClassName == nullptr) {
      EXPECT_NO_THROW(context.InitContext(TIdSSLCtxMode::sslCtxClient));
      continue;
    }
    try {
      context.InitContext(TIdSSLCtxMode::sslCtxClient);
      ADD_FAILURE() << "no error";
    } catch (const EIdOpenSSLError& e) {
      EXPECT_EQ(Utf8(e.ClassName()), c.ClassName);
      const std::string message = Utf8(e.Message());
      if (c.OpenSSLText) {
        EXPECT_EQ(message.rfind(std::string(c.Text) + "\r\nerror:", 0), 0u) << message;
      } else {
        EXPECT_EQ(message, c.Text);
      }
    }
  }
}

TEST_F(TlsTest, ContextErrorsReachTheConnectAndFreeTheSocket) {
  TScriptServer server([](TServerConn& AConn) { AConn.WaitForPeerClose(); });
  TTlsClient client;
  client.Handler.SSLOptions().SetCipherList("NO-SUCH-CIPHER");
  EXPECT_THROW(client.Connect(u"127.0.0.1", server.Port()), EIdOSSLLoadingKeyError);
  EXPECT_FALSE(client.Handler.Binding()->HandleAllocated());
  // A failed preparation leaves no half-made context behind.
  EXPECT_EQ(client.Handler.SSLContext(), nullptr);
}

TEST_F(TlsTest, ProtectedKeyAsksForItsPassword) {
  // The server key again, encrypted with "secret".
  const std::string encrypted = Pki().PathOf("protected.key");
  {
    FILE* in = std::fopen(Pki().KeyFile().c_str(), "r");
    ASSERT_NE(in, nullptr);
    EVP_PKEY* key = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
    std::fclose(in);
    ASSERT_NE(key, nullptr);
    FILE* out = std::fopen(encrypted.c_str(), "w");
    ASSERT_NE(out, nullptr);
    const char secret[] = "secret";
    PEM_write_PrivateKey(out, key, EVP_aes_128_cbc(), reinterpret_cast<const unsigned char*>(secret), 6, nullptr,
                         nullptr);
    std::fclose(out);
    EVP_PKEY_free(key);
  }
  for (const char16_t* password : {u"secret", u"wrong"}) {
    SCOPED_TRACE(Utf8(password));
    TScriptServer server([](TServerConn& AConn) { AConn.WaitForPeerClose(); });
    TTlsClient client;
    client.Handler.SetPassThrough(true);  // the context is prepared all the same
    client.Handler.SSLOptions().SetCertFile(Utf8ToString(Pki().CertFile()));
    client.Handler.SSLOptions().SetKeyFile(Utf8ToString(encrypted));
    int asked = 0;
    client.Handler.SetOnGetPassword([&](String& VPassword) {
      ++asked;
      VPassword = password;
    });
    if (String(password) == u"secret") {
      EXPECT_NO_THROW(client.Connect(u"127.0.0.1", server.Port()));
    } else {
      EXPECT_THROW(client.Connect(u"127.0.0.1", server.Port()), EIdOSSLLoadingKeyError);
    }
    EXPECT_EQ(asked, 1);
  }
}

// ----------------------------------------------------------------- clone

TEST_F(TlsTest, CloneKeepsOptionsAndCallsBack) {
  TTlsServer server(Pki(), PongHandler);
  TIdSSLIOHandlerSocketOpenSSL original;
  original.SSLOptions().SetRootCertFile(CAFile());
  int verified = 0;
  original.SetOnVerifyPeer([&](TIdX509*, bool AOk, int, int) {
    ++verified;
    return AOk;
  });
  std::unique_ptr<TIdSSLIOHandlerSocketBase> clone = original.Clone();
  auto* typed = dynamic_cast<TIdSSLIOHandlerSocketOpenSSL*>(clone.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->SSLOptions().RootCertFile(), CAFile());
  TIdTCPClient client;
  client.SetIOHandler(clone.get());
  client.Connect(u"localhost", server.Port());
  clone->WriteLn(u"ping");
  EXPECT_EQ(Utf8(clone->ReadLn()), "pong: ping");
  client.Disconnect();
  client.SetIOHandler(nullptr);
  EXPECT_GE(verified, 2);  // the authority and the server's certificate
}

// ------------------------------------------------------- exception raising

TEST(TlsErrors, ConnectionErrorCategories) {
  TIdStackUsage stack;
  // A system-call failure with -1 is the socket error; with 0 an EOF that
  // violates the protocol; another category names its number.
  SetSocketLastError(Id_WSAECONNRESET);
  try {
    RaiseSSLErrorCode<EIdOSSLConnectError>(SSL_ERROR_SYSCALL, -1, u"Error connecting with SSL.");
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), Id_WSAECONNRESET);
  }
  try {
    RaiseSSLErrorCode<EIdOSSLConnectError>(SSL_ERROR_SYSCALL, 0, u"Error connecting with SSL.");
  } catch (const EIdOSSLConnectError& e) {
    EXPECT_EQ(e.Message(), u"Error connecting with SSL.\r\nEOF was observed that violates the protocol");
    EXPECT_EQ(e.ErrorCode(), SSL_ERROR_SYSCALL);
    EXPECT_EQ(e.RetCode(), 0);
  }
  try {
    RaiseSSLErrorCode(SSL_ERROR_WANT_X509_LOOKUP, -1, String());
  } catch (const EIdOpenSSLAPISSLError& e) {
    EXPECT_EQ(Utf8(e.ClassName()), "EIdOpenSSLAPISSLError");
    EXPECT_EQ(e.Message(), OpenSSLErrorString(SSL_ERROR_WANT_X509_LOOKUP));
  }
}

}  // namespace
}  // namespace vextor
