/*
 * Runs a socket connection either plainly or through OpenSSL, with FPassThrough choosing the path
 * at each read and write. ConnectTransport makes the TCP connection, then StartSSL prepares the
 * context and OpenTLS does the handshake. The TLS socket is given this handler as its transport,
 * so encrypted bytes come back through TransportReceive and TransportSend. A failed TLS read or
 * write leaves its category and result in FLastSSLError and FLastSSLResult, from which
 * FilterIOError and RaiseIOError choose what to raise.
 */
#include "net/tls_io_handler.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "net/tls_errors.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/scope_exit.h"
#include "platform/sockets.h"
#include "text/uri.h"

namespace vextor {

// -------------------------------------------------------------- base class

TIdSSLIOHandlerSocketBase::TIdSSLIOHandlerSocketBase(TComponent* AOwner) : TIdIOHandlerStack(AOwner) {}

const TIdIOHandlerClass& TIdSSLIOHandlerSocketBase::ClassType() {
  // The null factory marks a class that cannot be created by itself, as StartSSL and others are
  // pure virtual. The static is built on first use, which also makes sure the parent's class
  // object exists before it.
  static const TIdIOHandlerClass kClass(u"TIdSSLIOHandlerSocketBase", &TIdIOHandlerStack::ClassType(), nullptr);
  return kClass;
}

int TIdSSLIOHandlerSocketBase::ReceiveChunk(TIdOctets& VBuffer) {
  const int length = static_cast<int>(VBuffer.size());
  return FPassThrough ? TransportReceive(VBuffer.data(), length, IdTimeoutInfinite)
                      : ReceiveTLS(VBuffer.data(), length);
}

int TIdSSLIOHandlerSocketBase::ReceiveInto(std::uint8_t* VBuffer, int ALength) {
  return FPassThrough ? TransportReceive(VBuffer, ALength, IdTimeoutInfinite) : ReceiveTLS(VBuffer, ALength);
}

int TIdSSLIOHandlerSocketBase::SendChunk(const TIdOctets& ABuffer, int AOffset, int ALength) {
  return FPassThrough ? TransportSend(ABuffer.data() + AOffset, ALength) : SendTLS(ABuffer, AOffset, ALength);
}

// A negative AMSec waits without limit unless the operation has a deadline; then the time left is
// used, but at least 1 ms, since 0 would mean a look without waiting. Returns -1 when nothing
// arrived in time.
int TIdSSLIOHandlerSocketBase::TransportReceive(std::uint8_t* VBuffer, int ALength, int AMSec) {
  // The operation's deadline bounds a wait without limit too.
  if (AMSec < 0 && HasOperationDeadline()) AMSec = std::max(WaitWithinDeadline(AMSec), 1);
  if (AMSec >= 0) {
    // What has arrived is taken without a wait; only an empty socket waits.
    const int received = static_cast<int>(
        SockRecv(Binding()->Handle(), VBuffer, static_cast<std::size_t>(std::max(ALength, 0)), MSG_DONTWAIT));
    // Zero, the end of the stream, is a result too; only a socket that would block goes on to the
    // wait.
    if (received >= 0 || SocketLastError() != Id_WSAEWOULDBLOCK) return GStack()->CheckForSocketError(received);
    if (AMSec == 0 || !TransportReadable(AMSec)) return -1;
  }
  // The call names the stack handler's version because the virtual ReceiveInto would lead back
  // into ReceiveTLS.
  return TIdIOHandlerStack::ReceiveInto(VBuffer, ALength);
}

int TIdSSLIOHandlerSocketBase::TransportSend(const std::uint8_t* ABuffer, int ALength) {
  if (HasOperationDeadline()) return SendWithinDeadline(ABuffer, ALength);
  return Binding()->Send(ABuffer, ALength);
}

// Qualified for the same reason: the OpenSSL class overrides Readable and calls this method from
// it.
bool TIdSSLIOHandlerSocketBase::TransportReadable(int AMSec) { return TIdIOHandlerStack::Readable(AMSec); }

bool TIdSSLIOHandlerSocketBase::TransportWritable() {
  if (Binding() == nullptr) return false;
  pollfd fd{Binding()->Handle(), POLLOUT, 0};
  // The timeout of 0 asks for the present state without waiting. An error or hang-up reported
  // without POLLOUT counts as not writable.
  return SockPoll(&fd, 1, 0) > 0 && (fd.revents & POLLOUT) != 0;
}

// ----------------------------------------------------------- OpenSSL class

TIdSSLIOHandlerSocketOpenSSL::TIdSSLIOHandlerSocketOpenSSL(TComponent* AOwner) : TIdSSLIOHandlerSocketBase(AOwner) {}

// Gives back the one reference that PrepareContext took; a context that still holds the store
// keeps it alive.
void TIdSSLIOHandlerSocketOpenSSL::TTrustStoreFree::operator()(x509_store_st* AStore) const { X509_STORE_free(AStore); }

// TLS is taken down in the destructor's body, while this object is still whole, because the TLS
// socket uses it as transport and event sink. The connection goes before the context it was opened
// with.
TIdSSLIOHandlerSocketOpenSSL::~TIdSSLIOHandlerSocketOpenSSL() {
  // The socket is closed by the base classes' destructors, after this.
  FSSLSocket.reset();
  FSSLContext.reset();
}

const TIdIOHandlerClass& TIdSSLIOHandlerSocketOpenSSL::ClassType() {
  static const TIdIOHandlerClass kClass(u"TIdSSLIOHandlerSocketOpenSSL", &TIdSSLIOHandlerSocketBase::ClassType(),
                                        [](TComponent* AOwner) -> std::unique_ptr<TIdIOHandler> {
                                          return std::make_unique<TIdSSLIOHandlerSocketOpenSSL>(AOwner);
                                        });
  return kClass;
}

void TIdSSLIOHandlerSocketOpenSSL::SetPassThrough(bool AValue) {
  const auto use = LockUse();
  if (AValue == PassThrough()) return;
  // On a live connection OpenTLS changes the flag itself, once the handshake has succeeded.
  // Without a transport the flag is just stored and takes effect at the next connect.
  if (!AValue && HasTransport()) {
    if (FSSLContext == nullptr) throw EIdOSSLCouldNotLoadSSLLibrary(RSOSSLCouldNotLoadSSLLibrary);
    OpenTLS();
    return;
  }
  StorePassThrough(AValue);
}

void TIdSSLIOHandlerSocketOpenSSL::ConnectTransport() {
  // Cleared first, so a failed connect does not leave the previous connection's details behind.
  SetTLSDetails({});
  {
    // The TCP connect runs plain; the setting comes back also on failure.
    const bool passThrough = PassThrough();
    StorePassThrough(true);
    const ScopeExit restore([&] { StorePassThrough(passThrough); });
    TIdIOHandlerStack::ConnectTransport();
  }
  // PassThrough has its own value again here. The context is not prepared until StartSSL, so
  // SSLOptions changed in this event still count if no context exists yet.
  if (FOnBeforeConnect) FOnBeforeConnect(this);
  StartSSL();
}

void TIdSSLIOHandlerSocketOpenSSL::StartSSL() {
  const auto use = LockUse();
  try {
    PrepareContext();
  } catch (const EIdOSSLCouldNotLoadSSLLibrary&) {
    // A plain connection does without OpenSSL.
    if (!PassThrough()) throw;
  }
  if (!PassThrough()) OpenTLS();
}

// The new context is kept local until InitContext has succeeded. If that raises, FSSLContext stays
// null and a later call starts afresh.
void TIdSSLIOHandlerSocketOpenSSL::PrepareContext() {
  if (FSSLContext != nullptr) return;
  auto context = std::make_unique<TIdSSLContext>();
  context->SetParent(this);
  context->SetOptions(FxSSLOptions);
  // Whether the events are set is read here, so they have to be assigned before the context is
  // prepared.
  context->SetVerifyOn(static_cast<bool>(FOnVerifyPeer));
  context->SetStatusInfoOn(static_cast<bool>(FOnStatusInfo) || static_cast<bool>(FOnStatusInfoEx));
  // The line break keeps the two settings apart: "a" with "bc" and "ab" with "c" would otherwise
  // give the same key.
  const String trustKey = FxSSLOptions.RootCertFile() + u"\n" + FxSSLOptions.VerifyDirs();
  if (!IsPeer() && FTrustStore != nullptr && trustKey == FTrustStoreKey) context->SetTrustStore(FTrustStore.get());
  context->InitContext(IsPeer() ? TIdSSLCtxMode::sslCtxServer : TIdSSLCtxMode::sslCtxClient);
  x509_store_st* store = context->TrustStore();
  // A store that the context loaded itself is kept for the next client context. The extra
  // reference lets it outlive this context; a store that is already ours needs none.
  if (!IsPeer() && store != nullptr && store != FTrustStore.get() && X509_STORE_up_ref(store) == 1) {
    FTrustStore.reset(store);
    FTrustStoreKey = trustKey;
  }
  FSSLContext = std::move(context);
}

void TIdSSLIOHandlerSocketOpenSSL::OpenTLS() {
  if (FSSLContext == nullptr) throw EIdOSSLCouldNotLoadSSLLibrary(RSOSSLCouldNotLoadSSLLibrary);
  if (FSSLSocket == nullptr) FSSLSocket = std::make_unique<TIdSSLSocket>(static_cast<TIdSSLEventSink*>(this));
  // A ReadTimeout of 5000 also limits the handshake to 5000 ms; 0 or less gives 30000.
  const int timeout = ReadTimeout() > 0 ? ReadTimeout() : kHandshakeTimeoutDefault;
  StampedConnectTimes().HandshakeStart = ClockTicks();
  if (IsPeer()) {
    FSSLSocket->Accept(*this, *FSSLContext, timeout);
  } else {
    // The cache and origin are set before Connect, so that the handshake can offer a stored
    // session.
    FSSLSocket->SetSessionCache(&FSessions, SessionOrigin());
    FSSLSocket->Connect(*this, *FSSLContext, HostToCheck(), timeout);
  }
  StampedConnectTimes().HandshakeEnd = ClockTicks();
  SetTLSDetails(TLSDetailsOf(FSSLSocket->SSL()));
  // Reached only after a successful handshake; from here on reads and writes go through TLS.
  StorePassThrough(false);
  if (FOnStatusInfo) {
    const TIdSSLCipher cipher = FSSLSocket->Cipher();
    FOnStatusInfo(FormatEnglish(RSOSSLCipherInfo, {cipher.Name, cipher.Description, cipher.Bits, cipher.Version}));
  }
}

String TIdSSLIOHandlerSocketOpenSSL::HostToCheck() const {
  if (!URIToCheck().empty()) {
    TIdURI uri(URIToCheck());
    if (!uri.Host().empty()) return uri.Host();
  }
  return Host();
}

// The port comes from URIToCheck when that names a host, since Port may be a proxy's. With the
// host Example.test, no port in URIToCheck and Port 8080, the key starts with example.test:443.
std::string TIdSSLIOHandlerSocketOpenSSL::SessionOrigin() const {
  String port = IntToStr(Port());
  if (!URIToCheck().empty()) {
    const TIdURI uri(URIToCheck());
    if (!uri.Host().empty()) port = !uri.Port().empty() ? uri.Port() : String(u"443");
  }
  // A session was verified under the trust settings of its handshake; it
  // is offered again only under the same ones.
  const TIdSSLVerifyModeSet mode = FxSSLOptions.VerifyMode();
  const String trust = FxSSLOptions.RootCertFile() + u"\n" + FxSSLOptions.VerifyDirs() + u"\n" +
                       IntToStr(FxSSLOptions.VerifyDepth()) + u"\n" + (mode.Contains(sslvrfPeer) ? u"p" : u"-") +
                       (FOnVerifyPeer ? u"v" : u"-") + u"\n" + FxSSLOptions.CertFile();
  return StringToUtf8(LowerCaseAscii(HostToCheck()) + u":" + port + u"\n" + trust);
}

// Turns 0 as well as a negative ReadTimeout into -1, no limit.
int TIdSSLIOHandlerSocketOpenSSL::TLSReadTimeout() const { return ReadTimeout() > 0 ? ReadTimeout() : -1; }

void TIdSSLIOHandlerSocketOpenSSL::Close() {
  const auto use = LockUse();
  // The TLS connection goes first, while the socket is still open to carry its close notification.
  FSSLSocket.reset();
  // A server keeps its context, so PrepareContext returns at once for its next connection.
  if (!IsPeer()) FSSLContext.reset();
  TIdSSLIOHandlerSocketBase::Close();
}

bool TIdSSLIOHandlerSocketOpenSSL::Connected() {
  const auto use = LockUse();
  try {
    return TIdSSLIOHandlerSocketBase::Connected();
  } catch (const EIdOpenSSLError&) {
    // On a plain connection the error cannot come from this handler's TLS reads, so it is passed
    // on.
    if (PassThrough()) throw;
    // The disconnect check below closes the handler.
    MarkClosedGracefully();
  }
  // Calls the version above the stack handler's, so the check that has just failed is not run
  // again.
  return TIdIOHandlerSocket::Connected();
}

bool TIdSSLIOHandlerSocketOpenSSL::Readable(int AMSec) {
  const auto use = LockUse();
  if (PassThrough() || FSSLSocket == nullptr) return TransportReadable(AMSec);
  // Bytes on the socket may be part of a record only, or TLS's own messages
  // (session tickets): wait until a read will find something.
  const TIdDeadline deadline(AMSec);
  for (;;) {
    // Asked before the socket, because OpenSSL may already hold decrypted data that a wait on the
    // socket would not show. The loop relies on this call taking arrived bytes off the socket;
    // otherwise the wait below would return at once each time.
    if (FSSLSocket->ReadWouldNotWait()) return true;
    // One deadline covers all rounds: with AMSec 500 and 200 ms gone, the next wait is at most 300
    // ms.
    if (!TransportReadable(deadline.Infinite() ? IdTimeoutInfinite : deadline.Remaining())) {
      return false;
    }
  }
}

std::int64_t TIdSSLIOHandlerSocketOpenSSL::WriteFile(const String& AFile, bool AEnableTransferFile) {
  // A direct file transfer would put the file on the socket unencrypted, so it is allowed on a
  // plain connection only.
  return TIdSSLIOHandlerSocketBase::WriteFile(AFile, AEnableTransferFile && PassThrough());
}

int TIdSSLIOHandlerSocketOpenSSL::ReceiveTLS(std::uint8_t* VBuffer, int ALength) {
  if (FSSLSocket == nullptr) throw EIdClosedSocket(RSStatusDisconnected);
  // Set before each read, so a ReadTimeout changed in between takes effect.
  FSSLSocket->SetReadTimeout(TLSReadTimeout());
  for (;;) {
    const int result = FSSLSocket->Recv(VBuffer, ALength);
    if (result > 0) return result;
    FLastSSLError = FSSLSocket->LastError();
    FLastSSLResult = result;
    switch (FLastSSLError) {
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE:
        // Wanting more is no failure in itself: without a timeout the read is tried again.
        if (FSSLSocket->TimedOut()) throw EIdReadTimeout(RSReadTimeout);
        continue;
      case SSL_ERROR_ZERO_RETURN: return 0;
      default:
        // A read ended by Interrupt (which shuts the socket down) finds the
        // stream cut off: that is the close asked for, not an attack.
        if (ClosedGracefully()) return 0;
        // A failure that OpenSSL reports as 0 (the stream ended inside a
        // record) is no close: it must reach FilterIOError.
        return result < 0 ? result : -1;
    }
  }
}

// Repeats Send until all bytes are taken. Of 10 bytes with 4 accepted, the next call starts 4
// further on with 6 left. An ALength of 0 returns 0 without touching the connection.
int TIdSSLIOHandlerSocketOpenSSL::SendTLS(const TIdOctets& ABuffer, int AOffset, int ALength) {
  if (FSSLSocket == nullptr) throw EIdClosedSocket(RSStatusDisconnected);
  int total = 0;
  while (total < ALength) {
    const int result = FSSLSocket->Send(ABuffer.data() + AOffset + total, ALength - total);
    if (result > 0) {
      total += result;
      continue;
    }
    FLastSSLError = FSSLSocket->LastError();
    FLastSSLResult = result;
    switch (FLastSSLError) {
      case SSL_ERROR_WANT_READ:
      // The total is unchanged, so the retry passes the same bytes, as OpenSSL requires after an
      // unfinished write.
      case SSL_ERROR_WANT_WRITE: continue;
      case SSL_ERROR_ZERO_RETURN: return total;
      default: return result < 0 ? result : -1;
    }
  }
  return total;
}

// Under TLS the stored category and result decide, not AResult, because ReceiveTLS may have turned
// a result of 0 into -1.
int TIdSSLIOHandlerSocketOpenSSL::FilterIOError(int AResult) {
  if (PassThrough()) return TIdSSLIOHandlerSocketBase::FilterIOError(AResult);
  switch (FLastSSLError) {
    case SSL_ERROR_NONE: return 0;
    case SSL_ERROR_SYSCALL:
      // OpenSSL's own reason goes first, while its queue still holds it.
      if (ERR_peek_error() != 0) RaiseSSLErrorCode(FLastSSLError, FLastSSLResult, String());
      return TIdSSLIOHandlerSocketBase::FilterIOError(FLastSSLResult);
    default: RaiseSSLErrorCode(FLastSSLError, FLastSSLResult, String());
  }
}

void TIdSSLIOHandlerSocketOpenSSL::RaiseIOError(int ACode) {
  if (PassThrough()) TIdSSLIOHandlerSocketBase::RaiseIOError(ACode);
  // A lost connection is raised as a socket error by its code; other failures use the stored TLS
  // category.
  if (IsConnectionLoss(ACode)) GStack()->RaiseSocketError(ACode);
  RaiseSSLErrorCode(FLastSSLError, FLastSSLResult, String());
}

std::unique_ptr<TIdSSLIOHandlerSocketBase> TIdSSLIOHandlerSocketOpenSSL::Clone() {
  auto clone = std::make_unique<TIdSSLIOHandlerSocketOpenSSL>();
  clone->SSLOptions() = FxSSLOptions;
  if (FOnStatusInfo) {
    // The clone's events look up this handler's event at call time, so one replaced later is
    // followed and one cleared later is skipped. An event that is unset now is not connected at
    // all.
    clone->SetOnStatusInfo([this](const String& AMsg) {
      if (FOnStatusInfo) FOnStatusInfo(AMsg);
    });
  }
  if (FOnStatusInfoEx) {
    clone->SetOnStatusInfoEx([this](TIdSSLIOHandlerSocketOpenSSL* ASender, ssl_st* ASSL, int AWhere, int ARet,
                                    const String& AType, const String& AMsg) {
      if (FOnStatusInfoEx) FOnStatusInfoEx(ASender, ASSL, AWhere, ARet, AType, AMsg);
    });
  }
  if (FOnGetPassword || FOnGetPasswordEx) {
    // Both password events go through the clone's extended one; DoGetPassword then picks, and
    // passes this handler as the sender instead of the clone.
    clone->SetOnGetPasswordEx([this](TIdSSLIOHandlerSocketOpenSSL* /*ASender*/, String& VPassword, bool AIsWrite) {
      DoGetPassword(VPassword, AIsWrite);
    });
  }
  if (FOnVerifyPeer) {
    clone->SetOnVerifyPeer([this](TIdX509* ACertificate, bool AOk, int AError, int ADepth) {
      // If the event has been cleared since, OpenSSL's own finding stands.
      return FOnVerifyPeer ? FOnVerifyPeer(ACertificate, AOk, AError, ADepth) : AOk;
    });
  }
  return clone;
}

void TIdSSLIOHandlerSocketOpenSSL::DoStatusInfo(ssl_st* ASSL, int AWhere, int ARet) {
  if (FOnStatusInfo) FOnStatusInfo(FormatEnglish(RSOSSLStatusString, {SSLStateText(ASSL)}));
  if (FOnStatusInfoEx) {
    String type;
    String message;
    SSLStatusTexts(ASSL, AWhere, ARet, type, message);
    FOnStatusInfoEx(this, ASSL, AWhere, ARet, type, message);
  }
}

// The extended event takes precedence and the simple one is then not called. With neither set,
// VPassword stays as it came.
void TIdSSLIOHandlerSocketOpenSSL::DoGetPassword(String& VPassword, bool AIsWrite) {
  if (FOnGetPasswordEx) {
    FOnGetPasswordEx(this, VPassword, AIsWrite);
  } else if (FOnGetPassword) {
    FOnGetPassword(VPassword);
  }
}

bool TIdSSLIOHandlerSocketOpenSSL::DoVerifyPeer(TIdX509& ACertificate, bool AOk, int AError, int ADepth) {
  // The event's answer replaces OpenSSL's finding in both directions: it can refuse a certificate
  // with AOk true and accept one with AOk false.
  return FOnVerifyPeer ? FOnVerifyPeer(&ACertificate, AOk, AError, ADepth) : AOk;
}

}  // namespace vextor
