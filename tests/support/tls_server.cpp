/*
 * Creates a throwaway certificate authority with a server certificate, and serves TLS connections
 * with them on top of TScriptServer. TTestPki writes the PEM files that TTlsServer loads into one
 * SSL_CTX shared by its connections. Each connection runs Serve on its own thread: the optional
 * prelude on the plain connection, then the handshake, then the handler with a TTlsConn. The
 * recorded server names and handshake failures are shared between those threads and guarded by
 * FLock.
 */
#include "tests/support/tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace vextor::test {

namespace {

struct TKeyFree {
  void operator()(EVP_PKEY* AKey) const { EVP_PKEY_free(AKey); }
};
struct TCertFree {
  void operator()(X509* ACert) const { X509_free(ACert); }
};
using TKey = std::unique_ptr<EVP_PKEY, TKeyFree>;
using TCert = std::unique_ptr<X509, TCertFree>;

// Certificates are valid from an hour ago for 30 days.
constexpr long kValidBeforeSeconds = 3600;
constexpr long kValidForSeconds = 30L * 24 * 3600;
// Room for one OpenSSL error line, and for one TLS record.
constexpr std::size_t kErrorTextSize = 256;
constexpr std::size_t kRecordSize = 16384;
// The longest a server thread waits for the client inside OpenSSL.
constexpr time_t kServerWaitSeconds = kDefaultTimeoutMs / 1000;

void Check(bool AOk, const char* AWhat) {
  if (!AOk) {
    char text[kErrorTextSize];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    throw std::runtime_error(std::string(AWhat) + ": " + text);
  }
}

// AValue uses OpenSSL's configuration syntax. The context supplies both certificates because
// "hash" is computed from the subject's public key and "keyid" is taken from the issuer, so ACert
// needs its key set beforehand.
void AddExtension(X509* ACert, X509* AIssuer, int ANid, const std::string& AValue) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, AIssuer, ACert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, ANid, AValue.c_str());
  Check(extension != nullptr, "extension");
  // X509_add_ext stores a copy, so the extension is still ours to free.
  X509_add_ext(ACert, extension, -1);
  X509_EXTENSION_free(extension);
}

// An unsigned certificate for AKey named ACommonName, issued by AIssuer
// (itself when AIssuer is null).
TCert MakeCertificate(EVP_PKEY* AKey, const char* ACommonName, X509* AIssuer, long ASerial) {
  TCert cert(X509_new());
  Check(cert != nullptr, "X509_new");
  // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ASerial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kValidBeforeSeconds);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidForSeconds);
  X509_set_pubkey(cert.get(), AKey);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(ACommonName), -1, -1, 0);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(AIssuer != nullptr ? AIssuer : cert.get()));
  return cert;
}

void WritePem(const std::string& APath, X509* ACert, EVP_PKEY* AKey) {
  FILE* file = std::fopen(APath.c_str(), "w");
  Check(file != nullptr, "fopen");
  bool ok = true;
  if (ACert != nullptr) ok = PEM_write_X509(file, ACert) == 1;
  if (AKey != nullptr) ok = ok && PEM_write_PrivateKey(file, AKey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // The result is checked only after closing, so a failed write does not leak the file.
  std::fclose(file);
  Check(ok, "PEM write");
}

bool IsAddress(const std::string& AName) {
  unsigned char address[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, AName.c_str(), address) == 1 || ::inet_pton(AF_INET6, AName.c_str(), address) == 1;
}

// Uses the steady clock, so changes to the system time cannot stretch or cut short a deadline.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// ------------------------------------------------------------------ TTestPki

TTestPki::TTestPki(std::vector<std::string> AServerNames) {
  // mkdtemp replaces the X characters in place, so this must be a writable array.
  char pattern[] = "/tmp/vextor-pki-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  if (dir == nullptr) throw std::runtime_error("mkdtemp");
  FDir = dir;
  FCAFile = FDir + "/ca.pem";
  FCertFile = FDir + "/server.pem";
  FKeyFile = FDir + "/server.key";

  TKey caKey(EVP_EC_gen("P-256"));
  Check(caKey != nullptr, "CA key");
  TCert ca = MakeCertificate(caKey.get(), "Vextor Test CA", nullptr, 1);
  AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Must be present before the server certificate is built, whose "keyid" extension copies this
  // identifier.
  AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  // The signature covers the extensions, so signing comes after the last of them is added.
  Check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "CA sign");

  TKey serverKey(EVP_EC_gen("P-256"));
  Check(serverKey != nullptr, "server key");
  const std::string commonName = AServerNames.empty() ? "server" : AServerNames.front();
  TCert server = MakeCertificate(serverKey.get(), commonName.c_str(), ca.get(), 2);
  std::string names;
  for (const std::string& name : AServerNames) {
    if (!names.empty()) names += ",";
    names += (IsAddress(name) ? "IP:" : "DNS:") + name;
  }
  AddExtension(server.get(), ca.get(), NID_basic_constraints, "CA:FALSE");
  if (!names.empty()) AddExtension(server.get(), ca.get(), NID_subject_alt_name, names);
  AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid");
  Check(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "server sign");

  WritePem(FCAFile, ca.get(), nullptr);
  WritePem(FCertFile, server.get(), nullptr);
  WritePem(FKeyFile, nullptr, serverKey.get());
}

