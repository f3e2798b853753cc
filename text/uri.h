// URL splitting and rebuilding, percent-encoding of paths and queries, and
// relative path resolution.
#pragma once

#include "platform/set.h"
#include "platform/text_encoding.h"
#include "platform/utf16_string.h"
#include "text/ip.h"

namespace vextor {

// The optional parts that GetFullURI may include.
enum TIdURIOptionalFields { ofAuthInfo, ofBookmark };

using TIdURIOptionalFieldsSet = Set<TIdURIOptionalFields>;

// A URL split into its parts. Parsing never fails: any text gives some split
// (see SetURI). Only the rebuild (GetFullURI, URI(), URLEncode) raises, with
// EIdURIException, when the protocol or the host is missing.
//
// The part properties read and write their fields as they are, with no
// checking, normalising or re-encoding.
class TIdURI {
 public:
  // A non-empty AURI is parsed as by SetURI; otherwise every part is empty.
  explicit TIdURI(const String& AURI = String());

  // Parses AURI into every part, after NormalizePath. The split, by cuts of
  // the text (RFC 3986 sections 3 and 3.2):
  //   in both forms the fragment is everything after the first "#", and the
  //   query everything between the first "?" before it and the fragment;
  //   absolute form (contains "://" before them): protocol before the first
  //   "://"; authority up to the first "/"; user information before the
  //   authority's last "@" (user name and password split at its first ":");
  //   host and port split at the first ":", or, when a "[" comes before a
  //   "]", the host is the text between them (IPv6 literal) and the port
  //   follows the first ":" after the "]"; the directory path runs to the
  //   last "/" and always starts and ends with "/";
  //   relative form: directory path up to the last "/";
  //   the document is the rest of the path. Host and port are not checked
  //   here (see CheckURIHost, CheckURIPort).
  void SetURI(const String& AURI);
  // The URL without user information and fragment. As a side effect the
  // full form (with both) is stored as the last assigned URI. Raises
  // EIdURIException when the protocol or host is empty.
  String URI();

  // Rebuilds the URL, with the user information and/or the fragment when
  // AOptionalFields asks for them. The port is left out when it is the
  // protocol's default (compared as text: "80" for HTTP, "443" for HTTPS,
  // "21" for FTP, protocol ignoring case). Raises EIdURIException with
  // "Protocol field is empty" or "Host field is empty".
  String GetFullURI(TIdURIOptionalFieldsSet AOptionalFields) const;
  // The request target: path, document and, when not empty, "?" and query.
  String GetPathAndParams() const;

  // Turns "\" into "/" in APath after the scheme's ":" (and after a "//" or
  // "\\" that follows it, which stays as written), stopping at the first "?"
  // or "#". The text before the first ":" is never changed.
  static void NormalizePath(String& APath);

  // Percent-encodes a path or document: every character below "!" or above
  // U+007F, and each of * < > # % " { } | \ ^ [ ] ` +, is converted with
  // AByteEncoding (UTF-8 when null; a surrogate pair as one character) and
  // written as "%XX" per byte, upper-case hexadecimal.
  static String PathEncode(const String& ASrc, TEncoding* AByteEncoding = nullptr);
  // As PathEncode, but "+" stays as it is.
  static String ParamsEncode(const String& ASrc, TEncoding* AByteEncoding = nullptr);
  // Parses ASrc, encodes its path, document and query, and returns the URI()
  // form (without user information and fragment). Existing escapes are
  // encoded again. Raises EIdURIException for a text without protocol or host.
  static String URLEncode(const String& ASrc, TEncoding* AByteEncoding = nullptr);
  // Decodes "%XX" (one byte) and "%uXXXX" (one UTF-16 code unit, converted
  // with AByteEncoding) escapes; any other character gives the low eight bits
  // of its code. The bytes are then decoded with AByteEncoding (UTF-8 when
  // null). An escape whose digits are not all hexadecimal, or are missing,
  // gives nothing and is skipped. "+" stays "+". Never throws.
  static String URLDecode(const String& ASrc, TEncoding* AByteEncoding = nullptr);

  const String& Bookmark() const { return FBookmark; }
  void SetBookmark(const String& AValue) { FBookmark = AValue; }
  const String& Document() const { return FDocument; }
  void SetDocument(const String& AValue) { FDocument = AValue; }
  const String& Host() const { return FHost; }
  void SetHost(const String& AValue) { FHost = AValue; }
  const String& Password() const { return FPassword; }
  void SetPassword(const String& AValue) { FPassword = AValue; }
  const String& Path() const { return Fpath; }
  void SetPath(const String& AValue) { Fpath = AValue; }
  const String& Params() const { return FParams; }
  void SetParams(const String& AValue) { FParams = AValue; }
  const String& Port() const { return FPort; }
  void SetPort(const String& AValue) { FPort = AValue; }
  const String& Protocol() const { return FProtocol; }
  void SetProtocol(const String& AValue) { FProtocol = AValue; }
  const String& Username() const { return FUserName; }
  void SetUsername(const String& AValue) { FUserName = AValue; }
  TIdIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIdIPVersion AValue) { FIPVersion = AValue; }

  // The last text assigned through SetURI (after normalisation), or the full
  // form stored by the last URI() read.
  const String& LastURI() const { return FURI; }

 private:
  String FDocument;
  String FProtocol;
  String FURI;
  String FPort;
  String Fpath;
  String FHost;
  String FBookmark;
  String FUserName;
  String FPassword;
  String FParams;
  TIdIPVersion FIPVersion = TIdIPVersion::Id_IPv4;
};

// Whether every "%" in AText starts a "%XX" escape (two hexadecimal digits
// follow it); true for a text without "%".
bool EscapesAreWhole(StringView AText);
// Raises EIdURIInvalidHost ("Invalid host name in URL: %s", controls in
// the name written "%XX") unless AHost is a host RFC 3986 section 3.2.2
// allows: for Id_IPv6 an IPv6 address (the text inside the brackets),
// otherwise a reg-name, which IPv4 addresses are too: letters, digits,
// "-._~", "!$&'()*+,;=" and "%XX" escapes. An empty host passes; whether one
// may be missing is the caller's rule.
void CheckURIHost(StringView AHost, TIdIPVersion AIPVersion);
// Raises EIdURIInvalidPort ("Invalid port in URL: %s") unless APort is
// empty (the scheme's default) or decimal digits worth at most 65535;
// leading zeros are allowed (RFC 3986 section 3.2.3).
void CheckURIPort(StringView APort);

// Resolves APath against ABasePath with APathDelim as the separator: an
// APath that starts with the delimiter is returned unchanged; otherwise the
// two are joined, runs of delimiters collapse to one, and each ".." drops
// the directory before it (a single "." stays). The result ends with the
// delimiter only when APath is empty or ends with it, or when the result is
// the delimiter alone.
String CombinePath(const String& ABasePath, const String& APath, const String& APathDelim);

}  // namespace vextor
