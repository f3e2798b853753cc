#include "app/page_client.h"

#include <exception>

#include "http/client.h"
#include "http/proxy_env.h"
#include "http/redirect.h"
#include "net/tls_io_handler.h"
#include "text/uri.h"
#include "text/utils.h"

namespace vextor {
namespace {

// The program's client: one TIdHTTP, created with no owner so that it starts
// from the client's defaults, and freed with this object. A TLS IO handler,
// when asked for, is assigned to it and freed after it.
class THttpPageClient final : public TPageClient {
 public:
  THttpPageClient() : FHttp(std::make_unique<TIdHTTP>()) {
    FHttp->SetProxyEnvironment(TIdProxyEnvironment::FromProcess());
  }
  void SetHandleRedirects(bool AValue) override { FHttp->SetHandleRedirects(AValue); }
  void UseTLS() override {
    if (FTLS == nullptr) FTLS = std::make_unique<TIdSSLIOHandlerSocketOpenSSL>();
    FHttp->SetIOHandler(FTLS.get());
  }
  String Get(const String& AURL) override { return FHttp->Get(AURL); }
  int ResponseCode() const override { return FHttp->ResponseCode(); }
  String ResponseText() const override { return FHttp->ResponseText(); }
  const TStrings& RawHeaders() const override { return FHttp->Response().RawHeaders(); }
  const TIdHTTPExchange& Exchange() const override { return FHttp->Exchange(); }
  String URL() const override {
    try {
      return FHttp->URL().URI();
    } catch (const std::exception&) {
      // A location that cannot be rebuilt has no URL to show.
      return String();
    }
  }
  void Disconnect() override { FHttp->Disconnect(); }
  String ProxyFor(const String& AURL) override {
    try {
      // The host as the client reaches it (its A-label form), which is
      // what it matches no_proxy against.
      TIdURI uri(AURL);
      PrepareAuthority(uri);
      const bool https = TextEquals(uri.Protocol(), u"https");
      const int port = TrimStrToIntDef(uri.Port(), https ? 443 : 80);
      const TIdProxyChoice proxy = ProxyForRequest(*FHttp->ProxyEnvironment(), uri.Protocol(), uri.Host(), port);
      return proxy.Empty() ? String() : proxy.Text();
    } catch (const std::exception&) {
      return String();
    }
  }

 private:
  // Declared first, so destroyed after the client that uses it.
  std::unique_ptr<TIdSSLIOHandlerSocketOpenSSL> FTLS;
  std::unique_ptr<TIdHTTP> FHttp;
};

}  // namespace

std::unique_ptr<TPageClient> CreatePageClient() { return std::make_unique<THttpPageClient>(); }

}  // namespace vextor
