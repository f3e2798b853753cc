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
  int LValue = 0;
  for (const char16_t C : AText) {
    const int LDigit = HexDigitValue(C);
    if (LDigit < 0) return -1;
    LValue = LValue * 16 + LDigit;
    if (LValue > 0xFFFF) return -1;
  }
  return LValue;
}

// A decimal byte 0..255; -1 when empty, not decimal or too large.
int ReadDecimalByte(StringView AText) {
  if (AText.empty()) return -1;
  int LValue = 0;
  for (const char16_t C : AText) {
    if (C < u'0' || C > u'9') return -1;
    LValue = LValue * 10 + (C - u'0');
    if (LValue > 255) return -1;
  }
  return LValue;
}

void AppendHex(String& VOut, unsigned AValue, int AMinDigits) { VOut += IntToHex(AValue, AMinDigits); }

// Writes a hexadecimal group followed by ":"; false when it is not one.
bool WriteGroup(String& VOut, StringView AGroup) {
  const int LValue = ReadHexGroup(AGroup);
  if (LValue < 0) return false;
  AppendHex(VOut, static_cast<unsigned>(LValue), 1);
  VOut.push_back(u':');
  return true;
}

}  // namespace

bool IsIP(StringView AIP) {
  String LText(AIP);
  for (int i = 0; i < 4; ++i) {
    const String LPart = TakeToken(LText, u".");
    const std::int32_t LValue = TrimStrToIntDef(LPart, -1);
    if (LValue < 0 || LValue > 255) return false;
  }
  return LText.empty();
}

String CanonicalIPv6Text(StringView AText) {
  if (AText.empty()) return {};
  String LText(AText);
  if (LText.front() == u':') LText.insert(LText.begin(), u'0');
  if (LText.back() == u':') LText.push_back(u'0');

  // Positions of every ":" and "."; at most 7 colons and 3 dots.
  std::size_t LColons[7];
  std::size_t LDots[3];
  int LColonCount = 0;
  int LDotCount = 0;
  for (std::size_t i = 0; i < LText.size(); ++i) {
    const char16_t C = LText[i];
    if (C == u'.') {
      if (LDotCount == 3) return {};
      LDots[LDotCount++] = i;
    } else if (C == u':') {
      if (LColonCount == 7) return {};
      LColons[LColonCount++] = i;
    } else if (C >= u'0' && C <= u'9') {
      // digits are accepted anywhere
    } else if (IsHexLetter(C)) {
      if (LDotCount > 0) return {};
    } else {
      return {};
    }
  }
  const bool LHasDots = LDotCount > 0;
  if (!LHasDots) {
    if (LColonCount < 2) return {};
  } else {
    if (LDotCount != 3 || LColonCount < 2 || LColonCount > 6) return {};
    if (LColons[LColonCount - 1] > LDots[0]) return {};
  }

  const StringView LView(LText);
  String LResult;
  LResult.reserve(40);
  if (!WriteGroup(LResult, LView.substr(0, LColons[0]))) return {};
  bool LSeenDoubleColon = false;
  for (int i = 0; i + 1 < LColonCount; ++i) {
    const std::size_t LFrom = LColons[i] + 1;
    const std::size_t LTo = LColons[i + 1];
    if (LFrom == LTo) {
      if (LSeenDoubleColon) return {};
      LSeenDoubleColon = true;
      const int LZeros = (LHasDots ? 7 : 8) - LColonCount;
      for (int z = 0; z < LZeros; ++z) LResult += u"0:";
    } else if (!WriteGroup(LResult, LView.substr(LFrom, LTo - LFrom))) {
      return {};
    }
  }
  const std::size_t LLast = LColons[LColonCount - 1] + 1;
  if (!LHasDots) {
    if (!WriteGroup(LResult, LView.substr(LLast))) return {};
  } else {
    // The embedded IPv4 tail: four decimal bytes, written as two groups of
    // two two-digit hexadecimal bytes. The last byte is everything after the
    // third dot, so trailing digits are never silently dropped.
    const int LBytes[4] = {
        ReadDecimalByte(LView.substr(LLast, LDots[0] - LLast)),
        ReadDecimalByte(LView.substr(LDots[0] + 1, LDots[1] - LDots[0] - 1)),
        ReadDecimalByte(LView.substr(LDots[1] + 1, LDots[2] - LDots[1] - 1)),
        ReadDecimalByte(LView.substr(LDots[2] + 1)),
    };
    for (const int LByte : LBytes) {
      if (LByte < 0) return {};
    }
    AppendHex(LResult, static_cast<unsigned>(LBytes[0]), 2);
    AppendHex(LResult, static_cast<unsigned>(LBytes[1]), 2);
    LResult.push_back(u':');
    AppendHex(LResult, static_cast<unsigned>(LBytes[2]), 2);
    AppendHex(LResult, static_cast<unsigned>(LBytes[3]), 2);
    LResult.push_back(u':');
  }
  LResult.pop_back();  // the final ":"
  return LResult;
}

TIdIPv6Address ParseIPv6Address(StringView AText) {
  const String LCanonical = CanonicalIPv6Text(AText);
  if (LCanonical.empty()) throw EIdInvalidIPv6Address(FormatEnglish(RSInvalidIPv6Address, {AText}));
  TIdIPv6Address LResult{};
  StringView LRest(LCanonical);
  for (std::size_t i = 0; i < LResult.size() && !LRest.empty(); ++i) {
    const std::size_t LColon = LRest.find(u':');
    const StringView LGroup = LRest.substr(0, LColon);
    const int LValue = ReadHexGroup(LGroup);
    LResult[i] = static_cast<std::uint16_t>(LValue < 0 ? 0 : LValue);
    LRest = LColon == StringView::npos ? StringView() : LRest.substr(LColon + 1);
  }
  return LResult;
}

}  // namespace vextor
