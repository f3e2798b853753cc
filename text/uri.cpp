/*
 * Splits a URL text into its parts, rebuilds it from them, and converts text to and from
 * percent-escapes. SetURI normalises the text once and then cuts a shrinking view of it from the
 * outside in: fragment, query, scheme, authority, path, document. GetFullURI joins the stored
 * parts again without checking or encoding them, so a caller who needs a valid host or port runs
 * CheckURIHost and CheckURIPort separately. Both encoders share one loop, EncodeWith, and differ
 * just in the lookup table they pass. CombinePath works on plain delimited paths and uses none of
 * the URL state.
 */
#include "text/uri.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "platform/format.h"
#include "text/id_encodings.h"
#include "text/ip.h"
#include "text/utils.h"

namespace vextor {

namespace {

constexpr std::size_t kNotFound = StringView::npos;

// Characters that PathEncode escapes besides controls, space and non-ASCII.
// ParamsEncode escapes the same set without "+".
constexpr StringView kPathUnsafe = u"*<>#%\"{}|\\^[]`+";
constexpr StringView kParamsUnsafe = u"*<>#%\"{}|\\^[]`";

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

using TUnsafeTable = std::array<bool, 128>;

// Builds the lookup at compile time, indexed by code unit. Entries 0 to 32 cover the controls and
// the space. Each character of AUnsafe must be below 128, as it is used directly as an index into
// the table.
constexpr TUnsafeTable MakeUnsafeTable(StringView AUnsafe) {
  TUnsafeTable table{};
  for (std::size_t i = 0; i < 33; ++i) table[i] = true;
  for (const char16_t c : AUnsafe) table[c] = true;
  return table;
}

constexpr TUnsafeTable kPathUnsafeTable = MakeUnsafeTable(kPathUnsafe);
constexpr TUnsafeTable kParamsUnsafeTable = MakeUnsafeTable(kParamsUnsafe);

// Bytes of one escaped character encoded on the stack; an encoding that may
// need more goes through the heap.
constexpr std::size_t kLocalBytes = 32;

// Appends the encoding of ACount code units at AChars, each byte as "%XX".
void AppendEscaped(String& VResult, const char16_t* AChars, int ACount, const TEncoding& AEncoding) {
  std::array<std::uint8_t, kLocalBytes> local{};
  // The upper bound, not the real length, decides where the bytes go, so the stack buffer cannot
  // be overrun. A negative bound also takes the heap path.
  const int maxBytes = AEncoding.GetMaxByteCount(ACount);
  TIdOctets heap;
  const std::uint8_t* bytes = local.data();
  int count = 0;
  if (maxBytes >= 0 && maxBytes <= static_cast<int>(local.size())) {
    count = AEncoding.GetBytesOf(AChars, ACount, local.data(), static_cast<int>(local.size()));
  } else {
    heap = AEncoding.Encode(AChars, static_cast<std::size_t>(ACount));
    bytes = heap.data();
    count = static_cast<int>(heap.size());
  }
  // Each byte gives three characters, high nibble first: U+00E9 in UTF-8 is C3 A9 and is appended
  // as "%C3%A9".
  for (int i = 0; i < count; ++i) {
    VResult.push_back(u'%');
    VResult.push_back(kHexDigits[bytes[i] >> 4]);
    VResult.push_back(kHexDigits[bytes[i] & 0x0F]);
  }
}

// Copies characters that need no escape and hands the others to AppendEscaped one character at a
// time. "/" is in neither table, so a whole directory path can be encoded in one call.
String EncodeWith(const String& ASrc, TEncoding* AByteEncoding, const TUnsafeTable& AUnsafe) {
  if (ASrc.empty()) return String();
  const TEncoding& encoding = *EncodingOrDefault(AByteEncoding, TIdEncodingKind::ekUTF8);
  String result;
  result.reserve(ASrc.size() + ASrc.size() / 4);
  const std::size_t n = ASrc.size();
  std::size_t i = 0;
  while (i < n) {
    const char16_t c = ASrc[i];
    // The range test must come first, because the table has just 128 entries. "%" is marked in
    // both tables, so "%20" in the source comes out as "%2520".
    if (c < 128 && !AUnsafe[c]) {
      result.push_back(c);
      ++i;
      continue;
    }
    // An unpaired surrogate goes to the encoding alone and takes its
    // replacement rule rather than raising.
    const int units = (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(ASrc[i + 1])) ? 2 : 1;
    AppendEscaped(result, ASrc.data() + i, units, encoding);
    // Steps over both halves of a surrogate pair, so the low half is not encoded a second time on
    // its own.
    i += static_cast<std::size_t>(units);
  }
  return result;
}

// The value of AField when it is non-empty and all hexadecimal digits;
// -1 otherwise. Fields are at most four digits long.
int HexField(StringView AField) {
  // An empty field needs its own test, because the loop would otherwise leave the value 0, which
  // callers take as a valid result.
  if (AField.empty()) return -1;
  int value = 0;
  for (const char16_t c : AField) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool EndsWith(StringView AText, StringView ASuffix) {
  return AText.size() >= ASuffix.size() && AText.substr(AText.size() - ASuffix.size()) == ASuffix;
}

// AText for an error message: every control character written "%XX", so
// that the message stays one line.
String Printable(StringView AText) {
  String result;
  result.reserve(AText.size());
  for (const char16_t c : AText) {
    if (c < 0x20 || c == 0x7F) {
      result.push_back(u'%');
      // Two digits are enough because the characters that get here are below 0x20 or equal to
      // 0x7F: a line feed becomes "%0A".
      result.push_back(kHexDigits[c >> 4]);
      result.push_back(kHexDigits[c & 0x0F]);
    } else {
      result.push_back(c);
    }
  }
  return result;
}

bool IsRegNameCharacter(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return true;
  return StringView(u"-._~!$&'()*+,;=").find(c) != kNotFound;
}

// RFC 3986 section 3.2.2: reg-name = *( unreserved / pct-encoded / sub-delims ).
// The two digits of an escape are reg-name characters themselves.
bool IsRegName(StringView AHost) {
  // The escape check has to accompany the character check, which lets any "%" through: "a%zz"
  // consists of accepted characters but fails because "zz" is not hexadecimal.
  return EscapesAreWhole(AHost) &&
         std::all_of(AHost.begin(), AHost.end(), [](char16_t c) { return c == u'%' || IsRegNameCharacter(c); });
}

}  // namespace

bool EscapesAreWhole(StringView AText) {
  for (std::size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] != u'%') continue;
    // The length test comes first and keeps both digit reads inside the text, so "%4" at the end
    // fails without reading past it.
    if (i + 2 >= AText.size() || HexDigitValue(AText[i + 1]) < 0 || HexDigitValue(AText[i + 2]) < 0) return false;
    // Together with the loop's own increment this moves three characters on, past the whole
    // escape.
    i += 2;
  }
  return true;
}

