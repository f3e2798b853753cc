// The HTTP client through a real Squid forward proxy that asks for Basic
// (or Digest) credentials: plain requests in absolute form, 407 answers, and
// CONNECT tunnels into the nginx TLS servers.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "errors/exceptions.h"
#include "http/client.h"
#include "net/tls_io_handler.h"
#include "platform/utf16_string.h"
#include "tests/e2e/run_program.h"
#include "tests/interop/apache_config.h"
#include "tests/interop/nginx_server.h"
#include "tests/interop/ntlm_server.h"
#include "tests/interop/server_process.h"
#include "tests/support/http_results.h"
#include "tests/support/server_suite.h"
#include "tests/support/text.h"
#include "tests/support/tls_client.h"
#include "tests/support/tls_server.h"

namespace vextor {
namespace {

using test::Header;
using test::ProtocolError;
using test::Text;
using test::TNginxServer;
using test::TServerProcess;
using test::TTempDir;
using test::Utf8;

const std::string kSquid = "/usr/sbin/squid";
const std::string kBasicHelper = "/usr/lib/squid/basic_ncsa_auth";
const std::string kDigestHelper = "/usr/lib/squid/digest_file_auth";
const std::string kOpenSSL = "/usr/bin/openssl";
const std::string kUser = "alice";
const std::string kPassword = "Wonder-land 7";

// The scheme a Squid asks for.
enum class TProxyScheme { kBasic, kDigest };

// Squid on a loopback port, admitting kUser with kPassword (Basic, or
// Digest with qop "auth") and allowing CONNECT only to the ports it is
// given.
class TSquidServer {
 public:
  explicit TSquidServer(const std::vector<std::uint16_t>& AConnectPorts, TProxyScheme AScheme = TProxyScheme::kBasic) {
    std::string auth;
    if (AScheme == TProxyScheme::kBasic) {
      const test::TProgramRun hash = test::RunProgram(kOpenSSL, {"passwd", "-apr1", kPassword}, "");
      if (hash.FExitCode != 0 || hash.FStdout.empty()) throw std::runtime_error("openssl passwd failed");
      FDir.Write("passwd", kUser + ":" + hash.FStdout);
      auth = "auth_param basic program " + kBasicHelper + " " + FDir.PathOf("passwd") +
             "\n"
             "auth_param basic children 2 startup=1 idle=1\n"
             "auth_param basic realm interop proxy\n";
    } else {
      // The helper's file holds the password itself.
      FDir.Write("passwd", kUser + ":" + kPassword + "\n");
      auth = "auth_param digest program " + kDigestHelper + " " + FDir.PathOf("passwd") +
             "\n"
             "auth_param digest children 2 startup=1 idle=1\n"
             "auth_param digest realm interop digest proxy\n";
    }
    // Squid drops its privileges before it writes logs and its pid file.
    const std::string run = FDir.MakeDir("run");
    std::string user;
    if (::geteuid() == 0) {
      const passwd* proxy = ::getpwnam("proxy");
      if (proxy == nullptr) throw std::runtime_error("no user 'proxy' for Squid");
      if (::chown(run.c_str(), proxy->pw_uid, proxy->pw_gid) != 0) throw std::runtime_error("chown failed");
      user = "cache_effective_user proxy\n";
    }
    std::string ports;
    for (const std::uint16_t port : AConnectPorts) ports += " " + std::to_string(port);
    FPort = test::FreeLoopbackPort();
    const std::string config = "http_port 127.0.0.1:" + std::to_string(FPort) + "\n" + user + "pid_filename " + run +
                               "/squid.pid\n"
                               "access_log stdio:" +
                               run +
                               "/access.log\n"
                               "cache_log " +
                               run +
                               "/cache.log\n"
                               "cache_store_log none\n"
                               "coredump_dir " +
                               run +
                               "\n"
                               "cache deny all\n"
                               "cache_mem 4 MB\n"
                               "shutdown_lifetime 0 seconds\n"
                               "pinger_enable off\n"
                               "netdb_filename none\n"
                               "logfile_rotate 0\n"
                               "dns_nameservers 127.0.0.1\n" +
                               auth +
                               "acl authed proxy_auth REQUIRED\n"
                               "acl CONNECT method CONNECT\n"
                               "acl tls_ports port" +
                               ports +
                               "\n"
                               "http_access deny CONNECT !tls_ports\n"
                               "http_access allow authed\n"
                               "http_access deny all\n";
    const std::string configFile = FDir.Write("squid.conf", config);
    FProcess = std::make_unique<TServerProcess>(std::vector<std::string>{kSquid, "-N", "-f", configFile},
                                                std::vector<std::uint16_t>{FPort}, run + "/cache.log");
  }

