/*
 * Turns proxy variables into the choice of a proxy for one request. FromProcess takes a snapshot
 * of the environment; ProxyForRequest then picks the variable by scheme, lets NoProxyMatches veto
 * it, and only after that has ParseProxyURL split the URL. Matching works on UTF-8 text: the host
 * is normalised and parsed as an address once, then compared with each list entry, by bits for
 * addresses and by name suffix for domains.
 */
#include "http/proxy_env.h"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "platform/format.h"
#include "text/uri.h"
#include "text/utils.h"

namespace vextor {

namespace {

// The port curl assumes for a proxy URL without one.
constexpr std::int32_t kDefaultProxyPort = 1080;
constexpr std::int32_t kMaxPort = 65535;

String EnvironmentValue(const char* AName) {
  const char* value = std::getenv(AName);
  return value != nullptr ? Utf8ToString(value) : String();
}

// The first of the two variables that is set and not empty.
TIdProxyVariable FirstSet(const char* ALower, const char* AUpper) {
  String value = EnvironmentValue(ALower);
  // An empty lower-case variable counts as unset. When both are empty, the result carries the
  // upper-case name with an empty value.
  if (!value.empty() || AUpper == nullptr) return {Utf8ToString(ALower), value};
  return {Utf8ToString(AUpper), EnvironmentValue(AUpper)};
}

// An address with its family's length in bits (0 when the text is none).
struct TAddress {
  // An IPv4 address fills only the first 4 bytes; Bits tells how many count.
  std::array<unsigned char, 16> Bytes{};
  int Bits = 0;
};

TAddress ParseAddress(const std::string& AText) {
  TAddress result;
  if (::inet_pton(AF_INET, AText.c_str(), result.Bytes.data()) == 1) {
    result.Bits = 32;
  } else if (::inet_pton(AF_INET6, AText.c_str(), result.Bytes.data()) == 1) {
    result.Bits = 128;
  }
  return result;
}

// Whether the first APrefix bits of the two addresses of one family agree.
bool SamePrefix(const TAddress& A, const TAddress& B, int APrefix) {
  // Rejects text that is no address, and an IPv4 address against an IPv6 one. APrefix must not
  // exceed Bits, which EntryMatches checks before calling.
  if (A.Bits == 0 || A.Bits != B.Bits) return false;
  for (int bit = 0; bit < APrefix; ++bit) {
    // Bits count from the most significant: bit 11 is in byte 1 under mask 0x10, so a /12 compares
    // byte 0 and the top four bits of byte 1.
    const int mask = 0x80 >> (bit % 8);
    if ((A.Bytes[bit / 8] & mask) != (B.Bytes[bit / 8] & mask)) return false;
  }
  return true;
}

// A decimal number from 0 to AMax, or -1.
int SmallNumber(std::string_view AText, int AMax) {
  // Five digits at most keep the value at or below 99999, so the int cannot overflow before the
  // range check.
  if (AText.empty() || AText.size() > 5) return -1;
  int value = 0;
  for (const char c : AText) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value <= AMax ? value : -1;
}

std::string LowerAscii(std::string AText) {
  for (char& c : AText) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return AText;
}

// A host as the rules compare it: lower case, no brackets, no final ".".
std::string NormalHost(std::string AHost) {
  // Brackets must go before the host reaches ParseAddress, since inet_pton accepts an IPv6 address
  // only without them.
  if (AHost.size() >= 2 && AHost.front() == '[' && AHost.back() == ']') AHost = AHost.substr(1, AHost.size() - 2);
  while (!AHost.empty() && AHost.back() == '.') AHost.pop_back();
  return LowerAscii(AHost);
}

// One entry of a no_proxy list against a host and its port.
bool EntryMatches(std::string AEntry, const std::string& AHost, const TAddress& AHostAddress, int APort) {
  // Splits the entry into a name and at most one suffix, ":port" or "/prefix", then compares as an
  // address or as a domain. A malformed entry matches nothing and raises no error. "[::1]:8080"
  // gives name "::1" and port 8080.
  if (AEntry == "*") return true;
  int port = -1;    // any
  int prefix = -1;  // the whole address
  std::string name;
  if (!AEntry.empty() && AEntry.front() == '[') {
    const std::size_t close = AEntry.find(']');
    if (close == std::string::npos) return false;
    name = AEntry.substr(1, close - 1);
    AEntry = AEntry.substr(close + 1);
  } else {
    const std::size_t cut = AEntry.find_first_of(":/");
    // Two colons or more: a bare IPv6 address (or range).
    const bool bareIPv6 = AEntry.find(':') != AEntry.rfind(':');
    // "fd00::/8" has several colons, so only the slash ends its name: "fd00::" and "/8".
    // "example.com:8080" has one colon and is cut there.
    const std::size_t end = bareIPv6 ? AEntry.find('/') : cut;
    name = AEntry.substr(0, end);
    AEntry = end == std::string::npos ? std::string() : AEntry.substr(end);
  }
  if (!AEntry.empty()) {
    const std::string_view rest = std::string_view(AEntry).substr(1);
    if (AEntry.front() == ':') {
      port = SmallNumber(rest, kMaxPort);
      if (port <= 0) return false;
    } else if (AEntry.front() == '/') {
      prefix = SmallNumber(rest, 128);
      if (prefix < 0) return false;
    } else {
      return false;
    }
  }
  if (port >= 0 && port != APort) return false;
  const TAddress entryAddress = ParseAddress(name);
  if (entryAddress.Bits != 0) {
    // A prefix up to 128 passed the parse above, but an IPv4 entry allows 32 at most.
    if (prefix > entryAddress.Bits) return false;
    return SamePrefix(entryAddress, AHostAddress, prefix < 0 ? entryAddress.Bits : prefix);
  }
  // A range makes sense only on an address, so "example.com/8" matches nothing.
  if (prefix >= 0) return false;
  // A domain: the name itself and every name below it.
  if (name.rfind("*.", 0) == 0) name.erase(0, 1);
  while (!name.empty() && name.front() == '.') name.erase(0, 1);
  name = NormalHost(name);
  // An entry of dots alone ends up empty and must not match every host. A host that is an address
  // is never matched by name suffix.
  if (name.empty() || AHostAddress.Bits != 0) return false;
  if (AHost == name) return true;
  return AHost.size() > name.size() && AHost.compare(AHost.size() - name.size(), name.size(), name) == 0 &&
         AHost[AHost.size() - name.size() - 1] == '.';
}

// Parses AVariable's proxy URL into VChoice.
void ParseProxyURL(const TIdProxyVariable& AVariable, TIdProxyChoice& VChoice) {
  std::string text = StringToUtf8(Trim(AVariable.Value));
  const std::size_t schemeEnd = text.find("://");
  if (schemeEnd != std::string::npos) {
    const std::string scheme = text.substr(0, schemeEnd);
    if (LowerAscii(scheme) != "http") {
      throw EIdUnknownProtocol(FormatEnglish(RSProxySchemeUnsupported, {AVariable.Name, Utf8ToString(scheme)}));
    }
    text.erase(0, schemeEnd + 3);
  }
  // Passes only the variable's name to the message, not the URL, which may contain a password. It
  // always throws, so the code after each call can rely on the check.
  const auto invalid = [&AVariable]() { throw EIdURIException(FormatEnglish(RSProxyURLInvalid, {AVariable.Name})); };
  std::string authority = text.substr(0, text.find_first_of("/?#"));
  // The last '@' ends the user information, so an unescaped '@' inside a password still parses.
  const std::size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    const std::string user = authority.substr(0, at);
    // The split comes before the decoding, so a "%3A" in the user name stays part of the name.
    // Without a colon the whole text is the user name.
    const std::size_t colon = user.find(':');
    VChoice.Username = TIdURI::URLDecode(Utf8ToString(user.substr(0, colon)));
    if (colon != std::string::npos) VChoice.Password = TIdURI::URLDecode(Utf8ToString(user.substr(colon + 1)));
    authority.erase(0, at + 1);
  }
  std::string host;
  std::string port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) invalid();
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') invalid();
      port = authority.substr(close + 2);
    }
  } else {
    // An IPv6 address without brackets fails here: "::1" leaves an empty host, and "fe80::1"
    // leaves ":1" as the port.
    const std::size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (host.empty()) invalid();
  VChoice.Server = Utf8ToString(host);
  // A trailing colon with no digits, as in "proxy:", also gets the default port.
  if (port.empty()) {
    VChoice.Port = kDefaultProxyPort;
  } else {
    VChoice.Port = SmallNumber(port, kMaxPort);
    if (VChoice.Port <= 0) invalid();
  }
  VChoice.Variable = AVariable.Name;
}

}  // namespace

