#include "app/u_main.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "errors/exceptions.h"
#include "platform/string_list.h"
#include "tests/support/report.h"
#include "tests/support/text.h"

namespace vextor {
namespace {

using test::kHelp;
using test::kNoHead;
using test::kPrompt;
using test::TReport;

// What the scripted client answers to every Get.
struct TAnswer {
  int FCode = 200;
  String FStatus = u"HTTP/1.1 200 OK";
  std::vector<String> FHeaders;
  String FBody;
  // Raised by Get instead of returning the body, when set.
  std::function<void()> FGetRaises;
  std::function<void()> FDisconnectRaises;
  // The status line shows the mode flags the client was created under
  // ("flags:" and v, s, r), so that the loop tests see them in the output.
  bool FStatusShowsFlags = false;
};

// One fetch as the client saw it.
struct TFetch {
  String FURL;
  bool FHandleRedirects = false;
  bool FTLS = false;
  bool operator==(const TFetch&) const = default;
};

class TScriptedClient final : public TPageClient {
 public:
  TScriptedClient(const TAnswer& AAnswer, std::vector<TFetch>& VFetches, String AFlags)
      : FAnswer(AAnswer), FFetches(VFetches), FFlags(std::move(AFlags)) {
    for (const String& line : AAnswer.FHeaders) FHeaders.Add(line);
  }
  void SetHandleRedirects(bool AValue) override { FHandleRedirects = AValue; }
  void UseTLS() override { FTLS = true; }
  String Get(const String& AURL) override {
    FFetches.push_back({AURL, FHandleRedirects, FTLS});
    if (FAnswer.FGetRaises) FAnswer.FGetRaises();
    return FAnswer.FBody;
  }
  int ResponseCode() const override { return FAnswer.FCode; }
  String ResponseText() const override { return FAnswer.FStatusShowsFlags ? u"flags:" + FFlags : FAnswer.FStatus; }
  const TStrings& RawHeaders() const override { return FHeaders; }
  void Disconnect() override {
    if (FAnswer.FDisconnectRaises) FAnswer.FDisconnectRaises();
  }

 private:
  const TAnswer& FAnswer;
  std::vector<TFetch>& FFetches;
  String FFlags;
  bool FHandleRedirects = false;
  bool FTLS = false;
  TStringList FHeaders;
};

// Runs the program on the given arguments and standard input, with the
// scripted client; returns standard output.
class MainUnitTest : public ::testing::Test {
 protected:
  std::string Run(const std::vector<String>& AArguments, const std::string& AInput) {
    std::istringstream input(AInput);
    std::ostringstream output;
    {
      TConsole console(input, output);
      TMainUnit* unit = nullptr;
      TMainUnit created(
          console, AArguments,
          [this, &unit]() {
            String flags;
            if (unit->verboseFlag) flags += u'v';
            if (unit->shortFlag) flags += u's';
            if (unit->redirectFlag) flags += u'r';
            if (unit->tlsFlag) flags += u't';
            return std::make_unique<TScriptedClient>(FAnswer, FFetches, flags);
          },
          [this](int AMilliseconds) { FPauses.push_back(AMilliseconds); });
      unit = &created;
      FExitCode = created.Run();
    }
    return output.str();
  }

