// Lists of text lines: the abstract TStrings and the vector-backed
// TStringList.
#pragma once

#include <vector>

#include "platform/exception.h"
#include "platform/utf16_string.h"

namespace vextor {

// An index outside a list.
VEXTOR_DECLARE_EXCEPTION(EStringListError, Exception);

// An indexed list of text lines. Indexes are 0-based; an index outside
// 0 .. Count() - 1 raises EStringListError (Insert also accepts Count()).
// Lines of the form name, separator, value are readable by name; name lookup
// ignores ASCII case unless CaseSensitive is set.
class TStrings {
 public:
  TStrings() = default;
  virtual ~TStrings() = default;
  TStrings(const TStrings&) = delete;
  TStrings& operator=(const TStrings&) = delete;

  virtual int Count() const = 0;
  virtual const String& Strings(int AIndex) const = 0;
  virtual void SetStrings(int AIndex, const String& AValue) = 0;
  virtual void Insert(int AIndex, const String& AValue) = 0;
  virtual void Delete(int AIndex) = 0;
  virtual void Clear() = 0;

  // Appends a line; returns its index.
  virtual int Add(const String& AValue);
  // Appends every line of AStrings in order.
  virtual void AddStrings(const TStrings& AStrings);
  // Replaces the lines with a copy of ASource's lines.
  virtual void Assign(const TStrings& ASource);

  const String& operator[](int AIndex) const { return Strings(AIndex); }
  bool IsEmpty() const { return Count() == 0; }

  // Index of the first line equal to AValue (by the case rule), or -1.
  virtual int IndexOf(StringView AValue) const;

  // Every line followed by CR LF.
  virtual String Text() const;
  // Replaces the lines with AText split at CR LF, LF or a bare CR; a final
  // line break does not start another line.
  virtual void SetText(StringView AText);

  char16_t NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(char16_t AValue) { FNameValueSeparator = AValue; }
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool AValue) { FCaseSensitive = AValue; }

  // The text before the first separator of line AIndex; empty when the line
  // has none.
  virtual String Names(int AIndex) const;
  // The text after the first separator of line AIndex; empty when the line
  // has none.
  virtual String ValueFromIndex(int AIndex) const;
  // Index of the first line whose name equals AName, or -1.
  virtual int IndexOfName(StringView AName) const;
  // The value of the first line named AName; empty when there is none.
  virtual String Values(StringView AName) const;
  // Replaces the value of the first line named AName, or appends
  // name=value; an empty AValue deletes that line.
  virtual void SetValue(StringView AName, const String& AValue);

 protected:
  // Compares two texts by the list's case rule.
  bool SameText(StringView A, StringView B) const;
  // Raises EStringListError for an index outside 0 .. ALimit - 1.
  static void CheckIndex(int AIndex, int ALimit);

 private:
  char16_t FNameValueSeparator = u'=';
  bool FCaseSensitive = false;
};

// TStrings over a vector. Never sorted; keeps duplicates and order.
class TStringList : public TStrings {
 public:
  TStringList() = default;
  ~TStringList() override = default;

  int Count() const override { return static_cast<int>(FItems.size()); }
  const String& Strings(int AIndex) const override;
  void SetStrings(int AIndex, const String& AValue) override;
  void Insert(int AIndex, const String& AValue) override;
  void Delete(int AIndex) override;
  void Clear() override { FItems.clear(); }
  int Add(const String& AValue) override;

  // Direct read access to the lines.
  const std::vector<String>& Lines() const { return FItems; }
  std::vector<String>::const_iterator begin() const { return FItems.begin(); }
  std::vector<String>::const_iterator end() const { return FItems.end(); }

 private:
  std::vector<String> FItems;
};

}  // namespace vextor
