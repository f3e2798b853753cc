#include "net/io_handler.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "net/io_handler_socket.h"
#include "platform/streams.h"
#include "platform/string_list.h"
#include "tests/support/bytes.h"
#include "tests/support/memory_transport.h"
#include "tests/support/test_server.h"
#include "text/buffer.h"

namespace vextor {
namespace {

using test::TIdIOHandlerMemory;
using test::TManualClock;
using test::TScriptServer;
using test::TServerConn;

// A transport over a plain connected loopback socket that reports receive
// and send failures by value (a negative count), as some transports do. It
// drives the handler's own logic over real bytes.
class TFdIOHandler : public TIdIOHandler {
 public:
  ~TFdIOHandler() override { CloseFd(); }

  void ConnectTo(std::uint16_t APort) {
    Open();
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(FFd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(APort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }

  void Close() override {
    CloseFd();
    TIdIOHandler::Close();
  }

  bool Readable(int AMSec) override {
    if (FFd < 0) throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
    pollfd p{FFd, POLLIN, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, AMSec < 0 ? -1 : AMSec);
    } while (rc < 0 && errno == EINTR);
    if (rc > 0 && FDropWhenReadable) CloseFd();
    return rc > 0;
  }

  // The next wait that finds data loses the socket behind the handler's back.
  void DropTransportWhenReadable() { FDropWhenReadable = true; }

 protected:
  int ReceiveChunk(TIdOctets& VBuffer) override {
    const ssize_t n = ::recv(FFd, VBuffer.data(), VBuffer.size(), 0);
    if (n < 0) FLastErrno = errno;
    return static_cast<int>(n);
  }
  int SendChunk(const TIdOctets& ABuffer, int AOffset, int ALength) override {
    const ssize_t n = ::send(FFd, ABuffer.data() + AOffset, static_cast<std::size_t>(ALength), MSG_NOSIGNAL);
    if (n < 0) FLastErrno = errno;
    return static_cast<int>(n);
  }
  bool HasTransport() override { return FFd >= 0; }
  int FilterIOError(int /*AResult*/) override {
    switch (FLastErrno) {
      case ECONNRESET: return 10054;
      case ECONNABORTED: return 10053;
      case EPIPE: return 10058;
      default: throw EIdSocketError(FLastErrno, WSTranslateSocketErrorMsg(FLastErrno));
    }
  }
  [[noreturn]] void RaiseIOError(int ACode) override { throw EIdSocketError(ACode, WSTranslateSocketErrorMsg(ACode)); }

 private:
  void CloseFd() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }
  int FFd = -1;
  int FLastErrno = 0;
  bool FDropWhenReadable = false;
};

// Handlers connected to a scripted server. A generous read time-out keeps a
// failing test from hanging; tests about time-outs set their own.
std::unique_ptr<TIdIOHandlerStack> Connect(const TScriptServer& AServer) {
  auto handler = std::make_unique<TIdIOHandlerStack>();
  handler->SetHost(u"127.0.0.1");
  handler->SetPort(AServer.Port());
  handler->Open();
  handler->SetReadTimeout(30000);
  return handler;
}

std::unique_ptr<TFdIOHandler> ConnectByValue(const TScriptServer& AServer) {
  auto handler = std::make_unique<TFdIOHandler>();
  handler->ConnectTo(AServer.Port());
  handler->SetReadTimeout(30000);
  return handler;
}

String U(const std::string& AText) { return AsciiToString(AText); }

std::string Bytes(const TIdOctets& ABytes) { return std::string(ABytes.begin(), ABytes.end()); }

// ------------------------------------------------------------------ lines

struct TLineCase {
  const char* Sent;                // the peer sends this, then closes
  const char16_t* Terminator;      // empty: the default LF
  std::vector<std::string> Lines;  // lines read before the close
  std::string Left;                // unterminated bytes left in the buffer
};

const std::vector<TLineCase>& LineCases() {
  static const std::vector<TLineCase> cases = {
      {"abc\r\n", u"", {"abc"}, ""},
      {"abc\n", u"", {"abc"}, ""},
      // A bare CR is an ordinary character; only the LF ends the line.
      {"abc\rdef\n", u"", {"abc\rdef"}, ""},
      {"abc\rdef", u"", {}, "abc\rdef"},
      // Only one CR before the LF is dropped.
      {"a\r\r\n\n", u"", {"a\r", ""}, ""},
      // With CR LF given explicitly, a bare LF does not end the line.
      {"one\ntwo\r\nx", u"\r\n", {"one\ntwo"}, "x"},
      // A terminator of several bytes split over the line is found once whole.
      {"a--b==c==", u"==", {"a--b", "c"}, ""},
  };
  return cases;
}

TEST(IOHandlerReadLn, LineEndings) {
  for (const TLineCase& c : LineCases()) {
    SCOPED_TRACE(c.Sent);
    TScriptServer server([&](TServerConn& AConn) { AConn.Send(c.Sent); });
    auto h = Connect(server);
    for (const std::string& line : c.Lines) EXPECT_EQ(h->ReadLn(c.Terminator), U(line));
    EXPECT_THROW(h->ReadLn(c.Terminator), EIdConnClosedGracefully);
    EXPECT_EQ(h->InputBufferAsString(), U(c.Left));
  }
}

TEST(IOHandlerReadLn, PeerCloseKeepsBufferedBytesReadable) {
  TScriptServer server([](TServerConn& AConn) { AConn.Send("line\nabc"); });
  auto h = Connect(server);
  EXPECT_EQ(h->ReadLn(), u"line");
  EXPECT_THROW(h->ReadLn(), EIdConnClosedGracefully);
  // The partial line stays buffered and keeps the connection "connected".
  EXPECT_EQ(h->InputBuffer()->Size(), 3);
  EXPECT_TRUE(h->Connected());
  EXPECT_FALSE(h->Opened());
  EXPECT_EQ(h->ReadString(2), u"ab");
  EXPECT_EQ(h->ReadChar(), u'c');
  EXPECT_FALSE(h->Connected());
  try {
    h->ReadByte();
    FAIL() << "no exception";
  } catch (const EIdConnClosedGracefully& e) {
    EXPECT_EQ(e.Message(), u"Connection Closed Gracefully.");
  }
}

TEST(IOHandlerReadLn, ResetReportedByValueLeavesBufferedBytes) {
  TScriptServer server([](TServerConn& AConn) {
    AConn.Send("abc");
    AConn.ReadUntil("go\r\n");
    AConn.Reset();
  });
  auto h = ConnectByValue(server);
  EXPECT_EQ(h->ReadString(2), u"ab");
  h->WriteLn(u"go");
  // The reset is treated like a close while a byte is still buffered...
  EXPECT_THROW(h->ReadLn(), EIdConnClosedGracefully);
  EXPECT_TRUE(h->ClosedGracefully());
  EXPECT_EQ(h->ReadString(1), u"c");

  // ...and raised as the socket error when nothing is.
  TScriptServer resetting([](TServerConn& AConn) {
    AConn.ReadUntil("go\r\n");
    AConn.Reset();
  });
  auto h2 = ConnectByValue(resetting);
  h2->WriteLn(u"go");
  try {
    h2->ReadLn();
    FAIL() << "no exception";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 10054);
  }
  // The failure closed the handler; a send now finds it closed.
  EXPECT_FALSE(h2->Opened());
  EXPECT_THROW(h2->WriteLn(u"x"), EIdConnClosedGracefully);
}

// Data is waiting, but the handler is not open, or its transport vanished
// while it waited: each has its own exception.
TEST(IOHandlerReadLn, NotOpenOrTransportGone) {
  TScriptServer server([](TServerConn& AConn) {
    AConn.Send("data\n");
    AConn.WaitForPeerClose();
  });
  {
    auto h = ConnectByValue(server);
    h->TIdIOHandler::Close();  // marks the handler closed; the socket stays
    try {
      h->ReadLn();
      FAIL() << "no exception";
    } catch (const EIdNotConnected& e) {
      EXPECT_EQ(e.Message(), u"Not Connected");
    }
  }
  {
    auto h = ConnectByValue(server);
    h->DropTransportWhenReadable();
    try {
      h->ReadLn();
      FAIL() << "no exception";
    } catch (const EIdClosedSocket& e) {
      EXPECT_EQ(e.Message(), u"Disconnected.");
    }
  }
}

// Sends ACount copies of AByte, in pieces.
void SendRun(TServerConn& AConn, std::size_t ACount, char AByte = 'x') {
  const std::string piece(65536, AByte);
  while (ACount > 0) {
    const std::size_t n = std::min(ACount, piece.size());
    if (!AConn.Send(std::string_view(piece).substr(0, n))) return;
    ACount -= n;
  }
}

TEST(IOHandlerReadLn, MaxLineLength) {
  struct TCase {
    int Length;  // bytes before the LF
    TIdMaxLineAction Action;
    int MaxLineLength;
    bool Raises;
    std::vector<int> Parts;  // lengths of the lines returned
  };
  const TCase cases[] = {
      {16384, TIdMaxLineAction::maException, IdMaxLineLengthDefault, false, {16384}},
      {16385, TIdMaxLineAction::maException, IdMaxLineLengthDefault, true, {}},
      {16385, TIdMaxLineAction::maSplit, IdMaxLineLengthDefault, false, {16384, 1}},
      {40000, TIdMaxLineAction::maSplit, IdMaxLineLengthDefault, false, {16384, 16384, 7232}},
      {100000, TIdMaxLineAction::maException, 0, false, {100000}},
      {100000, TIdMaxLineAction::maException, -5, false, {100000}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Length);
    TScriptServer server([&](TServerConn& AConn) {
      SendRun(AConn, static_cast<std::size_t>(c.Length));
      AConn.Send("\nnext\n");
      AConn.WaitForPeerClose();
    });
    auto h = Connect(server);
    EXPECT_EQ(h->MaxLineLength(), IdMaxLineLengthDefault);
    h->SetMaxLineLength(c.MaxLineLength);
    h->SetMaxLineAction(c.Action);
    if (c.Raises) {
      try {
        h->ReadLn();
        FAIL() << "no exception";
      } catch (const EIdReadLnMaxLineLengthExceeded& e) {
        EXPECT_EQ(e.Message(), u"Max line length exceeded.");
      }
      // Nothing was removed: the line can still be read in parts.
      bool split = false;
      EXPECT_EQ(h->ReadLnSplit(split).size(), 16384u);
      EXPECT_TRUE(split);
      EXPECT_EQ(h->MaxLineAction(), TIdMaxLineAction::maException);
      EXPECT_EQ(h->ReadLnSplit(split), u"x");
      EXPECT_FALSE(split);
    } else {
      for (int part : c.Parts) EXPECT_EQ(h->ReadLn(), String(static_cast<std::size_t>(part), u'x'));
    }
    EXPECT_EQ(h->ReadLn(), u"next");
  }
}

// A line that never ends is refused as soon as the limit is passed, without
// waiting for a terminator that never comes and without buffering it all.
TEST(IOHandlerReadLn, EndlessLineFailsEarly) {
  for (TIdMaxLineAction action : {TIdMaxLineAction::maException, TIdMaxLineAction::maSplit}) {
    TScriptServer server([](TServerConn& AConn) { SendRun(AConn, std::size_t{64} << 20); });
    auto h = Connect(server);
    h->SetMaxLineAction(action);
    if (action == TIdMaxLineAction::maException) {
      EXPECT_THROW(h->ReadLn(), EIdReadLnMaxLineLengthExceeded);
    } else {
      bool split = false;
      EXPECT_EQ(h->ReadLnSplit(split), String(16384, u'x'));
      EXPECT_TRUE(split);
    }
    EXPECT_LE(h->InputBuffer()->Size(), h->MaxLineLength() + h->RecvBufferSize());
    h->Close();
  }
}

// With a terminator of two bytes, a line at the limit whose CR has arrived
// but whose LF has not is not over-long yet.
TEST(IOHandlerReadLn, LimitWaitsForTheRestOfALongTerminator) {
  TScriptServer server([](TServerConn& AConn) {
    SendRun(AConn, 16384);
    AConn.Send("\r");
    AConn.ReadUntil("go\r\n");
    AConn.Send("\n");
  });
  auto h = Connect(server);
  while (h->InputBuffer()->Size() < 16385) {
    EXPECT_EQ(h->ReadLn(u"\r\n", 200), u"");
    EXPECT_TRUE(h->ReadLnTimedout());
  }
  h->WriteLn(u"go");
  EXPECT_EQ(h->ReadLn(u"\r\n").size(), 16384u);
}

TEST(IOHandlerReadLn, TimeOuts) {
  // Silent peer, ReadTimeout set: the read raises.
  {
    TScriptServer server([](TServerConn& AConn) { AConn.WaitForPeerClose(); });
    auto h = Connect(server);
    h->SetReadTimeout(200);
    try {
      h->ReadLn();
      FAIL() << "no exception";
    } catch (const EIdReadTimeout& e) {
      EXPECT_EQ(e.Message(), u"Read timed out.");
    }
    EXPECT_THROW(h->ReadByte(), EIdReadTimeout);
  }
  // An explicit time-out returns empty text and keeps the partial line.
  {
    TScriptServer server([](TServerConn& AConn) {
      AConn.Send("par");
      AConn.ReadUntil("go\r\n");
      AConn.Send("tial\n");
      AConn.WaitForPeerClose();
    });
    auto h = Connect(server);
    EXPECT_EQ(h->ReadLn(u"\n", 200), u"");
    EXPECT_TRUE(h->ReadLnTimedout());
    h->WriteLn(u"go");
    EXPECT_EQ(h->ReadLn(u"\n", 20000), u"partial");
    EXPECT_FALSE(h->ReadLnTimedout());
  }
  // Waiting without limit, so a late line still arrives: ReadTimeout -1 and
  // 0 through the time-out argument -1, and the argument -2 whatever
  // ReadTimeout says. The line comes 300 ms late on the manual clock.
  struct TUnlimited {
    int ReadTimeout;
    int Timeout;
  };
  for (const TUnlimited c : {TUnlimited{-1, -1}, TUnlimited{0, -1}, TUnlimited{100, -2}}) {
    SCOPED_TRACE(c.ReadTimeout);
    TManualClock clock;
    TIdIOHandlerMemory h(test::Bytes("late\n"));
    h.SetReceiveDelay(300);
    h.Open();
    h.SetReadTimeout(c.ReadTimeout);
    EXPECT_EQ(h.ReadLn(u"\n", c.Timeout), u"late");
    EXPECT_FALSE(h.ReadLnTimedout());
    EXPECT_EQ(clock.Now(), 300u);
  }
}

TEST(IOHandlerReadLn, WaitRfcAndCapture) {
  TScriptServer server([](TServerConn& AConn) {
    AConn.Send("\r\n  \r\n  hello \r\n..dot\r\n.\r\nline\r\n..x\r\n.\r\n");
    AConn.WaitForPeerClose();
  });
  auto h = Connect(server);
  EXPECT_EQ(h->ReadLnWait(), u"hello");
  bool end = false;
  EXPECT_EQ(h->ReadLnRFC(end), u".dot");
  EXPECT_FALSE(end);
  h->ReadLnRFC(end);
  EXPECT_TRUE(end);
  TStringList lines;
  int count = 0;
  h->Capture(lines, count);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(lines.Count(), 2);
  EXPECT_EQ(lines[0], u"line");
  EXPECT_EQ(lines[1], u".x");
}

TEST(IOHandlerReadLn, CountedLineList) {
  TScriptServer server([](TServerConn& AConn) {
    AConn.Send(std::string_view("\0\0\0\2one\r\ntwo\nthree\n", 19));
    AConn.WaitForPeerClose();
  });
  auto h = Connect(server);
  TStringList lines;
  h->ReadStrings(lines);
  h->ReadStrings(lines, 1);
  ASSERT_EQ(lines.Count(), 3);
  EXPECT_EQ(lines.Text(), u"one\r\ntwo\r\nthree\r\n");
}

TEST(IOHandlerReadLn, WaitGivesUpAfterEmptyLines) {
  TScriptServer server([](TServerConn& AConn) {
    AConn.Send("\n \n\t\nlate\n");
    AConn.WaitForPeerClose();
  });
  auto h = Connect(server);
  EXPECT_THROW(h->ReadLnWait(3), EIdReadLnWaitMaxAttemptsExceeded);
  EXPECT_EQ(h->ReadLn(), u"late");
}

// ------------------------------------------------------------ split input
// The same input delivered k bytes per receive, for every k, reads the same.

TEST(IOHandlerSplitInput, LineEndingsAtEverySplit) {
  for (const TLineCase& c : LineCases()) {
    const std::string sent = c.Sent;
    for (int k = 1; k <= static_cast<int>(sent.size()); ++k) {
      SCOPED_TRACE(testing::Message() << c.Sent << " split " << k);
      TIdIOHandlerMemory h(test::Bytes(sent), k);
      h.Open();
      for (const std::string& line : c.Lines) EXPECT_EQ(h.ReadLn(c.Terminator), U(line));
      EXPECT_THROW(h.ReadLn(c.Terminator), EIdConnClosedGracefully);
      EXPECT_EQ(h.InputBufferAsString(), U(c.Left));
    }
  }
}

// The line limit depends on how much is buffered, so each split is a new
// path through it: a line of exactly the limit whose CR LF arrives in
// pieces is never over-long, and a longer one always is.
TEST(IOHandlerSplitInput, LineLimitAtEverySplit) {
  struct TCase {
    const char* Sent;
    const char16_t* Terminator;
    TIdMaxLineAction Action;
    std::vector<std::string> Lines;  // empty with maException: the first read raises
  };
  const TCase cases[] = {
      {"abcd\r\nxy\r\n", u"\r\n", TIdMaxLineAction::maException, {"abcd", "xy"}},
      {"abcd\nxy\n", u"\n", TIdMaxLineAction::maException, {"abcd", "xy"}},
      {"abcde\r\n", u"\r\n", TIdMaxLineAction::maException, {}},
      {"abcdefghij\nxy\n", u"\n", TIdMaxLineAction::maSplit, {"abcd", "efgh", "ij", "xy"}},
  };
  for (const TCase& c : cases) {
    const std::string sent = c.Sent;
    for (int k = 1; k <= static_cast<int>(sent.size()); ++k) {
      SCOPED_TRACE(testing::Message() << c.Sent << " split " << k);
      TIdIOHandlerMemory h(test::Bytes(sent), k);
      h.Open();
      h.SetMaxLineLength(4);
      h.SetMaxLineAction(c.Action);
      if (c.Lines.empty()) {
        EXPECT_THROW(h.ReadLn(c.Terminator), EIdReadLnMaxLineLengthExceeded);
        continue;
      }
      for (const std::string& line : c.Lines) EXPECT_EQ(h.ReadLn(c.Terminator), U(line));
    }
  }
}

TEST(IOHandlerSplitInput, OtherReadsAtEverySplit) {
  const std::string sent = std::string("\0\0\0\2one\r\ntwo\n", 13) + "head<sep>tail\x01\x02\x03\x04" + "rest";
  for (int k = 1; k <= static_cast<int>(sent.size()); ++k) {
    SCOPED_TRACE(k);
    TIdIOHandlerMemory h(test::Bytes(sent), k);
    h.Open();
    TStringList lines;
    h.ReadStrings(lines);
    EXPECT_EQ(lines.Text(), u"one\r\ntwo\r\n");
    EXPECT_EQ(h.WaitFor(u"<sep>"), u"head");
    EXPECT_EQ(h.ReadString(4), u"tail");
    EXPECT_EQ(h.ReadLongWord(), 0x01020304u);
    TMemoryStream rest;
    h.ReadStream(rest, -1, true);
    EXPECT_EQ(rest.Size(), 4);
  }
}

// The Nth receive or send fails as the socket layer fails: the error is
// raised with its number, and bytes that arrived before stay readable.
TEST(IOHandlerSplitInput, NthReceiveOrSendFails) {
  {
    TIdIOHandlerMemory h(test::Bytes("ab\ncd\n"), 2);
    h.FailReceive(3, 10054);
    h.Open();
    EXPECT_EQ(h.ReadLn(), u"ab");
    try {
      h.ReadLn();
      FAIL() << "no exception";
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.LastError(), 10054);
    }
    EXPECT_EQ(h.InputBufferAsString(), u"c");
  }
  {
    TIdIOHandlerMemory h;
    h.FailSend(2, 10053);
    h.Open();
    h.WriteLn(u"one");
    try {
      h.WriteLn(u"two");
      FAIL() << "no exception";
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.LastError(), 10053);
    }
    EXPECT_EQ(Bytes(h.Sent()), "one\r\n");
  }
  // A reset found by Connected() is a close, not an error.
  {
    TIdIOHandlerMemory h(test::Bytes("x"));
    h.FailReceive(1, 10054);
    h.Open();
    EXPECT_FALSE(h.Connected());
    EXPECT_FALSE(h.Opened());
  }
}

