#include "tests/interop/server_process.h"

#include <gtest/gtest.h>

#include <string>

#include "http/client.h"
#include "platform/utf16_string.h"
#include "tests/support/text.h"

namespace vextor {
namespace {

using test::LoopbackUrl;

TEST(ServerProcess, StartsAServerAndStopsItsWholeGroup) {
  test::TTempDir dir;
  dir.Write("www/index.html", "<html><head><title>t</title></head></html>");
  const std::uint16_t port = test::FreeLoopbackPort();
  pid_t pid = -1;
  {
    test::TServerProcess server({"/usr/bin/python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                                 dir.PathOf("www"), std::to_string(port)},
                                {port}, dir.PathOf("python.log"));
    pid = server.Pid();
    TIdHTTP http;
    const String body = http.Get(Utf8ToString(LoopbackUrl(port, "/index.html")));
    EXPECT_EQ(StringToUtf8(body), "<html><head><title>t</title></head></html>");
    EXPECT_EQ(http.ResponseCode(), 200);
  }
  EXPECT_NE(::kill(pid, 0), 0) << "the server outlived its fixture";
}

TEST(ServerProcess, AProgramThatExitsEarlyIsReportedWithItsLog) {
  test::TTempDir dir;
  const std::uint16_t port = test::FreeLoopbackPort();
  try {
    test::TServerProcess server({"/usr/bin/python3", "-c", "import sys; print('no config'); sys.exit(3)"}, {port},
                                dir.PathOf("log"));
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("no config"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace vextor
