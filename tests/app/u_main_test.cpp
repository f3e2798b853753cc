#include "app/u_main.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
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
using test::Utf8;
using TJson = nlohmann::json;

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
  // What " -i" and " -j" read after the fetch.
  TIdHTTPExchange FExchange;
  String FFinalURL;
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
  const TIdHTTPExchange& Exchange() const override { return FAnswer.FExchange; }
  String URL() const override { return FAnswer.FFinalURL; }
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
    FOutput = &output;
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
            if (unit->inspectFlag) flags += u'i';
            if (unit->jsonFlag) flags += u'j';
            FFlagsSeen.push_back(Utf8(flags));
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
  std::vector<std::string> FFlagsSeen;          // the mode flags of each fetch
  const std::ostringstream* FOutput = nullptr;  // standard output of the running program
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

namespace vextor {
namespace {

TEST_F(MainUnitTest, InspectAndJsonSwitchesFollowTheRulesOfTheOthers) {
  struct TCase {
    const char* FWhat;
    std::vector<String> FArguments;
    std::string FInput;
    std::vector<std::string> FFlags;
  };
  const TCase cases[] = {
      {"typed: for that command only", {}, "a.example -i\nb.example -j\nc.example\nexit\n", {"i", "j", ""}},
      {"typed twice: only the first is taken; -I and -J are no switches",
       {},
       "a.example -i -i -j\nb.example -I -J\nexit\n",
       {"ij", ""}},
      {"-I and /j on the command line: for every command",
       {u"a.example", u"-I", u"/j"},
       "b.example -v\n",
       {"ij", "vij"}},
      {"with the others", {}, "a.example -j -t -i -r -s -v\nexit\n", {"vsrtij"}},
  };
  for (const TCase& c : cases) {
    FFlagsSeen.clear();
    Run(c.FArguments, c.FInput);
    EXPECT_EQ(FFlagsSeen, c.FFlags) << c.FWhat;
  }
}

// The " .Get: " line and its empty line have reached standard output when
// the fetch starts.
TEST_F(MainUnitTest, GetLineIsOnTheTerminalBeforeTheFetch) {
  std::string seen;
  FAnswer.FGetRaises = [this, &seen] { seen = FOutput->str(); };
  Run({u"a.example"}, "");
  EXPECT_EQ(seen, " .Get: http://a.example\r\n\r\n");
}

// One request of a scripted exchange.
TIdHTTPExchangeRequest Request(StringView ALine, std::vector<String> AHeaders, StringView AStatus,
                               StringView ALocation = {}) {
  TIdHTTPExchangeRequest request;
  request.RequestLine = String(ALine);
  request.Headers = std::move(AHeaders);
  request.StatusLine = String(AStatus);
  request.Location = String(ALocation);
  return request;
}

// A plain page over a new connection to a resolved name: credentials and
// cookies hidden, every step timed.
TIdHTTPExchange PlainExchange() {
  TIdHTTPExchange exchange;
  exchange.Requests.push_back(
      Request(u"GET / HTTP/1.1",
              {u"Host: a.example", u"Authorization: Basic dTpw", u"Cookie: id=42; b=1", u"Proxy-Authorization: secret"},
              u"HTTP/1.1 200 OK"));
  exchange.Requests[0].Times = {100, {101, 104, 104, 109, -1, -1}, 110, 130, 135};
  exchange.PeerIP = u"192.0.2.7";
  exchange.PeerPort = 80;
  return exchange;
}

const std::vector<std::string> kPlainExchangeLines = {
    " > GET / HTTP/1.1",
    " < HTTP/1.1 200 OK",
    " > Host: a.example",
    " > Authorization: Basic <hidden>",
    " > Cookie: <hidden>",
    " > Proxy-Authorization: <hidden>",
    " .URL:\thttp://a.example/",
    " .Address:\t192.0.2.7:80",
    " .Time:\tresolve 3 ms, connect 5 ms, TLS none, first byte 30 ms, total 35 ms"};

// An https redirect chain, the last hop on a kept connection.
TIdHTTPExchange TlsChainExchange() {
  TIdHTTPExchange exchange;
  exchange.Requests.push_back(
      Request(u"GET / HTTP/1.1", {u"Host: a.example"}, u"HTTP/1.1 301 Moved", u"https://a.example/"));
  exchange.Requests.push_back(Request(u"GET / HTTP/1.1", {u"Host: a.example"}, u"HTTP/1.1 302 Found", u"/page?x=1"));
  exchange.Requests.push_back(
      Request(u"GET /page?x=1 HTTP/1.1", {u"Host: a.example", u"Accept: */*"}, u"HTTP/1.1 200 OK"));
  exchange.Requests[2].Times = {300, {}, 301, 340, 341};
  exchange.PeerIP = u"::1";
  exchange.PeerPort = 443;
  exchange.TLS = {u"TLSv1.3",
                  u"TLS_AES_128_GCM_SHA256",
                  u"CN=a.example",
                  u"CN=Test CA",
                  {u"DNS:a.example", u"IP Address:127.0.0.1"},
                  u"2027-01-31T12:00:00Z"};
  return exchange;
}

TEST_F(MainUnitTest, InspectBlockBeforeTheResponse) {
  // A plain page.
  FAnswer.FHeaders = {u"Content-Type: text/html"};
  FAnswer.FBody = u"<head><title>t</title></head>";
  FAnswer.FExchange = PlainExchange();
  FAnswer.FFinalURL = u"http://a.example/";
  EXPECT_EQ(Run({u"a.example -i"}, ""), TReport("http://a.example", "", 200, "HTTP/1.1 200 OK", 29, true,
                                                {"Content-Type: text/html"}, "<title>t</title>")
                                                .WithExchange(kPlainExchangeLines)
                                                .Text() +
                                            kPrompt);

  // A redirect chain followed under -r, to https, against a test authority.
  FAnswer.FExchange = TlsChainExchange();
  FAnswer.FFinalURL = u"https://u:pw@a.example/page?x=1";
  EXPECT_EQ(
      Run({u"a.example -r -t -i"}, ""),
      TReport("http://a.example", "", 200, "HTTP/1.1 200 OK", 29, true, {"Content-Type: text/html"}, "<title>t</title>")
              .WithExchange({" > GET / HTTP/1.1", " < HTTP/1.1 301 Moved", " < Location: https://a.example/",
                             " > GET / HTTP/1.1", " < HTTP/1.1 302 Found", " < Location: /page?x=1",
                             " > GET /page?x=1 HTTP/1.1", " < HTTP/1.1 200 OK", " > Host: a.example", " > Accept: */*",
                             " .URL:\thttps://u:***@a.example/page?x=1", " .Address:\t[::1]:443",
                             " .TLS:\tTLSv1.3 TLS_AES_128_GCM_SHA256",
                             " .Certificate:\tsubject CN=a.example; names DNS:a.example, IP Address:127.0.0.1; "
                             "issuer CN=Test CA; expires 2027-01-31T12:00:00Z",
                             " .Time:\tresolve none, connect none, TLS none, first byte 40 ms, total 41 ms"})
              .Text() +
          kPrompt);

  // A failing fetch under -v: the error lines come first; no answer, no address.
  FAnswer = TAnswer{};
  FAnswer.FCode = -1;
  FAnswer.FStatus.clear();
  FAnswer.FGetRaises = [] { throw EIdSocketError(10061, u"Socket Error # 10061\r\nConnection refused."); };
  FAnswer.FExchange.Requests.push_back(Request(u"GET / HTTP/1.1", {u"Host: a.example"}, u""));
  FAnswer.FExchange.Requests[0].Times = {5, {-1, -1, 6, -1, -1, -1}, -1, -1, 8};
  FAnswer.FFinalURL = u"http://a.example/";
  EXPECT_EQ(Run({u"a.example -v -i"}, ""),
            TReport("http://a.example", "EIdSocketError: Socket Error # 10061\r\nConnection refused.\r\n\r\n" + kNoHead)
                    .WithExchange({" > GET / HTTP/1.1", " > Host: a.example", " .URL:\thttp://a.example/",
                                   " .Address:\t(none)",
                                   " .Time:\tresolve none, connect none, TLS none, first byte none, total 3 ms"})
                    .Text() +
                kPrompt);
}

// The JSON line of a report, parsed back.
TJson JsonOf(const std::string& AOutput) {
  EXPECT_EQ(AOutput.substr(AOutput.size() - 2 - test::kPrompt.size()), "\r\n" + test::kPrompt);
  const std::string line = AOutput.substr(0, AOutput.size() - 2 - test::kPrompt.size());
  EXPECT_EQ(line.find('\n'), std::string::npos);
  return TJson::parse(line);
}

TEST_F(MainUnitTest, JsonLineOfAPlainPageAndItsExchange) {
  FAnswer.FHeaders = {u"Content-Type: text/html", u"Content-Length: 29"};
  FAnswer.FBody = u"<head><title>t</title><x/></head>";
  FAnswer.FExchange = PlainExchange();
  FAnswer.FFinalURL = u"http://a.example/";
  // -v adds nothing: the page has a head, but the XML check fails.
  FAnswer.FBody += u"<";
  const TJson report = JsonOf(Run({u"u:pw@a.example -j -v"}, ""));
  EXPECT_EQ(report["url"], "http://u:***@a.example");
  EXPECT_EQ(report["code"], 200);
  EXPECT_EQ(report["text"], "HTTP/1.1 200 OK");
  EXPECT_EQ(report["size"], 34);
  EXPECT_EQ(report["validXml"], false);
  EXPECT_EQ(report["headers"], TJson::array({"Content-Type: text/html", "Content-Length: 29"}));
  EXPECT_EQ(report["head"], "<title>t</title>\r\n <x/>");
  EXPECT_TRUE(report["error"].is_null());
  EXPECT_FALSE(report.contains("exchange"));

  const TJson inspected = JsonOf(Run({u"a.example -j -i"}, ""));
  const TJson& exchange = inspected["exchange"];
  EXPECT_EQ(exchange["requests"],
            TJson::parse(R"([{"request": "GET / HTTP/1.1", "status": "HTTP/1.1 200 OK", "location": null}])"));
  EXPECT_EQ(exchange["headers"], TJson::array({"Host: a.example", "Authorization: Basic <hidden>", "Cookie: <hidden>",
                                               "Proxy-Authorization: <hidden>"}));
  EXPECT_EQ(exchange["url"], "http://a.example/");
  EXPECT_EQ(exchange["address"], "192.0.2.7");
  EXPECT_EQ(exchange["port"], 80);
  EXPECT_TRUE(exchange["proxy"].is_null());
  EXPECT_TRUE(exchange["tls"].is_null());
  EXPECT_EQ(exchange["time"],
            TJson::parse(R"({"resolve": 3, "connect": 5, "tls": null, "firstByte": 30, "total": 35})"));
}

TEST_F(MainUnitTest, JsonLineOfAFailureAndOfTls) {
  FAnswer.FCode = 301;
  FAnswer.FStatus = u"HTTP/1.1 301 Moved";
  FAnswer.FGetRaises = [] { throw EIdHTTPProtocolException(301, u"HTTP/1.1 301 Moved", u""); };
  FAnswer.FExchange = TlsChainExchange();
  const TJson report = JsonOf(Run({u"https://a.example/ -v -i -j"}, ""));
  EXPECT_EQ(report["error"], TJson::parse(R"({"class": "EIdHTTPProtocolException", "message": "HTTP/1.1 301 Moved"})"));
  EXPECT_EQ(report["size"], 0);
  EXPECT_EQ(report["head"], "");
  const TJson& tls = report["exchange"]["tls"];
  EXPECT_EQ(tls["protocol"], "TLSv1.3");
  EXPECT_EQ(tls["cipher"], "TLS_AES_128_GCM_SHA256");
  EXPECT_EQ(tls["subject"], "CN=a.example");
  EXPECT_EQ(tls["altNames"], TJson::array({"DNS:a.example", "IP Address:127.0.0.1"}));
  EXPECT_EQ(tls["issuer"], "CN=Test CA");
  EXPECT_EQ(tls["notAfter"], "2027-01-31T12:00:00Z");
  EXPECT_EQ(report["exchange"]["requests"][0]["location"], "https://a.example/");
  EXPECT_TRUE(report["exchange"]["time"]["connect"].is_null());
}

// Server text with control characters: "?" in the text blocks, escapes
// in the JSON line, which is printable ASCII throughout.
TEST_F(MainUnitTest, ControlCharactersInTheExchangeAndTheJsonLine) {
  FAnswer.FStatus = u"HTTP/1.1 200 \x1B]0;t\x07OK";
  FAnswer.FHeaders = {u"X-A: \x1B[2J\u009Bend"};
  FAnswer.FBody = u"<head><t>\x01\u00E9</t></head>";
  FAnswer.FExchange.Requests.push_back(Request(u"GET / HTTP/1.1",
                                               {u"X-Mine: \x7F"
                                                u"a"},
                                               u"HTTP/1.1 302 \x1B[31m",
                                               u"/n\x08"
                                               u"ext"));
  FAnswer.FFinalURL = u"http://a.example/";
  const std::string text = Run({u"a.example -i"}, "");
  const std::string block =
      "__ Exchange _____\r\n > GET / HTTP/1.1\r\n < HTTP/1.1 302 ?[31m\r\n < Location: /n?ext\r\n > X-Mine: ?a\r\n";
  EXPECT_NE(text.find(block), std::string::npos) << text;
  EXPECT_NE(text.find(" .ResponseText:\tHTTP/1.1 200 ?]0;t?OK\r\n"), std::string::npos);

  const std::string line = Run({u"a.example -j -i"}, "");
  for (const char c : line.substr(0, line.size() - 2 - test::kPrompt.size())) {
    EXPECT_TRUE(c >= 0x20 && c < 0x7F) << static_cast<int>(c);
  }
  const TJson report = JsonOf(line);
  EXPECT_EQ(report["text"], "HTTP/1.1 200 \x1B]0;t\x07OK");
  EXPECT_EQ(report["headers"][0], "X-A: \x1B[2J\u009Bend");
  EXPECT_EQ(report["head"], "<t>\x01\u00E9</t>");
  EXPECT_EQ(report["exchange"]["requests"][0]["location"],
            "/n\x08"
            "ext");
  EXPECT_EQ(report["exchange"]["headers"][0],
            "X-Mine: \x7F"
            "a");
}

}  // namespace
}  // namespace vextor