  TAnswer FAnswer;
  std::vector<TFetch> FFetches;
  std::vector<int> FPauses;
  int FExitCode = -1;
};

// The report of one command in the loop tests: an empty 200 body, with the
// mode flags shown as the status line; verbose mode adds the head line.
std::string LoopReport(const std::string& AURL, const std::string& AFlags) {
  return TReport(AURL, AFlags.find('v') != std::string::npos ? kNoHead : "", 200, "flags:" + AFlags).Text();
}

TEST_F(MainUnitTest, CommandLoop) {
  struct TCase {
    const char* FWhat;
    std::vector<String> FArguments;
    std::string FInput;
    std::string FOutput;
  };
  const TCase cases[] = {
      {"no arguments: the prompt comes first; end of input is exit", {}, "", kPrompt},
      {"first argument exit: nothing fetched", {u"exit"}, "exit\n", kPrompt},
      {"first argument is the first command", {u"a.example"}, "q\n", LoopReport("http://a.example", "") + kPrompt},
      {"-v first: fetched as a URL, verbose for the whole run",
       {u"-v"},
       "b.example\nx\n",
       LoopReport("http://-v", "v") + kPrompt + LoopReport("http://b.example", "v") + kPrompt},
      {"-? first: help for every command but exit",
       {u"-?"},
       "b.example\n?\nexit\n",
       kHelp + kPrompt + kHelp + kPrompt + kHelp + kPrompt},
      {"host and -s as arguments: short for every command",
       {u"a.example", u"-s"},
       "b.example\nquit\n",
       LoopReport("http://a.example", "s") + kPrompt + LoopReport("http://b.example", "s") + kPrompt},
      {"argument switch forms: /V and -S count; --r, r and -rr do not",
       {u"a.example", u"/V", u"-S", u"--r", u"r", u"-rr"},
       "exit\n",
       LoopReport("http://a.example", "vs") + kPrompt},
      {"typed -s holds for that command only",
       {},
       "a.example -s\nb.example\nexit\n",
       kPrompt + LoopReport("http://a.example", "s") + kPrompt + LoopReport("http://b.example", "") + kPrompt},
      {"typed -v twice: only the first is removed",
       {},
       "a.example -v -v\nexit\n",
       kPrompt + LoopReport("http://a.example -v", "v") + kPrompt},
      {"typed -V: case-sensitive, no switch",
       {},
       "a.example -V\nexit\n",
       kPrompt + LoopReport("http://a.example -V", "") + kPrompt},
      {"-vv inside a path: verbose, one v left",
       {},
       "a.example/x -vv\nexit\n",
       kPrompt + LoopReport("http://a.example/xv", "v") + kPrompt},
      {"all four switches in any order are removed",
       {},
       "a.example -t -r -s -v\nexit\n",
       kPrompt + LoopReport("http://a.example", "vsrt") + kPrompt},
      {"typed -t holds for that command only",
       {},
       "a.example -t\nb.example\nexit\n",
       kPrompt + LoopReport("http://a.example", "t") + kPrompt + LoopReport("http://b.example", "") + kPrompt},
      {"typed -t twice: the second stays in the text; -T is no switch",
       {},
       "a.example -t -t\nb.example -T\nexit\n",
       kPrompt + LoopReport("http://a.example -t", "t") + kPrompt + LoopReport("http://b.example -T", "") + kPrompt},
      {"-T and /t on the command line: TLS for every command, with the others",
       {u"a.example", u"-T", u"-r"},
       "b.example -v\nexit\n",
       LoopReport("http://a.example", "rt") + kPrompt + LoopReport("http://b.example", "vrt") + kPrompt},
      {"/t alone", {u"a.example", u"/t"}, "", LoopReport("http://a.example", "t") + kPrompt},
      {"-t is taken after -r: removing \" -r\" from \" - -rt\" makes a \" -t\"",
       {},
       "a.example - -rt\nexit\n",
       kPrompt + LoopReport("http://a.example", "rt") + kPrompt},
      {"q with spaces around it exits", {}, "  q \t\r\nb.example\n", kPrompt},
      {"exit with spaces, after CR LF input",
       {},
       "a.example\r\n  exit  \r\n",
       kPrompt + LoopReport("http://a.example", "") + kPrompt},
      {"rejected lines: no dot, capitals, a switch alone, ? with a switch, empty",
       {},
       "EXIT\nQuit\nX\nlocalhost\n-r\n? -v\n\n   \n\x01\x02\nexit\n",
       kPrompt + kPrompt + kPrompt + kPrompt + kPrompt + kPrompt + kPrompt + kPrompt + kPrompt + kPrompt},
      {"? with spaces shows the help", {}, "  ?  \nexit\n", kPrompt + kHelp + kPrompt},
      {"a dot with a switch is accepted by the prompt",
       {},
       ". -r\nexit\n",
       kPrompt + LoopReport("http://.", "r") + kPrompt},
      {"end of input after commands is exit",
       {u"a.example"},
       "b.example",
       LoopReport("http://a.example", "") + kPrompt + LoopReport("http://b.example", "") + kPrompt},
  };
  for (const TCase& c : cases) {
    FAnswer = TAnswer{};
    FAnswer.FStatusShowsFlags = true;
    FPauses.clear();
    EXPECT_EQ(Run(c.FArguments, c.FInput), c.FOutput) << c.FWhat;
    EXPECT_EQ(FPauses, std::vector<int>{250}) << c.FWhat;
    EXPECT_EQ(FExitCode, 0) << c.FWhat;
  }
}

TEST_F(MainUnitTest, RedirectAndTlsFlagsReachTheClientAndUrlsAreCompletedOnlyWithoutHttp) {
  Run({u"a.example"},
      "b.example -r\nhttp://c.example\nhttps://d.example\nhttps://d.example -t\nhttpe.example\nHTTP://f.example\n");
  const std::vector<TFetch> expected = {
      {u"http://a.example", false},        {u"http://b.example", true},
      {u"http://c.example", false},        {u"https://d.example", false},  // left alone
      {u"https://d.example", false, true},                                 // with a TLS IO handler
      {u"httpe.example", false},            // a host beginning with "http" is left alone too
      {u"http://HTTP://f.example", false},  // the test is case-sensitive
  };
  EXPECT_EQ(FFetches, expected);
}

// A 200 page with a head on several lines and three header lines.
TEST_F(MainUnitTest, ReportOfAPageWithHeadAndHeaders) {
  FAnswer.FHeaders = {u"Content-Type: text/html", u"Content-Length: 95", u"Connection: close"};
  FAnswer.FBody =
      u"<html>\r\n<head>\r\n<title>T\u00E9</title>\r\n<meta charset=\"utf-8\"/>\r\n</head>\r\n<body/></html>\r\n";
  EXPECT_EQ(Run({u"a.example"}, ""), TReport("http://a.example", "", 200, "HTTP/1.1 200 OK", 85, true,
                                             {"Content-Type: text/html", "Content-Length: 95", "Connection: close"},
                                             "<title>T\xC3\xA9</title>\r\n <meta charset=\"utf-8\"/>")
                                             .Text() +
                                         kPrompt);
}

TEST_F(MainUnitTest, ReportOfAnEmptyBody) {
  EXPECT_EQ(Run({u"a.example -v"}, ""), TReport("http://a.example", kNoHead, 200, "HTTP/1.1 200 OK").Text() + kPrompt);
}

// In verbose mode the fetch error comes first; the empty text then loads as
// XML and has no head.
TEST_F(MainUnitTest, VerboseFetchErrorThenHeadLine) {
  FAnswer.FCode = 301;
  FAnswer.FStatus = u"HTTP/1.1 301 Moved";
  FAnswer.FHeaders = {u"Location: http://b.example/"};
  FAnswer.FGetRaises = [] { throw EIdHTTPProtocolException(301, u"HTTP/1.1 301 Moved", u"<p>moved</p>"); };
  EXPECT_EQ(Run({u"a.example -v"}, ""),
            TReport("http://a.example", "EIdHTTPProtocolException: HTTP/1.1 301 Moved\r\n\r\n" + kNoHead, 301,
                    "HTTP/1.1 301 Moved", 0, true, {"Location: http://b.example/"})
                    .Text() +
                kPrompt);
  // Without -v the same failure prints no error lines.
  FAnswer.FGetRaises = [] { throw EIdSocketError(10061, u"Socket Error # 10061\r\nConnection refused."); };
  FAnswer.FCode = -1;
  FAnswer.FStatus.clear();
  FAnswer.FHeaders.clear();
  EXPECT_EQ(Run({u"a.example"}, ""), TReport("http://a.example").Text() + kPrompt);
}

// "</head>" before "<head>": not XML, and no head; the XML lines come before
// the head line.
TEST_F(MainUnitTest, VerboseXmlErrorThenHeadLine) {
  FAnswer.FBody = u"</head><head>";
  EXPECT_EQ(Run({u"a.example -v"}, ""),
            TReport("http://a.example",
                    "Cannot load from XML.\r\nEDOMParseError: StartTag: invalid element name\r\nLine: 1\r\n"
                    "</head><head>\r\n\r\n" +
                        kNoHead,
                    200, "HTTP/1.1 200 OK", 13, false)
                    .Text() +
                kPrompt);
}

// Runs one command on a page whose head is AHead and returns the head block.
class HeadBlockTest : public MainUnitTest {
 protected:
  std::string HeadBlock(const String& ABody, const String& ACommand) {
    FAnswer.FBody = ABody;
    const std::string output = Run({ACommand}, "");
    const std::size_t start = output.find("__ <head> Contents _____\r\n");
    return start == std::string::npos ? output : output.substr(start + 26, output.size() - start - 26 - 5);
  }
};

TEST_F(HeadBlockTest, ExtractionAndShortDisplay) {
  const String head512 = String(u"<t>") + String(505, u'x') + u"</t>";  // 512 code units
  const String head513 = head512 + u"y";
  const std::string shown512 = "<t>" + std::string(505, 'x') + "</t>";
  struct TCase {
    const char* FWhat;
    String FBody;
    String FCommand;
    std::string FBlock;
  };
  const TCase cases[] = {
      {"exactly 512 under -s: no count line", u"<head>" + head512 + u"</head>", u"a.example -s",
       " " + shown512 + "\r\n\r\n"},
      {"513 under -s: count line, then the first 512", u"<head>" + head513 + u"</head>", u"a.example -s",
       " (Showing 512 of 513 characters)\r\n " + shown512 + "\r\n\r\n"},
      {"513 without -s: all of it", u"<head>" + head513 + u"</head>", u"a.example", " " + shown512 + "y\r\n\r\n"},
      {"the cut counts UTF-16 code units", u"<head>" + String(511, u'a') + u"\U0001F600b</head>", u"a.example -s",
       " (Showing 512 of 514 characters)\r\n " + std::string(511, 'a') + "\xEF\xBF\xBD\r\n\r\n"},
      {"tags are exact and case-sensitive", u"<HEAD><t/></HEAD><head lang=\"x\"><t/></head>", u"a.example",
       " (none)\r\n\r\n"},
      {"first <head> and first </head>", u"<head><a/></head><head><b/></head>", u"a.example", " <a/>\r\n\r\n"},
      {"empty head section shows (none)", u"<head></head>", u"a.example", " (none)\r\n\r\n"},
      {"CR LF pairs removed in one pass; a lone LF stays, a lone CR is shown as ?; >< split",
       u"<head>\r\n<a/>\r\r\n\n<b/>\n<c/><d/></head>", u"a.example", " <a/>?\n<b/>\n<c/>\r\n <d/>\r\n\r\n"},
      {"a CR LF pair between > and < is gone before the split", u"<head><a/>\r\n<b/></head>", u"a.example",
       " <a/>\r\n <b/>\r\n\r\n"},
      {"the cut under -s may fall inside an added line end", u"<head>" + String(510, u'a') + u"><b/></head>",
       u"a.example -s", " (Showing 512 of 518 characters)\r\n " + std::string(510, 'a') + ">\r\r\n\r\n"},
  };
  for (const TCase& c : cases) EXPECT_EQ(HeadBlock(c.FBody, c.FCommand), c.FBlock) << c.FWhat;
}

// Control characters from the server (ESC, BEL, NUL, DEL, a lone CR, C1)
// reach the output as "?" in the status line, the header lines, the head and
// the verbose lines that quote them; TAB and the head's lone LF stay.
TEST_F(MainUnitTest, ServerControlCharactersAreShownAsQuestionMarks) {
  FAnswer.FStatus = u"HTTP/1.1 200 \x1B]0;title\x07OK\r";
  FAnswer.FHeaders = {String(u"X-A: \x1B[2J\0end", 13), u"X-B: tab\tdel\x7F csi\u009B31m"};
  FAnswer.FBody = u"<head><title>\x1B[31mred\x07</title>\r<meta/>\n<x>\u0085</x></head>";
  EXPECT_EQ(Run({u"a.example -v"}, ""),
            TReport("http://a.example",
                    "Cannot load from XML.\r\nEDOMParseError: PCDATA invalid Char value 27\r\nLine: 1\r\n"
                    "<head><title>?[31mred?</title>?<meta/>\r\n\r\n",
                    200, "HTTP/1.1 200 ?]0;title?OK?", 54, false, {"X-A: ?[2J?end", "X-B: tab\tdel? csi?31m"},
                    "<title>?[31mred?</title>?<meta/>\n<x>?</x>")
                    .Text() +
                kPrompt);
  // The protocol error's message is the status line.
  FAnswer.FGetRaises = [this] { throw EIdHTTPProtocolException(200, FAnswer.FStatus, u""); };
  const std::string output = Run({u"a.example -v"}, "");
  const std::string start =
      " .Get: http://a.example\r\n\r\nEIdHTTPProtocolException: HTTP/1.1 200 ?]0;title?OK?\r\n\r\n<head/>";
  EXPECT_EQ(output.substr(0, start.size()), start);
}

TEST_F(MainUnitTest, PasswordIsMaskedOnTheGetLineOnly) {
  const std::string output = Run({u"user:secret@127.0.0.1:8080/"}, "");
  EXPECT_EQ(output.substr(0, 45), " .Get: http://user:***@127.0.0.1:8080/\r\n\r\n__ ");
  EXPECT_EQ(output.find("secret"), std::string::npos);
  EXPECT_EQ(FFetches, (std::vector<TFetch>{{u"http://user:secret@127.0.0.1:8080/", false}}));
}

TEST(MaskUrlPassword, HidesAtLeastWhatTheClientSendsAsPassword) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"http://user:secret@host/", u"http://user:***@host/"},
      {u"http://user@host/", u"http://user@host/"},                   // no password
      {u"http://user:@host/", u"http://user:@host/"},                 // an empty one
      {u"http://host:8080/a:b@c", u"http://host:8080/a:b@c"},         // "@" in the path
      {u"http://host?u=a:b@c", u"http://host?u=a:b@c"},               // "@" in the query
      {u"http://u:p@ss@host/x", u"http://u:***@host/x"},              // up to the last "@"
      {u"http://u:p#x@host/", u"http://u:***@host/"},                 // "#" does not end the authority
      {u"http://u:p@[::1]:8080/", u"http://u:***@[::1]:8080/"},       //
      {u"httpu:pw@host", u"httpu:***@host"},                          // no scheme separator
      {u"http://\u00FC:\u00E9\U0001F600@h", u"http://\u00FC:***@h"},  //
      {u"tp::/\\ht:pw@h", u"tp::/\\ht:***@h"},                        // "\\" read as "/" finds a "://"
      {u"http:\\\\u:pw@h", u"http:***@h"},  // "\\\\" makes no "://": masked from the first ":"
      {u"", u""},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(MaskUrlPassword(url), shown) << StringToUtf8(url);
}

