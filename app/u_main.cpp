#include "app/u_main.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "app/exchange_report.h"
#include "platform/exception.h"
#include "platform/string_list.h"
#include "platform/xml_check.h"
#include "text/uri.h"

namespace vextor {
namespace {

constexpr char16_t kExit[] = u"exit";
constexpr char16_t kPrompt[] = u"URL> ";
constexpr int kExitPauseMs = 250;
// The head display under "-s" stops after this many UTF-16 code units.
constexpr std::size_t kShortHeadLength = 512;

// The help text, one entry a line.
constexpr const char16_t* kHelpLines[] = {
    u"",
    u"Help for Vextor.exe",
    u"",
    nullptr,  // the version line
    u"Author: \thttps://vextor.example/",
    u"This simple app makes a quick connection via http and",
    u"displays the server-generated headers, and then any document",
    u"meta headers between the <head></head> tags.",
    u"",
    u"Command line example:",
    u" vextor www.example.com -v",
    u"",
    u"Valid Commands:",
    u" ?\tShows this help document.",
    u" exit\tExits the program loop. quit, q or x also work.",
    u"",
    u"Valid Switches:",
    u" -?\tShow this help document.",
    u" -r\tRedirect. Get final document instead of 301.",
    u" -v\tVerbose. Display library error messages.",
    u" -s\tShort. Truncate long displays.",
    u" -t\tTLS. Allow https pages and redirects to them.",
    u" -i\tInspect. Show the requests, redirects, address, TLS and timings.",
    u" -j\tJSON. Write the report as one line of JSON.",
    u"",
};

// The head text is written to the console in pieces of about this many
// code units, so that no second copy of a large head is ever made.
constexpr std::size_t kHeadPiece = 32 * 1024;

// The stand-in for a character that must not reach the terminal.
constexpr char16_t kShownInstead = u'?';

// Whether AUnit is a control character (C0, DEL or C1) other than TAB.
constexpr bool IsHiddenControl(char16_t AUnit) {
  return (AUnit < 0x20 && AUnit != u'\t') || (AUnit >= 0x7F && AUnit <= 0x9F);
}

constexpr bool IsHighSurrogate(char16_t AUnit) { return AUnit >= 0xD800 && AUnit <= 0xDBFF; }

}  // namespace

String ShowableText(StringView AText) {
  String result(AText);
  for (char16_t& unit : result) {
    if (IsHiddenControl(unit)) unit = kShownInstead;
  }
  return result;
}

String ShowableMessage(StringView AText) {
  String result(AText);
  for (std::size_t i = 0; i < result.size(); ++i) {
    if (result[i] == u'\r' && i + 1 < result.size() && result[i + 1] == u'\n') {
      ++i;
    } else if (IsHiddenControl(result[i])) {
      result[i] = kShownInstead;
    }
  }
  return result;
}

THeadText::THeadText(StringView ASection, bool AKeepControls) : FSection(ASection), FKeepControls(AKeepControls) {
  ForEachPiece(StringView::npos, [this](StringView APiece) { FLength += APiece.size(); });
}

String THeadText::ToString() const {
  String result;
  result.reserve(FLength);
  ForEachPiece(StringView::npos, [&result](StringView APiece) { result.append(APiece); });
  return result;
}

void THeadText::ForEachPiece(std::size_t ACount, const std::function<void(StringView)>& AWrite) const {
  // CR LF pairs are dropped (one pass from the left; a CR LF pair cannot
  // overlap another), then every ">" followed by "<" in what is left gets
  // CR LF and a space before its "<". Those CR LF are the report's own; any
  // other control character but TAB and LF is written as "?".
  String piece;
  piece.reserve(std::min(ACount, kHeadPiece + 4));
  std::size_t written = 0;
  const auto flush = [&](bool AFinal) {
    // A surrogate pair is never split between two pieces.
    char16_t held = 0;
    if (!AFinal && !piece.empty() && IsHighSurrogate(piece.back())) {
      held = piece.back();
      piece.pop_back();
    }
    if (!piece.empty()) AWrite(piece);
    piece.clear();
    if (held != 0) piece.push_back(held);
  };
  char16_t previous = 0;
  const std::size_t size = FSection.size();
  for (std::size_t i = 0; i < size && written < ACount; ++i) {
    const char16_t unit = FSection[i];
    if (unit == u'\r' && i + 1 < size && FSection[i + 1] == u'\n') {
      ++i;
      continue;
    }
    if (unit == u'<' && previous == u'>') {
      for (const char16_t added : {u'\r', u'\n', u' '}) {
        if (written == ACount) break;
        piece.push_back(added);
        ++written;
      }
      if (written == ACount) break;
    }
    piece.push_back(unit == u'\n' || FKeepControls || !IsHiddenControl(unit) ? unit : kShownInstead);
    ++written;
    previous = unit;
    if (piece.size() >= kHeadPiece) flush(false);
  }
  flush(true);
}

String DescribeException(const std::exception& AError) {
  if (const auto* error = dynamic_cast<const Exception*>(&AError)) return error->ClassName() + u": " + error->Message();
  return u"Exception: " + Utf8ToString(AError.what());
}

String MaskUrlPassword(StringView AURL) {
  // The password is found where the URL parser finds it: in the text after
  // its own normalisation (which only turns some "\" into "/", so positions
  // stay), the authority runs from after the first "://" (or from the start
  // when there is none) up to the first "/" or "?". Everything up to the last
  // "@" in it is user information, and everything after its first ":" is
  // masked, so the mask never shows less than the password the client sends.
  String normalized(AURL);
  TIdURI::NormalizePath(normalized);
  const StringView view = normalized;
  const std::size_t scheme = view.find(u"://");
  const std::size_t start = scheme == StringView::npos ? 0 : scheme + 3;
  const std::size_t end = std::min(view.find(u'/', start), view.find(u'?', start));
  const StringView authority = view.substr(start, end == StringView::npos ? StringView::npos : end - start);
  const std::size_t at = authority.rfind(u'@');
  if (at == StringView::npos) return String(AURL);
  const std::size_t colon = authority.substr(0, at).find(u':');
  if (colon == StringView::npos || colon + 1 == at) return String(AURL);
  String result(AURL.substr(0, start + colon + 1));
  result += u"***";
  result.append(AURL.substr(start + at));
  return result;
}

TMainUnit::TMainUnit(TConsole& AConsole, std::vector<String> AArguments, TPageClientFactory ACreateClient,
                     TPause APause)
    : FConsole(AConsole),
      FArguments(std::move(AArguments)),
      FCreateClient(std::move(ACreateClient)),
      FPause(std::move(APause)) {}

int TMainUnit::Run() {
  try {
    runCommandLoop();
  } catch (const std::exception& e) {
    FConsole.WriteLn(ShowableMessage(DescribeException(e)));
  }
  FConsole.Flush();
  return 0;
}

void TMainUnit::runCommandLoop() {
  String command = FArguments.empty() ? String(kExit) : FArguments.front();
  for (;;) {
    if (command != kExit) {
      verboseFlag = TakeSwitch(command, u'v');
      shortFlag = TakeSwitch(command, u's');
      redirectFlag = TakeSwitch(command, u'r');
      tlsFlag = TakeSwitch(command, u't');
      inspectFlag = TakeSwitch(command, u'i');
      jsonFlag = TakeSwitch(command, u'j');
      if (command == u"?" || HasArgumentSwitch(u'?')) {
        showHelp();
      } else {
        reportUrl(command);
      }
    }
    getUrlFromPrompt(command);
    if (command == kExit) break;
  }
  FConsole.Flush();
  FPause(kExitPauseMs);
}

void TMainUnit::getUrlFromPrompt(String& VCommand) {
  for (;;) {
    FConsole.Write(kPrompt);
    FConsole.Flush();
    String line;
    if (!FConsole.ReadLn(line)) {
      // The end of the input ends the program as "exit" does.
      VCommand = kExit;
      return;
    }
    line = Trim(line);
    if (line == u"x" || line == u"quit" || line == u"q") line = kExit;
    if ((!line.empty() && line.find(u'.') != String::npos) || line == u"?" || line == kExit) {
      VCommand = std::move(line);
      return;
    }
  }
}

void TMainUnit::showHelp() {
  for (const char16_t* line : kHelpLines)
    FConsole.WriteLn(line != nullptr ? String(line) : u"Version: \t" + appVersion);
}

void TMainUnit::reportUrl(const String& ACommand) {
  idHttp = FCreateClient();
  const String text = getIdHttpFromURL(ACommand);
  // The header lines as the report shows them (each line followed by CR LF,
  // every CR LF then followed by a space), control characters made "?".
  String headerBlock = u" ";
  const TStrings& headers = idHttp->RawHeaders();
  for (int i = 0; i < headers.Count(); ++i) headerBlock += ShowableText(headers[i]) + u"\r\n ";
  const bool xmlValid = isValidXml(text);
  // Views text, which outlives it.
  const THeadText head = findHeadText(text);

  if (jsonFlag) {
    WriteJsonReport(text, xmlValid);
    idHttp->Disconnect();
    idHttp.reset();
    return;
  }
  if (inspectFlag) {
    for (const String& line : ExchangeBlock(idHttp->Exchange(), idHttp->URL())) FConsole.WriteLn(line);
  }
  FConsole.WriteLn(u"__ Response _____");
  FConsole.WriteLn(u" .ResponseCode:\t" + IntToStr(idHttp->ResponseCode()));
  FConsole.WriteLn(u" .ResponseText:\t" + ShowableText(idHttp->ResponseText()));
  FConsole.WriteLn(u" Buffer Size:\t" + UIntToStr(text.size()) + u" bytes");
  FConsole.WriteLn(String(u" Valid XML?:\t") + (xmlValid ? u"TRUE" : u"FALSE"));
  idHttp->Disconnect();
  idHttp.reset();

  FConsole.WriteLn();
  FConsole.WriteLn(u"__ RawHeaders _____");
  FConsole.WriteLn(headerBlock);

  FConsole.WriteLn(u"__ <head> Contents _____");
  const auto write = [this](StringView APiece) { FConsole.Write(APiece); };
  if (head.Empty()) {
    FConsole.WriteLn(u" (none)");
  } else if (shortFlag) {
    if (head.Length() > kShortHeadLength) {
      FConsole.WriteLn(u" (Showing 512 of " + UIntToStr(head.Length()) + u" characters)");
    }
    FConsole.Write(u" ");
    head.ForEachPiece(kShortHeadLength, write);
    FConsole.WriteLn();
  } else {
    FConsole.Write(u" ");
    head.ForEachPiece(StringView::npos, write);
    FConsole.WriteLn();
  }
  FConsole.WriteLn();
}

String TMainUnit::getIdHttpFromURL(const String& AURL) {
  String result;
  const String url = AURL.starts_with(u"http") ? AURL : u"http://" + AURL;
  FFetchedURL = url;
  idHttp->SetHandleRedirects(redirectFlag);
  if (tlsFlag) idHttp->UseTLS();
  WriteReportLine(u" .Get: " + MaskUrlPassword(url));
  if (verboseFlag) {
    const String proxy = idHttp->ProxyFor(url);
    if (!proxy.empty()) WriteReportLine(u" .Proxy: " + proxy);
  }
  WriteReportLine();
  // The lines reach the terminal before a slow server answers.
  FConsole.Flush();
  FFetchFailed = false;
  try {
    result = idHttp->Get(url);
  } catch (const std::exception& e) {
    FFetchFailed = true;
    const auto* error = dynamic_cast<const Exception*>(&e);
    FFetchErrorClass = error != nullptr ? error->ClassName() : String(u"Exception");
    FFetchErrorMessage = error != nullptr ? error->Message() : Utf8ToString(e.what());
    if (verboseFlag) {
      WriteReportLine(ShowableMessage(DescribeException(e)));
      WriteReportLine();
    }
    result.clear();
  }
  return result;
}

bool TMainUnit::isValidXml(const String& AText) {
  try {
    LoadXmlDocument(AText);
    return true;
  } catch (const std::exception& e) {
    if (verboseFlag) {
      WriteReportLine(u"Cannot load from XML.");
      WriteReportLine(ShowableMessage(DescribeException(e)));
      WriteReportLine();
    }
    return false;
  }
}

String TMainUnit::extractHeadText(const String& AText) { return findHeadText(AText).ToString(); }

bool TMainUnit::FindHeadSection(StringView AText, StringView& VSection) const {
  const std::size_t a = AText.find(headOpenTag);
  const std::size_t b = AText.find(headCloseTag);
  if (a == StringView::npos || b == StringView::npos || b < a + headOpenTag.size()) return false;
  VSection = AText.substr(a + headOpenTag.size(), b - a - headOpenTag.size());
  return true;
}

THeadText TMainUnit::findHeadText(StringView AText) {
  StringView section;
  if (FindHeadSection(AText, section)) return THeadText(section);
  if (verboseFlag) {
    WriteReportLine(u"<head/> tags not found.");
    WriteReportLine();
  }
  return {};
}

void TMainUnit::WriteReportLine(const String& ALine) {
  if (!jsonFlag) FConsole.WriteLn(ALine);
}

void TMainUnit::WriteJsonReport(const String& AText, bool AXmlValid) {
  TReportFacts facts;
  facts.URL = MaskUrlPassword(FFetchedURL);
  facts.Code = idHttp->ResponseCode();
  facts.Text = idHttp->ResponseText();
  facts.Size = AText.size();
  facts.ValidXml = AXmlValid;
  const TStrings& headers = idHttp->RawHeaders();
  for (int i = 0; i < headers.Count(); ++i) facts.Headers.push_back(headers[i]);
  // The head as the report shows it, control characters kept: JSON escapes them.
  StringView section;
  if (FindHeadSection(AText, section)) {
    const THeadText head(section, true);
    String shown;
    head.ForEachPiece(shortFlag ? kShortHeadLength : StringView::npos,
                      [&shown](StringView APiece) { shown.append(APiece); });
    facts.Head = std::move(shown);
  }
  facts.Failed = FFetchFailed;
  facts.ErrorClass = FFetchErrorClass;
  facts.ErrorMessage = FFetchErrorMessage;
  if (inspectFlag) {
    facts.Exchange = &idHttp->Exchange();
    facts.FinalURL = idHttp->URL();
  }
  FConsole.WriteLn(Utf8ToString(ReportJson(facts)));
}

bool TMainUnit::HasArgumentSwitch(char16_t ALetter) const {
  for (const String& argument : FArguments) {
    if (argument.size() == 2 && (argument[0] == u'-' || argument[0] == u'/') &&
        UpCaseAscii(argument[1]) == UpCaseAscii(ALetter)) {
      return true;
    }
  }
  return false;
}

bool TMainUnit::TakeSwitch(String& VText, char16_t ALetter) const {
  const String token = String(u" -") + ALetter;
  const std::size_t at = VText.find(token);
  if (at != String::npos) VText.erase(at, token.size());
  return at != String::npos || HasArgumentSwitch(ALetter);
}

}  // namespace vextor
