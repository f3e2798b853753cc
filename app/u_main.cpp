#include "app/u_main.h"

#include <algorithm>
#include <utility>

#include "platform/exception.h"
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
    u"",
};

// Replaces every AFrom in AText by ATo in one pass from the left; replaced
// text is not searched again.
String ReplaceAll(StringView AText, StringView AFrom, StringView ATo) {
  String result;
  std::size_t start = 0;
  for (std::size_t hit = AText.find(AFrom); hit != StringView::npos; hit = AText.find(AFrom, start)) {
    result.append(AText.substr(start, hit - start));
    result.append(ATo);
    start = hit + AFrom.size();
  }
  result.append(AText.substr(start));
  return result;
}

}  // namespace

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
    FConsole.WriteLn(DescribeException(e));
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
  const String headerText = idHttp->RawHeaders().Text();
  const bool xmlValid = isValidXml(text);
  const String head = extractHeadText(text);

  FConsole.WriteLn(u"__ Response _____");
  FConsole.WriteLn(u" .ResponseCode:\t" + IntToStr(idHttp->ResponseCode()));
  FConsole.WriteLn(u" .ResponseText:\t" + idHttp->ResponseText());
  FConsole.WriteLn(u" Buffer Size:\t" + UIntToStr(text.size()) + u" bytes");
  FConsole.WriteLn(String(u" Valid XML?:\t") + (xmlValid ? u"TRUE" : u"FALSE"));
  idHttp->Disconnect();
  idHttp.reset();

  FConsole.WriteLn();
  FConsole.WriteLn(u"__ RawHeaders _____");
  FConsole.WriteLn(u" " + ReplaceAll(headerText, u"\r\n", u"\r\n "));

  FConsole.WriteLn(u"__ <head> Contents _____");
  if (head.empty()) {
    FConsole.WriteLn(u" (none)");
  } else if (shortFlag) {
    if (head.size() > kShortHeadLength) {
      FConsole.WriteLn(u" (Showing 512 of " + UIntToStr(head.size()) + u" characters)");
    }
    FConsole.WriteLn(u" " + head.substr(0, kShortHeadLength));
  } else {
    FConsole.WriteLn(u" " + head);
  }
  FConsole.WriteLn();
}

String TMainUnit::getIdHttpFromURL(const String& AURL) {
  String result;
  const String url = AURL.starts_with(u"http") ? AURL : u"http://" + AURL;
  idHttp->SetHandleRedirects(redirectFlag);
  FConsole.WriteLn(u" .Get: " + MaskUrlPassword(url));
  FConsole.WriteLn();
  try {
    result = idHttp->Get(url);
  } catch (const std::exception& e) {
    if (verboseFlag) {
      FConsole.WriteLn(DescribeException(e));
      FConsole.WriteLn();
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
      FConsole.WriteLn(u"Cannot load from XML.");
      FConsole.WriteLn(DescribeException(e));
      FConsole.WriteLn();
    }
    return false;
  }
}

String TMainUnit::extractHeadText(const String& AText) {
  const std::size_t a = AText.find(headOpenTag);
  const std::size_t b = AText.find(headCloseTag);
  if (a != String::npos && b != String::npos && b >= a + headOpenTag.size()) {
    const StringView inner = StringView(AText).substr(a + headOpenTag.size(), b - a - headOpenTag.size());
    return ReplaceAll(ReplaceAll(inner, u"\r\n", u""), u"><", u">\r\n <");
  }
  if (verboseFlag) {
    FConsole.WriteLn(u"<head/> tags not found.");
    FConsole.WriteLn();
  }
  return {};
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
