/*
 * Works out which URL a request or a redirect goes to and writes its text for the wire. For a
 * redirect, ResolveLocation has ResolveReference turn the Location into absolute text, parses that
 * as a TIdURI and lets MergeLocation write it over a copy of the current URL. ResolveReference
 * splits the reference into parts, fills in what is absent from the base, removes dot segments and
 * joins the parts again. The escaping functions differ only in the template and the predicate they
 * use. Nothing is kept between calls: results are returned or written into the argument.
 */
#include "http/redirect.h"

#include <cstddef>
#include <cstdint>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "platform/format.h"
#include "text/id_encodings.h"
#include "text/idn.h"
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

void AppendEscape(String& VText, std::uint8_t AByte) {
  // The high four bits come first, so the byte 0x2F is written "%2F".
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  VText += u'%';
  VText += kHex[AByte >> 4];
  VText += kHex[AByte & 0xF];
}

// ATarget with every character for which AEscape holds (all of them below
// U+0100) written as "%XX".
template <typename TPredicate>
String PercentEscape(StringView ATarget, TPredicate AEscape) {
  String result;
  // Only a starting size: each escaped character takes three places, and the string grows as
  // needed.
  result.reserve(ATarget.size());
  for (const char16_t c : ATarget) {
    if (AEscape(c)) {
      AppendEscape(result, static_cast<std::uint8_t>(c));
    } else {
      result += c;
    }
  }
  return result;
}

// AText with every character above U+007F, and every ASCII character for
// which AEscape holds, written as the "%XX" of its UTF-8 bytes; a surrogate
// pair is one character.
template <typename TPredicate>
String EscapeAsUTF8(StringView AText, TPredicate AEscape) {
  String result;
  result.reserve(AText.size());
  for (std::size_t i = 0; i < AText.size(); ++i) {
    const char16_t c = AText[i];
    if (c < 0x80) {
      // The predicate is asked about ASCII characters only; everything from U+0080 up is escaped
      // without asking.
      if (AEscape(c)) {
        AppendEscape(result, static_cast<std::uint8_t>(c));
      } else {
        result += c;
      }
      continue;
    }
    // Two units are taken only for a high surrogate directly followed by a low one. A lone
    // surrogate, also one at the very end of the text, goes to the encoder by itself.
    const std::size_t count = IsHighSurrogate(c) && i + 1 < AText.size() && IsLowSurrogate(AText[i + 1]) ? 2 : 1;
    // One character can give several escapes: U+00E9 has the UTF-8 bytes C3 A9 and becomes
    // "%C3%A9".
    for (const std::uint8_t b : GetUTF8Encoding()->GetBytes(String(AText.substr(i, count)))) AppendEscape(result, b);
    // The loop's own increment moves past one unit, so this adds one more for a pair; without it
    // the low surrogate would be encoded a second time.
    i += count - 1;
  }
  return result;
}

// The printable ASCII characters that RFC 3986 allows nowhere in a request
// target ("#" would start a fragment).
bool IsTargetUnsafe(char16_t c) { return StringView(u"\"#<>\\^`{|}").find(c) != StringView::npos; }

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool IsSchemeCharacter(char16_t c) {
  return IsAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
}

// A URI reference split as RFC 3986 appendix B does; the fragment is left
// out, as it never goes to a server.
struct TReference {
  String Scheme;
  String Authority;
  String Path;
  String Query;
  bool HasScheme = false;
  bool HasAuthority = false;
  bool HasQuery = false;
};

// The order of the cuts matters: the fragment goes first because it may hold "?", and the query
// before the authority and path because it may hold "/". "//h/p?x=/y#z?w" gives authority "h",
// path "/p" and query "x=/y".
TReference SplitReference(StringView ARef) {
  TReference result;
  result.Scheme = ReferenceScheme(ARef);
  result.HasScheme = !result.Scheme.empty();
  if (result.HasScheme) ARef.remove_prefix(result.Scheme.size() + 1);
  ARef = ARef.substr(0, ARef.find(u'#'));
  if (const std::size_t query = ARef.find(u'?'); query != StringView::npos) {
    result.Query = String(ARef.substr(query + 1));
    // Kept apart from the text because "?" alone is a query that is present but empty, and
    // ResolveReference must not put the base's query in its place.
    result.HasQuery = true;
    ARef = ARef.substr(0, query);
  }
  if (ARef.starts_with(u"//")) {
    ARef.remove_prefix(2);
    const std::size_t slash = ARef.find(u'/');
    result.Authority = String(ARef.substr(0, slash));
    result.HasAuthority = true;
    ARef = slash == StringView::npos ? StringView() : ARef.substr(slash);
  }
  result.Path = String(ARef);
  return result;
}

