// Reading one response the way the HTTP client will: a TCP client that
// answers the response reader's questions about its settings, and the steps
// status line, header block and body, over loopback or in memory.
#pragma once

#include <string>
#include <vector>

#include "http/protocol.h"
#include "net/tcp_client.h"
#include "platform/streams.h"

namespace vextor::test {

// A TCP client with the settings the response reader asks the HTTP client
// for; they are plain fields here.
class THTTPTestClient : public TIdTCPClient, public TIdHTTPClientLink {
 public:
  TIdTCPConnection& Connection() override { return *this; }
  TIdHTTPProtocolVersion ProtocolVersion() const override { return Version; }
  TIdHTTPOptions HTTPOptions() const override { return Options; }
  TIdZLibCompressorBase* Compressor() const override { return Decompressor; }
  int MaxHeaderLines() const override { return HeaderLimit; }

  TIdHTTPProtocolVersion Version = TIdHTTPProtocolVersion::pv1_1;
  TIdHTTPOptions Options;
  TIdZLibCompressorBase* Decompressor = nullptr;
  int HeaderLimit = 255;
};

struct TExchangeSetup {
  String Method = u"GET";
  TIdHTTPProtocolVersion Version = TIdHTTPProtocolVersion::pv1_1;
  TIdHTTPOptions Options;
  int HeaderLimit = 255;
};

// What one exchange left in the response.
struct TExchangeResult {
  int Code = -1;
  String StatusLine;
  TIdHTTPProtocolVersion Version = TIdHTTPProtocolVersion::pv1_0;
  std::vector<String> Headers;
  std::string Body;
  bool KeepAlive = false;
  // "ClassName: message" of the exception that ended the exchange, or empty.
  std::string Error;

  bool operator==(const TExchangeResult&) const = default;
};

std::ostream& operator<<(std::ostream& AOut, const TExchangeResult& AResult);

// Reads the status line, the header blocks (skipping interim responses)
// and the body from AClient's connection into a memory stream.
TExchangeResult ReadExchange(THTTPTestClient& AClient, const String& AMethod = u"GET");

// A loopback server reads the request and sends each piece with its own
// write, then closes (or, with AStayOpen, waits for the client to close).
TExchangeResult ExchangeOverLoopback(const std::vector<std::string>& APieces, const TExchangeSetup& ASetup = {},
                                     bool AStayOpen = false);

// The reply delivered in memory AChunk bytes per receive, then a close.
TExchangeResult ExchangeInMemory(const std::string& AReply, int AChunk, const TExchangeSetup& ASetup = {});

}  // namespace vextor::test
