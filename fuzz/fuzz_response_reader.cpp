// A whole response read the way the HTTP client reads it: status line,
// header blocks (interim responses skipped), and the body, from an
// in-memory peer that closes after the input. The first byte picks how many
// bytes each receive delivers, the request method, the options and a small
// header-line limit; the rest is the peer's reply. Any failure must be an
// exception of the library's tree. Checked: the body never holds more bytes
// than the peer sent, the header lines stay within the limit (headers plus
// trailer) and hold no NUL, the caller's stream is the response's again at
// the end, a counted body read without failure has its length, and a
// malformed response or one with both framings leaves no connection.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize == 0) return 0;
  const std::uint8_t mode = AData[0];
  const int chunks[] = {1 << 30, 1, 2, 3, 7, 16, 64, 4096};
  test::TIdIOHandlerMemory handler(TIdOctets(AData + 1, AData + ASize), chunks[mode & 7]);
  TFuzzClient client;
  if (mode & 0x08) client.Options.Include(TIdHTTPOption::hoWaitForUnexpectedData);
  if (mode & 0x10) client.Version = TIdHTTPProtocolVersion::pv1_0;
  if (mode & 0x20) client.Limit = 8;
  client.SetIOHandler(&handler);
  handler.Open();

  TIdHTTPProtocol protocol(client);
  protocol.Request().SetMethod((mode & 0x40) ? u"HEAD" : u"GET");
  TMemoryStream body;
  protocol.Response().SetContentStream(&body);
  bool failed = false;
  try {
    ReadResponseHead(client, protocol.Response(), client.Limit);
    ReadBody(client, protocol.Request(), protocol.Response());
  } catch (const EIdHTTPMalformedResponse&) {
    // The framing could not be read: nothing of the connection may serve
    // another response.
    if (client.Connected()) std::abort();
    failed = true;
  } catch (const Exception&) {
    // Every failure of a hostile reply is one of ours.
    failed = true;
  }
  const TIdHTTPResponse& response = protocol.Response();
  const bool keepAlive = protocol.Response().KeepAlive();
  if (body.Size() > static_cast<std::int64_t>(ASize)) std::abort();
  if (response.RawHeaders().Count() > 2 * client.Limit) std::abort();
  if (response.ContentStream() != &body) std::abort();
  for (int i = 0; i < response.RawHeaders().Count(); ++i) {
    if (response.RawHeaders()[i].find(u'\0') != String::npos) std::abort();
  }
  if (response.ResponseText().find(u'\0') != String::npos) std::abort();
  // A response read whole by a length is exactly that long.
  if (!failed && response.HasContentLength() && !HasTransferCoding(response) && body.Size() > 0 &&
      body.Size() != response.ContentLength()) {
    std::abort();
  }
  // Both framings at once never leave the connection to another response.
  if (keepAlive && HasTransferCoding(response) && response.RawHeaders().IndexOfName(u"Content-Length") >= 0) {
    std::abort();
  }
  client.SetIOHandler(nullptr);
  return 0;
}