TTestPki::~TTestPki() {
  // The overload taking an error code reports failure without throwing, as a destructor needs.
  std::error_code ignored;
  std::filesystem::remove_all(FDir, ignored);
}

// ------------------------------------------------------------------ TTlsConn

bool TTlsConn::Fill(int ATimeoutMs) {
  if (FClosed) return false;
  // Bytes OpenSSL has already decrypted are invisible to poll, which could wait for the whole
  // time-out although data is at hand.
  if (SSL_pending(FSSL) == 0) {
    pollfd fd{SSL_get_fd(FSSL), POLLIN, 0};
    if (::poll(&fd, 1, ATimeoutMs) <= 0) return false;
  }
  char chunk[kRecordSize];
  // poll may wake for part of a record, and SSL_read then blocks for the rest; the receive
  // time-out set in Serve bounds each such wait.
  const int read = SSL_read(FSSL, chunk, sizeof chunk);
  if (read <= 0) return false;
  FPending.append(chunk, static_cast<std::size_t>(read));
  return true;
}

// Searches FPending before reading, so leftovers from an earlier call can satisfy this one without
// touching the socket. On failure the partial data is handed over and FPending is left empty.
std::string TTlsConn::ReadUntil(std::string_view ATerminator, int ATimeoutMs) {
  const std::int64_t deadline = NowMs() + ATimeoutMs;
  for (;;) {
    const std::size_t at = FPending.find(ATerminator);
    if (at != std::string::npos) {
      std::string result = FPending.substr(0, at + ATerminator.size());
      FPending.erase(0, at + ATerminator.size());
      return result;
    }
    const std::int64_t left = deadline - NowMs();
    if (left <= 0 || !Fill(static_cast<int>(left))) return std::exchange(FPending, std::string());
  }
}

// With 8 bytes pending and ACount 5, it returns 5 without reading and keeps 3 for the next call.
std::string TTlsConn::ReadExactly(std::size_t ACount, int ATimeoutMs) {
  const std::int64_t deadline = NowMs() + ATimeoutMs;
  while (FPending.size() < ACount) {
    const std::int64_t left = deadline - NowMs();
    if (left <= 0 || !Fill(static_cast<int>(left))) break;
  }
  std::string result = FPending.substr(0, std::min(ACount, FPending.size()));
  FPending.erase(0, result.size());
  return result;
}

// Empty input succeeds without calling SSL_write, whose behaviour for zero bytes is undefined.
bool TTlsConn::Send(std::string_view ABytes) {
  if (FClosed) return false;
  std::size_t sent = 0;
  while (sent < ABytes.size()) {
    const int written = SSL_write(FSSL, ABytes.data() + sent, static_cast<int>(ABytes.size() - sent));
    if (written <= 0) return false;
    sent += static_cast<std::size_t>(written);
  }
  return true;
}

bool TTlsConn::Renegotiate() {
  // This only schedules the handshake, and fails under TLS 1.3, which has no renegotiation;
  // SSL_do_handshake then starts it.
  if (SSL_renegotiate(FSSL) != 1) return false;
  return SSL_do_handshake(FSSL) == 1;
}

