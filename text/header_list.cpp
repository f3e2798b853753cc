#include "text/header_list.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "text/utils.h"

namespace vextor {

namespace {

// The break text inserted by folding and recognised as an existing break.
constexpr StringView kFoldBreak = u"\r\n ";
// Characters after which a folded line may break.
constexpr StringView kFoldBreakChars = u"\t ,";

// Inserting or deleting up to this many lines in the middle of the list is
// done in place; beyond it the lines after the change are moved out and back,
// so that a long folded value costs time linear in its size.
constexpr int kInPlaceLineChanges = 4;

bool IsBlank(char16_t AChar) { return AChar <= 0x20; }

bool IsBlankOrControl(char16_t AChar) { return AChar <= 0x20 || AChar == 0x7F; }

bool IsContinuationLine(StringView ALine) { return !ALine.empty() && (ALine[0] == u' ' || ALine[0] == u'\t'); }

StringView TrimView(StringView AText) {
  std::size_t b = 0;
  std::size_t e = AText.size();
  while (b < e && IsBlank(AText[b])) ++b;
  while (e > b && IsBlank(AText[e - 1])) --e;
  return AText.substr(b, e - b);
}

void TrimRightInPlace(String& VText) {
  std::size_t e = VText.size();
  while (e > 0 && IsBlank(VText[e - 1])) --e;
  VText.resize(e);
}

// Wraps S: a break text B is inserted after a break character of K that lies
// outside double quotes, once the current piece has passed AMaxCol columns; a
// B already present in S (compared ignoring case) always ends a piece. The
// break character stays at the end of its piece. The first AOpaque characters
// are plain text: no break, quote or existing break is seen in them.
// Positions p, s and b count from 1; every step moves p forward, so this is
// linear.
String WrapText(StringView S, StringView B, StringView K, int AMaxCol, std::size_t AOpaque) {
  const std::size_t length = S.size();
  const std::size_t breakLength = B.size();
  String result;
  result.reserve(length + (length / static_cast<std::size_t>(std::max(AMaxCol, 8)) + 1) * breakLength);
  std::size_t p = 1;   // scan position
  std::size_t s = 1;   // start of the current piece
  std::size_t b = 0;   // last break position
  std::int64_t c = 1;  // column
  char16_t q = 0;      // open quote character, 0 when outside quotes
  bool e = false;      // B found in the text at p
  auto at = [&](std::size_t APos) { return S[APos - 1]; };
  auto isBreakChar = [&](char16_t AChar) { return K.find(AChar) != StringView::npos; };
  while (p <= length) {
    const char16_t ch = at(p);
    if (p <= AOpaque) {
      // Inside the header name.
    } else if (breakLength > 0 && ch == B[0]) {
      if (q == 0) {
        e = p - 1 + breakLength <= length && TextEquals(S.substr(p - 1, breakLength), B);
        if (e) {
          p += breakLength - 1;
          b = p;
        }
      }
    } else if (isBreakChar(ch)) {
      if (q == 0) b = p;
    } else if (ch == u'"') {
      if (q == ch) {
        q = 0;
      } else if (q == 0) {
        q = ch;
      }
    }
    ++p;
    ++c;
    if (q == 0 && (e || (c > AMaxCol && b > s))) {
      c = static_cast<std::int64_t>(p - b);
      result.append(S.substr(s - 1, b - s + 1));
      if (ch != u'"') {
        while (p <= length && (isBreakChar(at(p)) || at(p) == u'\r' || at(p) == u'\n')) ++p;
        if (!e && p < length) result.append(B);
      }
      ++b;
      s = b;
      e = false;
    }
  }
  result.append(S.substr(s - 1));
  return result;
}

}  // namespace

TIdHeaderList::TIdHeaderList(TIdHeaderQuotingType AQuoteType) : FQuoteType(AQuoteType) {}

void TIdHeaderList::SetNameValueSeparator(const String& AValue) {
  FNameValueSeparator = AValue;
  FSearchSeparator = TrimRight(AValue);
}

std::size_t TIdHeaderList::SeparatorPos(StringView ALine) const {
  if (FSearchSeparator.empty()) return StringView::npos;
  return ALine.find(FSearchSeparator);
}

String TIdHeaderList::Names(int AIndex) const {
  const String& line = Strings(AIndex);
  const std::size_t p = SeparatorPos(line);
  return p == StringView::npos ? String() : line.substr(0, p);
}

int TIdHeaderList::IndexOfName(StringView AName) const {
  const int n = Count();
  const StringView sep = FSearchSeparator;
  for (int i = 0; i < n; ++i) {
    const StringView line = Strings(i);
    if (AName.empty()) {
      // The empty name: a line without a separator, or one that starts with it.
      const std::size_t p = SeparatorPos(line);
      if (p == StringView::npos || p == 0) return i;
      continue;
    }
    // The name is AName when the line starts with it (ignoring case) and the
    // first separator follows it directly. The search stops at AName's end,
    // so a lookup reads each line only up to that point.
    if (sep.empty() || line.size() < AName.size() + sep.size()) continue;
    if (!TextEquals(line.substr(0, AName.size()), AName)) continue;
    if (line.substr(AName.size(), sep.size()) != sep) continue;
    if (line.substr(0, AName.size() + sep.size()).find(sep) == AName.size()) return i;
  }
  return -1;
}

int TIdHeaderList::EndOfContinuation(int AIndex) const {
  const int n = Count();
  int i = AIndex + 1;
  while (i < n && IsContinuationLine(Strings(i))) ++i;
  return i;
}

String TIdHeaderList::ReadValue(int& VIndex) const {
  if (VIndex < 0 || VIndex >= Count()) {
    ++VIndex;
    return String();
  }
  const String& line = Strings(VIndex);
  const std::size_t p = SeparatorPos(line);
  StringView raw = line;
  if (p != StringView::npos) raw.remove_prefix(p + FSearchSeparator.size());
  std::size_t lead = 0;
  while (lead < raw.size() && IsBlank(raw[lead])) ++lead;
  String value(raw.substr(lead));
  ++VIndex;
  if (FUnfoldLines) {
    // value := Trim(value) + " " + Trim(next line), built in place so that
    // many continuation lines cost linear time.
    const int n = Count();
    while (VIndex < n && IsContinuationLine(Strings(VIndex))) {
      TrimRightInPlace(value);
      value += u' ';
      value.append(TrimView(Strings(VIndex)));
      ++VIndex;
    }
  }
  TrimRightInPlace(value);
  lead = 0;
  while (lead < value.size() && IsBlank(value[lead])) ++lead;
  value.erase(0, lead);
  return value;
}

String TIdHeaderList::ValueFromIndex(int AIndex) const {
  int i = AIndex;
  return ReadValue(i);
}

String TIdHeaderList::Values(StringView AName) const {
  int i = IndexOfName(AName);
  if (i < 0) return String();
  return ReadValue(i);
}

std::vector<String> TIdHeaderList::FoldText(StringView AText, int AFoldLength, std::size_t ANameLength) {
  const String wrapped = WrapText(AText, kFoldBreak, kFoldBreakChars, AFoldLength, ANameLength);
  std::vector<String> lines;
  const StringView w = wrapped;
  const std::size_t n = w.size();
  std::size_t start = 0;
  auto addPiece = [&](std::size_t AEnd) {
    StringView piece = w.substr(start, AEnd - start);
    std::size_t e = piece.size();
    while (e > 0 && IsBlankOrControl(piece[e - 1])) --e;
    piece = piece.substr(0, e);
    // An empty line would end the header block: dropped. (The first piece is
    // never empty while the separator holds a visible character.)
    if (piece.empty()) return;
    if (lines.empty()) {
      lines.emplace_back(piece);
    } else {
      // A further line must read as a continuation line: one that would not
      // (a CR LF in the value not followed by a blank) gets a leading space.
      if (IsContinuationLine(piece)) {
        lines.emplace_back(piece);
      } else {
        String line;
        line.reserve(piece.size() + 1);
        line += u' ';
        line.append(piece);
        lines.push_back(std::move(line));
      }
    }
  };
  // Lines end at CR LF; a bare CR or LF left in the value ends a line too, so
  // that no line of the result holds a line break.
  std::size_t i = 0;
  while (i < n) {
    const char16_t ch = w[i];
    if (ch != u'\r' && ch != u'\n') {
      ++i;
      continue;
    }
    addPiece(i);
    i += (ch == u'\r' && i + 1 < n && w[i + 1] == u'\n') ? 2 : 1;
    start = i;
  }
  addPiece(n);
  return lines;
}

void TIdHeaderList::ReplaceLines(int AFirst, int ALast, std::vector<String>& ALines) {
  const int oldCount = ALast - AFirst;
  const int newCount = static_cast<int>(ALines.size());
  const int common = std::min(oldCount, newCount);
  for (int k = 0; k < common; ++k) SetStrings(AFirst + k, ALines[static_cast<std::size_t>(k)]);
  if (newCount == oldCount) return;
  const int tail = Count() - ALast;
  const int changes = newCount > oldCount ? newCount - oldCount : oldCount - newCount;
  if (tail == 0 || changes <= kInPlaceLineChanges) {
    if (newCount > oldCount) {
      for (int k = common; k < newCount; ++k) Insert(AFirst + k, ALines[static_cast<std::size_t>(k)]);
    } else {
      for (int k = ALast - 1; k >= AFirst + common; --k) Delete(k);
    }
    return;
  }
  // Move the lines after the change out from the end (each removal from the
  // end is constant time), change the end of the list, then put them back.
  std::vector<String> saved;
  saved.reserve(static_cast<std::size_t>(tail));
  for (int k = 0; k < tail; ++k) {
    saved.push_back(Strings(Count() - 1));
    Delete(Count() - 1);
  }
  if (newCount > oldCount) {
    for (int k = common; k < newCount; ++k) Add(ALines[static_cast<std::size_t>(k)]);
  } else {
    for (int k = 0; k < changes; ++k) Delete(Count() - 1);
  }
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) Add(*it);
}

