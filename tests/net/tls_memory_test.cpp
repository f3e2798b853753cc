// The TLS handler's reads over an in-memory TLS server: split at every
// receive size, with the Nth receive or send failing, and time-outs on the
// manual clock. No test here waits for real.
#include "tests/support/tls_memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors/exceptions.h"
#include "net/stack_usage.h"
#include "net/tcp_client.h"
#include "platform/streams.h"
#include "tests/support/memory_transport.h"

namespace vextor {
namespace {

using test::TManualClock;
using test::TTestPki;
using test::TTlsMemoryHandler;
using test::TTlsMemoryPeer;

// Lines, a counted body (read by the direct receive into a memory stream),
// then the rest up to the close.
std::string Reply(std::size_t ABodySize) {
  std::string body(ABodySize, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  return "first line\r\nsecond\n\r\n" + body + "tail";
}

// The certificates, made once for the whole file.
const TTestPki& Pki() {
  static const TTestPki pki;
  return pki;
}

// A connected client over APeer; the handler outlives the client.
struct TMemoryClient {
  TTlsMemoryHandler Handler;
  TIdTCPClient Client;

  TMemoryClient(const TTestPki& APki, TTlsMemoryPeer& APeer, int AChunk) : Handler(APeer, AChunk) {
    Handler.SSLOptions().SetRootCertFile(Utf8ToString(APki.CAFile()));
    Client.SetIOHandler(&Handler);
  }
  void Connect() { Client.Connect(u"localhost", 443); }
};

// Connects, sends a request and reads a Reply(ABodySize); what was read so
// far goes to VRead, the lines ended by "|".
void ReadReply(TMemoryClient& AClient, std::size_t ABodySize, std::string& VRead) {
  AClient.Connect();
  AClient.Handler.WriteLn(u"GET");
  for (int i = 0; i < 3; ++i) VRead += StringToUtf8(AClient.Handler.ReadLn()) + "|";
  TMemoryStream body;
  AClient.Handler.ReadStream(body, static_cast<std::int64_t>(ABodySize));
  VRead.append(reinterpret_cast<const char*>(body.Memory()), static_cast<std::size_t>(body.Size()));
  TMemoryStream rest;
  AClient.Handler.ReadStream(rest, -1, true);
  VRead.append(reinterpret_cast<const char*>(rest.Memory()), static_cast<std::size_t>(rest.Size()));
}

// Reply(ABodySize) as ReadReply reads it.
std::string Expected(std::size_t ABodySize) {
  std::string reply = Reply(ABodySize);
  reply.replace(0, std::string("first line\r\nsecond\n\r\n").size(), "first line|second||");
  return reply;
}

// A short reply at every receive size up to kEverySize splits the record
// headers at every place and the handshake messages at many; larger primes
// cut the records at unaligned places; a body of two records is cut just
// before, at and after the end of the first, and taken at once. (Each case
// is a full handshake, and a client context reads the system's trusted
// certificates, so the sizes are chosen rather than all.)
constexpr int kEverySize = 40;
constexpr std::size_t kShortBody = 40;
constexpr std::size_t kTwoRecordBody = 20000;

TEST(TlsInMemory, ReadsAtEveryReceiveSize) {
  const TIdStackUsage stack;
  struct TCase {
    std::size_t BodySize;
    std::vector<int> Sizes;
  };
  std::vector<int> every;
  for (int k = 1; k <= kEverySize; ++k) every.push_back(k);
  for (const int k : {53, 97, 211, 509, 1021, 2039, 4093}) every.push_back(k);
  const TCase cases[] = {
      {kShortBody, every},
      {kTwoRecordBody, {1000, 4096, 16383, 16384, 16389, 16406, 16422, 1 << 30}},
  };
  for (const TCase& c : cases) {
    for (const int k : c.Sizes) {
      SCOPED_TRACE(testing::Message() << "body " << c.BodySize << " split " << k);
      TTlsMemoryPeer peer(Pki(), Reply(c.BodySize));
      TMemoryClient client(Pki(), peer, k);
      std::string read;
      ReadReply(client, c.BodySize, read);
      ASSERT_EQ(read, Expected(c.BodySize));
      EXPECT_EQ(peer.Received(), "GET\r\n");
    }
  }
}

// The Nth receive or send fails as the socket layer fails, at every N of an
// exchange, as for the plain handler: the connect or the read raises the
// socket error (or, when bytes that came before it are buffered, those are
// read first and then the close), nothing read is lost or changed, and the
// handler ends up closed.
TEST(TlsInMemory, NthReceiveOrSendFails) {
  const TIdStackUsage stack;
  constexpr int kChunk = 512;
  constexpr int kRecord = 700;
  constexpr std::size_t kBody = 3000;
  int receives = 0;
  int sends = 0;
  {
    TTlsMemoryPeer peer(Pki(), Reply(kBody));
    peer.SetRecordSize(kRecord);
    TMemoryClient client(Pki(), peer, kChunk);
    std::string read;
    ReadReply(client, kBody, read);
    ASSERT_EQ(read, Expected(kBody));
    receives = client.Handler.Receives();
    sends = client.Handler.Sends();
  }
  struct TCase {
    bool Send;
    int Error;
    int Count;
  };
  int partial = 0;
  for (const TCase c : {TCase{false, 10054, receives}, TCase{true, 10053, sends}}) {
    for (int n = 1; n <= c.Count; ++n) {
      SCOPED_TRACE(testing::Message() << (c.Send ? "send " : "receive ") << n);
      TTlsMemoryPeer peer(Pki(), Reply(kBody));
      peer.SetRecordSize(kRecord);
      TMemoryClient client(Pki(), peer, kChunk);
      if (c.Send) {
        client.Handler.FailSend(n, c.Error);
      } else {
        client.Handler.FailReceive(n, c.Error);
      }
      std::string read;
      std::string outcome = "ok";
      try {
        ReadReply(client, kBody, read);
      } catch (const EIdException& e) {
        outcome = StringToUtf8(e.ClassName()) + ": " + StringToUtf8(e.Message());
      }
      if (outcome == "ok") {
        EXPECT_EQ(read, Expected(kBody));
      } else {
        // The error itself, or, when bytes that came before it were still
        // buffered, the close that the read after them finds.
        const std::string error = "EIdSocketError: Socket Error # " + std::to_string(c.Error);
        EXPECT_TRUE(outcome.rfind(error, 0) == 0 || outcome.rfind("EIdConnClosedGracefully", 0) == 0) << outcome;
        EXPECT_EQ(Expected(kBody).substr(0, read.size()), read);
        if (!read.empty()) ++partial;
      }
      EXPECT_FALSE(client.Handler.Connected());
    }
  }
  // Some failures came after lines had arrived, and those lines were kept.
  EXPECT_GT(partial, 0);
}

// The read time-out bounds each wait of the handshake (the handler's own
// limit when ReadTimeout sets none) and each wait inside a record, on the
// manual clock.
TEST(TlsInMemory, ReadTimeoutBoundsTheHandshakeAndPartialRecords) {
  const TIdStackUsage stack;
  struct TCase {
    const char* Name;
    bool Mute;  // else: a record header without its body after the handshake
    int ReadTimeout;
    int Waited;
  };
  const TCase cases[] = {
      {"silent peer", true, 200, 200},
      {"silent peer, no read time-out", true, 0, TIdSSLIOHandlerSocketOpenSSL::kHandshakeTimeoutDefault},
      {"part of a record", false, 200, 200},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TManualClock clock;
    TTlsMemoryPeer peer(Pki(), "");
    if (c.Mute) {
      peer.SetMute();
    } else {
      peer.StallAfterReply(std::string("\x17\x03\x03\x00\x40", 5));
    }
    TMemoryClient client(Pki(), peer, 1 << 30);
    client.Client.SetReadTimeout(c.ReadTimeout);
    if (c.Mute) {
      EXPECT_THROW(client.Connect(), EIdReadTimeout);
      EXPECT_FALSE(client.Handler.Opened());
    } else {
      client.Connect();
      const std::uint32_t start = clock.Now();
      client.Handler.WriteLn(u"ping");
      EXPECT_THROW(client.Handler.ReadLn(), EIdReadTimeout);
      EXPECT_EQ(clock.Now() - start, static_cast<std::uint32_t>(c.Waited));
      continue;
    }
    EXPECT_EQ(clock.Now(), static_cast<std::uint32_t>(c.Waited));
  }
}

}  // namespace
}  // namespace vextor
