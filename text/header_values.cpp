/*
 * Splits header values into a main item and name=value parameters, rebuilds them with one
 * parameter changed, and tests media types, character ranges and host names. Functions that read
 * parameters share one walker, ForEachHeaderParam, which hands name and value to a callback and
 * stops when that returns true: lookup stops at its first match, while splitting and replacing go
 * through the whole list. Replacing then writes the list back through QuoteParamValue, whose
 * backslash escapes the walker undoes on the next parse. Main items and names travel as views into
 * the caller's text until a String is stored or returned.
 */
#include "text/header_values.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "text/ip.h"
#include "text/utils.h"

namespace vextor {

namespace {

constexpr StringView kRFC822Specials = u"()<>@,;:\\\"./";
constexpr StringView kMIMESpecials = u"()<>@,;:\\\"/[]?=";
constexpr StringView kHTTPSpecials = u"()<>@,;:\\\"/[]?={} \t";

// U+007F is not trimmed, although IsHeaderParamSeparator lets it end a value.
bool IsBlankOrControl(char16_t AChar) { return AChar <= 0x20; }

StringView TrimView(StringView AText) {
  std::size_t b = 0;
  std::size_t e = AText.size();
  while (b < e && IsBlankOrControl(AText[b])) ++b;
  while (e > b && IsBlankOrControl(AText[e - 1])) --e;
  // For text made of blanks alone, b reaches e, the second loop does not run and the view is
  // empty. The view shares the caller's storage and must not outlive it.
  return AText.substr(b, e - b);
}

// The main item as a view into AHeaderLine.
StringView MainItemView(StringView AHeaderLine) { return TrimView(AHeaderLine.substr(0, AHeaderLine.find(u';'))); }

// Walks the parameters after the main item and calls AOnParam(name, value)
// for each one with a non-empty name and value, until it returns true.
// Every step moves the scan position forward, so the walk is linear.
template <typename F>
void ForEachHeaderParam(StringView AHeaderLine, TIdHeaderQuotingType AQuoteType, F&& AOnParam) {
  const StringView line = AHeaderLine;
  const std::size_t n = line.size();
  // MainItemView cuts at this same first ";", so the main item and the parameters cannot overlap.
  std::size_t p = line.find(u';');
  if (p == StringView::npos) return;
  ++p;
  auto skipBlanks = [&] {
    while (p < n && IsBlankOrControl(line[p])) ++p;
  };
  auto cutAfterNextSemicolon = [&] {
    const std::size_t s = line.find(u';', p);
    p = s == StringView::npos ? n : s + 1;
  };
  // Declared outside the loop so that its buffer is reused. A callback must copy the value if it
  // needs it after returning.
  String value;
  for (;;) {
    skipBlanks();
    if (p >= n) return;
    StringView name;
    const std::size_t eq = line.find(u'=', p);
    // Without a further "=" the rest of the line is a name with no value, so nothing is reported
    // and p = n ends the walk.
    if (eq == StringView::npos) {
      name = line.substr(p);
      p = n;
    } else {
      name = line.substr(p, eq - p);
      p = eq + 1;
    }
    name = TrimView(name);
    skipBlanks();
    value.clear();
    if (p < n && line[p] == u'"') {
      // Quoted string: a backslash before another character makes that
      // character literal; the first unescaped quote ends the value. An
      // unterminated quote gives no value.
      ++p;
      const std::size_t quoteStart = p;
      bool closed = false;
      while (p < n) {
        const char16_t c = line[p];
        // A backslash that is the last character of the line has nothing to escape; it falls
        // through to plain text, and the value then counts as unterminated.
        if (c == u'\\' && p + 1 < n) {
          value += line[p + 1];
          p += 2;
        } else if (c == u'"') {
          closed = true;
          ++p;
          break;
        } else {
          value += c;
          ++p;
        }
      }
      if (!closed) {
        // No value; the walk resumes after the first ";" that follows the
        // opening quote. No later value can start with a quote (the walk
        // would have ended at it), so this rescan happens at most once.
        value.clear();
        p = quoteStart;
      }
      // Text between the closing quote and the next ";" is dropped: x="a"b; y=1 gives a for x,
      // then 1 for y.
      cutAfterNextSemicolon();
    } else {
      const std::size_t start = p;
      while (p < n && !IsHeaderParamSeparator(line[p], AQuoteType)) ++p;
      value.assign(line.substr(start, p - start));
      if (p < n && line[p] == u';') ++p;
    }
    if (!name.empty() && !value.empty()) {
      if (AOnParam(name, value)) return;
    }
  }
}

// Holds copies, because the walker reuses its value buffer for the next parameter.
struct TParam {
  String Name;
  String Value;
};

// One part of a numeric IPv4 text: decimal, "0x" hexadecimal or leading-"0"
// octal. False when the text is no number or exceeds 32 bits.
bool ParseIPv4Part(StringView APart, std::uint64_t& VValue) {
  if (APart.empty()) return false;
  std::uint64_t v = 0;
  // At least one digit must follow the prefix. A bare "0x" goes to the octal branch and fails
  // there at the "x".
  if (APart.size() > 2 && APart[0] == u'0' && (APart[1] == u'x' || APart[1] == u'X')) {
    for (std::size_t i = 2; i < APart.size(); ++i) {
      const int digit = HexDigitValue(APart[i]);
      if (digit < 0) return false;
      v = v * 16 + static_cast<std::uint64_t>(digit);
      // Testing after every digit keeps v below 2^32 before each multiplication, so a long run of
      // digits cannot wrap the 64-bit value.
      if (v > 0xFFFFFFFFu) return false;
    }
  } else {
    // A lone "0" is decimal zero, "010" is octal 8, and "08" fails because 8 is no octal digit.
    const unsigned base = (APart.size() > 1 && APart[0] == u'0') ? 8 : 10;
    for (const char16_t c : APart) {
      if (c < u'0' || c >= u'0' + base) return false;
      v = v * base + static_cast<std::uint64_t>(c - u'0');
      if (v > 0xFFFFFFFFu) return false;
    }
  }
  VValue = v;
  return true;
}

// One to four dot-separated numeric parts; every part but the last is one
// byte, the last fills the remaining bytes.
bool IsNumericIPv4(StringView AText) {
  std::uint64_t parts[4];
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = AText.find(u'.', start);
    const StringView part = AText.substr(start, dot == StringView::npos ? StringView::npos : dot - start);
    // The count is tested first, so a fifth part is refused before parts[4] could be written.
    // Empty parts, as in "1..2" or a trailing dot, fail in ParseIPv4Part.
    if (count == 4 || !ParseIPv4Part(part, parts[count])) return false;
    ++count;
    if (dot == StringView::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (parts[i] > 0xFF) return false;
  }
  const unsigned lastBits = 8 * static_cast<unsigned>(5 - count);
  return lastBits >= 32 || parts[count - 1] < (std::uint64_t{1} << lastBits);
}

}  // namespace

bool IsHeaderParamSeparator(char16_t AChar, TIdHeaderQuotingType AQuoteType) {
  if (AChar <= 0x20 || AChar == 0x7F) return true;
  switch (AQuoteType) {
    case TIdHeaderQuotingType::QuotePlain: return false;
    case TIdHeaderQuotingType::QuoteRFC822: return kRFC822Specials.find(AChar) != StringView::npos;
    case TIdHeaderQuotingType::QuoteMIME: return kMIMESpecials.find(AChar) != StringView::npos;
    case TIdHeaderQuotingType::QuoteHTTP: return kHTTPSpecials.find(AChar) != StringView::npos;
  }
  // Reached only for a value outside the enumerators, which is then treated like QuotePlain.
  return false;
}

String HeaderMainItem(StringView AHeaderLine) { return String(MainItemView(AHeaderLine)); }

void SplitHeaderParams(StringView AHeaderLine, TStrings& AItems, TIdHeaderQuotingType AQuoteType) {
  ForEachHeaderParam(AHeaderLine, AQuoteType, [&](StringView AName, const String& AValue) {
    String line;
    line.reserve(AName.size() + 1 + AValue.size());
    // The walker ends a name at the first "=", so the first "=" in the line divides name from
    // value even when the value holds more of them.
    line.append(AName).append(1, u'=').append(AValue);
    AItems.Add(line);
    return false;
  });
}

String HeaderParamValue(StringView AHeaderLine, StringView AParam, TIdHeaderQuotingType AQuoteType) {
  String result;
  ForEachHeaderParam(AHeaderLine, AQuoteType, [&](StringView AName, const String& AValue) {
    // Parameters with an empty value do not reach this callback, so in x=""; x=1 the lookup of x
    // yields 1.
    if (!TextEquals(AName, AParam)) return false;
    result = AValue;
    return true;
  });
  return result;
}

// Collects the parameters, edits one entry and writes everything anew, so skipped parameters and
// the original spacing are lost. With QuoteMIME, setting charset to "b c" in text/html; charset=a;
// q=1 gives text/html; charset="b c"; q=1. The three views must not point into VOld, which is
// assigned before their last use.
String ReplaceHeaderParam(StringView AHeaderLine, StringView AParam, StringView AValue, TIdHeaderQuotingType AQuoteType,
                          String& VOld) {
  std::vector<TParam> params;
  std::size_t found = static_cast<std::size_t>(-1);
  ForEachHeaderParam(AHeaderLine, AQuoteType, [&](StringView AName, const String& AValue) {
    // The index is taken before push_back, so it is that of the entry being added. Later
    // parameters of the same name stay unchanged.
    if (found == static_cast<std::size_t>(-1) && TextEquals(AName, AParam)) found = params.size();
    params.push_back(TParam{String(AName), AValue});
    return false;
  });
  // Must come before the edit below, which overwrites or erases this entry.
  VOld = found != static_cast<std::size_t>(-1) ? params[found].Value : String();

  const StringView newValue = TrimView(AValue);
  if (!newValue.empty()) {
    if (found != static_cast<std::size_t>(-1)) {
      // The name is replaced too, so setting "Charset" over "charset" changes its spelling.
      params[found] = TParam{String(AParam), String(newValue)};
    } else {
      params.push_back(TParam{String(AParam), String(newValue)});
    }
  } else if (found != static_cast<std::size_t>(-1)) {
    params.erase(params.begin() + static_cast<std::ptrdiff_t>(found));
  }

  const StringView main = MainItemView(AHeaderLine);
  String result;
  // VOld has already been set at this point, even though the result is empty.
  if (main.empty()) return result;
  result.assign(main);
  for (const TParam& param : params) {
    result.append(u"; ").append(param.Name).append(1, u'=').append(QuoteParamValue(param.Value, AQuoteType));
  }
  return result;
}

String RemoveHeaderParam(StringView AHeaderLine, StringView AParam, String& VOld, TIdHeaderQuotingType AQuoteType) {
  return ReplaceHeaderParam(AHeaderLine, AParam, StringView(), AQuoteType, VOld);
}

String QuoteParamValue(StringView AValue, TIdHeaderQuotingType AQuoteType) {
  String result;
  if (AValue.empty()) return result;
  const bool escapeCR =
      AQuoteType == TIdHeaderQuotingType::QuoteRFC822 || AQuoteType == TIdHeaderQuotingType::QuoteMIME;
  result.reserve(AValue.size() + 2);
  // The opening quote is written first and erased at the end if it proves unnecessary, so one pass
  // both escapes and decides.
  result += u'"';
  bool quote = false;
  for (const char16_t c : AValue) {
    // An escape forces quotes even under QuotePlain, because the walker undoes backslashes only
    // inside a quoted value: a"b becomes "a\"b".
    if (c == u'"' || c == u'\\' || (escapeCR && c == u'\r')) {
      result += u'\\';
      quote = true;
    } else if (IsHeaderParamSeparator(c, AQuoteType)) {
      quote = true;
    }
    result += c;
  }
  if (quote) {
    result += u'"';
  } else {
    result.erase(0, 1);
  }
  return result;
}

bool MediaTypeIs(StringView AValue, StringView AMediaType) {
  if (AMediaType.find(u'/') == StringView::npos) {
    // The size test makes the index valid. Looking for the "/" at that index keeps "text" from
    // matching "textual/x".
    return AValue.size() > AMediaType.size() && AValue[AMediaType.size()] == u'/' && TextHasPrefix(AValue, AMediaType);
  }
  return TextEquals(AValue, AMediaType);
}

bool HeaderHasMediaType(StringView AHeaderLine, StringView AMediaType) {
  return MediaTypeIs(MainItemView(AHeaderLine), AMediaType);
}

bool HeaderHasAnyMediaType(StringView AHeaderLine, std::initializer_list<StringView> AMediaTypes) {
  const StringView main = MainItemView(AHeaderLine);
  for (const StringView mediaType : AMediaTypes) {
    if (MediaTypeIs(main, mediaType)) return true;
  }
  return false;
}

String MediaSubTypeOf(StringView AHeaderLine) {
  const StringView main = MainItemView(AHeaderLine);
  const std::size_t slash = main.find(u'/');
  return slash == StringView::npos ? String() : String(main.substr(slash + 1));
}

namespace {

// The 0-based range [VFirst, VLast) selected by ALength and the 1-based
// AStart; false when it is empty.
bool SelectRange(StringView AText, int ALength, int AStart, std::size_t& VFirst, std::size_t& VLast) {
  // The sign is tested before the cast, which would turn a negative start into a huge one. Empty
  // text fails for every AStart.
  if (AStart < 1 || static_cast<std::size_t>(AStart) > AText.size()) return false;
  VFirst = static_cast<std::size_t>(AStart) - 1;
  const std::size_t available = AText.size() - VFirst;
  // For six characters, AStart 2 and ALength 3, VFirst is 1, available is 5 and VLast is 4.
  const std::size_t count =
      (ALength >= 0 && static_cast<std::size_t>(ALength) < available) ? static_cast<std::size_t>(ALength) : available;
  VLast = VFirst + count;
  return count > 0;
}

}  // namespace

int FirstIndexOfAny(StringView AChars, StringView AText, int ALength, int AStart) {
  std::size_t first = 0;
  std::size_t last = 0;
  if (AChars.empty() || !SelectRange(AText, ALength, AStart, first, last)) return 0;
  for (std::size_t i = first; i < last; ++i) {
    // Adding 1 turns the index into a 1-based position and leaves 0 free to mean not found.
    if (AChars.find(AText[i]) != StringView::npos) return static_cast<int>(i + 1);
  }
  return 0;
}

int FirstIndexNotOfAny(StringView AChars, StringView AText, int ALength, int AStart) {
  std::size_t first = 0;
  std::size_t last = 0;
  if (!SelectRange(AText, ALength, AStart, first, last)) return 0;
  for (std::size_t i = first; i < last; ++i) {
    if (AChars.find(AText[i]) == StringView::npos) return static_cast<int>(i + 1);
  }
  return 0;
}

bool LooksLikeHostName(StringView AText) {
  if (!AText.empty() && AText[0] == u'.') return false;
  // IsNumericIPv4 covers short and non-decimal forms such as "127.1" and "0x7f000001".
  if (IsIP(AText) || IsNumericIPv4(AText)) return false;
  return CanonicalIPv6Text(AText).empty();
}

}  // namespace vextor
