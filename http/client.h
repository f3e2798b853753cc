// The HTTP client: TIdCustomHTTP runs every operation through one request
// driver (compose and send, read the status line and headers, then finish,
// follow a redirect, answer a challenge or raise), and TIdHTTP is the
// component applications create.
//
// A client is used by one thread at a time. Every operation raises what
// connecting, writing and reading raise (EIdSocketError, EIdReadTimeout,
// EIdConnClosedGracefully...), EIdHTTPProtocolException for an error status
// (but see 401 and 407 at Get), EIdUnknownProtocol for a URL without a usable scheme or port,
// EIdIOHandlerPropInvalid for "https" without a TLS IO handler, and
// EIdHTTPInvalidHeaderValue for a request header value (or method) that
// holds CR or LF; nothing is sent then.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "http/authentication.h"
#include "http/connection_record.h"
#include "http/exchange_record.h"
#include "http/form.h"
#include "http/limits.h"
#include "http/operation.h"
#include "http/protocol.h"
#include "http/proxy_env.h"
#include "net/tcp_client.h"
#include "platform/streams.h"
#include "platform/string_list.h"
#include "platform/text_encoding.h"
#include "platform/utf16_string.h"
#include "text/header_list.h"
#include "text/uri.h"

namespace vextor {

class TIdCookieManager;
class TIdZLibCompressorBase;

// The driver's decision after one exchange.
enum class TIdHTTPNextStep {
  nsRedirect,  // the request now carries the redirect's URL and method
  nsDone,      // the exchange is final
  nsAuthRetry  // credentials are prepared; send the operation's URL again
};

// Status codes for which an operation raises no protocol error.
using TIdHTTPIgnoreCodes = std::vector<std::int16_t>;

// Fired with the headers of each final response before its body; clearing
// VContinue ends the operation there and closes the connection.
using TIdHTTPOnHeadersAvailable = std::function<void(TComponent* ASender, TIdHeaderList& AHeaders, bool& VContinue)>;
// Fired for each redirect with its location, the redirect count, whether
// it is followed (starts as HandleRedirects) and the method of the next
// request; all but the sender may be changed.
using TIdHTTPOnRedirectEvent =
    std::function<void(TComponent* ASender, String& VDest, int& VNumRedirect, bool& VHandled, String& VMethod)>;

class TIdCustomHTTP : public TIdTCPClientCustom, public TIdHTTPClientLink {
 public:
  explicit TIdCustomHTTP(TComponent* AOwner = nullptr);
  ~TIdCustomHTTP() override;

  // ---- Operations ----
  // AResponseContent receives the body at its position; the text forms
  // return it decoded by the response's character set. A 401 (or 407) that
  // the client could answer (credentials, or OnAuthorization) is not an
  // error without hoInProcessAuth: the operation returns its body, with
  // ResponseCode 401, and the answer is prepared for the caller to repeat
  // the operation. With hoInProcessAuth the client repeats it itself, at
  // most MaxAuthRetries times. A challenge it cannot answer raises
  // EIdHTTPProtocolException.
  void Get(const String& AURL, TStream& AResponseContent);
  String Get(const String& AURL);
  void Get(const String& AURL, TStream& AResponseContent, const TIdHTTPIgnoreCodes& AIgnoreCodes);
  String Get(const String& AURL, const TIdHTTPIgnoreCodes& AIgnoreCodes);
  void Head(const String& AURL);
  // The body is read and dropped.
  void Delete(const String& AURL);
  void Options(const String& AURL);
  void Trace(const String& AURL, TStream& AResponseContent);
  String Trace(const String& AURL);
  // Sends the whole of ASource from its first byte. Without
  // hoKeepOrigProtocol an open connection is closed first and the request
  // goes out as HTTP/1.0 (ProtocolVersion is restored afterwards).
  void Post(const String& AURL, TStream& ASource, TStream& AResponseContent);
  String Post(const String& AURL, TStream& ASource);
  // The named file; raises what opening it raises.
  void Post(const String& AURL, const String& ASourceFile, TStream& AResponseContent);
  String Post(const String& AURL, const String& ASourceFile);
  // The lines as a form (see FormEncode; encoded with hoForceEncodeParams).
  // Sets Request.ContentType to "application/x-www-form-urlencoded" when it
  // is empty or an HTML type.
  void Post(const String& AURL, const TStrings& ASource, TStream& AResponseContent, TEncoding* AByteEncoding = nullptr);
  String Post(const String& AURL, const TStrings& ASource, TEncoding* AByteEncoding = nullptr);
  // Sets Request.ContentType to the stream's RequestContentType first.
  void Post(const String& AURL, TIdMultiPartFormDataStream& ASource, TStream& AResponseContent);
  String Post(const String& AURL, TIdMultiPartFormDataStream& ASource);
  void Put(const String& AURL, TStream& ASource, TStream& AResponseContent);
  String Put(const String& AURL, TStream& ASource);