// ------------------------------------------------------- time-out arithmetic
// A manual clock and a scripted peer: no test here waits for real.

TEST(IOHandlerClock, WaitArgumentFromTimeouts) {
  struct TCase {
    int ReadTimeout;
    int Timeout;  // ReadLn's argument
    int Wait;     // what the transport is asked to wait
  };
  const TCase cases[] = {
      {200, IdTimeoutDefault, 200},
      // ReadTimeout -1 and 0 both mean without limit.
      {IdTimeoutDefault, IdTimeoutDefault, IdTimeoutInfinite},
      {0, IdTimeoutDefault, IdTimeoutInfinite},
      // An explicit argument wins over ReadTimeout.
      {200, IdTimeoutInfinite, IdTimeoutInfinite},
      {200, 500, 500},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ReadTimeout << " " << c.Timeout);
    TManualClock clock;
    TIdIOHandlerMemory h(test::Bytes("line\n"));
    h.Open();
    h.SetReadTimeout(c.ReadTimeout);
    EXPECT_EQ(h.ReadLn(u"\n", c.Timeout), u"line");
    ASSERT_FALSE(h.Waits().empty());
    EXPECT_EQ(h.Waits()[0], c.Wait);
  }
}

TEST(IOHandlerClock, ReadTimeoutRaises) {
  TManualClock clock;
  TIdIOHandlerMemory h;
  h.StaySilentAtEnd();
  h.Open();
  h.SetReadTimeout(200);
  try {
    h.ReadLn();
    FAIL() << "no exception";
  } catch (const EIdReadTimeout& e) {
    EXPECT_EQ(e.Message(), u"Read timed out.");
  }
  EXPECT_EQ(clock.Now(), 200u);
  EXPECT_THROW(h.ReadByte(), EIdReadTimeout);
}

