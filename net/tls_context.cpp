/*
 * Runs TLS over a byte transport supplied by the caller, with OpenSSL doing the protocol work. A
 * context turns the options into an SSL_CTX, and each connection takes an SSL from it and joins it
 * to the transport through a custom BIO, so handshakes, reads and writes end up in the transport's
 * own calls. A context must be initialised before a connection uses it, and Connect or Accept must
 * come before data is exchanged. Callbacks find their connection through a pointer stored in the
 * SSL. Exceptions raised in a transport call or in most callbacks are parked on the connection and
 * raised again once OpenSSL has returned, because they must not unwind through its C frames.
 */
#include "net/tls_context.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "net/tls_errors.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/sockets.h"

namespace vextor {

// The transport below a TLS connection: OpenSSL reads and writes through
// these fields (see the transport functions below).
struct TIdSSLBioState {
  // Not owned. It must outlive the connection, whose destructor may still send the close
  // notification through it.
  TIdSSLTransport* Transport = nullptr;
  // Holds what the transport raises other than a socket error.
  TIdSSLSocket* Socket = nullptr;
  // Limit of each wait for incoming bytes; < 0 waits without limit.
  int ReadTimeout = -1;
  // The peer ended the stream (OpenSSL then tells a truncated stream apart).
  bool Eof = false;
  // The last read gave up because ReadTimeout ran out.
  bool TimedOut = false;
  // Sends must not block (the close notification on the way out).
  bool NoWait = false;
};

namespace {

// Room for a certificate name in one-line form and for a cipher's
// description (OpenSSL cuts longer texts).
constexpr int kNameTextSize = 512;
constexpr int kCipherTextSize = 256;

// ------------------------------------------------------------ socket transport

TIdSSLBioState* StateOf(BIO* ABio) { return static_cast<TIdSSLBioState*>(BIO_get_data(ABio)); }

// A transport failure reaches OpenSSL as a failed system call: a socket
// error sets the socket's last error, which the IO handler sorts as it sorts
// a plain one; anything else is held and raised when the OpenSSL call
// returns. Both return -1.
int TransportFailed(TIdSSLBioState* AState) {
  // Works only inside a catch block: the bare throw raises the exception being handled again so
  // that its type can be sorted, and without one it would end the process.
  try {
    throw;
  } catch (const EIdSocketError& E) {
    SetSocketLastError(E.LastError());
  } catch (...) {
    AState->Socket->HoldCallbackException(std::current_exception());
  }
  return -1;
}

int BioWrite(BIO* ABio, const char* AData, int ALength) {
  TIdSSLBioState* state = StateOf(ABio);
  BIO_clear_retry_flags(ABio);
  try {
    // With NoWait set, a full send buffer is reported as a retryable write instead of blocking.
    // The destructor does not try again, so the close notification is then dropped.
    if (state->NoWait && !state->Transport->TransportWritable()) {
      BIO_set_retry_write(ABio);
      SetSocketLastError(Id_WSAEWOULDBLOCK);
      return -1;
    }
    return state->Transport->TransportSend(reinterpret_cast<const std::uint8_t*>(AData), ALength);
  } catch (...) {
    return TransportFailed(state);
  }
}

int BioRead(BIO* ABio, char* VBuffer, int ALength) {
  TIdSSLBioState* state = StateOf(ABio);
  BIO_clear_retry_flags(ABio);
  // Cleared on each read, so the flag describes the latest one and an earlier timeout is not
  // blamed for a later failure.
  state->TimedOut = false;
  try {
    // One transport call per read: it takes what has arrived, or waits up
    // to ReadTimeout for it.
    const int received =
        state->Transport->TransportReceive(reinterpret_cast<std::uint8_t*>(VBuffer), ALength, state->ReadTimeout);
    if (received < 0) {
      state->TimedOut = true;
      // The retry flag makes SSL_get_error answer SSL_ERROR_WANT_READ. Without it a timeout would
      // look like SSL_ERROR_SYSCALL, and Recv would mark the connection as broken.
      BIO_set_retry_read(ABio);
      SetSocketLastError(Id_WSAETIMEDOUT);
      return -1;
    }
    if (received == 0) state->Eof = true;
    return received;
  } catch (...) {
    return TransportFailed(state);
  }
}

long BioCtrl(BIO* ABio, int ACommand, long /*ANumber*/, void* /*APointer*/) {
  TIdSSLBioState* state = StateOf(ABio);
  switch (ACommand) {
    // OpenSSL flushes after writing handshake messages and takes a result of 0 as a failure.
    // BioWrite hands its bytes straight to the transport and buffers nothing, so success is the
    // right answer.
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_EOF: return state != nullptr && state->Eof ? 1 : 0;
    default: return 0;
  }
}

int BioCreate(BIO* ABio) {
  BIO_set_data(ABio, nullptr);
  // OpenSSL refuses reads and writes on a BIO whose init flag is 0. CreateSession sets the flag to
  // 1 once the state is attached, so BioRead and BioWrite can count on a state that is not null.
  BIO_set_init(ABio, 0);
  return 1;
}

int BioDestroy(BIO* ABio) {
  // The BIO owns the state, so freeing the connection ends here and leaves the socket's FBio
  // dangling. CreateSession therefore resets FBio when it replaces a connection. Deleting null is
  // harmless for a BIO that never got a state.
  delete StateOf(ABio);
  BIO_set_data(ABio, nullptr);
  return 1;
}

// ------------------------------------------------------------ process-wide

BIO_METHOD* GBioMethod = nullptr;
// Slot in each SSL that holds its TIdSSLSocket; -1 until OpenSSL has handed one out, and SocketOf
// then answers null.
int GSSLDataIndex = -1;

bool InitialiseOpenSSL() {
  if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) return false;
  GSSLDataIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  if (GSSLDataIndex < 0) return false;
  const int type = BIO_get_new_index();
  if (type < 0) return false;
  BIO_METHOD* method = BIO_meth_new(type | BIO_TYPE_SOURCE_SINK, "vextor transport");
  if (method == nullptr) return false;
  if (BIO_meth_set_write(method, BioWrite) != 1 || BIO_meth_set_read(method, BioRead) != 1 ||
      BIO_meth_set_ctrl(method, BioCtrl) != 1 || BIO_meth_set_create(method, BioCreate) != 1 ||
      BIO_meth_set_destroy(method, BioDestroy) != 1) {
    BIO_meth_free(method);
    return false;
  }
  // Published last, so GBioMethod is either null or a method with all five functions set.
  GBioMethod = method;
  return true;
}

// ------------------------------------------------------------ callbacks

TIdSSLSocket* SocketOf(const SSL* ASSL) {
  return ASSL != nullptr && GSSLDataIndex >= 0 ? static_cast<TIdSSLSocket*>(SSL_get_ex_data(ASSL, GSSLDataIndex))
                                               : nullptr;
}

int PasswordCallback(char* VBuffer, int ASize, int AReadWrite, void* AUserData) {
  auto* context = static_cast<TIdSSLContext*>(AUserData);
  if (context == nullptr || context->Parent() == nullptr || ASize <= 0) return 0;
  String password;
  try {
    context->Parent()->DoGetPassword(password, AReadWrite != 0);
  } catch (...) {
    // No password: the key load then fails with its own error.
    return 0;
  }
  std::string bytes = StringToUtf8(password);
  // OpenSSL takes the returned count as the length and needs no terminating zero. At most ASize
  // bytes are copied, so a password of 8 ASCII characters and a buffer of 1024 give 8.
  const std::size_t count = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(ASize));
  std::memcpy(VBuffer, bytes.data(), count);
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about to
  // be released. The UTF-16 text needs its size in bytes, hence the factor sizeof(char16_t).
  OPENSSL_cleanse(bytes.data(), bytes.size());
  OPENSSL_cleanse(password.data(), password.size() * sizeof(char16_t));
  return static_cast<int>(count);
}