// RFC 3986 section 5.2.4.
String RemoveDotSegments(StringView AInput) {
  // Moves the path from AInput to output one segment at a time, so that ".." can take back the
  // last one moved. For "/a/b/../c" the output grows to "/a/b", falls back to "/a" and ends as
  // "/a/c".
  String output;
  const auto dropLastSegment = [&output] {
    const std::size_t slash = output.rfind(u'/');
    // With no slash left the whole output goes, so ".." cannot climb above the root.
    output.erase(slash == String::npos ? 0 : slash);
  };
  while (!AInput.empty()) {
    if (AInput.starts_with(u"../")) {
      AInput.remove_prefix(3);
    } else if (AInput.starts_with(u"./")) {
      AInput.remove_prefix(2);
    } else if (AInput.starts_with(u"/./")) {
      // Only "/." is removed; the slash after it stays as the start of the next segment.
      AInput.remove_prefix(2);
    } else if (AInput == u"/.") {
      AInput = u"/";
    } else if (AInput.starts_with(u"/../")) {
      AInput.remove_prefix(3);
      dropLastSegment();
    } else if (AInput == u"/..") {
      AInput = u"/";
      dropLastSegment();
    } else if (AInput == u"." || AInput == u"..") {
      AInput = StringView();
    } else {
      // The search starts after the first character, so a leading slash stays with its segment and
      // each pass removes at least one character, which ends the loop.
      const std::size_t end = AInput.find(u'/', 1);
      const StringView segment = AInput.substr(0, end);
      output += segment;
      AInput.remove_prefix(segment.size());
    }
  }
  return output;
}

// RFC 3986 section 5.2.3, for a base that always has an authority.
String MergePaths(const String& ABasePath, const String& APath) {
  if (ABasePath.empty()) return u"/" + APath;
  // Drops what follows the base's last slash: "/a/b" and "c" give "/a/c". Without a slash, npos +
  // 1 wraps to 0 and nothing of the base is kept.
  return ABasePath.substr(0, ABasePath.rfind(u'/') + 1) + APath;
}

}  // namespace

void MergeLocation(TIdURI& VLocation, const TIdURI& ANew) {
  // Port and protocol are worked out before the first setter runs, because the raise below must
  // leave VLocation as it was.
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
  VLocation.SetBookmark(ANew.Bookmark());
  if (!ANew.Host().empty()) {
    VLocation.SetHost(ANew.Host());
    // Set together with the host, since BracketedHost decides by it whether the host is written in
    // brackets.
    VLocation.SetIPVersion(ANew.IPVersion());
  }
  VLocation.SetProtocol(protocol);
  VLocation.SetPort(port);
}

void PrepareAuthority(TIdURI& VURI) {
  // All work is done on a copy that is stored after the last check.
  String host = VURI.Host();
  if (VURI.IPVersion() == TIdIPVersion::Id_IPv6) {
    CheckURIHost(host, TIdIPVersion::Id_IPv6);
  } else if (host.find(u'%') != String::npos && EscapesAreWhole(host)) {
    // Escapes in a host name stand for its UTF-8 bytes (RFC 3986 section
    // 3.2.2), as a redirect's Location carries an international name. What
    // they stand for is checked; an escape left after that ("%2540") names
    // no host.
    host = HostToASCII(TIdURI::URLDecode(host));
    CheckURIHost(host, TIdIPVersion::Id_IPv4);
    if (host.find(u'%') != String::npos) EIdURIInvalidHost::Toss(FormatEnglish(RSURIInvalidHost, {VURI.Host()}));
  } else {
    host = HostToASCII(host);
    CheckURIHost(host, TIdIPVersion::Id_IPv4);
  }
  CheckURIPort(VURI.Port());
  VURI.SetHost(host);
}

String ReferenceScheme(StringView ARef) {
  // Scanning stops at the first character a scheme cannot hold, and only a ":" there makes it a
  // scheme: "a/b:c" stops at "/" and is relative.
  if (ARef.empty() || !IsAsciiLetter(ARef[0])) return String();
  std::size_t end = 1;
  while (end < ARef.size() && IsSchemeCharacter(ARef[end])) ++end;
  if (end == ARef.size() || ARef[end] != u':') return String();
  return String(ARef.substr(0, end));
}