void TIdHeaderList::WriteHeader(int AIndex, StringView AName, StringView AValue) {
  String text;
  text.reserve(AName.size() + FNameValueSeparator.size() + AValue.size());
  text.append(AName).append(FNameValueSeparator).append(AValue);
  if (!FFoldLines) {
    SetStrings(AIndex, text);
    return;
  }
  std::vector<String> lines = FoldText(text, FFoldLinesLength, AName.size());
  ReplaceLines(AIndex, EndOfContinuation(AIndex), lines);
}

void TIdHeaderList::SetValue(StringView AName, const String& AValue) {
  int i = IndexOfName(AName);
  if (!AValue.empty()) {
    if (i < 0) i = Add(String());
    WriteHeader(i, AName, AValue);
    return;
  }
  if (i < 0) return;
  std::vector<String> none;
  ReplaceLines(i, FFoldLines ? EndOfContinuation(i) : i + 1, none);
}

void TIdHeaderList::AddValue(StringView AName, StringView AValue) {
  if (AName.empty() || AValue.empty()) return;
  const int i = Add(String());
  WriteHeader(i, AName, AValue);
}

void TIdHeaderList::AddStrings(const TStrings& AStrings) {
  if (dynamic_cast<const TIdHeaderList*>(&AStrings) != nullptr) {
    TStringList::AddStrings(AStrings);
    return;
  }
  AddStdValues(AStrings);
}

