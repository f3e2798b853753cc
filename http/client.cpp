#include "http/client.h"

#include <algorithm>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "http/body_text.h"
#include "http/compressor.h"
#include "http/cookie_manager.h"
#include "http/proxy.h"
#include "http/redirect.h"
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
  FRedirectCount = 0;
  FAuthRetries = 0;
  FAuthProxyRetries = 0;
  FCredentialsDropped = false;
  TIdHTTPRequest& request = Request();
  request.SetURL(AURL);
  request.SetMethod(AMethod);
  request.SetSource(ASource);
  Response().SetContentStream(AResponseContent);
}

void TIdCustomHTTP::RunRequest(const String& AMethod, const String& AURL, TStream* ASource, TStream* AResponseContent,
                               const TIdHTTPIgnoreCodes& AIgnoreCodes) {
  TIdHTTPRequest& request = Request();
  TIdHTTPResponse& response = Response();
  const std::int64_t start = AResponseContent != nullptr ? AResponseContent->Position() : 0;
  // The streams belong to the caller and may die after the operation. The
  // fields that describe the body are the caller's settings: a redirect
  // that drops the body drops them for this operation only.
  const String contentType = request.ContentType();
  const String charSet = request.CharSet();
  const String contentEncoding = request.ContentEncoding();
  const String contentLanguage = request.ContentLanguage();
  BeginOperation(AMethod, AURL, ASource, AResponseContent);
  const ScopeExit forget([&] {
    request.SetSource(nullptr);
    response.SetContentStream(nullptr);
    request.SetContentType(contentType);
    request.SetCharSet(charSet);
    request.SetContentEncoding(contentEncoding);
    request.SetContentLanguage(contentLanguage);
  });
  // One deadline for everything below, on the process clock.
  const bool limited = FRequestTimeout > 0;
  if (limited) SetOperationDeadline(ClockTicks() + FRequestTimeout, FRequestTimeout);
  const ScopeExit endDeadline([this, limited] {
    if (limited) ClearOperationDeadline();
  });

  try {
    for (bool done = false; !done;) {
      PrepareTarget(request);
      if (auto* tls = dynamic_cast<TIdSSLIOHandlerSocketBase*>(IOHandler())) tls->SetURIToCheck(FURI.URI());
      ConnectAndSend(request, response);
      ReadResponseHeaders(*FHTTPProto);
      switch (ProcessResponse(*FHTTPProto, AResponseContent, AIgnoreCodes)) {
        case TIdHTTPNextStep::nsDone: done = true; break;
        case TIdHTTPNextStep::nsRedirect:
          if (AResponseContent != nullptr) {
            AResponseContent->SetSize(start);
            AResponseContent->SetPosition(start);
          }
          FAuthRetries = 0;
          FAuthProxyRetries = 0;
          break;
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
    if (!response.KeepAlive()) Disconnect();
    throw;
  } catch (...) {
    // Anything else may leave part of an exchange on the connection.
    if (limited) ClearOperationDeadline();
    try {
      Disconnect();
    } catch (...) {}
    throw;
  }
  if (!response.KeepAlive()) Disconnect();
}

void TIdCustomHTTP::ReadResponseHeaders(TIdHTTPProtocol& AProtocol) {
  TIdHTTPResponse& response = AProtocol.Response();
  ReadResponseHead(*this, response, FMaxHeaderLines, [&] { CollectCookies(AProtocol.Request(), response); });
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
  if (code / 100 == 3 && code != 304) {
    if (response.Location().empty()) {
      RaiseProtocolError(AProtocol, AIgnoreCodes);
      return TIdHTTPNextStep::nsDone;
    }
    ++FRedirectCount;
    String location = response.Location();
    // A tunnel's CONNECT is sent again as it was; only the request of the
    // operation moves to the target.
    const bool tunnel = &AProtocol != FHTTPProto.get();
    const String requestMethod = request.Method();
    String method = tunnel ? requestMethod : RedirectMethod(code, requestMethod);
    if (!AllowRedirect(location, method, FRedirectCount)) {
      RaiseProtocolError(AProtocol, AIgnoreCodes);
      return TIdHTTPNextStep::nsDone;
    }
    TIdHTTPNextStep result = TIdHTTPNextStep::nsDone;
    if (tunnel && FHandleRedirects && FRedirectCount < FRedirectMax) {
      result = TIdHTTPNextStep::nsRedirect;
    } else if (FHandleRedirects && FRedirectCount < FRedirectMax) {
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

  if (code / 100 == 2) {
    ReadBody(*this, request, response, IsHead(request) || code == 204 ? nullptr : AContent);
    return TIdHTTPNextStep::nsDone;
  }

  if (code == 401 || code == 407) {
    const bool server = code == 401;
    const int retries = server ? FAuthRetries : FAuthProxyRetries;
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

  RaiseProtocolError(AProtocol, AIgnoreCodes);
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
  FCredentialsDropped = true;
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
                                   FOnSelectAuthorization, FOnAuthorization, FAuthRetries);
}

bool TIdCustomHTTP::AuthorizeProxy(TIdHTTPRequest& /*ARequest*/, TIdHTTPResponse& AResponse) {
  return ::vextor::AuthorizeProxy(this, FProxyParameters->AuthorizationParty(), AResponse.ProxyAuthenticate(),
                                  FOnSelectProxyAuthorization, FOnProxyAuthorization, FAuthProxyRetries);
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
  const TIdURI newURL(ARequest.URL());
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
    // A tunnel is opened on a fresh connection: an open one may already be
    // a tunnel (to another host, or running TLS).
    if (TunnelRequired(type, FOptions) && Connected()) Disconnect();
    setPassThrough(true);
  }
  SetHost(host);
  SetPort(static_cast<TIdPort>(port));
  return type;
}

void TIdCustomHTTP::DropUnusableConnection(TIdHTTPResponse& APrevious) {
  if (!APrevious.KeepAlive()) Disconnect();
  // A kept connection serves the next request only while it is in step
  // (RFC 9112 section 9.3): bytes that arrived unasked (a body after HEAD,
  // 204 or 304, more than the last framing announced) would be read as the
  // next answer. Connected() takes in, without waiting, what the socket (or
  // TLS) holds already.
  if (Connected() && IOHandler() != nullptr && !IOHandler()->InputBufferIsEmpty()) Disconnect();
  CheckForGracefulDisconnect(false);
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

void TIdCustomHTTP::ConnectAndSend(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse) {
  const TIdHTTPConnectionType type = SelectEndpoint();
  ARequest.SetUseProxy(type);
  const bool tunnel = TunnelRequired(type, FOptions);
  // A tunnel starts on a fresh connection (SelectEndpoint closed any open
  // one); any other connection goes now if it may not serve this request.
  if (!tunnel) DropUnusableConnection(AResponse);
  const String head = ComposeRequest(*FHTTPProto, type);
  if (tunnel) {
    OpenTunnel(type);
  } else {
    ConnectIfClosed();
  }
  SendRequest(head, ARequest.Source());
}

String TIdCustomHTTP::ComposeRequest(TIdHTTPProtocol& AProtocol, TIdHTTPConnectionType AType) {
  TIdHTTPRequest& request = AProtocol.Request();
  CheckLineBreaks(request);
  const bool ownRequest = &AProtocol == FHTTPProto.get();
  if (ownRequest) {
    // A plain proxy reads the absolute form (RFC 9112 section 3.2.2).
    if (AType == TIdHTTPConnectionType::ctProxy) request.SetURL(FURI.URI());
    AdjustConnectionHeaders(request, AType, FProtocolVersion);
    AddAcceptEncodings(request, FCompressor != nullptr && FCompressor->IsReady());
  }
  request.SetURL(EscapeControlCharacters(request.URL()));
  if (TIdAuthentication* auth = request.Authentication()) auth->SetRequest(request.Method(), request.URL());
  const bool hadScheme = request.Authentication() != nullptr;
  request.WriteHeaders();
  // A Basic scheme object made just now from the request's credentials
  // answers for this origin only.
  if (ownRequest && !hadScheme) BindScheme(request);
  TIdHeaderList& headers = request.RawHeaders();
  // Proxy credentials go to the proxy alone: on the CONNECT request, and on
  // a request in absolute form to a plain proxy. A request inside a tunnel
  // is read by the origin.
  if (!ownRequest || (AType == TIdHTTPConnectionType::ctProxy && !TunnelRequired(AType, FOptions))) {
    FProxyParameters->SetHeaders(headers);
  }
  if (ownRequest && FCookieManager != nullptr && FAllowCookies) {
    FCookieManager->GenerateClientCookies(FURI, TextEquals(FURI.Protocol(), u"HTTPS"), headers);
  }
  // After a redirect to another origin no caller-written Authorization
  // line goes out either; a scheme object made since writes its own.
  if (FCredentialsDropped && request.Authentication() == nullptr) {
    while (headers.IndexOfName(kAuthorization) >= 0) headers.SetValue(kAuthorization, String());
  }

  String head = request.Method() + u" " + request.URL() + u" HTTP/" + VersionText(FProtocolVersion) + u"\r\n";
  for (int i = 0; i < headers.Count(); ++i) {
    const String& line = headers[i];
    if (line.empty()) continue;
    // The header list writes a break inside a value as a continuation line;
    // a list whose folding was turned off could still hold one.
    if (HasLineBreak(line)) RaiseLineBreak(headers.Names(i));
    head += line;
    head += u"\r\n";
  }
  head += u"\r\n";
  return head;
}

void TIdCustomHTTP::SendRequest(const String& AHead, TStream* ABody) {
  TIdIOHandler& io = IOHandlerOf(*this);
  // The request line and headers leave together; the body follows.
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
    DropUnusableConnection(response);
    const String head = ComposeRequest(ATunnel, AType);
    ConnectIfClosed();
    SendRequest(head, nullptr);
    const String statusLine = ReadLineChecked(IOHandlerOf(*this));
    if (!statusLine.empty()) {
      // The answer is the proxy's: its Set-Cookie lines are not the
      // origin's to set, so none is stored.
      response.SetResponseText(statusLine);
      ATunnel.RetrieveHeaders(FMaxHeaderLines);
    } else {
      response.SetResponseText(u"HTTP/1.0 200 OK");
      response.SetConnection(u"close");
    }
    if (response.ResponseCode() == 200) {
      if (AType == TIdHTTPConnectionType::ctSSLProxy) {
        if (auto* tls = dynamic_cast<TIdSSLIOHandlerSocketBase*>(IOHandler())) tls->SetPassThrough(false);
      }
      return;
    }
    AContent.SetSize(0);
    AContent.SetPosition(0);
    ProcessResponse(ATunnel, &AContent, {});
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