TEST_F(MainUnitTest, GuardPrintsTheEscapedExceptionAndEndsWithoutPause) {
  FAnswer.FDisconnectRaises = [] { throw EIdSocketError(10054, u"Socket Error # 10054\r\nConnection reset by peer."); };
  EXPECT_EQ(Run({u"a.example"}, "b.example\n"),
            " .Get: http://a.example\r\n"
            "\r\n"
            "__ Response _____\r\n"
            " .ResponseCode:\t200\r\n"
            " .ResponseText:\tHTTP/1.1 200 OK\r\n"
            " Buffer Size:\t0 bytes\r\n"
            " Valid XML?:\tTRUE\r\n"
            "EIdSocketError: Socket Error # 10054\r\nConnection reset by peer.\r\n");
  EXPECT_TRUE(FPauses.empty());
  EXPECT_EQ(FExitCode, 0);

  // An exception from outside the program's own tree is caught as well.
  FAnswer.FDisconnectRaises = [] { throw std::runtime_error("boom"); };
  const std::string output = Run({u"a.example"}, "");
  EXPECT_EQ(output.substr(output.size() - 17), "Exception: boom\r\n");
  EXPECT_EQ(FExitCode, 0);
}

TEST_F(MainUnitTest, BadInputNeverStopsTheLoop) {
  FAnswer.FBody = String(u"<head>\0\xD800<x/>\uFFFD</head>", 20);
  const std::string longLine(1 << 20, 'a');
  const std::string output = Run({String(u"\x01\x02\x7F", 3)}, longLine + ".example\n\xFF\xFE.\nexit\n");
  EXPECT_EQ(FFetches.size(), 3U);
  EXPECT_EQ(FFetches[2].FURL, u"http://\uFFFD\uFFFD.");
  EXPECT_EQ(output.substr(output.size() - 5), "URL> ");
  EXPECT_EQ(FPauses, std::vector<int>{250});
}

}  // namespace
}  // namespace vextor
