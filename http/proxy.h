// Requests through an HTTP proxy: which connections need a CONNECT tunnel
// and the CONNECT request itself (RFC 7231 section 4.3.6). The exchange on
// the connection is run by the client (http/client.h).
#pragma once

#include "http/protocol.h"
#include "platform/utf16_string.h"
#include "text/uri.h"

namespace vextor {

// Whether a connection of type AType opens a CONNECT tunnel first: always
// for "https" through a proxy, for plain HTTP through one only with
// hoNonSSLProxyUseConnectVerb.
bool TunnelRequired(TIdHTTPConnectionType AType, TIdHTTPOptions AOptions);

// The CONNECT target for ALocation: host (in brackets when an IPv6
// literal), ":" and port.
String ConnectTarget(const TIdURI& ALocation);

// Fills VConnect as the CONNECT request for ALocation: the user agent and
// "Host" of AMain, "Pragma: no-cache", "Proxy-Connection: keep-alive",
// method "CONNECT" and the ConnectTarget as its URL.
void PrepareConnectRequest(const TIdHTTPRequest& AMain, const TIdURI& ALocation, TIdHTTPRequest& VConnect);

}  // namespace vextor
