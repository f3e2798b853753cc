// The client against Apache httpd: Basic and Digest authentication answered
// in process, cookies set by a redirect, and chunked CGI output. One server
// runs for the suite, with a configuration, password files and CGI scripts
// written at test time into a private directory.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "errors/exceptions.h"
#include "http/auth_basic.h"
#include "http/auth_digest.h"
#include "http/client.h"
#include "http/cookie_manager.h"
#include "platform/streams.h"
#include "platform/utf16_string.h"
#include "tests/e2e/run_program.h"
#include "tests/interop/apache_config.h"
#include "tests/interop/server_process.h"
#include "tests/support/server_suite.h"
#include "tests/support/text.h"

namespace vextor {
namespace {

// Realms with a comma and a blank: quoted in the challenge, echoed by Digest.
constexpr char kBasicRealm[] = "Basic Zone, Inner";
constexpr char kDigestRealm[] = "Digest Zone, Inner";

// The CGI body: numbered lines, flushed in pieces so that Apache sends
// several chunks (the script writes no Content-Length).
constexpr int kChunkedLines = 8192;

std::string ChunkedBody() {
  std::string body;
  char line[40];
  for (int i = 0; i < kChunkedLines; ++i) {
    std::snprintf(line, sizeof line, "%07d abcdefghijklmnopqrstuvwxyz\n", i);
    body += line;
  }
  return body;
}

// A folder behind Digest (qop=auth) for the users of digest.passwd in the
// Digest realm, with AMore lines of configuration.
std::string DigestLocation(const std::string& ARoot, const std::string& APath, const std::string& AMore) {
  return test::ApacheDigestLocation(APath, kDigestRealm, ARoot + "/digest.passwd",
                                    AMore + "  AuthDigestDomain " + APath + "\n");
}

std::string ApacheConfig(const test::TTempDir& ADir, std::uint16_t APort) {
  const std::string root = ADir.Path();
  std::string config =
      test::ApacheBaseConfig(ADir, APort,
                             {"mpm_prefork", "authz_core", "authn_core", "authn_file", "auth_basic", "auth_digest",
                              "authz_user", "headers", "cgi", "alias", "mime", "dir", "rewrite", "setenvif"});
  config +=
      "StartServers 2\nMinSpareServers 1\nMaxSpareServers 4\n"
      "TypesConfig /etc/mime.types\n"
      "DirectoryIndex index.html\n"
      "DocumentRoot " +
      root +
      "/htdocs\n"
      // %k: the number of earlier requests on the same connection.
      "LogFormat \"%k %>s %U\" interop\n"
      "CustomLog " +
      root +
      "/access.log interop\n"
      "<Directory />\n  Require all granted\n</Directory>\n"
      "ScriptAlias /cgi-bin/ " +
      root +
      "/cgi-bin/\n"
      // The same scripts behind each kind of authentication.
      "ScriptAlias /basic/cgi/ " +
      root +
      "/cgi-bin/\n"
      "ScriptAlias /digest/cgi/ " +
      root +
      "/cgi-bin/\n"
      "ScriptAlias /digest-close/cgi/ " +
      root +
      "/cgi-bin/\n"
      "<Location /basic/>\n"
      "  AuthType Basic\n  AuthName \"" +
      kBasicRealm +
      "\"\n"
      "  AuthBasicProvider file\n  AuthUserFile " +
      root +
      "/basic.passwd\n"
      "  Require valid-user\n</Location>\n" +
      // qop=auth with the nonce count checked against the count
      // Apache keeps for the client (a replayed nc is refused).
      DigestLocation(root, "/digest/", "  AuthDigestNcCheck On\n") +
      // The same realm and users, but every answer closes its connection
      // (the 401s say "Connection: close").
      "SetEnvIf Request_URI ^/digest-close/ nokeepalive\n" + DigestLocation(root, "/digest-close/", "") +
      // A 302 that sets three cookies; the target echoes what it gets.
      "Redirect 302 /setcookie /cgi-bin/echo-cookie.cgi\n"
      // A 302 for a form, to a script that shows what it was sent.
      "Redirect 302 /to/echo-body /cgi-bin/echo-body.cgi\n"
      // Redirects into the protected folders.
      "Redirect 302 /to/basic /basic/redirected.html\n"
      "Redirect 302 /to/digest /digest/redirected.html\n"
      // Before it, a 302 from mod_rewrite whose cookie names the domain
      // (the server's address), a lifetime (an Expires date) and a path.
      "RewriteEngine On\n"
      "RewriteRule ^/chain$ /setcookie [R=302,L,CO=d:4:127.0.0.1:60:/cgi-bin/]\n"
      "<Location /setcookie>\n"
      "  Header always add Set-Cookie \"a=1; Path=/\"\n"
      "  Header always add Set-Cookie \"b=2; Path=/elsewhere\"\n"
      "  Header always add Set-Cookie \"c=3; Path=/cgi-bin; HttpOnly\"\n"
      "</Location>\n"
      // A cookie for one resource's exact path with a quoted value, and one
      // for the folder below it; the resource echoes what it gets.
      "ScriptAlias /cookies/echo " +
      root +
      "/cgi-bin/echo-cookie.cgi\n"
      "Redirect 302 /cookies/set /cookies/echo\n"
      "<Location /cookies/set>\n"
      "  Header always add Set-Cookie \"q=\\\"a=b c\\\"; Path=/cookies/echo\"\n"
      "  Header always add Set-Cookie \"below=1; Path=/cookies/echo/\"\n"
      "</Location>\n";
  return config;
}

// The Apache server of the suite and the files it serves.
struct TApache {
  test::TTempDir Dir;
  std::uint16_t Port = test::FreeLoopbackPort();
  std::unique_ptr<test::TServerProcess> Server;