void TTlsConn::CloseNotify() {
  if (FClosed) return;
  // Called once, this sends our notification without waiting for the peer's. It has to precede
  // FConn.Close, which takes the descriptor away.
  SSL_shutdown(FSSL);
  FClosed = true;
  FConn.Close();
}

// The peer sees the TCP stream end without a TLS close notification, which looks like truncation.
void TTlsConn::CloseWithoutNotify() {
  FClosed = true;
  FConn.Close();
}

bool TTlsConn::WaitForPeerClose(int ATimeoutMs) {
  const std::int64_t deadline = NowMs() + ATimeoutMs;
  for (;;) {
    const std::int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    // Fill returns false for a time-out as well as a close, so the clock decides: with a limit of
    // 1000 ms, failure after 200 ms counts as closed, failure at 1000 ms does not. Data arriving
    // meanwhile stays in FPending.
    if (!Fill(static_cast<int>(left))) return NowMs() < deadline;
  }
}

// ---------------------------------------------------------------- TTlsServer

TTlsServer::TTlsServer(const TTestPki& APki, THandler AHandler, TTlsServerOptions AOptions, TPrelude APrelude)
    : FHandler(std::move(AHandler)), FPrelude(std::move(APrelude)) {
  FContext = SSL_CTX_new(TLS_server_method());
  Check(FContext != nullptr, "SSL_CTX_new");
  // Set before the certificate is loaded, because OpenSSL checks its key against the level at that
  // point. Zero is a valid level, so a negative value means the library's default.
  if (AOptions.SecurityLevel >= 0) SSL_CTX_set_security_level(FContext, AOptions.SecurityLevel);
  if (AOptions.MinVersion != 0) SSL_CTX_set_min_proto_version(FContext, AOptions.MinVersion);
  if (AOptions.MaxVersion != 0) SSL_CTX_set_max_proto_version(FContext, AOptions.MaxVersion);
  Check(SSL_CTX_use_certificate_chain_file(FContext, APki.CertFile().c_str()) == 1, "server certificate");
  Check(SSL_CTX_use_PrivateKey_file(FContext, APki.KeyFile().c_str(), SSL_FILETYPE_PEM) == 1, "server key");
  // Created last: a client may connect at once, and Serve needs the finished context.
  FServer = std::make_unique<TScriptServer>([this](TServerConn& AConn) { Serve(AConn); });
}

TTlsServer::~TTlsServer() {
  // Joins the connection threads before the context they use is freed.
  FServer.reset();
  SSL_CTX_free(FContext);
}

std::vector<std::string> TTlsServer::ServerNames() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FServerNames;
}

std::vector<std::string> TTlsServer::HandshakeFailures() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FHandshakeFailures;
}

void TTlsServer::Serve(TServerConn& AConn) {
  // A client that is gone must not end the test process: this thread's
  // writes never raise SIGPIPE.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  if (FPrelude) FPrelude(AConn);
  // The prelude may have closed or reset the connection. It must also not read beyond its
  // plain-text part, since bytes kept inside AConn would never reach OpenSSL, which reads the
  // descriptor directly.
  if (AConn.Fd() < 0) return;
  timeval limit{kServerWaitSeconds, 0};
  ::setsockopt(AConn.Fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  SSL* ssl = SSL_new(FContext);
  // SSL_set_fd does not take ownership of the descriptor, so SSL_free leaves it open and AConn
  // still closes it.
  SSL_set_fd(ssl, AConn.Fd());
  // Ensures that the error text taken below belongs to this handshake.
  ERR_clear_error();
  if (SSL_accept(ssl) != 1) {
    char text[kErrorTextSize];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    {
      std::lock_guard<std::mutex> guard(FLock);
      FHandshakeFailures.emplace_back(text);
    }
    SSL_free(ssl);
    return;
  }
  {
    // Null when the client sent no server name. An empty string is recorded then, so each
    // completed handshake adds exactly one entry.
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    std::lock_guard<std::mutex> guard(FLock);
    FServerNames.emplace_back(name != nullptr ? name : "");
  }
  TTlsConn conn(ssl, AConn);
  FHandler(conn);
  // Ends the session properly when the handler left it open, but stays silent if the handler
  // closed or reset it.
  if (!conn.Closed() && AConn.Fd() >= 0) conn.CloseNotify();
  SSL_free(ssl);
  ERR_clear_error();
}

}  // namespace vextor::test
