#include "http/response_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "errors/exceptions.h"
#include "http/client.h"
#include "http/compressor.h"
#include "http/protocol.h"
#include "net/tls_io_handler.h"
#include "platform/streams.h"
#include "tests/http/exchange.h"
#include "tests/support/decode_reply.h"
#include "tests/support/memory_transport.h"
#include "tests/support/test_server.h"
#include "tests/support/text.h"
#include "tests/support/tls_client.h"
#include "tests/support/tls_server.h"
#include "text/utils.h"

namespace vextor {
namespace {

using test::ExchangeInMemory;
using test::ExchangeOverLoopback;
using test::LoopbackUrl;
using test::TExchangeResult;
using test::TExchangeSetup;
using test::THTTPTestClient;
using test::TIdIOHandlerMemory;
using test::TManualClock;
using test::TScriptServer;
using test::TServerConn;

constexpr auto pv1_0 = TIdHTTPProtocolVersion::pv1_0;
constexpr auto pv1_1 = TIdHTTPProtocolVersion::pv1_1;
constexpr char kClosed[] = "EIdConnClosedGracefully: Connection Closed Gracefully.";
constexpr char kInvalidChunk[] = "EIdHTTPInvalidChunk: Invalid chunked framing in response.";
constexpr char kInvalidLength[] = "EIdHTTPInvalidContentLength: Invalid Content-Length in response.";
constexpr char kConflictingLength[] = "EIdHTTPConflictingContentLength: Conflicting Content-Length values in response.";
constexpr char kIncomplete5Of100[] = "EIdHTTPBodyIncomplete: Connection closed after 5 of 100 body bytes.";

std::string Repeat(const std::string& APiece, int ACount) {
  std::string out;
  for (int i = 0; i < ACount; ++i) out += APiece;
  return out;
}

std::vector<String> HeaderLines(std::initializer_list<const char16_t*> ALines) {
  return std::vector<String>(ALines.begin(), ALines.end());
}

// ---------------------------------------------------------------- status line

TEST(StatusLine, CodeAndVersion) {
  struct TCase {
    const char16_t* Line;
    int Code;
    TIdHTTPProtocolVersion Version;
  };
  const TCase cases[] = {
      {u"HTTP/1.0 200 OK", 200, pv1_0},
      {u"HTTP/1.1 404 Not Found", 404, pv1_1},
      {u"http/1.1 204", 204, pv1_1},
      {u"HTTP/1.1  301  Moved", 301, pv1_1},  // two blanks before the code
      {u"HTTP/1.2 200 OK", 200, pv1_1},       // a later minor version is read as 1.1
      {u"HTTP/2.0 200 OK", -1, pv1_0},        // another major version is not HTTP/1.x
      {u"HTTP/5.6 200 OK", -1, pv1_0},
      {u"HTTP/01.1 200 OK", -1, pv1_0},  // one digit each side of the dot
      {u"HTTP/11.1 200 OK", -1, pv1_0},
      {u"HTTP/1.01 200 OK", -1, pv1_0},
      {u"HTTP/1. 200 OK", -1, pv1_0},
      {u"HTTP/1.1\t404\tNope", 404, pv1_1},  // blanks are spaces or tabs
      {u"XXXXX1.1 200 OK", -1, pv1_1},       // not HTTP: no code, though the version is read
      {u"HTTP/1.1 abc OK", -1, pv1_1},
      {u"HTTP/1.1", -1, pv1_1},
      {u"HTTP/1.1 2000 OK", -1, pv1_1},
      {u"HTTP/1.1 20 OK", -1, pv1_1},
      {u"HTTP/1.1 200OK", -1, pv1_1},
      {u"HTTP/1 200 OK", -1, pv1_0},
      {u"ICY 200 OK", -1, pv1_0},
      {u"garbage", -1, pv1_0},
      {u"", -1, pv1_0},
  };
  for (const TCase& c : cases) {
    TIdHTTPResponse response(nullptr);
    response.SetResponseText(c.Line);
    EXPECT_EQ(response.ResponseCode(), c.Code) << StringToUtf8(c.Line);
    EXPECT_EQ(response.ResponseVersion(), c.Version) << StringToUtf8(c.Line);
    EXPECT_EQ(response.ResponseText(), c.Line);
  }

  // A new status line is parsed again.
  TIdHTTPResponse response(nullptr);
  response.SetResponseText(u"HTTP/1.1 200 OK");
  EXPECT_EQ(response.ResponseCode(), 200);
  response.SetResponseText(u"HTTP/1.0 500 Oops");
  EXPECT_EQ(response.ResponseCode(), 500);
  EXPECT_EQ(response.ResponseVersion(), pv1_0);
}

// ---------------------------------------------------------------- framing

TEST(BodyFraming, OneRuleFromRequestStatusAndHeaders) {
  constexpr auto kNone = TIdBodyFraming::bfNone;
  constexpr auto kCounted = TIdBodyFraming::bfCounted;
  constexpr auto kChunked = TIdBodyFraming::bfChunked;
  constexpr auto kClose = TIdBodyFraming::bfUntilClose;
  struct TCase {
    bool Head;
    int Code;
    bool Coded;
    std::int64_t Length;
    bool Wait;
    TIdBodyFraming Framing;
    int WaitMSec;
  };
  const TCase cases[] = {
      {false, 200, false, 5, false, kCounted, 0},
      {false, 200, true, 5, false, kChunked, 0},  // the transfer coding frames it
      {false, 200, false, -1, false, kClose, 0},
      {false, 200, false, 0, false, kNone, 0},
      {false, 404, false, -1, true, kClose, 0},
      {true, 200, false, 5, false, kNone, 0},
      {true, 200, false, 5, true, kCounted, kHTTPUnexpectedDataWait},
      {true, 200, false, 0, true, kNone, 0},
      {false, 204, true, -1, false, kNone, 0},
      {false, 304, false, -1, true, kClose, kHTTPUnexpectedDataWait},
      {false, 100, false, -1, false, kNone, 0},
      {false, 301, false, -1, false, kClose, kHTTPRedirectBodyWait},
      {false, 302, false, 7, false, kCounted, 0},
      {false, 307, true, -1, false, kChunked, 0},
      {false, 302, false, 0, false, kNone, 0},
  };
  for (const TCase& c : cases) {
    const TIdBodyFramingDecision decision = BodyFramingOf(c.Head, c.Code, c.Coded, c.Length, c.Wait);
    EXPECT_EQ(decision, (TIdBodyFramingDecision{c.Framing, c.WaitMSec}))
        << (c.Head ? "HEAD " : "GET ") << c.Code << (c.Coded ? " coded" : "") << " length " << c.Length
        << (c.Wait ? " waiting" : "");
  }
}

// ---------------------------------------------------------------- whole responses

struct TReplyCase {
  const char* Comment;
  std::string Reply;
  TExchangeSetup Setup;
  int Code;
  std::string Body;
  std::string Error;
};

TExchangeSetup WithOptions(TIdHTTPOptions AOptions, const char16_t* AMethod = u"GET") {
  TExchangeSetup setup;
  setup.Options = AOptions;
  setup.Method = AMethod;
  return setup;
}

const TIdHTTPOptions kWait{TIdHTTPOption::hoWaitForUnexpectedData};

std::vector<TReplyCase> ReplyCases() {
  const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string okReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  return {
      {"1.0 counted", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", {}, 200, "hello", ""},
      {"1.1 counted, extra bytes stay unread",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello world",
       {},
       200,
       "hello",
       ""},
      {"non-numeric code: not HTTP, nothing more is read",
       "HTTP/1.1 abc OK\r\nContent-Length: 2\r\n\r\nok",
       {},
       -1,
       "",
       "EIdHTTPProtocolException: HTTP/1.1 abc OK"},
      {"until the close", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nuntil the close", {}, 200, "until the close", ""},
      {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nnot a body", {}, 200, "", ""},
      {"lying length: what arrived is kept, the shortfall raised",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort",
       {},
       200,
       "short",
       kIncomplete5Of100},
      {"chunked with extension",
       chunkedHead + "5\r\nhello\r\na;ext=1\r\n0123456789\r\n0\r\n\r\n",
       {},
       200,
       "hello0123456789",
       ""},
      {"many chunks in every framing form",
       chunkedHead + "3\r\nabc\r\n4\r\ndefg\r\n5;x=1\r\nhijkl\r\n2 \r\nmn\r\nA\r\n0123456789\r\n1\nZ\nb\r\n" +
           std::string(11, 'y') + "\r\n0\r\nT: 1\r\n\r\n",
       {},
       200,
       "abcdefghijklmn0123456789Z" + std::string(11, 'y'),
       ""},
      {"chunk size with leading zeros and blanks",
       chunkedHead + "0000000000000000005 \r\nhello\r\n0\r\n\r\n",
       {},
       200,
       "hello",
       ""},
      {"size line zz: the chunks before it are kept",
       chunkedHead + "5\r\nhello\r\nzz\r\n\r\n",
       {},
       200,
       "hello",
       kInvalidChunk},
      {"close inside a chunk", chunkedHead + "5\r\nhel", {}, 200, "hel", kClosed},
      {"close before the last chunk", chunkedHead + "5\r\nhello\r\n", {}, 200, "hello", kClosed},
      {"chunk size overflows",
       chunkedHead + "10000000000000000\r\n",
       {},
       200,
       "",
       "EIdHTTPChunkSizeTooLarge: Chunk size does not fit in 64 bits."},
      {"huge chunk, then the close", chunkedHead + "FFFFFFFFFFFFFFFF\r\nabc", {}, 200, "abc", kClosed},
      {"close inside the headers", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Cut: ha", {}, 200, "", kClosed},
      {"close before the headers", "HTTP/1.1 200 OK\r\n", {}, 200, "", kClosed},
      {"close before the status line", "", {}, -1, "", kClosed},
      {"204 ignores its length", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello", {}, 204, "", ""},
      {"204 with the wait reads it", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello", WithOptions(kWait),
       204, "hello", ""},
      {"304 ignores its length", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\nhello", {}, 304, "", ""},
      {"304 with the wait reads it", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\nhello", WithOptions(kWait),
       304, "hello", ""},
      {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", WithOptions({}, u"HEAD"), 200, "", ""},
      {"HEAD with the wait", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", WithOptions(kWait, u"head"), 200,
       "hello", ""},
      {"HEAD with the wait, nothing sent", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", WithOptions(kWait, u"HEAD"),
       200, "", ""},
      {"301 with its body at hand",
       "HTTP/1.1 301 Moved\r\nLocation: /x\r\nContent-Length: 5\r\n\r\nmoved",
       {},
       301,
       "moved",
       ""},
      {"301 without a body, then the close", "HTTP/1.1 301 Moved\r\nLocation: /x\r\n\r\n", {}, 301, "", ""},
      {"the same length twice (also written differently)",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 005 \r\n\r\nhello",
       {},
       200,
       "hello",
       ""},
      {"two lengths that differ: no body, no connection",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: 1\r\nContent-Length: 6\r\n\r\nhello!",
       {},
       200,
       "",
       kConflictingLength},
      {"a length and a value that is no number",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: five\r\n\r\nhello",
       {},
       200,
       "",
       kInvalidLength},
      {"chunked framing makes the lengths moot",
       chunkedHead.substr(0, chunkedHead.size() - 2) +
           "Content-Length: 1\r\nContent-Length: 2\r\n\r\n2\r\nok\r\n0\r\n\r\n",
       {},
       200,
       "ok",
       ""},
      {"garbage status line: nothing more is read",
       "garbage\r\n\r\nrest",
       {},
       -1,
       "",
       "EIdHTTPProtocolException: garbage"},
      {"line over the limit",
       "HTTP/1.1 200 OK\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n",
       {},
       200,
       "",
       "EIdReadLnMaxLineLengthExceeded: Max line length exceeded."},

      // Interim responses: every 1xx but 101 is skipped with its header block.
      {"103 Early Hints, then the answer",
       "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n" + okReply,
       {},
       200,
       "ok",
       ""},
      {"102, 100 and 199, then the answer",
       "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 199 Misc\r\nX: 1\r\n\r\n" + okReply,
       {},
       200,
       "ok",
       ""},
      {"101 nobody asked for: nothing after it is HTTP",
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n" + okReply,
       {},
       101,
       "",
       "EIdHTTPProtocolException: HTTP/1.1 101 Switching Protocols"},
      {"not HTTP after a 100 Continue",
       "HTTP/1.1 100 Continue\r\n\r\nSSH-2.0-OpenSSH_9.2\r\n" + okReply,
       {},
       -1,
       "",
       "EIdHTTPProtocolException: SSH-2.0-OpenSSH_9.2"},
      {"an empty line before the status line is skipped", "\r\n" + okReply, {}, 200, "ok", ""},

      // Chunked framing that does not add up.
      {"negative chunk size", chunkedHead + "-5\r\nhello\r\n0\r\n\r\n", {}, 200, "", kInvalidChunk},
      {"empty chunk-size line", chunkedHead + "3\r\nabc\r\n\r\n", {}, 200, "abc", kInvalidChunk},
      {"chunk size in C notation", chunkedHead + "0x3\r\nabc\r\n0\r\n\r\n", {}, 200, "", kInvalidChunk},
      {"chunk data longer than its size", chunkedHead + "3\r\nabcDEF\r\n0\r\n\r\n", {}, 200, "abc", kInvalidChunk},
      {"chunk data followed by a lone CR", chunkedHead + "3\r\nabc\rX0\r\n\r\n", {}, 200, "abc", kInvalidChunk},
      {"chunk data ended by a bare LF", chunkedHead + "3\r\nabc\n2\r\nde\r\n0\r\n\r\n", {}, 200, "abcde", ""},
      {"close right after chunk data", chunkedHead + "3\r\nabc", {}, 200, "abc", kClosed},

      // A header block cut off by the close.
      {"close inside a header line", "HTTP/1.1 200 OK\r\nX-First: 1\r\nContent-Le", {}, 200, "", kClosed},
      {"close before the empty line", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", {}, 200, "", kClosed},

      // A counted body cut short.
      {"1000 announced, 100 sent",
       "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(100, 'x'),
       {},
       200,
       std::string(100, 'x'),
       "EIdHTTPBodyIncomplete: Connection closed after 100 of 1000 body bytes."},
      {"10 announced, none sent",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n",
       {},
       200,
       "",
       "EIdHTTPBodyIncomplete: Connection closed after 0 of 10 body bytes."},

      // Length and transfer codings (RFC 9112 section 6.3).
      {"Transfer-Encoding overrides Content-Length",
       chunkedHead.substr(0, chunkedHead.size() - 2) + "Content-Length: 100\r\n\r\n2\r\nok\r\n0\r\n\r\n",
       {},
       200,
       "ok",
       ""},
      {"\"chunked\" in any case",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding:  ChUnKeD \r\n\r\n2\r\nok\r\n0\r\n\r\n",
       {},
       200,
       "ok",
       ""},
      {"chunked, then another coding",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, another\r\n\r\n2\r\nok\r\n0\r\n\r\n",
       {},
       200,
       "",
       "EIdHTTPUnsupportedTransferCoding: Unsupported transfer coding in response: chunked, another"},
      {"a coding before chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
       {},
       200,
       "",
       "EIdHTTPUnsupportedTransferCoding: Unsupported transfer coding in response: gzip, chunked"},
      {"chunked twice",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
       {},
       200,
       "",
       "EIdHTTPUnsupportedTransferCoding: Unsupported transfer coding in response: chunked, chunked"},
      {"a coding that is not chunked beats the length",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: identityx\r\nContent-Length: 2\r\n\r\nok",
       {},
       200,
       "",
       "EIdHTTPUnsupportedTransferCoding: Unsupported transfer coding in response: identityx"},
      {"an empty Transfer-Encoding",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: \r\nContent-Length: 2\r\n\r\nok",
       {},
       200,
       "",
       "EIdHTTPUnsupportedTransferCoding: Unsupported transfer coding in response: "},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -6\r\n\r\nhello!", {}, 200, "", kInvalidLength},
      {"a length that is no number",
       "HTTP/1.1 200 OK\r\nContent-Length: crap\r\n\r\nhello!",
       {},
       200,
       "",
       kInvalidLength},
      {"a stray CR after the length is a blank",
       "HTTP/1.1 200 OK\r\nContent-Length: 6\r\r\n\r\nhello!",
       {},
       200,
       "hello!",
       ""},
      {"a bare CR inside a field never splits it",
       "HTTP/1.1 200 OK\r\nX-A: 1\rContent-Length: 0\r\nContent-Length: 2\r\n\r\nok",
       {},
       200,
       "ok",
       ""},
      {"empty lines before the final status line",
       "HTTP/1.1 100 Continue\r\n\r\n\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno",
       {},
       404,
       "no",
       ""},
      {"more empty lines than are skipped",
       "\r\n\r\n\r\n\r\n\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       {},
       -1,
       "",
       "EIdHTTPProtocolException: "},
      {"a line that is not HTTP is shown cut",
       std::string(300, 'x') + "\r\n\r\n",
       {},
       -1,
       "",
       "EIdHTTPProtocolException: " + std::string(kHTTPMaxShownLineLength, 'x')},
      {"HTTP/1.2 is read as 1.1", "HTTP/1.2 200 OK\r\nContent-Length: 2\r\n\r\nok", {}, 200, "ok", ""},
      {"HTTP/2.0 is not HTTP/1.x",
       "HTTP/2.0 200 OK\r\nContent-Length: 2\r\n\r\nok",
       {},
       -1,
       "",
       "EIdHTTPProtocolException: HTTP/2.0 200 OK"},
      {"an empty length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\nhello!", {}, 200, "", kInvalidLength},
      {"a length beyond 63 bits",
       "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\nhello!",
       {},
       200,
       "",
       kInvalidLength},
      {"a list of one length", "HTTP/1.1 200 OK\r\nContent-Length: 6, 6\r\n\r\nhello!", {}, 200, "hello!", ""},
      {"the same length written three ways",
       "HTTP/1.1 200 OK\r\nContent-Length: 6,06,6\r\n\r\nhello!",
       {},
       200,
       "hello!",
       ""},
      {"a list with an empty element",
       "HTTP/1.1 200 OK\r\nContent-Length: 6,,6\r\n\r\nhello!",
       {},
       200,
       "",
       kInvalidLength},
      {"a list of two lengths",
       "HTTP/1.1 200 OK\r\nContent-Length: 6, 7\r\n\r\nhello!",
       {},
       200,
       "",
       kConflictingLength},
  };
}

TEST(ResponseReading, RepliesOverLoopback) {
  for (const TReplyCase& c : ReplyCases()) {
    const TExchangeResult result = ExchangeOverLoopback({c.Reply}, c.Setup);
    EXPECT_EQ(result.Code, c.Code) << c.Comment;
    EXPECT_EQ(result.Body, c.Body) << c.Comment;
    EXPECT_EQ(result.Error, c.Error) << c.Comment;
  }
}

// Every reply gives the same result delivered one write per piece, split at
// each byte boundary in turn.
TEST(ResponseReading, SameResultSplitAtEveryByteOverLoopback) {
  for (const char* reply : {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
                            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x\r\nabc\r\n0\r\nT: 1\r\n\r\n"}) {
    const std::string text = reply;
    const TExchangeResult whole = ExchangeOverLoopback({text}, {}, true);
    EXPECT_EQ(whole.Error, "");
    for (std::size_t k = 1; k < text.size(); ++k) {
      EXPECT_EQ(ExchangeOverLoopback({text.substr(0, k), text.substr(k)}, {}, true), whole) << "split at " << k;
    }
  }
}

// Every reply of the table gives the same result delivered k bytes per
// receive, for every k.
TEST(ResponseReading, SameResultAtEveryReceiveSizeInMemory) {
  for (const TReplyCase& c : ReplyCases()) {
    if (c.Reply.size() > 1000) continue;
    const TExchangeResult whole = ExchangeInMemory(c.Reply, 1 << 30, c.Setup);
    EXPECT_EQ(whole.Code, c.Code) << c.Comment;
    EXPECT_EQ(whole.Body, c.Body) << c.Comment;
    EXPECT_EQ(whole.Error, c.Error) << c.Comment;
    for (int k = 1; k <= static_cast<int>(c.Reply.size()); ++k) {
      ASSERT_EQ(ExchangeInMemory(c.Reply, k, c.Setup), whole) << c.Comment << ", " << k << " bytes per receive";
    }
  }
}

test::TDecodeSetup DecodeSetupOf(const TExchangeSetup& ASetup) {
  test::TDecodeSetup setup;
  setup.Head = TextEquals(ASetup.Method, u"HEAD");
  setup.Wait = ASetup.Options.Contains(TIdHTTPOption::hoWaitForUnexpectedData);
  setup.HeaderLimit = ASetup.HeaderLimit;
  return setup;
}

// The decoder alone, with no connection and no client, reads every reply of
// the table as the reader does: whole, one byte at a time, and with another
// response after the message, which it leaves untouched.
TEST(ResponseDecoder, EveryReplyWholeByteByByteAndWithBytesAfterIt) {
  const std::string next = "HTTP/1.1 204 No Content\r\n\r\n";
  for (const TReplyCase& c : ReplyCases()) {
    const test::TDecodeSetup setup = DecodeSetupOf(c.Setup);
    const test::TDecoded whole = test::DecodeReply(c.Reply, 0, setup);
    EXPECT_EQ(whole.Code, c.Code) << c.Comment;
    EXPECT_EQ(whole.Body, c.Body) << c.Comment;
    EXPECT_EQ(whole.Error, c.Error) << c.Comment;
    EXPECT_EQ(test::DecodeReply(c.Reply, 1, setup), whole) << c.Comment;
    // A message that ended by its framing (not by the close, and with no
    // wait that more bytes would change) leaves the next one alone.
    if (!whole.Ended || whole.Waited) continue;
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
      test::TDecoded followed = test::DecodeReply(c.Reply + next, piece, setup);
      EXPECT_EQ(followed.Unread, whole.Unread + next.size()) << c.Comment;
      followed.Unread = whole.Unread;
      EXPECT_EQ(followed, whole) << c.Comment;
    }
  }
}

// A proxy's answer to CONNECT: the head alone, any 2xx, an empty first line
// taken as 200, and what follows the head (the tunnel's first bytes) left
// alone.
TEST(ResponseDecoder, ConnectAnswers) {
  struct TCase {
    std::string Answer;
    std::vector<std::string> Events;
    std::string Error;
    std::size_t Unread;
  };
  const TCase cases[] = {
      {"\r\n", {"head 200 implied"}, "", 0},
      {"\r\nHTTP/1.1 200 OK\r\n\r\n", {"head 200 implied"}, "", 19},
      {"HTTP/1.1 204 No Content\r\n\r\n", {"status HTTP/1.1 204 No Content", "head 204"}, "", 0},
      {"HTTP/1.1 200 Connection established\r\n\r\n\x16\x03\x01",
       {"status HTTP/1.1 200 Connection established", "head 200"},
       "",
       3},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\nVia: p\r\n\r\n",
       {"status HTTP/1.1 100 Continue", "head 100 interim", "status HTTP/1.0 200 OK", "field Via: p", "head 200"},
       "",
       0},
      {std::string("HTTP/1.1 200 OK\0\r\n\r\n", 20), {"status HTTP/1.1 200 OK ", "head 200"}, "", 0},
      // At once, though the proxy says no more and keeps the connection.
      {"SSH-2.0-x\r\n", {"status SSH-2.0-x"}, "EIdHTTPProtocolException: SSH-2.0-x", 0},
      {"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n",
       {"status HTTP/1.1 407 Proxy Authentication Required", "field Content-Length: 0", "head 407"},
       "",
       0},
  };
  test::TDecodeSetup setup;
  setup.EmptyLineAnswers = true;
  for (const TCase& c : cases) {
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
      const test::TDecoded decoded = test::DecodeReply(c.Answer, piece, setup);
      EXPECT_EQ(decoded.Events, c.Events) << c.Answer;
      EXPECT_EQ(decoded.Error, c.Error) << c.Answer;
      EXPECT_EQ(decoded.Unread, c.Unread) << c.Answer;
    }
  }
}

// Lines reach the events as the reader shows them; an obs-fold line of a
// length field counts with its field; trailer lines after the chunks.
TEST(ResponseDecoder, LinesAndTrailersAsEvents) {
  const test::TDecoded decoded =
      test::DecodeReply("\r\nHTTP/1.1 200 OK\r\nContent-Length: 3,\r\n 3\r\nX: a\rb\r\n\r\nabcHTTP", 1);
  EXPECT_EQ(decoded.Events, (std::vector<std::string>{"status HTTP/1.1 200 OK", "field Content-Length: 3,", "field  3",
                                                      "field X: a b", "head 200", "end"}));
  EXPECT_EQ(decoded.Body, "abc");
  EXPECT_EQ(decoded.Unread, 4u);
  const test::TDecoded chunked =
      test::DecodeReply("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-Sum: 1" +
                            std::string(1, '\0') + "\r\n\r\n",
                        3);
  EXPECT_EQ(chunked.Events, (std::vector<std::string>{"status HTTP/1.1 200 OK", "field Transfer-Encoding: chunked",
                                                      "head 200", "trailer X-Sum: 1 ", "end"}));
}

TEST(ResponseReading, TrailerLinesJoinTheHeaders) {
  const TExchangeResult result = ExchangeInMemory(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-Sum: 1\r\nX-Late: 2\r\n\r\n", 7);
  EXPECT_EQ(result.Headers, HeaderLines({u"Transfer-Encoding: chunked", u"X-Sum: 1", u"X-Late: 2"}));
  EXPECT_EQ(result.Body, "ok");
}

TEST(ResponseReading, CloseInsideTheHeadersRaisesAndKeepsWhatWasRead) {
  const TExchangeResult result = ExchangeInMemory("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nServer: x\r\nX-Cut", 3);
  EXPECT_EQ(result.Headers, HeaderLines({u"Content-Length: 5", u"Server: x"}));
  EXPECT_EQ(result.Error, kClosed);
  EXPECT_FALSE(result.KeepAlive);
}

// RFC 9110 section 5.5: a NUL is read as a blank, so the header list (and
// the report built from it) never holds one.
TEST(ResponseReading, NulAndBareCrInTheStatusLineAndFieldsAreReadAsBlanks) {
  using namespace std::string_literals;
  const std::string reply =
      "HTTP/1.1 200 O\0K\r\nX-N\0ul: a\0b\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-T: \0\r\n\r\n"s;
  const TExchangeResult whole = ExchangeInMemory(reply, 1 << 30);
  EXPECT_EQ(whole.StatusLine, u"HTTP/1.1 200 O K");
  EXPECT_EQ(whole.Headers, HeaderLines({u"X-N ul: a b", u"Transfer-Encoding: chunked", u"X-T:  "}));
  EXPECT_EQ(whole.Body, "ok");
  EXPECT_EQ(whole.Error, "");
  for (int k = 1; k <= static_cast<int>(reply.size()); ++k) {
    ASSERT_EQ(ExchangeInMemory(reply, k), whole) << k << " bytes per receive";
  }
  // A bare CR is a blank too, in the status line, field and trailer lines.
  const std::string crReply =
      "HTTP/1.1 200 OK\rContent-Length: 0\r\nFoo: 1\rBar: 2\r\nSet-Cookie: a=1\rb=2\r\n"
      "Transfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-T: \r1\r\n\r\n";
  const TExchangeResult withCr = ExchangeInMemory(crReply, 1 << 30);
  EXPECT_EQ(withCr.StatusLine, u"HTTP/1.1 200 OK Content-Length: 0");
  EXPECT_EQ(withCr.Headers,
            HeaderLines({u"Foo: 1 Bar: 2", u"Set-Cookie: a=1 b=2", u"Transfer-Encoding: chunked", u"X-T:  1"}));
  EXPECT_EQ(withCr.Body, "ok");
  for (int k = 1; k <= static_cast<int>(crReply.size()); ++k) {
    ASSERT_EQ(ExchangeInMemory(crReply, k), withCr) << k << " bytes per receive";
  }
  // A NUL in a chunk-size line is no blank: the size is not hexadecimal.
  EXPECT_EQ(
      ExchangeInMemory("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\0\r\nok\r\n0\r\n\r\n"s, 1 << 30).Error,
      kInvalidChunk);
}

// Every response whose framing cannot be read leaves the connection closed
// by the client, though the server keeps it open; what arrived of the body
// stays. Framing that reads cleanly keeps the connection, except with both
// Transfer-Encoding and Content-Length.
TEST(ResponseReading, MalformedFramingClosesTheConnectionOverLoopback) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n";
  struct TCase {
    std::string Reply;
    std::string Body;
    std::string Error;
    bool KeepAlive;
  };
  const TCase cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 6, 6\r\n\r\nhello!", "hello!", "", true},
      {chunked + "\r\n3\r\nabc\r\n0\r\n\r\n", "abc", "", true},
      {chunked + "Content-Length: 3\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "abc", "", false},  // both framings
      {chunked + "\r\n3\r\nabc\r\nzz\r\n", "abc", kInvalidChunk, false},
      {chunked + "\r\n3\r\nabcdef\r\n0\r\n\r\n", "abc", kInvalidChunk, false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nxyz", "",
       "EIdHTTPUnsupportedTransferCoding: Unsupported transfer coding in response: gzip", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: crap\r\n\r\nhello!", "", kInvalidLength, false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 6, 7\r\n\r\nhello!", "", kConflictingLength, false},
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n", "",
       "EIdHTTPProtocolException: HTTP/1.1 101 Switching Protocols", false},
      // At once: no header block is waited for after a line that is not HTTP.
      {"HTTP/1.1 100 Continue\r\n\r\nSSH-2.0-x\r\n", "", "EIdHTTPProtocolException: SSH-2.0-x", false},
  };
  for (const TCase& c : cases) {
    const TExchangeResult result = ExchangeOverLoopback({c.Reply}, {}, true);
    EXPECT_EQ(result.Body, c.Body) << c.Reply;
    EXPECT_EQ(result.Error, c.Error) << c.Reply;
    EXPECT_EQ(result.KeepAlive, c.KeepAlive) << c.Reply;
  }
}

TEST(ResponseReading, InterimResponsesLeaveOnlyTheFinalHeaders) {
  const TExchangeResult result = ExchangeInMemory(
      "HTTP/1.1 100 Continue\r\nX-First: 1\r\n\r\nHTTP/1.1 100 Continue\r\nX-Second: 2\r\n\r\n"
      "HTTP/1.1 200 OK\r\nX-Final: 3\r\nContent-Length: 2\r\n\r\nok",
      5);
  EXPECT_EQ(result.Code, 200);
  EXPECT_EQ(result.Headers, HeaderLines({u"X-Final: 3", u"Content-Length: 2"}));
  EXPECT_EQ(result.Body, "ok");
}

// ---------------------------------------------------------------- limits

TEST(ResponseLimits, HeaderLinesUpToTheLimitAndNotOneMore) {
  const std::string head = "HTTP/1.1 200 OK\r\n";
  const std::string tail = "\r\nbody";
  TExchangeResult atLimit =
      ExchangeOverLoopback({head + Repeat("X-Line: 1\r\n", 254) + "Content-Length: 4\r\n" + tail});
  EXPECT_EQ(atLimit.Error, "");
  EXPECT_EQ(atLimit.Headers.size(), 255u);
  EXPECT_EQ(atLimit.Body, "body");

  TExchangeResult over = ExchangeOverLoopback({head + Repeat("X-Line: 1\r\n", 256) + tail}, {}, true);
  EXPECT_EQ(over.Error, "EIdHTTPTooManyHeaderLines: Too many header lines in response (256 > 255).");
  EXPECT_EQ(over.Body, "") << "nothing after the limit is read as a body";
  EXPECT_FALSE(over.KeepAlive) << "the connection is dropped";

  TExchangeSetup small;
  small.HeaderLimit = 2;
  TExchangeResult trailer = ExchangeInMemory(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n", 1 << 30, small);
  EXPECT_EQ(trailer.Error, "EIdHTTPTooManyHeaderLines: Too many header lines in response (3 > 2).");
}

TEST(ResponseLimits, EndlessHeadersEndAtTheLimit) {
  TScriptServer server([](TServerConn& AConn) {
    AConn.ReadRequest();
    AConn.Send("HTTP/1.1 200 OK\r\n");
    while (AConn.Send("X-Endless: header line\r\n")) {}
  });
  THTTPTestClient client;
  client.Connect(u"127.0.0.1", server.Port());
  client.IOHandler()->Write(u"GET / HTTP/1.1\r\n\r\n");
  const TExchangeResult result = test::ReadExchange(client);
  EXPECT_EQ(result.Error, "EIdHTTPTooManyHeaderLines: Too many header lines in response (256 > 255).");
  EXPECT_EQ(result.Headers.size(), 255u);
  EXPECT_FALSE(client.Connected());
}

// ---------------------------------------------------------------- keep-alive

TEST(KeepAlive, ByProtocolVersionAndConnectionValues) {
  struct TCase {
    TIdHTTPProtocolVersion Version;
    const char* Headers;
    bool KeepAlive;
    const char* StatusLine = "HTTP/1.1 200 OK";
  };
  const TCase cases[] = {
      {pv1_1, "", true},
      {pv1_1, "Connection: close\r\n", false},
      {pv1_1, "Connection: CLOSE \r\n", false},
      {pv1_1, "Proxy-Connection: Close\r\n", false},
      {pv1_1, "Connection: close, x-other\r\n", true},  // compared whole
      {pv1_1, "Connection: keep-alive\r\n", true},
      {pv1_0, "", false},
      {pv1_0, "Connection: keep-alive\r\n", true},
      {pv1_0, "Connection: Keep-Alive\r\n", true},
      {pv1_0, "Proxy-Connection: keep-alive\r\n", true},
      {pv1_0, "Connection: keep-alive, x-other\r\n", false},
      {pv1_0, "Connection: close\r\n", false},
      // An HTTP/1.0 server closes after the response unless it says
      // keep-alive, whatever the client speaks.
      {pv1_1, "", false, "HTTP/1.0 200 OK"},
      {pv1_1, "Connection: keep-alive\r\n", true, "HTTP/1.0 200 OK"},
      {pv1_0, "Connection: keep-alive\r\n", true, "HTTP/1.0 200 OK"},
  };
  for (const TCase& c : cases) {
    TExchangeSetup setup;
    setup.Version = c.Version;
    const std::string reply = std::string(c.StatusLine) + "\r\n" + c.Headers + "Content-Length: 2\r\n\r\nok";
    const TExchangeResult result = ExchangeOverLoopback({reply}, setup, true);
    EXPECT_EQ(result.Body, "ok");
    EXPECT_EQ(result.KeepAlive, c.KeepAlive)
        << (c.Version == pv1_1 ? "1.1 " : "1.0 ") << c.StatusLine << " " << c.Headers;
  }
}

TEST(KeepAlive, FalseOnceThePeerClosedOrTheDriverRefused) {
  // Read until the close: the connection is gone.
  EXPECT_FALSE(ExchangeOverLoopback({"HTTP/1.1 200 OK\r\n\r\nbody"}).KeepAlive);
  // A counted body followed by the peer's close.
  EXPECT_FALSE(ExchangeInMemory("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 1 << 30).KeepAlive);

  TIdIOHandlerMemory handler;
  handler.StaySilentAtEnd();
  THTTPTestClient client;
  client.SetIOHandler(&handler);
  handler.Open();
  TIdHTTPResponse response(&client);
  EXPECT_TRUE(response.KeepAlive());
  response.SetKeepAlive(false);
  EXPECT_FALSE(response.KeepAlive());
  response.SetResponseText(u"HTTP/1.1 200 OK");
  EXPECT_TRUE(response.KeepAlive()) << "a new status line ends the refusal";
  client.SetIOHandler(nullptr);

  TIdHTTPResponse unbound(nullptr);
  EXPECT_FALSE(unbound.KeepAlive());
}

// ---------------------------------------------------------------- connection reuse

// A peer that answers the first request it reads with AFirst, then writes
// each of AUnasked on its own (a TLS record each), and answers every later
// request with "fine", on any of its connections (plain or TLS).
class TReusePeer {
 public:
  template <typename TConn>
  void Serve(TConn& AConn, const std::string& AFirst, const std::vector<std::string>& AUnasked) {
    while (!AConn.ReadUntil("\r\n\r\n").empty()) {
      if (FAnswered.exchange(true)) {
        AConn.Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfine");
        continue;
      }
      AConn.Send(AFirst);
      for (const std::string& bytes : AUnasked) AConn.Send(bytes);
      FSent.set_value();
    }
  }
  // Returns once both writes of the first answer have left.
  void WaitUntilSent() { FSent.get_future().wait(); }

 private:
  std::atomic<bool> FAnswered{false};
  std::promise<void> FSent;
};

struct TReuseCase {
  const char* Name;
  std::function<void(TIdHTTP&, const String&)> First;
  std::string Reply;
  std::vector<std::string> Unasked;
  int Connections;  // 1: the second operation reused the connection
};

std::vector<TReuseCase> ReuseCases() {
  const auto get = [](TIdHTTP& AHttp, const String& AURL) { AHttp.Get(AURL); };
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  const std::string poison = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nevil";
  // Two writes: a reader that drops one receive's worth (a TLS record)
  // would still find the second one.
  const std::vector<std::string> body = {"hello", poison};
  return {
      {"nothing more: the connection serves again", get, ok, {}, 1},
      {"a body after HEAD", [](TIdHTTP& AHttp, const String& AURL) { AHttp.Head(AURL); },
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", body, 2},
      {"a body after 204", get, "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", body, 2},
      {"a body after 304", [](TIdHTTP& AHttp, const String& AURL) { AHttp.Get(AURL, TIdHTTPIgnoreCodes{304}); },
       "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n", body, 2},
      {"more than the length announced", get, ok, {"!", poison}, 2},
      {"bytes after the last chunk",
       get,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
       {"\r\n", poison},
       2},
      {"more unasked bytes than one receive takes", get, ok, {std::string(40000, 'x') + "\r\n", poison}, 2},
      {"bytes in the write of the response itself", get, ok + poison, {}, 2},
  };
}

// RFC 9112 section 9.3: bytes that arrived before the next request is sent
// cannot be its answer. The second operation finds them, however they came
// (in the input buffer or still in the socket), and connects anew.
TEST(ConnectionReuse, BytesThatCameUnaskedAreNeverTheNextAnswer) {
  for (const TReuseCase& c : ReuseCases()) {
    TReusePeer peer;
    TScriptServer server([&](TServerConn& AConn) { peer.Serve(AConn, c.Reply, c.Unasked); });
    TIdHTTP http;
    const String url = Utf8ToString(LoopbackUrl(server.Port()));
    c.First(http, url);
    peer.WaitUntilSent();
    EXPECT_EQ(StringToUtf8(http.Get(url)), "fine") << c.Name;
    EXPECT_EQ(server.AcceptedCount(), c.Connections) << c.Name;
  }
}

class TlsReading : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FPki = new test::TTestPki(); }
  static void TearDownTestSuite() {
    delete FPki;
    FPki = nullptr;
  }
  // A client that trusts the test authority.
  using TClient = test::TTlsClientOf<TIdHTTP>;
  static test::TTestPki* FPki;
};

test::TTestPki* TlsReading::FPki = nullptr;

// The unasked bytes come in a TLS record of their own, which the client has
// not decrypted when the second operation starts.
TEST_F(TlsReading, BytesThatCameUnaskedAreNeverTheNextAnswer) {
  for (const TReuseCase& c : ReuseCases()) {
    TReusePeer peer;
    test::TTlsServer server(*FPki, [&](test::TTlsConn& AConn) { peer.Serve(AConn, c.Reply, c.Unasked); });
    TClient client(*FPki);
    const String url = Utf8ToString(LoopbackUrl("https", server.Port()));
    c.First(client.Client, url);
    peer.WaitUntilSent();
    EXPECT_EQ(StringToUtf8(client.Client.Get(url)), "fine") << c.Name;
    EXPECT_EQ(server.ServerNames().size(), static_cast<std::size_t>(c.Connections)) << c.Name;
  }
}

// The close notification ends TLS as a FIN ends TCP: inside a counted body
// it is a body cut short, and what arrived is written first.
TEST_F(TlsReading, CloseNotifyInsideACountedBodyIsAnIncompleteBody) {
  test::TTlsServer server(*FPki, [](test::TTlsConn& AConn) {
    AConn.ReadUntil("\r\n\r\n");
    AConn.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(100, 'x'));
    AConn.CloseNotify();
  });
  TClient client(*FPki);
  TMemoryStream body;
  try {
    client.Client.Get(Utf8ToString(LoopbackUrl("https", server.Port())), body);
    ADD_FAILURE() << "nothing raised";
  } catch (const EIdHTTPBodyIncomplete& e) {
    EXPECT_EQ(e.Message(), u"Connection closed after 100 of 1000 body bytes.");
  }
  EXPECT_EQ(body.Size(), 100);
  EXPECT_FALSE(client.Client.Connected());
}

// ---------------------------------------------------------------- waits and time-outs

// A client over a silent in-memory peer, with the IO handlers' clock
// replaced so that waits pass without sleeping.
class SilentPeer : public ::testing::Test {
 protected:
  void Start(const std::string& AReply) {
    handler.SetInput(TIdOctets(AReply.begin(), AReply.end()), 1 << 30);
    handler.StaySilentAtEnd();
    client.SetIOHandler(&handler);
    handler.Open();
  }
  void TearDown() override { client.SetIOHandler(nullptr); }

  TManualClock clock;
  TIdIOHandlerMemory handler;
  THTTPTestClient client;
};

TEST_F(SilentPeer, ReadTimeoutRaisesWithItsText) {
  Start("HTTP/1.1 200 OK\r\nContent-Len");
  client.SetReadTimeout(1000);
  const TExchangeResult result = test::ReadExchange(client);
  EXPECT_EQ(result.Error, "EIdReadTimeout: Read timed out.");
}

TEST_F(SilentPeer, BodiesThatMayBeAbsentWaitTheirTime) {
  struct TCase {
    const char* Reply;  // after "HTTP/1.1 "
    TIdHTTPOptions Options;
    std::vector<int> Waits;
    std::string Body;
    const char* Error = "";
  };
  const TCase cases[] = {
      {"204 No Content\r\nContent-Length: 5\r\n\r\n", {}, {}, ""},
      {"204 No Content\r\nContent-Length: 5\r\n\r\n", kWait, {kHTTPUnexpectedDataWait}, ""},
      {"100 Continue\r\nContent-Length: 5\r\n\r\n", kWait, {kHTTPUnexpectedDataWait}, ""},
      // A redirect that announces nothing may have no body at all.
      {"302 Found\r\n\r\n", {}, {kHTTPRedirectBodyWait}, ""},
      {"302 Found\r\n\r\n", kWait, {kHTTPRedirectBodyWait}, ""},
      // One that announces a body has it read by its framing, without the
      // wait for a body that may not come.
      {"302 Found\r\nContent-Length: 5\r\n\r\nmoved", {}, {}, "moved"},
      {"302 Found\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nmoved\r\n0\r\n\r\n", {}, {}, "moved"},
      // A late body is waited for as long as any read waits.
      {"302 Found\r\nContent-Length: 5\r\n\r\n", {}, {1000}, "", "EIdReadTimeout: Read timed out."},
  };
  for (const TCase& c : cases) {
    Start(std::string("HTTP/1.1 ") + c.Reply);
    client.Options = c.Options;
    client.SetReadTimeout(1000);
    TIdHTTPProtocol protocol(client);
    TMemoryStream body;
    protocol.Response().SetContentStream(&body);
    protocol.Response().SetResponseText(ReadLineChecked(*client.IOHandler()));
    protocol.RetrieveHeaders(255);
    const std::size_t before = handler.Waits().size();
    std::string error;
    try {
      ReadBody(client, protocol.Request(), protocol.Response());
    } catch (const Exception& e) {
      error = StringToUtf8(e.ClassName() + u": " + e.Message());
    }
    std::vector<int> waits;  // the waits that can last, without the polls
    for (std::size_t i = before; i < handler.Waits().size(); ++i) {
      if (handler.Waits()[i] > 0) waits.push_back(handler.Waits()[i]);
    }
    EXPECT_EQ(waits, c.Waits) << c.Reply;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.Memory()), static_cast<std::size_t>(body.Size())), c.Body)
        << c.Reply;
    EXPECT_EQ(error, c.Error) << c.Reply;
    EXPECT_EQ(protocol.Response().KeepAlive(), error.empty()) << c.Reply;
    protocol.Response().SetContentStream(nullptr);
    client.Disconnect();
  }
}

// ---------------------------------------------------------------- events and targets

TEST(ResponseReading, ChunkedBodyReportsItsStatusAndOneReadPhase) {
  TIdIOHandlerMemory handler(TIdOctets{}, 4);
  const std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
  handler.SetInput(TIdOctets(reply.begin(), reply.end()), 4);
  THTTPTestClient client;
  client.SetIOHandler(&handler);
  handler.Open();
  std::vector<String> statuses;
  client.SetOnStatus([&](TIdComponent*, TIdStatus, const String& AText) { statuses.push_back(AText); });
  int begins = 0;
  int ends = 0;
  client.SetOnWorkBegin([&](TIdComponent*, TWorkMode AMode, std::int64_t AMax) {
    EXPECT_EQ(AMode, TWorkMode::wmRead);
    EXPECT_EQ(AMax, 0);
    ++begins;
  });
  client.SetOnWorkEnd([&](TIdComponent*, TWorkMode) { ++ends; });
  const TExchangeResult result = test::ReadExchange(client);
  EXPECT_EQ(result.Body, "abcde");
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), u"Chunk Started"), statuses.end());
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
  client.SetIOHandler(nullptr);
}

// Every byte after the header block counts once as read work, whether it
// was taken out of the input buffer or read where it landed.
TEST(ResponseReading, ChunkedBodyCountsEveryByteOnceAtEveryReceiveSize) {
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string body = "3\r\nabc\r\n4\r\ndefg\r\n5;x\r\nhijkl\r\n1\nZ\n0\r\nT: 1\r\n\r\n";
  for (int k = 1; k <= static_cast<int>(head.size() + body.size()); ++k) {
    TIdIOHandlerMemory handler(TIdOctets{}, k);
    const std::string reply = head + body;
    handler.SetInput(TIdOctets(reply.begin(), reply.end()), k);
    THTTPTestClient client;
    client.SetIOHandler(&handler);
    handler.Open();
    std::int64_t counted = 0;
    client.SetOnWork([&](TIdComponent*, TWorkMode, std::int64_t ACount) { counted = ACount; });
    const TExchangeResult result = test::ReadExchange(client);
    EXPECT_EQ(result.Body, "abcdefghijklZ") << k << " bytes per receive";
    EXPECT_EQ(counted, static_cast<std::int64_t>(body.size())) << k << " bytes per receive";
    client.SetIOHandler(nullptr);
  }
}

// A stream that is not a memory stream.
class TStringStream : public TStream {
 public:
  std::int64_t Read(void* ABuffer, std::int64_t ACount) override {
    const std::int64_t n = std::min<std::int64_t>(ACount, static_cast<std::int64_t>(Data.size()) - FPos);
    if (n <= 0) return 0;
    std::memcpy(ABuffer, Data.data() + FPos, static_cast<std::size_t>(n));
    FPos += n;
    return n;
  }
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override {
    if (FPos > static_cast<std::int64_t>(Data.size())) Data.resize(static_cast<std::size_t>(FPos));
    Data.replace(static_cast<std::size_t>(FPos), static_cast<std::size_t>(ACount), static_cast<const char*>(ABuffer),
                 static_cast<std::size_t>(ACount));
    FPos += ACount;
    return ACount;
  }
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override {
    const std::int64_t base = AOrigin == TSeekOrigin::soBeginning ? 0
                              : AOrigin == TSeekOrigin::soCurrent ? FPos
                                                                  : static_cast<std::int64_t>(Data.size());
    FPos = base + AOffset;
    return FPos;
  }
  void SetSize(std::int64_t ASize) override {
    Data.resize(static_cast<std::size_t>(ASize));
    FPos = std::min(FPos, ASize);
  }
  std::string Data;