  TApache() {
    Dir.Write("htdocs/index.html", "root\n");
    Dir.Write("htdocs/basic/index.html", "basic-ok\n");
    Dir.Write("htdocs/digest/index.html", "digest-ok\n");
    Dir.Write("htdocs/basic/redirected.html", "basic-ok\n");
    Dir.Write("htdocs/digest/redirected.html", "digest-ok\n");
    Dir.Write("htdocs/digest-close/index.html", "digest-ok\n");
    WriteScript("cgi-bin/echo-cookie.cgi",
                "#!/bin/sh\n"
                "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                "printf 'Cookie: %s' \"$HTTP_COOKIE\"\n");
    WriteScript("cgi-bin/echo-body.cgi",
                "#!/bin/sh\n"
                "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                "printf '%s %s: ' \"$REQUEST_METHOD\" \"$CONTENT_LENGTH\"\n"
                "cat\n");
    WriteScript("cgi-bin/chunked.cgi",
                "#!/usr/bin/python3\n"
                "import sys\n"
                "out = sys.stdout.buffer\n"
                "out.write(b'Content-Type: text/plain\\r\\n\\r\\n')\n"
                "out.flush()\n"
                "for i in range(" +
                    std::to_string(kChunkedLines) +
                    "):\n"
                    "    out.write(b'%07d abcdefghijklmnopqrstuvwxyz\\n' % i)\n"
                    "    if i % 512 == 511:\n"
                    "        out.flush()\n");

    // Basic: htpasswd reads the password from standard input (-i).
    const test::TProgramRun htpasswd =
        test::RunProgram("/usr/bin/htpasswd", {"-c", "-i", Dir.PathOf("basic.passwd"), "alice"}, "s3cret-Basic");
    if (htpasswd.FExitCode != 0) throw std::runtime_error("htpasswd failed: " + htpasswd.FStderr);
    Dir.Write("digest.passwd", test::ApacheDigestUser("bob", kDigestRealm, "pa55-Digest"));

    const std::string config = Dir.Write("httpd.conf", ApacheConfig(Dir, Port));
    Server =
        std::make_unique<test::TServerProcess>(std::vector<std::string>{test::kApache, "-f", config, "-DFOREGROUND"},
                                               std::vector<std::uint16_t>{Port}, Dir.PathOf("error.log"));
  }

