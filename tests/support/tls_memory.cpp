/*
 * Runs a TLS client handler against an OpenSSL server on the same thread, with memory buffers
 * where a socket would be. Bytes from TransportSend go through FromClient into FIn; Pump then
 * advances the server as far as they allow, and TransportReceive fetches the answer through
 * ToClient. No thread drives the server: it moves only when the handler calls it, and waiting on a
 * silent peer only advances the manual clock.
 */
#include "tests/support/tls_memory.h"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "errors/exceptions.h"
#include "errors/messages.h"

namespace vextor::test {

// ------------------------------------------------------------ the server

TTlsMemoryPeer::TTlsMemoryPeer(const TTestPki& APki, std::string AReply) : FReply(std::move(AReply)) {
  FContext = SSL_CTX_new(TLS_server_method());
  if (FContext == nullptr || SSL_CTX_use_certificate_chain_file(FContext, APki.CertFile().c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(FContext, APki.KeyFile().c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("in-memory TLS server: no context");
  }
  FSSL = SSL_new(FContext);
  FIn = BIO_new(BIO_s_mem());
  FOut = BIO_new(BIO_s_mem());
  // An empty input is "try again", not the end of the stream.
  BIO_set_mem_eof_return(FIn, -1);
  SSL_set_bio(FSSL, FIn, FOut);
  SSL_set_accept_state(FSSL);
}

TTlsMemoryPeer::~TTlsMemoryPeer() {
  SSL_free(FSSL);
  SSL_CTX_free(FContext);
  ERR_clear_error();
}

// Resumable: an unfinished handshake returns here and continues when more client bytes arrive. The
// reply follows the handshake without waiting for a request, and FReplied keeps it from being
// queued twice.
void TTlsMemoryPeer::Pump() {
  if (FMute) return;
  if (!SSL_is_init_finished(FSSL)) {
    ERR_clear_error();
    if (SSL_do_handshake(FSSL) != 1) return;
  }
  char buffer[4096];
  for (int n; (n = SSL_read(FSSL, buffer, sizeof buffer)) > 0;) FReceived.append(buffer, static_cast<std::size_t>(n));
  // OpenSSL's error queue belongs to the thread, which the client handler shares, so a leftover
  // entry could distort the client's own SSL_get_error result.
  ERR_clear_error();
  if (FReplied) return;
  FReplied = true;
  // With the default size of 16384, a reply of 40000 bytes goes out as 16384, 16384 and 7232.
  // FRecordSize must be positive or the loop would not advance.
  for (std::size_t at = 0; at < FReply.size(); at += static_cast<std::size_t>(FRecordSize)) {
    const std::size_t n = std::min(FReply.size() - at, static_cast<std::size_t>(FRecordSize));
    SSL_write(FSSL, FReply.data() + at, static_cast<int>(n));
  }
  if (FStall) {
    FRaw = FStallBytes;
  } else {
    SSL_shutdown(FSSL);
  }
  ERR_clear_error();
}

void TTlsMemoryPeer::FromClient(const std::uint8_t* ABuffer, int ALength) {
  BIO_write(FIn, ABuffer, ALength);
  Pump();
}

bool TTlsMemoryPeer::HasOutput() {
  Pump();
  return BIO_ctrl_pending(FOut) > 0 || !FRaw.empty();
}

int TTlsMemoryPeer::ToClient(std::uint8_t* VBuffer, int ALength) {
  if (!HasOutput() || ALength <= 0) return 0;
  // TLS records drain before the raw bytes, which must follow them on the wire; one call takes
  // from one source only.
  if (BIO_ctrl_pending(FOut) > 0) return std::max(BIO_read(FOut, VBuffer, ALength), 0);
  const std::size_t n = std::min(FRaw.size(), static_cast<std::size_t>(ALength));
  std::memcpy(VBuffer, FRaw.data(), n);
  FRaw.erase(0, n);
  return static_cast<int>(n);
}

bool TTlsMemoryPeer::Ended() { return !HasOutput() && FReplied && !FStall; }

// ------------------------------------------------------------ the handler

TTlsMemoryHandler::TTlsMemoryHandler(TTlsMemoryPeer& APeer, int AChunk) : FPeer(APeer), FChunk(std::max(AChunk, 1)) {
  SetHost(u"localhost");
  SetPort(443);
}

TTlsMemoryHandler::~TTlsMemoryHandler() {
  // The close notification still goes through this class's transport.
  Close();
}

void TTlsMemoryHandler::Close() {
  // FConnected must still be true here, since HasTransport reports it to the base class.
  TIdSSLIOHandlerSocketOpenSSL::Close();
  FConnected = false;
}

void TTlsMemoryHandler::ConnectTransport() {
  FConnected = true;
  // The counts restart before StartSSL, so handshake traffic is included in the Nth receive or
  // send.
  FReceives.Reset();
  FSends.Reset();
  StartSSL();
}

bool TTlsMemoryHandler::WaitForPeer(int AMSec) {
  if (FPeer.HasOutput() || FPeer.Ended()) return true;
  if (AMSec < 0) throw std::logic_error("a silent in-memory TLS peer makes a wait without limit endless");
  AdvanceManualClock(static_cast<std::uint32_t>(AMSec));
  return false;
}

int TTlsMemoryHandler::TransportReceive(std::uint8_t* VBuffer, int ALength, int AMSec) {
  // A wait that runs out gives -1 and is not counted as a receive; an ended peer gives 0, the end
  // of the stream.
  if (!WaitForPeer(AMSec)) return -1;
  FReceives.Next();
  return FPeer.ToClient(VBuffer, std::min(ALength, FChunk));
}

int TTlsMemoryHandler::TransportSend(const std::uint8_t* ABuffer, int ALength) {
  FSends.Next();
  FPeer.FromClient(ABuffer, ALength);
  return ALength;
}

bool TTlsMemoryHandler::TransportReadable(int AMSec) {
  if (!FConnected) throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
  return WaitForPeer(AMSec);
}

}  // namespace vextor::test
