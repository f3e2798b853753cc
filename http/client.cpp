#include "http/client.h"

#include <algorithm>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "http/body_text.h"
#include "http/compressor.h"
#include "http/cookie_manager.h"
#include "http/proxy.h"
#include "http/redirect.h"
#include "http/response_decoder.h"
#include "http/response_reader.h"
#include "net/tls_io_handler.h"
#include "platform/clock.h"
#include "platform/scope_exit.h"
#include "text/buffer.h"
#include "text/id_encodings.h"
#include "text/utils.h"

namespace vextor {

namespace {

constexpr StringView kAuthorization = u"Authorization";

String VersionText(TIdHTTPProtocolVersion AVersion) {
  return AVersion == TIdHTTPProtocolVersion::pv1_1 ? u"1.1" : u"1.0";
}

bool HasLineBreak(StringView AText) { return AText.find_first_of(u"\r\n") != StringView::npos; }

StringView TrimLeadingBlanks(StringView AText) {
  while (!AText.empty() && IsBlankOrTab(AText.front())) AText.remove_prefix(1);
  return AText;
}

[[noreturn]] void RaiseLineBreak(StringView AName) {
  EIdHTTPInvalidHeaderValue::Toss(FormatEnglish(RSHTTPHeaderValueLineBreak, {String(AName)}));
}

// Refuses a value of the caller that would end its line early: the method,
// then the header texts in the order they are written.
void CheckLineBreaks(const TIdHTTPRequest& ARequest) {
  if (HasLineBreak(ARequest.Method())) RaiseLineBreak(u"method");
  const String name = ARequest.HeaderWithLineBreak();
  if (!name.empty()) RaiseLineBreak(name);
}

// Refuses credentials with a line break (from a URL's user information,
// the caller or the program's answer to a challenge) before anything is
// sent: a scheme may write them into its header as they are. The proxy's
// count only where there is a proxy to send them to.
void CheckCredentialLineBreaks(const TIdHTTPRequest& ARequest, const TIdProxyConnectionInfo& AProxy) {
  if (HasLineBreak(ARequest.Username()) || HasLineBreak(ARequest.Password())) RaiseLineBreak(u"Authorization");
  if (!AProxy.ProxyServer().empty() && (HasLineBreak(AProxy.ProxyUsername()) || HasLineBreak(AProxy.ProxyPassword()))) {
    RaiseLineBreak(u"Proxy-Authorization");
  }
}

// The connection headers for the connection type.
void AdjustConnectionHeaders(TIdHTTPRequest& ARequest, TIdHTTPConnectionType AType, TIdHTTPProtocolVersion AVersion) {
  const bool keepAliveByHeader = AVersion == TIdHTTPProtocolVersion::pv1_0 && ARequest.Connection().empty();
  switch (AType) {
    case TIdHTTPConnectionType::ctNormal:
      if (keepAliveByHeader) ARequest.SetConnection(u"keep-alive");
      break;
    case TIdHTTPConnectionType::ctSSL:
    case TIdHTTPConnectionType::ctSSLProxy: ARequest.SetConnection(String()); break;
    case TIdHTTPConnectionType::ctProxy:
      if (keepAliveByHeader) ARequest.SetProxyConnection(u"keep-alive");
      break;
  }
}

// Each token is added once (a case-sensitive substring test, as the value
// may already hold it from an earlier request).
void AddAcceptEncodings(TIdHTTPRequest& ARequest, bool ACompressorReady) {
  String value = ARequest.AcceptEncoding();
  const auto add = [&value](StringView AToken) {
    if (value.find(AToken) != String::npos) return;
    if (!value.empty()) value += u", ";
    value += AToken;
  };
  if (ACompressorReady) {
    add(u"deflate");
    add(u"gzip");
  }
  add(u"identity");
  ARequest.SetAcceptEncoding(value);
}

// The scheme, host and port of ALocation, and nothing else of it.
TIdURI OriginOf(const TIdURI& ALocation) {
  TIdURI origin;
  origin.SetProtocol(ALocation.Protocol());
  origin.SetHost(ALocation.Host());
  origin.SetPort(ALocation.Port());
  return origin;
}

// The scheme, host and port of ALocation as one text, for comparing
// ignoring case.
String OriginKey(const TIdURI& ALocation) {
  return ALocation.Protocol() + u"://" + ALocation.Host() + u":" + ALocation.Port();
}

String ProxyKey(TIdProxyConnectionInfo& AProxy) { return AProxy.ProxyServer() + u":" + IntToStr(AProxy.ProxyPort()); }

// Socket errors that mean the peer reset or aborted the connection.
bool IsResetError(int AError) {
  return AError == Id_WSAECONNRESET || AError == Id_WSAECONNABORTED || AError == Id_WSAESHUTDOWN;
}

// Whether the body ASource (may be null) can be sent again from its first
// byte.
bool Rewindable(TStream* ASource) {
  if (ASource == nullptr) return true;
  try {
    return ASource->Seek(0, TSeekOrigin::soBeginning) == 0;
  } catch (...) {
    return false;
  }
}

bool Ignored(int ACode, const TIdHTTPIgnoreCodes& AIgnoreCodes) {
  return std::find(AIgnoreCodes.begin(), AIgnoreCodes.end(), ACode) != AIgnoreCodes.end();
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and settings

TIdCustomHTTP::TIdCustomHTTP(TComponent* AOwner)
    : TIdTCPClientCustom(AOwner), FProxyParameters(std::make_unique<TIdProxyConnectionInfo>()) {
  FHTTPProto = MakeProtocol();
  FProxyParameters->Clear();
}

TIdCustomHTTP::~TIdCustomHTTP() {
  // Freed in this order; the connection itself closes in the base class.
  FHTTPProto.reset();
  FProxyParameters.reset();
  FOwnedCookieManager.reset();
}

std::unique_ptr<TIdHTTPProtocol> TIdCustomHTTP::MakeProtocol() {
  return std::make_unique<TIdHTTPProtocol>(*this, this);
}

void TIdCustomHTTP::SetCookieManager(TIdCookieManager* AValue) {
  if (AValue == FCookieManager) return;
  if (FOwnedCookieManager != nullptr) {
    FCookieManager = nullptr;
    FOwnedCookieManager.reset();
  } else if (FCookieManager != nullptr) {
    RemoveFreeNotification(FCookieManager);
  }
  FCookieManager = AValue;
  if (AValue != nullptr) FreeNotification(AValue);
}

void TIdCustomHTTP::SetCompressor(TIdZLibCompressorBase* AValue) {
  if (AValue == FCompressor) return;
  if (FCompressor != nullptr) RemoveFreeNotification(FCompressor);
  FCompressor = AValue;
  if (AValue != nullptr) FreeNotification(AValue);
}

void TIdCustomHTTP::SetAuthenticationManager(TIdAuthenticationManager* AValue) {
  if (AValue == FAuthenticationManager) return;
  if (FAuthenticationManager != nullptr) RemoveFreeNotification(FAuthenticationManager);
  FAuthenticationManager = AValue;
  if (AValue != nullptr) FreeNotification(AValue);
}

void TIdCustomHTTP::Notification(TComponent* AComponent, TOperation AOperation) {
  TIdTCPClientCustom::Notification(AComponent, AOperation);
  if (AOperation != TOperation::opRemove) return;
  if (AComponent == FCookieManager && FOwnedCookieManager == nullptr) FCookieManager = nullptr;
  if (AComponent == FCompressor) FCompressor = nullptr;
  if (AComponent == FAuthenticationManager) FAuthenticationManager = nullptr;
}

void TIdCustomHTTP::NotifyDisconnected() {
  TIdTCPClientCustom::NotifyDisconnected();
  if (FHTTPProto == nullptr || FProxyParameters == nullptr) return;
  TIdHTTPRequest& request = Request();
  const String url = !FURI.Protocol().empty() && !FURI.Host().empty() ? FURI.URI() : String();
  FinishAuthentications(request.AuthorizationParty().Authentication, FProxyParameters->Authentication(),
                        FAuthenticationManager, url);
  if (request.Authentication() == nullptr) FBound.Scheme = nullptr;
}

// ---------------------------------------------------------------------------
// Operations

void TIdCustomHTTP::Get(const String& AURL, TStream& AResponseContent) { Get(AURL, AResponseContent, {}); }

String TIdCustomHTTP::Get(const String& AURL) { return Get(AURL, TIdHTTPIgnoreCodes{}); }

void TIdCustomHTTP::Get(const String& AURL, TStream& AResponseContent, const TIdHTTPIgnoreCodes& AIgnoreCodes) {
  RunRequest(u"GET", AURL, nullptr, &AResponseContent, AIgnoreCodes);
}

String TIdCustomHTTP::Get(const String& AURL, const TIdHTTPIgnoreCodes& AIgnoreCodes) {
  TMemoryStream content;
  Get(AURL, content, AIgnoreCodes);
  return BodyTextOf(content);
}

void TIdCustomHTTP::Head(const String& AURL) { RunRequest(u"HEAD", AURL, nullptr, nullptr, {}); }

void TIdCustomHTTP::Delete(const String& AURL) { RunRequest(u"DELETE", AURL, nullptr, nullptr, {}); }

void TIdCustomHTTP::Options(const String& AURL) { RunRequest(u"OPTIONS", AURL, nullptr, nullptr, {}); }

void TIdCustomHTTP::Trace(const String& AURL, TStream& AResponseContent) {
  RunRequest(u"TRACE", AURL, nullptr, &AResponseContent, {});
}

String TIdCustomHTTP::Trace(const String& AURL) {
  TMemoryStream content;
  Trace(AURL, content);
  return BodyTextOf(content);
}

void TIdCustomHTTP::Post(const String& AURL, TStream& ASource, TStream& AResponseContent) {
  DoPost(AURL, ASource, &AResponseContent);
}

String TIdCustomHTTP::Post(const String& AURL, TStream& ASource) {
  TMemoryStream content;
  Post(AURL, ASource, content);
  return BodyTextOf(content);
}

void TIdCustomHTTP::Post(const String& AURL, const String& ASourceFile, TStream& AResponseContent) {
  TFileStream source(ASourceFile, fmOpenRead);
  Post(AURL, source, AResponseContent);
}

String TIdCustomHTTP::Post(const String& AURL, const String& ASourceFile) {
  TFileStream source(ASourceFile, fmOpenRead);
  return Post(AURL, source);
}

void TIdCustomHTTP::Post(const String& AURL, const TStrings& ASource, TStream& AResponseContent,
                         TEncoding* AByteEncoding) {
  if (Request().ContentType().empty() || IsHtmlContent(Request())) {
    Request().SetContentType(u"application/x-www-form-urlencoded");
  }
  const String form = FormEncode(ASource, FOptions.Contains(TIdHTTPOption::hoForceEncodeParams), AByteEncoding);
  const TIdOctets bytes = (AByteEncoding != nullptr ? AByteEncoding : GetUTF8Encoding())->GetBytes(form);
  TMemoryStream source;
  if (!bytes.empty()) source.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  source.SetPosition(0);
  Post(AURL, source, AResponseContent);
}

String TIdCustomHTTP::Post(const String& AURL, const TStrings& ASource, TEncoding* AByteEncoding) {
  TMemoryStream content;
  Post(AURL, ASource, content, AByteEncoding);
  return BodyTextOf(content);
}

void TIdCustomHTTP::Post(const String& AURL, TIdMultiPartFormDataStream& ASource, TStream& AResponseContent) {
  Request().SetContentType(ASource.RequestContentType());
  Post(AURL, static_cast<TStream&>(ASource), AResponseContent);
}

String TIdCustomHTTP::Post(const String& AURL, TIdMultiPartFormDataStream& ASource) {
  TMemoryStream content;
  Post(AURL, ASource, content);
  return BodyTextOf(content);
}

void TIdCustomHTTP::Put(const String& AURL, TStream& ASource, TStream& AResponseContent) {
  RunRequest(u"PUT", AURL, &ASource, &AResponseContent, {});
}

String TIdCustomHTTP::Put(const String& AURL, TStream& ASource) {
  TMemoryStream content;
  Put(AURL, ASource, content);
  return BodyTextOf(content);
}

void TIdCustomHTTP::DoPost(const String& AURL, TStream& ASource, TStream* AResponseContent) {
  const TIdHTTPProtocolVersion saved = FProtocolVersion;
  const ScopeExit restore([this, saved] { FProtocolVersion = saved; });
  if (!FOptions.Contains(TIdHTTPOption::hoKeepOrigProtocol)) {
    if (Connected()) Disconnect();
    FProtocolVersion = TIdHTTPProtocolVersion::pv1_0;
  }
  RunRequest(u"POST", AURL, &ASource, AResponseContent, {});
}

String TIdCustomHTTP::BodyTextOf(TMemoryStream& AStream) { return TakeBodyText(Response(), AStream); }

// ---------------------------------------------------------------------------
// The driver

void TIdCustomHTTP::BeginOperation(const String& AMethod, const String& AURL, TStream* ASource,
                                   TStream* AResponseContent) {
  TIdHTTPRequest& request = Request();
  TIdHTTPResponse& response = Response();
  FOperation = TIdHTTPOperation::Start(request, response, ASource, AResponseContent);
  FExchange.Begin(FProxyParameters->ProxyServer(), FProxyParameters->ProxyPort());
  // Until its first status line arrives, the operation has no answer: the
  // last operation's is not shown as this one's.
  response.Clear();
  response.RawHeaders().Clear();
  response.MetaHTTPEquiv().Clear();
  response.SetResponseText(String());
  request.SetURL(AURL);
  request.SetMethod(AMethod);
}

void TIdCustomHTTP::RunRequest(const String& AMethod, const String& AURL, TStream* ASource, TStream* AResponseContent,
                               const TIdHTTPIgnoreCodes& AIgnoreCodes) {
  TIdHTTPRequest& request = Request();
  TIdHTTPResponse& response = Response();
  BeginOperation(AMethod, AURL, ASource, AResponseContent);
  // The streams belong to the caller and may die after the operation; the
  // body fields are the caller's settings again.
  const ScopeExit finish([&] {
    FOperation.Finish(request, response);
    FExchange.EndRequest();
  });
  // One deadline for everything below, on the process clock.
  const bool limited = FRequestTimeout > 0;
  if (limited) SetOperationDeadline(ClockTicks() + FRequestTimeout, FRequestTimeout);
  const ScopeExit endDeadline([this, limited] {
    if (limited) ClearOperationDeadline();
  });

  try {
    for (bool done = false; !done;) {
      FExchange.BeginRequest();
      PrepareTarget(request);
      if (auto* tls = dynamic_cast<TIdSSLIOHandlerSocketBase*>(IOHandler())) tls->SetURIToCheck(FURI.URI());
      SendAndReadHead(request, response);
      FExchange.NoteAnswer(IOHandler(), response.ResponseText(), response.RawHeaders().Values(u"Location"));
      const TIdHTTPNextStep step = ProcessResponse(*FHTTPProto, FOperation.Content, AIgnoreCodes);
      FConnectionRecord.KeepAlive = response.KeepAlive();
      FExchange.EndRequest();
      switch (step) {
        case TIdHTTPNextStep::nsDone: done = true; break;
        case TIdHTTPNextStep::nsRedirect: FOperation.FollowRedirect(); break;
        case TIdHTTPNextStep::nsAuthRetry:
          // The challenged request again, which after a redirect is the
          // redirect's target: the answer is prepared for its challenge
          // (a Digest answer covers its own request target, and going back
          // through the redirect would spend it on the wrong URL).
          request.SetURL(FURI.URI());
          break;
      }
    }
  } catch (const EIdHTTPProtocolException&) {
    // The error's body was read whole: the connection is in step.
    FConnectionRecord.KeepAlive = response.KeepAlive();
    if (!FConnectionRecord.KeepAlive) Disconnect();
    throw;
  } catch (...) {
    // Anything else may leave part of an exchange on the connection.
    if (limited) ClearOperationDeadline();
    try {
      Disconnect();
    } catch (...) {}
    throw;
  }
  if (!FConnectionRecord.KeepAlive) Disconnect();
}

void TIdCustomHTTP::ReadResponseHeaders(TIdHTTPProtocol& AProtocol) {
  TIdHTTPResponse& response = AProtocol.Response();
  ReadResponseHead(
      *this, response, FMaxHeaderLines, [&] { CollectCookies(AProtocol.Request(), response); },
      [this] { FConnectionRecord.ResponseSeen = true; });
}

void TIdCustomHTTP::SendAndReadHead(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse) {
  for (bool retried = false;; retried = true) {
    // What the decoder takes from here on is this attempt's answer.
    AResponse.Decoder().Reset(TIdResponseLimits());
    try {
      ConnectAndSend(ARequest, AResponse);
      ReadResponseHeaders(*FHTTPProto);
      return;
    } catch (const EIdConnClosedGracefully&) {
      if (!RetryOnNewConnection(RetryFacts(ARequest, TIdExchangeFailure::efClose, retried))) throw;
    } catch (const EIdSocketError& e) {
      const TIdExchangeFailure failure =
          IsResetError(e.LastError()) ? TIdExchangeFailure::efReset : TIdExchangeFailure::efOther;
      if (!RetryOnNewConnection(RetryFacts(ARequest, failure, retried))) throw;
    }
    // The kept connection was closed by the server as the request went out
    // (RFC 9112 section 9.3.1): once more on a new one.
    try {
      Disconnect();
    } catch (...) {}
  }
}

TIdRetryFacts TIdCustomHTTP::RetryFacts(const TIdHTTPRequest& ARequest, TIdExchangeFailure AFailure, bool ARetried) {
  TIdRetryFacts facts;
  facts.Reused = FConnectionRecord.Reused;
  facts.AlreadyRetried = ARetried;
  facts.RequestWritten = FConnectionRecord.RequestWritten;
  // Bytes of the answer may have been taken without a whole line, or sit
  // in the input buffer.
  facts.ResponseSeen = FConnectionRecord.ResponseSeen || Response().Decoder().BytesTaken() > 0 ||
                       (IOHandler() != nullptr && !IOHandler()->InputBufferIsEmpty());
  facts.Method = ARequest.Method();
  facts.MethodOverride = ARequest.MethodOverride();
  facts.BodyRewindable = Rewindable(ARequest.Source());
  facts.Failure = AFailure;
  return facts;
}

TIdHTTPNextStep TIdCustomHTTP::ProcessResponse(TIdHTTPProtocol& AProtocol, TStream* AContent,
                                               const TIdHTTPIgnoreCodes& AIgnoreCodes) {
  TIdHTTPRequest& request = AProtocol.Request();
  TIdHTTPResponse& response = AProtocol.Response();

  if (FOnHeadersAvailable) {
    bool proceed = true;
    FOnHeadersAvailable(this, response.RawHeaders(), proceed);
    if (!proceed) {
      response.SetKeepAlive(false);
      return TIdHTTPNextStep::nsDone;
    }
  }

  const int code = response.ResponseCode();
  if (code / 100 == 3 && code != 304) return ProcessRedirect(AProtocol, AIgnoreCodes);
  if (code / 100 == 2) {
    ReadBody(*this, request, response, IsHead(request) || code == 204 ? nullptr : AContent);
    return TIdHTTPNextStep::nsDone;
  }
  if (code == 401 || code == 407) return ProcessChallenge(AProtocol, AContent, AIgnoreCodes);
  RaiseProtocolError(AProtocol, AIgnoreCodes);
  return TIdHTTPNextStep::nsDone;
}

TIdHTTPNextStep TIdCustomHTTP::ProcessRedirect(TIdHTTPProtocol& AProtocol, const TIdHTTPIgnoreCodes& AIgnoreCodes) {
  TIdHTTPRequest& request = AProtocol.Request();
  TIdHTTPResponse& response = AProtocol.Response();
  const int code = response.ResponseCode();
  if (response.Location().empty()) {
    RaiseProtocolError(AProtocol, AIgnoreCodes);
    return TIdHTTPNextStep::nsDone;
  }
  ++FOperation.RedirectCount;
  String location = response.Location();
  // A tunnel's CONNECT is sent again as it was; only the request of the
  // operation moves to the target.
  const bool tunnel = &AProtocol != FHTTPProto.get();
  const String requestMethod = request.Method();
  String method = tunnel ? requestMethod : RedirectMethod(code, requestMethod);
  if (!AllowRedirect(location, method, FOperation.RedirectCount)) {
    RaiseProtocolError(AProtocol, AIgnoreCodes);
    return TIdHTTPNextStep::nsDone;
  }
  TIdHTTPNextStep result = TIdHTTPNextStep::nsDone;
  if (tunnel && FHandleRedirects && FOperation.RedirectCount < FRedirectMax) {
    result = TIdHTTPNextStep::nsRedirect;
  } else if (FHandleRedirects && FOperation.RedirectCount < FRedirectMax) {
    const String target = ResolveReference(FURI, EscapeLocation(location));
    const TIdURI next(target);
    // Only an http or https URL with a host is followed (RFC 9110
    // section 4.2): any other target ends as a refused redirect does.
    if (!IsHTTPScheme(next.Protocol()) || next.Host().empty()) {
      response.SetLocation(location);
      RaiseProtocolError(AProtocol, AIgnoreCodes);
      return TIdHTTPNextStep::nsDone;
    }
    TIdURI merged = FURI;
    MergeLocation(merged, next);
    if (!SameOrigin(FURI, merged)) DropServerCredentials(request);
    request.SetURL(target);
    request.SetMethod(method);
    request.SetMethodOverride(String());
    // The body goes only with the method it was sent with (RFC 9110
    // section 15.4), and the fields that describe it go with it.
    if (!TextEquals(method, requestMethod)) {
      request.SetSource(nullptr);
      request.SetContentType(String());
      request.SetContentEncoding(String());
      request.SetContentLanguage(String());
    }
    result = TIdHTTPNextStep::nsRedirect;
  } else {
    response.SetLocation(location);
  }
  if (Connected()) ReadBody(*this, request, response, nullptr);
  return result;
}

TIdHTTPNextStep TIdCustomHTTP::ProcessChallenge(TIdHTTPProtocol& AProtocol, TStream* AContent,
                                                const TIdHTTPIgnoreCodes& AIgnoreCodes) {
  TIdHTTPRequest& request = AProtocol.Request();
  TIdHTTPResponse& response = AProtocol.Response();
  const int code = response.ResponseCode();
  const bool server = code == 401;
  const int retries = server ? FOperation.AuthRetries : FOperation.AuthProxyRetries;
  if (retries >= FMaxAuthRetries ||
      !(server ? AuthorizeServer(request, response) : AuthorizeProxy(request, response))) {
    TIdAuthentication* auth = server ? request.Authentication() : FProxyParameters->Authentication();
    if (auth != nullptr) auth->Reset();
    RaiseProtocolError(AProtocol, AIgnoreCodes);
    return TIdHTTPNextStep::nsDone;
  }
  if (FOptions.Contains(TIdHTTPOption::hoInProcessAuth)) {
    ReadBody(*this, request, response, nullptr);
    return TIdHTTPNextStep::nsAuthRetry;
  }
  ReadBody(*this, request, response, IsHead(request) ? nullptr : AContent);
  return TIdHTTPNextStep::nsDone;
}

void TIdCustomHTTP::RaiseProtocolError(TIdHTTPProtocol& AProtocol, const TIdHTTPIgnoreCodes& AIgnoreCodes) {
  TIdHTTPResponse& response = AProtocol.Response();
  TMemoryStream body;
  ReadBody(*this, AProtocol.Request(), response, &body);
  const int code = response.ResponseCode();
  if (Ignored(code, AIgnoreCodes)) return;
  String text = TakeBodyText(response, body);
  throw EIdHTTPProtocolException(code, response.ResponseText(), std::move(text));
}

void TIdCustomHTTP::DropServerCredentials(TIdHTTPRequest& ARequest) {
  ARequest.SetAuthentication(nullptr);
  ARequest.SetUsername(String());
  ARequest.SetPassword(String());
  ARequest.SetBasicAuthentication(false);
  FURI.SetUsername(String());
  FURI.SetPassword(String());
  FOperation.CredentialsDropped = true;
  FBound = TBoundCredentials();
}

void TIdCustomHTTP::BindUserCredentials(const TIdHTTPRequest& ARequest, const String& ACallerUsername,
                                        const String& ACallerPassword, bool ACallerBasic) {
  if (!FBound.User) {
    FBound.CallerUsername = ACallerUsername;
    FBound.CallerPassword = ACallerPassword;
    FBound.CallerBasic = ACallerBasic;
    FBound.User = true;
  }
  FBound.Username = ARequest.Username();
  FBound.Password = ARequest.Password();
  FBound.Basic = ARequest.BasicAuthentication();
  FBound.Origin = OriginOf(FURI);
}

void TIdCustomHTTP::BindScheme(const TIdHTTPRequest& ARequest) {
  if (ARequest.Authentication() == nullptr) return;
  FBound.Scheme = ARequest.Authentication();
  FBound.Origin = OriginOf(FURI);
}

void TIdCustomHTTP::ReleaseCredentialsForOtherOrigin(TIdHTTPRequest& ARequest) {
  if (!FBound.User && FBound.Scheme == nullptr) return;
  if (SameOrigin(FBound.Origin, FURI)) return;
  if (FBound.User) {
    // A value the caller has set since is the caller's.
    if (ARequest.Username() == FBound.Username) ARequest.SetUsername(FBound.CallerUsername);
    if (ARequest.Password() == FBound.Password) ARequest.SetPassword(FBound.CallerPassword);
    if (ARequest.BasicAuthentication() == FBound.Basic) ARequest.SetBasicAuthentication(FBound.CallerBasic);
  }
  // A scheme object holds the credentials and the challenge of its origin.
  if (FBound.Scheme != nullptr && ARequest.Authentication() == FBound.Scheme) ARequest.SetAuthentication(nullptr);
  FBound = TBoundCredentials();
}

bool TIdCustomHTTP::AllowRedirect(String& VLocation, String& VMethod, int& VRedirectCount) {
  bool handled = FHandleRedirects;
  if (FOnRedirect) FOnRedirect(this, VLocation, VRedirectCount, handled, VMethod);
  return handled;
}

bool TIdCustomHTTP::AuthorizeServer(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse) {
  const String callerUsername = ARequest.Username();
  const String callerPassword = ARequest.Password();
  const bool callerBasic = ARequest.BasicAuthentication();
  // The scheme object that took the challenge, and credentials the program
  // gave for it, belong to the origin that asked.
  const ScopeExit bind([&] {
    if (&ARequest != &Request()) return;
    BindScheme(ARequest);
    if (ARequest.Username() != callerUsername || ARequest.Password() != callerPassword ||
        ARequest.BasicAuthentication() != callerBasic) {
      BindUserCredentials(ARequest, callerUsername, callerPassword, callerBasic);
    }
  });
  return ::vextor::AuthorizeServer(this, ARequest.AuthorizationParty(), AResponse.WWWAuthenticate(),
                                   FOnSelectAuthorization, FOnAuthorization, FOperation.AuthRetries);
}

bool TIdCustomHTTP::AuthorizeProxy(TIdHTTPRequest& /*ARequest*/, TIdHTTPResponse& AResponse) {
  return ::vextor::AuthorizeProxy(this, FProxyParameters->AuthorizationParty(), AResponse.ProxyAuthenticate(),
                                  FOnSelectProxyAuthorization, FOnProxyAuthorization, FOperation.AuthProxyRetries);
}

// ---------------------------------------------------------------------------
// Composing and sending

void TIdCustomHTTP::PrepareTarget(TIdHTTPRequest& ARequest) {
  const String scheme = ReferenceScheme(ARequest.URL());
  if (!scheme.empty() && !IsHTTPScheme(scheme)) EIdUnknownProtocol::Toss(RSUnknownProtocol);
  if (scheme.empty() || !StringView(ARequest.URL()).substr(scheme.size() + 1).starts_with(u"//")) {
    // A relative reference resolves against the current location (RFC
    // 3986 section 5.2); without one there is no port to go to.
    if (FURI.Protocol().empty()) EIdUnknownProtocol::Toss(RSUnknownProtocol);
    ARequest.SetURL(ResolveReference(FURI, ARequest.URL()));
    // "https:x" from an "http" location names no host.
    if (ARequest.URL().find(u"://") == String::npos) throw EIdHostRequired(String());
  }
  TIdURI newURL(ARequest.URL());
  PrepareAuthority(newURL);
  MergeLocation(FURI, newURL);
  ReleaseCredentialsForOtherOrigin(ARequest);
  if (!newURL.Username().empty()) {
    const String callerUsername = ARequest.Username();
    const String callerPassword = ARequest.Password();
    ARequest.SetUsername(newURL.Username());
    ARequest.SetPassword(newURL.Password());
    BindUserCredentials(ARequest, callerUsername, callerPassword, ARequest.BasicAuthentication());
  }
  FURI.SetUsername(ARequest.Username());
  FURI.SetPassword(ARequest.Password());

  ARequest.SetURL(FURI.GetPathAndParams());
  if ((TextEquals(ARequest.Method(), u"OPTIONS") || TextEquals(ARequest.MethodOverride(), u"OPTIONS")) &&
      newURL.Document() == u"*") {
    ARequest.SetURL(u"*");
  }
  ARequest.SetIPVersion(FURI.IPVersion());

  const bool needs11 = MethodRequiresHTTP11(ARequest.Method()) || MethodRequiresHTTP11(ARequest.MethodOverride());
  if (needs11 && FProtocolVersion != TIdHTTPProtocolVersion::pv1_1) EIdException::Toss(RSHTTPMethodRequiresVersion);

  ARequest.SetContentLength(ARequest.Source() != nullptr ? ARequest.Source()->Size() : -1);
  ARequest.SetHost(HostHeaderValue(FURI));
}

void TIdCustomHTTP::SetProxyEnvironment(const TIdProxyEnvironment& AValue) {
  FProxyEnvironment = std::make_unique<TIdProxyEnvironment>(AValue);
}

void TIdCustomHTTP::ApplyProxyEnvironment() {
  if (FProxyEnvironment == nullptr) return;
  const TIdProxyChoice proxy =
      ProxyForRequest(*FProxyEnvironment, FURI.Protocol(), FURI.Host(), TrimStrToIntDef(FURI.Port(), 80));
  FProxyParameters->SetProxyServer(proxy.Server);
  FProxyParameters->SetProxyPort(proxy.Port);
  // Credentials go only to the proxy whose URL carries them.
  FProxyParameters->SetProxyUsername(proxy.Username);
  FProxyParameters->SetProxyPassword(proxy.Password);
  FProxyParameters->SetBasicAuthentication(!proxy.Username.empty());
}

TIdHTTPConnectionType TIdCustomHTTP::SelectEndpoint() {
  ApplyProxyEnvironment();
  auto* tls = dynamic_cast<TIdSSLIOHandlerSocketBase*>(IOHandler());
  const auto setPassThrough = [tls](bool AValue) {
    if (tls != nullptr && tls->PassThrough() != AValue) tls->SetPassThrough(AValue);
  };
  const bool https = TextEquals(FURI.Protocol(), u"HTTPS");
  String host;
  int port = 0;
  TIdHTTPConnectionType type;
  if (FProxyParameters->ProxyServer().empty()) {
    TIdSocketHandle* binding = Socket() != nullptr ? Socket()->Binding() : nullptr;
    // A name reached over every address may have either family.
    const bool anyFamily = ConnectEveryAddress() && !IsIP(FURI.Host()) && CanonicalIPv6Text(FURI.Host()).empty();
    if (binding != nullptr && !anyFamily && binding->IPVersion() != FURI.IPVersion() && Connected()) Disconnect();
    host = FURI.Host();
    port = TrimStrToIntDef(FURI.Port(), 80);
    if ((!TextEquals(Host(), host) || Port() != port) && Connected()) Disconnect();
    // A tunnel through a proxy no longer in use is of no use either.
    if (!FConnectionRecord.TunnelOrigin.empty() && Connected()) Disconnect();
    if (https) {
      if (tls == nullptr) EIdIOHandlerPropInvalid::Toss(RSIOHandlerPropInvalid);
      setPassThrough(false);
      type = TIdHTTPConnectionType::ctSSL;
    } else {
      setPassThrough(true);
      type = TIdHTTPConnectionType::ctNormal;
    }
  } else {
    host = FProxyParameters->ProxyServer();
    port = FProxyParameters->ProxyPort();
    if ((!TextEquals(Host(), host) || Port() != port) && Connected()) Disconnect();
    if (https && tls == nullptr) EIdIOHandlerPropInvalid::Toss(RSIOHandlerPropInvalid);
    type = https ? TIdHTTPConnectionType::ctSSLProxy : TIdHTTPConnectionType::ctProxy;
    // A kept tunnel serves the next request to its origin; any other
    // request closes it (another origin, or the proxy itself), and a new
    // tunnel starts on a fresh connection.
    const bool tunnel = TunnelRequired(type, FOptions);
    const bool kept = tunnel && Connected() && KeptTunnelServes();
    if (Connected() && !kept && (tunnel || !FConnectionRecord.TunnelOrigin.empty())) Disconnect();
    // A kept tunnel to an https origin runs TLS already.
    if (!kept) setPassThrough(true);
  }
  SetHost(host);
  SetPort(static_cast<TIdPort>(port));
  return type;
}

void TIdCustomHTTP::DropUnusableConnection() {
  if (!FConnectionRecord.KeepAlive) Disconnect();
  // A kept connection serves the next request only while it is in step
  // (RFC 9112 section 9.3): bytes that arrived unasked (a body after HEAD,
  // 204 or 304, more than the last framing announced) would be read as the
  // next answer. Connected() takes in, without waiting, what the socket (or
  // TLS) holds already.
  if (Connected() && IOHandler() != nullptr && !IOHandler()->InputBufferIsEmpty()) Disconnect();
  CheckForGracefulDisconnect(false);
}

bool TIdCustomHTTP::KeptTunnelServes() const {
  return !FConnectionRecord.TunnelOrigin.empty() && TextEquals(FConnectionRecord.TunnelOrigin, OriginKey(FURI)) &&
         TextEquals(FConnectionRecord.TunnelProxy, ProxyKey(*FProxyParameters));
}

void TIdCustomHTTP::SetIPVersion(TIdIPVersion AValue) {
  FIPVersionChosen = true;
  TIdTCPClientCustom::SetIPVersion(AValue);
}

void TIdCustomHTTP::ChooseAddressFamily(const String& AHost, TIdIPVersion ALiteralVersion) {
  const bool ipv6Literal = !CanonicalIPv6Text(AHost).empty();
  const bool literal = ipv6Literal || IsIP(AHost);
  if (literal) {
    TIdTCPClientCustom::SetIPVersion(ipv6Literal ? TIdIPVersion::Id_IPv6 : ALiteralVersion);
  }
  SetConnectEveryAddress(!literal && !FIPVersionChosen);
}

void TIdCustomHTTP::ConnectIfClosed() {
  if (Connected()) return;
  FConnectionRecord = TIdConnectionRecord();
  // A proxy is reached by its own address, whatever the location's is.
  if (FProxyParameters->ProxyServer().empty()) {
    ChooseAddressFamily(FURI.Host(), FURI.IPVersion());
  } else {
    ChooseAddressFamily(FProxyParameters->ProxyServer(), TIdIPVersion::Id_IPv4);
  }
  try {
    Connect();
  } catch (const EIdSSLProtocolReplyError&) {
    // Kept on purpose: see doc/internals.md, "Fixed names".
    Disconnect();
    throw;
  }
}

void TIdCustomHTTP::ConnectAndSend(TIdHTTPRequest& ARequest, TIdHTTPResponse& /*AResponse*/) {
  const TIdHTTPConnectionType type = SelectEndpoint();
  ARequest.SetUseProxy(type);
  const bool tunnel = TunnelRequired(type, FOptions);
  FConnectionRecord.Reused = false;
  // An open connection here is one SelectEndpoint kept for this request (a
  // tunnel to its origin among them); it goes now if the last response does
  // not let it serve another.
  if (!tunnel || Connected()) DropUnusableConnection();
  const bool reused = Connected();
  const String head = ComposeRequest(*FHTTPProto, type);
  FExchange.NoteRequestHead(head);
  // Not reused, the connection is opened now (with the tunnel, if any).
  if (tunnel && !reused) {
    OpenTunnel(type);
  } else {
    ConnectIfClosed();
  }
  FConnectionRecord.Reused = reused;
  FExchange.NoteConnection(IOHandler(), !reused);
  FConnectionRecord.RequestWritten = false;
  FConnectionRecord.ResponseSeen = false;
  SendRequest(head, ARequest.Source());
  FExchange.NoteSent(IOHandlerOf(*this));
}

String TIdCustomHTTP::ComposeRequest(TIdHTTPProtocol& AProtocol, TIdHTTPConnectionType AType) {
  TIdHTTPRequest& request = AProtocol.Request();
  CheckLineBreaks(request);
  CheckCredentialLineBreaks(request, *FProxyParameters);
  const bool ownRequest = &AProtocol == FHTTPProto.get();
  if (ownRequest) {
    // A plain proxy reads the absolute form (RFC 9112 section 3.2.2).
    if (AType == TIdHTTPConnectionType::ctProxy) request.SetURL(FURI.URI());
    AdjustConnectionHeaders(request, AType, FProtocolVersion);
    AddAcceptEncodings(request, FCompressor != nullptr && FCompressor->IsReady());
  }
  request.SetURL(EncodeRequestTarget(request.URL()));
  if (TIdAuthentication* auth = request.Authentication()) {
    auth->SetRequest(request.Method(), request.URL());
    auth->SetRequestBody(request.Source());
  }
  const bool hadScheme = request.Authentication() != nullptr;
  // Every field goes out on one line (RFC 9112 section 5.2: a sender never
  // folds), whatever the list's own folding settings.
  TIdHeaderList& headers = request.RawHeaders();
  const bool folding = headers.FoldLines();
  headers.SetFoldLines(false);
  const ScopeExit restoreFolding([&headers, folding] { headers.SetFoldLines(folding); });
  request.WriteHeaders();
  // A Basic scheme object made just now from the request's credentials
  // answers for this origin only.
  if (ownRequest && !hadScheme) BindScheme(request);
  // Proxy credentials go to the proxy alone: on the CONNECT request, and on
  // a request in absolute form to a plain proxy. A request inside a tunnel
  // is read by the origin.
  if (!ownRequest || (AType == TIdHTTPConnectionType::ctProxy && !TunnelRequired(AType, FOptions))) {
    // The proxy's Digest covers the request the proxy reads: CONNECT and
    // host:port, or the method and the absolute form.
    if (TIdAuthentication* proxyAuth = FProxyParameters->Authentication()) {
      proxyAuth->SetRequest(request.Method(), request.URL());
      proxyAuth->SetRequestBody(request.Source());
    }
    FProxyParameters->SetHeaders(headers);
  }
  if (ownRequest && FCookieManager != nullptr && FAllowCookies) {
    FCookieManager->GenerateClientCookies(FURI, TextEquals(FURI.Protocol(), u"HTTPS"), headers);
  }
  // Deleting a field takes its continuation lines with it.
  headers.SetFoldLines(folding);
  // After a redirect to another origin no caller-written Authorization
  // line goes out either; a scheme object made since writes its own.
  if (FOperation.CredentialsDropped && request.Authentication() == nullptr) {
    while (headers.IndexOfName(kAuthorization) >= 0) headers.SetValue(kAuthorization, String());
  }

  String head = request.Method() + u" " + request.URL() + u" HTTP/" + VersionText(FProtocolVersion);
  bool field = false;
  for (int i = 0; i < headers.Count(); ++i) {
    const String& line = headers[i];
    if (line.empty()) continue;
    // A list whose folding was turned off could hold a break inside a value.
    if (HasLineBreak(line)) RaiseLineBreak(headers.Names(i));
    // A continuation line the caller wrote joins its field with one blank
    // (one with no field before it starts a line of its own).
    if (IsBlankOrTab(line[0]) && field) {
      head += u' ';
    } else {
      head += u"\r\n";
      field = true;
    }
    head += TrimLeadingBlanks(line);
  }
  head += u"\r\n\r\n";
  return head;
}

void TIdCustomHTTP::SendRequest(const String& AHead, TStream* ABody) {
  TIdIOHandler& io = IOHandlerOf(*this);
  // The request line and headers leave together; the body follows.
  // A close already known fails here, before any byte leaves; from here on
  // bytes of the request may have left.
  io.CheckForDisconnect(true, true);
  FConnectionRecord.RequestWritten = true;
  const bool opened = !io.WriteBufferingActive();
  if (opened) io.WriteBufferOpen();
  try {
    io.Write(AHead);
    if (opened) io.WriteBufferClose();
  } catch (...) {
    if (opened && io.WriteBufferingActive()) io.WriteBufferCancel();
    throw;
  }
  if (ABody != nullptr) io.Write(*ABody, 0, false);
}

void TIdCustomHTTP::OpenTunnel(TIdHTTPConnectionType AType) {
  std::unique_ptr<TIdHTTPProtocol> tunnel = MakeProtocol();
  PrepareConnectRequest(Request(), FURI, tunnel->Request());
  TMemoryStream content;
  try {
    RunTunnelExchange(*tunnel, AType, content);
    FConnectionRecord.TunnelOrigin = OriginKey(FURI);
    FConnectionRecord.TunnelProxy = ProxyKey(*FProxyParameters);
  } catch (...) {
    // A tunnel that failed half-way is of no use for the next request.
    try {
      Disconnect();
    } catch (...) {}
    throw;
  }
}

void TIdCustomHTTP::RunTunnelExchange(TIdHTTPProtocol& ATunnel, TIdHTTPConnectionType AType, TMemoryStream& AContent) {
  TIdHTTPResponse& response = ATunnel.Response();
  // An answer that neither opens the tunnel nor raises (a followed
  // redirect, a challenge answered outside hoInProcessAuth) sends CONNECT
  // again, at most RedirectMaximum times.
  for (int repeats = 0;; ++repeats) {
    DropUnusableConnection();
    const String head = ComposeRequest(ATunnel, AType);
    ConnectIfClosed();
    SendRequest(head, nullptr);
    // The answer is the proxy's: its Set-Cookie lines are not the origin's
    // to set, so none is stored.
    if (ReadConnectAnswer(*this, response, FMaxHeaderLines)) {
      if (AType == TIdHTTPConnectionType::ctSSLProxy) {
        if (auto* tls = dynamic_cast<TIdSSLIOHandlerSocketBase*>(IOHandler())) tls->SetPassThrough(false);
      }
      return;
    }
    AContent.SetSize(0);
    AContent.SetPosition(0);
    ProcessResponse(ATunnel, &AContent, {});
    FConnectionRecord.KeepAlive = response.KeepAlive();
    if (repeats >= FRedirectMax) {
      throw EIdHTTPProtocolException(response.ResponseCode(), response.ResponseText(), BodyText(response, &AContent));
    }
  }
}

void TIdCustomHTTP::CollectCookies(TIdHTTPRequest& /*ARequest*/, TIdHTTPResponse& AResponse) {
  if (FCookieManager == nullptr && FAllowCookies) {
    FOwnedCookieManager = std::make_unique<TIdCookieManager>();
    FCookieManager = FOwnedCookieManager.get();
  }
  if (FCookieManager == nullptr || !FAllowCookies) return;
  TStringList cookies;
  AResponse.RawHeaders().Extract(u"Set-Cookie", &cookies);
  FCookieManager->AddServerCookies(cookies, FURI);
}

}  // namespace vextor
