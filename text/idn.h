// International host names: the ASCII form (A-labels, "xn--...") that DNS,
// the "Host" header, TLS's server name and the cookie store see.
#pragma once

#include "platform/utf16_string.h"

namespace vextor {

// AHost unchanged when it is all ASCII; otherwise its A-label form by IDNA
// 2008 with the UTS #46 mapping (non-transitional, and transitional for a
// name only the older rules allow, as other clients do), lower-case, e.g.
// "Bücher.test" -> "xn--bcher-kva.test".
// Raises EIdURIInvalidHost ("International host name %s has no ASCII
// form: %s", with libidn2's reason) for a name that cannot be converted.
String HostToASCII(StringView AHost);

}  // namespace vextor
