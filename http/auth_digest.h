// The "Digest" scheme of RFC 7616 (and RFC 2617): MD5, SHA-256 and
// SHA-512/256, each also as "-sess".
#pragma once

#include <cstdint>
#include <functional>

#include "http/authentication.h"
#include "platform/string_list.h"

namespace vextor {

// The client nonce of one answer.
using TIdCnonceSource = std::function<String()>;

// Reads the "Digest" challenge (step 0 -> 1) and answers it once (step 1 ->
// 0). H(x) is the challenge's hash over x in UTF-8, as lower-case
// hexadecimal digits. Of several Digest challenges the first whose
// algorithm is known is answered. The answer takes qop "auth", or
// "auth-int" where the body can be hashed (or nothing else is offered);
// counts nc per nonce; sends the user name hashed when the challenge says
// userhash=true, else quoted, or as username* when it is not printable
// ASCII; and writes its parameters in the order username, realm, nonce,
// algorithm, uri, [qop, nc, cnonce,] response[, opaque][, userhash], every
// value but nc and userhash quoted.
class TIdDigestAuthentication : public TIdAuthentication {
 public:
  // Raises EIdFIPSAlgorithmNotAllowed ("Algorithm MD5 not permitted in FIPS
  // mode") when OpenSSL's default properties demand FIPS.
  TIdDigestAuthentication();

  // Step 0: "Digest"; step 1: the full answer, then step 0. Raises
  // EIdDigestError when OpenSSL's digest fails.
  String Authentication() override;
  int Steps() const override { return 1; }
  String SchemeName() const override { return u"Digest"; }
  void SetRequest(const String& AMethod, const String& AUri) override;
  // At step 1, when qop "auth-int" is offered, hashes ABody whole (its
  // position is put back) for the answer that follows; the stream is not
  // kept. Raises what reading the stream raises.
  void SetRequestBody(TStream* ABody) override;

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
  bool UserHash() const { return FUserHash; }
  const TStringList& QopOptions() const { return FQopOptions; }

  // Where the client nonce comes from: by default 16 bytes of OpenSSL's
  // random generator in lower-case hexadecimal. Tests inject fixed ones.
  void SetCnonceSource(TIdCnonceSource ASource) { FCnonceSource = std::move(ASource); }

 protected:
  // At step 0 reads the first Digest challenge with a known algorithm:
  // realm, nonce (a new one restarts nc at 1), domain, opaque, stale,
  // algorithm (empty: "MD5"), userhash and qop; Digest challenges that all
  // name unknown algorithms raise EIdInvalidAlgorithm. Then step 1 and
  // wnDoRequest with a Username, else wnAskTheProgram. At other steps
  // wnDoRequest.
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
  String FBodyHash;  // H(body) given by SetRequestBody for the next answer
  bool FUserHash = false;
  TStringList FQopOptions;
  TStringList FOther;
  TIdCnonceSource FCnonceSource;
};

}  // namespace vextor