bool IsHTTPScheme(StringView AScheme) { return TextEquals(AScheme, u"http") || TextEquals(AScheme, u"https"); }

String ResolveReference(const TIdURI& ABase, StringView ARef) {
  String normalized(ARef);
  TIdURI::NormalizePath(normalized);
  TReference ref = SplitReference(normalized);
  // With an "http" base, "http:page" is from here on resolved like "page".
  if (ref.HasScheme && !ref.HasAuthority && TextEquals(ref.Scheme, ABase.Protocol())) ref.HasScheme = false;

  TReference target;
  if (ref.HasScheme) {
    target = ref;
    target.Path = RemoveDotSegments(ref.Path);
  } else {
    if (ref.HasAuthority) {
      target.Authority = ref.Authority;
      target.Path = RemoveDotSegments(ref.Path);
      target.Query = ref.Query;
      target.HasQuery = ref.HasQuery;
    } else {
      target.Authority = BracketedHost(ABase.Host(), ABase.IPVersion());
      if (!ABase.Port().empty()) target.Authority += u":" + ABase.Port();
      const String basePath = ABase.Path() + ABase.Document();
      if (ref.Path.empty()) {
        target.Path = basePath;
        // The base's query is inherited only when the reference has neither path nor query, as ""
        // or "#x"; "?q" replaces it.
        target.Query = ref.HasQuery ? ref.Query : ABase.Params();
        target.HasQuery = ref.HasQuery || !ABase.Params().empty();
      } else {
        target.Path = RemoveDotSegments(ref.Path.starts_with(u'/') ? ref.Path : MergePaths(basePath, ref.Path));
        target.Query = ref.Query;
        target.HasQuery = ref.HasQuery;
      }
    }
    target.Scheme = ABase.Protocol();
    target.HasAuthority = true;
  }

  String result = target.Scheme + u":";
  if (target.HasAuthority) {
    result += u"//" + target.Authority;
    if (!target.Path.starts_with(u'/')) result += u'/';
  }
  result += target.Path;
  if (target.HasQuery && !target.Query.empty()) result += u"?" + target.Query;
  return result;
}

TIdURI ResolveLocation(const TIdURI& ACurrent, const String& ALocation) {
  TIdURI result = ACurrent;
  MergeLocation(result, TIdURI(ResolveReference(ACurrent, ALocation)));
  return result;
}

String RedirectMethod(int ACode, const String& AMethod) {
  // Returns AMethod itself for a "HEAD", so the caller's spelling is kept.
  if (ACode == 303) return TextEquals(AMethod, u"HEAD") ? AMethod : String(u"GET");
  if ((ACode == 301 || ACode == 302) && TextEquals(AMethod, u"POST")) return u"GET";
  return AMethod;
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

String EncodeRequestTarget(StringView ATarget) {
  // "/a b" becomes "/a%20b", while an existing "%20" passes unchanged because "%" is not in the
  // set.
  return EscapeAsUTF8(ATarget, [](char16_t c) { return c <= 0x20 || c == 0x7F || IsTargetUnsafe(c); });
}

String EscapeLocation(StringView ALocation) {
  return EscapeAsUTF8(ALocation, [](char16_t c) { return c == u' '; });
}

String EscapeLocationOctets(StringView AOctets) {
  // Each character stands for one byte here, so U+00E9 becomes "%E9", not the "%C3%A9" that
  // EscapeLocation would write. The upper bound keeps the predicate within what AppendEscape can
  // take, one byte.
  return PercentEscape(AOctets, [](char16_t c) { return c >= 0x80 && c <= 0xFF; });
}

bool SameOrigin(const TIdURI& AFrom, const TIdURI& ATo) {
  // Ports go through EffectivePort, so "http" with an empty port matches "http" with "80" or
  // "080".
  return TextEquals(AFrom.Protocol(), ATo.Protocol()) && TextEquals(AFrom.Host(), ATo.Host()) &&
         EffectivePort(AFrom) == EffectivePort(ATo);
}

bool MethodRequiresHTTP11(StringView AMethod) {
  return FindTextInList(AMethod, {u"TRACE", u"PUT", u"OPTIONS", u"DELETE"}) >= 0;
}

}  // namespace vextor
