// The HTTP client as the page report sees it: the few client features one
// report uses, behind one interface, so that the report can be driven by any
// client (the real one in the program, a scripted one in tests).
#pragma once

#include <functional>
#include <memory>

#include "http/exchange_record.h"
#include "platform/string_list.h"
#include "platform/utf16_string.h"

namespace vextor {

// One client for one command: created fresh, used for exactly one Get, read
// for the report, disconnected and freed.
class TPageClient {
 public:
  TPageClient() = default;
  virtual ~TPageClient() = default;
  TPageClient(const TPageClient&) = delete;
  TPageClient& operator=(const TPageClient&) = delete;

  // Whether Get follows redirects to the final document.
  virtual void SetHandleRedirects(bool AValue) = 0;
  // Gives the client a TLS IO handler with the library's safe defaults
  // (TLS 1.2 or later, OpenSSL's default trusted authorities, which
  // SSL_CERT_FILE and SSL_CERT_DIR change, the host name checked, SNI), so
  // that "https" URLs work; "http" ones stay plain. Called before Get.
  virtual void UseTLS() = 0;
  // Fetches AURL and returns the body decoded as text. Throws whatever the
  // client raises (an Exception descendant) when the fetch fails.
  virtual String Get(const String& AURL) = 0;
  // Status code of the last response read; -1 when no status line was read.
  virtual int ResponseCode() const = 0;
  // The last status line as received, without its line end; empty when none.
  virtual String ResponseText() const = 0;
  // Header lines of the last response in the order received. The reference
  // stays valid until the client is disconnected or freed.
  virtual const TStrings& RawHeaders() const = 0;
  // The record of the last Get (see http/exchange_record.h); valid until the
  // client is freed.
  virtual const TIdHTTPExchange& Exchange() const = 0;
  // The location the last Get ended at, after any redirects, as a URL.
  virtual String URL() const = 0;
  // Closes the connection.
  virtual void Disconnect() = 0;
  // The proxy that Get sends AURL through, without its credentials
  // ("http://host:port"), or empty when it goes direct (or when the proxy
  // named is unusable: Get raises that).
  virtual String ProxyFor(const String& AURL) {
    (void)AURL;
    return String();
  }
};

// Makes a fresh client with the client's defaults; the caller owns it.
using TPageClientFactory = std::function<std::unique_ptr<TPageClient>()>;

// The program's own client: a fresh TIdHTTP with no owner, freed with the
// returned object, that takes its proxies from the process environment
// (http_proxy, https_proxy, all_proxy, no_proxy; see http/proxy_env.h). Get raises what TIdHTTP::Get raises (see
// http/client.h).
std::unique_ptr<TPageClient> CreatePageClient();

}  // namespace vextor