void CheckURIHost(StringView AHost, TIdIPVersion AIPVersion) {
  if (AHost.empty()) return;
  // The version selects the grammar. An IPv6 text counts as valid when CanonicalIPv6Text gives a
  // non-empty result, so AHost must come without its brackets, the way SetURI stores it.
  const bool valid = AIPVersion == TIdIPVersion::Id_IPv6 ? !CanonicalIPv6Text(AHost).empty() : IsRegName(AHost);
  if (!valid) EIdURIInvalidHost::Toss(FormatEnglish(RSURIInvalidHost, {Printable(AHost)}));
}

// Adds up the digits and stops at the first bad character or as soon as the value passes the
// limit. An empty text never enters the loop and stays valid.
void CheckURIPort(StringView APort) {
  constexpr std::uint32_t kMaxPort = 65535;
  std::uint32_t value = 0;
  bool valid = true;
  for (const char16_t c : APort) {
    if (c < u'0' || c > u'9') {
      valid = false;
      break;
    }
    value = value * 10 + static_cast<std::uint32_t>(c - u'0');
    // Testing after every digit also keeps the sum from overflowing: the largest value reached is
    // 65535 * 10 + 9 = 655359, however long the text is.
    if (value > kMaxPort) {
      valid = false;
      break;
    }
  }
  if (!valid) EIdURIInvalidPort::Toss(FormatEnglish(RSURIInvalidPort, {Printable(APort)}));
}