 private:
  std::int64_t FPos = 0;
};

// Reads AReply's body into ATarget through a fresh protocol engine.
void ReadInto(THTTPTestClient& AClient, TIdHTTPProtocol& AProtocol, const std::string& AReply, TStream* ATarget,
              TIdIOHandlerMemory& AHandler) {
  AHandler.SetInput(TIdOctets(AReply.begin(), AReply.end()), 16);
  AClient.SetIOHandler(&AHandler);
  AHandler.Open();
  AProtocol.Response().SetContentStream(ATarget);
  AProtocol.Response().SetResponseText(ReadLineChecked(*AClient.IOHandler()));
  AProtocol.RetrieveHeaders(255);
  ReadBody(AClient, AProtocol.Request(), AProtocol.Response());
}

TEST(ResponseReading, HtmlInAnyStreamIsScannedAndCopiedUnchanged) {
  const std::string page = "<html><head><meta charset=\"utf-8\"></head><body>\xC3\xA9</body></html>";
  const std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" +
      page;
  for (bool scan : {true, false}) {
    TIdIOHandlerMemory handler;
    THTTPTestClient client;
    if (!scan) client.Options = {TIdHTTPOption::hoNoParseMetaHTTPEquiv};
    TIdHTTPProtocol protocol(client);
    TStringStream target;
    target.Data = "prefix:";
    target.Seek(0, TSeekOrigin::soEnd);
    ReadInto(client, protocol, reply, &target, handler);
    EXPECT_EQ(target.Data, "prefix:" + page);
    EXPECT_EQ(protocol.Response().ContentStream(), &target) << "the caller's stream is back in its place";
    EXPECT_EQ(protocol.Response().MetaHTTPEquiv().CharSet(), scan ? u"utf-8" : u"");
    client.SetIOHandler(nullptr);
  }

  // A memory stream is scanned where it is.
  TIdIOHandlerMemory handler;
  THTTPTestClient client;
  TIdHTTPProtocol protocol(client);
  TMemoryStream target;
  ReadInto(client, protocol, reply, &target, handler);
  EXPECT_EQ(target.Size(), static_cast<std::int64_t>(page.size()));
  EXPECT_EQ(target.Position(), target.Size());
  EXPECT_EQ(protocol.Response().MetaHTTPEquiv().CharSet(), u"utf-8");
  client.SetIOHandler(nullptr);
}

// Tags the body with the method used, so the test sees which one ran.
class TTaggingDecompressor : public TIdZLibCompressorBase {
 public:
  bool IsReady() const override { return Ready; }
  void DecompressDeflateStream(TStream& AIn, TStream& AOut) override { Tag("deflate:", AIn, AOut); }
  void DecompressGZipStream(TStream& AIn, TStream& AOut) override { Tag("gzip:", AIn, AOut); }
  bool Ready = true;
  bool Fail = false;