  // Squid's orderly shutdown takes seconds even with a zero shutdown
  // lifetime; a throw-away proxy without a cache has nothing to save.
  ~TSquidServer() {
    if (FProcess) ::kill(-FProcess->Pid(), SIGKILL);
  }
  TSquidServer(const TSquidServer&) = delete;
  TSquidServer& operator=(const TSquidServer&) = delete;

  std::uint16_t Port() const { return FPort; }

 private:
  TTempDir FDir;
  std::uint16_t FPort = 0;
  std::unique_ptr<TServerProcess> FProcess;
};

// How a client meets the proxy's demand for credentials.
enum class TCredentials {
  kNone,        // no user name, no password
  kPreemptive,  // Basic sent with the first request (BasicAuthentication)
  kOnChallenge  // answered after the 407, inside the operation (hoInProcessAuth)
};

// Points AHttp at the proxy on APort with APassword for kUser.
void UseProxyAt(TIdHTTP& AHttp, std::uint16_t APort, TCredentials ACredentials,
                const std::string& APassword = kPassword) {
  TIdProxyConnectionInfo& proxy = AHttp.ProxyParams();
  proxy.SetProxyServer(u"127.0.0.1");
  proxy.SetProxyPort(APort);
  if (ACredentials == TCredentials::kNone) return;
  proxy.SetProxyUsername(Text(kUser));
  proxy.SetProxyPassword(Text(APassword));
  if (ACredentials == TCredentials::kPreemptive) {
    proxy.SetBasicAuthentication(true);
  } else {
    AHttp.SetHTTPOptions({TIdHTTPOption::hoInProcessAuth});
    // The proxy password alone does not answer a 407: the program has to
    // take part; it leaves the credentials as they are.
    AHttp.SetOnProxyAuthorization([](TComponent*, TIdAuthentication*, bool& VHandled) { VHandled = true; });
  }
}

// nginx, and Squid in front of it allowing CONNECT to its TLS ports.
struct TProxiedNginx {
  TNginxServer Nginx;
  TSquidServer Squid{std::vector<std::uint16_t>{Nginx.Tls12Port(), Nginx.Tls13Port()}};
};

class SquidTest : public test::TServerSuite<TProxiedNginx> {
 protected:
  static TNginxServer& Nginx() { return Server().Nginx; }