// A session the server gave (a TLS 1.3 ticket arrives after the handshake);
// 1 when the connection kept it.
int KeepNewSession(SSL* ASSL, SSL_SESSION* ASession) {
  TIdSSLSocket* socket = SocketOf(ASSL);
  return socket != nullptr && socket->KeepSession(ASession) ? 1 : 0;
}

int VerifyCallback(int AOk, X509_STORE_CTX* AStore) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(AStore, SSL_get_ex_data_X509_STORE_CTX_idx()));
  TIdSSLSocket* socket = SocketOf(ssl);
  // Without a receiver OpenSSL's own verdict stands.
  if (socket == nullptr || socket->Parent() == nullptr) return AOk;
  try {
    TIdX509 certificate(X509_STORE_CTX_get_current_cert(AStore));
    const bool accept = socket->Parent()->DoVerifyPeer(certificate, AOk != 0, X509_STORE_CTX_get_error(AStore),
                                                       X509_STORE_CTX_get_error_depth(AStore));
    // A refusal of a certificate OpenSSL found good still needs a reason,
    // or the connection would report the chain as verified.
    if (!accept && X509_STORE_CTX_get_error(AStore) == X509_V_OK) {
      X509_STORE_CTX_set_error(AStore, X509_V_ERR_APPLICATION_VERIFICATION);
    }
    return accept ? 1 : 0;
  } catch (...) {
    // Returning 0 ends the handshake. Connect or Accept then raises the held exception ahead of
    // its own error, so the caller sees what the handler threw.
    socket->HoldCallbackException(std::current_exception());
    X509_STORE_CTX_set_error(AStore, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
}

void InfoCallback(const SSL* ASSL, int AWhere, int ARet) {
  TIdSSLSocket* socket = SocketOf(ASSL);
  if (socket == nullptr || socket->Parent() == nullptr) return;
  // The handler reads the socket's last error after OpenSSL returns.
  const int savedSocketError = SocketLastError();
  const int savedErrno = errno;
  try {
    socket->Parent()->DoStatusInfo(const_cast<SSL*>(ASSL), AWhere, ARet);
  } catch (...) {
    socket->HoldCallbackException(std::current_exception());
  }
  SetSocketLastError(savedSocketError);
  errno = savedErrno;
}

// ------------------------------------------------------------ helpers

// The protocol bounds for a method and a version set; false when OpenSSL
// has no such method.
bool VersionBounds(TIdSSLVersion AMethod, TIdSSLVersions AVersions, int& VMin, int& VMax) {
  // A pinned version gives equal bounds. sslvSSLv23 leaves the switch and derives them from the
  // set, and sslvSSLv2 ends in the default case and returns false.
  switch (AMethod) {
    case sslvSSLv3: VMin = VMax = SSL3_VERSION; return true;
    case sslvTLSv1: VMin = VMax = TLS1_VERSION; return true;
    case sslvTLSv1_1: VMin = VMax = TLS1_1_VERSION; return true;
    case sslvTLSv1_2: VMin = VMax = TLS1_2_VERSION; return true;
    case sslvTLSv1_3: VMin = VMax = TLS1_3_VERSION; return true;
    case sslvSSLv23: break;
    default: return false;
  }
  static constexpr struct {
    TIdSSLVersion Version;
    int Protocol;
  } kOrder[] = {{sslvSSLv3, SSL3_VERSION},
                {sslvTLSv1, TLS1_VERSION},
                {sslvTLSv1_1, TLS1_1_VERSION},
                {sslvTLSv1_2, TLS1_2_VERSION},
                {sslvTLSv1_3, TLS1_3_VERSION}};
  // kOrder runs from oldest to newest, so the first hit sets VMin and the last one VMax. A set of
  // sslvTLSv1 and sslvTLSv1_3 gives TLS 1.0 to 1.3, which lets in 1.1 and 1.2 as well: gaps in the
  // set are not kept. 0 marks that nothing was found, and the bounds then become TLS 1.2 to 1.3.
  VMin = VMax = 0;
  for (const auto& entry : kOrder) {
    if (!AVersions.Contains(entry.Version)) continue;
    if (VMin == 0) VMin = entry.Protocol;
    VMax = entry.Protocol;
  }
  if (VMin == 0) {
    VMin = TLS1_2_VERSION;
    VMax = TLS1_3_VERSION;
  }
  return true;
}

String NameText(const X509_NAME* AName) {
  if (AName == nullptr) return String();
  char text[kNameTextSize];
  if (X509_NAME_oneline(AName, text, sizeof text) == nullptr) return String();
  return Utf8ToString(text);
}

// The host without the brackets of an IPv6 literal.
std::string HostText(const String& AHost) {
  std::string host = StringToUtf8(AHost);
  // "[::1]" becomes "::1", the form inet_pton and the certificate's address check expect. A lone
  // "[" is shorter than two characters and stays as it is.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

bool IsIPLiteral(const std::string& AHost) {
  // Sized for the 16 bytes of an IPv6 address, which also holds the 4 of an IPv4 one. Only the
  // success of the parse matters; the address is dropped.
  unsigned char address[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, AHost.c_str(), address) == 1 || ::inet_pton(AF_INET6, AHost.c_str(), address) == 1;
}

// Raises E (of the EIdOpenSSLAPISSLError family) with AMsg and the oldest
// queued error's text.
template <class E>
[[noreturn]] void RaiseWithQueueText(const String& AMsg) {
  // The lambda chooses the exception type, so one helper serves each kind of error. The queue's
  // numeric code is dropped, and 0 stands in for an OpenSSL result because no handshake call has
  // been made.
  tls_detail::RaiseOldestCrypto(AMsg, [](std::uint32_t, const String& AText) { throw E(SSL_ERROR_SSL, 0, AText); });
}

}  // namespace

void LoadOpenSSLLibrary() {
  static std::once_flag once;
  static bool loaded = false;
  // The outcome is kept either way: after a failed first attempt later calls raise the same error
  // without trying again.
  std::call_once(once, [] { loaded = InitialiseOpenSSL(); });
  if (!loaded) throw EIdOSSLCouldNotLoadSSLLibrary(RSOSSLCouldNotLoadSSLLibrary);
}

String SSLStateText(ssl_st* ASSL) { return ASSL != nullptr ? Utf8ToString(SSL_state_string_long(ASSL)) : String(); }

void SSLStatusTexts(ssl_st* ASSL, int AWhere, int ARet, String& VWhere, String& VMessage) {
  VWhere.clear();
  VMessage = SSLStateText(ASSL);
  // Tested first because ARet means something else for an alert: it packs the level and the
  // description. A received close notification gives the level "warning" in VWhere and "close
  // notify" in VMessage.
  if ((AWhere & SSL_CB_ALERT) != 0) {
    const char16_t* format = (AWhere & SSL_CB_READ) != 0    ? RSOSSLReadAlert
                             : (AWhere & SSL_CB_WRITE) != 0 ? RSOSSLWriteAlert
                                                            : RSOSSLAlert;
    VWhere = FormatEnglish(format, {Utf8ToString(SSL_alert_type_string_long(ARet))});
    VMessage = Utf8ToString(SSL_alert_desc_string_long(ARet));
    return;
  }
  // The alert case is done by now. When none of the bits below is set, VWhere stays empty and
  // VMessage keeps the state text.
  const bool server = ASSL != nullptr && SSL_is_server(ASSL) == 1;
  if ((AWhere & SSL_CB_HANDSHAKE_START) != 0) {
    VWhere = RSOSSLHandshakeStart;
  } else if ((AWhere & SSL_CB_HANDSHAKE_DONE) != 0) {
    VWhere = RSOSSLHandshakeDone;
  } else if ((AWhere & SSL_CB_LOOP) != 0) {
    VWhere = server ? RSOSSLAcceptLoop : RSOSSLConnectLoop;
  } else if ((AWhere & SSL_CB_EXIT) != 0) {
    if (ARet == 0) {
      VWhere = server ? RSOSSLAcceptFailed : RSOSSLConnectFailed;
    } else if (ARet < 0) {
      VWhere = server ? RSOSSLAcceptErrorState : RSOSSLConnectErrorState;
    } else {
      VWhere = server ? RSOSSLAcceptExit : RSOSSLConnectExit;
    }
  }
}

// ------------------------------------------------------------------ TIdX509

String TIdX509::SubjectName() const { return FX509 != nullptr ? NameText(X509_get_subject_name(FX509)) : String(); }

String TIdX509::IssuerName() const { return FX509 != nullptr ? NameText(X509_get_issuer_name(FX509)) : String(); }

// ------------------------------------------------------------ TIdSSLContext

TIdSSLContext::TIdSSLContext() { LoadOpenSSLLibrary(); }

TIdSSLContext::~TIdSSLContext() { FreeContext(); }

void TIdSSLContext::FreeContext() {
  if (FContext != nullptr) SSL_CTX_free(FContext);
  FContext = nullptr;
}

void TIdSSLContext::InitContext(TIdSSLCtxMode ACtxMode) {
  // Connections made from the old context keep working, since each SSL holds its own reference to
  // its SSL_CTX.
  FreeContext();
  FCtxMode = ACtxMode;
  TIdSSLMode mode = FOptions.Mode();
  // An explicit mode in the options decides only the OpenSSL method. The client and server steps
  // further down still follow ACtxMode.
  if (mode == TIdSSLMode::sslmUnassigned) {
    mode = ACtxMode == TIdSSLCtxMode::sslCtxServer ? TIdSSLMode::sslmServer : TIdSSLMode::sslmClient;
  }
  const SSL_METHOD* method = nullptr;
  switch (mode) {
    case TIdSSLMode::sslmClient: method = TLS_client_method(); break;
    case TIdSSLMode::sslmServer: method = TLS_server_method(); break;
    case TIdSSLMode::sslmBoth: method = TLS_method(); break;
    default: throw EIdOSSLModeNotSet(RSOSSLModeNotSet);
  }
  int minVersion = 0;
  int maxVersion = 0;
  if (method == nullptr || !VersionBounds(FOptions.Method(), FOptions.SSLVersions(), minVersion, maxVersion)) {
    throw EIdOSSLGetMethodError(RSOSSLGetMethodError);
  }
  ERR_clear_error();
  FContext = SSL_CTX_new(method);
  if (FContext == nullptr) throw EIdOSSLCreatingContextError(RSOSSLCreatingContextError);
  // A bound OpenSSL does not support any more is refused at the handshake.
  SSL_CTX_set_min_proto_version(FContext, minVersion);
  SSL_CTX_set_max_proto_version(FContext, maxVersion);
  // A record without application data, such as a TLS 1.3 session ticket, makes SSL_read go on to
  // the next record instead of returning early. A transport timeout still ends the call.
  SSL_CTX_set_mode(FContext, SSL_MODE_AUTO_RETRY);
  // A peer asking for a new handshake on an established connection is
  // refused (RFC 5746 section 4.2 allows it; nothing here needs one).
  SSL_CTX_set_options(FContext, SSL_OP_NO_RENEGOTIATION);
  // OpenSSL takes as many bytes per transport read as its buffer holds, here 256 * 1024 = 262144,
  // or fifteen full 16 KB records with their overhead. Whole records can therefore sit inside
  // OpenSSL while the socket has nothing to read, so code that polls the socket must ask
  // ReadWouldNotWait first.
  SSL_CTX_set_read_ahead(FContext, 1);
  if (ACtxMode == TIdSSLCtxMode::sslCtxClient) {
    // Sessions are kept by origin outside OpenSSL (TIdSSLSocket::KeepSession).
    SSL_CTX_set_session_cache_mode(FContext, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    // OpenSSL calls this only while the client cache mode is on, so the two settings belong
    // together.
    SSL_CTX_sess_set_new_cb(FContext, KeepNewSession);
  }
  SSL_CTX_set_default_read_buffer_len(FContext, 256 * 1024);

  // Has to be in place before the key file is loaded below, since that load is what asks for the
  // password. The user data is this object, from which the callback reaches the parent.
  SSL_CTX_set_default_passwd_cb(FContext, PasswordCallback);
  SSL_CTX_set_default_passwd_cb_userdata(FContext, this);
  if (FTrustStore != nullptr) {
    SSL_CTX_set1_cert_store(FContext, FTrustStore);
  } else {
    LoadTrustStore();
  }
  // The certificate goes in before the key, so that OpenSSL checks the key against it and a pair
  // that does not match fails at the key load.
  const std::string certFile = StringToUtf8(FOptions.CertFile());
  if (!certFile.empty() && SSL_CTX_use_certificate_chain_file(FContext, certFile.c_str()) != 1) {
    RaiseCryptoError<EIdOSSLLoadingCertError>(RSOSSLLoadingCertError);
  }
  const std::string keyFile = StringToUtf8(FOptions.KeyFile());
  if (!keyFile.empty() && SSL_CTX_use_PrivateKey_file(FContext, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    RaiseCryptoError<EIdOSSLLoadingKeyError>(RSOSSLLoadingKeyError);
  }
  // The two switches for status and verification events are read here only; changing them later
  // takes effect at the next InitContext.
  if (FStatusInfoOn) SSL_CTX_set_info_callback(FContext, InfoCallback);
  if (!FOptions.CipherList().empty() && SSL_CTX_set_cipher_list(FContext, FOptions.CipherList().c_str()) != 1) {
    RaiseCryptoError<EIdOSSLLoadingKeyError>(RSOSSLSetCipherError);
  }
  const TIdSSLVerifyModeSet verifyMode = FOptions.VerifyMode();
  // The default set holds just sslvrfPeer and gives flags 1; all three members give 1 | 2 | 4 = 7.
  // Without VerifyOn the callback is null and OpenSSL's check alone decides.
  if (!verifyMode.Empty()) {
    int flags = 0;
    if (verifyMode.Contains(sslvrfPeer)) flags |= SSL_VERIFY_PEER;
    if (verifyMode.Contains(sslvrfFailIfNoPeerCert)) flags |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
    if (verifyMode.Contains(sslvrfClientOnce)) flags |= SSL_VERIFY_CLIENT_ONCE;
    SSL_CTX_set_verify(FContext, flags, FVerifyOn ? VerifyCallback : nullptr);
    if (FOptions.VerifyDepth() > 0) SSL_CTX_set_verify_depth(FContext, FOptions.VerifyDepth());
  } else {
    SSL_CTX_set_verify(FContext, SSL_VERIFY_NONE, nullptr);
  }
  if (ACtxMode == TIdSSLCtxMode::sslCtxServer) {
    // A server that asks for client certificates needs a session id context, or OpenSSL refuses to
    // resume its sessions.
    SSL_CTX_set_session_id_context(FContext, reinterpret_cast<const unsigned char*>(&FSessionId), sizeof FSessionId);
    const std::string rootFile = StringToUtf8(FOptions.RootCertFile());
    if (!rootFile.empty()) {
      STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(rootFile.c_str());
      // The context takes over the list, so it is not freed here. These names tell clients which
      // authorities are accepted; trust itself comes from the certificate store.
      if (names != nullptr) SSL_CTX_set_client_CA_list(FContext, names);
    }
  }
}

void TIdSSLContext::LoadTrustStore() {
  // A system without a certificate store simply trusts nothing by default.
  SSL_CTX_set_default_verify_paths(FContext);
  // Drops what a failed default lookup queued, so that a later error does not report it as its
  // cause.
  ERR_clear_error();
  const std::string rootFile = StringToUtf8(FOptions.RootCertFile());
  const std::string verifyDirs = StringToUtf8(FOptions.VerifyDirs());
  // Skipped when both are empty, because OpenSSL treats a call with two null locations as a
  // failure.
  if (!rootFile.empty() || !verifyDirs.empty()) {
    if (SSL_CTX_load_verify_locations(FContext, rootFile.empty() ? nullptr : rootFile.c_str(),
                                      verifyDirs.empty() ? nullptr : verifyDirs.c_str()) != 1) {
      RaiseCryptoError<EIdOSSLLoadingRootCertError>(RSOSSLLoadingRootCertError);
    }
  }
}

x509_store_st* TIdSSLContext::TrustStore() const {
  return FContext != nullptr ? SSL_CTX_get_cert_store(FContext) : nullptr;
}

// ------------------------------------------------------------- TIdSSLSocket

TIdSSLSocket::TIdSSLSocket(TIdSSLEventSink* AParent) : FParent(AParent) {}

TIdSSLSocket::~TIdSSLSocket() {
  if (FSSL == nullptr) return;
  // RFC 8446 section 6.1: the close notification, sent without waiting for
  // the peer's; OpenSSL forbids it after a fatal error.
  if (FEstablished && !FBroken) {
    // Must be set before SSL_shutdown, which writes through BioWrite. Status callbacks can still
    // run during that call, so the parent has to be alive here.
    FBio->NoWait = true;
    ERR_clear_error();
    SSL_shutdown(FSSL);
  }
  ERR_clear_error();
  SSL_free(FSSL);
}

void TIdSSLSocket::CreateSession(TIdSSLTransport& ATransport, TIdSSLContext& AContext, int ATimeout) {
  // Allows a second handshake on the same object. Freeing the SSL also frees its BIO and the state
  // FBio points to.
  if (FSSL != nullptr) {
    SSL_free(FSSL);
    FSSL = nullptr;
    FBio = nullptr;
  }
  FEstablished = false;
  FBroken = false;
  ERR_clear_error();
  if (AContext.Context() == nullptr || (FSSL = SSL_new(AContext.Context())) == nullptr) {
    throw EIdOSSLCreatingSessionError(RSOSSLCreatingSessionError);
  }
  // Bound before the handshake starts, because the callbacks reach this object through the slot
  // and SocketOf would otherwise give them null.
  if (SSL_set_ex_data(FSSL, GSSLDataIndex, this) != 1) {
    RaiseWithQueueText<EIdOSSLDataBindingError>(RSOSSLDataBindingError);
  }
  BIO* bio = BIO_new(GBioMethod);
  if (bio == nullptr) RaiseWithQueueText<EIdOSSLFDSetError>(RSOSSLFDSetError);
  FBio = new TIdSSLBioState;
  FBio->Transport = &ATransport;
  FBio->Socket = this;
  FBio->ReadTimeout = ATimeout;
  BIO_set_data(bio, FBio);
  BIO_set_init(bio, 1);
  // The connection owns the BIO from here on (one reference for both ways).
  SSL_set_bio(FSSL, bio, bio);
}

void TIdSSLSocket::SetSessionCache(TIdTLSSessionCache* ASessions, const std::string& AOrigin) {
  FSessions = ASessions;
  FSessionOrigin = AOrigin;
}

bool TIdSSLSocket::SessionReused() const { return FSSL != nullptr && SSL_session_reused(FSSL) == 1; }

bool TIdSSLSocket::KeepSession(ssl_session_st* ASession) {
  if (FSessions == nullptr || FSessionOrigin.empty()) return false;
  FSessions->Store(FSessionOrigin, ASession);
  return true;
}

void TIdSSLSocket::Connect(TIdSSLTransport& ATransport, TIdSSLContext& AContext, const String& AServerName,
                           int ATimeout) {
  CreateSession(ATransport, AContext, ATimeout);
  // Needs the SSL from CreateSession and must precede SSL_connect, as the session is offered in
  // the first handshake message.
  OfferSession();
  const std::string host = HostText(AServerName);
  const bool literal = IsIPLiteral(host);
  // RFC 6066 section 3: no server name for an address literal.
  if (!host.empty() && !literal) SSL_set_tlsext_host_name(FSSL, host.c_str());
  // The expected name is set only when the peer is verified. The address check compares against
  // the certificate's IP entries, the host check against its names.
  if (!host.empty() && (SSL_get_verify_mode(FSSL) & SSL_VERIFY_PEER) != 0) {
    // RFC 6125 section 6.4.3: a wildcard stands for one whole left-most
    // label; a partial one ("w*.example.test") is refused, as browsers do.
    SSL_set_hostflags(FSSL, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int set =
        literal ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(FSSL), host.c_str()) : SSL_set1_host(FSSL, host.c_str());
    if (set != 1) RaiseWithQueueText<EIdOSSLConnectError>(RSOSSLConnectError);
  }
  ERR_clear_error();
  const int result = SSL_connect(FSSL);
  // Comes before the result is examined: a callback's exception is the real cause, and OpenSSL's
  // error only its consequence. FEstablished is still false, so the destructor sends no close
  // notification.
  RethrowCallbackException();
  if (result < 1) {
    FLastError = SSL_get_error(FSSL, result);
    FBroken = true;
    if (FSessions != nullptr) FSessions->Forget(FSessionOrigin);
    // Checked ahead of the general errors, since a timeout reaches this point as
    // SSL_ERROR_WANT_READ, which says nothing about the time limit.
    if (TimedOut()) throw EIdReadTimeout(RSReadTimeout);
    const long verifyResult = SSL_get_verify_result(FSSL);
    if (FLastError == SSL_ERROR_SSL && (SSL_get_verify_mode(FSSL) & SSL_VERIFY_PEER) != 0 &&
        verifyResult != X509_V_OK) {
      // The refused certificate: OpenSSL's error and the verification's reason.
      const std::string reason = X509_verify_cert_error_string(verifyResult);
      String text = String(RSOSSLConnectError) + u"\r\n" + OpenSSLErrorString(ERR_peek_error());
      // The reason is added only if the text lacks it: "certificate verify failed" gains, for
      // example, " (certificate has expired)". The queue was only peeked at, so it is cleared
      // before the exception leaves.
      if (StringToUtf8(text).find(reason) == std::string::npos) text += u" (" + Utf8ToString(reason) + u")";
      ERR_clear_error();
      throw EIdOSSLConnectError(FLastError, result, text);
    }
    RaiseSSLErrorCode<EIdOSSLConnectError>(FLastError, result, RSOSSLConnectError);
  }
  FLastError = 0;
  FEstablished = true;
}

void TIdSSLSocket::OfferSession() {
  if (FSessions == nullptr || FSessionOrigin.empty()) return;
  SSL_SESSION* session = FSessions->Take(FSessionOrigin);
  if (session == nullptr) return;
  SSL_set_session(FSSL, session);
  // SSL_set_session takes its own reference, so the one received from Take is given back here.
  SSL_SESSION_free(session);
}

void TIdSSLSocket::Accept(TIdSSLTransport& ATransport, TIdSSLContext& AContext, int ATimeout) {
  CreateSession(ATransport, AContext, ATimeout);
  ERR_clear_error();
  const int result = SSL_accept(FSSL);
  RethrowCallbackException();
  if (result < 1) {
    FLastError = SSL_get_error(FSSL, result);
    FBroken = true;
    if (TimedOut()) throw EIdReadTimeout(RSReadTimeout);
    RaiseSSLErrorCode<EIdOSSLAcceptError>(FLastError, result, RSOSSLAcceptError);
  }
  FLastError = 0;
  FEstablished = true;
}

int TIdSSLSocket::Recv(std::uint8_t* VBuffer, int ALength) {
  if (FHeld) {
    // The outcome ReadWouldNotWait found; OpenSSL's queue still holds its
    // reason.
    FHeld = false;
    FLastError = FHeldError;
    return FHeldResult;
  }
  // SSL_get_error looks at the thread's error queue, so an entry left by an earlier call could
  // turn a harmless result into SSL_ERROR_SSL.
  ERR_clear_error();
  const int result = SSL_read(FSSL, VBuffer, ALength);
  FLastError = result > 0 ? SSL_ERROR_NONE : SSL_get_error(FSSL, result);
  // After these two errors OpenSSL forbids further use of the connection, SSL_shutdown included.
  // SSL_ERROR_ZERO_RETURN, the peer's orderly close, is not among them, so the destructor still
  // answers it with a close notification.
  if (FLastError == SSL_ERROR_SSL || FLastError == SSL_ERROR_SYSCALL) FBroken = true;
  RethrowCallbackException();
  return result;
}

int TIdSSLSocket::Send(const std::uint8_t* ABuffer, int ALength) {
  ERR_clear_error();
  const int result = SSL_write(FSSL, ABuffer, ALength);
  FLastError = result > 0 ? SSL_ERROR_NONE : SSL_get_error(FSSL, result);
  if (FLastError == SSL_ERROR_SSL || FLastError == SSL_ERROR_SYSCALL) FBroken = true;
  // Placed after SSL_get_error because raising clears the error queue that SSL_get_error needs.
  RethrowCallbackException();
  return result;
}

bool TIdSSLSocket::TimedOut() const { return FBio != nullptr && FBio->TimedOut; }

void TIdSSLSocket::SetReadTimeout(int AValue) {
  // Without a connection the value is dropped; Connect and Accept set the limit from their own
  // ATimeout.
  if (FBio != nullptr) FBio->ReadTimeout = AValue;
}

bool TIdSSLSocket::ReadWouldNotWait() {
  // SSL_pending counts only bytes already decrypted. Records that read-ahead took in but nobody
  // has processed do not show up, which is why the peek below is needed.
  if (FSSL == nullptr || FHeld || SSL_pending(FSSL) > 0) return true;
  const int readTimeout = FBio->ReadTimeout;
  // A limit of 0 makes the transport report only what has already arrived. The old limit is put
  // back right after the peek, before anything can throw.
  FBio->ReadTimeout = 0;
  ERR_clear_error();
  unsigned char first = 0;
  // Peeking processes records but leaves the byte in place, so the next Recv still returns it.
  const int result = SSL_peek(FSSL, &first, 1);
  FBio->ReadTimeout = readTimeout;
  if (result > 0) return true;
  const int error = SSL_get_error(FSSL, result);
  // Wanting more input just means nothing is ready, and the answer is false. Any other outcome is
  // stored, because the peek has used it up and Recv could not get it from OpenSSL again. It stays
  // stored even if the next line raises a callback's exception.
  if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
    FHeld = true;
    FHeldResult = result;
    FHeldError = error;
    if (error == SSL_ERROR_SSL || error == SSL_ERROR_SYSCALL) FBroken = true;
  }
  RethrowCallbackException();
  return FHeld;
}

void TIdSSLSocket::RethrowCallbackException() {
  if (FCallbackException == nullptr) return;
  std::exception_ptr held = FCallbackException;
  // Forgotten before it is raised, so it surfaces once and not again at the next call. The queue
  // is cleared too, since its entries only describe the aborted OpenSSL call.
  FCallbackException = nullptr;
  ERR_clear_error();
  std::rethrow_exception(held);
}

void TIdSSLSocket::HoldCallbackException(std::exception_ptr AException) {
  // The first exception wins; later ones held before it is raised are dropped.
  if (FCallbackException == nullptr) FCallbackException = std::move(AException);
}

TIdSSLCipher TIdSSLSocket::Cipher() const {
  TIdSSLCipher result;
  const SSL_CIPHER* cipher = FSSL != nullptr ? SSL_get_current_cipher(FSSL) : nullptr;
  if (cipher == nullptr) return result;
  result.Name = Utf8ToString(SSL_CIPHER_get_name(cipher));
  char description[kCipherTextSize];
  if (SSL_CIPHER_description(cipher, description, sizeof description) != nullptr) {
    // OpenSSL ends the description with a line break, which the loop below removes along with
    // trailing blanks.
    std::string text(description);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    result.Description = Utf8ToString(text);
  }
  result.Bits = SSL_CIPHER_get_bits(cipher, nullptr);
  result.Version = Utf8ToString(SSL_CIPHER_get_version(cipher));
  return result;
}

String TIdSSLSocket::PeerSubjectName() const {
  // The get0 form lends the certificate without adding a reference, so nothing is freed here.
  const X509* peer = FSSL != nullptr ? SSL_get0_peer_certificate(FSSL) : nullptr;
  return peer != nullptr ? NameText(X509_get_subject_name(peer)) : String();
}

}  // namespace vextor
