// A client over a TLS IO handler, for tests against the TLS test servers.
#pragma once

#include <string>

#include "net/tls_io_handler.h"
#include "platform/utf16_string.h"
#include "tests/support/tls_server.h"

namespace vextor::test {

// A TClient (a TIdTCPClient or a TIdHTTP) whose IO handler is a TLS handler
// with the library's defaults, trusting the authority in ACAFile when one is
// named (else the system's). The handler is declared first, so it outlives
// the client that uses it.
template <typename TClient>
struct TTlsClientOf {
  explicit TTlsClientOf(const std::string& ACAFile = {}) {
    if (!ACAFile.empty()) Handler.SSLOptions().SetRootCertFile(Utf8ToString(ACAFile));
    Client.SetIOHandler(&Handler);
  }
  explicit TTlsClientOf(const TTestPki& ATrust) : TTlsClientOf(ATrust.CAFile()) {}
  // ATrust may be null: the system's authorities.
  explicit TTlsClientOf(const TTestPki* ATrust) : TTlsClientOf(ATrust != nullptr ? ATrust->CAFile() : std::string()) {}

  TIdSSLIOHandlerSocketOpenSSL Handler;
  TClient Client;
};

}  // namespace vextor::test
