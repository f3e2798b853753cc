// The request and response objects of one HTTP client, the protocol engine
// that holds one of each, the client settings they read, and what they need
// to see of the client that owns them.
#pragma once

#include <cstdint>
#include <memory>

#include "http/header_info.h"
#include "platform/set.h"
#include "platform/streams.h"
#include "platform/utf16_string.h"
#include "text/ip.h"

namespace vextor {

class TIdIOHandler;
class TIdResponseDecoder;
class TIdTCPConnection;
class TIdZLibCompressorBase;

enum class TIdHTTPProtocolVersion { pv1_0, pv1_1 };

enum class TIdHTTPOption {
  hoInProcessAuth,
  hoKeepOrigProtocol,
  hoForceEncodeParams,
  hoNonSSLProxyUseConnectVerb,
  hoNoParseMetaHTTPEquiv,
  hoWaitForUnexpectedData
};
using TIdHTTPOptions = Set<TIdHTTPOption>;

enum class TIdHTTPConnectionType { ctNormal, ctSSL, ctProxy, ctSSLProxy };

// What the request, the response and response reading see of the client
// that owns them. The HTTP client implements it; tests and the fuzzer
// implement it over a plain TCP connection.
class TIdHTTPClientLink {
 public:
  // The connection the responses are read from (the client itself).
  virtual TIdTCPConnection& Connection() = 0;
  // The version the client writes in its request line.
  virtual TIdHTTPProtocolVersion ProtocolVersion() const = 0;
  virtual TIdHTTPOptions HTTPOptions() const = 0;
  // Not owned; null when none is assigned.
  virtual TIdZLibCompressorBase* Compressor() const = 0;
  // The most header lines the client accepts in one header block; the
  // reader applies it to a chunked body's trailer too.
  virtual int MaxHeaderLines() const = 0;

 protected:
  ~TIdHTTPClientLink() = default;
};

// The request of one exchange: header properties plus what the driver sets
// for each operation.
class TIdHTTPRequest : public TIdRequestHeaderInfo {
 public:
  // AHTTP is not owned and may be null; AOwner as for the header model.
  explicit TIdHTTPRequest(TIdHTTPClientLink* AHTTP, TComponent* AOwner = nullptr);

  TIdHTTPClientLink* HTTP() const { return FHTTP; }
  // The operation's URL, rewritten to the request target before sending.
  const String& URL() const { return FURL; }
  void SetURL(const String& AValue) { FURL = AValue; }
  const String& Method() const { return FMethod; }
  void SetMethod(const String& AValue) { FMethod = AValue; }
  // The body to send; not owned, null when none.
  TStream* Source() const { return FSourceStream; }
  void SetSource(TStream* AValue) { FSourceStream = AValue; }
  TIdHTTPConnectionType UseProxy() const { return FUseProxy; }
  void SetUseProxy(TIdHTTPConnectionType AValue) { FUseProxy = AValue; }
  TIdIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIdIPVersion AValue) { FIPVersion = AValue; }

 private:
  TIdHTTPClientLink* FHTTP;
  String FURL;
  String FMethod;
  TStream* FSourceStream = nullptr;
  TIdHTTPConnectionType FUseProxy = TIdHTTPConnectionType::ctNormal;
  TIdIPVersion FIPVersion = TIdIPVersion::Id_IPv4;
};

// The response of one exchange: the status line, header properties, where
// the body goes, and the page's meta headers.
class TIdHTTPResponse : public TIdResponseHeaderInfo {
 public:
  // AHTTP is not owned and may be null (KeepAlive is then false).
  explicit TIdHTTPResponse(TIdHTTPClientLink* AHTTP, TComponent* AOwner = nullptr);
  ~TIdHTTPResponse() override;

  TIdHTTPClientLink* HTTP() const { return FHTTP; }

