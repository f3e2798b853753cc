// A whole response read the way the HTTP client reads it: status line,
// header blocks (interim responses skipped), and the body, from an
// in-memory peer that closes after the input. The first byte picks how many
// bytes each receive delivers, the request method, the options and a small
// header-line limit; the rest is the peer's reply. Any failure must be an
// exception of the library's tree. Checked: the body never holds more bytes
// than the peer sent, the header lines stay within the limit (headers plus
// trailer) and hold no NUL, the caller's stream is the response's again at
// the end, a counted body read without failure has its length, a malformed
// response or one with both framings leaves no connection, and the reply
// read in pieces of the chosen size gives what it gives read whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "errors/exceptions.h"
#include "http/protocol.h"
#include "http/response_reader.h"
#include "net/tcp_client.h"
#include "platform/exception.h"
#include "platform/streams.h"
#include "tests/support/memory_transport.h"

namespace {

using namespace vextor;

class TFuzzClient : public TIdTCPClient, public TIdHTTPClientLink {
 public:
  TIdTCPConnection& Connection() override { return *this; }
  TIdHTTPProtocolVersion ProtocolVersion() const override { return Version; }
  TIdHTTPOptions HTTPOptions() const override { return Options; }
  TIdZLibCompressorBase* Compressor() const override { return nullptr; }
  int MaxHeaderLines() const override { return Limit; }

  TIdHTTPProtocolVersion Version = TIdHTTPProtocolVersion::pv1_1;
  TIdHTTPOptions Options;
  int Limit = 255;
};

// What one read of the reply left.
struct TOutcome {
  int Code = -1;
  String StatusLine;
  std::vector<String> Headers;
  std::string Body;
  std::string Error;
  bool KeepAlive = false;
  bool operator==(const TOutcome&) const = default;
};

TOutcome Read(const std::uint8_t* AData, std::size_t ASize, int AChunk, std::uint8_t AMode) {
  test::TIdIOHandlerMemory handler(TIdOctets(AData, AData + ASize), AChunk);
  TFuzzClient client;
  if (AMode & 0x08) client.Options.Include(TIdHTTPOption::hoWaitForUnexpectedData);
  if (AMode & 0x10) client.Version = TIdHTTPProtocolVersion::pv1_0;
  if (AMode & 0x20) client.Limit = 8;
  client.SetIOHandler(&handler);
  handler.Open();

  TIdHTTPProtocol protocol(client);
  protocol.Request().SetMethod((AMode & 0x40) ? u"HEAD" : u"GET");
  TMemoryStream body;
  protocol.Response().SetContentStream(&body);
  TOutcome outcome;
  bool failed = false;
  try {
    ReadResponseHead(client, protocol.Response(), client.Limit);
    ReadBody(client, protocol.Request(), protocol.Response());
  } catch (const EIdHTTPMalformedResponse& e) {
    // The framing could not be read: nothing of the connection may serve
    // another response.
    if (client.Connected()) std::abort();
    failed = true;
    outcome.Error = StringToUtf8(e.ClassName() + u": " + e.Message());
  } catch (const Exception& e) {
    // Every failure of a hostile reply is one of ours.
    failed = true;
    outcome.Error = StringToUtf8(e.ClassName() + u": " + e.Message());
  }
  const TIdHTTPResponse& response = protocol.Response();
  const bool keepAlive = protocol.Response().KeepAlive();
  if (body.Size() > static_cast<std::int64_t>(ASize)) std::abort();
  if (response.RawHeaders().Count() > 2 * client.Limit) std::abort();
  if (response.ContentStream() != &body) std::abort();
  // No NUL and no bare CR reaches a header line or the status line.
  for (int i = 0; i < response.RawHeaders().Count(); ++i) {
    if (response.RawHeaders()[i].find_first_of(StringView(u"\0\r", 2)) != String::npos) std::abort();
  }
  if (response.ResponseText().find_first_of(StringView(u"\0\r", 2)) != String::npos) std::abort();
  // A response read whole by a length is exactly that long.
  if (!failed && response.HasContentLength() && !HasTransferCoding(response) && body.Size() > 0 &&
      body.Size() != response.ContentLength()) {
    std::abort();
  }
  // Both framings at once never leave the connection to another response.
  if (keepAlive && HasTransferCoding(response) && response.RawHeaders().IndexOfName(u"Content-Length") >= 0) {
    std::abort();
  }
  outcome.Code = response.ResponseCode();
  outcome.StatusLine = response.ResponseText();
  for (int i = 0; i < response.RawHeaders().Count(); ++i) outcome.Headers.push_back(response.RawHeaders()[i]);
  outcome.Body.assign(reinterpret_cast<const char*>(body.Memory()), static_cast<std::size_t>(body.Size()));
  outcome.KeepAlive = keepAlive;
  client.SetIOHandler(nullptr);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize == 0) return 0;
  const std::uint8_t mode = AData[0];
  const int chunks[] = {1 << 30, 1, 2, 3, 7, 16, 64, 4096};
  const TOutcome whole = Read(AData + 1, ASize - 1, chunks[0], mode);
  // However the bytes are split between receives, the reply reads the same.
  if ((mode & 7) != 0 && !(Read(AData + 1, ASize - 1, chunks[mode & 7], mode) == whole)) std::abort();
  return 0;
}
