// Header parameters: splits, looks up, replaces, removes and quotes with
// arbitrary header text, parameter names and values under every quoting
// type. Nothing may raise; quoting must read back through the parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/input.h"
#include "platform/string_list.h"
#include "text/header_values.h"

using namespace vextor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize < 1) return 0;
  const auto quote = static_cast<TIdHeaderQuotingType>(AData[0] & 3);
  // Odd selector bytes read the rest as raw UTF-16 code units, even ones as
  // UTF-8.
  const String text = fuzz::FuzzText(AData, ASize, (AData[0] & 4) != 0, 1);
  // Header line, parameter name and new value, separated by U+0001.
  const StringView all = text;
  const std::size_t cut1 = all.find(u'\x01');
  const StringView line = all.substr(0, cut1);
  StringView param = u"charset";
  StringView value = u"utf-8";
  if (cut1 != StringView::npos) {
    const StringView rest = all.substr(cut1 + 1);
    const std::size_t cut2 = rest.find(u'\x01');
    param = rest.substr(0, cut2);
    value = cut2 == StringView::npos ? StringView() : rest.substr(cut2 + 1);
  }

  TStringList items;
  SplitHeaderParams(line, items, quote);
  for (const String& item : items) {
    const std::size_t eq = item.find(u'=');
    FUZZ_CHECK(eq != String::npos && eq > 0 && eq + 1 < item.size());
  }
  (void)HeaderParamValue(line, param, quote);
  (void)HeaderMainItem(line);
  (void)MediaSubTypeOf(line);
  (void)HeaderHasMediaType(line, param);
  (void)LooksLikeHostName(line);
  (void)FirstIndexOfAny(param, line, static_cast<int>(value.size()) - 1, static_cast<int>(param.size()));
  (void)FirstIndexNotOfAny(param, line, static_cast<int>(value.size()) - 1, static_cast<int>(param.size()));

  String old;
  const String replaced = ReplaceHeaderParam(line, param, value, quote, old);
  FUZZ_CHECK(old == HeaderParamValue(line, param, quote));
  const String trimmedValue = Trim(value);
  const bool plainName = !param.empty() && param.find(u'=') == StringView::npos && Trim(param) == param;
  if (!HeaderMainItem(line).empty() && !trimmedValue.empty() && plainName &&
      quote != TIdHeaderQuotingType::QuotePlain) {
    FUZZ_CHECK(HeaderParamValue(replaced, param, quote) == trimmedValue);
  }
  (void)RemoveHeaderParam(line, param, old, quote);

  // A quoted value reads back as it was, under every quoting type.
  if (!value.empty()) {
    String probe = u"m; p=";
    probe += QuoteParamValue(value, quote);
    FUZZ_CHECK(HeaderParamValue(probe, u"p", quote) == value);
  }
  return 0;
}