  void WriteScript(const std::string& APath, const std::string& AText) {
    ::chmod(Dir.Write(APath, AText).c_str(), 0755);
  }

  String Url(const std::string& APath) const { return test::Text(test::LoopbackUrl(Port, APath)); }

  // The access log lines ("keep-alive count, status, path") for APath once
  // at least ACount are there (Apache writes them after the response), or
  // what is there after two seconds.
  std::vector<std::string> AccessLines(const std::string& APath, std::size_t ACount) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      std::vector<std::string> lines;
      const std::string log = test::ReadFileText(Dir.PathOf("access.log"));
      std::size_t start = 0;
      while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        if (line.size() > APath.size() &&
            line.compare(line.size() - APath.size() - 1, std::string::npos, " " + APath) == 0) {
          lines.push_back(line.substr(0, line.size() - APath.size() - 1));
        }
        start = end + 1;
      }
      if (lines.size() >= ACount || std::chrono::steady_clock::now() > deadline) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The number of error-log lines that hold every one of AParts.
  int ErrorLines(const std::vector<std::string>& AParts) const {
    const std::string log = test::ReadFileText(Dir.PathOf("error.log"));
    int count = 0;
    std::size_t start = 0;
    while (start < log.size()) {
      std::size_t end = log.find('\n', start);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(start, end - start);
      bool all = true;
      for (const std::string& part : AParts) all = all && line.find(part) != std::string::npos;
      if (all) ++count;
      start = end + 1;
    }
    return count;
  }
};

class ApacheTest : public test::TServerSuite<TApache> {
 protected:
  static TApache& Apache() { return Server(); }
};

struct TAuthCase {
  const char* Scheme;
  const char* Path;  // the protected folder
  const char* Username;
  const char* Password;
  const char* Body;
  // The error-log text Apache writes for a wrong password.
  const char* MismatchText;
  bool (*IsScheme)(const TIdAuthentication* AAuthentication);
  // Basic sends its credentials again at once; Digest starts each
  // operation with the bare scheme name and is challenged anew.
  int SecondRetries;
  std::vector<std::string> Statuses;  // what Apache logs for both operations
};

void PrintTo(const TAuthCase& ACase, std::ostream* AStream) { *AStream << ACase.Scheme; }

template <typename T>
bool Is(const TIdAuthentication* AAuthentication) {
  return dynamic_cast<const T*>(AAuthentication) != nullptr;
}

const TAuthCase kAuthCases[] = {
    {"Basic",
     "/basic/",
     "alice",
     "s3cret-Basic",
     "basic-ok\n",
     "Password Mismatch",
     Is<TIdBasicAuthentication>,
     0,
     {"0 401", "1 200", "2 200"}},
    {"Digest",
     "/digest/",
     "bob",
     "pa55-Digest",
     "digest-ok\n",
     "password mismatch",
     Is<TIdDigestAuthentication>,
     1,
     {"0 401", "1 200", "2 401", "3 200"}},
};

class ApacheAuthTest : public ApacheTest, public testing::WithParamInterface<TAuthCase> {};

// One challenge, one answer that Apache checks (for Digest: the response
// over nonce, nc, cnonce and qop=auth, with the nonce count checked); a
// second operation on the same client is challenged and answered again.
TEST_P(ApacheAuthTest, ChallengeAnsweredInProcess) {
  const TAuthCase& c = GetParam();
  TIdHTTP http;
  http.SetHTTPOptions({TIdHTTPOption::hoInProcessAuth});
  http.Request().SetUsername(Utf8ToString(c.Username));
  http.Request().SetPassword(Utf8ToString(c.Password));

  const std::string page = std::string(c.Path) + "index.html";
  EXPECT_EQ(StringToUtf8(http.Get(Apache().Url(page))), c.Body);
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_EQ(http.AuthRetries(), 1);
  EXPECT_TRUE(c.IsScheme(http.Request().Authentication()));

  // Digest covers the request target with its query.
  EXPECT_EQ(StringToUtf8(http.Get(Apache().Url(page + "?q=a%20b&x=%2F1"))), c.Body);
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_EQ(http.AuthRetries(), c.SecondRetries);
  // One kept-alive connection throughout.
  const std::vector<std::string> lines = Apache().AccessLines(page, c.Statuses.size());
  EXPECT_EQ(lines, c.Statuses);
}

// A wrong password is sent MaxAuthRetries times; the next 401 raises the
// protocol error with Apache's status line and error page.
TEST_P(ApacheAuthTest, WrongPasswordFailsAfterMaxAuthRetries) {
  const TAuthCase& c = GetParam();
  const std::string page = std::string(c.Path) + "wrong-password.html";
  TIdHTTP http;
  http.SetHTTPOptions({TIdHTTPOption::hoInProcessAuth});
  http.Request().SetUsername(Utf8ToString(c.Username));
  http.Request().SetPassword(u"not the password");
  try {
    http.Get(Apache().Url(page));
    FAIL() << "no exception";
  } catch (const EIdHTTPProtocolException& error) {
    EXPECT_EQ(error.ErrorCode(), 401);
    EXPECT_EQ(StringToUtf8(error.Message()), "HTTP/1.1 401 Unauthorized");
    EXPECT_NE(StringToUtf8(error.ErrorMessage()).find("<title>401 Unauthorized</title>"), std::string::npos)
        << StringToUtf8(error.ErrorMessage());
  }
  EXPECT_EQ(http.ResponseCode(), 401);
  EXPECT_EQ(http.AuthRetries(), http.MaxAuthRetries());
  // The first request without credentials, then one per retry on the same
  // connection, each refused by Apache's own check of the password.
  EXPECT_EQ(Apache().AccessLines(page, 4), (std::vector<std::string>{"0 401", "1 401", "2 401", "3 401"}));
  EXPECT_EQ(Apache().ErrorLines({c.MismatchText, page}), http.MaxAuthRetries());
}

// A POST answered in process sends its whole body again with the answer
// (Digest hashes the method and target of the request it answers).
TEST_P(ApacheAuthTest, PostSendsItsBodyAgainWithTheAnswer) {
  const TAuthCase& c = GetParam();
  TIdHTTP http;
  http.SetHTTPOptions({TIdHTTPOption::hoInProcessAuth, TIdHTTPOption::hoForceEncodeParams});
  http.Request().SetUsername(Utf8ToString(c.Username));
  http.Request().SetPassword(Utf8ToString(c.Password));
  TStringList form;
  form.Add(u"name=J\u00fcrgen & Co");
  form.Add(u"note=50%");
  EXPECT_EQ(StringToUtf8(http.Post(Apache().Url(std::string(c.Path) + "cgi/echo-body.cgi"), form)),
            "POST 34: name=J%C3%BCrgen+%26+Co&note=50%25");
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_EQ(http.AuthRetries(), 1);
}

// A redirect into the protected folder: the challenge comes from the
// target, and the target gets the answer.
TEST_P(ApacheAuthTest, RedirectIntoTheProtectedFolder) {
  const TAuthCase& c = GetParam();
  TIdHTTP http;
  http.SetHTTPOptions({TIdHTTPOption::hoInProcessAuth});
  http.SetHandleRedirects(true);
  http.Request().SetUsername(Utf8ToString(c.Username));
  http.Request().SetPassword(Utf8ToString(c.Password));
  std::string scheme = c.Path;
  scheme = scheme.substr(1, scheme.size() - 2);
  EXPECT_EQ(StringToUtf8(http.Get(Apache().Url("/to/" + scheme))), c.Body);
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_EQ(http.RedirectCount(), 1);
  const std::string target = std::string(c.Path) + "redirected.html";
  EXPECT_EQ(StringToUtf8(http.URL().Path() + http.URL().Document()), target);
  // The redirect once, then the challenge and its answer at the target.
  EXPECT_EQ(Apache().AccessLines("/to/" + scheme, 1), std::vector<std::string>{"0 302"});
  EXPECT_EQ(Apache().AccessLines(target, 2), (std::vector<std::string>{"1 401", "2 200"}));
}

// Digest where Apache closes the connection after every answer, the 401
// included: the answer goes on a new connection, for a GET and for a POST
// with default options (HTTP/1.0), whether the credentials were set or the
// program gave them. Basic never goes out.
TEST_F(ApacheTest, DigestAnswersAfterTheConnectionCloses) {
  for (const bool askTheProgram : {false, true}) {
    SCOPED_TRACE(askTheProgram ? "OnAuthorization" : "credentials set");
    const auto setUp = [askTheProgram](TIdHTTP& AHttp) {
      AHttp.SetHTTPOptions({TIdHTTPOption::hoInProcessAuth, TIdHTTPOption::hoForceEncodeParams});
      if (!askTheProgram) {
        AHttp.Request().SetUsername(u"bob");
        AHttp.Request().SetPassword(u"pa55-Digest");
        return;
      }
      AHttp.SetOnAuthorization([](TComponent*, TIdAuthentication* AAuthentication, bool& VHandled) {
        AAuthentication->SetUsername(u"bob");
        AAuthentication->SetPassword(u"pa55-Digest");
        VHandled = true;
      });
    };
    TIdHTTP get;
    setUp(get);
    const std::string page = askTheProgram ? "/digest-close/index.html?asked" : "/digest-close/index.html";
    EXPECT_EQ(StringToUtf8(get.Get(Apache().Url(page))), "digest-ok\n");
    EXPECT_EQ(get.ResponseCode(), 200);
    EXPECT_EQ(get.AuthRetries(), 1);
    EXPECT_FALSE(get.Request().BasicAuthentication());
    // Each on a connection of its own (no earlier request on it). The two
    // are served by different workers, which may log in either order.
    std::vector<std::string> lines = Apache().AccessLines("/digest-close/index.html", askTheProgram ? 4 : 2);
    ASSERT_GE(lines.size(), 2U);
    lines.erase(lines.begin(), lines.end() - 2);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"0 200", "0 401"}));

    TIdHTTP post;
    setUp(post);
    TStringList form;
    form.Add(u"a=1");
    EXPECT_EQ(StringToUtf8(post.Post(Apache().Url("/digest-close/cgi/echo-body.cgi"), form)), "POST 3: a=1");
    EXPECT_EQ(post.ResponseCode(), 200);
    EXPECT_EQ(post.AuthRetries(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, ApacheAuthTest, testing::ValuesIn(kAuthCases),
                         [](const testing::TestParamInfo<TAuthCase>& AInfo) { return AInfo.param.Scheme; });

// Cookies set by a 302 (mod_alias Redirect with mod_headers' Set-Cookie)
// are stored and sent to the redirect target, which echoes them: the one
// for /elsewhere stays home, the longer path comes first.
TEST_F(ApacheTest, CookiesSetByARedirectAreSentToItsTarget) {
  TIdCookieManager cookies;
  TIdHTTP http;
  http.SetCookieManager(&cookies);
  http.SetHandleRedirects(true);
  EXPECT_EQ(StringToUtf8(http.Get(Apache().Url("/setcookie"))), "Cookie: c=3; a=1");
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_EQ(http.RedirectCount(), 1);
  EXPECT_EQ(cookies.CookieCollection().Count(), 3);

  // A later operation on the same client still sends what fits.
  EXPECT_EQ(StringToUtf8(http.Get(Apache().Url("/cgi-bin/echo-cookie.cgi"))), "Cookie: c=3; a=1");
}

// A cookie whose Path is the resource itself reaches it, and its quoted
// value comes back as it was set; the one for the folder below does not.
TEST_F(ApacheTest, ACookieForTheExactPathComesBackAsSet) {
  TIdHTTP http;
  http.SetHandleRedirects(true);
  EXPECT_EQ(StringToUtf8(http.Get(Apache().Url("/cookies/set"))), "Cookie: q=\"a=b c\"");
  EXPECT_EQ(http.RedirectCount(), 1);
  EXPECT_EQ(StringToUtf8(http.Get(Apache().Url("/cookies/echo?again"))), "Cookie: q=\"a=b c\"");
}

// Two redirects, each setting cookies; the target gets all that fit, the
// longest path first.
TEST_F(ApacheTest, CookiesOfARedirectChainAreCollected) {
  TIdHTTP http;
  http.SetHandleRedirects(true);
  EXPECT_EQ(StringToUtf8(http.Get(Apache().Url("/chain"))), "Cookie: d=4; c=3; a=1");
  EXPECT_EQ(http.RedirectCount(), 2);
  ASSERT_NE(http.CookieManager(), nullptr);
  const TIdCookie* d = http.CookieManager()->CookieCollection().GetCookieByNameAndDomain(u"d", u"127.0.0.1");
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->Persistent());
  EXPECT_FALSE(d->HostOnly());
  EXPECT_EQ(StringToUtf8(d->Path()), "/cgi-bin/");
}