void TIdHeaderList::AddStdValues(const TStrings& ASrc) {
  // The count is taken first, so that adding to this list itself ends.
  const int n = ASrc.Count();
  for (int i = 0; i < n; ++i) {
    const String line = ASrc.Strings(i);
    const std::size_t p = line.find(u'=');
    if (p == String::npos) continue;
    AddValue(StringView(line).substr(0, p), StringView(line).substr(p + 1));
  }
}

void TIdHeaderList::ConvertToStdValues(TStrings& ADest) const {
  // Collected first, so that ADest may be this list.
  std::vector<String> items;
  const int n = Count();
  int i = 0;
  while (i < n) {
    String item = Names(i);
    item += u'=';
    item += ReadValue(i);
    items.push_back(std::move(item));
  }
  for (const String& item : items) ADest.Add(item);
}

void TIdHeaderList::Extract(StringView AName, TStrings* ADest) const {
  if (ADest == nullptr) return;
  std::vector<String> values;
  const int n = Count();
  int i = 0;
  while (i < n) {
    const StringView line = Strings(i);
    const std::size_t p = SeparatorPos(line);
    const StringView name = p == StringView::npos ? StringView() : line.substr(0, p);
    if (TextEquals(name, AName)) {
      values.push_back(ReadValue(i));
    } else {
      i = EndOfContinuation(i);
    }
  }
  for (const String& value : values) ADest->Add(value);
}

TIdHeaderQuotingType TIdHeaderList::EffectiveQuoteType(StringView AName) const {
  switch (FQuoteType) {
    case TIdHeaderQuotingType::QuoteRFC822:
    case TIdHeaderQuotingType::QuoteMIME:
      return TextEquals(AName, u"Content-Type") || TextEquals(AName, u"Content-Disposition")
                 ? TIdHeaderQuotingType::QuoteMIME
                 : TIdHeaderQuotingType::QuoteRFC822;
    default: return FQuoteType;
  }
}

String TIdHeaderList::Params(StringView AName, StringView AParam) const {
  const String value = Values(AName);
  if (value.empty()) return String();
  return HeaderParamValue(value, AParam, EffectiveQuoteType(AName));
}

void TIdHeaderList::SetParams(StringView AName, StringView AParam, StringView AValue) {
  String old;
  SetValue(AName, ReplaceHeaderParam(Values(AName), AParam, AValue, EffectiveQuoteType(AName), old));
}

String TIdHeaderList::AllParams(StringView AName) const {
  const String value = Values(AName);
  const std::size_t p = value.find(u';');
  if (p == String::npos) return String();
  return String(TrimView(StringView(value).substr(p + 1)));
}

void TIdHeaderList::SetAllParams(StringView AName, StringView AValue) {
  const String value = Values(AName);
  if (value.empty()) return;
  String result = HeaderMainItem(value);
  if (!AValue.empty()) result.append(u"; ").append(AValue);
  SetValue(AName, result);
}

}  // namespace vextor