  // Points AHttp at the proxy with APassword for kUser.
  static void UseProxy(TIdHTTP& AHttp, TCredentials ACredentials, const std::string& APassword = kPassword) {
    UseProxyAt(AHttp, Server().Squid.Port(), ACredentials, APassword);
  }
};

TEST_F(SquidTest, PlainRequestsPassWithProxyBasicCredentials) {
  struct TCase {
    const char* Name;
    TCredentials Credentials;
    TIdHTTPProtocolVersion Version;
  };
  const TCase cases[] = {
      {"preemptive", TCredentials::kPreemptive, TIdHTTPProtocolVersion::pv1_1},
      {"on challenge", TCredentials::kOnChallenge, TIdHTTPProtocolVersion::pv1_1},
      // "Proxy-Connection: keep-alive" in place of HTTP/1.1's persistence.
      {"HTTP/1.0", TCredentials::kPreemptive, TIdHTTPProtocolVersion::pv1_0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TCredentials credentials = c.Credentials;
    TIdHTTP http;
    http.SetProtocolVersion(c.Version);
    UseProxy(http, credentials);
    EXPECT_EQ(Utf8(http.Get(Text(Nginx().Url("/pages/index.html")))), test::kNginxIndexPage);
    EXPECT_EQ(http.ResponseCode(), 200);
    EXPECT_NE(Header(http, u"Via").find("squid"), std::string::npos) << Header(http, u"Via");
    EXPECT_EQ(http.AuthProxyRetries(), credentials == TCredentials::kPreemptive ? 0 : 1);

    // The origin's 404 page comes through the proxy as the ErrorMessage,
    // and the redirect chain is followed through it.
    const EIdHTTPProtocolException missing = ProtocolError([&] { http.Get(Text(Nginx().Url("/missing"))); });
    EXPECT_EQ(missing.ErrorCode(), 404);
    EXPECT_EQ(Utf8(missing.ErrorMessage()), test::kNginxErrorPage);
    http.SetHandleRedirects(true);
    EXPECT_EQ(Utf8(http.Get(Text(Nginx().Url("/r301")))), test::kNginxIndexPage);
    EXPECT_EQ(http.RedirectCount(), 2);
  }
}

// A client whose TLS IO handler trusts the test authority.
using TTlsHTTP = test::TTlsClientOf<TIdHTTP>;

TEST_F(SquidTest, WrongOrMissingProxyCredentialsEndInThe407) {
  struct TCase {
    const char* Name;
    TCredentials Credentials;
    std::string Password;
    int Retries;  // AuthProxyRetries when the 407 is raised
  };
  const TCase cases[] = {
      // Nothing to answer with: the first 407 is final.
      {"no credentials", TCredentials::kNone, "", 1},
      // A wrong password sent up front, no program to ask: final at once.
      {"wrong, preemptive", TCredentials::kPreemptive, "not the password", 1},
      // A wrong password answered in process: sent again until the client's
      // MaxAuthRetries (3) attempts are used up.
      {"wrong, on challenge", TCredentials::kOnChallenge, "not the password", 3},
  };
  // Plain requests, and the CONNECT that opens a tunnel for https.
  const std::string tunnelled = "https://localhost:" + std::to_string(Nginx().Tls13Port()) + "/pages/index.html";
  for (const std::string& url : {Nginx().Url("/pages/index.html"), tunnelled}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + " " + url);
      TTlsHTTP client(Nginx().CAFile());
      TIdHTTP& http = client.Client;
      UseProxy(http, c.Credentials, c.Password);
      const EIdHTTPProtocolException error = ProtocolError([&] { http.Get(Text(url)); });
      EXPECT_EQ(error.ErrorCode(), 407);
      EXPECT_EQ(Utf8(error.Message()), "HTTP/1.1 407 Proxy Authentication Required");
      EXPECT_NE(Utf8(error.ErrorMessage()).find("Cache Access Denied"), std::string::npos);
      EXPECT_EQ(http.AuthProxyRetries(), c.Retries);
      if (url != tunnelled) {
        EXPECT_EQ(http.ResponseCode(), 407);
        EXPECT_NE(Header(http, u"Proxy-Authenticate").find("Basic realm=\"interop proxy\""), std::string::npos);
      }
    }
  }
}

TEST_F(SquidTest, HttpsGoesThroughAConnectTunnelIntoNginx) {
  struct TCase {
    std::uint16_t Port;
    const char* Protocol;
    TCredentials Credentials;
  };
  const TCase cases[] = {
      {Nginx().Tls12Port(), "TLSv1.2", TCredentials::kPreemptive},
      {Nginx().Tls13Port(), "TLSv1.3", TCredentials::kPreemptive},
      // The CONNECT itself is challenged and answered in process.
      {Nginx().Tls13Port(), "TLSv1.3", TCredentials::kOnChallenge},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Protocol) +
                 (c.Credentials == TCredentials::kPreemptive ? " preemptive" : " on challenge"));
    TTlsHTTP client(Nginx().CAFile());
    UseProxy(client.Client, c.Credentials);
    const std::string base = "https://localhost:" + std::to_string(c.Port);
    EXPECT_EQ(Utf8(client.Client.Get(Text(base + "/pages/index.html"))), test::kNginxIndexPage);
    EXPECT_EQ(client.Client.ResponseCode(), 200);
    EXPECT_EQ(Header(client.Client, u"X-TLS-Protocol"), c.Protocol);
    // The next request goes inside the same tunnel.
    EXPECT_EQ(Utf8(client.Client.Get(Text(base + "/pages/doc.xml"))), test::kNginxXmlDoc);
    EXPECT_EQ(Header(client.Client, u"X-TLS-Protocol"), c.Protocol);
  }

  // nginx ends an idle connection (100 ms) at the far end of the tunnel;
  // Squid then closes the client's side, and the next request opens a new
  // tunnel.
  TTlsHTTP client(Nginx().CAFile());
  UseProxy(client.Client, TCredentials::kPreemptive);
  const std::string idle = "https://localhost:" + std::to_string(Nginx().Tls13Port()) + "/idle/";
  EXPECT_EQ(Utf8(client.Client.Get(Text(idle + "index.html"))), test::kNginxIndexPage);
  const std::string first = Header(client.Client, u"X-Connection");
  ASSERT_TRUE(test::WaitForServerClose(client.Client));
  EXPECT_EQ(Utf8(client.Client.Get(Text(idle + "plain.txt"))), test::kNginxTextFile);
  EXPECT_NE(Header(client.Client, u"X-Connection"), first);
}