// CGI output without a length is sent chunked; two operations on one
// client read the whole body each, on one kept-alive connection.
// A 302 after a POST is followed with a GET that carries no body: the
// script sees the method and no Content-Length, and Apache logs the GET on
// the same connection.
TEST_F(ApacheTest, A302AfterAPostIsFollowedWithAGetWithoutBody) {
  TIdHTTP http;
  http.SetHTTPOptions({TIdHTTPOption::hoKeepOrigProtocol});
  http.SetHandleRedirects(true);
  TMemoryStream source;
  source.WriteBuffer("secret=1", 8);
  EXPECT_EQ(StringToUtf8(http.Post(Apache().Url("/to/echo-body"), source)), "GET : ");
  EXPECT_EQ(http.RedirectCount(), 1);
  EXPECT_EQ(Apache().AccessLines("/to/echo-body", 1), std::vector<std::string>{"0 302"});
  EXPECT_EQ(Apache().AccessLines("/cgi-bin/echo-body.cgi", 1), std::vector<std::string>{"1 200"});
}

TEST_F(ApacheTest, ChunkedCgiBodyReadWholeOnAKeptConnection) {
  const std::string expected = ChunkedBody();
  TIdHTTP http;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    TMemoryStream body;
    http.Get(Apache().Url("/cgi-bin/chunked.cgi"), body);
    EXPECT_EQ(http.ResponseCode(), 200);
    EXPECT_EQ(StringToUtf8(http.Response().TransferEncoding()), "chunked");
    EXPECT_FALSE(http.Response().HasContentLength());
    ASSERT_EQ(body.Size(), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.Memory()), expected.size()), expected);
  }
  EXPECT_EQ(Apache().AccessLines("/cgi-bin/chunked.cgi", 2), (std::vector<std::string>{"0 200", "1 200"}));
}

// An HTTP/1.0 client cannot take chunks: Apache sends the same output
// without a length and closes the connection after it.
TEST_F(ApacheTest, CgiBodyForAnHttp10ClientReadUntilTheClose) {
  const std::string expected = ChunkedBody();
  TIdHTTP http;
  http.SetProtocolVersion(TIdHTTPProtocolVersion::pv1_0);
  TMemoryStream body;
  http.Get(Apache().Url("/cgi-bin/chunked.cgi?http10"), body);
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_TRUE(http.Response().TransferEncoding().empty());
  EXPECT_FALSE(http.Response().HasContentLength());
  EXPECT_FALSE(http.Connected());
  ASSERT_EQ(body.Size(), static_cast<std::int64_t>(expected.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.Memory()), expected.size()), expected);
}

}  // namespace
}  // namespace vextor
