// A TLS server on loopback for tests, with its certificate authority, server
// certificate and key made in-process at test time.
//
// Independent of the library under test: raw OpenSSL over the scripted
// server's sockets. Every read waits at most its time-out.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_server.h"

namespace vextor::test {

// A certificate authority and a server certificate issued by it, written as
// PEM files into a private temporary directory that the destructor removes.
class TTestPki {
 public:
  // AServerNames: the DNS names and IP addresses the server certificate
  // names (each an IP address when it parses as one).
  explicit TTestPki(std::vector<std::string> AServerNames = {"localhost", "127.0.0.1"});
  ~TTestPki();
  TTestPki(const TTestPki&) = delete;
  TTestPki& operator=(const TTestPki&) = delete;

  const std::string& CAFile() const { return FCAFile; }
  const std::string& CertFile() const { return FCertFile; }
  const std::string& KeyFile() const { return FKeyFile; }
  // A file name inside the directory (for files a test writes itself).
  std::string PathOf(std::string_view AName) const { return FDir + "/" + std::string(AName); }

 private:
  std::string FDir;
  std::string FCAFile;
  std::string FCertFile;
  std::string FKeyFile;
};

// One accepted TLS connection, seen from the server.
class TTlsConn {
 public:
  TTlsConn(SSL* ASSL, TServerConn& AConn) : FSSL(ASSL), FConn(AConn) {}

  // As TServerConn's reads: up to and including ATerminator, or what arrived
  // before the peer closed or the time-out passed.
  std::string ReadUntil(std::string_view ATerminator, int ATimeoutMs = kDefaultTimeoutMs);
  std::string ReadExactly(std::size_t ACount, int ATimeoutMs = kDefaultTimeoutMs);
  // Writes everything; false when the peer is gone.
  bool Send(std::string_view ABytes);
  // Sends the close notification and closes the socket.
  void CloseNotify();
  // Closes the socket without a close notification.
  void CloseWithoutNotify();
  // Bytes straight onto the socket, past TLS.
  bool SendRaw(std::string_view ABytes) { return FConn.Send(ABytes); }
  // Abortive close: the peer gets a reset.
  void Reset() { FConn.Reset(); }
  // True once the client has closed its side.
  bool WaitForPeerClose(int ATimeoutMs = kDefaultTimeoutMs);
  // Asks the client for a new handshake (TLS 1.2 and below); true when it
  // took place.
  bool Renegotiate();
  // The negotiated protocol version ("TLSv1.3").
  std::string Version() const { return SSL_get_version(FSSL); }
  bool Closed() const { return FClosed; }

 private:
  bool Fill(int ATimeoutMs);

  SSL* FSSL;
  TServerConn& FConn;
  std::string FPending;
  bool FClosed = false;
};

struct TTlsServerOptions {
  // Protocol bounds (0: OpenSSL's).
  int MinVersion = 0;
  int MaxVersion = 0;
  // OpenSSL's security level for the server (-1: the default); 0 allows
  // TLS 1.0 and 1.1.
  int SecurityLevel = -1;
};

class TTlsServer {
 public:
  using THandler = std::function<void(TTlsConn&)>;
  // Runs on the plain connection before the handshake (a proxy's answer).
  using TPrelude = std::function<void(TServerConn&)>;

  // Each connection: APrelude (when given), the TLS handshake, AHandler; the
  // close notification follows when AHandler has not closed the connection.
  TTlsServer(const TTestPki& APki, THandler AHandler, TTlsServerOptions AOptions = {}, TPrelude APrelude = nullptr);
  ~TTlsServer();
  TTlsServer(const TTlsServer&) = delete;
  TTlsServer& operator=(const TTlsServer&) = delete;

  std::uint16_t Port() const { return FServer->Port(); }
  // The server names the clients sent (empty text for none), in order.
  std::vector<std::string> ServerNames() const;
  // OpenSSL's reasons for failed handshakes, in order.
  std::vector<std::string> HandshakeFailures() const;
  // Stops accepting and joins the connection threads, so that the lists
  // above are complete; they stay readable.
  void Stop() { FServer->Stop(); }

 private:
  void Serve(TServerConn& AConn);

  SSL_CTX* FContext = nullptr;
  THandler FHandler;
  TPrelude FPrelude;
  mutable std::mutex FLock;  // guards the two lists
  std::vector<std::string> FServerNames;
  std::vector<std::string> FHandshakeFailures;
  std::unique_ptr<TScriptServer> FServer;
};

}  // namespace vextor::test
