// The vextor program against a real nginx and Apache httpd, its report set
// against what curl sees for the same URL: the status line, the header lines in order and the
// body length.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/run_program.h"
#include "tests/interop/apache_config.h"
#include "tests/interop/nginx_server.h"
#include "tests/interop/server_process.h"
#include "tests/support/server_suite.h"

namespace vextor::test {
namespace {

const std::string kCurl = "/usr/bin/curl";

// Lines of AText split at CR LF (the text after the last CR LF is dropped).
std::vector<std::string> Lines(std::string_view AText) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = AText.find("\r\n", start)) != std::string_view::npos; start = end + 2)
    lines.emplace_back(AText.substr(start, end - start));
  return lines;
}

// The pieces of one command's report.
struct TReport {
  std::vector<std::string> Errors;  // verbose lines before the response block
  std::string Code;
  std::string Status;
  std::string Size;
  std::string Xml;
  std::vector<std::string> Headers;  // without the leading space
  std::vector<std::string> Head;     // without the leading space
};

// Reads the report of the one command in AOutput; fails the test when the
// layout is not the report's.
TReport ParseReport(const std::string& AOutput) {
  TReport report;
  const std::vector<std::string> lines = Lines(AOutput);
  std::size_t at = 0;
  const auto next = [&]() -> std::string { return at < lines.size() ? lines[at++] : std::string("<missing>"); };
  const auto field = [&](const std::string& ALabel) {
    const std::string line = next();
    EXPECT_EQ(line.rfind(ALabel, 0), 0U) << line;
    return line.size() > ALabel.size() ? line.substr(ALabel.size()) : std::string();
  };
  EXPECT_EQ(next().rfind(" .Get: ", 0), 0U);
  EXPECT_EQ(next(), "");
  for (std::string line = next(); line != "__ Response _____" && at < lines.size(); line = next()) {
    if (!line.empty()) report.Errors.push_back(line);
  }
  report.Code = field(" .ResponseCode:\t");
  report.Status = field(" .ResponseText:\t");
  report.Size = field(" Buffer Size:\t");
  report.Xml = field(" Valid XML?:\t");
  EXPECT_EQ(next(), "");
  EXPECT_EQ(next(), "__ RawHeaders _____");
  for (std::string line = next(); line != " " && at < lines.size(); line = next())
    report.Headers.push_back(line.substr(1));
  EXPECT_EQ(next(), "__ <head> Contents _____");
  for (std::string line = next(); !line.empty() && at < lines.size(); line = next())
    report.Head.push_back(line.substr(1));
  EXPECT_EQ(AOutput.substr(AOutput.size() - 5), "URL> ");
  return report;
}

// What curl saw: the last response's status line and header lines, and the
// length of the body it saved.
struct TCurlView {
  std::string Status;
  std::vector<std::string> Headers;
  std::string Body;
};

// ACAFile, when not empty, is the authority curl trusts for https.
TCurlView RunCurl(const std::string& AURL, bool AFollow, const std::string& ACAFile) {
  TTempDir dir;
  const std::string bodyFile = dir.PathOf("body");
  std::vector<std::string> arguments{"-s", "-D", "-", "-o", bodyFile};
  if (AFollow) arguments.push_back("-L");
  if (!ACAFile.empty()) arguments.insert(arguments.end(), {"--cacert", ACAFile});
  arguments.push_back(AURL);
  const TProgramRun run = RunProgram(kCurl, arguments, "");
  EXPECT_EQ(run.FExitCode, 0) << run.FStderr;
  // With -L every response's header block is written; the last one counts.
  std::string blocks = run.FStdout;
  const std::size_t last = blocks.rfind("\r\n\r\n", blocks.size() >= 4 ? blocks.size() - 5 : 0);
  if (last != std::string::npos && last + 4 < blocks.size()) blocks = blocks.substr(last + 4);
  std::vector<std::string> lines = Lines(blocks);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  TCurlView view;
  view.Body = ReadFileText(bodyFile);
  if (!lines.empty()) {
    view.Status = lines.front();
    view.Headers.assign(lines.begin() + 1, lines.end());
  }
  return view;
}

