/*
 * Holds small text helpers for the protocol code: splitting off tokens, comparing without regard
 * to ASCII case, parsing integers and classifying characters, plus two tick-counter functions. The
 * comparison helpers rest on EqualFolded and the integer functions on ParseInteger; the public
 * functions add trimming, a fallback value or an exception around them. Positions passed to the
 * character tests are 1-based, while FindTextInList returns 0-based indexes. Apart from the clock
 * read in TickNow, results depend on the arguments alone.
 */
#include "text/utils.h"

#include <algorithm>
#include <limits>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "platform/clock.h"
#include "platform/format.h"

namespace vextor {

namespace {

// Finds ADelim in AText from AFrom, comparing with ASCII upper-casing when
// AFoldCase; npos when absent.
std::size_t FindDelim(StringView AText, StringView ADelim, bool AFoldCase) {
  // Besides settling the trivial cases, this keeps the subtraction for the last start position
  // below from wrapping round, and ADelim[0] from being read when there is none.
  if (ADelim.empty() || ADelim.size() > AText.size()) return StringView::npos;
  if (!AFoldCase) return AText.find(ADelim);
  const char16_t first = UpCaseAscii(ADelim[0]);
  const std::size_t last = AText.size() - ADelim.size();
  for (std::size_t i = 0; i <= last; ++i) {
    if (UpCaseAscii(AText[i]) != first) continue;
    std::size_t k = 1;
    while (k < ADelim.size() && UpCaseAscii(AText[i + k]) == UpCaseAscii(ADelim[k])) ++k;
    if (k == ADelim.size()) return i;
  }
  return StringView::npos;
}

// Folding works unit by unit and cannot change the length, so texts of different sizes are unequal
// at once. Letters outside ASCII match only when they are identical.
bool EqualFolded(StringView A, StringView B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i) {
    if (A[i] != B[i] && UpCaseAscii(A[i]) != UpCaseAscii(B[i])) return false;
  }
  return true;
}

// Parses the whole of S in the integer syntax: optional sign, then decimal
// digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X". Decimal
// values must fit the signed range of ABits; hexadecimal ones may use the
// full unsigned range and are taken as their two's-complement value.
bool ParseInteger(StringView S, int ABits, std::int64_t& VValue) {
  // Writes VValue only after the whole text has been accepted, so a failed parse leaves it
  // untouched.
  std::size_t i = 0;
  bool negative = false;
  if (i < S.size() && (S[i] == u'+' || S[i] == u'-')) {
    negative = S[i] == u'-';
    ++i;
  }
  bool hex = false;
  if (i < S.size() && (S[i] == u'$' || S[i] == u'x' || S[i] == u'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < S.size() && S[i] == u'0' && (S[i + 1] == u'x' || S[i + 1] == u'X')) {
    hex = true;
    i += 2;
  }
  // A sign or a prefix with no digit after it is rejected here, as is an empty text.
  if (i >= S.size()) return false;
  const std::uint64_t unsignedMax = ABits == 64 ? std::numeric_limits<std::uint64_t>::max() : 0xFFFFFFFFull;
  const std::uint64_t signedMax =
      ABits == 64 ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) : 0x7FFFFFFFull;
  std::uint64_t value = 0;
  if (hex) {
    for (; i < S.size(); ++i) {
      const int d = HexDigitValue(S[i]);
      if (d < 0) return false;
      // Checked before the shift, so no high bits are lost: with 32 bits a value above 0x0FFFFFFF
      // has no room for another digit.
      if (value > (unsignedMax >> 4)) return false;
      value = (value << 4) | static_cast<unsigned>(d);
    }
    if (ABits == 32) {
      // Bit 31 becomes the sign, so "$FFFFFFFF" gives -1 with 32 bits but 4294967295 with 64.
      VValue = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    } else {
      VValue = static_cast<std::int64_t>(value);
    }
    // Negation is done unsigned because the smallest signed value has no positive counterpart.
    // With 32 bits "-$80000000" becomes 2147483648 here, and the next line wraps it back to
    // -2147483648.
    if (negative) VValue = static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(VValue));
    if (ABits == 32) VValue = static_cast<std::int32_t>(static_cast<std::uint32_t>(VValue));
    return true;
  }
  // The negative range reaches one further, so "-2147483648" fits 32 bits and "2147483648" does
  // not.
  const std::uint64_t limit = negative ? signedMax + 1 : signedMax;
  for (; i < S.size(); ++i) {
    const char16_t c = S[i];
    if (c < u'0' || c > u'9') return false;
    const unsigned d = c - u'0';
    // Tests value * 10 + d against the limit without computing it, so nothing overflows. After
    // 214748364 with limit 2147483647, the digit 7 allows up to 214748364 and passes; 8 allows
    // 214748363 and fails.
    if (value > (limit - d) / 10) return false;
    value = value * 10 + d;
  }
  VValue = negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
  return true;
}