 private:
  void Tag(const std::string& ATag, TStream& AIn, TStream& AOut) {
    if (Fail) EIdException::Toss(u"bad data");
    AOut.WriteBuffer(ATag.data(), static_cast<std::int64_t>(ATag.size()));
    AOut.CopyFrom(AIn, -1);
  }
};

TEST(ResponseReading, CompressedBodiesGoThroughTheDecompressor) {
  struct TCase {
    const char* Encoding;
    bool Ready;
    std::string Body;
  };
  const TCase cases[] = {
      {"gzip", true, "gzip:raw"},
      {"GZIP", true, "gzip:raw"},
      {"deflate", true, "deflate:raw"},
      {"gzip, br", true, "raw"},
      {"br", true, "raw"},
      {"gzip", false, "raw"},
      {"x-gzip", true, "gzip:raw"},
      // Stacked codings are undone layer by layer, the last applied first.
      {"gzip, gzip", true, "gzip:gzip:raw"},
      {"gzip, deflate", true, "gzip:deflate:raw"},
      {"deflate\r\nContent-Encoding: identity, x-gzip", true, "deflate:gzip:raw"},
      {"br\r\nContent-Encoding: gzip", true, "raw"},
  };
  for (const TCase& c : cases) {
    for (bool chunked : {false, true}) {
      TTaggingDecompressor decompressor;
      decompressor.Ready = c.Ready;
      TIdIOHandlerMemory handler;
      THTTPTestClient client;
      client.Decompressor = &decompressor;
      TIdHTTPProtocol protocol(client);
      TStringStream target;
      const std::string framing =
          chunked ? "Transfer-Encoding: chunked\r\n\r\n3\r\nraw\r\n0\r\n\r\n" : "Content-Length: 3\r\n\r\nraw";
      ReadInto(client, protocol, std::string("HTTP/1.1 200 OK\r\nContent-Encoding: ") + c.Encoding + "\r\n" + framing,
               &target, handler);
      EXPECT_EQ(target.Data, c.Body) << c.Encoding << (chunked ? " chunked" : "");
      client.SetIOHandler(nullptr);
    }
  }

  // A failing decompressor's error passes; the caller's stream is back.
  TTaggingDecompressor failing;
  failing.Fail = true;
  TIdIOHandlerMemory handler;
  THTTPTestClient client;
  client.Decompressor = &failing;
  TIdHTTPProtocol protocol(client);
  TStringStream target;
  EXPECT_THROW(ReadInto(client, protocol,
                        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n"
                        "Content-Length: 3\r\n\r\nraw",
                        &target, handler),
               EIdException);
  EXPECT_EQ(protocol.Response().ContentStream(), &target);
  EXPECT_EQ(target.Data, "");
  client.SetIOHandler(nullptr);
}

TEST(ResponseReading, WhatArrivedStaysInAnyStreamWhenTheBodyFails) {
  const std::string page = "<html><head><title>cut";
  for (const std::string& framing :
       {"Content-Length: 100\r\n\r\n" + page, "Transfer-Encoding: chunked\r\n\r\n16\r\n" + page + "\r\nzz\r\n"}) {
    TIdIOHandlerMemory handler;
    THTTPTestClient client;
    TIdHTTPProtocol protocol(client);
    TStringStream target;  // read through a memory stream for the HTML scan
    EXPECT_THROW(
        ReadInto(client, protocol, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + framing, &target, handler),
        EIdHTTPMalformedResponse);
    EXPECT_EQ(target.Data, page) << framing;
    EXPECT_FALSE(client.Connected());
    client.SetIOHandler(nullptr);
  }

  // A body that is dropped counts what arrived as well.
  TIdIOHandlerMemory handler;
  THTTPTestClient client;
  TIdHTTPProtocol protocol(client);
  try {
    ReadInto(client, protocol, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", nullptr, handler);
    ADD_FAILURE() << "nothing raised";
  } catch (const EIdHTTPBodyIncomplete& e) {
    EXPECT_EQ(e.Message(), u"Connection closed after 3 of 10 body bytes.");
  }
  client.SetIOHandler(nullptr);
}

TEST(ResponseReading, WithoutAContentStreamTheBodyIsDiscarded) {
  for (const std::string& framing : {std::string("Content-Length: 5\r\n\r\nhelloNEXT"),
                                     std::string("Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\nNEXT")}) {
    TIdIOHandlerMemory handler;
    THTTPTestClient client;
    TIdHTTPProtocol protocol(client);
    ReadInto(client, protocol, "HTTP/1.1 200 OK\r\n" + framing, nullptr, handler);
    EXPECT_EQ(client.IOHandler()->ReadString(4), u"NEXT") << "exactly the body was consumed";
    client.SetIOHandler(nullptr);
  }
}

// A head the caller set by hand (no line of it read here) frames the body
// by its fields, whatever the length of its lines.
TEST(ResponseReading, AHeadSetByHandFramesTheBody) {
  TIdIOHandlerMemory handler;
  THTTPTestClient client;
  TIdHTTPProtocol protocol(client);
  handler.SetInput(TIdOctets{'h', 'e', 'l', 'l', 'o', 'N', 'E', 'X', 'T'}, 16);
  client.SetIOHandler(&handler);
  handler.Open();
  TIdHTTPResponse& response = protocol.Response();
  response.SetResponseText(u"HTTP/1.1 200 OK");
  response.RawHeaders().Add(u"X-Long: " + String(kHTTPMaxLineLengthDefault, u'a'));
  response.RawHeaders().Add(u"Content-Length: 5");
  TMemoryStream body;
  ReadBody(client, protocol.Request(), response, &body);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.Memory()), static_cast<std::size_t>(body.Size())), "hello");
  EXPECT_EQ(client.IOHandler()->ReadString(4), u"NEXT");
  client.SetIOHandler(nullptr);
}

}  // namespace
}  // namespace vextor