// An explicit ReadLn time-out bounds the whole line, not each wait: every
// wait gets what is left, and a line still unfinished when the time is up
// ends the call even though bytes kept coming.
TEST(IOHandlerClock, ExplicitTimeoutShrinksEachWait) {
  TManualClock clock;
  TIdIOHandlerMemory h(test::Bytes("abcdef\n"), 1);
  h.SetReceiveDelay(300);
  h.Open();
  EXPECT_EQ(h.ReadLn(u"\n", 1000), u"");
  EXPECT_TRUE(h.ReadLnTimedout());
  EXPECT_EQ(h.Waits(), (std::vector<int>{1000, 700, 400, 100}));
  EXPECT_EQ(h.InputBuffer()->Size(), 4);

  // A silent peer: the partial line stays buffered for the next read.
  TIdIOHandlerMemory silent(test::Bytes("par"));
  silent.StaySilentAtEnd();
  silent.Open();
  const std::uint32_t start = clock.Now();
  EXPECT_EQ(silent.ReadLn(u"\n", 250), u"");
  EXPECT_TRUE(silent.ReadLnTimedout());
  EXPECT_EQ(clock.Now() - start, 250u);
  silent.SetInput(test::Bytes("tial\n"), 2);
  EXPECT_EQ(silent.ReadLn(u"\n", 250), u"partial");
  EXPECT_FALSE(silent.ReadLnTimedout());
}