[[noreturn]] void RaiseInvalidInteger(StringView ATrimmed) {
  throw EConvertError(FormatEnglish(RSInvalidInteger, {ATrimmed}));
}

}  // namespace

// Returns the text before the first delimiter; with ADelete, VText keeps what follows it, so
// repeated calls walk through a list: "a,b" gives "a" and leaves "b".
String TakeToken(String& VText, StringView ADelim, bool ADelete, bool AMatchCase) {
  const bool fold = !AMatchCase && !(ADelim.size() == 1 && ADelim[0] == u'\0');
  const std::size_t p = FindDelim(VText, ADelim, fold);
  // Without a delimiter the whole text is the last token, and ADelete leaves VText empty. An empty
  // delimiter ends up here too.
  if (p == StringView::npos) {
    String result;
    if (ADelete) {
      result.swap(VText);
    } else {
      result = VText;
    }
    return result;
  }
  String result = VText.substr(0, p);
  if (ADelete) VText.erase(0, p + ADelim.size());
  return result;
}

bool TextEquals(StringView A, StringView B) { return EqualFolded(A, B); }

bool IsBlankOrTab(char16_t AChar) { return AChar == u' ' || AChar == u'\t'; }

StringView TrimBlanksAndTabs(StringView AText) {
  while (!AText.empty() && IsBlankOrTab(AText.front())) AText.remove_prefix(1);
  while (!AText.empty() && IsBlankOrTab(AText.back())) AText.remove_suffix(1);
  return AText;
}

bool TextHasPrefix(StringView S, StringView APrefix) {
  return S.size() >= APrefix.size() && EqualFolded(S.substr(0, APrefix.size()), APrefix);
}

bool TextHasSuffix(StringView S, StringView ASuffix) {
  return S.size() >= ASuffix.size() && EqualFolded(S.substr(S.size() - ASuffix.size()), ASuffix);
}

int FindTextInList(StringView AText, const std::vector<String>& AList, bool AMatchCase) {
  for (std::size_t i = 0; i < AList.size(); ++i) {
    // The first match wins when the list holds duplicates, or entries that differ only in case
    // while case is ignored.
    if (AMatchCase ? StringView(AList[i]) == AText : EqualFolded(AList[i], AText)) return static_cast<int>(i);
  }
  return -1;
}

int FindTextInList(StringView AText, std::initializer_list<StringView> AList, bool AMatchCase) {
  int i = 0;
  for (StringView entry : AList) {
    if (AMatchCase ? entry == AText : EqualFolded(entry, AText)) return i;
    ++i;
  }
  return -1;
}

bool CharAtIsOneOf(StringView S, int APosition, StringView ASet) {
  // The position is 1-based, so 0 is already an error, whereas a position past the end just gives
  // false. The read below depends on Toss not returning.
  if (APosition < 1) EIdException::Toss(RSInvalidCharPos);
  if (static_cast<std::size_t>(APosition) > S.size()) return false;
  return ASet.find(S[APosition - 1]) != StringView::npos;
}

