/*
 * Checks and rewrites IP address texts. The IPv4 test takes four parts off the text and
 * range-checks each one. IPv6 goes through two stages: CanonicalIPv6Text records where the
 * separators are, checks their number and order, and only then converts the pieces between them;
 * ParseIPv6Address turns the groups of that canonical text into numbers. The helpers report a bad
 * piece as -1 or false, which CanonicalIPv6Text passes on as an empty string and ParseIPv6Address
 * as an exception.
 */
#include "text/ip.h"

#include <vector>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "platform/format.h"
#include "text/utils.h"

namespace vextor {

namespace {

bool IsHexLetter(char16_t C) { return (C >= u'a' && C <= u'f') || (C >= u'A' && C <= u'F'); }

// A hexadecimal group 0..FFFF; -1 when empty, not hexadecimal or too large.
int ReadHexGroup(StringView AText) {
  if (AText.empty()) return -1;
  int value = 0;
  for (const char16_t C : AText) {
    const int digit = HexDigitValue(C);
    if (digit < 0) return -1;
    value = value * 16 + digit;
    // Tested after each digit, so value cannot overflow however long the text is. Leading zeros do
    // not count against the limit: "00012" gives 0x12.
    if (value > 0xFFFF) return -1;
  }
  return value;
}

// A decimal byte 0..255; -1 when empty, not decimal or too large.
int ReadDecimalByte(StringView AText) {
  if (AText.empty()) return -1;
  int value = 0;
  for (const char16_t C : AText) {
    if (C < u'0' || C > u'9') return -1;
    value = value * 10 + (C - u'0');
    if (value > 255) return -1;
  }
  return value;
}

void AppendHex(String& VOut, unsigned AValue, int AMinDigits) { VOut += IntToHex(AValue, AMinDigits); }

// Writes a hexadecimal group followed by ":"; false when it is not one.
bool WriteGroup(String& VOut, StringView AGroup) {
  const int value = ReadHexGroup(AGroup);
  if (value < 0) return false;
  AppendHex(VOut, static_cast<unsigned>(value), 1);
  VOut.push_back(u':');
  return true;
}

}  // namespace

bool IsIP(StringView AIP) {
  String text(AIP);
  for (int i = 0; i < 4; ++i) {
    const String part = TakeToken(text, u".");
    // The default -1 lies outside 0..255, so a part that is not a number fails the same test as
    // one out of range.
    const std::int32_t value = TrimStrToIntDef(part, -1);
    if (value < 0 || value > 255) return false;
  }
  return text.empty();
}

String CanonicalIPv6Text(StringView AText) {
  if (AText.empty()) return {};
  String text(AText);
  // An outer "::" gets a "0" on its open side, so that there is a group before the first colon and
  // after the last: "::1" becomes "0::1" and "::" becomes "0::0".
  if (text.front() == u':') text.insert(text.begin(), u'0');
  if (text.back() == u':') text.push_back(u'0');

  // Positions of every ":" and "."; at most 7 colons and 3 dots.
  std::size_t colons[7];
  std::size_t dots[3];
  int colonCount = 0;
  int dotCount = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit == u'.') {
      if (dotCount == 3) return {};
      dots[dotCount++] = i;
    } else if (unit == u':') {
      if (colonCount == 7) return {};
      colons[colonCount++] = i;
    } else if (unit >= u'0' && unit <= u'9') {
      // digits are accepted anywhere
    } else if (IsHexLetter(unit)) {
      if (dotCount > 0) return {};
    } else {
      return {};
    }
  }
  const bool hasDots = dotCount > 0;
  if (!hasDots) {
    if (colonCount < 2) return {};
  } else {
    if (dotCount != 3 || colonCount < 2 || colonCount > 6) return {};
    // With the last colon before the first dot, the length dots[0] - last used below cannot wrap
    // around.
    if (colons[colonCount - 1] > dots[0]) return {};
  }

  const StringView view(text);
  String result;
  result.reserve(40);
  if (!WriteGroup(result, view.substr(0, colons[0]))) return {};
  bool seenDoubleColon = false;
  for (int i = 0; i + 1 < colonCount; ++i) {
    const std::size_t from = colons[i] + 1;
    const std::size_t to = colons[i + 1];
    if (from == to) {
      if (seenDoubleColon) return {};
      seenDoubleColon = true;
      const int zeros = (hasDots ? 7 : 8) - colonCount;
      for (int z = 0; z < zeros; ++z) result += u"0:";
    } else if (!WriteGroup(result, view.substr(from, to - from))) {
      return {};
    }
  }
  const std::size_t last = colons[colonCount - 1] + 1;
  if (!hasDots) {
    if (!WriteGroup(result, view.substr(last))) return {};
  } else {
    // The embedded IPv4 tail: four decimal bytes, written as two groups of
    // two two-digit hexadecimal bytes. The last byte is everything after the
    // third dot, so trailing digits are never silently dropped.
    const int bytes[4] = {
        ReadDecimalByte(view.substr(last, dots[0] - last)),
        ReadDecimalByte(view.substr(dots[0] + 1, dots[1] - dots[0] - 1)),
        ReadDecimalByte(view.substr(dots[1] + 1, dots[2] - dots[1] - 1)),
        ReadDecimalByte(view.substr(dots[2] + 1)),
    };
    for (const int byte : bytes) {
      if (byte < 0) return {};
    }
    AppendHex(result, static_cast<unsigned>(bytes[0]), 2);
    AppendHex(result, static_cast<unsigned>(bytes[1]), 2);
    result.push_back(u':');
    AppendHex(result, static_cast<unsigned>(bytes[2]), 2);
    AppendHex(result, static_cast<unsigned>(bytes[3]), 2);
    result.push_back(u':');
  }
  result.pop_back();  // the final ":"
  return result;
}

TIdIPv6Address ParseIPv6Address(StringView AText) {
  const String canonical = CanonicalIPv6Text(AText);
  if (canonical.empty()) throw EIdInvalidIPv6Address(FormatEnglish(RSInvalidIPv6Address, {AText}));
  TIdIPv6Address result{};
  StringView rest(canonical);
  // "1:2:3" fills the first three groups; the other five keep the 0 from the initialiser.
  for (std::size_t i = 0; i < result.size() && !rest.empty(); ++i) {
    const std::size_t colon = rest.find(u':');
    const StringView group = rest.substr(0, colon);
    const int value = ReadHexGroup(group);
    result[i] = static_cast<std::uint16_t>(value < 0 ? 0 : value);
    rest = colon == StringView::npos ? StringView() : rest.substr(colon + 1);
  }
  return result;
}

}  // namespace vextor
