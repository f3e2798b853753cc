// The TLS handler against "openssl s_server -www", whose status page says
// whether the connection's session was new or resumed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "http/client.h"
#include "tests/interop/server_process.h"
#include "tests/support/text.h"
#include "tests/support/tls_client.h"
#include "tests/support/tls_server.h"

namespace vextor {
namespace {

using test::Utf8;

constexpr char kOpenSSL[] = "/usr/bin/openssl";

// Each request goes on a new connection (s_server answers HTTP/1.0 and
// closes); the second and third resume the session the server gave before.
TEST(OpenSSLServer, NewConnectionsResumeTheSession) {
  if (!test::ProgramExists(kOpenSSL)) GTEST_SKIP() << "no " << kOpenSSL;
  const test::TTestPki pki;
  for (const char* version : {"-tls1_3", "-tls1_2"}) {
    SCOPED_TRACE(version);
    const std::uint16_t port = test::FreeLoopbackPort();
    const test::TTempDir dir;
    const test::TServerProcess server(
        {kOpenSSL, "s_server", "-www", version, "-accept", "127.0.0.1:" + std::to_string(port), "-cert", pki.CertFile(),
         "-key", pki.KeyFile()},
        {port});
    test::TTlsClientOf<TIdHTTP> client(pki);
    const String url = Utf8ToString("https://localhost:" + std::to_string(port) + "/");
    const std::string protocol = std::string(version) == "-tls1_3" ? "TLSv1.3" : "TLSv1.2";
    for (const char* expected : {"New, ", "Reused, ", "Reused, "}) {
      const std::string page = Utf8(client.Client.Get(url));
      EXPECT_NE(page.find(expected + protocol), std::string::npos) << page.substr(0, 400);
    }
  }
}

}  // namespace
}  // namespace vextor