TEST(IOHandlerOtherReads, DataOnSourceWaitForAllData) {
  TScriptServer server([](TServerConn& AConn) {
    AConn.ReadUntil("go\r\n");
    AConn.Send("head<sep>body<sep>more<sep>rest");
    AConn.ReadUntil("go\r\n");
    AConn.Send("all of it");
  });
  auto h = Connect(server);
  EXPECT_FALSE(h->CheckForDataOnSource(0));
  h->WriteLn(u"go");
  EXPECT_TRUE(h->CheckForDataOnSource(20000));
  EXPECT_EQ(h->WaitFor(u"<sep>"), u"head");
  EXPECT_EQ(h->WaitFor(u"<sep>", true, true), u"body<sep>");
  EXPECT_EQ(h->WaitFor(u"<sep>", false, true), u"more<sep>");
  EXPECT_EQ(h->WaitFor(u"rest", false), u"<sep>");
  EXPECT_EQ(h->InputBufferAsString(), u"rest");
  h->WriteLn(u"go");
  EXPECT_EQ(h->AllData(), u"all of it");
  EXPECT_FALSE(h->Connected());
  EXPECT_FALSE(h->CheckForDataOnSource(0));
}

TEST(IOHandlerOtherReads, InputLnEditsAndEchoes) {
  struct TCase {
    const char16_t* Mask;
    std::string Echo;
  };
  for (const TCase& c : {TCase{u"", "ab\b \bc  d\r\n"}, TCase{u"*", "**\b \b****\r\n"}}) {
    std::promise<std::string> echoed;
    TScriptServer server([&](TServerConn& AConn) {
      AConn.Send("ab\bc\td\r\nnext\n");
      echoed.set_value(AConn.ReadUntil("\r\n"));
      AConn.WaitForPeerClose();
    });
    auto h = Connect(server);
    EXPECT_EQ(h->InputLn(c.Mask, true, 4), u"ac  d");
    EXPECT_EQ(h->ReadLn(), u"next");
    EXPECT_EQ(echoed.get_future().get(), c.Echo);
  }
}

