/*
 * Copies what a TLS connection negotiated into strings of its own, so the result no longer depends
 * on the connection. TLSDetailsOf reads the version, the cipher and the peer certificate; the
 * helpers print the certificate's names through a memory BIO and its expiry through a tm. A helper
 * that fails gives an empty string or a shorter list, so the other fields are still filled.
 */
#include "net/tls_details.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <string>

namespace vextor {
namespace {

using TBioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// What was written into AMemory, as text.
String BioText(BIO* AMemory) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(AMemory, &data);
  // The bytes belong to the BIO and carry no terminator, so they are copied by length while the
  // BIO lives.
  return size > 0 ? Utf8ToString(std::string(data, static_cast<std::size_t>(size))) : String();
}

String NameText(const X509_NAME* AName) {
  if (AName == nullptr) return String();
  TBioPtr memory(BIO_new(BIO_s_mem()), &BIO_free);
  if (memory == nullptr || X509_NAME_print_ex(memory.get(), AName, 0, XN_FLAG_RFC2253) < 0) return String();
  return BioText(memory.get());
}

std::vector<String> AltNamesOf(const X509* ACertificate) {
  std::vector<String> result;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(ACertificate, NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return result;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    TBioPtr memory(BIO_new(BIO_s_mem()), &BIO_free);
    // Leaves the loop rather than the function, so that names is still freed below.
    if (memory == nullptr) break;
    // The form "openssl x509" prints: "DNS:...", "IP Address:...".
    if (GENERAL_NAME_print(memory.get(), sk_GENERAL_NAME_value(names, i)) > 0) {
      result.push_back(BioText(memory.get()));
    }
  }
  GENERAL_NAMES_free(names);
  return result;
}

String IsoTime(const ASN1_TIME* ATime) {
  std::tm time{};
  // The null check must come first: ASN1_TIME_to_tm takes null as the current time.
  if (ATime == nullptr || ASN1_TIME_to_tm(ATime, &time) != 1) return String();
  char text[32];
  const std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &time);
  return Utf8ToString(std::string(text, size));
}

}  // namespace

TIdTLSDetails TLSDetailsOf(const ssl_st* ASSL) {
  TIdTLSDetails result;
  if (ASSL == nullptr) return result;
  result.Protocol = Utf8ToString(SSL_get_version(ASSL));
  if (const SSL_CIPHER* cipher = SSL_get_current_cipher(ASSL))
    result.Cipher = Utf8ToString(SSL_CIPHER_get_name(cipher));
  const X509* peer = SSL_get0_peer_certificate(ASSL);
  // Without a peer certificate the protocol and cipher are still returned.
  if (peer == nullptr) return result;
  result.Subject = NameText(X509_get_subject_name(peer));
  result.Issuer = NameText(X509_get_issuer_name(peer));
  result.AltNames = AltNamesOf(peer);
  result.NotAfter = IsoTime(X509_get0_notAfter(peer));
  return result;
}

}  // namespace vextor