  // ---- Settings ----
  bool AllowCookies() const { return FAllowCookies; }
  void SetAllowCookies(bool AValue) { FAllowCookies = AValue; }
  bool HandleRedirects() const { return FHandleRedirects; }
  void SetHandleRedirects(bool AValue) { FHandleRedirects = AValue; }
  TIdHTTPProtocolVersion ProtocolVersion() const override { return FProtocolVersion; }
  void SetProtocolVersion(TIdHTTPProtocolVersion AValue) { FProtocolVersion = AValue; }
  int RedirectMaximum() const { return FRedirectMax; }
  void SetRedirectMaximum(int AValue) { FRedirectMax = AValue; }
  int MaxAuthRetries() const { return FMaxAuthRetries; }
  void SetMaxAuthRetries(int AValue) { FMaxAuthRetries = AValue; }
  int MaxHeaderLines() const override { return FMaxHeaderLines; }
  void SetMaxHeaderLines(int AValue) { FMaxHeaderLines = AValue; }
  TIdHTTPOptions HTTPOptions() const override { return FOptions; }
  void SetHTTPOptions(TIdHTTPOptions AValue) { FOptions = AValue; }
  // Milliseconds for a whole operation (connecting, TLS, sending, every
  // read, redirects and authentication rounds); 0, the default, is no
  // limit. When it runs out the operation raises EIdRequestTimeout and
  // closes the connection; the body's bytes that arrived stay in the
  // caller's stream. ReadTimeout still bounds each wait.
  std::int32_t RequestTimeout() const { return FRequestTimeout; }
  void SetRequestTimeout(std::int32_t AValue) { FRequestTimeout = AValue; }
  // A family set here before an operation is the caller's choice: host
  // names are then resolved for it alone. Left alone, a host name is
  // reached over every address of both families (RFC 8305).
  void SetIPVersion(TIdIPVersion AValue) override;
  // Owned by the client.
  TIdProxyConnectionInfo& ProxyParams() { return *FProxyParameters; }
  // Proxies as AValue's variables name them (http/proxy_env.h): before
  // each request, a redirect's included, ProxyParams' server, port and
  // credentials are set to the proxy for that request's URL, or cleared
  // when it goes direct. The request then raises what ProxyForRequest
  // raises for an unusable proxy URL. Off until called.
  void SetProxyEnvironment(const TIdProxyEnvironment& AValue);
  // Back to ProxyParams as the caller sets them (they keep the last
  // request's values).
  void ClearProxyEnvironment() { FProxyEnvironment.reset(); }
  // Null unless SetProxyEnvironment was called.
  const TIdProxyEnvironment* ProxyEnvironment() const { return FProxyEnvironment.get(); }
  // The client's own request; SetRequest copies AValue's settings into it
  // (see TIdRequestHeaderInfo::Assign).
  TIdHTTPRequest& Request() { return FHTTPProto->Request(); }
  void SetRequest(const TIdHTTPRequest& AValue) { FHTTPProto->Request().Assign(AValue); }
  // Not owned unless the client created it on the first response (then
  // freed with the client or when another store is set); a store freed
  // elsewhere is forgotten.
  TIdCookieManager* CookieManager() const { return FCookieManager; }
  void SetCookieManager(TIdCookieManager* AValue);
  // Not owned; forgotten when freed elsewhere.
  TIdZLibCompressorBase* Compressor() const override { return FCompressor; }
  void SetCompressor(TIdZLibCompressorBase* AValue);
  // Not owned; forgotten when freed elsewhere.
  TIdAuthenticationManager* AuthenticationManager() const { return FAuthenticationManager; }
  void SetAuthenticationManager(TIdAuthenticationManager* AValue);

