// The example program, built against the installed package, run against
// loopback servers: what it prints and its exit status.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/test_server.h"
#include "tests/support/text.h"

namespace vextor::test {
namespace {

struct TRun {
  std::string Out;
  std::string Err;
  int Status = -1;
};

TRun RunFetchUrl(const std::string& AURL, const std::string& AOption = "") {
  const std::filesystem::path errFile =
      std::filesystem::temp_directory_path() / ("fetch_url_err_" + std::to_string(::getpid()) + ".txt");
  const std::string command = std::string(VEXTOR_FETCH_URL) + " " + AOption + " '" + AURL + "' 2>" + errFile.string();
  TRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> chunk{};
  std::size_t got = 0;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) run.Out.append(chunk.data(), got);
  const int status = ::pclose(pipe);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream err(errFile);
  run.Err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  std::filesystem::remove(errFile);
  return run;
}

// "hello world" as one gzip member (RFC 1952).
const std::string kGZipHello(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\x57\x28\xcf\x2f\xca\x49\x01\x00\x85\x11"
    "\x4a\x0d\x0b\x00\x00\x00",
    31);

// One server for every case: the request path picks the answer.
std::unique_ptr<TScriptServer> ServeByPath() {
  return std::make_unique<TScriptServer>([](TServerConn& AConn) {
    const std::string request = AConn.ReadRequest();
    if (request.starts_with("GET /page ")) {
      AConn.Send(
          "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Note: two  spaces\r\nContent-Length: 11\r\n"
          "Connection: close\r\n\r\nhello world");
    } else if (request.starts_with("GET /gzip ")) {
      AConn.Send("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 31\r\nConnection: close\r\n\r\n" +
                 kGZipHello);
    } else if (request.starts_with("GET /old ")) {
      // Says that it closes: each connection here serves one request, and a
      // close the client has not yet seen when it sends the next request
      // would fail that request.
      AConn.Send("HTTP/1.1 301 Moved Permanently\r\nLocation: /page\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (request.starts_with("GET /chunked ")) {
      AConn.Send(
          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
          "4\r\nabcd\r\n3\r\nefg\r\n0\r\n\r\n");
    } else {
      AConn.Send("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
    }
  });
}

TEST(FetchUrlExample, PrintsStatusHeadersAndBodyLength) {
  const auto server = ServeByPath();
  const struct {
    const char* Path;
    const char* Out;
    int Status;
  } cases[] = {
      // Headers exactly as received, in order.
      {"/page",
       "HTTP/1.1 200 OK\nContent-Type: text/plain\nX-Note: two  spaces\nContent-Length: 11\nConnection: close\n"
       "\nBody: 11 bytes\n",
       0},
      // The redirect is followed; the final response is reported.
      {"/old",
       "HTTP/1.1 200 OK\nContent-Type: text/plain\nX-Note: two  spaces\nContent-Length: 11\nConnection: close\n"
       "\nBody: 11 bytes\n",
       0},
      // The body length is the decoded length, without the chunk framing.
      {"/chunked", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\nConnection: close\n\nBody: 7 bytes\n", 0},
      // An error status is still shown, with exit status 1.
      {"/missing", "HTTP/1.1 404 Not Found\nContent-Length: 9\nConnection: close\n\nBody: 0 bytes\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    const TRun run = RunFetchUrl(LoopbackUrl(server->Port(), c.Path));
    EXPECT_EQ(run.Out, c.Out);
    EXPECT_EQ(run.Status, c.Status);
  }
}

// --compressed attaches the decompressor (and so links zlib through the
// package): the gzip body counts decompressed; without it, as received.
TEST(FetchUrlExample, CompressedOptionDecompressesTheBody) {
  const auto server = ServeByPath();
  const std::string head = "HTTP/1.1 200 OK\nContent-Encoding: gzip\nContent-Length: 31\nConnection: close\n\n";
  const TRun compressed = RunFetchUrl(LoopbackUrl(server->Port(), "/gzip"), "--compressed");
  EXPECT_EQ(compressed.Out, head + "Body: 11 bytes\n");
  EXPECT_EQ(compressed.Status, 0);
  EXPECT_EQ(RunFetchUrl(LoopbackUrl(server->Port(), "/gzip")).Out, head + "Body: 31 bytes\n");
}

TEST(FetchUrlExample, ReportsErrorsOnStandardError) {
  const auto server = ServeByPath();
  const TRun notFound = RunFetchUrl(LoopbackUrl(server->Port(), "/missing"));
  EXPECT_EQ(notFound.Err, "EIdHTTPProtocolException: HTTP/1.1 404 Not Found\n");

  // Nothing received: nothing on standard output.
  const TRefusedPort refusing;
  const TRun refused = RunFetchUrl(LoopbackUrl(refusing.Port()));
  EXPECT_EQ(refused.Out, "");
  EXPECT_EQ(refused.Status, 1);
  EXPECT_TRUE(refused.Err.starts_with("EIdSocketError: Socket Error # 10061")) << refused.Err;
}

}  // namespace
}  // namespace vextor::test