// Ten requests to one https origin go through one tunnel: nginx sees one
// connection, its request count rising.
TEST_F(SquidTest, RequestsToOneOriginShareOneTunnel) {
  TTlsHTTP client(Nginx().CAFile());
  UseProxy(client.Client, TCredentials::kPreemptive);
  const std::string page = "https://localhost:" + std::to_string(Nginx().Tls13Port()) + "/ka/index.html";
  std::vector<std::string> connections;
  std::vector<std::string> counts;
  std::vector<std::string> expectedCounts;
  for (int i = 1; i <= 10; ++i) {
    EXPECT_EQ(Utf8(client.Client.Get(Text(page))), test::kNginxIndexPage);
    connections.push_back(Header(client.Client, u"X-Connection"));
    counts.push_back(Header(client.Client, u"X-Connection-Requests"));
    expectedCounts.push_back(std::to_string(i));
  }
  ASSERT_FALSE(connections[0].empty());
  EXPECT_EQ(connections, std::vector<std::string>(10, connections[0]));
  EXPECT_EQ(counts, expectedCounts);
}

// The program finds Squid through https_proxy (credentials percent-encoded
// in it) and tunnels to nginx; -v names the proxy. A library client that
// asks for the environment does the same.
TEST_F(SquidTest, HttpsProxyFromTheEnvironment) {
  const std::string proxy = "http://" + kUser + ":Wonder-land%207@127.0.0.1:" + std::to_string(Server().Squid.Port());
  const std::string page = "https://localhost:" + std::to_string(Nginx().Tls13Port()) + "/pages/index.html";
  const test::TProgramRun run =
      test::RunProgram(VEXTOR_BINARY, {page, "-t", "-v"}, "",
                       {"https_proxy=" + proxy, "SSL_CERT_FILE=" + Nginx().CAFile(), "SSL_CERT_DIR=/nonexistent"});
  const std::string proxyLine = " .Proxy: http://127.0.0.1:" + std::to_string(Server().Squid.Port()) + "\r\n";
  EXPECT_EQ(run.FStdout.rfind(" .Get: " + page + "\r\n" + proxyLine + "\r\n", 0), 0U) << run.FStdout;
  EXPECT_NE(run.FStdout.find(" .ResponseCode:\t200\r\n"), std::string::npos) << run.FStdout;

  TTlsHTTP client(Nginx().CAFile());
  TIdProxyEnvironment environment;
  environment.HttpsProxy.Value = Text(proxy);
  client.Client.SetProxyEnvironment(environment);
  EXPECT_EQ(Utf8(client.Client.Get(Text(page))), test::kNginxIndexPage);
  EXPECT_EQ(Header(client.Client, u"X-TLS-Protocol"), "TLSv1.3");
}

