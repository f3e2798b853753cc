// The report's look at a document: the head extraction and the XML check of
// the main unit over any document text, as the client hands it to the
// report. The first byte chooses the mode: bit 0 reads the rest as UTF-16
// code units (else UTF-8), bit 1 sets verbose mode, and bits 2 to 6 all set
// double the text until it holds 128 Ki code units (256 KiB as UTF-16), so
// that work growing faster than the text shows up as a time-out.
//
// Checked for the head extraction: it finds the section exactly when the
// first "<head>" comes before the first "</head>"; its result differs from
// that section only by line ends, spaces and control characters shown as
// "?", holds no "><" (every one starts a new line) and no control character
// but TAB, LF and the CR of a CR LF; verbose mode prints "<head/> tags not
// found." exactly when there is no section. For the XML check: an empty text is valid, a
// valid non-empty text holds a tag, and verbose mode prints the failure as
// "Cannot load from XML.", the class and message, and an empty line.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "app/u_main.h"
#include "fuzz/check.h"
#include "fuzz/input.h"
#include "platform/console.h"

using namespace vextor;

namespace {

// The mode bits that ask for a repeated text, and the length from which it
// stops doubling.
constexpr std::uint8_t kRepeat = 0x7C;
constexpr std::size_t kRepeatedLength = 128 * 1024;

// Whether AUnit is a control character other than TAB.
bool IsControl(char16_t AUnit) { return (AUnit < 0x20 && AUnit != u'\t') || (AUnit >= 0x7F && AUnit <= 0x9F); }

// AText without any space, "?" or control character but TAB.
String WithoutBreaks(StringView AText) {
  String result;
  result.reserve(AText.size());
  for (const char16_t unit : AText) {
    if (unit != u' ' && unit != u'?' && !IsControl(unit)) result.push_back(unit);
  }
  return result;
}

// Whether every control character of AText but TAB is an LF, or a CR
// before an LF.
bool OnlyLineEnds(StringView AText) {
  for (std::size_t i = 0; i < AText.size(); ++i) {
    if (!IsControl(AText[i]) || AText[i] == u'\n') continue;
    if (AText[i] != u'\r' || i + 1 == AText.size() || AText[i + 1] != u'\n') return false;
  }
  return true;
}

// What the main unit wrote since the last call, as UTF-8.
std::string TakeOutput(TConsole& AConsole, std::ostringstream& AOutput) {
  AConsole.Flush();
  std::string text = AOutput.str();
  AOutput.str({});
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize == 0) return 0;
  const std::uint8_t mode = AData[0];
  String text = fuzz::FuzzText(AData, ASize, (mode & 1) != 0, 1);
  if ((mode & kRepeat) == kRepeat && !text.empty()) {
    while (text.size() < kRepeatedLength) text.append(String(text));
  }

  std::istringstream input;
  std::ostringstream output;
  TConsole console(input, output);
  TMainUnit unit(
      console, {}, [] { return std::unique_ptr<TPageClient>(); }, [](int) {});
  unit.verboseFlag = (mode & 2) != 0;

  const std::size_t open = text.find(u"<head>");
  const std::size_t close = text.find(u"</head>");
  const bool found = open != String::npos && close != String::npos && close > open;

  const String head = unit.extractHeadText(text);
  const std::string headOutput = TakeOutput(console, output);
  if (found) {
    const StringView section = StringView(text).substr(open + 6, close - open - 6);
    FUZZ_CHECK(headOutput.empty());
    FUZZ_CHECK(WithoutBreaks(head) == WithoutBreaks(section));
    FUZZ_CHECK(head.find(u"><") == String::npos);
    FUZZ_CHECK(OnlyLineEnds(head));
    // Each "><" of two units becomes five; nothing else grows.
    FUZZ_CHECK(head.size() * 2 <= section.size() * 5);
  } else {
    FUZZ_CHECK(head.empty());
    FUZZ_CHECK(headOutput == (unit.verboseFlag ? "<head/> tags not found.\r\n\r\n" : ""));
  }

  const bool valid = unit.isValidXml(text);
  const std::string xmlOutput = TakeOutput(console, output);
  if (text.empty()) FUZZ_CHECK(valid);
  if (valid) {
    FUZZ_CHECK(xmlOutput.empty());
    FUZZ_CHECK(text.empty() || (text.find(u'<') != String::npos && text.find(u'>') != String::npos));
  } else if (unit.verboseFlag) {
    constexpr std::string_view kStart = "Cannot load from XML.\r\nEDOMParseError: ";
    FUZZ_CHECK(xmlOutput.starts_with(kStart));
    FUZZ_CHECK(xmlOutput.ends_with("\r\n\r\n"));
  } else {
    FUZZ_CHECK(xmlOutput.empty());
  }
  return 0;
}
