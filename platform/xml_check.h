// The XML DOM check: is a text a well-formed XML document? Runs libxml2 from
// memory without building a tree, with network access off, no entity
// substitution, and any document type declaration rejected.
#pragma once

#include "platform/exception.h"
#include "platform/utf16_string.h"

namespace vextor {

// Elements nested deeper than this are not checked: the check fails there.
// Real documents nest a few hundred levels at most; the limit keeps the
// parser's memory small for any text.
inline constexpr int kMaxXmlDepth = 10000;

// Loads AText as an XML document and returns when it is well-formed.
// Before parsing, one leading U+FEFF is removed, and an encoding declaration
// of the XML declaration that starts within the first 50 characters is
// removed unless it names UTF-16, UCS-2 or UNICODE (ignoring case); the text
// is handed to the parser as UTF-8 whatever it declares. An empty text is
// not parsed and counts as loaded. A document type declaration fails the
// check as soon as the parser reaches it, before anything inside it is read,
// so no entity is ever declared or expanded. Text nodes of any size are
// accepted; an element nested deeper than kMaxXmlDepth fails the check.
// Throws EDOMParseError (platform/exception.h) when the text is not
// well-formed or the parser cannot be created.
void LoadXmlDocument(StringView AText);

}  // namespace vextor
