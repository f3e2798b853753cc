// Challenges answered by the authentication schemes. The first byte picks
// the mode:
//   even: the rest is WWW-Authenticate values, one per LF-separated line,
//         each byte one character. The client's 401 decision runs over them
//         with credentials, then each registered scheme reads the lines
//         directly and answers through its steps (Digest: every RFC 7616
//         algorithm, userhash, qop auth-int over a request body).
//   odd:  the rest is an NTLM type 2 message of any length, read directly
//         and answered as the second step of an exchange.
// Only the documented exceptions may come out (EIdInvalidAlgorithm for
// Digest, EAbort for an unusable NTLM challenge).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "errors/exceptions.h"
#include "fuzz/check.h"
#include "http/auth_basic.h"
#include "http/auth_digest.h"
#include "http/auth_ntlm.h"
#include "http/authentication.h"
#include "platform/streams.h"
#include "text/base64.h"

namespace {

using vextor::String;

void Prepare(vextor::TIdAuthentication& AAuth) {
  AAuth.SetUsername(u"DOM\\us\u00e9r");
  AAuth.SetPassword(u"s\u00e9cret");
  AAuth.SetRequest(u"GET", u"/x");
  if (auto* digest = dynamic_cast<vextor::TIdDigestAuthentication*>(&AAuth)) {
    digest->SetCnonceSource([] { return String(u"cn"); });
  }
  if (auto* ntlm = dynamic_cast<vextor::TIdNTLMAuthentication*>(&AAuth)) {
    ntlm->SetInputs({[] { return String(u"ws"); }, [] { return vextor::TIdNTLMChallengeBytes{}; }});
  }
}

// Runs the scheme through a few rounds of its steps over AChallenges, with
// a request body (hashed by Digest for qop "auth-int") every other round.
// The Digest answer carries the user name (which is not ASCII) hashed or
// as username*, never as a quoted string that would lose characters.
void Exchange(vextor::TIdAuthentication& AAuth, const vextor::TStrings& AChallenges) {
  Prepare(AAuth);
  AAuth.SetAuthParams(AChallenges);
  vextor::TMemoryStream body;
  body.WriteBuffer("a=1&b=\xC3\xA9", 9);
  for (int round = 0; round < 4; ++round) {
    try {
      (void)AAuth.Next();
      AAuth.SetRequestBody(round % 2 == 0 ? &body : nullptr);
      FUZZ_CHECK(body.Position() == 9);
      const String answer = AAuth.Authentication();
      if (answer.size() > 7 && answer.starts_with(u"Digest ")) {
        const bool hashed = answer.ends_with(u", userhash=true");
        FUZZ_CHECK(hashed ? answer.starts_with(u"Digest username=\"")
                          : answer.starts_with(u"Digest username*=UTF-8''"));
      }
    } catch (const vextor::EIdInvalidAlgorithm&) {
    } catch (const vextor::EAbort&) {
      FUZZ_CHECK(AAuth.CurrentStep() == 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize == 0) return 0;
  if ((AData[0] & 1) != 0) {
    const vextor::TIdOctets message(AData + 1, AData + ASize);
    vextor::TIdNTLMType2 type2;
    if (vextor::ParseNTLMType2(message, type2)) {
      FUZZ_CHECK(message.size() >= 32);
      FUZZ_CHECK(type2.TargetInfo.size() <= message.size());
    }
    vextor::TIdNTLMAuthentication auth;
    Prepare(auth);
    FUZZ_CHECK(auth.Next() == vextor::TIdAuthWhatsNext::wnDoRequest);
    (void)auth.Authentication();
    vextor::TStringList challenges;
    challenges.Add(u"NTLM " + vextor::EncodeBase64(message));
    auth.SetAuthParams(challenges);
    FUZZ_CHECK(auth.Next() == vextor::TIdAuthWhatsNext::wnDoRequest);
    try {
      const String answer = auth.Authentication();
      vextor::TIdOctets type3;
      FUZZ_CHECK(answer.size() > 5 && vextor::DecodeBase64(answer.substr(5), type3));
      FUZZ_CHECK(type3.size() >= 64);
    } catch (const vextor::EAbort&) {
      FUZZ_CHECK(auth.CurrentStep() == 0);
    }
    return 0;
  }

  vextor::TStringList challenges;
  String line;
  for (std::size_t i = 1; i < ASize; ++i) {
    if (AData[i] == '\n') {
      challenges.Add(line);
      line.clear();
    } else {
      line += static_cast<char16_t>(AData[i]);
    }
  }
  if (!line.empty()) challenges.Add(line);

  std::unique_ptr<vextor::TIdAuthentication> chosen;
  String user = u"DOM\\user";
  String password = u"secret";
  bool basic = false;
  int retries = 0;
  try {
    (void)vextor::AuthorizeServer(nullptr, {chosen, user, password, &basic}, challenges, nullptr, nullptr, retries);
  } catch (const vextor::EIdInvalidAlgorithm&) {
  } catch (const vextor::EAbort&) {}
  FUZZ_CHECK(retries == 1);

  vextor::TIdBasicAuthentication basicAuth;
  Exchange(basicAuth, challenges);
  vextor::TIdDigestAuthentication digest;
  Exchange(digest, challenges);
  vextor::TIdNTLMAuthentication ntlm;
  Exchange(ntlm, challenges);
  return 0;
}
