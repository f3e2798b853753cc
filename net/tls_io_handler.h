// The IO handler that runs its connection through TLS: a stack IO handler
// that reads and writes plainly while PassThrough is true and through an
// OpenSSL connection over the same transport while it is false.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "net/io_handler_socket.h"
#include "net/tls_context.h"
#include "net/tls_details.h"
#include "platform/utf16_string.h"

namespace vextor {

// The TLS-capable IO handler as the HTTP client sees it. Plain reads and
// writes (PassThrough) and TLS both go through its transport operations,
// the stack handler's socket ones unless a subclass replaces them.
class TIdSSLIOHandlerSocketBase : public TIdIOHandlerStack, protected TIdSSLTransport {
 public:
  explicit TIdSSLIOHandlerSocketBase(TComponent* AOwner = nullptr);

  static const TIdIOHandlerClass& ClassType();

  // True: plain reads and writes, exactly as TIdIOHandlerStack. False (the
  // default): TLS. The subclass's setter starts TLS at once on a connected
  // socket.
  bool PassThrough() const { return FPassThrough; }
  virtual void SetPassThrough(bool AValue) { FPassThrough = AValue; }
  // True only for the server side of a connection.
  bool IsPeer() const { return FIsPeer; }
  void SetIsPeer(bool AValue) { FIsPeer = AValue; }
  // The URL whose host the server's certificate must name; empty means the
  // host connected to.
  const String& URIToCheck() const { return FURIToCheck; }
  void SetURIToCheck(const String& AValue) { FURIToCheck = AValue; }
  // What the last handshake settled; empty before one and once a new
  // connection starts. Kept after the connection closes.
  const TIdTLSDetails& TLSDetails() const { return FTLSDetails; }

  // Prepares TLS for the connected socket and, unless PassThrough, opens it.
  virtual void StartSSL() = 0;
  // A new handler with the same settings whose events call back into this
  // one, which must outlive it. Owned by the caller.
  virtual std::unique_ptr<TIdSSLIOHandlerSocketBase> Clone() = 0;

 protected:
  // One TLS read into the ALength bytes at VBuffer: > 0 bytes, 0 when the
  // peer closed TLS, < 0 a failure that FilterIOError sorts.
  virtual int ReceiveTLS(std::uint8_t* VBuffer, int ALength) = 0;
  // Writes ALength bytes of ABuffer from AOffset through TLS: the count
  // written, 0 when the peer closed TLS, < 0 a failure.
  virtual int SendTLS(const TIdOctets& ABuffer, int AOffset, int ALength) = 0;

  int ReceiveChunk(TIdOctets& VBuffer) override;
  int ReceiveInto(std::uint8_t* VBuffer, int ALength) override;
  int SendChunk(const TIdOctets& ABuffer, int AOffset, int ALength) override;

  // The transport: the socket's receive, send and readiness. A receive or
  // send failure raises the socket error.
  int TransportReceive(std::uint8_t* VBuffer, int ALength, int AMSec) override;
  int TransportSend(const std::uint8_t* ABuffer, int ALength) override;
  bool TransportWritable() override;
  // Waits up to AMSec milliseconds for incoming bytes, as Readable.
  virtual bool TransportReadable(int AMSec);

  // Changes the flag only, without starting or stopping anything.
  void StorePassThrough(bool AValue) { FPassThrough = AValue; }
  void SetTLSDetails(TIdTLSDetails AValue) { FTLSDetails = std::move(AValue); }

