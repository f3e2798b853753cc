/*
 * Expands placeholders in one pass from left to right, taking the next argument for each
 * recognised one. The argument's stored type decides how it prints, and the placeholder letter
 * only selects hexadecimal or unsigned output for integers. Surplus arguments are ignored.
 */
#include "platform/format.h"

namespace vextor {

namespace {

String ArgAsText(const TFormatArg& AArg, char16_t AKind) {
  const auto& v = AArg.Value();
  if (const auto* s = std::get_if<String>(&v)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    if (AKind != u'x' && AKind != u'u') return IntToStr(*i);
    // The two's complement of the width the caller gave, not of 64 bits.
    std::uint64_t bits = static_cast<std::uint64_t>(*i);
    // A 4-byte -1 is masked to FFFFFFFF, or 4294967295 for "%u". Width 8 is left out because
    // shifting by 64 bits is undefined.
    if (AArg.SignedBytes() < 8) bits &= (std::uint64_t{1} << (8 * AArg.SignedBytes())) - 1;
    return AKind == u'x' ? IntToHex(bits, 0) : UIntToStr(bits);
  }
  const std::uint64_t u = std::get<std::uint64_t>(v);
  if (AKind == u'x') return IntToHex(u, 0);
  return UIntToStr(u);
}

}  // namespace

String FormatEnglish(StringView AFormat, std::initializer_list<TFormatArg> AArgs) {
  String result;
  result.reserve(AFormat.size() + 16);
  auto next = AArgs.begin();
  for (std::size_t i = 0; i < AFormat.size(); ++i) {
    const char16_t c = AFormat[i];
    // A percent sign at the very end has no letter after it and is copied as text.
    if (c != u'%' || i + 1 >= AFormat.size()) {
      result.push_back(c);
      continue;
    }
    const char16_t kind = AFormat[i + 1];
    if (kind == u'%') {
      result.push_back(u'%');
      ++i;
      continue;
    }
    if (kind != u's' && kind != u'd' && kind != u'u' && kind != u'x') {
      // Only the percent sign is copied; the next round copies the letter, and no argument is used
      // up.
      result.push_back(c);
      continue;
    }
    ++i;
    if (next != AArgs.end()) {
      result += ArgAsText(*next, kind);
      ++next;
    }
  }
  return result;
}

}  // namespace vextor
