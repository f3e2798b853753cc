// COUNT GETs of one URL with one client, the bodies dropped, as
// `curl -s -o /dev/null URL URL ...` fetches them. Used by
// bench/new_tls_connections_vs_curl.sh, which times it beside curl against a
// server that closes the connection after each answer, so that every GET
// opens a new connection (and, over TLS, may resume the last session).
//
//   fetch_many URL COUNT [CA_FILE]
//
// CA_FILE names the authority an https server is checked against. Exit
// status 0 when every answer was 200; 1 otherwise, with the reason on
// standard error.
#include <cstdlib>
#include <iostream>
#include <string>

#include "http/client.h"
#include "net/tls_io_handler.h"
#include "platform/streams.h"
#include "platform/utf16_string.h"

using namespace vextor;

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: fetch_many URL COUNT [CA_FILE]\n";
    return 2;
  }
  const int count = std::atoi(argv[2]);
  TIdSSLIOHandlerSocketOpenSSL tls;
  if (argc == 4) tls.SSLOptions().SetRootCertFile(Utf8ToString(argv[3]));
  TIdHTTP http;
  http.SetIOHandler(&tls);
  const String url = Utf8ToString(argv[1]);
  int resumed = 0;
  for (int i = 0; i < count; ++i) {
    TNullStream body;
    try {
      http.Get(url, body);
    } catch (const Exception& e) {
      std::cerr << "GET " << i + 1 << ": " << StringToUtf8(e.ClassName()) << ": " << e.what() << '\n';
      return 1;
    }
    if (http.ResponseCode() != 200) {
      std::cerr << "GET " << i + 1 << ": status " << http.ResponseCode() << '\n';
      return 1;
    }
    if (http.Response().RawHeaders().Values(u"X-TLS-Session-Reused") == u"r") ++resumed;
  }
  if (std::getenv("FETCH_MANY_REPORT") != nullptr) std::cerr << "resumed: " << resumed << " of " << count << '\n';
  return 0;
}
