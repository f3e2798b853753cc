#include "app/page_client.h"

#include "errors/exceptions.h"
#include "errors/messages.h"

namespace vextor {
namespace {

// Stands in for the HTTP client until it is built: every fetch fails with a
// clear error and leaves the state of a client that never read a response.
class TUnavailablePageClient final : public TPageClient {
 public:
  void SetHandleRedirects(bool) override {}
  String Get(const String&) override { EIdException::Toss(RSHTTPClientUnavailable); }
  int ResponseCode() const override { return -1; }
  String ResponseText() const override { return {}; }
  const TStrings& RawHeaders() const override { return FRawHeaders; }
  void Disconnect() override {}

 private:
  TStringList FRawHeaders;
};

}  // namespace

std::unique_ptr<TPageClient> CreatePageClient() { return std::make_unique<TUnavailablePageClient>(); }

}  // namespace vextor
