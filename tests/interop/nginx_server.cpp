/*
 * Lays out a document root and a configuration in a temporary directory, then runs a real nginx
 * over them on three loopback ports: plain HTTP, TLS 1.2 and TLS 1.3. The constructor picks the
 * ports, writes the pages and the configuration, and starts the process last, because the
 * configuration embeds the ports and paths. Each URL prefix has its own behaviour, such as
 * redirects, chunking, compression or early closing, so a test picks a behaviour by path. The
 * access log and the root folder stay reachable through the same directory object, so tests can
 * count requests and add files while nginx runs.
 */
#include "tests/interop/nginx_server.h"

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/io_handler_socket.h"
#include "net/socket_handle.h"
#include "tests/support/text.h"

namespace vextor::test {

namespace {

const std::string kNginx = "/usr/sbin/nginx";

// A free loopback port other than the ones in ATaken.
std::uint16_t OtherFreePort(const std::vector<std::uint16_t>& ATaken) {
  for (;;) {
    // Nothing here holds a port between the pick and nginx's bind, so a later pick may repeat an
    // earlier one; it is then drawn again, without a limit on tries.
    const std::uint16_t port = FreeLoopbackPort();
    bool taken = false;
    for (const std::uint16_t other : ATaken) taken = taken || other == port;
    if (!taken) return port;
  }
}

// Each block allows a single protocol, so the port decides the TLS version. nginx inherits
// add_header from the server level only where a location sets none of its own: /idle/ therefore
// repeats X-TLS-Session-Reused, and /ka/ answers carry neither X-TLS header.
std::string TlsServerBlock(std::uint16_t APort, const char* AProtocol, const std::string& ARoot, const TTestPki& APki,
                           std::uint16_t APlainPort) {
  return "  server {\n"
         "    listen 127.0.0.1:" +
         std::to_string(APort) +
         " ssl;\n"
         "    ssl_certificate " +
         APki.CertFile() +
         ";\n"
         "    ssl_certificate_key " +
         APki.KeyFile() +
         ";\n"
         "    ssl_protocols " +
         AProtocol +
         ";\n"
         "    root " +
         ARoot +
         ";\n"
         "    error_page 404 /errors/404.html;\n"
         "    add_header X-TLS-Protocol $ssl_protocol always;\n"
         "    add_header X-TLS-Session-Reused $ssl_session_reused always;\n"
         "    location = /seen {\n"
         "      return 200 \"proxy-authorization=[$http_proxy_authorization] "
         "authorization=[$http_authorization]\\n\";\n"
         "    }\n"
         "    location = /to-plain { return 302 http://127.0.0.1:" +
         std::to_string(APlainPort) +
         "/pages/plain.txt; }\n"
         "    location /idle/ {\n"
         "      keepalive_timeout 100ms;\n"
         "      add_header X-Connection $connection always;\n"
         "      add_header X-TLS-Session-Reused $ssl_session_reused always;\n"
         "    }\n"
         "    location /ka/ {\n"
         "      add_header X-Connection $connection always;\n"
         "      add_header X-Connection-Requests $connection_requests always;\n"
         "    }\n"
         "  }\n";
}

}  // namespace

std::string NginxLinesFile() {
  std::string text;
  for (int i = 0; text.size() < (2U << 20); ++i) text += "line " + std::to_string(i) + ": plain text to be filtered\n";
  return text;
}

bool WaitForServerClose(TIdHTTP& AHttp) {
  // Readiness stands for the close: on an idle connection the end of the stream makes the socket
  // readable. Read the previous response to its end first, since leftover bytes count as well. The
  // result is false without a socket or binding, or when nothing arrives in time.
  TIdIOHandlerSocket* socket = AHttp.Socket();
  return socket != nullptr && socket->Binding() != nullptr && socket->Binding()->Readable(5000);
}

TNginxServer::TNginxServer() {
  FPort = OtherFreePort({});
  FTls12Port = OtherFreePort({FPort});
  FTls13Port = OtherFreePort({FPort, FTls12Port});

  const std::string root = FDir.MakeDir("www");
  // The same three files go under each prefix, so only the location's settings differ between
  // them.
  for (const char* folder : {"pages/", "ka/", "kc/", "idle/", "ka1s/", "chunked/"}) {
    FDir.Write(std::string("www/") + folder + "index.html", kNginxIndexPage);
    FDir.Write(std::string("www/") + folder + "doc.xml", kNginxXmlDoc);
    FDir.Write(std::string("www/") + folder + "plain.txt", kNginxTextFile);
  }
  FDir.Write("www/errors/404.html", kNginxErrorPage);
  // Filtering or compressing changes the body as it is sent, so nginx drops Content-Length and
  // answers HTTP/1.1 requests in chunks.
  FDir.Write("www/chunked/lines.txt", NginxLinesFile());
  FDir.Write("www/gzip/index.html", kNginxIndexPage);
  FDir.Write("www/gzip/lines.txt", NginxLinesFile());
  // nginx's worker may run as another user; it writes here.
  ::chmod(FDir.MakeDir("www/dav").c_str(), 0777);
  FDir.Write("www/pages/unicode.html", kNginxUnicodePage);
  FDir.Write("www/pages/unicode.xml", kNginxUnicodeXml);
  // Same bytes as under pages/; only the charset in Content-Type differs.
  FDir.Write("www/utf8/unicode.html", kNginxUnicodePage);
  // nginx creates the five folders below this one itself, but not their parent.
  const std::string temp = FDir.MakeDir("temp");

  // The "../pages/plain.txt" Location goes out as written, so the client has to resolve it: from
  // /dir/relative it gives /pages/plain.txt. Under /kc/ nginx closes the connection after its
  // second request, against 1000 elsewhere.
  const std::string config =
      "worker_processes 1;\n"
      "pid " +
      FDir.PathOf("nginx.pid") +
      ";\n"
      "error_log " +
      FDir.PathOf("error.log") +
      " info;\n"
      "events { worker_connections 128; }\n"
      "http {\n"
      "  access_log " +
      FDir.PathOf("access.log") +
      ";\n"
      "  client_body_temp_path " +
      temp +
      "/body;\n"
      "  proxy_temp_path " +
      temp +
      "/proxy;\n"
      "  fastcgi_temp_path " +
      temp +
      "/fastcgi;\n"
      "  uwsgi_temp_path " +
      temp +
      "/uwsgi;\n"
      "  scgi_temp_path " +
      temp +
      "/scgi;\n"
      "  types {\n"
      "    text/html html;\n"
      "    application/xml xml;\n"
      "    text/plain txt;\n"
      "  }\n"
      "  default_type application/octet-stream;\n"
      "  keepalive_requests 1000;\n"
      "  server {\n"
      "    listen 127.0.0.1:" +
      std::to_string(FPort) +
      ";\n"
      "    root " +
      root +
      ";\n"
      "    error_page 404 /errors/404.html;\n"
      "    location = /r301 { return 301 /r302; }\n"
      "    location = /r302 { return 302 /pages/index.html; }\n"
      "    location = /loop { return 302 /loop; }\n"
      "    location = /see-other { return 303 /echo; }\n"
      "    location = /temporary { return 307 /echo; }\n"
      "    location = /echo { return 200 \"$request_method $server_protocol $content_length $content_type\\n\"; }\n"
      "    location = /to-tls { return 302 https://localhost:" +
      std::to_string(FTls13Port) +
      "/pages/index.html; }\n"
      "    location = /dir/relative { return 302 ../pages/plain.txt; }\n"
      "    location /ka/ {\n"
      "      add_header X-Connection $connection always;\n"
      "      add_header X-Connection-Requests $connection_requests always;\n"
      "    }\n"
      "    location /utf8/ { charset utf-8; }\n"
      "    location /dav/ {\n"
      "      dav_methods PUT DELETE;\n"
      "      client_max_body_size 64m;\n"
      "    }\n"
      "    location /chunked/ {\n"
      "      sub_filter plain PLAIN;\n"
      "      sub_filter_once off;\n"
      "      sub_filter_types *;\n"
      "      add_header X-Connection $connection always;\n"
      "    }\n"
      "    location /gzip/ {\n"
      "      gzip on;\n"
      "      gzip_types text/plain;\n"
      "      gzip_min_length 0;\n"
      "    }\n"
      "    location /kc/ {\n"
      "      keepalive_requests 2;\n"
      "      add_header X-Connection $connection always;\n"
      "    }\n"
      "    location /idle/ {\n"
      "      keepalive_timeout 100ms;\n"
      "      add_header X-Connection $connection always;\n"
      "    }\n"
      "    location /ka1s/ {\n"
      "      keepalive_timeout 1s;\n"
      "      add_header X-Connection $connection always;\n"
      "    }\n"
      "    location = /ka1s/post {\n"
      "      keepalive_timeout 1s;\n"
      "      add_header X-Connection $connection always;\n"
      "      return 200 \"$request_method $content_length\\n\";\n"
      "    }\n"
      "  }\n" +
      TlsServerBlock(FTls12Port, "TLSv1.2", root, FPki, FPort) +
      TlsServerBlock(FTls13Port, "TLSv1.3", root, FPki, FPort) + "}\n";
  const std::string configFile = FDir.Write("nginx.conf", config);
  // "daemon off;" keeps nginx in the foreground, so the started process is the master itself
  // rather than a parent that exits at once. "-e" covers messages logged before the configuration
  // is read.
  FProcess = std::make_unique<TServerProcess>(
      std::vector<std::string>{kNginx, "-p", FDir.Path(), "-e", FDir.PathOf("error.log"), "-c", configFile, "-g",
                               "daemon off;"},
      std::vector<std::uint16_t>{FPort, FTls12Port, FTls13Port}, FDir.PathOf("error.log"));
}

std::size_t TNginxServer::AccessLogCount(std::string_view ARequestLine, std::size_t AAtLeast) const {
  // The default log format puts the request line in quotes, so matching them too demands the whole
  // line, method and version included.
  const std::string quoted = "\"" + std::string(ARequestLine) + "\"";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    const std::string log = ReadFileText(FDir.PathOf("access.log"));
    std::size_t count = 0;
    for (std::size_t at = log.find(quoted); at != std::string::npos; at = log.find(quoted, at + 1)) ++count;
    // nginx logs a request once it is finished, which may be after the client has its response,
    // hence the polling. On timeout the smaller count is returned, and zero for AAtLeast returns
    // after one read. Counts cover the server's whole life.
    if (count >= AAtLeast || std::chrono::steady_clock::now() > deadline) return count;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string TNginxServer::Url(std::string_view APath) const { return LoopbackUrl(FPort, APath); }

std::string TNginxServer::WriteRootFile(std::string_view ARelative, std::string_view AContent) const {
  // nginx opens files per request, so a new file is served without a restart.
  return FDir.Write("www/" + std::string(ARelative), AContent);
}

std::string TNginxServer::RootPathOf(std::string_view ARelative) const {
  // The file need not exist: "dav/a.txt" names where a PUT to /dav/a.txt is stored.
  return FDir.PathOf("www/" + std::string(ARelative));
}

}  // namespace vextor::test