TIdURI::TIdURI(const String& AURI) {
  if (!AURI.empty()) SetURI(AURI);
}

void TIdURI::NormalizePath(String& APath) {
  const std::size_t n = APath.size();
  std::size_t start = 0;
  const std::size_t colon = APath.find(u':');
  if (colon != kNotFound) {
    start = colon + 1;
    const auto isSlash = [](char16_t c) { return c == u'/' || c == u'\\'; };
    // The length test guards the two reads after the colon. Skipping both slashes leaves the text
    // right after the scheme as it was written.
    if (colon + 2 < n && isSlash(APath[colon + 1]) && isSlash(APath[colon + 2])) start = colon + 3;
  }
  for (std::size_t i = start; i < n; ++i) {
    const char16_t c = APath[i];
    if (c == u'?' || c == u'#') break;
    if (c == u'\\') APath[i] = u'/';
  }
}

void TIdURI::SetURI(const String& AURI) {
  // AURI is copied before any part is cleared and is not read again, so it may refer to one of
  // this object's own parts.
  FURI = AURI;
  NormalizePath(FURI);

  // Clears all parts first, because the steps below store just what they find; a port or password
  // from an earlier URL would otherwise survive.
  FDocument.clear();
  FProtocol.clear();
  FPort.clear();
  Fpath.clear();
  FHost.clear();
  FBookmark.clear();
  FUserName.clear();
  FPassword.clear();
  FParams.clear();
  FIPVersion = TIdIPVersion::Id_IPv4;

  // Every step cuts a view of the normalised text; nothing is copied until a
  // part is stored. The fragment goes first: it starts at the first "#" and
  // runs to the end (RFC 3986 section 3.5), so nothing after it is a query,
  // a path or an authority.
  StringView w = FURI;
  const std::size_t hash = w.find(u'#');
  if (hash != kNotFound) {
    FBookmark = String(w.substr(hash + 1));
    w = w.substr(0, hash);
  }
  // Searched after the fragment is cut, so a "?" behind the "#" stays in the bookmark.
  const std::size_t query = w.find(u'?');
  if (query != kNotFound) {
    FParams = String(w.substr(query + 1));
    w = w.substr(0, query);
  }

  const std::size_t schemeEnd = w.find(u"://");
  if (schemeEnd != kNotFound) {
    FProtocol = String(w.substr(0, schemeEnd));
    w = w.substr(schemeEnd + 3);

    // The authority ends at the first "/" (RFC 3986 section 3.2; "?" and
    // "#" are cut off already).
    StringView authority = w;
    // The slash itself is dropped from the remaining text; the path step below puts it back as the
    // first character of Fpath.
    const std::size_t slash = w.find(u'/');
    if (slash != kNotFound) {
      authority = w.substr(0, slash);
      w = w.substr(slash + 1);
    } else {
      w = StringView();
    }

    // The user information runs to the last "@": a host never holds one.
    const std::size_t at = authority.rfind(u'@');
    if (at != kNotFound) {
      const StringView userInfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      const std::size_t colon = userInfo.find(u':');
      FUserName = String(userInfo.substr(0, colon));
      // A password is kept only with a user name, so ":pw@host" leaves both empty. In "u:p@x@host"
      // the last "@" ends the user information, giving user "u" and password "p@x".
      if (colon != kNotFound && !FUserName.empty()) FPassword = String(userInfo.substr(colon + 1));
    }

    const std::size_t open = authority.find(u'[');
    const std::size_t close = authority.find(u']');
    StringView portPart;
    // Brackets are handled before any search for a port colon, since an IPv6 address contains
    // colons itself: "[::1]:8080" gives host "::1" and port "8080".
    if (open != kNotFound && close != kNotFound && close > open) {
      FHost = String(authority.substr(open + 1, close - open - 1));
      portPart = authority.substr(close + 1);
      FIPVersion = TIdIPVersion::Id_IPv6;
      const std::size_t colon = portPart.find(u':');
      if (colon != kNotFound) FPort = String(portPart.substr(colon + 1));
    } else {
      // Without a colon the position is npos, and substr then takes the whole authority as the
      // host.
      const std::size_t colon = authority.find(u':');
      FHost = String(authority.substr(0, colon));
      if (colon != kNotFound) FPort = String(authority.substr(colon + 1));
    }

    const std::size_t last = w.rfind(u'/');
    if (last != kNotFound) {
      Fpath.reserve(last + 2);
      Fpath.push_back(u'/');
      Fpath.append(w.substr(0, last + 1));
      w = w.substr(last + 1);
    } else {
      Fpath.push_back(u'/');  // Fpath is empty here
    }
  } else {
    // A relative text gets no leading slash: "a/b" gives path "a/" and document "b", while "b"
    // alone leaves the path empty.
    const std::size_t last = w.rfind(u'/');
    if (last != kNotFound) {
      Fpath = String(w.substr(0, last + 1));
      w = w.substr(last + 1);
    }
  }
  FDocument = String(w);
}

