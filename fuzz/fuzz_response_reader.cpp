// A whole response read the way the HTTP client reads it: status line,
// header blocks (interim 100 responses skipped), and the body, from an
// in-memory peer that closes after the input. The first byte picks how many
// bytes each receive delivers, the request method, the options and a small
// header-line limit; the rest is the peer's reply. Any failure must be an
// exception of the library's tree. Checked: the body never holds more bytes
// than the peer sent, the header lines stay within the limit (headers plus
// trailer), and the caller's stream is the response's again at the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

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
  int blocks = 0;
  try {
    do {
      protocol.Response().SetResponseText(ReadLineChecked(handler));
      protocol.RetrieveHeaders(client.Limit);
      ++blocks;
    } while (protocol.Response().ResponseCode() == 100);
    ReadBody(client, protocol.Request(), protocol.Response());
  } catch (const Exception&) {
    // Every failure of a hostile reply is one of ours.
  }
  protocol.Response().KeepAlive();
  if (body.Size() > static_cast<std::int64_t>(ASize)) std::abort();
  if (protocol.Response().RawHeaders().Count() > 2 * client.Limit) std::abort();
  if (protocol.Response().ContentStream() != &body) std::abort();
  (void)blocks;
  client.SetIOHandler(nullptr);
  return 0;
}