bool CharAtIs(StringView S, int APosition, char16_t AChar) {
  if (APosition < 1) EIdException::Toss(RSInvalidCharPos);
  if (static_cast<std::size_t>(APosition) > S.size()) return false;
  return S[APosition - 1] == AChar;
}

bool TryStrToInt(StringView S, std::int32_t& VValue) {
  std::int64_t v = 0;
  if (!ParseInteger(S, 32, v)) return false;
  VValue = static_cast<std::int32_t>(v);
  return true;
}

bool TryStrToInt64(StringView S, std::int64_t& VValue) { return ParseInteger(S, 64, VValue); }

std::int32_t TrimStrToInt(StringView S) {
  const String t = Trim(S);
  // The untrimmed text is not reported on failure; the exception carries the trimmed copy that was
  // parsed.
  std::int32_t v = 0;
  if (!TryStrToInt(t, v)) RaiseInvalidInteger(t);
  return v;
}

std::int32_t TrimStrToIntDef(StringView S, std::int32_t AFallback) {
  std::int32_t v = 0;
  // An empty or blank text also gives the fallback, as does a value outside the 32-bit range.
  return TryStrToInt(Trim(S), v) ? v : AFallback;
}

std::int64_t TrimStrToInt64(StringView S) {
  const String t = Trim(S);
  std::int64_t v = 0;
  if (!TryStrToInt64(t, v)) RaiseInvalidInteger(t);
  return v;
}

std::int64_t TrimStrToInt64Def(StringView S, std::int64_t AFallback) {
  std::int64_t v = 0;
  return TryStrToInt64(Trim(S), v) ? v : AFallback;
}

// Skips leading spaces but not tabs, and nothing at the end: "  12" passes and "12 " fails.
bool IsIntegerText(StringView S) {
  std::size_t b = 0;
  while (b < S.size() && S[b] == u' ') ++b;
  std::int64_t v = 0;
  return ParseInteger(S.substr(b), 64, v);
}

bool IsDigitChar(char16_t AChar) { return AChar >= u'0' && AChar <= u'9'; }

int HexDigitValue(char16_t AChar) {
  if (AChar >= u'0' && AChar <= u'9') return AChar - u'0';
  if (AChar >= u'a' && AChar <= u'f') return AChar - u'a' + 10;
  if (AChar >= u'A' && AChar <= u'F') return AChar - u'A' + 10;
  return -1;
}

bool IsDigitRun(StringView S, int ALength, int AIndex) {
  // Available count of the text from the 1-based AIndex, limited by ALength.
  const std::int64_t available = std::max<std::int64_t>(static_cast<std::int64_t>(S.size()) - AIndex + 1, 0);
  // A negative ALength means up to the end of the text, and a larger one is cut to what is there:
  // five characters from index 3 leave three to test.
  const std::int64_t n = (ALength >= 0 && ALength < available) ? ALength : available;
  // An empty run counts as false. An index below 1 is refused here, before the loop could read in
  // front of the text.
  if (n <= 0 || AIndex < 1) return false;
  for (std::int64_t i = 0; i < n; ++i) {
    if (!IsDigitChar(S[static_cast<std::size_t>(AIndex - 1 + i)])) return false;
  }
  return true;
}

// Keeps the low 32 bits, so the value wraps round; measure intervals with TicksBetween instead of
// comparing two ticks.
std::uint32_t TickNow() { return static_cast<std::uint32_t>(ClockTicks()); }

// Unsigned subtraction stays right across one wrap: from 0xFFFFFFF0 to 0x10 it gives 0x20, which
// is 32 ticks.
std::uint32_t TicksBetween(std::uint32_t AOld, std::uint32_t ANew) { return ANew - AOld; }

}  // namespace vextor
