/*
 * Builds the name, search and text operations of a line list on a few virtual primitives: the base
 * methods reach lines only through calls such as Count, Strings, Insert and Delete, so they work
 * over whatever storage a derived list has. Values and SetValue find their line through
 * IndexOfName, which compares with SameText just as IndexOf does, so one case flag governs them.
 * The vector-backed list checks an index before using it, because vector does not.
 */
#include "platform/string_list.h"

namespace vextor {

namespace {

constexpr char16_t kListIndexError[] = u"List index out of bounds (";

}  // namespace

void TStrings::CheckIndex(int AIndex, int ALimit) {
  if (AIndex < 0 || AIndex >= ALimit) throw EStringListError(kListIndexError + IntToStr(AIndex) + u")");
}

bool TStrings::SameText(StringView A, StringView B) const {
  if (A.size() != B.size()) return false;
  if (FCaseSensitive) return A == B;
  for (std::size_t i = 0; i < A.size(); ++i) {
    if (UpCaseAscii(A[i]) != UpCaseAscii(B[i])) return false;
  }
  return true;
}

int TStrings::Add(const String& AValue) {
  const int index = Count();
  Insert(index, AValue);
  return index;
}

void TStrings::AddStrings(const TStrings& AStrings) {
  // Appending a list to itself needs the count fixed beforehand: each Add raises Count(), so the
  // loop below would never end.
  if (&AStrings == this) {
    const int n = Count();
    for (int i = 0; i < n; ++i) {
      // Strings returns a reference into the list's own storage, which Add may move while growing,
      // so the text is copied out first.
      const String copy = Strings(i);
      Add(copy);
    }
    return;
  }
  for (int i = 0; i < AStrings.Count(); ++i) Add(AStrings.Strings(i));
}

void TStrings::Assign(const TStrings& ASource) {
  // Without this return, Clear would empty the source before it is read.
  if (&ASource == this) return;
  Clear();
  for (int i = 0; i < ASource.Count(); ++i) Add(ASource.Strings(i));
  FNameValueSeparator = ASource.FNameValueSeparator;
  FCaseSensitive = ASource.FCaseSensitive;
}

int TStrings::IndexOf(StringView AValue) const {
  const int n = Count();
  for (int i = 0; i < n; ++i) {
    if (SameText(Strings(i), AValue)) return i;
  }
  return -1;
}

String TStrings::Text() const {
  const int n = Count();
  std::size_t total = 0;
  for (int i = 0; i < n; ++i) total += Strings(i).size() + 2;
  String result;
  result.reserve(total);
  for (int i = 0; i < n; ++i) {
    result += Strings(i);
    result += u"\r\n";
  }
  return result;
}

void TStrings::SetText(StringView AText) {
  Clear();
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < AText.size()) {
    const char16_t c = AText[i];
    if (c != u'\r' && c != u'\n') {
      ++i;
      continue;
    }
    Add(String(AText.substr(start, i - start)));
    // CR LF counts as one break, so the CR must look one unit ahead. "a", CR LF, LF, "b" gives
    // three lines: "a", an empty one and "b".
    i += (c == u'\r' && i + 1 < AText.size() && AText[i + 1] == u'\n') ? 2 : 1;
    start = i;
  }
  if (start < AText.size()) Add(String(AText.substr(start)));
}

String TStrings::Names(int AIndex) const {
  const String& line = Strings(AIndex);
  const std::size_t p = line.find(FNameValueSeparator);
  return p == String::npos ? String() : line.substr(0, p);
}

String TStrings::ValueFromIndex(int AIndex) const {
  const String& line = Strings(AIndex);
  const std::size_t p = line.find(FNameValueSeparator);
  return p == String::npos ? String() : line.substr(p + 1);
}

int TStrings::IndexOfName(StringView AName) const {
  const int n = Count();
  for (int i = 0; i < n; ++i) {
    const String& line = Strings(i);
    const std::size_t p = line.find(FNameValueSeparator);
    // A line without a separator has no name and is skipped, even when AName is empty.
    if (p != String::npos && SameText(StringView(line).substr(0, p), AName)) return i;
  }
  return -1;
}

String TStrings::Values(StringView AName) const {
  const int i = IndexOfName(AName);
  return i < 0 ? String() : ValueFromIndex(i);
}

void TStrings::SetValue(StringView AName, const String& AValue) {
  const int i = IndexOfName(AName);
  // An empty value is never stored: the first matching line goes, and an absent name changes
  // nothing.
  if (AValue.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  String line(AName);
  line += FNameValueSeparator;
  line += AValue;
  if (i >= 0) {
    SetStrings(i, line);
  } else {
    Add(line);
  }
}

const String& TStringList::Strings(int AIndex) const {
  CheckIndex(AIndex, Count());
  return FItems[static_cast<std::size_t>(AIndex)];
}

void TStringList::SetStrings(int AIndex, const String& AValue) {
  CheckIndex(AIndex, Count());
  FItems[static_cast<std::size_t>(AIndex)] = AValue;
}

void TStringList::Insert(int AIndex, const String& AValue) {
  // The limit is one higher than elsewhere, so in a list of 3 lines index 3 is accepted and
  // appends.
  CheckIndex(AIndex, Count() + 1);
  FItems.insert(FItems.begin() + AIndex, AValue);
}

void TStringList::Delete(int AIndex) {
  CheckIndex(AIndex, Count());
  FItems.erase(FItems.begin() + AIndex);
}

int TStringList::Add(const String& AValue) {
  FItems.push_back(AValue);
  return Count() - 1;
}

}  // namespace vextor
