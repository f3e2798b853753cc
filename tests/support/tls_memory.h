// A TLS IO handler over an in-memory TLS server instead of a socket: the
// same reads split at every receive size, the Nth receive or send failing,
// and read time-outs on the manual clock, as TIdIOHandlerMemory gives the
// plain handler.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <string>
#include <utility>

#include "net/tls_io_handler.h"
#include "tests/support/memory_transport.h"
#include "tests/support/tls_server.h"

namespace vextor::test {

// A TLS server over memory buffers. After its handshake it sends AReply,
// then its close notification and the end of the stream.
class TTlsMemoryPeer {
 public:
  TTlsMemoryPeer(const TTestPki& APki, std::string AReply);
  ~TTlsMemoryPeer();
  TTlsMemoryPeer(const TTlsMemoryPeer&) = delete;
  TTlsMemoryPeer& operator=(const TTlsMemoryPeer&) = delete;

  // After the reply: ABytes raw (past TLS), then silence instead of the
  // close.
  void StallAfterReply(std::string ABytes) {
    FStallBytes = std::move(ABytes);
    FStall = true;
  }
  // The reply goes in records of at most AValue bytes (default 16 KiB).
  void SetRecordSize(int AValue) { FRecordSize = AValue; }
  // Silent from the start: not even a handshake.
  void SetMute() { FMute = true; }

  // Takes the client's bytes.
  void FromClient(const std::uint8_t* ABuffer, int ALength);
  // Up to ALength of the bytes waiting for the client; 0 when none.
  int ToClient(std::uint8_t* VBuffer, int ALength);
  // Bytes are waiting for the client.
  bool HasOutput();
  // Everything is sent and the server closed its end.
  bool Ended();
  // The application data the client sent.
  const std::string& Received() const { return FReceived; }

 private:
  void Pump();

  SSL_CTX* FContext = nullptr;
  SSL* FSSL = nullptr;
  BIO* FIn = nullptr;   // client to server, owned by FSSL
  BIO* FOut = nullptr;  // server to client, owned by FSSL
  std::string FReply;
  std::string FStallBytes;
  std::string FRaw;  // raw bytes after what FOut holds
  int FRecordSize = 1 << 14;
  bool FStall = false;
  bool FMute = false;
  bool FReplied = false;
  std::string FReceived;
};

// The TLS handler with its transport over a TTlsMemoryPeer. Open() (with
// Host and Port set, as TIdTCPClient::Connect does) runs the handshake.
class TTlsMemoryHandler : public TIdSSLIOHandlerSocketOpenSSL {
 public:
  // Each receive delivers at most AChunk (at least 1) bytes. APeer must
  // outlive the handler.
  explicit TTlsMemoryHandler(TTlsMemoryPeer& APeer, int AChunk = 1 << 30);
  ~TTlsMemoryHandler() override;

  // The ANth receive (or send), counted from the connect, fails with socket
  // error AError.
  void FailReceive(int ANth, int AError) { FReceives.Set(ANth, AError); }
  void FailSend(int ANth, int AError) { FSends.Set(ANth, AError); }
  int Receives() const { return FReceives.Count(); }
  int Sends() const { return FSends.Count(); }

  void Close() override;

 protected:
  void ConnectTransport() override;
  bool HasTransport() override { return FConnected; }
  // A silent peer lets a wait of AMSec >= 0 pass on an installed
  // TManualClock and raises std::logic_error for a wait without limit.
  int TransportReceive(std::uint8_t* VBuffer, int ALength, int AMSec) override;
  int TransportSend(const std::uint8_t* ABuffer, int ALength) override;
  bool TransportWritable() override { return true; }
  bool TransportReadable(int AMSec) override;

 private:
  // False after letting AMSec pass on a silent peer.
  bool WaitForPeer(int AMSec);

  TTlsMemoryPeer& FPeer;
  int FChunk;
  bool FConnected = false;
  TFailNth FReceives;
  TFailNth FSends;
};

}  // namespace vextor::test
