// Small text and tick functions shared by every protocol layer. Text
// positions in these interfaces count from 1.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/utf16_string.h"

namespace vextor {

// The part of VText before the first ADelim. With ADelete, that part and the
// delimiter are cut from VText (VText becomes empty when ADelim is missing).
// AMatchCase false compares with ASCII upper-casing; an empty ADelim is
// never found. Nothing is trimmed.
String TakeToken(String& VText, StringView ADelim = u" ", bool ADelete = true, bool AMatchCase = true);

// Case-insensitive comparisons (ASCII folding).
bool TextEquals(StringView A, StringView B);
bool TextHasPrefix(StringView S, StringView APrefix);
bool TextHasSuffix(StringView S, StringView ASuffix);

// 0-based index of the first entry equal to AText, -1 if none.
int FindTextInList(StringView AText, const std::vector<String>& AList, bool AMatchCase = false);
int FindTextInList(StringView AText, std::initializer_list<StringView> AList, bool AMatchCase = false);

// A blank or a tab: the whitespace around and inside HTTP fields (RFC 9110
// section 5.6.3, OWS).
bool IsBlankOrTab(char16_t AChar);
// AText without the blanks and tabs at either end; other control
// characters stay.
StringView TrimBlanksAndTabs(StringView AText);

// Character tests at a 1-based position. A position below 1 raises
// EIdException("Invalid ACharPos"); beyond the end gives false.
bool CharAtIsOneOf(StringView S, int APosition, StringView ASet);
bool CharAtIs(StringView S, int APosition, char16_t AChar);

// Integer conversion after trimming characters at or below the blank:
// optional sign, decimal digits, or hexadecimal after "$", "x", "X" or "0x".
// The raising forms raise EConvertError("''%s'' is not a valid integer value").
std::int32_t TrimStrToInt(StringView S);
std::int32_t TrimStrToIntDef(StringView S, std::int32_t AFallback);
std::int64_t TrimStrToInt64(StringView S);
std::int64_t TrimStrToInt64Def(StringView S, std::int64_t AFallback);
// Untrimmed conversions in the same syntax; false on bad text or overflow.
bool TryStrToInt(StringView S, std::int32_t& VValue);
bool TryStrToInt64(StringView S, std::int64_t& VValue);
// The whole text, after optional leading blanks, is an integer in 64 bits.
bool IsIntegerText(StringView S);

// The range of ALength characters from the 1-based AIndex (cut to the text)
// is non-empty and all '0'..'9'.
bool IsDigitRun(StringView S, int ALength = -1, int AIndex = 1);
bool IsDigitChar(char16_t AChar);
// The value of a hexadecimal digit ('0'..'9', 'a'..'f', 'A'..'F'); -1 for
// any other character.
int HexDigitValue(char16_t AChar);

// Milliseconds since the system started, wrapping at 2^32.
std::uint32_t TickNow();
// (ANew - AOld) modulo 2^32: true elapsed time across a wrap.
std::uint32_t TicksBetween(std::uint32_t AOld, std::uint32_t ANew);

}  // namespace vextor
