/*
 * Holds the state of one request and response pair and the small queries other code makes on it. A
 * status line stored by SetResponseText resets what was derived from the previous one; the code is
 * then parsed on demand, while the version is worked out at once.
 */
#include "http/protocol.h"

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "http/response_decoder.h"
#include "http/response_reader.h"
#include "net/tcp_client.h"
#include "text/utils.h"

namespace vextor {

TIdHTTPRequest::TIdHTTPRequest(TIdHTTPClientLink* AHTTP, TComponent* AOwner)
    : TIdRequestHeaderInfo(AOwner), FHTTP(AHTTP) {}

TIdHTTPResponse::TIdHTTPResponse(TIdHTTPClientLink* AHTTP, TComponent* AOwner)
    : TIdResponseHeaderInfo(AOwner),
      FHTTP(AHTTP),
      FMetaHTTPEquiv(std::make_unique<TIdMetaHTTPEquiv>(AOwner)),
      FDecoder(std::make_unique<TIdResponseDecoder>()) {}

// Defined here because the header only forward-declares TIdResponseDecoder, and unique_ptr needs
// the complete type to delete it.
TIdHTTPResponse::~TIdHTTPResponse() = default;

void TIdHTTPResponse::SetResponseText(const String& AValue) {
  FResponseText = AValue;
  // -1 means "not parsed yet"; a line that yields -1 is simply parsed again on each read.
  FResponseCode = -1;
  FKeepAliveRefused = false;
  // The size test guards the indexing. "HTTP/1.1 200 OK" has '1', '.', '1' at indexes 5 to 7 and
  // gives pv1_1; "HTTP/1.0" keeps pv1_0.
  FResponseVersion = TIdHTTPProtocolVersion::pv1_0;
  // "HTTP/1.1": the five characters before the version are not examined. A
  // later minor version (1.2) is read as 1.1 (RFC 9110 section 2.5).
  if (AValue.size() >= 8 && AValue[5] == u'1' && AValue[6] == u'.' && AValue[7] >= u'1' && AValue[7] <= u'9') {
    FResponseVersion = TIdHTTPProtocolVersion::pv1_1;
  }
}

int TIdHTTPResponse::ResponseCode() const {
  if (FResponseCode == -1) FResponseCode = StatusCodeOf(FResponseText);
  return FResponseCode;
}

bool TIdHTTPResponse::KeepAlive() {
  // A refusal or a null client short-circuits, so ResponseKeepAlive and its disconnect check do
  // not run then.
  FKeepAlive = !FKeepAliveRefused && FHTTP != nullptr && ResponseKeepAlive(*FHTTP, *this);
  return FKeepAlive;
}

void TIdHTTPResponse::SetKeepAlive(bool AValue) {
  FKeepAlive = AValue;
  FKeepAliveRefused = !AValue;
}

TIdHTTPProtocol::TIdHTTPProtocol(TIdHTTPClientLink& AHTTP, TComponent* AOwner)
    : FHTTP(AHTTP),
      FRequest(std::make_unique<TIdHTTPRequest>(&AHTTP, AOwner)),
      FResponse(std::make_unique<TIdHTTPResponse>(&AHTTP, AOwner)) {}

TIdHTTPProtocol::~TIdHTTPProtocol() = default;

// The qualified call is needed: inside the class, the plain name finds this member and not the
// free function.
void TIdHTTPProtocol::RetrieveHeaders(int AMaxHeaderCount) {
  ::vextor::RetrieveHeaders(FHTTP, *FResponse, AMaxHeaderCount);
}

bool IsHead(const TIdHTTPRequest& ARequest) {
  return TextEquals(ARequest.Method(), u"HEAD") || TextEquals(ARequest.MethodOverride(), u"HEAD");
}

bool HasTransferCoding(const TIdHTTPResponse& AResponse) {
  return AResponse.RawHeaders().IndexOfName(u"Transfer-Encoding") >= 0;
}

TIdIOHandler& IOHandlerOf(TIdHTTPClientLink& AHTTP) {
  TIdIOHandler* handler = AHTTP.Connection().IOHandler();
  if (handler == nullptr) EIdNotConnected::Toss(RSNotConnected);
  return *handler;
}

}  // namespace vextor
