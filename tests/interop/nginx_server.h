// A throw-away nginx for the interoperability tests: one plain HTTP server and
// two TLS servers (one speaking only TLS 1.2, one only TLS 1.3) on loopback
// ports, serving a document root written at test time, with a certificate
// issued at test time by a test authority.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/client.h"
#include "tests/interop/server_process.h"
#include "tests/support/tls_server.h"

namespace vextor::test {

// The pages of the document root, byte for byte.
inline constexpr std::string_view kNginxIndexPage =
    "<html>\r\n"
    "<head>\r\n"
    "<title>Interop page</title>\r\n"
    "<meta name=\"generator\" content=\"test\">\r\n"
    "</head>\r\n"
    "<body><p>A page served by nginx.</p></body>\r\n"
    "</html>\r\n";
inline constexpr std::string_view kNginxXmlDoc =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<catalog><item id=\"1\">first</item><item id=\"2\">second</item></catalog>\n";
inline constexpr std::string_view kNginxTextFile = "plain text, served as text/plain\n";
// UTF-8 text beyond ASCII: two-, three- and four-byte sequences.
inline constexpr std::string_view kNginxUnicodePage =
    "<html><head><title>Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80</title></head>"
    "<body>na\xC3\xAFve</body></html>\n";
inline constexpr std::string_view kNginxUnicodeXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<note>\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80</note>\n";
// The custom page nginx sends with every 404.
inline constexpr std::string_view kNginxErrorPage =
    "<html><head><title>Not here</title></head><body>No such page on this server.</body></html>\n";

// About 2 MiB of numbered lines, each with the word "plain" (served by
// /chunked/lines.txt with every "plain" made "PLAIN").
std::string NginxLinesFile();

// Waits up to 5 s for the server to end AHttp's idle connection (its FIN or
// TLS close notification makes the socket readable); reads nothing. False
// when the client has no socket or nothing arrived.
bool WaitForServerClose(TIdHTTP& AHttp);

// Routes of the plain server:
//   /pages/index.html, /pages/doc.xml, /pages/plain.txt   the pages above
//   /pages/unicode.html, /pages/unicode.xml   the UTF-8 pages, without a
//                charset in Content-Type
//   /utf8/unicode.html   the UTF-8 page as "text/html; charset=utf-8"
//   /ka/...      the same files, answered with "X-Connection" ($connection) and
//                "X-Connection-Requests" ($connection_requests)
//   /kc/...      the same with "X-Connection"; nginx closes each connection
//                after its second request ("Connection: close")
//   /idle/...    the same; nginx closes a connection idle for 100 ms (also on
//                the TLS servers)
//   /ka1s/...    the same; nginx closes a connection idle for 1 s
//   /ka1s/post   any method (POST too): 200 with the method and the
//                Content-Length; with "X-Connection", closed idle after 1 s
//   /chunked/... the same files and NginxLinesFile() as lines.txt, passed
//                through nginx's sub_filter ("plain" becomes "PLAIN"), which
//                drops the length: chunked for HTTP/1.1, until the close for
//                HTTP/1.0; with "X-Connection"
//   /gzip/index.html, /gzip/lines.txt   the index page and NginxLinesFile()
//                with "gzip on" for text/html and text/plain: gzip-compressed
//                for a client that accepts it
//   /dav/...     takes PUT (up to 64 MiB) and DELETE
//   /r301        301 to /r302, which answers 302 to /pages/index.html
//   /dir/relative  302 to the relative "../pages/plain.txt"
//   /loop        302 to itself
//   /echo        200 with the request's method, protocol, Content-Length
//                and Content-Type on one line
//   /to-tls      302 to https://localhost:<TLS 1.3 port>/pages/index.html
//   anything else under the root: the file written there, or 404 with
//   kNginxErrorPage.
// The TLS servers serve the same root and add "X-TLS-Protocol" ($ssl_protocol);
// their /to-plain answers 302 to http://127.0.0.1:<plain port>/pages/plain.txt,
// and /seen answers "proxy-authorization=[...] authorization=[...]" with the
// values of those two request headers (empty when absent) and a line end.
class TNginxServer {
 public:
  // Throws std::runtime_error when nginx cannot be started.
  TNginxServer();

  std::uint16_t Port() const { return FPort; }
  std::uint16_t Tls12Port() const { return FTls12Port; }
  std::uint16_t Tls13Port() const { return FTls13Port; }
  // "http://127.0.0.1:<port>" followed by APath.
  std::string Url(std::string_view APath) const;
  // The test authority that issued the TLS servers' certificate (which names
  // "localhost" only).
  const std::string& CAFile() const { return FPki.CAFile(); }
  // The TLS servers' certificate.
  const std::string& CertFile() const { return FPki.CertFile(); }
  // Writes a file into the document root while the server runs; returns its
  // absolute name.
  std::string WriteRootFile(std::string_view ARelative, std::string_view AContent) const;
  std::string RootPathOf(std::string_view ARelative) const;
  // How many lines of nginx's access log hold ARequestLine in quotes (such
  // as "GET /pages/index.html HTTP/1.1"), once at least AAtLeast do (nginx
  // writes a line after its response went out), or after two seconds.
  std::size_t AccessLogCount(std::string_view ARequestLine, std::size_t AAtLeast) const;

 private:
  TTempDir FDir;
  TTestPki FPki{{"localhost"}};
  std::uint16_t FPort = 0;
  std::uint16_t FTls12Port = 0;
  std::uint16_t FTls13Port = 0;
  std::unique_ptr<TServerProcess> FProcess;
};

}  // namespace vextor::test
