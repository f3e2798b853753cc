// Base64 of RFC 4648 section 4: the standard alphabet with "=" padding and no
// line breaks.
#pragma once

#include "platform/utf16_string.h"

namespace vextor {

// ABytes as Base64 text. Never raises.
String EncodeBase64(const TIdOctets& ABytes);

// Decodes Base64 text; blanks (space, tab, CR, LF) are skipped. Padding may
// be left out. False, with VBytes cleared, for any other character, for "="
// anywhere but at the end, or for a single leftover character. Never raises.
bool DecodeBase64(StringView AText, TIdOctets& VBytes);

}  // namespace vextor
