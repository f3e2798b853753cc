// Where a request goes: merging a URL into the client's current location,
// resolving a redirect's Location, the "Host" value, the request target as
// it goes on the wire, and what counts as a change of origin. Pure
// functions; nothing here touches a connection.
#pragma once

#include "platform/utf16_string.h"
#include "text/uri.h"

namespace vextor {

// Merges ANew into VLocation: the path through CombinePath (an absolute
// path replaces, a relative one joins the current directory); document,
// query and fragment always replaced; host (with its IP version) only when ANew has one;
// scheme ANew's, else "https" when the current one is "https", else "http";
// port ANew's, else "80" / "443" for ANew's own "http" / "https", else the
// current one. Raises EIdUnknownProtocol ("Unknown Protocol") when that
// leaves no port; VLocation is unchanged then.
void MergeLocation(TIdURI& VLocation, const TIdURI& ANew);

// VURI's host and port made ready for the stack and the wire: a host name
// whose escapes are all whole "%XX" read as the UTF-8 they stand for, a
// host name with characters above U+007F in its A-label form
// (HostToASCII), then the host and the port checked (CheckURIHost,
// CheckURIPort). Raises EIdURIInvalidHost or EIdURIInvalidPort; VURI is
// unchanged then.
void PrepareAuthority(TIdURI& VURI);

// The scheme ARef starts with (RFC 3986 section 3.1: a letter, then
// letters, digits, "+", "-" or ".", then ":", all before any "/", "?" or
// "#"), without the ":"; empty when ARef is a relative reference.
String ReferenceScheme(StringView ARef);

// Whether AScheme is "http" or "https", ignoring case: the only schemes a
// request or a redirect may name.
bool IsHTTPScheme(StringView AScheme);

// ARef resolved against ABase as RFC 3986 section 5.2 says, as an absolute
// URL text "scheme://authority/path[?query]" without fragment, or
// "scheme:path[?query]" for a reference with a scheme of its own and no
// authority. Backslashes are first read as TIdURI::NormalizePath reads
// them. A scheme equal to ABase's (ignoring case) without an authority is
// read as relative (the section 5.2.2 exception for older parsers); dot
// segments are removed from every path. ABase's authority is its host (in
// brackets for IPv6) and port, without user information; ABase must have a
// protocol.
String ResolveReference(const TIdURI& ABase, StringView ARef);

// Where a redirect to ALocation leads from ACurrent: ACurrent with the
// resolved reference (ResolveReference) merged in (see MergeLocation, which
// raises what it raises).
TIdURI ResolveLocation(const TIdURI& ACurrent, const String& ALocation);

// The method of the request that follows a ACode redirect of a AMethod
// request (RFC 9110 section 15.4): 303 gives "GET" (a "HEAD" stays
// "HEAD"); 301 and 302 turn "POST" into "GET"; everything else keeps
// AMethod. Methods are compared ignoring case.
String RedirectMethod(int ACode, const String& AMethod);

// The "Host" value for ALocation: the host alone for "http" on port text
// "80" and "https" on "443" (compared as text, so "080" is written), else
// host, ":" and port; an IPv6 literal inside "[" and "]".
String HostHeaderValue(const TIdURI& ALocation);

// AHost, inside "[" and "]" when AIPVersion is IPv6.
String BracketedHost(const String& AHost, TIdIPVersion AIPVersion);

// ATarget as it may go on the request line (RFC 9112 section 3.2, RFC 3986
// section 2.1): every character that a request target cannot hold is
// written as the "%XX" of its UTF-8 bytes (a surrogate pair as one
// character, a lone surrogate as U+FFFD): controls, space, DEL, everything
// above U+007F, and '"', "#", "<", ">", "\", "^", "`", "{", "|", "}".
// Everything else stays as written, "%" included, so that what is already
// percent-encoded is sent as it is.
String EncodeRequestTarget(StringView ATarget);

// A redirect target as the next request takes it: every space written
// "%20" (a URI has no spaces, RFC 3986 section 2, and a raw one would split
// the request line) and every character above U+007F as the "%XX" of its
// UTF-8 bytes; everything else stays as written. A URL from the caller is
// not passed through this.
String EscapeLocation(StringView ALocation);

// A header value read one byte a character (ISO 8859-1) with every byte
// above 0x7F written "%XX", so that the value is ASCII and the bytes survive
// (RFC 3986 section 2.1).
String EscapeLocationOctets(StringView AOctets);

// Whether AFrom and ATo are the same origin (RFC 6454): the same scheme and
// host ignoring case, and the same port as a number (an empty port is the
// scheme's default).
bool SameOrigin(const TIdURI& AFrom, const TIdURI& ATo);

// Whether AMethod is one that needs HTTP/1.1: "TRACE", "PUT", "OPTIONS" or
// "DELETE", ignoring case.
bool MethodRequiresHTTP11(StringView AMethod);

}  // namespace vextor