// The UTF-16 length of the UTF-8 text AText: one unit per sequence, two for
// a four-byte one.
std::size_t Utf16Units(std::string_view AText) {
  std::size_t units = 0;
  for (const char c : AText) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Apache httpd serving the nginx fixture's pages under the same paths: a
// 301 at /r301 to /r302, a 302 there to /pages/index.html, the UTF-8 page
// with "charset=utf-8" under /utf8/, and Apache's own 404 page.
class TApacheServer {
 public:
  TApacheServer() {
    FDir.Write("htdocs/pages/index.html", kNginxIndexPage);
    FDir.Write("htdocs/pages/doc.xml", kNginxXmlDoc);
    FDir.Write("htdocs/pages/unicode.html", kNginxUnicodePage);
    FDir.Write("htdocs/pages/unicode.xml", kNginxUnicodeXml);
    FDir.Write("htdocs/utf8/unicode.html", kNginxUnicodePage);
    // Apache marks the validator of a file changed within the current second
    // weak ("W/"); files an hour old get the same strong ETag for the program
    // and for curl, however soon after the start they are fetched.
    for (const char* page :
         {"pages/index.html", "pages/doc.xml", "pages/unicode.html", "pages/unicode.xml", "utf8/unicode.html"}) {
      std::filesystem::last_write_time(FDir.PathOf(std::string("htdocs/") + page),
                                       std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    }
    const std::string root = FDir.Path();
    std::string config = ApacheBaseConfig(FDir, FPort, {"mpm_prefork", "authz_core", "mime", "dir", "alias"});
    config +=
        "StartServers 1\nMinSpareServers 1\nMaxSpareServers 2\n"
        "TypesConfig /etc/mime.types\n"
        "DocumentRoot " +
        root +
        "/htdocs\n"
        "<Directory />\n  Require all granted\n</Directory>\n"
        "<Location /utf8/>\n  AddDefaultCharset utf-8\n</Location>\n"
        "Redirect 301 /r301 /r302\n"
        "Redirect 302 /r302 /pages/index.html\n";
    const std::string configFile = FDir.Write("httpd.conf", config);
    FProcess = std::make_unique<TServerProcess>(std::vector<std::string>{kApache, "-f", configFile, "-DFOREGROUND"},
                                                std::vector<std::uint16_t>{FPort}, FDir.PathOf("error.log"));
  }

  std::uint16_t Port() const { return FPort; }

 private:
  TTempDir FDir;
  std::uint16_t FPort = FreeLoopbackPort();
  std::unique_ptr<TServerProcess> FProcess;
};

struct TBothServers {
  TNginxServer Nginx;
  TApacheServer Apache;
};

class ConsoleCurlTest : public TServerSuite<TBothServers> {
 protected:
  static TNginxServer& Nginx() { return Server().Nginx; }
};

// Header lines compared one by one; "Date" only by name, since the two
// fetches may fall on either side of a second.
void ExpectSameHeaders(const std::vector<std::string>& AReport, const std::vector<std::string>& ACurl) {
  ASSERT_EQ(AReport.size(), ACurl.size()) << testing::PrintToString(AReport) << "\n" << testing::PrintToString(ACurl);
  for (std::size_t i = 0; i < AReport.size(); ++i) {
    if (ACurl[i].rfind("Date: ", 0) == 0) {
      EXPECT_EQ(AReport[i].rfind("Date: ", 0), 0U) << AReport[i];
    } else {
      EXPECT_EQ(AReport[i], ACurl[i]);
    }
  }
}

// One URL for the program and curl.
struct TCurlCase {
  const char* Name;
  std::string Command;  // the program's first argument
  bool Follow;          // -r for the program, -L for curl
  // How the report's size relates to the body curl saved.
  enum { kNotShown, kBytes, kUtf8 } Size;
  const char* Xml;
  std::vector<std::string> Head;
  std::vector<std::string> Errors;  // verbose lines
};

// Runs the program and curl on each case's URL and compares the pieces of
// the report with curl's view. With ACAFile, the program runs with -t and
// both trust that authority (the program through SSL_CERT_FILE).
void ExpectAsCurlSees(const std::vector<TCurlCase>& ACases, const std::string& ACAFile = "") {
  for (const TCurlCase& c : ACases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> arguments{c.Command, "-v"};
    if (c.Follow) arguments.push_back("-r");
    std::vector<std::string> environment;
    if (!ACAFile.empty()) {
      arguments.push_back("-t");
      environment = {"SSL_CERT_FILE=" + ACAFile, "SSL_CERT_DIR=/nonexistent"};
    }
    const TProgramRun run = RunProgram(VEXTOR_BINARY, arguments, "", environment);
    ASSERT_EQ(run.FExitCode, 0);
    EXPECT_EQ(run.FStderr, "");
    const TReport report = ParseReport(run.FStdout);
    const std::string url = c.Command.rfind("http", 0) == 0 ? c.Command : "http://" + c.Command;
    const TCurlView curl = RunCurl(url, c.Follow, ACAFile);

    EXPECT_EQ(report.Status, curl.Status);
    EXPECT_EQ(report.Code, curl.Status.substr(9, 3));
    ExpectSameHeaders(report.Headers, curl.Headers);
    const std::size_t size =
        c.Size == TCurlCase::kNotShown ? 0 : (c.Size == TCurlCase::kBytes ? curl.Body.size() : Utf16Units(curl.Body));
    EXPECT_EQ(report.Size, std::to_string(size) + " bytes");
    EXPECT_FALSE(curl.Body.empty());
    EXPECT_EQ(report.Xml, c.Xml);
    EXPECT_EQ(report.Head, c.Head);
    // The XML parser's own reason follows "Cannot load from XML."; only the
    // program's lines are compared.
    std::vector<std::string> errors;
    for (const std::string& line : report.Errors) {
      if (line == "Cannot load from XML." || line == "<head/> tags not found." ||
          line.rfind("EIdHTTPProtocolException", 0) == 0)
        errors.push_back(line);
    }
    EXPECT_EQ(errors, c.Errors);
  }
}

// Runs the program and curl on the same URLs of the server at
// 127.0.0.1:APort and compares the pieces of the report with curl's view.
void ExpectReportsAsCurlSees(std::uint16_t APort) {
  const std::string host = "127.0.0.1:" + std::to_string(APort);
  const std::vector<TCurlCase> cases = {
      // An HTML page with a head section over several lines; typed without
      // a scheme.
      {"html page",
       host + "/pages/index.html",
       false,
       TCurlCase::kBytes,
       "FALSE",
       {"<title>Interop page</title>", "<meta name=\"generator\" content=\"test\">"},
       {"Cannot load from XML."}},
      {"xml document",
       "http://" + host + "/pages/doc.xml",
       false,
       TCurlCase::kBytes,
       "TRUE",
       {"(none)"},
       {"<head/> tags not found."}},
      // The error page is not shown: size 0.
      {"404",
       "http://" + host + "/no/such/page.html",
       false,
       TCurlCase::kNotShown,
       "TRUE",
       {"(none)"},
       {"EIdHTTPProtocolException: HTTP/1.1 404 Not Found", "<head/> tags not found."}},
      // Without -r the 301 itself is reported.
      {"301 reported",
       "http://" + host + "/r301",
       false,
       TCurlCase::kNotShown,
       "TRUE",
       {"(none)"},
       {"EIdHTTPProtocolException: HTTP/1.1 301 Moved Permanently", "<head/> tags not found."}},
      // With -r the 301 and the 302 are followed to the page.
      {"301 and 302 followed",
       "http://" + host + "/r301",
       true,
       TCurlCase::kBytes,
       "FALSE",
       {"<title>Interop page</title>", "<meta name=\"generator\" content=\"test\">"},
       {"Cannot load from XML."}},
      // "charset=utf-8": the size counts UTF-16 units, and the head shows
      // the characters themselves.
      {"utf-8 page",
       "http://" + host + "/utf8/unicode.html",
       false,
       TCurlCase::kUtf8,
       "TRUE",
       {"<title>Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80</title>"},
       {}},
      // "text/html" without a charset is ISO-8859-1: one character per byte;
      // the bytes 0x80 to 0x9F read so are C1 control characters, shown as "?".
      {"utf-8 page as text/html",
       "http://" + host + "/pages/unicode.html",
       false,
       TCurlCase::kBytes,
       "TRUE",
       {"<title>Caf\xC3\x83\xC2\xA9 \xC3\xA2?\xC2\xAC \xC3\xB0??"
        "?</title>"},
       {}},
      // "application/xml" is decoded by the document's own declaration.
      {"xml declaring UTF-8",
       "http://" + host + "/pages/unicode.xml",
       false,
       TCurlCase::kUtf8,
       "TRUE",
       {"(none)"},
       {"<head/> tags not found."}},
  };
  ExpectAsCurlSees(cases);
}

TEST_F(ConsoleCurlTest, NginxPagesAsCurlSeesThem) {
  ASSERT_TRUE(ProgramExists(kCurl)) << "curl is not installed";
  ExpectReportsAsCurlSees(Nginx().Port());
}

// With -t: nginx's TLS servers (whose certificate names "localhost"), and
// a redirect from the plain server into https.
TEST_F(ConsoleCurlTest, NginxHttpsPagesAsCurlSeesThem) {
  ASSERT_TRUE(ProgramExists(kCurl)) << "curl is not installed";
  const std::string tls12 = "https://localhost:" + std::to_string(Nginx().Tls12Port());
  const std::string tls13 = "https://localhost:" + std::to_string(Nginx().Tls13Port());
  const std::vector<std::string> indexHead = {"<title>Interop page</title>",
                                              "<meta name=\"generator\" content=\"test\">"};
  ExpectAsCurlSees(
      {
          {"html page over TLS 1.2",
           tls12 + "/pages/index.html",
           false,
           TCurlCase::kBytes,
           "FALSE",
           indexHead,
           {"Cannot load from XML."}},
          {"xml document over TLS 1.3",
           tls13 + "/pages/doc.xml",
           false,
           TCurlCase::kBytes,
           "TRUE",
           {"(none)"},
           {"<head/> tags not found."}},
          {"404 over TLS",
           tls13 + "/no/such/page.html",
           false,
           TCurlCase::kNotShown,
           "TRUE",
           {"(none)"},
           {"EIdHTTPProtocolException: HTTP/1.1 404 Not Found", "<head/> tags not found."}},
          {"302 into https reported",
           Nginx().Url("/to-tls"),
           false,
           TCurlCase::kNotShown,
           "TRUE",
           {"(none)"},
           {"EIdHTTPProtocolException: HTTP/1.1 302 Moved Temporarily", "<head/> tags not found."}},
          {"302 into https followed",
           Nginx().Url("/to-tls"),
           true,
           TCurlCase::kBytes,
           "FALSE",
           indexHead,
           {"Cannot load from XML."}},
      },
      Nginx().CAFile());
}

// With -r -t -i -j through nginx's redirect into https: the hops as curl
// -L -v lists them, and the certificate as openssl reads the kit's file.
TEST_F(ConsoleCurlTest, InspectedHopsAndCertificateAsCurlAndOpenSSLSeeThem) {
  ASSERT_TRUE(ProgramExists(kCurl)) << "curl is not installed";
  const std::string start = Nginx().Url("/to-tls");
  const TProgramRun run = RunProgram(VEXTOR_BINARY, {start, "-r", "-t", "-i", "-j"}, "",
                                     {"SSL_CERT_FILE=" + Nginx().CAFile(), "SSL_CERT_DIR=/nonexistent"});
  ASSERT_EQ(run.FExitCode, 0);
  const nlohmann::json exchange = nlohmann::json::parse(run.FStdout.substr(0, run.FStdout.find("\r\n")))["exchange"];

  const std::string tls13 = "localhost:" + std::to_string(Nginx().Tls13Port());
  const TProgramRun curl = RunProgram(kCurl,
                                      {"-s", "-v", "-L", "--http1.1", "-o", "/dev/null", "--cacert", Nginx().CAFile(),
                                       "--resolve", tls13 + ":127.0.0.1", start},
                                      "");
  ASSERT_EQ(curl.FExitCode, 0) << curl.FStderr;
  // curl's request lines, status lines and Location lines, in order.
  std::vector<std::string> curlHops;
  // curl ends the lines it sent with LF and those it received with CR LF.
  std::istringstream trace(curl.FStderr);
  for (std::string line; std::getline(trace, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("> GET ", 0) == 0 || line.rfind("< HTTP/", 0) == 0 || line.rfind("< Location: ", 0) == 0)
      curlHops.push_back(line);
  }
  std::vector<std::string> hops;
  for (const nlohmann::json& request : exchange["requests"]) {
    hops.push_back("> " + request["request"].get<std::string>());
    hops.push_back("< " + request["status"].get<std::string>());
    if (!request["location"].is_null()) hops.push_back("< Location: " + request["location"].get<std::string>());
  }
  EXPECT_EQ(hops, curlHops) << curl.FStderr;
  EXPECT_EQ(exchange["url"], "https://" + tls13 + "/pages/index.html");

  // The certificate fields as openssl prints them from the kit's file.
  const TProgramRun openssl =
      RunProgram("/usr/bin/openssl",
                 {"x509", "-in", Nginx().CertFile(), "-noout", "-subject", "-issuer", "-enddate", "-ext",
                  "subjectAltName", "-nameopt", "RFC2253", "-dateopt", "iso_8601"},
                 "");
  ASSERT_EQ(openssl.FExitCode, 0) << openssl.FStderr;
  const nlohmann::json& tls = exchange["tls"];
  std::string notAfter = tls["notAfter"].get<std::string>();
  notAfter[10] = ' ';  // openssl writes a space between date and time
  std::string names;
  for (const nlohmann::json& name : tls["altNames"]) names += (names.empty() ? "" : ", ") + name.get<std::string>();
  EXPECT_EQ(openssl.FStdout, "subject=" + tls["subject"].get<std::string>() +
                                 "\nissuer=" + tls["issuer"].get<std::string>() + "\nnotAfter=" + notAfter +
                                 "\nX509v3 Subject Alternative Name: \n    " + names + "\n");
  EXPECT_EQ(tls["protocol"], "TLSv1.3");
}

TEST_F(ConsoleCurlTest, ApachePagesAsCurlSeesThem) {
  ASSERT_TRUE(ProgramExists(kCurl)) << "curl is not installed";
  ExpectReportsAsCurlSees(Server().Apache.Port());
}

}  // namespace
}  // namespace vextor::test