  // The status line as received.
  const String& ResponseText() const { return FResponseText; }
  // Stores the status line; the code is parsed again on the next read, and
  // the version is pv1_1 when the line's characters 6 to 8 are "1." and a
  // digit from 1 to 9, else pv1_0. Also ends a KeepAlive set to false by SetKeepAlive.
  void SetResponseText(const String& AValue);
  // The three-digit code of the status line; -1 when the line is not an
  // HTTP status line (see StatusCodeOf in http/response_reader.h).
  int ResponseCode() const;
  TIdHTTPProtocolVersion ResponseVersion() const { return FResponseVersion; }

  // Whether the connection may serve the next request: connected, and by
  // the client's protocol version "keep-alive" (1.0) or not "close" (1.1)
  // in Connection or Proxy-Connection. Runs the client's disconnect check.
  bool KeepAlive();
  // Setting false makes KeepAlive answer false until the next status line
  // (for an exchange the driver stops before its body).
  void SetKeepAlive(bool AValue);

  // Where the body goes; not owned, null means discard.
  TStream* ContentStream() const { return FContentStream; }
  void SetContentStream(TStream* AValue) { FContentStream = AValue; }
  // Owned; emptied with every header block.
  TIdMetaHTTPEquiv& MetaHTTPEquiv() { return *FMetaHTTPEquiv; }
  const TIdMetaHTTPEquiv& MetaHTTPEquiv() const { return *FMetaHTTPEquiv; }
  // Owned; where the reader is in this response's bytes, from its status
  // line to the end of its body (see http/response_decoder.h).
  TIdResponseDecoder& Decoder() { return *FDecoder; }
  const TIdResponseDecoder& Decoder() const { return *FDecoder; }

 private:
  TIdHTTPClientLink* FHTTP;
  mutable int FResponseCode = -1;
  String FResponseText;
  bool FKeepAlive = false;
  bool FKeepAliveRefused = false;
  TStream* FContentStream = nullptr;
  TIdHTTPProtocolVersion FResponseVersion = TIdHTTPProtocolVersion::pv1_0;
  std::unique_ptr<TIdMetaHTTPEquiv> FMetaHTTPEquiv;
  std::unique_ptr<TIdResponseDecoder> FDecoder;
};

// The protocol engine of a client: one request and one response, alive as
// long as the engine.
class TIdHTTPProtocol {
 public:
  // AHTTP is not owned and must outlive the engine; it is also the owner
  // component of the request and response when it is a component.
  explicit TIdHTTPProtocol(TIdHTTPClientLink& AHTTP, TComponent* AOwner = nullptr);
  ~TIdHTTPProtocol();
  TIdHTTPProtocol(const TIdHTTPProtocol&) = delete;
  TIdHTTPProtocol& operator=(const TIdHTTPProtocol&) = delete;

  TIdHTTPClientLink& HTTP() const { return FHTTP; }
  TIdHTTPRequest& Request() { return *FRequest; }
  TIdHTTPResponse& Response() { return *FResponse; }

  // Reads the header block after the status line into the response (see
  // RetrieveHeaders in http/response_reader.h).
  void RetrieveHeaders(int AMaxHeaderCount);

 private:
  TIdHTTPClientLink& FHTTP;
  std::unique_ptr<TIdHTTPRequest> FRequest;
  std::unique_ptr<TIdHTTPResponse> FResponse;
};

// Whether ARequest asks for the head only: its method or method override is
// "HEAD" (in any case).
bool IsHead(const TIdHTTPRequest& ARequest);

// Whether AResponse has a Transfer-Encoding field, which frames its body in
// place of any Content-Length (RFC 9112 section 6.3).
bool HasTransferCoding(const TIdHTTPResponse& AResponse);

// The IO handler of AHTTP's connection; raises EIdNotConnected "Not
// Connected" when there is none.
TIdIOHandler& IOHandlerOf(TIdHTTPClientLink& AHTTP);

}  // namespace vextor