// ---------------------------------------------------------------- streams

TEST(IOHandlerReadStream, UntilCloseAndCounted) {
  const std::string payload = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += static_cast<char>('a' + i % 26);
    return s;
  }();
  // Read until the peer closes: ends normally with every byte, each counted
  // as read work.
  {
    TScriptServer server([&](TServerConn& AConn) { AConn.Send(payload); });
    auto h = Connect(server);
    std::int64_t worked = 0;
    h->SetOnWork([&](TIdComponent*, TWorkMode, std::int64_t ACount) { worked = ACount; });
    TMemoryStream stream;
    h->ReadStream(stream, -1, true);
    ASSERT_EQ(stream.Size(), static_cast<std::int64_t>(payload.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), payload.size()), payload);
    EXPECT_EQ(worked, static_cast<std::int64_t>(payload.size()));
  }
  // A counted read cut short: the stream pre-sized for the count ends at
  // what arrived, and the call raises.
  struct TCase {
    std::int64_t Count;
    std::size_t Sent;
  };
  for (const TCase c : {TCase{100, 60}, TCase{100000, 70000}}) {
    SCOPED_TRACE(c.Count);
    TScriptServer server([&](TServerConn& AConn) { AConn.Send(payload.substr(0, c.Sent)); });
    auto h = Connect(server);
    TMemoryStream stream;
    EXPECT_THROW(h->ReadStream(stream, c.Count), EIdConnClosedGracefully);
    ASSERT_EQ(stream.Size(), static_cast<std::int64_t>(c.Sent));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), c.Sent), payload.substr(0, c.Sent));
  }
}

