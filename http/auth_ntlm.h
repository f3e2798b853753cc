// The "NTLM" scheme with the library's own messages (MS-NLMP): a type 1
// (negotiate) message, then a type 3 (authenticate) message answering the
// server's type 2 (challenge) with NTLMv2 responses.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "http/authentication.h"
#include "platform/utf16_string.h"

namespace vextor {

using TIdNTLMChallengeBytes = std::array<std::uint8_t, 8>;
using TIdNTLMHash = std::array<std::uint8_t, 16>;

// What the type 3 message takes from outside, replaceable for tests.
struct TIdNTLMInputs {
  // The workstation name; by default the computer's host name.
  std::function<String()> ComputerName;
  // The client challenge; by default 8 bytes of OpenSSL's random generator.
  std::function<TIdNTLMChallengeBytes()> ClientChallenge;
  // The time comes from the process clock.
};

// The parts of a type 2 message that the answer uses.
struct TIdNTLMType2 {
  TIdNTLMChallengeBytes ServerChallenge{};
  TIdOctets TargetInfo;  // the AV pairs, when the server sent them
};

// Steps: 0 -> 1 (with a Username; else ask the program), 1 -> 2, 2 -> 3, 3:
// Reset and wnFail. Authentication at step 1 is the type 1 message, at step
// 2 the type 3 message (which moves to step 3: the exchange is complete and
// later requests on the authenticated connection carry no header). Keeps
// the connection alive throughout.
class TIdNTLMAuthentication : public TIdAuthentication {
 public:
  // Raises EIdOSSLCouldNotLoadSSLLibrary ("Could not load SSL library.")
  // when OpenSSL cannot give MD4 and HMAC-MD5 (its legacy provider is
  // needed for MD4).
  TIdNTLMAuthentication();

  // Step 1: "NTLM " and the Base64 of a type 1 message for the domain and
  // this computer. Step 2: "NTLM " and the Base64 of a type 3 message, and
  // step 3; when
  // the response holds no usable NTLM challenge, the object is Reset and
  // EAbort ("Operation aborted") is raised. Other steps: empty.
  String Authentication() override;
  int Steps() const override { return 3; }
  String SchemeName() const override { return u"NTLM"; }
  bool KeepAlive() const override { return true; }
  // "DOMAIN\user" gives the domain DOMAIN and the user name user; without a
  // backslash the domain is empty.
  void SetUsername(const String& AValue) override;

  const String& Domain() const { return FDomain; }
  const String& User() const { return FUser; }
  const String& Host() const { return FHost; }

  void SetInputs(TIdNTLMInputs AInputs) { FInputs = std::move(AInputs); }

 protected:
  TIdAuthWhatsNext DecideNextStep() override;

 private:
  String FNTLMInfo;
  String FHost;
  String FDomain;
  String FUser;
  TIdNTLMInputs FInputs;
};

// The type 1 message: flags 0x0000B207, the domain and workstation fields,
// then both texts upper-cased in ASCII.
TIdOctets NTLMType1Message(StringView ADomain, StringView AWorkstation);

// Reads a type 2 message: false unless it holds the signature, type 2 and
// the server challenge (bytes 24..31), and, when its flags announce target
// information, a target-information field that lies inside the message.
// Never reads outside AMessage.
bool ParseNTLMType2(const TIdOctets& AMessage, TIdNTLMType2& VType2);

// MS-NLMP section 3.3.2: NTOWFv2 (the response key) of a password, user
// (upper-cased inside) and domain. Raises EIdOSSLCouldNotLoadSSLLibrary
// when OpenSSL cannot give MD4.
TIdNTLMHash NTLMResponseKeyV2(StringView APassword, StringView AUser, StringView ADomain);
// The NTv2 response: NTProofStr followed by the client blob (version, time,
// client challenge, target information).
TIdOctets NTLMv2Response(const TIdNTLMHash& AResponseKey, const TIdNTLMChallengeBytes& AServerChallenge,
                         const TIdNTLMChallengeBytes& AClientChallenge, std::uint64_t ATime,
                         const TIdOctets& ATargetInfo);
// The LMv2 response: HMAC-MD5 of both challenges followed by the client
// challenge (24 bytes).
TIdOctets LMv2Response(const TIdNTLMHash& AResponseKey, const TIdNTLMChallengeBytes& AServerChallenge,
                       const TIdNTLMChallengeBytes& AClientChallenge);
// The type 3 message: header of six (length, length, offset) fields for LM
// response, NT response, domain, user, workstation and an empty session
// key, flags 0x00018205, then the payload in that order, texts in UTF-16
// little-endian. Empty when a field does not fit its 16-bit length. Never
// raises.
TIdOctets NTLMType3Message(const TIdOctets& ALMResponse, const TIdOctets& ANTResponse, StringView ADomain,
                           StringView AUser, StringView AWorkstation);

}  // namespace vextor
