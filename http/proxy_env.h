// Proxies named by the environment, read the way curl and wget read them:
// which variable applies to a request, what the proxy URL holds, and which
// hosts "no_proxy" sends direct. Pure functions over the variables' values;
// only TIdProxyEnvironment::FromProcess reads the process environment.
#pragma once

#include <cstdint>

#include "platform/utf16_string.h"

namespace vextor {

// One variable: its name (for messages) and value (empty when unset).
struct TIdProxyVariable {
  String Name;
  String Value;
};

// The proxy variables of one environment.
struct TIdProxyEnvironment {
  TIdProxyVariable HttpProxy{u"http_proxy", String()};
  TIdProxyVariable HttpsProxy{u"https_proxy", String()};
  TIdProxyVariable AllProxy{u"all_proxy", String()};
  TIdProxyVariable NoProxy{u"no_proxy", String()};

  // The running process's variables: http_proxy; https_proxy, else
  // HTTPS_PROXY; all_proxy, else ALL_PROXY; no_proxy, else NO_PROXY. The
  // upper-case HTTP_PROXY is never read: a CGI program finds a request's
  // "Proxy" header there.
  static TIdProxyEnvironment FromProcess();
};

// A proxy to send a request through.
struct TIdProxyChoice {
  String Server;  // host name or address, an IPv6 literal without brackets
  std::int32_t Port = 0;
  String Username;  // percent-decoded user information of the proxy URL
  String Password;
  String Variable;  // the variable it came from
  bool Empty() const { return Server.empty(); }
  // "http://", the server (an IPv6 literal in brackets), ":" and the port:
  // the proxy without its credentials, for a report.
  String Text() const;
};

// The proxy for a request to AScheme://AHost:APort under AEnvironment, or an
// empty choice: "http" uses http_proxy, "https" https_proxy, either falls
// back to all_proxy; a host that no_proxy names goes direct, and so does
// any other scheme. A proxy URL may leave out "http://" and its port (1080,
// as curl assumes). Raises EIdUnknownProtocol, naming the variable, for a
// proxy URL with another scheme, and EIdURIException for one without a host
// or with a port that is not a number from 1 to 65535.
TIdProxyChoice ProxyForRequest(const TIdProxyEnvironment& AEnvironment, const String& AScheme, const String& AHost,
                               int APort);

// Whether ANoProxy (a no_proxy value) sends a request to AHost:APort direct.
// The value is a list separated by commas or blanks of: "*" (every host);
// host names, matching that name and every name below it, with or without
// a leading "."; IP addresses; CIDR ranges ("10.0.0.0/8", "fd00::/8"); each
// optionally with ":port" (an IPv6 address then in brackets), matching
// that port only. Names compare ignoring case; an IPv6 host may be given
// with or without brackets.
bool NoProxyMatches(const String& ANoProxy, const String& AHost, int APort);

}  // namespace vextor