String TIdURI::URI() {
  // GetFullURI raises before the assignment takes place, so FURI keeps its old text when the
  // protocol or host is missing.
  FURI = GetFullURI({ofAuthInfo, ofBookmark});
  return GetFullURI({});
}

String TIdURI::GetFullURI(TIdURIOptionalFieldsSet AOptionalFields) const {
  if (FProtocol.empty()) throw EIdURIException(RSURINoProto);
  if (FHost.empty()) throw EIdURIException(RSURINoHost);

  String result;
  // The 12 covers the separators, which come to ten at most: "://", ":" and "@" of the user
  // information, "[" and "]", the port's ":", "?" and "#".
  result.reserve(FProtocol.size() + FUserName.size() + FPassword.size() + FHost.size() + FPort.size() + Fpath.size() +
                 FDocument.size() + FParams.size() + FBookmark.size() + 12);
  result.append(FProtocol).append(u"://");
  if (AOptionalFields.Contains(ofAuthInfo) && !FUserName.empty()) {
    result.append(FUserName);
    if (!FPassword.empty()) result.append(u":").append(FPassword);
    result.push_back(u'@');
  }
  // The brackets were removed by SetURI and return according to FIPVersion alone, so code that
  // sets an IPv6 host through SetHost must also call SetIPVersion.
  if (FIPVersion == TIdIPVersion::Id_IPv6) {
    result.append(u"[").append(FHost).append(u"]");
  } else {
    result.append(FHost);
  }
  if (!FPort.empty()) {
    // The default port is recognised by its exact text, so "080" is kept.
    bool isDefault = false;
    if (TextEquals(FProtocol, u"HTTP")) {
      isDefault = FPort == u"80";
    } else if (TextEquals(FProtocol, u"HTTPS")) {
      isDefault = FPort == u"443";
    } else if (TextEquals(FProtocol, u"FTP")) {
      isDefault = FPort == u"21";
    }
    if (!isDefault) result.append(u":").append(FPort);
  }
  result.append(GetPathAndParams());
  if (AOptionalFields.Contains(ofBookmark) && !FBookmark.empty()) result.append(u"#").append(FBookmark);
  return result;
}

String TIdURI::GetPathAndParams() const {
  String result;
  result.reserve(Fpath.size() + FDocument.size() + FParams.size() + 1);
  result.append(Fpath).append(FDocument);
  if (!FParams.empty()) result.append(u"?").append(FParams);
  return result;
}

String TIdURI::PathEncode(const String& ASrc, TEncoding* AByteEncoding) {
  return EncodeWith(ASrc, AByteEncoding, kPathUnsafeTable);
}

String TIdURI::ParamsEncode(const String& ASrc, TEncoding* AByteEncoding) {
  return EncodeWith(ASrc, AByteEncoding, kParamsUnsafeTable);
}

String TIdURI::URLEncode(const String& ASrc, TEncoding* AByteEncoding) {
  // Parsing comes before encoding, so the "?" and "#" that separate the parts are recognised first
  // and are not escaped as content. Host and port pass through unencoded.
  TIdURI uri(ASrc);
  uri.SetPath(PathEncode(uri.Path(), AByteEncoding));
  uri.SetDocument(PathEncode(uri.Document(), AByteEncoding));
  uri.SetParams(ParamsEncode(uri.Params(), AByteEncoding));
  return uri.URI();
}

