// The TLS options, the OpenSSL context built from them and one TLS
// connection over a connected socket, on OpenSSL 3.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "net/tls_sessions.h"
#include "platform/set.h"
#include "platform/utf16_string.h"

struct ssl_st;
struct ssl_ctx_st;
struct x509_st;
struct x509_store_st;

namespace vextor {

// Protocol versions. sslvSSLv23 is OpenSSL's version-flexible method: it
// negotiates the highest version allowed by SSLVersions. Any other value
// pins the connection to that one version (as far as OpenSSL still allows
// it; OpenSSL 3 has no SSL 2 at all).
enum TIdSSLVersion { sslvSSLv2, sslvSSLv23, sslvSSLv3, sslvTLSv1, sslvTLSv1_1, sslvTLSv1_2, sslvTLSv1_3 };
using TIdSSLVersions = Set<TIdSSLVersion>;
enum class TIdSSLMode { sslmUnassigned, sslmClient, sslmServer, sslmBoth };
// Passed to OpenSSL as the verify flags 1, 2 and 4.
enum TIdSSLVerifyMode { sslvrfPeer, sslvrfFailIfNoPeerCert, sslvrfClientOnce };
using TIdSSLVerifyModeSet = Set<TIdSSLVerifyMode>;
enum class TIdSSLCtxMode { sslCtxClient, sslCtxServer };

// A certificate seen during verification. Not owned: valid only for the
// duration of the event it is handed to.
class TIdX509 {
 public:
  explicit TIdX509(x509_st* AX509) : FX509(AX509) {}
  x509_st* Certificate() const { return FX509; }
  // The names in OpenSSL's one-line form ("/CN=example.test").
  String SubjectName() const;
  String IssuerName() const;

 private:
  x509_st* FX509;
};

// The settings a TLS context is built from. Defaults: version-flexible with
// TLS 1.2 and 1.3 allowed, OpenSSL's default cipher list, the peer verified
// against the system's trusted certificates.
class TIdSSLOptions {
 public:
  // File of trusted root certificates (PEM), in addition to the system's.
  const String& RootCertFile() const { return FsRootCertFile; }
  void SetRootCertFile(const String& AValue) { FsRootCertFile = AValue; }
  // Own certificate (PEM; further certificates in the file form its chain).
  const String& CertFile() const { return FsCertFile; }
  void SetCertFile(const String& AValue) { FsCertFile = AValue; }
  // Own private key (PEM); a protected key asks OnGetPassword.
  const String& KeyFile() const { return FsKeyFile; }
  void SetKeyFile(const String& AValue) { FsKeyFile = AValue; }
  TIdSSLVersion Method() const { return FMethod; }
  void SetMethod(TIdSSLVersion AValue) { FMethod = AValue; }
  // With the version-flexible method: the lowest and highest version named
  // bound the negotiation. An empty set means the default.
  TIdSSLVersions SSLVersions() const { return FSSLVersions; }
  void SetSSLVersions(TIdSSLVersions AValue) { FSSLVersions = AValue; }
  TIdSSLMode Mode() const { return FMode; }
  void SetMode(TIdSSLMode AValue) { FMode = AValue; }
  // Longest certificate chain accepted; <= 0 leaves OpenSSL's limit.
  std::int32_t VerifyDepth() const { return FVerifyDepth; }
  void SetVerifyDepth(std::int32_t AValue) { FVerifyDepth = AValue; }
  // Empty turns verification of the peer off.
  TIdSSLVerifyModeSet VerifyMode() const { return FVerifyMode; }
  void SetVerifyMode(TIdSSLVerifyModeSet AValue) { FVerifyMode = AValue; }
  // Directories of trusted certificates in OpenSSL's hashed layout,
  // separated by ":".
  const String& VerifyDirs() const { return FVerifyDirs; }
  void SetVerifyDirs(const String& AValue) { FVerifyDirs = AValue; }
  // OpenSSL cipher list for TLS 1.2 and below; empty means OpenSSL's default.
  const std::string& CipherList() const { return FCipherList; }
  void SetCipherList(const std::string& AValue) { FCipherList = AValue; }

  static constexpr TIdSSLVersions kDefaultVersions{sslvTLSv1_2, sslvTLSv1_3};

