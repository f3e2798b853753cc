// Header-value helpers: the main item and the parameters of values such as
// "text/html; charset=utf-8", parameter quoting, media-type tests, character
// range searches and the host-name test. Every function is stateless, never
// raises for malformed input (bad parameters are skipped) and runs in time
// linear in its input. Text positions in these interfaces count from 1.
#pragma once

#include <initializer_list>

#include "platform/string_list.h"
#include "platform/utf16_string.h"

namespace vextor {

// Which characters end and force quoting of a header parameter value. Every
// type also counts U+0000..U+0020 and U+007F as special.
//   QuotePlain   none
//   QuoteRFC822  ( ) < > @ , ; : \ " . /
//   QuoteMIME    ( ) < > @ , ; : \ " / [ ] ? =
//   QuoteHTTP    ( ) < > @ , ; : \ " / [ ] ? = { } space tab
enum class TIdHeaderQuotingType { QuotePlain, QuoteRFC822, QuoteMIME, QuoteHTTP };

// True when AChar ends an unquoted parameter value of AQuoteType.
bool IsHeaderParamSeparator(char16_t AChar, TIdHeaderQuotingType AQuoteType);

// The value before its first ";" (all of it when there is none), with
// characters at or below the blank trimmed from both ends.
String HeaderMainItem(StringView AHeaderLine);

// Appends one "name=value" line to AItems per parameter after the main item.
// A quoted value ("...") is unescaped (a backslash makes the next character
// literal); parameters with an empty name or value are skipped.
void SplitHeaderParams(StringView AHeaderLine, TStrings& AItems, TIdHeaderQuotingType AQuoteType);

// The unquoted value of the first parameter named AParam (case-insensitive);
// empty when there is none.
String HeaderParamValue(StringView AHeaderLine, StringView AParam, TIdHeaderQuotingType AQuoteType);

// Rebuilds the header value with parameter AParam set to the trimmed AValue
// (replaced in place, or appended under the name as passed), or removed when
// AValue trims to empty. The result is the main item followed by "; name=value"
// for every parameter, each value quoted by QuoteParamValue; empty when the
// main item is empty. VOld receives the parameter's previous value (empty if
// it was absent).
String ReplaceHeaderParam(StringView AHeaderLine, StringView AParam, StringView AValue, TIdHeaderQuotingType AQuoteType,
                          String& VOld);
// ReplaceHeaderParam with an empty value.
String RemoveHeaderParam(StringView AHeaderLine, StringView AParam, String& VOld, TIdHeaderQuotingType AQuoteType);

// AValue, enclosed in double quotes when it holds a special character of
// AQuoteType; a double quote or backslash (and CR for QuoteRFC822 and
// QuoteMIME) is escaped with a backslash. Empty stays empty.
String QuoteParamValue(StringView AValue, TIdHeaderQuotingType AQuoteType);

// Without a "/" in AMediaType, true when AValue starts with AMediaType and
// "/" ("text" matches "text/html"); otherwise true when both are equal. Case
// is ignored.
bool MediaTypeIs(StringView AValue, StringView AMediaType);
// MediaTypeIs on the header value's main item.
bool HeaderHasMediaType(StringView AHeaderLine, StringView AMediaType);
bool HeaderHasAnyMediaType(StringView AHeaderLine, std::initializer_list<StringView> AMediaTypes);
// The main item after its first "/"; empty when it has none.
String MediaSubTypeOf(StringView AHeaderLine);

// The first position from AStart within ALength characters (-1: to the end)
// whose character is (or, for FirstIndexNotOfAny, is not) one of AChars; 0 if
// there is none or AStart lies outside the text. An empty AChars finds nothing
// for FirstIndexOfAny and AStart itself for FirstIndexNotOfAny.
int FirstIndexOfAny(StringView AChars, StringView AText, int ALength = -1, int AStart = 1);
int FirstIndexNotOfAny(StringView AChars, StringView AText, int ALength = -1, int AStart = 1);

// True for a name that does not start with "." and is no address literal:
// neither numeric IPv4 (one to four dot-separated parts, each decimal, "0x"
// hexadecimal or leading-"0" octal, as inet_aton reads them) nor IPv6.
bool LooksLikeHostName(StringView AText);

}  // namespace vextor