  // ---- The last exchange ----
  TIdHTTPResponse& Response() { return FHTTPProto->Response(); }
  int ResponseCode() const { return FHTTPProto->Response().ResponseCode(); }
  const String& ResponseText() const { return FHTTPProto->Response().ResponseText(); }
  TIdMetaHTTPEquiv& MetaHTTPEquiv() { return FHTTPProto->Response().MetaHTTPEquiv(); }
  // The current location every request URL is merged into.
  TIdURI& URL() { return FURI; }
  // The counters of the running operation, or of the last one.
  int AuthRetries() const { return FOperation.AuthRetries; }
  int AuthProxyRetries() const { return FOperation.AuthProxyRetries; }
  int RedirectCount() const { return FOperation.RedirectCount; }
  // The record of the last operation's requests, connection, TLS and
  // times; replaced when the next operation starts. Credentials and cookies
  // are in it as they were sent.
  const TIdHTTPExchange& Exchange() const { return FExchange; }

  // What the client knows of its connection (see TIdConnectionRecord).
  const TIdConnectionRecord& ConnectionRecord() const { return FConnectionRecord; }

  // ---- Events ----
  const TIdHTTPOnHeadersAvailable& OnHeadersAvailable() const { return FOnHeadersAvailable; }
  void SetOnHeadersAvailable(TIdHTTPOnHeadersAvailable AValue) { FOnHeadersAvailable = std::move(AValue); }
  const TIdHTTPOnRedirectEvent& OnRedirect() const { return FOnRedirect; }
  void SetOnRedirect(TIdHTTPOnRedirectEvent AValue) { FOnRedirect = std::move(AValue); }
  const TIdOnSelectAuthorization& OnSelectAuthorization() const { return FOnSelectAuthorization; }
  void SetOnSelectAuthorization(TIdOnSelectAuthorization AValue) { FOnSelectAuthorization = std::move(AValue); }
  const TIdOnSelectAuthorization& OnSelectProxyAuthorization() const { return FOnSelectProxyAuthorization; }
  void SetOnSelectProxyAuthorization(TIdOnSelectAuthorization AValue) {
    FOnSelectProxyAuthorization = std::move(AValue);
  }
  const TIdOnAuthorization& OnAuthorization() const { return FOnAuthorization; }
  void SetOnAuthorization(TIdOnAuthorization AValue) { FOnAuthorization = std::move(AValue); }
  const TIdOnAuthorization& OnProxyAuthorization() const { return FOnProxyAuthorization; }
  void SetOnProxyAuthorization(TIdOnAuthorization AValue) { FOnProxyAuthorization = std::move(AValue); }

  // TIdHTTPClientLink: the client is its own connection.
  TIdTCPConnection& Connection() override { return *this; }

 protected:
  // The request driver: runs exchanges until one is final. AURL is merged
  // into the current location; ASource (not owned, may be null) is the
  // body; AResponseContent (not owned, may be null: discard) receives the
  // final body. The connection is closed on the way out unless the last
  // response allows keep-alive; an exception other than the protocol error
  // closes it too.
  virtual void RunRequest(const String& AMethod, const String& AURL, TStream* ASource, TStream* AResponseContent,
                          const TIdHTTPIgnoreCodes& AIgnoreCodes);
  // A new protocol engine bound to this client.
  virtual std::unique_ptr<TIdHTTPProtocol> MakeProtocol();
  // A 401 or 407: prepares the scheme object of the request or of the
  // proxy settings; true when the request may be sent again.
  virtual bool AuthorizeServer(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse);
  virtual bool AuthorizeProxy(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse);
  // Whether a redirect is taken: HandleRedirects, then OnRedirect.
  virtual bool AllowRedirect(String& VLocation, String& VMethod, int& VRedirectCount);

