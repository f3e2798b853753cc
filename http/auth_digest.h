// The "Digest" scheme of RFC 2617 with MD5 and MD5-sess.
#pragma once

#include <cstdint>
#include <functional>

#include "http/authentication.h"
#include "platform/string_list.h"

namespace vextor {

// The client nonce of one answer.
using TIdCnonceSource = std::function<String()>;

// Reads the "Digest" challenge (step 0 -> 1) and answers it once (step 1 ->
// 0). H(x) is MD5 over x in ASCII, as 32 lower-case hexadecimal digits.
// The answer prefers qop "auth-int" over "auth", counts nc per nonce, and
// writes its parameters in the order username, realm, nonce, algorithm,
// uri, [qop, nc, cnonce,] response[, opaque], every value but nc quoted.
class TIdDigestAuthentication : public TIdAuthentication {
 public:
  // Raises EIdFIPSAlgorithmNotAllowed ("Algorithm MD5 not permitted in FIPS
  // mode") when OpenSSL's default properties demand FIPS.
  TIdDigestAuthentication();

  // Step 0: "Digest"; step 1: the full answer, then step 0. Raises
  // EIdDigestError when OpenSSL's MD5 fails.
  String Authentication() override;
  int Steps() const override { return 1; }
  void SetRequest(const String& AMethod, const String& AUri) override;

  const String& Method() const { return FMethod; }
  void SetMethod(const String& AValue) { FMethod = AValue; }
  const String& Uri() const { return FUri; }
  void SetUri(const String& AValue) { FUri = AValue; }
  const String& EntityBody() const { return FEntityBody; }
  void SetEntityBody(const String& AValue) { FEntityBody = AValue; }

  const String& Realm() const { return FRealm; }
  bool Stale() const { return FStale; }
  const String& Opaque() const { return FOpaque; }
  const TStringList& DomainList() const { return FDomain; }
  const String& Nonce() const { return FNonce; }
  std::uint32_t NonceCount() const { return FNonceCount; }
  const String& Algorithm() const { return FAlgorithm; }
  const TStringList& QopOptions() const { return FQopOptions; }

  // Where the client nonce comes from: by default 16 bytes of OpenSSL's
  // random generator in lower-case hexadecimal. Tests inject fixed ones.
  void SetCnonceSource(TIdCnonceSource ASource) { FCnonceSource = std::move(ASource); }

 protected:
  // At step 0 reads the challenge: realm, nonce (a new one restarts nc at
  // 1), domain, opaque, stale, algorithm (empty: "MD5"; other than "MD5" and
  // "MD5-sess": EIdInvalidAlgorithm) and qop; then step 1 and wnDoRequest
  // with a Username, else wnAskTheProgram. At other steps wnDoRequest.
  TIdAuthWhatsNext DecideNextStep() override;

 private:
  String FRealm;
  bool FStale = false;
  String FOpaque;
  TStringList FDomain;
  String FNonce;
  std::uint32_t FNonceCount = 0;
  String FAlgorithm;
  String FMethod;
  String FUri;
  String FEntityBody;
  TStringList FQopOptions;
  TStringList FOther;
  TIdCnonceSource FCnonceSource;
};

// MD5 of AText in ASCII as 32 lower-case hexadecimal digits. Raises
// EIdDigestError when OpenSSL fails.
String DigestMD5Hex(StringView AText);

}  // namespace vextor
