// Character-set names: their code pages, the text encoding for a name, and
// decoding a stream's remaining bytes in a named character set. The name
// table is constant; every function may be called from any thread and none
// raises for an unknown or malformed name.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/streams.h"
#include "platform/text_encoding.h"
#include "platform/utf16_string.h"

namespace vextor {

// One row of the charset table: a registered character-set name or alias and
// its code page.
struct TIdCharsetEntry {
  const char16_t* Name;
  std::uint16_t CodePage;
};

// Every character-set name that carries a code page, the empty name with code
// page 0 first. Names that the registry knows without a code page are left
// out: they behave exactly like names that are not known at all.
std::span<const TIdCharsetEntry> CharsetTable();

// The code page of ACharset (ASCII case-insensitive); 0 for the empty name and
// for a name without a code page.
std::uint16_t CodePageForCharset(StringView ACharset);

// A new encoding for ACharset, owned by the caller: ASCII for code page 20127,
// UTF-8 for 65001, the platform's encoding for any other code page, and the
// 8-bit encoding (byte n is U+00nn) for the empty name, a name without a code
// page, or a code page the platform cannot supply. Never returns nullptr.
std::unique_ptr<TEncoding> EncodingForCharset(StringView ACharset);

// Decodes every byte from AStream's position to its end with the encoding for
// ACharset, in one call; a byte-order mark is decoded like any other bytes.
// Leaves AStream at its end. A memory stream is decoded where it lies,
// without a copy. Raises only what the stream raises.
String ReadTextInCharset(TStream& AStream, StringView ACharset);

// ReadTextInCharset for a memory stream whose bytes are needed no more: the
// text is the same, but the bytes are decoded a piece at a time where the
// encoding allows it (TEncoding::DecodeCutPoint), and the memory of each
// piece goes back to the system once it is decoded, so that the bytes and
// their whole text are never in memory together. AStream is empty afterwards.
String TakeTextInCharset(TMemoryStream& AStream, StringView ACharset);

}  // namespace vextor