 private:
  String FsRootCertFile;
  String FsCertFile;
  String FsKeyFile;
  TIdSSLVersion FMethod = sslvSSLv23;
  TIdSSLVersions FSSLVersions = kDefaultVersions;
  TIdSSLMode FMode = TIdSSLMode::sslmUnassigned;
  std::int32_t FVerifyDepth = 0;
  TIdSSLVerifyModeSet FVerifyMode{sslvrfPeer};
  String FVerifyDirs;
  std::string FCipherList;
};

// The receiver of a context's and a connection's callbacks (the IO handler).
// The callbacks run inside OpenSSL calls on the calling thread; an
// exception escaping one is held and raised again when the OpenSSL call
// returns.
class TIdSSLEventSink {
 public:
  virtual ~TIdSSLEventSink() = default;
  // A state change of the connection AssL (where and ret as OpenSSL gives
  // them to its information callback).
  virtual void DoStatusInfo(ssl_st* ASSL, int AWhere, int ARet) = 0;
  // The password of a protected key; AIsWrite when it is for writing one.
  virtual void DoGetPassword(String& VPassword, bool AIsWrite) = 0;
  // Decides whether ACertificate (at ADepth of the chain, AOk and AError as
  // OpenSSL's own check found them) is accepted.
  virtual bool DoVerifyPeer(TIdX509& ACertificate, bool AOk, int AError, int ADepth) = 0;
};

// OpenSSL's long text for the state of ASSL ("SSL negotiation finished
// successfully").
String SSLStateText(ssl_st* ASSL);
// The texts of one state change for the extended status event: VWhere is
// "Handshake Start", "Handshake Done", "Connect Loop", "Connect Exit" ("Connect
// Failed" for ARet 0, "Connect Error" for ARet < 0), the "Accept" forms for a
// server, or "%s Alert", "%s Read Alert", "%s Write Alert" filled with the
// alert's level; VMessage is the state text, or the alert's description.
void SSLStatusTexts(ssl_st* ASSL, int AWhere, int ARet, String& VWhere, String& VMessage);

// Makes sure OpenSSL is initialised; once per process, serialised. Raises
// EIdOSSLCouldNotLoadSSLLibrary ("Could not load SSL library.") when it
// cannot be.
void LoadOpenSSLLibrary();

// One OpenSSL context. Owns it; frees it on destruction or re-initialisation.
class TIdSSLContext {
 public:
  // Raises EIdOSSLCouldNotLoadSSLLibrary when OpenSSL cannot be initialised.
  TIdSSLContext();
  ~TIdSSLContext();
  TIdSSLContext(const TIdSSLContext&) = delete;
  TIdSSLContext& operator=(const TIdSSLContext&) = delete;

  // The settings InitContext uses (a copy).
  const TIdSSLOptions& Options() const { return FOptions; }
  void SetOptions(const TIdSSLOptions& AValue) { FOptions = AValue; }
  // Not owned; must outlive the context and the connections made with it.
  TIdSSLEventSink* Parent() const { return FParent; }
  void SetParent(TIdSSLEventSink* AValue) { FParent = AValue; }
  // Report state changes to the parent.
  bool StatusInfoOn() const { return FStatusInfoOn; }
  void SetStatusInfoOn(bool AValue) { FStatusInfoOn = AValue; }
  // Let the parent decide each certificate of the peer's chain.
  bool VerifyOn() const { return FVerifyOn; }
  void SetVerifyOn(bool AValue) { FVerifyOn = AValue; }
  TIdSSLCtxMode CtxMode() const { return FCtxMode; }

  // Builds the OpenSSL context from Options. Raises EIdOSSLGetMethodError,
  // EIdOSSLModeNotSet, EIdOSSLCreatingContextError,
  // EIdOSSLLoadingRootCertError, EIdOSSLLoadingCertError and
  // EIdOSSLLoadingKeyError (also for a refused cipher list).
  void InitContext(TIdSSLCtxMode ACtxMode);
  // The OpenSSL context; null before InitContext. Owned by this object.
  ssl_ctx_st* Context() const { return FContext; }
  // Authorities read for an earlier context with the same RootCertFile and
  // VerifyDirs: InitContext shares them instead of reading the system's
  // store and the named ones again. Not owned; the context takes its own
  // reference. Null (the default): InitContext reads them.
  void SetTrustStore(x509_store_st* AValue) { FTrustStore = AValue; }
  // The authorities the context checks peers against; null before
  // InitContext. Valid while the context lives.
  x509_store_st* TrustStore() const;

 private:
  void FreeContext();
  // The system's default authorities, then RootCertFile and VerifyDirs.
  void LoadTrustStore();