TEST(IOHandlerReadStream, CountPrefixed) {
  struct TCase {
    bool LargeStream;
    std::string Sent;  // then the peer closes
    std::string Expected;
    bool CutShort;
  };
  const TCase cases[] = {
      {false, std::string("\0\0\0\5hellotail\n", 14), "hello", false},
      {true, std::string("\0\0\0\0\0\0\0\5hellotail\n", 18), "hello", false},
      // A count the peer never delivers: 1 TiB announced, 3 bytes sent. The
      // stream takes what arrived and is not sized for the claim.
      {true, std::string("\0\0\1\0\0\0\0\0abc", 11), "abc", true},
      // A negative 32-bit count reads until the close.
      {false,
       std::string("\xff\xff\xff\xff"
                   "rest",
                   8),
       "rest", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Expected);
    TScriptServer server([&](TServerConn& AConn) { AConn.Send(c.Sent); });
    auto h = Connect(server);
    h->SetLargeStream(c.LargeStream);
    TMemoryStream stream;
    if (c.CutShort) {
      EXPECT_THROW(h->ReadStream(stream), EIdConnClosedGracefully);
    } else {
      h->ReadStream(stream);
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size())),
              c.Expected);
    if (c.Expected == "hello") {
      EXPECT_EQ(h->ReadLn(), u"tail");
    }
  }
}

TEST(IOHandlerReadStream, CountBeyondStreamRange) {
  TScriptServer server([](TServerConn& AConn) { AConn.WaitForPeerClose(); });
  auto h = Connect(server);
  TMemoryStream stream;
  stream.Write("0123456789", 10);
  try {
    h->ReadStream(stream, std::numeric_limits<std::int64_t>::max() - 5);
    FAIL() << "no exception";
  } catch (const EIdIOHandlerStreamDataTooLarge& e) {
    EXPECT_EQ(e.Message(), u"Data is too large for stream");
  }
  EXPECT_EQ(stream.Size(), 10);
}

// -------------------------------------------------------------- bytes, values

TEST(IOHandlerValues, NetworkOrderBothWays) {
  const std::string wire(
      "\x01\x02"
      "\xff\xfe"
      "\x01\x02\x03\x04"
      "\xff\xff\xff\xfe"
      "\x01\x02\x03\x04\x05\x06\x07\x08"
      "\x7f",
      21);
  std::string received;
  TScriptServer server([&](TServerConn& AConn) {
    received = AConn.ReadExactly(wire.size());
    AConn.Send(wire);
    AConn.Send(std::string_view("\x02\x01", 2));
    AConn.WaitForPeerClose();
  });
  auto h = Connect(server);
  h->Write(std::uint16_t{0x0102});
  h->Write(std::int16_t{-2});
  h->Write(std::uint32_t{0x01020304});
  h->Write(std::int32_t{-2});
  h->Write(std::int64_t{0x0102030405060708});
  h->Write(std::uint8_t{0x7f});
  EXPECT_EQ(h->ReadWord(), 0x0102);
  EXPECT_EQ(h->ReadSmallInt(), -2);
  EXPECT_EQ(h->ReadLongWord(), 0x01020304u);
  EXPECT_EQ(h->ReadLongInt(), -2);
  EXPECT_EQ(h->ReadInt64(), 0x0102030405060708);
  EXPECT_EQ(h->ReadByte(), 0x7f);
  // Without conversion the bytes are taken in host order.
  EXPECT_EQ(h->ReadWord(false), 0x0102);
  h->Close();
  server.Stop();
  EXPECT_EQ(received, wire);
}

TEST(IOHandlerValues, ReadBytesAndDiscard) {
  TScriptServer server([](TServerConn& AConn) {
    AConn.Send("0123456789abc\n");
    AConn.ReadUntil("more\r\n");
    AConn.Send("tail");
  });
  auto h = Connect(server);
  TIdOctets bytes{'>'};
  h->ReadBytes(bytes, 3);
  EXPECT_EQ(Bytes(bytes), ">012");
  h->ReadBytes(bytes, 2, false);
  EXPECT_EQ(Bytes(bytes), "3412");
  h->Discard(5);
  EXPECT_EQ(h->ReadLn(), u"abc");
  h->WriteLn(u"more");
  // Whatever arrives, once the buffer is empty.
  bytes.clear();
  while (bytes.size() < 4) h->ReadBytes(bytes, -1);
  EXPECT_EQ(Bytes(bytes), "tail");
  h->DiscardAll();
  EXPECT_FALSE(h->Connected());
}

// --------------------------------------------------------------- writing

// Counts direct sends through the write progress events.
struct TWriteLog {
  std::vector<std::int64_t> Totals;
  void Attach(TIdIOHandler& AHandler) {
    AHandler.SetOnWork([this](TIdComponent*, TWorkMode AMode, std::int64_t ACount) {
      if (AMode == TWorkMode::wmWrite) Totals.push_back(ACount);
    });
  }
};