TIdProxyEnvironment TIdProxyEnvironment::FromProcess() {
  TIdProxyEnvironment result;
  result.HttpProxy = FirstSet("http_proxy", nullptr);
  result.HttpsProxy = FirstSet("https_proxy", "HTTPS_PROXY");
  result.AllProxy = FirstSet("all_proxy", "ALL_PROXY");
  result.NoProxy = FirstSet("no_proxy", "NO_PROXY");
  return result;
}

String TIdProxyChoice::Text() const {
  // ParseProxyURL stores a host containing a colon only when it came in brackets, so a colon marks
  // an IPv6 literal.
  const bool ipv6 = Server.find(u':') != String::npos;
  return u"http://" + (ipv6 ? u"[" + Server + u"]" : Server) + u":" + IntToStr(Port);
}

TIdProxyChoice ProxyForRequest(const TIdProxyEnvironment& AEnvironment, const String& AScheme, const String& AHost,
                               int APort) {
  TIdProxyChoice result;
  const TIdProxyVariable* variable = nullptr;
  if (TextEquals(AScheme, u"http")) {
    variable = &AEnvironment.HttpProxy;
  } else if (TextEquals(AScheme, u"https")) {
    variable = &AEnvironment.HttpsProxy;
  } else {
    return result;
  }
  // A value of blanks alone counts as unset here and falls through to all_proxy.
  if (Trim(variable->Value).empty()) variable = &AEnvironment.AllProxy;
  if (Trim(variable->Value).empty()) return result;
  // Checked before the URL is parsed, so a host that goes direct is not stopped by a malformed
  // proxy URL.
  if (NoProxyMatches(AEnvironment.NoProxy.Value, AHost, APort)) return result;
  ParseProxyURL(*variable, result);
  return result;
}

bool NoProxyMatches(const String& ANoProxy, const String& AHost, int APort) {
  const std::string list = StringToUtf8(ANoProxy);
  const std::string host = NormalHost(StringToUtf8(AHost));
  const TAddress hostAddress = ParseAddress(host);
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find_first_of(", \t", start);
    if (end == std::string::npos) end = list.size();
    const std::string entry = list.substr(start, end - start);
    // Neighbouring separators, as in "a, b", produce empty entries, which are skipped.
    if (!entry.empty() && EntryMatches(entry, host, hostAddress, APort)) return true;
    // After the last entry this is one past the size, which ends the loop.
    start = end + 1;
  }
  return false;
}

}  // namespace vextor