 private:
  TIdTLSDetails FTLSDetails;
  bool FPassThrough = false;
  bool FIsPeer = false;
  String FURIToCheck;
};

class TIdSSLIOHandlerSocketOpenSSL;

// AMsg: "SSL status: "<state>"" for each state change, and the negotiated
// cipher after a handshake.
using TIdSSLStatusInfoEvent = std::function<void(const String& AMsg)>;
// ASSL is valid for the call only; AType and AMsg as SSLStatusTexts gives.
using TIdSSLStatusInfoExEvent = std::function<void(TIdSSLIOHandlerSocketOpenSSL* ASender, ssl_st* ASSL, int AWhere,
                                                   int ARet, const String& AType, const String& AMsg)>;
using TIdSSLPasswordEvent = std::function<void(String& VPassword)>;
using TIdSSLPasswordExEvent =
    std::function<void(TIdSSLIOHandlerSocketOpenSSL* ASender, String& VPassword, bool AIsWrite)>;
// Decides whether ACertificate (valid for the call only) is accepted; AOk and
// AError are OpenSSL's own finding, ADepth its place in the chain (0: the
// peer's own certificate).
using TIdSSLVerifyPeerEvent = std::function<bool(TIdX509* ACertificate, bool AOk, int AError, int ADepth)>;
using TIdSSLBeforeConnectEvent = std::function<void(TIdSSLIOHandlerSocketOpenSSL* ASender)>;

// The TLS IO handler over OpenSSL 3. An unconfigured handler speaks TLS 1.2
// or 1.3 with OpenSSL's default ciphers, sends the server name, and verifies
// the server's chain against the system's trusted certificates and its
// certificate's name against the host (see URIToCheck). Used by one thread
// at a time.
//
// Reads and writes raise as the stack handler's do, plus: EIdReadTimeout
// when ReadTimeout (> 0) runs out in the middle of a TLS record, and the
// OpenSSL exception classes (net/tls_errors.h) for a TLS failure.
class TIdSSLIOHandlerSocketOpenSSL : public TIdSSLIOHandlerSocketBase, private TIdSSLEventSink {
 public:
  explicit TIdSSLIOHandlerSocketOpenSSL(TComponent* AOwner = nullptr);
  // Ends TLS (sending the close notification) before the socket is closed.
  ~TIdSSLIOHandlerSocketOpenSSL() override;

  static const TIdIOHandlerClass& ClassType();

  // The settings of the next context; a prepared context keeps its own copy
  // until Close.
  TIdSSLOptions& SSLOptions() { return FxSSLOptions; }
  const TIdSSLOptions& SSLOptions() const { return FxSSLOptions; }
  // The prepared context and the TLS connection; owned, null when none.
  // Valid until Close.
  TIdSSLContext* SSLContext() const { return FSSLContext.get(); }
  TIdSSLSocket* SSLSocket() const { return FSSLSocket.get(); }
  // The sessions this handler keeps for resumption, one per origin (the
  // host the certificate must name and the port); a later connection to
  // the same origin offers its session, no other host ever sees it.
  TIdTLSSessionCache& Sessions() { return FSessions; }

  // To false with a connected socket: starts TLS on it at once (as after a
  // proxy tunnel). Raises EIdOSSLCouldNotLoadSSLLibrary when no context was
  // prepared, and what OpenTLS raises. To true: later reads and writes are
  // plain.
  void SetPassThrough(bool AValue) override;
  // PrepareContext; then, unless PassThrough, OpenTLS. With PassThrough a
  // failure to load OpenSSL is ignored.
  void StartSSL() override;
  std::unique_ptr<TIdSSLIOHandlerSocketBase> Clone() override;

  // Frees the TLS connection (sending the close notification) and the
  // context, then closes the socket.
  void Close() override;
  // As the stack handler's; a TLS failure that the check runs into (the
  // peer's fatal alert, a truncated stream) counts as a close and is not
  // raised.
  bool Connected() override;
  // Under TLS: true once a read will find application data, the end or a
  // failure without waiting (bytes on the socket alone may be no more than
  // part of a record).
  bool Readable(int AMSec = IdTimeoutDefault) override;
  // Under TLS the file goes through the TLS connection, never by sendfile.
  std::int64_t WriteFile(const String& AFile, bool AEnableTransferFile = false) override;

