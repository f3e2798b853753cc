/*
 * Decides whether a proxied connection needs a tunnel and fills in the CONNECT request for it.
 * Nothing is sent here.
 */
#include "http/proxy.h"

#include "http/redirect.h"

namespace vextor {

bool TunnelRequired(TIdHTTPConnectionType AType, TIdHTTPOptions AOptions) {
  return AType == TIdHTTPConnectionType::ctSSLProxy ||
         (AType == TIdHTTPConnectionType::ctProxy && AOptions.Contains(TIdHTTPOption::hoNonSSLProxyUseConnectVerb));
}

String ConnectTarget(const TIdURI& ALocation) {
  // Host "::1" with port 443 gives "[::1]:443"; the brackets keep the address's colons apart from
  // the port's.
  return BracketedHost(ALocation.Host(), ALocation.IPVersion()) + u":" + ALocation.Port();
}

void PrepareConnectRequest(const TIdHTTPRequest& AMain, const TIdURI& ALocation, TIdHTTPRequest& VConnect) {
  VConnect.SetUserAgent(AMain.UserAgent());
  VConnect.SetHost(AMain.Host());
  VConnect.SetPragma(u"no-cache");
  VConnect.SetURL(ConnectTarget(ALocation));
  VConnect.SetMethod(u"CONNECT");
  VConnect.SetProxyConnection(u"keep-alive");
}

}  // namespace vextor