  // The decision after AProtocol's headers were read; reads or drops the
  // body, the body of a final answer into AContent (null: dropped). Raises
  // EIdHTTPProtocolException for an error status unless its code is in
  // AIgnoreCodes.
  TIdHTTPNextStep ProcessResponse(TIdHTTPProtocol& AProtocol, TStream* AContent,
                                  const TIdHTTPIgnoreCodes& AIgnoreCodes);
  // Merges the request's URL into the current location and sets the
  // request target, IP version, content length and "Host".
  void PrepareTarget(TIdHTTPRequest& ARequest);
  // Picks the connection, composes the request, opens a tunnel when needed
  // or connects, then writes the request and its body.
  void ConnectAndSend(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse);
  // The whole request line and header block of AProtocol's request, for a
  // connection of type AType, ready to be written: the caller's values
  // checked for line breaks, the target in the form AType needs and
  // escaped, the connection headers and encodings (the client's own
  // request), the scheme's answer, proxy credentials where the proxy reads
  // them, and the cookies of the current location (the client's own
  // request). Connects nothing and writes nothing.
  String ComposeRequest(TIdHTTPProtocol& AProtocol, TIdHTTPConnectionType AType);
  // Chooses the host and port to connect to and the connection type.
  TIdHTTPConnectionType SelectEndpoint();
  // With a proxy environment: ProxyParams for the current location.
  void ApplyProxyEnvironment();
  // Drops a connection that the last response read on it does not allow
  // to reuse (the connection record's KeepAlive), or on which bytes arrived
  // that no request asked for. Closing ends a finished authentication
  // exchange (NotifyDisconnected), so it comes before the request is
  // composed.
  void DropUnusableConnection();
  // Connects when not connected.
  void ConnectIfClosed();
  // The family and address choice for the next connect: the literal's
  // family for an address literal; for a name the caller's IPVersion when
  // set, else every address of both families.
  void ChooseAddressFamily(const String& AHost, TIdIPVersion ALiteralVersion);
  // Hands the response's "Set-Cookie" values to the cookie store (creating
  // one when none is set and cookies are allowed).
  void CollectCookies(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse);

  // Lets a finished authentication exchange end when the connection closes.
  void NotifyDisconnected() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 private:
  // Starts a new operation (FOperation) and gives the request its URL,
  // method and body and the response the caller's stream.
  void BeginOperation(const String& AMethod, const String& AURL, TStream* ASource, TStream* AResponseContent);
  // Reads the status line and header block of AProtocol's response,
  // skipping interim responses (see ReadResponseHead).
  void ReadResponseHeaders(TIdHTTPProtocol& AProtocol);
  // ConnectAndSend, then ReadResponseHeaders; a request that met a closed
  // or reset kept connection goes out once more on a new one when
  // RetryOnNewConnection allows it.
  void SendAndReadHead(TIdHTTPRequest& ARequest, TIdHTTPResponse& AResponse);
  // The facts of the failure AFailure of the current request, its
  // ARetried'th attempt.
  TIdRetryFacts RetryFacts(const TIdHTTPRequest& ARequest, TIdExchangeFailure AFailure, bool ARetried);
  // Whether the open connection is a tunnel to the current location's
  // origin through the current proxy.
  bool KeptTunnelServes() const;
  // Writes a composed request head in one buffered write, then ABody (may
  // be null) whole from its first byte.
  void SendRequest(const String& AHead, TStream* ABody);
  // Opens the CONNECT tunnel for a connection of type AType.
  void OpenTunnel(TIdHTTPConnectionType AType);
  // The CONNECT exchanges of OpenTunnel on ATunnel's request and response;
  // the bodies of the proxy's answers go to AContent.
  void RunTunnelExchange(TIdHTTPProtocol& ATunnel, TIdHTTPConnectionType AType, TMemoryStream& AContent);
  // ProcessResponse for a redirect (3xx but 304): follows it, ends the
  // operation with it, or raises the protocol error.
  TIdHTTPNextStep ProcessRedirect(TIdHTTPProtocol& AProtocol, const TIdHTTPIgnoreCodes& AIgnoreCodes);
  // ProcessResponse for a 401 or 407: answers the challenge, returns it to
  // the caller, or raises the protocol error.
  TIdHTTPNextStep ProcessChallenge(TIdHTTPProtocol& AProtocol, TStream* AContent,
                                   const TIdHTTPIgnoreCodes& AIgnoreCodes);
  // Reads the body of an error status and raises the protocol error for
  // it, unless its code is in AIgnoreCodes.
  void RaiseProtocolError(TIdHTTPProtocol& AProtocol, const TIdHTTPIgnoreCodes& AIgnoreCodes);
  // A redirect to another origin: the request's credentials are dropped.
  void DropServerCredentials(TIdHTTPRequest& ARequest);
  // Credentials that came from a URL's user information or from an
  // authorization exchange belong to the origin they were given for.
  // BindUserCredentials marks the request's Username, Password and
  // BasicAuthentication as such, ACaller* being what they replaced;
  // BindScheme marks the request's scheme object. Both bind to the current
  // location's origin. ReleaseCredentialsForOtherOrigin, before a request to
  // the current location, puts the caller's values back and drops a bound
  // scheme object when the location is another origin.
  void BindUserCredentials(const TIdHTTPRequest& ARequest, const String& ACallerUsername, const String& ACallerPassword,
                           bool ACallerBasic);
  void BindScheme(const TIdHTTPRequest& ARequest);
  void ReleaseCredentialsForOtherOrigin(TIdHTTPRequest& ARequest);
  // The body of a text operation in AStream as text.
  String BodyTextOf(TMemoryStream& AStream);
  void DoPost(const String& AURL, TStream& ASource, TStream* AResponseContent);

