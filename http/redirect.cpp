#include "http/redirect.h"

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "text/utils.h"

namespace vextor {

namespace {

// The port as a number; an empty or unreadable port is the scheme's
// default (-1 for schemes without one).
int EffectivePort(const TIdURI& AURI) {
  int defaultPort = -1;
  if (TextEquals(AURI.Protocol(), u"http")) defaultPort = 80;
  if (TextEquals(AURI.Protocol(), u"https")) defaultPort = 443;
  return TrimStrToIntDef(AURI.Port(), defaultPort);
}

// ATarget with every character for which AEscape holds written as "%XX".
template <typename TPredicate>
String PercentEscape(StringView ATarget, TPredicate AEscape) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  String result;
  result.reserve(ATarget.size());
  for (const char16_t c : ATarget) {
    if (AEscape(c)) {
      result += u'%';
      result += kHex[c >> 4];
      result += kHex[c & 0xF];
    } else {
      result += c;
    }
  }
  return result;
}

}  // namespace

void MergeLocation(TIdURI& VLocation, const TIdURI& ANew) {
  String port;
  if (!ANew.Port().empty()) {
    port = ANew.Port();
  } else if (TextEquals(ANew.Protocol(), u"http")) {
    port = u"80";
  } else if (TextEquals(ANew.Protocol(), u"https")) {
    port = u"443";
  } else if (!VLocation.Port().empty()) {
    port = VLocation.Port();
  } else {
    EIdUnknownProtocol::Toss(RSUnknownProtocol);
  }

  String protocol;
  if (!ANew.Protocol().empty()) {
    protocol = ANew.Protocol();
  } else if (TextEquals(VLocation.Protocol(), u"https")) {
    protocol = u"https";
  } else {
    protocol = u"http";
  }

  VLocation.SetPath(CombinePath(VLocation.Path(), ANew.Path(), u"/"));
  VLocation.SetDocument(ANew.Document());
  VLocation.SetParams(ANew.Params());
  if (!ANew.Host().empty()) {
    VLocation.SetHost(ANew.Host());
    VLocation.SetIPVersion(ANew.IPVersion());
  }
  VLocation.SetProtocol(protocol);
  VLocation.SetPort(port);
}

TIdURI ResolveLocation(const TIdURI& ACurrent, const String& ALocation) {
  TIdURI result = ACurrent;
  MergeLocation(result, TIdURI(ALocation));
  return result;
}

String BracketedHost(const String& AHost, TIdIPVersion AIPVersion) {
  if (AIPVersion == TIdIPVersion::Id_IPv6) return u"[" + AHost + u"]";
  return AHost;
}

String HostHeaderValue(const TIdURI& ALocation) {
  const String host = BracketedHost(ALocation.Host(), ALocation.IPVersion());
  if (TextEquals(ALocation.Protocol(), u"http") && ALocation.Port() == u"80") return host;
  if (TextEquals(ALocation.Protocol(), u"https") && ALocation.Port() == u"443") return host;
  return host + u":" + ALocation.Port();
}

String EscapeControlCharacters(StringView ATarget) {
  return PercentEscape(ATarget, [](char16_t c) { return c < 0x20 || c == 0x7F; });
}

String EscapeLocationSpaces(StringView ALocation) {
  return PercentEscape(ALocation, [](char16_t c) { return c == u' '; });
}

bool SameOrigin(const TIdURI& AFrom, const TIdURI& ATo) {
  return TextEquals(AFrom.Protocol(), ATo.Protocol()) && TextEquals(AFrom.Host(), ATo.Host()) &&
         EffectivePort(AFrom) == EffectivePort(ATo);
}

bool MethodRequiresHTTP11(StringView AMethod) {
  return FindTextInList(AMethod, {u"TRACE", u"PUT", u"OPTIONS", u"DELETE"}) >= 0;
}

}  // namespace vextor