  TIdSSLOptions FOptions;
  ssl_ctx_st* FContext = nullptr;
  bool FStatusInfoOn = false;
  bool FVerifyOn = false;
  std::uint32_t FSessionId = 1;
  TIdSSLCtxMode FCtxMode = TIdSSLCtxMode::sslCtxClient;
  TIdSSLEventSink* FParent = nullptr;
  x509_store_st* FTrustStore = nullptr;  // not owned
};

// The negotiated cipher of a connection.
struct TIdSSLCipher {
  String Name;
  String Description;
  int Bits = 0;
  String Version;
};

// The plain byte transport one TLS connection runs over: the IO handler's
// own receive, send and wait. A socket error they raise reaches OpenSSL as a
// failed system call with that error as the socket's last error; anything
// else they raise comes out of the TLS call that ran into it.
class TIdSSLTransport {
 public:
  virtual ~TIdSSLTransport() = default;
  // Up to ALength bytes into VBuffer, waiting at most AMSec milliseconds
  // (< 0: without limit) for the first: the count, 0 when the peer ended
  // the stream, -1 when the time ran out first.
  virtual int TransportReceive(std::uint8_t* VBuffer, int ALength, int AMSec) = 0;
  // Some of the ALength bytes at ABuffer: the count taken.
  virtual int TransportSend(const std::uint8_t* ABuffer, int ALength) = 0;
  // True when a send would not wait now.
  virtual bool TransportWritable() = 0;
};

// The state of the transport below one TLS connection.
struct TIdSSLBioState;

// One TLS connection over a transport that it does not own. Used by one
// thread at a time.
class TIdSSLSocket {
 public:
  // AParent receives the callbacks; not owned, must outlive this object.
  explicit TIdSSLSocket(TIdSSLEventSink* AParent);
  // Sends the close notification (without waiting) when the connection is
  // established and sound, then frees the connection object.
  ~TIdSSLSocket();
  TIdSSLSocket(const TIdSSLSocket&) = delete;
  TIdSSLSocket& operator=(const TIdSSLSocket&) = delete;

  // The client handshake over ATransport with AContext (both must outlive
  // this object). AServerName is the host the server must be: sent as the server
  // name unless it is an IP literal, and checked against the certificate
  // when the context verifies the peer. Each wait for the peer lasts at most
  // ATimeout milliseconds (< 0: no limit). Raises EIdOSSLCreatingSessionError,
  // EIdOSSLDataBindingError, EIdOSSLFDSetError, EIdReadTimeout when a wait
  // runs out, EIdOSSLConnectError for a refused certificate, and the
  // connection-form errors (see net/tls_errors.h) with "Error connecting with
  // SSL." for any other failure.
  void Connect(TIdSSLTransport& ATransport, TIdSSLContext& AContext, const String& AServerName, int ATimeout);
  // The server handshake; as Connect, with EIdOSSLAcceptError.
  void Accept(TIdSSLTransport& ATransport, TIdSSLContext& AContext, int ATimeout);

  // One read or write call. Recv: > 0 bytes read; Send: > 0 bytes written;
  // otherwise the OpenSSL result, whose category is LastError().
  int Recv(std::uint8_t* VBuffer, int ALength);
  int Send(const std::uint8_t* ABuffer, int ALength);
  // The error category of the last failed call (SSL_ERROR_*), 0 after success.
  int LastError() const { return FLastError; }
  // The last call failed because a wait for the peer ran out.
  bool TimedOut() const;
  // Limit of each wait for the peer in later reads (< 0: no limit).
  void SetReadTimeout(int AValue);
  // Takes in, without waiting, what has arrived (whole records, TLS's own
  // messages, the end of the stream). True when the next Recv will not
  // wait for the peer: application data is ready, or the end or a failure,
  // which that Recv then reports.
  bool ReadWouldNotWait();
  // Raises, and forgets, an exception that a callback ran into.
  void RethrowCallbackException();
  // Holds AException of a callback until RethrowCallbackException.
  void HoldCallbackException(std::exception_ptr AException);

  // The connection object; null before Connect or Accept.
  ssl_st* SSL() const { return FSSL; }
  TIdSSLEventSink* Parent() const { return FParent; }
  // The negotiated cipher (empty before the handshake).
  TIdSSLCipher Cipher() const;
  // The peer's certificate subject in one-line form; empty when none.
  String PeerSubjectName() const;
  // Sessions for resumption: Connect offers AOrigin's session from
  // ASessions and keeps the sessions the server gives there; a failed
  // handshake forgets it. ASessions is not owned and must outlive this
  // connection; null (the default) keeps none.
  void SetSessionCache(TIdTLSSessionCache* ASessions, const std::string& AOrigin);
  // The last handshake resumed an earlier session.
  bool SessionReused() const;
  // OpenSSL's new session for this connection, one reference of which the
  // call takes over when it returns true.
  bool KeepSession(ssl_session_st* ASession);

 private:
  // SSL_new, the data binding and the socket binding.
  void CreateSession(TIdSSLTransport& ATransport, TIdSSLContext& AContext, int ATimeout);
  // Offers the origin's kept session for resumption, if there is one.
  void OfferSession();

  TIdSSLEventSink* FParent;
  ssl_st* FSSL = nullptr;
  TIdSSLBioState* FBio = nullptr;  // owned by the BIO, which the connection owns
  int FLastError = 0;
  // An outcome of ReadWouldNotWait kept for the next Recv.
  bool FHeld = false;
  int FHeldResult = 0;
  int FHeldError = 0;
  bool FEstablished = false;
  bool FBroken = false;
  std::exception_ptr FCallbackException;
  TIdTLSSessionCache* FSessions = nullptr;
  std::string FSessionOrigin;
};

}  // namespace vextor
