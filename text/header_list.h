// The ordered list of header lines used for every header block: raw lines as
// they came off the wire, with name lookup that ignores case, values that join
// folded (continuation) lines on reading and are folded on writing, and access
// to header parameters such as "charset".
#pragma once

#include <cstddef>
#include <vector>

#include "platform/string_list.h"
#include "platform/utf16_string.h"
#include "text/header_values.h"

namespace vextor {

// A list of header lines. A line holds a name, the separator and a value; a
// line that begins with a space or a tab continues the value of the line above
// it (RFC 7230 section 3.2.4, obs-fold). The inherited list operations (Add,
// Insert, Delete, Clear, Strings, Text) work on physical lines and keep them
// exactly as given; Count() counts continuation lines too. Text() puts CR LF
// after every line, the last included. Never sorted; duplicates keep their
// order.
//
// Name lookup is always ASCII case-insensitive, whatever CaseSensitive() says.
// No operation raises for malformed header text; only an index outside the
// list raises, as EStringListError.
class TIdHeaderList : public TStringList {
 public:
  explicit TIdHeaderList(TIdHeaderQuotingType AQuoteType);
  ~TIdHeaderList() override = default;

  // Written between name and value by the value setters (default ": "). Only
  // its right-trimmed form (":") is searched when reading names and values.
  const String& NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(const String& AValue);
  // Reading a value also joins the continuation lines that follow (default
  // true).
  bool UnfoldLines() const { return FUnfoldLines; }
  void SetUnfoldLines(bool AValue) { FUnfoldLines = AValue; }
  // Writing a value folds it into lines of about FoldLength() columns
  // (default true).
  bool FoldLines() const { return FFoldLines; }
  void SetFoldLines(bool AValue) { FFoldLines = AValue; }
  // Column limit for folding (default 78).
  int FoldLength() const { return FFoldLinesLength; }
  void SetFoldLength(int AValue) { FFoldLinesLength = AValue; }
  TIdHeaderQuotingType QuoteType() const { return FQuoteType; }

  // The text of line AIndex before the first separator, exactly (no
  // trimming); empty when the line has none. Raises EStringListError for an
  // index outside the list.
  String Names(int AIndex) const override;
  // The value of the header whose first line is AIndex: the text after the
  // separator (the whole line without one), joined with its continuation
  // lines when UnfoldLines() is set, trimmed. Empty for an index outside the
  // list.
  String ValueFromIndex(int AIndex) const override;
  // Index of the first line whose name equals AName ignoring case, or -1.
  int IndexOfName(StringView AName) const override;

  // The unfolded value of the first header named AName; empty when there is
  // none.
  String Values(StringView AName) const override;
  // Replaces the first header named AName (with its continuation lines when
  // FoldLines() is set) by AName, separator and AValue, folded when
  // FoldLines() is set; appends it when absent. An empty AValue deletes that
  // header instead. Later headers with the same name stay.
  void SetValue(StringView AName, const String& AValue) override;

  // Appends a header (folded when FoldLines() is set); does nothing unless
  // both AName and AValue are non-empty.
  void AddValue(StringView AName, StringView AValue);

  // From another TIdHeaderList: appends its lines one for one. From any other
  // list: each line is a name, "=" and a value and goes through AddValue.
  void AddStrings(const TStrings& AStrings) override;
  // AddValue for every "name=value" line of ASrc, in order.
  void AddStdValues(const TStrings& ASrc);
  // Appends "name=value" with the unfolded value for every header, in order.
  // ADest is not cleared.
  void ConvertToStdValues(TStrings& ADest) const;
  // Appends the unfolded value of every header named AName (ignoring case),
  // in list order. Does nothing when ADest is null.
  void Extract(StringView AName, TStrings* ADest) const;

  // Parameter AParam of header AName (case-insensitive), unquoted, split by
  // the effective quoting type (see EffectiveQuoteType); empty when either is
  // absent.
  String Params(StringView AName, StringView AParam) const;
  // Sets (or, for an empty AValue, removes) parameter AParam of header AName
  // and writes the rebuilt value back through SetValue. When the header is
  // absent or its main item is empty the rebuilt value is empty, so the header
  // is deleted if it exists.
  void SetParams(StringView AName, StringView AParam, StringView AValue);
  // The value of header AName after its first ";", trimmed; empty when the
  // header or the ";" is absent.
  String AllParams(StringView AName) const;
  // Replaces everything after the main item of header AName by "; " and
  // AValue (by nothing when AValue is empty). Does nothing when the header is
  // absent or its value empty.
  void SetAllParams(StringView AName, StringView AValue);

  // The quoting type used for the parameters of header AName: QuoteRFC822
  // becomes QuoteMIME for "Content-Type" and "Content-Disposition", QuoteMIME
  // becomes QuoteRFC822 for every other name; the others stay.
  TIdHeaderQuotingType EffectiveQuoteType(StringView AName) const;

  // Folds AText (a name of ANameLength characters, the separator and a value)
  // into header lines of about AFoldLength columns. Breaks fall after a
  // space, tab or comma outside double quotes once a line passes the limit,
  // and at every CR LF space already in the text, but never inside the name;
  // trailing blanks and control characters are cut from each line. Every line after the first begins with a space or a
  // tab, no line is empty and none holds a CR or LF (a line break in the value that is not CR LF blank still starts a
  // continuation line). Linear in the text.
  static std::vector<String> FoldText(StringView AText, int AFoldLength, std::size_t ANameLength = 0);

 private:
  // The separator as searched when reading: right-trimmed.
  StringView SearchSeparator() const { return FSearchSeparator; }
  // Position of the first separator in ALine, or npos.
  std::size_t SeparatorPos(StringView ALine) const;
  // Reads the header at VIndex and moves VIndex past it (and past its
  // continuation lines when unfolding).
  String ReadValue(int& VIndex) const;
  // The index just past the continuation lines that follow line AIndex.
  int EndOfContinuation(int AIndex) const;
  // Replaces lines AFirst .. ALast - 1 by ALines (AFirst < ALast). Linear in
  // the lines moved, not quadratic in the lines replaced.
  void ReplaceLines(int AFirst, int ALast, std::vector<String>& ALines);
  // Fills line AIndex with AName, separator and AValue, folded or not.
  void WriteHeader(int AIndex, StringView AName, StringView AValue);

  String FNameValueSeparator = u": ";
  String FSearchSeparator = u":";
  bool FUnfoldLines = true;
  bool FFoldLines = true;
  int FFoldLinesLength = 78;
  TIdHeaderQuotingType FQuoteType;
};

}  // namespace vextor