// Inside a CONNECT tunnel the origin reads the request: it carries the
// origin's own credentials, never the proxy's.
TEST_F(SquidTest, TheOriginBehindATunnelNeverReadsTheProxyCredentials) {
  for (const TCredentials credentials : {TCredentials::kPreemptive, TCredentials::kOnChallenge}) {
    SCOPED_TRACE(credentials == TCredentials::kPreemptive ? "preemptive" : "on challenge");
    TTlsHTTP client(Nginx().CAFile());
    UseProxy(client.Client, credentials);
    client.Client.Request().SetUsername(u"origin-user");
    client.Client.Request().SetPassword(u"origin-pw");
    client.Client.Request().SetBasicAuthentication(true);
    const std::string seen = "https://localhost:" + std::to_string(Nginx().Tls13Port()) + "/seen";
    EXPECT_EQ(Utf8(client.Client.Get(Text(seen))),
              "proxy-authorization=[] authorization=[Basic b3JpZ2luLXVzZXI6b3JpZ2luLXB3]\n");
    EXPECT_EQ(client.Client.AuthProxyRetries(), credentials == TCredentials::kPreemptive ? 0 : 1);
  }
}

// nginx behind a Squid that asks for Digest.
struct TDigestProxiedNginx {
  TNginxServer Nginx;
  TSquidServer Squid{std::vector<std::uint16_t>{Nginx.Tls13Port()}, TProxyScheme::kDigest};
};

class SquidDigestTest : public test::TServerSuite<TDigestProxiedNginx> {};

// Squid checks the Digest answer to its 407: in absolute form for a plain
// request (method and absolute URI), for the CONNECT of a tunnel (CONNECT
// and host:port), answered in process, or switching to Digest from a
// Basic answer made up front.
TEST_F(SquidDigestTest, ProxyDigestPlainAndThroughAConnectTunnel) {
  TDigestProxiedNginx& servers = Server();
  for (const bool basicUpFront : {false, true}) {
    SCOPED_TRACE(basicUpFront ? "Basic up front" : "on challenge");
    const auto useProxy = [&](TIdHTTP& AHttp) {
      UseProxyAt(AHttp, servers.Squid.Port(), TCredentials::kOnChallenge);
      AHttp.ProxyParams().SetBasicAuthentication(basicUpFront);
    };
    TIdHTTP plain;
    useProxy(plain);
    EXPECT_EQ(Utf8(plain.Get(Text(servers.Nginx.Url("/pages/index.html?q=1")))), test::kNginxIndexPage);
    EXPECT_EQ(plain.ResponseCode(), 200);
    EXPECT_EQ(plain.AuthProxyRetries(), 1);
    EXPECT_NE(Header(plain, u"Via").find("squid"), std::string::npos);

    TTlsHTTP tunnelled(servers.Nginx.CAFile());
    useProxy(tunnelled.Client);
    const std::string base = "https://localhost:" + std::to_string(servers.Nginx.Tls13Port());
    EXPECT_EQ(Utf8(tunnelled.Client.Get(Text(base + "/pages/index.html"))), test::kNginxIndexPage);
    EXPECT_EQ(tunnelled.Client.ResponseCode(), 200);
    EXPECT_EQ(tunnelled.Client.AuthProxyRetries(), 1);
  }
}

// Apache with a Digest folder (qop=auth), plain and over TLS, the NTLM
// server, and Squid in front of them allowing CONNECT to each of their
// ports.
struct TTunnelledOrigins {
  static constexpr char kRealm[] = "tunnelled";
  static constexpr char kDigestUser[] = "bob";
  static constexpr char kDigestPassword[] = "pa55-Digest";

  TTempDir Dir;
  test::TTestPki Pki;
  std::uint16_t ApachePort = test::FreeLoopbackPort();
  std::uint16_t ApacheTlsPort = test::FreeLoopbackPort();
  std::unique_ptr<TServerProcess> Apache = StartApache();
  test::TNTLMServer NTLM;
  TSquidServer Squid{std::vector<std::uint16_t>{ApachePort, ApacheTlsPort, NTLM.Port}};