  TIdCookieManager* FCookieManager = nullptr;
  TIdZLibCompressorBase* FCompressor = nullptr;
  std::unique_ptr<TIdCookieManager> FOwnedCookieManager;  // FFreeCookieManager: set when the client made it
  int FMaxAuthRetries = kHTTPMaxAuthRetriesDefault;
  int FMaxHeaderLines = kHTTPMaxHeaderLinesDefault;
  bool FAllowCookies = true;
  TIdAuthenticationManager* FAuthenticationManager = nullptr;
  TIdHTTPProtocolVersion FProtocolVersion = TIdHTTPProtocolVersion::pv1_1;
  int FRedirectMax = kHTTPRedirectMaximumDefault;
  std::int32_t FRequestTimeout = 0;
  bool FIPVersionChosen = false;  // the caller called SetIPVersion
  bool FHandleRedirects = false;
  TIdHTTPOptions FOptions{TIdHTTPOption::hoForceEncodeParams};
  TIdURI FURI;
  std::unique_ptr<TIdHTTPProtocol> FHTTPProto;
  std::unique_ptr<TIdProxyConnectionInfo> FProxyParameters;
  std::unique_ptr<TIdProxyEnvironment> FProxyEnvironment;  // null: ProxyParams as the caller sets them
  // The running operation, or the last one.
  TIdHTTPOperation FOperation;
  // What of the request's credentials belongs to one origin (see
  // BindUserCredentials).
  struct TBoundCredentials {
    TIdURI Origin;  // its scheme, host and port; meaningful while User or Scheme is set
    bool User = false;
    String Username;  // the bound values, as the client set them
    String Password;
    bool Basic = false;
    String CallerUsername;  // what they replaced
    String CallerPassword;
    bool CallerBasic = false;
    // The request's scheme object when bound; compared, never followed.
    const TIdAuthentication* Scheme = nullptr;
  };
  TBoundCredentials FBound;
  TIdHTTPExchange FExchange;
  TIdConnectionRecord FConnectionRecord;
  TIdHTTPOnHeadersAvailable FOnHeadersAvailable;
  TIdHTTPOnRedirectEvent FOnRedirect;
  TIdOnSelectAuthorization FOnSelectAuthorization;
  TIdOnSelectAuthorization FOnSelectProxyAuthorization;
  TIdOnAuthorization FOnAuthorization;
  TIdOnAuthorization FOnProxyAuthorization;
};

// The HTTP client component.
class TIdHTTP : public TIdCustomHTTP {
 public:
  explicit TIdHTTP(TComponent* AOwner = nullptr) : TIdCustomHTTP(AOwner) {}
};

}  // namespace vextor
