// Where a request goes: merging a URL into the client's current location,
// resolving a redirect's Location, the "Host" value, the request target as
// it goes on the wire, and what counts as a change of origin. Pure
// functions; nothing here touches a connection.
#pragma once

#include "platform/utf16_string.h"
#include "text/uri.h"

namespace vextor {

// Merges ANew into VLocation: the path through CombinePath (an absolute
// path replaces, a relative one joins the current directory); document and
// query always replaced; host (with its IP version) only when ANew has one;
// scheme ANew's, else "https" when the current one is "https", else "http";
// port ANew's, else "80" / "443" for ANew's own "http" / "https", else the
// current one. Raises EIdUnknownProtocol ("Unknown Protocol") when that
// leaves no port; VLocation is unchanged then.
void MergeLocation(TIdURI& VLocation, const TIdURI& ANew);

// Where a redirect to ALocation leads from ACurrent: ACurrent with
// ALocation merged in (see MergeLocation, which raises what it raises).
TIdURI ResolveLocation(const TIdURI& ACurrent, const String& ALocation);

// The "Host" value for ALocation: the host alone for "http" on port text
// "80" and "https" on "443" (compared as text, so "080" is written), else
// host, ":" and port; an IPv6 literal inside "[" and "]".
String HostHeaderValue(const TIdURI& ALocation);

// AHost, inside "[" and "]" when AIPVersion is IPv6.
String BracketedHost(const String& AHost, TIdIPVersion AIPVersion);

// ATarget with every control character (below U+0020, and U+007F)
// percent-encoded as "%XX", so that a target can never end the request line
// early; everything else stays as written.
String EscapeControlCharacters(StringView ATarget);

// A server's redirect target as the next request takes it: every space
// percent-encoded as "%20" (a URI has no spaces, RFC 3986 section 2, and a
// raw one would split the request line); everything else stays as the
// server wrote it. A URL from the caller is not passed through this.
String EscapeLocationSpaces(StringView ALocation);

// Whether AFrom and ATo are the same origin (RFC 6454): the same scheme and
// host ignoring case, and the same port as a number (an empty port is the
// scheme's default).
bool SameOrigin(const TIdURI& AFrom, const TIdURI& ATo);

// Whether AMethod is one that needs HTTP/1.1: "TRACE", "PUT", "OPTIONS" or
// "DELETE", ignoring case.
bool MethodRequiresHTTP11(StringView AMethod);

}  // namespace vextor
