// The client against HTTP/1.0 servers written in Python: http.server
// ("python3 -m http.server", counted bodies, one request per connection)
// and until_close_server.py (bodies without a length, ended by the close).

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "http/client.h"
#include "platform/streams.h"
#include "platform/utf16_string.h"
#include "tests/interop/server_process.h"
#include "tests/support/bytes.h"
#include "tests/support/server_suite.h"
#include "tests/support/text.h"

namespace vextor {
namespace {

// UTF-8 text in a page whose Content-Type (text/html) names no charset:
// the text is decoded as ISO-8859-1; the meta tag's charset is only reported.
constexpr char kPage[] =
    "<html><head><meta charset=\"utf-8\"><title>Gr\xc3\xbc\xc3\x9f"
    "e</title></head><body>\xc3\x9cn\xc3\xaf\x63\xc3\xb6\x64\xc3\xa9</body></html>";

constexpr std::size_t kLargeFileSize = 8 * 1024 * 1024 + 17;

std::string LargeFile() {
  std::string data(kLargeFileSize, '\0');
  std::uint32_t state = 12345;
  for (char& c : data) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 23);
  }
  return data;
}

std::string Lines(int ACount) {
  std::string text;
  char line[32];
  for (int i = 0; i < ACount; ++i) {
    std::snprintf(line, sizeof line, "%07d until close\n", i);
    text += line;
  }
  return text;
}

std::string Bytes(TMemoryStream& AStream) {
  return std::string(reinterpret_cast<const char*>(AStream.Memory()), static_cast<std::size_t>(AStream.Size()));
}

struct TPythonServers {
  test::TTempDir Dir;
  std::uint16_t FilesPort = test::FreeLoopbackPort();
  std::uint16_t UntilClosePort = test::FreeLoopbackPort();
  std::unique_ptr<test::TServerProcess> Files;
  std::unique_ptr<test::TServerProcess> UntilClose;

  TPythonServers() {
    while (UntilClosePort == FilesPort) UntilClosePort = test::FreeLoopbackPort();
    Dir.Write("www/index.html", kPage);
    Dir.Write("www/large.bin", LargeFile());
    Dir.Write("www/folder/index.html", "in the folder\n");
    Files = std::make_unique<test::TServerProcess>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                                 Dir.PathOf("www"), std::to_string(FilesPort)},
        std::vector<std::uint16_t>{FilesPort}, Dir.PathOf("files.log"));
    UntilClose = std::make_unique<test::TServerProcess>(
        std::vector<std::string>{"/usr/bin/python3", VEXTOR_INTEROP_DIR "/until_close_server.py",
                                 std::to_string(UntilClosePort)},
        std::vector<std::uint16_t>{UntilClosePort}, Dir.PathOf("until-close.log"));
  }

  static String Url(std::uint16_t APort, const std::string& APath) {
    return test::Text(test::LoopbackUrl(APort, APath));
  }
};

class PythonTest : public test::TServerSuite<TPythonServers, testing::TestWithParam<TIdHTTPProtocolVersion>> {
 protected:
  static TPythonServers& Servers() { return Server(); }
};

// An HTTP/1.0 answer closes the connection after each response; the next
// operation on the same client connects again.
TEST_P(PythonTest, PagesFromHttpServerOneConnectionEach) {
  TIdHTTP http;
  http.SetProtocolVersion(GetParam());
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(StringToUtf8(http.Get(Servers().Url(Servers().FilesPort, "/index.html"))), test::Latin1AsUtf8(kPage));
    EXPECT_EQ(StringToUtf8(http.MetaHTTPEquiv().CharSet()), "utf-8");
    EXPECT_EQ(StringToUtf8(http.ResponseText()), "HTTP/1.0 200 OK");
    EXPECT_EQ(http.Response().ResponseVersion(), TIdHTTPProtocolVersion::pv1_0);
    EXPECT_EQ(http.Response().ContentLength(), static_cast<std::int64_t>(sizeof kPage - 1));
    EXPECT_FALSE(http.Connected());
  }
}

TEST_P(PythonTest, LargeFileFromHttpServerIsCountedWhole) {
  const std::string expected = LargeFile();
  TIdHTTP http;
  http.SetProtocolVersion(GetParam());
  TMemoryStream body;
  http.Get(Servers().Url(Servers().FilesPort, "/large.bin"), body);
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_EQ(http.Response().ContentLength(), static_cast<std::int64_t>(kLargeFileSize));
  ASSERT_EQ(body.Size(), static_cast<std::int64_t>(kLargeFileSize));
  EXPECT_TRUE(Bytes(body) == expected) << "the body differs from the file";
}

// No length, no chunking: the body is what arrives until the close.
TEST_P(PythonTest, BodyWithoutALengthIsReadUntilTheClose) {
  TIdHTTP http;
  http.SetProtocolVersion(GetParam());
  for (const int count : {0, 1, 100000}) {
    SCOPED_TRACE(count);
    TMemoryStream body;
    http.Get(Servers().Url(Servers().UntilClosePort, "/lines/" + std::to_string(count)), body);
    EXPECT_EQ(http.ResponseCode(), 200);
    EXPECT_FALSE(http.Response().HasContentLength());
    EXPECT_TRUE(http.Response().TransferEncoding().empty());
    EXPECT_TRUE(Bytes(body) == Lines(count)) << "got " << body.Size() << " bytes";
    EXPECT_FALSE(http.Connected());
  }
}

// http.server answers a folder without its final "/" with a 301 and
// closes; the redirect is followed on a new connection.
TEST_P(PythonTest, RedirectFromHttpServerFollowedOnANewConnection) {
  TIdHTTP http;
  http.SetProtocolVersion(GetParam());
  http.SetHandleRedirects(true);
  EXPECT_EQ(StringToUtf8(http.Get(Servers().Url(Servers().FilesPort, "/folder"))), "in the folder\n");
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_EQ(http.RedirectCount(), 1);
  EXPECT_EQ(StringToUtf8(http.URL().Path()), "/folder/");
}

INSTANTIATE_TEST_SUITE_P(ClientVersions, PythonTest,
                         testing::Values(TIdHTTPProtocolVersion::pv1_0, TIdHTTPProtocolVersion::pv1_1),
                         [](const testing::TestParamInfo<TIdHTTPProtocolVersion>& AInfo) {
                           return AInfo.param == TIdHTTPProtocolVersion::pv1_0 ? "Http10" : "Http11";
                         });

}  // namespace
}  // namespace vextor
