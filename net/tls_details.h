// What a TLS handshake settled, kept for the caller after the connection:
// the negotiated protocol version and cipher suite and the peer
// certificate's names and expiry.
#pragma once

#include <vector>

#include "platform/utf16_string.h"

struct ssl_st;

namespace vextor {

struct TIdTLSDetails {
  String Protocol;  // "TLSv1.3"
  String Cipher;    // "TLS_AES_256_GCM_SHA384"
  // The peer certificate's subject and issuer in RFC 2253 form
  // ("CN=example.test,O=Example"); empty when the peer sent none.
  String Subject;
  String Issuer;
  // The subject alternative names as "DNS:example.test", "IP Address:127.0.0.1".
  std::vector<String> AltNames;
  // The end of the certificate's validity, ISO 8601 in UTC
  // ("2027-12-18T07:27:53Z").
  String NotAfter;

  // No handshake was made.
  bool Empty() const { return Protocol.empty(); }
};

// The details of the established connection ASSL (none for null).
TIdTLSDetails TLSDetailsOf(const ssl_st* ASSL);

}  // namespace vextor
