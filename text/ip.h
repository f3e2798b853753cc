// Address texts: the IP version type, the IPv4 dotted-decimal test and the
// canonical form of IPv6 texts. Pure text functions, usable by every layer.
#pragma once

#include <array>
#include <cstdint>

#include "platform/utf16_string.h"

namespace vextor {

// The address family of a socket or a host text. Every socket-level object
// starts with Id_IPv4.
enum class TIdIPVersion { Id_IPv4 = 0, Id_IPv6 = 1 };

// An IPv6 address as 8 unsigned 16-bit groups, group 0 first (host order).
using TIdIPv6Address = std::array<std::uint16_t, 8>;

// True for IPv4 dotted-decimal text: exactly four parts separated by ".",
// each an integer 0..255 after trimming blanks. "1.2.3", "1.2.3.4.5" and
// "256.1.1.1" are not addresses. Never throws.
bool IsIP(StringView AIP);

// The canonical form of an IPv6 text (every group written out in upper-case
// hexadecimal without leading zeros, "::" expanded, an embedded IPv4 tail
// turned into two groups), or empty when the text is not an IPv6 address in
// the accepted shape. Examples: "::1" -> "0:0:0:0:0:0:0:1",
// "::ffff:10.1.2.3" -> "0:0:0:0:0:FFFF:0A01:0203" (the IPv4 tail is
// written as two groups of two-digit bytes). A text with fewer than 8
// groups and no "::" (such as "1:2:3") is accepted as it stands. Never throws.
String CanonicalIPv6Text(StringView AText);

// The 8 groups of an IPv6 text: its canonical form split at ":", groups
// missing at the end are 0.
// Throws EIdInvalidIPv6Address ("%s is not a valid IPv6 address") when the
// text has no canonical form.
TIdIPv6Address ParseIPv6Address(StringView AText);

}  // namespace vextor
