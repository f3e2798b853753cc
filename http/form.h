// Form bodies for a POST: the "application/x-www-form-urlencoded" encoding
// of a list of "name=value" lines, and the interface of a body stream that
// names its own content type (a multipart form).
#pragma once

#include "platform/streams.h"
#include "platform/string_list.h"
#include "platform/text_encoding.h"
#include "platform/utf16_string.h"

namespace vextor {

// A request body that supplies its own "Content-Type" value (for a
// multipart form: the media type with its boundary).
class TIdMultiPartFormDataStream : public TStream {
 public:
  virtual String RequestContentType() const = 0;
};

// One text of a form: a space becomes "+", letters, digits and "*-._" stay,
// and every other character (with a following low surrogate) becomes its
// bytes in AByteEncoding (UTF-8 when null) as "%XX" each, upper-case; when
// the encoding gives no bytes, or a "?" for a character that is not "?",
// the character is written as "&#", its code point in decimal, and ";".
String FormEncodeText(StringView AText, TEncoding* AByteEncoding = nullptr);

// The lines of ASource as one form body: with AEncode each line is encoded
// (a line without "=" whole, else name and value apart, joined by "=");
// then the list's text, trimmed of blanks and line ends, with every CR LF
// turned into "&".
String FormEncode(const TStrings& ASource, bool AEncode, TEncoding* AByteEncoding = nullptr);

}  // namespace vextor