// A write takes every byte of its range, however long: the count of a
// buffer beyond what an int can say is not cut to it (such a write then goes
// out in pieces).
TEST(IOHandlerWrite, CountOfARangeIsNeverCut) {
  struct TCase {
    std::size_t Size;
    int Length;
    int Offset;
    std::size_t Count;
  };
  constexpr std::size_t kHuge = std::size_t{3} << 30;
  const TCase cases[] = {
      {10, -1, 0, 10},
      {10, 4, 3, 4},
      {10, 20, 3, 7},   // cut to the end
      {10, -1, 10, 0},  // offset at or beyond the end, or negative: nothing
      {10, -1, -1, 0},
      {0, -1, 0, 0},
      {kHuge, -1, 0, kHuge},
      {kHuge, -1, 5, kHuge - 5},
      {kHuge, IdMaxInt, 5, static_cast<std::size_t>(IdMaxInt)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Size << " " << c.Length << " " << c.Offset);
    EXPECT_EQ(WriteCount(c.Size, c.Length, c.Offset), c.Count);
  }
}

TEST(IOHandlerWrite, BufferingSendsOnce) {
  std::string received;
  TScriptServer server([&](TServerConn& AConn) {
    received = AConn.ReadExactly(27);
    AConn.Send("ok\n");
    AConn.WaitForPeerClose();
  });
  auto h = Connect(server);
  TWriteLog log;
  log.Attach(*h);
  h->BeginWork(TWorkMode::wmWrite);
  h->WriteBufferOpen();
  EXPECT_TRUE(h->WriteBufferingActive());
  h->Write(u"GET / HTTP/1.1");
  h->WriteLn();
  h->Write(TIdOctets{});
  h->WriteLn(u"Host: a");
  h->WriteLn(u"");
  EXPECT_TRUE(log.Totals.empty());
  h->WriteBufferClose();
  EXPECT_FALSE(h->WriteBufferingActive());
  h->EndWork(TWorkMode::wmWrite);
  // One transport call carried the whole block.
  EXPECT_EQ(log.Totals, std::vector<std::int64_t>{27});
  EXPECT_EQ(h->ReadLn(), u"ok");
  EXPECT_EQ(received, "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
}

// Everything the server receives until the client closes.
struct TReceived {
  std::promise<std::string> Promise;
  std::future<std::string> Future = Promise.get_future();
  TScriptServer::THandler Handler() {
    return [this](TServerConn& AConn) { Promise.set_value(AConn.ReadAll()); };
  }
};

TEST(IOHandlerWrite, ThresholdFlushesFixedPieces) {
  TReceived received;
  TScriptServer server(received.Handler());
  auto h = Connect(server);
  TWriteLog log;
  log.Attach(*h);
  h->BeginWork(TWorkMode::wmWrite);
  h->WriteBufferOpen(10);
  h->Write(u"abcdefg");
  h->Write(u"hijklmnopqrstuvwxy");
  EXPECT_EQ(log.Totals, (std::vector<std::int64_t>{10, 20}));
  h->Write(u"z");
  h->WriteBufferCancel();  // "uvwxyz" is dropped
  h->WriteBufferOpen();
  h->Write(u"1");
  h->WriteBufferFlush();
  h->Write(u"2");
  h->WriteBufferClear();
  h->WriteBufferClose();
  h->EndWork(TWorkMode::wmWrite);
  EXPECT_EQ(log.Totals, (std::vector<std::int64_t>{10, 20, 21}));
  h->Close();
  EXPECT_EQ(received.Future.get(), "abcdefghijklmnopqrst1");
}

TEST(IOHandlerWrite, StreamsListsAndFiles) {
  TReceived received;
  TScriptServer server(received.Handler());
  auto h = Connect(server);
  h->SetSendBufferSize(3);
  TMemoryStream stream;
  stream.Write("0123456789", 10);
  h->Write(stream, 0, true);  // whole stream, rewound, with a 32-bit count
  stream.SetPosition(7);
  h->Write(stream, -1);  // the rest after the position
  stream.SetPosition(2);
  h->Write(stream, 2);                                  // two bytes from the position
  EXPECT_THROW(h->Write(stream, 50), EIdNoDataToRead);  // writes "456789" first
  h->SetLargeStream(true);
  stream.SetPosition(0);
  h->Write(stream, 1, true);
  TStringList lines;
  lines.Add(u"a");
  lines.Add(u".b");
  h->Write(lines, true);
  h->WriteRFCStrings(lines);

  char path[] = "/tmp/vextor-io-handler-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "file!", 5), 5);
  ::close(fd);
  EXPECT_EQ(h->TIdIOHandler::WriteFile(U(path)), 5);
  ::unlink(path);
  try {
    h->TIdIOHandler::WriteFile(U(path));  // the socket handler answers 0 instead
    FAIL() << "no exception";
  } catch (const EIdFileNotFound& e) {
    EXPECT_EQ(e.Message(), u"File \"" + U(path) + u"\" not found");
  }
  h->Close();
  EXPECT_EQ(received.Future.get(), std::string("\0\0\0\x0a"
                                               "0123456789"
                                               "789"
                                               "23"
                                               "456789"
                                               "\0\0\0\0\0\0\0\1"
                                               "0"
                                               "\0\0\0\2"
                                               "a\r\n.b\r\n"
                                               "a\r\n..b\r\n.\r\n"
                                               "file!",
                                               4 + 10 + 3 + 2 + 6 + 8 + 1 + 4 + 7 + 11 + 5));
}

// ----------------------------------------------------------- events, status

TEST(IOHandlerEvents, WorkNestingAndTarget) {
  struct TLog {
    std::vector<std::string> Events;
    void Attach(TIdComponent& AComponent, const std::string& AName) {
      AComponent.SetOnWorkBegin([this, AName](TIdComponent*, TWorkMode AMode, std::int64_t AMax) {
        Events.push_back(AName + (AMode == TWorkMode::wmRead ? " begin r " : " begin w ") + std::to_string(AMax));
      });
      AComponent.SetOnWork([this, AName](TIdComponent*, TWorkMode, std::int64_t ACount) {
        Events.push_back(AName + " work " + std::to_string(ACount));
      });
      AComponent.SetOnWorkEnd([this, AName](TIdComponent*, TWorkMode AMode) {
        Events.push_back(AName + (AMode == TWorkMode::wmRead ? " end r" : " end w"));
      });
    }
  } log;
  TScriptServer server([](TServerConn& AConn) {
    AConn.Send("0123456789");
    AConn.WaitForPeerClose();
  });
  auto h = Connect(server);
  log.Attach(*h, "h");
  h->DoWork(TWorkMode::wmRead, 5);  // outside any begin/end: not reported
  h->BeginWork(TWorkMode::wmRead, 10);
  h->BeginWork(TWorkMode::wmRead, 99);
  TIdOctets bytes;
  h->ReadBytes(bytes, 4);
  h->EndWork(TWorkMode::wmRead);
  h->ReadBytes(bytes, 2);
  h->EndWork(TWorkMode::wmRead);
  h->EndWork(TWorkMode::wmRead);  // unmatched: nothing
  EXPECT_EQ(log.Events, (std::vector<std::string>{"h begin r 10", "h work 4", "h work 6", "h end r"}));

  // With a work target, the target reports the handler's work.
  log.Events.clear();
  {
    TIdComponent target;
    log.Attach(target, "t");
    h->SetWorkTarget(&target);
    h->Discard(3);
    EXPECT_EQ(log.Events, (std::vector<std::string>{"t begin r 3", "t work 3", "t end r"}));
  }
  // The target's destruction cleared the reference.
  EXPECT_EQ(h->WorkTarget(), nullptr);
  log.Events.clear();
  h->Discard(1);
  EXPECT_EQ(log.Events, (std::vector<std::string>{"h begin r 1", "h work 1", "h end r"}));
}

TEST(IOHandlerEvents, StatusTexts) {
  TIdComponent component;
  component.ReportStatus(TIdStatus::hsConnected);  // no handler: nothing happens
  std::vector<String> texts;
  component.SetOnStatus([&](TIdComponent* ASender, TIdStatus, const String& AText) {
    EXPECT_EQ(ASender, &component);
    texts.push_back(AText);
  });
  component.ReportStatus(TIdStatus::hsResolving);
  component.ReportStatus(TIdStatus::hsResolving, {u"example.test"});
  component.ReportStatus(TIdStatus::hsConnecting, {u"127.0.0.1"});
  component.ReportStatus(TIdStatus::hsConnected, {u"ignored"});
  component.ReportStatus(TIdStatus::hsDisconnecting);
  component.ReportStatus(TIdStatus::hsDisconnected);
  component.ReportStatus(TIdStatus::hsStatusText, {u"free text"});
  component.ReportStatus(TIdStatus::ftpAborted);
  EXPECT_EQ(texts, (std::vector<String>{u"Resolving hostname .", u"Resolving hostname example.test.",
                                        u"Connecting to 127.0.0.1.", u"Connected.", u"Disconnecting.", u"Disconnected.",
                                        u"free text", u""}));
}

TEST(IOHandlerEvents, InterceptSeesAndChangesBytes) {
  std::string received;
  TScriptServer server([&](TServerConn& AConn) {
    received = AConn.ReadExactly(4);
    AConn.Send("ok\n");
    AConn.WaitForPeerClose();
  });
  auto h = Connect(server);
  std::vector<std::string> calls;
  {
    TIdConnectionIntercept outer;
    TIdConnectionIntercept inner;
    outer.SetIntercept(&inner);
    EXPECT_THROW(inner.SetIntercept(&outer), EIdInterceptCircularLink);
    outer.SetOnSend([&](TIdConnectionIntercept*, TIdOctets& ABuffer) {
      calls.push_back("outer send");
      ABuffer.insert(ABuffer.begin(), '<');
    });
    inner.SetOnSend([&](TIdConnectionIntercept*, TIdOctets& ABuffer) {
      calls.push_back("inner send");
      ABuffer.push_back('>');
    });
    inner.SetOnReceive([&](TIdConnectionIntercept*, TIdOctets& ABuffer) {
      calls.push_back("inner receive");
      for (auto& b : ABuffer) b = static_cast<std::uint8_t>(std::toupper(b));
    });
    outer.SetOnReceive([&](TIdConnectionIntercept*, TIdOctets&) { calls.push_back("outer receive"); });
    outer.SetOnDisconnect([&](TIdConnectionIntercept*) { calls.push_back("outer disconnect"); });
    inner.SetOnDisconnect([&](TIdConnectionIntercept*) { calls.push_back("inner disconnect"); });
    h->SetIntercept(&outer);
    h->Write(u"ab");
    EXPECT_EQ(h->ReadLn(), u"OK");
    h->Close();
  }
  EXPECT_EQ(h->Intercept(), nullptr);
  EXPECT_EQ(received, "<ab>");
  EXPECT_EQ(calls, (std::vector<std::string>{"outer send", "inner send", "inner receive", "outer receive",
                                             "inner disconnect", "outer disconnect"}));
}

}  // namespace
}  // namespace vextor