  std::unique_ptr<TServerProcess> StartApache() {
    const std::string root = Dir.Path();
    Dir.Write("htdocs/digest/index.html", "digest-ok\n");
    const std::string users = Dir.Write("digest.passwd", test::ApacheDigestUser(kDigestUser, kRealm, kDigestPassword));
    const std::string tls = "127.0.0.1:" + std::to_string(ApacheTlsPort);
    const std::string config = test::ApacheBaseConfig(Dir, ApachePort,
                                                      {"mpm_prefork", "authz_core", "authn_core", "authn_file",
                                                       "auth_digest", "authz_user", "socache_shmcb", "ssl"}) +
                               "StartServers 1\nMinSpareServers 1\nMaxSpareServers 2\nDocumentRoot " + root +
                               "/htdocs\n" + test::ApacheDigestLocation("/digest/", kRealm, users) + "Listen " + tls +
                               "\n<VirtualHost " + tls + ">\n  SSLEngine on\n  SSLCertificateFile " + Pki.CertFile() +
                               "\n  SSLCertificateKeyFile " + Pki.KeyFile() + "\n</VirtualHost>\n";
    const std::string file = Dir.Write("httpd.conf", config);
    return std::make_unique<TServerProcess>(std::vector<std::string>{test::kApache, "-f", file, "-DFOREGROUND"},
                                            std::vector<std::uint16_t>{ApachePort, ApacheTlsPort},
                                            Dir.PathOf("error.log"));
  }
};

class SquidTunnelledAuthTest : public test::TServerSuite<TTunnelledOrigins> {
 protected:
  // A client with proxy credentials up front that opens a tunnel for plain
  // http too and answers the origin's 401 in process.
  static void UseTunnels(TIdHTTP& AHttp) {
    UseProxyAt(AHttp, Server().Squid.Port(), TCredentials::kPreemptive);
    AHttp.SetHTTPOptions({TIdHTTPOption::hoInProcessAuth, TIdHTTPOption::hoNonSSLProxyUseConnectVerb});
  }
};

// Apache checks the Digest answer that comes through the tunnel, to a plain
// origin and to a TLS one; the password never goes out as Basic.
TEST_F(SquidTunnelledAuthTest, DigestAtApacheBehindASquidTunnel) {
  const TTunnelledOrigins& origins = Server();
  const std::string urls[] = {
      test::LoopbackUrl(origins.ApachePort, "/digest/index.html"),
      "https://localhost:" + std::to_string(origins.ApacheTlsPort) + "/digest/index.html",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    TTlsHTTP client(origins.Pki.CAFile());
    TIdHTTP& http = client.Client;
    UseTunnels(http);
    http.Request().SetUsername(Text(TTunnelledOrigins::kDigestUser));
    http.Request().SetPassword(Text(TTunnelledOrigins::kDigestPassword));
    EXPECT_EQ(Utf8(http.Get(Text(url))), "digest-ok\n");
    EXPECT_EQ(http.ResponseCode(), 200);
    EXPECT_EQ(http.AuthRetries(), 1);
    EXPECT_FALSE(http.Request().BasicAuthentication());
  }
}

// NTLM's three messages reach the NTLM server through one tunnel: the
// server accepts the type 3 only on the connection that got its type 2.
TEST_F(SquidTunnelledAuthTest, NTLMThroughASquidTunnel) {
  TIdHTTP http;
  UseTunnels(http);
  http.Request().SetUsername(Utf8ToString(std::string(test::kNTLMDomain) + "\\" + test::kNTLMUser));
  http.Request().SetPassword(Utf8ToString(test::kNTLMPassword));
  EXPECT_EQ(Utf8(http.Get(Server().NTLM.Url())), "ntlm-ok: alice, LM: LMv2") << Server().NTLM.Log();
  EXPECT_EQ(http.ResponseCode(), 200);
  EXPECT_EQ(http.AuthRetries(), 2);
  // The tunnel stays authenticated for the next request.
  EXPECT_EQ(Utf8(http.Get(Server().NTLM.Url())), "ntlm-ok: alice, on this connection");
}

TEST_F(SquidTest, ConnectToAPortTheProxyForbidsIsTheProtocolError) {
  TTlsHTTP client(Nginx().CAFile());
  UseProxy(client.Client, TCredentials::kPreemptive);
  const EIdHTTPProtocolException error = ProtocolError(
      [&] { client.Client.Get(Text("https://localhost:" + std::to_string(Nginx().Port()) + "/pages/index.html")); });
  EXPECT_EQ(error.ErrorCode(), 403);
  EXPECT_EQ(Utf8(error.Message()), "HTTP/1.1 403 Forbidden");
  EXPECT_FALSE(client.Client.Connected());
}

}  // namespace
}  // namespace vextor