  const TIdSSLStatusInfoEvent& OnStatusInfo() const { return FOnStatusInfo; }
  void SetOnStatusInfo(TIdSSLStatusInfoEvent AValue) { FOnStatusInfo = std::move(AValue); }
  const TIdSSLStatusInfoExEvent& OnStatusInfoEx() const { return FOnStatusInfoEx; }
  void SetOnStatusInfoEx(TIdSSLStatusInfoExEvent AValue) { FOnStatusInfoEx = std::move(AValue); }
  const TIdSSLPasswordEvent& OnGetPassword() const { return FOnGetPassword; }
  void SetOnGetPassword(TIdSSLPasswordEvent AValue) { FOnGetPassword = std::move(AValue); }
  const TIdSSLPasswordExEvent& OnGetPasswordEx() const { return FOnGetPasswordEx; }
  void SetOnGetPasswordEx(TIdSSLPasswordExEvent AValue) { FOnGetPasswordEx = std::move(AValue); }
  const TIdSSLVerifyPeerEvent& OnVerifyPeer() const { return FOnVerifyPeer; }
  void SetOnVerifyPeer(TIdSSLVerifyPeerEvent AValue) { FOnVerifyPeer = std::move(AValue); }
  // Fired between the TCP connect and the TLS handshake.
  const TIdSSLBeforeConnectEvent& OnBeforeConnect() const { return FOnBeforeConnect; }
  void SetOnBeforeConnect(TIdSSLBeforeConnectEvent AValue) { FOnBeforeConnect = std::move(AValue); }

  // The wait for the server during a handshake when ReadTimeout sets none.
  static constexpr int kHandshakeTimeoutDefault = 30000;

 protected:
  // The plain TCP connect (with PassThrough true meanwhile), OnBeforeConnect,
  // then StartSSL.
  void ConnectTransport() override;
  // A new context from SSLOptions, unless one exists. Raises what
  // TIdSSLContext raises.
  void PrepareContext();
  // The TLS handshake on the connected socket; PassThrough becomes false.
  // Raises what TIdSSLSocket::Connect raises.
  void OpenTLS();

  int ReceiveTLS(std::uint8_t* VBuffer, int ALength) override;
  int SendTLS(const TIdOctets& ABuffer, int AOffset, int ALength) override;
  // Under TLS: a system-call failure follows the socket rule (10053, 10054
  // and 10058 come back, others raise); any other failure raises the OpenSSL
  // error.
  int FilterIOError(int AResult) override;
  [[noreturn]] void RaiseIOError(int ACode) override;

 private:
  void DoStatusInfo(ssl_st* ASSL, int AWhere, int ARet) override;
  void DoGetPassword(String& VPassword, bool AIsWrite) override;
  bool DoVerifyPeer(TIdX509& ACertificate, bool AOk, int AError, int ADepth) override;
  // The host the certificate must name: URIToCheck's, else Host.
  String HostToCheck() const;
  // The key of this connection's sessions: HostToCheck in lower case, ":"
  // and the port (URIToCheck's, else Port), with the trust settings
  // (authorities, verification, own certificate) they were verified under.
  std::string SessionOrigin() const;
  // The limit of each wait for the peer in reads (< 0: none).
  int TLSReadTimeout() const;

  std::unique_ptr<TIdSSLContext> FSSLContext;
  TIdSSLOptions FxSSLOptions;
  // The authorities of the last client context and the settings they were
  // read with (RootCertFile, VerifyDirs): the next context with the same
  // settings shares them, as reading the system's store costs more than a
  // resumed handshake.
  struct TTrustStoreFree {
    void operator()(x509_store_st* AStore) const;
  };
  std::unique_ptr<x509_store_st, TTrustStoreFree> FTrustStore;
  String FTrustStoreKey;
  TIdTLSSessionCache FSessions;  // before FSSLSocket, which refers to it
  std::unique_ptr<TIdSSLSocket> FSSLSocket;
  TIdSSLStatusInfoEvent FOnStatusInfo;
  TIdSSLStatusInfoExEvent FOnStatusInfoEx;
  TIdSSLPasswordEvent FOnGetPassword;
  TIdSSLPasswordExEvent FOnGetPasswordEx;
  TIdSSLVerifyPeerEvent FOnVerifyPeer;
  TIdSSLBeforeConnectEvent FOnBeforeConnect;
  // The category and result of the last failed TLS read or write, for
  // FilterIOError and RaiseIOError (the connection may be gone by then).
  int FLastSSLError = 0;
  int FLastSSLResult = 0;
};

}  // namespace vextor
