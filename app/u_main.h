// The program's main unit: the command loop and its switches, the help text,
// and the page report of one URL (fetch, XML check, head extraction, print).
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "app/page_client.h"
#include "platform/console.h"
#include "platform/utf16_string.h"

namespace vextor {

// AText with every control character (U+0000 to U+001F, U+007F to U+009F)
// but TAB written as "?", so that server text cannot steer the terminal.
// The length stays.
String ShowableText(StringView AText);
// The same for a message of several lines: its CR LF pairs stay, a lone CR
// or LF becomes "?".
String ShowableMessage(StringView AText);

// The head section of a document as the report shows it, made on demand
// from a view of the section: CR LF pairs removed, every "><" split into
// ">", CR LF, " <", and every control character but TAB and LF (and the CR
// LF just added) written as "?". Views the text it was made from, which
// must outlive it.
class THeadText {
 public:
  THeadText() = default;
  // Measures the shown text once (linear in the section). With
  // AKeepControls the control characters stay as they are.
  explicit THeadText(StringView ASection, bool AKeepControls = false);

  bool Empty() const { return FLength == 0; }
  // In UTF-16 code units.
  std::size_t Length() const { return FLength; }
  // The first ACount code units (all for StringView::npos), handed to
  // AWrite in consecutive pieces of bounded size; a surrogate pair is never
  // split between two pieces.
  void ForEachPiece(std::size_t ACount, const std::function<void(StringView)>& AWrite) const;
  String ToString() const;

 private:
  StringView FSection;
  std::size_t FLength = 0;
  bool FKeepControls = false;
};

// Waits the given number of milliseconds.
using TPause = std::function<void(int AMilliseconds)>;

// "ClassName: message" of an escaped exception, as the console prints it.
// An exception from outside the program's tree is shown as "Exception".
String DescribeException(const std::exception& AError);

// The URL as echoed on the " .Get: " line: a password in its user
// information is replaced by "***" (the request itself uses the real one).
String MaskUrlPassword(StringView AURL);

// The module state of the main unit and its operations. Holds the console,
// the arguments and the client factory it is given; all of them must outlive
// it. Everything runs on the calling thread.
class TMainUnit {
 public:
  TMainUnit(TConsole& AConsole, std::vector<String> AArguments, TPageClientFactory ACreateClient, TPause APause);

  // The program entry: runs the command loop inside the guard, which prints
  // the class name, ": " and the message of any exception that escapes it.
  // Flushes the console and returns the exit code, always 0.
  int Run();

  // Named so on purpose, as are the fields below: see doc/internals.md, "Fixed names".
  // Runs commands from the first argument (or none) and then from the prompt
  // until "exit", then pauses 250 ms. Throws what the report does not catch.
  void runCommandLoop();
  // Prompts until a line is accepted and returns it in VCommand; "exit" at
  // the end of the input.
  void getUrlFromPrompt(String& VCommand);
  void showHelp();
  // Fetches ACommand with a fresh client and prints the report.
  void reportUrl(const String& ACommand);
  // Completes AURL with "http://" when it does not start with "http",
  // fetches it, and returns the document text (empty when the fetch failed).
  String getIdHttpFromURL(const String& AURL);
  // Whether AText loads as an XML document.
  bool isValidXml(const String& AText);
  // The text between the first "<head>" and the first "</head>", reformatted
  // one tag a line; empty when there is no such section.
  String extractHeadText(const String& AText);
  // The same section as a view of AText (which must outlive the result);
  // says "<head/> tags not found." in verbose mode when there is none.
  THeadText findHeadText(StringView AText);

  const String appVersion = u"0.9.0";
  const String headOpenTag = u"<head>";
  const String headCloseTag = u"</head>";
  bool verboseFlag = false;
  bool shortFlag = false;
  bool redirectFlag = false;
  // Switch "-t": the client gets a TLS IO handler, so that https pages and
  // redirects to them can be fetched.
  bool tlsFlag = false;
  // Switch "-i": the report shows the exchange (requests, redirects,
  // address, TLS, times) before the response block.
  bool inspectFlag = false;
  // Switch "-j": the report is one line of JSON instead of text, and
  // nothing else of the command is written.
  bool jsonFlag = false;

 private:
  // Whether some argument is "-L" or "/L", L compared ignoring case.
  bool HasArgumentSwitch(char16_t ALetter) const;
  // Sets a flag from " -L" in VText or the arguments, and removes the first
  // " -L" from VText.
  bool TakeSwitch(String& VText, char16_t ALetter) const;
  // Writes a line of the text report; nothing under "-j".
  void WriteReportLine(const String& ALine = String());
  // The report of the last fetch (document AText) as one JSON line.
  void WriteJsonReport(const String& AText, bool AXmlValid);
  // The text between the first "<head>" and the first "</head>" of AText,
  // when there is such a section.
  bool FindHeadSection(StringView AText, StringView& VSection) const;

  // The URL of the last fetch and its exception, for the JSON line.
  String FFetchedURL;
  bool FFetchFailed = false;
  String FFetchErrorClass;
  String FFetchErrorMessage;

  TConsole& FConsole;
  std::vector<String> FArguments;
  TPageClientFactory FCreateClient;
  TPause FPause;
  // The client of the current command; null between commands.
  // Named so on purpose: see doc/internals.md, "Fixed names".
  std::unique_ptr<TPageClient> idHttp;
};

}  // namespace vextor