String TIdURI::URLDecode(const String& ASrc, TEncoding* AByteEncoding) {
  const TEncoding& encoding = *EncodingOrDefault(AByteEncoding, TIdEncodingKind::ekUTF8);
  const StringView src = ASrc;
  const std::size_t n = src.size();
  // Bytes are gathered for the whole text and decoded once at the end, because one character may
  // be spread over several escapes: "%C3%A9" becomes U+00E9 in UTF-8.
  TIdOctets bytes;
  bytes.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    const char16_t c = src[i];
    if (c != u'%') {
      bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
      ++i;
    } else if (i + 1 < n && (src[i + 1] == u'u' || src[i + 1] == u'U')) {
      // "%uXXXX": one UTF-16 code unit, converted with the byte encoding.
      const int value = HexField(src.substr(i + 2, 4));
      if (value >= 0) {
        const char16_t unit = static_cast<char16_t>(value);
        std::array<std::uint8_t, kLocalBytes> local{};
        if (encoding.GetMaxByteCount(1) <= static_cast<int>(local.size())) {
          const int count = encoding.GetBytesOf(&unit, 1, local.data(), static_cast<int>(local.size()));
          bytes.insert(bytes.end(), local.begin(), local.begin() + count);
        } else {
          const TIdOctets encoded = encoding.Encode(&unit, 1);
          bytes.insert(bytes.end(), encoded.begin(), encoded.end());
        }
      }
      // The full width is skipped even when the digits were rejected. The index may pass n here,
      // which ends the loop.
      i += 6;
    } else {
      const int value = HexField(src.substr(i + 1, 2));
      if (value >= 0) bytes.push_back(static_cast<std::uint8_t>(value));
      i += 3;
    }
  }
  return encoding.Decode(bytes.data(), bytes.size());
}

String CombinePath(const String& ABasePath, const String& APath, const String& APathDelim) {
  const StringView delim = APathDelim;
  // An empty delimiter equals the empty prefix taken here, so APath is returned as it is.
  if (StringView(APath).substr(0, delim.size()) == delim) return APath;
  const bool mayEndWithDelim = APath.empty() || EndsWith(APath, delim);

  String work;
  work.reserve(ABasePath.size() + delim.size() + APath.size());
  work.append(ABasePath);
  // An empty base gets no delimiter, so a relative APath stays relative.
  if (!work.empty() && !EndsWith(work, delim)) work.append(delim);
  work.append(APath);

  // An empty delimiter is a prefix of every path, so it never gets here.
  String result;
  result.reserve(work.size());
  const StringView w = work;
  const std::size_t n = w.size();
  std::size_t i = 0;
  // Rebuilds the path from left to right, with result as a stack of directories. "/a/b" with
  // "../c" gives "/a/b/../c": the result grows to "/a/b/", ".." cuts it to "/a/", the next
  // delimiter is absorbed, and "/a/c" remains.
  while (i < n) {
    if (w.compare(i, delim.size(), delim) == 0) {
      if (i == 0) {
        result.assign(delim);
      } else if (!EndsWith(result, delim)) {
        result.append(delim);
      }
      i += delim.size();
    } else if (w[i] == u'.' && i + 1 < n && w[i + 1] == u'.' && EndsWith(result, delim)) {
      // ".." drops the last directory of the result.
      result.resize(result.size() - delim.size());
      while (!result.empty() && !EndsWith(result, delim)) result.pop_back();
      // At the root ".." empties the result, and the delimiter that follows restores it, so
      // "/../x" ends as "/x".
      i += 2;
    } else {
      result.push_back(w[i]);
      ++i;
    }
  }

  // A delimiter left over from the base or from ".." is removed: "/a/b" with ".." builds "/a/" and
  // returns "/a". A result that is just the delimiter is kept, as the root would otherwise become
  // empty.
  if (result != delim && EndsWith(result, delim) && !mayEndWithDelim) result.resize(result.size() - delim.size());
  return result;
}

}  // namespace vextor
