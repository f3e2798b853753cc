/*
 * Builds and reads the three NTLM messages and runs the client side of the exchange.
 * TIdNTLMAuthentication sends a type 1 message at step 1, then at step 2 parses the server's type
 * 2, derives one response key from password, user and domain, and puts the LMv2 and NTLMv2
 * responses made with it into a type 3. The message functions keep no state of their own and share
 * only the process-wide crypto object. The host name chosen at step 1 is kept for step 2, so the
 * steps must run in that order on the same object.
 */
#include "http/auth_ntlm.h"

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "platform/clock.h"
#include "text/base64.h"
#include "text/utils.h"

namespace vextor {

namespace {

// The closing zero byte belongs to the signature: all eight bytes are written and compared.
constexpr std::uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr std::uint32_t kType1Flags = 0x0000B207;
constexpr std::uint32_t kType3Flags = 0x00018205;
constexpr std::uint32_t kNegotiateTargetInfo = 0x00800000;
// The largest field a message can describe (16-bit lengths).
constexpr std::size_t kMaxFieldLength = 0xFFFF;
// Room for the computer's host name.
constexpr std::size_t kHostNameBuffer = 256;
// 1601-01-01 to 1970-01-01 in seconds.
constexpr std::uint64_t kFileTimeUnixDelta = 11644473600ULL;

// OpenSSL's MD4 lives in its legacy provider, which the default library
// context does not load. A context of our own holds the legacy and default
// providers for MD4 and HMAC-MD5, made once and kept for the process.
class TNTLMCrypto {
 public:
  // Failure is not raised here: whichever call fails, FMD4 stays null and Available() reports it.
  // The default provider is loaded by name because MD5 and HMAC come from it, and the legacy
  // provider supplies only MD4 here.
  TNTLMCrypto() {
    FContext = OSSL_LIB_CTX_new();
    if (FContext == nullptr) return;
    FDefault = OSSL_PROVIDER_load(FContext, "default");
    FLegacy = OSSL_PROVIDER_load(FContext, "legacy");
    if (FDefault != nullptr && FLegacy != nullptr) FMD4 = EVP_MD_fetch(FContext, "MD4", nullptr);
  }
  // Goes in the reverse order of creation: the fetched digest depends on its provider, and the
  // providers on the context.
  ~TNTLMCrypto() {
    EVP_MD_free(FMD4);
    if (FLegacy != nullptr) OSSL_PROVIDER_unload(FLegacy);
    if (FDefault != nullptr) OSSL_PROVIDER_unload(FDefault);
    OSSL_LIB_CTX_free(FContext);
  }
  // A copy would release the same OpenSSL handles a second time.
  TNTLMCrypto(const TNTLMCrypto&) = delete;
  TNTLMCrypto& operator=(const TNTLMCrypto&) = delete;

  bool Available() const { return FMD4 != nullptr; }

  TIdNTLMHash MD4(const TIdOctets& AData) const {
    TIdNTLMHash result{};
    unsigned int length = 0;
    if (!Available() || EVP_Digest(AData.data(), AData.size(), result.data(), &length, FMD4, nullptr) != 1 ||
        length != result.size()) {
      throw EIdOSSLCouldNotLoadSSLLibrary(RSOSSLCouldNotLoadSSLLibrary);
    }
    return result;
  }

  // Takes the key as pointer and length, though both kinds of key used here are 16-byte hashes.
  // OpenSSL is told the size of the result, and a MAC of any other length counts as a failure.
  TIdNTLMHash HMACMD5(const std::uint8_t* AKey, std::size_t AKeyLength, const TIdOctets& AData) const {
    TIdNTLMHash result{};
    std::size_t length = 0;
    if (!Available() ||
        EVP_Q_mac(FContext, "HMAC", nullptr, "MD5", nullptr, AKey, AKeyLength, AData.data(), AData.size(),
                  result.data(), result.size(), &length) == nullptr ||
        length != result.size()) {
      throw EIdOSSLCouldNotLoadSSLLibrary(RSOSSLCouldNotLoadSSLLibrary);
    }
    return result;
  }

 private:
  OSSL_LIB_CTX* FContext = nullptr;
  OSSL_PROVIDER* FDefault = nullptr;
  OSSL_PROVIDER* FLegacy = nullptr;
  EVP_MD* FMD4 = nullptr;
};

// C++ constructs a function-local static once even when several threads arrive together. Callers
// get a const object and use only its const methods.
const TNTLMCrypto& Crypto() {
  static const TNTLMCrypto crypto;
  return crypto;
}

// Writes only the low 16 bits and drops the rest, which lets PutLE32 pass its value unmasked:
// 0x0000B207 becomes 07 B2 00 00. The caller must already have sized VBytes, since the index is
// not checked.
void PutLE16(TIdOctets& VBytes, std::size_t AOffset, std::uint32_t AValue) {
  VBytes[AOffset] = static_cast<std::uint8_t>(AValue);
  VBytes[AOffset + 1] = static_cast<std::uint8_t>(AValue >> 8);
}

void PutLE32(TIdOctets& VBytes, std::size_t AOffset, std::uint32_t AValue) {
  PutLE16(VBytes, AOffset, AValue);
  PutLE16(VBytes, AOffset + 2, AValue >> 16);
}

std::uint32_t GetLE16(const TIdOctets& ABytes, std::size_t AOffset) {
  return static_cast<std::uint32_t>(ABytes[AOffset]) | static_cast<std::uint32_t>(ABytes[AOffset + 1]) << 8;
}

// Does no bounds check, so ParseNTLMType2 compares the message size before each group of reads.
std::uint32_t GetLE32(const TIdOctets& ABytes, std::size_t AOffset) {
  return GetLE16(ABytes, AOffset) | GetLE16(ABytes, AOffset + 2) << 16;
}

// A security buffer field: length, length again, offset.
void PutField(TIdOctets& VBytes, std::size_t AOffset, std::size_t ALength, std::size_t ADataOffset) {
  PutLE16(VBytes, AOffset, static_cast<std::uint32_t>(ALength));
  PutLE16(VBytes, AOffset + 2, static_cast<std::uint32_t>(ALength));
  PutLE32(VBytes, AOffset + 4, static_cast<std::uint32_t>(ADataOffset));
}

// Copies UTF-16 code units as they stand, low byte first, so a character outside the basic plane
// keeps its surrogate pair and takes four bytes.
TIdOctets Utf16LE(StringView AText) {
  TIdOctets result;
  result.reserve(AText.size() * 2);
  for (const char16_t c : AText) {
    result.push_back(static_cast<std::uint8_t>(c));
    result.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return result;
}

// ASCII bytes; other characters become "?".
TIdOctets Ascii(StringView AText) {
  TIdOctets result;
  result.reserve(AText.size());
  for (const char16_t c : AText) result.push_back(c < 0x80 ? static_cast<std::uint8_t>(c) : '?');
  return result;
}

// AData must not point into VBytes, because the insertion may move its storage.
void Append(TIdOctets& VBytes, const std::uint8_t* AData, std::size_t ALength) {
  VBytes.insert(VBytes.end(), AData, AData + ALength);
}

String HostName() {
  char name[kHostNameBuffer] = {};
  // One byte less than the buffer is offered, so the last zero stays as terminator even when a
  // long name is cut. On failure the name is empty and the workstation field gets length 0.
  if (::gethostname(name, sizeof name - 1) != 0) return String();
  return Utf8ToString(name);
}

TIdNTLMChallengeBytes RandomChallenge() {
  TIdNTLMChallengeBytes result{};
  if (RAND_bytes(result.data(), static_cast<int>(result.size())) != 1) {
    throw EIdOSSLCouldNotLoadSSLLibrary(RSOSSLCouldNotLoadSSLLibrary);
  }
  return result;
}

std::uint64_t FileTimeNow() {
  // FILETIME counts 100-nanosecond units since 1601-01-01 UTC.
  const std::int64_t msecs = static_cast<std::int64_t>(kFileTimeUnixDelta) * 1000 + ClockWallMSecs();
  // One millisecond is 10,000 units of 100 ns; a clock reading of 0 gives 116444736000000000.
  return static_cast<std::uint64_t>(msecs) * 10000ULL;
}

}  // namespace

// The header takes 32 bytes, and the payload offsets count from the start of the message. With
// domain CORP and workstation PC1 the fields read length 4 at offset 32 and length 3 at offset 36,
// and the message is 39 bytes long.
TIdOctets NTLMType1Message(StringView ADomain, StringView AWorkstation) {
  const TIdOctets domain = Ascii(UpperCaseAscii(ADomain));
  const TIdOctets workstation = Ascii(UpperCaseAscii(AWorkstation));
  TIdOctets message(32, 0);
  std::copy(std::begin(kSignature), std::end(kSignature), message.begin());
  PutLE32(message, 8, 1);
  PutLE32(message, 12, kType1Flags);
  PutField(message, 16, domain.size(), 32);
  PutField(message, 24, workstation.size(), 32 + domain.size());
  Append(message, domain.data(), domain.size());
  Append(message, workstation.data(), workstation.size());
  return message;
}

bool ParseNTLMType2(const TIdOctets& AMessage, TIdNTLMType2& VType2) {
  // The size test must stay first: it keeps the signature, type, flags and challenge reads inside
  // the message.
  if (AMessage.size() < 32 || !std::equal(std::begin(kSignature), std::end(kSignature), AMessage.begin()) ||
      GetLE32(AMessage, 8) != 2) {
    return false;
  }
  // VType2 is written from here on, so after a false return its contents mean nothing.
  std::copy(AMessage.begin() + 24, AMessage.begin() + 32, VType2.ServerChallenge.begin());
  VType2.TargetInfo.clear();
  const std::uint32_t flags = GetLE32(AMessage, 20);
  // The field's offset value ends at byte 48. A shorter message has no room for it and is read as
  // one without target information.
  if ((flags & kNegotiateTargetInfo) != 0 && AMessage.size() >= 48) {
    const std::size_t length = GetLE16(AMessage, 40);
    const std::size_t offset = GetLE32(AMessage, 44);
    // Testing the offset first keeps the subtraction from wrapping. In a 100-byte message, offset
    // 90 with length 20 fails because only 10 bytes remain.
    if (offset > AMessage.size() || length > AMessage.size() - offset) return false;
    VType2.TargetInfo.assign(AMessage.begin() + static_cast<std::ptrdiff_t>(offset),
                             AMessage.begin() + static_cast<std::ptrdiff_t>(offset + length));
  }
  return true;
}

// Only the user name is upper-cased; the domain goes in as given. User bob in domain Corp is
// hashed as BOBCorp, 14 bytes of UTF-16.
TIdNTLMHash NTLMResponseKeyV2(StringView APassword, StringView AUser, StringView ADomain) {
  const TIdNTLMHash ntHash = Crypto().MD4(Utf16LE(APassword));
  return Crypto().HMACMD5(ntHash.data(), ntHash.size(), Utf16LE(UpperCaseAscii(AUser) + String(ADomain)));
}

TIdOctets NTLMv2Response(const TIdNTLMHash& AResponseKey, const TIdNTLMChallengeBytes& AServerChallenge,
                         const TIdNTLMChallengeBytes& AClientChallenge, std::uint64_t ATime,
                         const TIdOctets& ATargetInfo) {
  // MS-NLMP section 3.3.2: temp = version 1, 1, six zero bytes, the time,
  // the client challenge, four zero bytes, the target information, four
  // zero bytes.
  TIdOctets temp(28, 0);
  temp[0] = 1;
  temp[1] = 1;
  // The time fills bytes 8 to 15, lowest byte first; the client challenge follows at 16 to 23, and
  // 24 to 27 stay zero.
  for (int i = 0; i < 8; ++i) temp[8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ATime >> (8 * i));
  std::copy(AClientChallenge.begin(), AClientChallenge.end(), temp.begin() + 16);
  Append(temp, ATargetInfo.data(), ATargetInfo.size());
  temp.insert(temp.end(), 4, 0);

  // The proof covers the server challenge and temp, but only temp is sent after it, since the
  // server knows its own challenge. The result is 48 bytes plus the target information.
  TIdOctets proofInput(AServerChallenge.begin(), AServerChallenge.end());
  Append(proofInput, temp.data(), temp.size());
  const TIdNTLMHash proof = Crypto().HMACMD5(AResponseKey.data(), AResponseKey.size(), proofInput);
  TIdOctets result(proof.begin(), proof.end());
  Append(result, temp.data(), temp.size());
  return result;
}

TIdOctets LMv2Response(const TIdNTLMHash& AResponseKey, const TIdNTLMChallengeBytes& AServerChallenge,
                       const TIdNTLMChallengeBytes& AClientChallenge) {
  TIdOctets input(AServerChallenge.begin(), AServerChallenge.end());
  Append(input, AClientChallenge.data(), AClientChallenge.size());
  const TIdNTLMHash mac = Crypto().HMACMD5(AResponseKey.data(), AResponseKey.size(), input);
  TIdOctets result(mac.begin(), mac.end());
  Append(result, AClientChallenge.data(), AClientChallenge.size());
  return result;
}

TIdOctets NTLMType3Message(const TIdOctets& ALMResponse, const TIdOctets& ANTResponse, StringView ADomain,
                           StringView AUser, StringView AWorkstation) {
  const TIdOctets domain = Utf16LE(ADomain);
  const TIdOctets user = Utf16LE(AUser);
  const TIdOctets workstation = Utf16LE(UpperCaseAscii(AWorkstation));
  // This order fixes both the field positions in the header and the payload layout, so the loops
  // below must walk the same array.
  const TIdOctets* parts[] = {&ALMResponse, &ANTResponse, &domain, &user, &workstation};
  for (const TIdOctets* part : parts) {
    // PutField would cut a longer length to 16 bits. The empty result is the failure signal that
    // Authentication turns into EAbort.
    if (part->size() > kMaxFieldLength) return TIdOctets();
  }
  TIdOctets message(64, 0);
  std::copy(std::begin(kSignature), std::end(kSignature), message.begin());
  PutLE32(message, 8, 3);
  std::size_t offset = 64;
  std::size_t field = 12;
  // Fields start at bytes 12, 20, 28, 36 and 44, leaving 52 for the session key and 60 for the
  // flags. With a 24-byte LM response at offset 64, the NT response starts at 88.
  for (const TIdOctets* part : parts) {
    PutField(message, field, part->size(), offset);
    offset += part->size();
    field += 8;
  }
  PutField(message, field, 0, offset);  // the session key: empty, at the end
  PutLE32(message, 60, kType3Flags);
  for (const TIdOctets* part : parts) Append(message, part->data(), part->size());
  return message;
}

// ---------------------------------------------------------------------------
// TIdNTLMAuthentication

TIdNTLMAuthentication::TIdNTLMAuthentication() {
  // Checked at construction so that missing MD4 shows before any message is sent, not halfway
  // through the exchange.
  if (!Crypto().Available()) throw EIdOSSLCouldNotLoadSSLLibrary(RSOSSLCouldNotLoadSSLLibrary);
}

void TIdNTLMAuthentication::SetUsername(const String& AValue) {
  // The base class keeps the whole text, so Username() still returns the domain prefix; AskScheme
  // compares that value with the one it set.
  TIdAuthentication::SetUsername(AValue);
  // Only the first backslash splits: CORP\a\b gives domain CORP and user a\b.
  const std::size_t backslash = AValue.find(u'\\');
  if (backslash == String::npos) {
    FDomain.clear();
    FUser = AValue;
  } else {
    FDomain = AValue.substr(0, backslash);
    FUser = AValue.substr(backslash + 1);
  }
}

TIdAuthWhatsNext TIdNTLMAuthentication::DecideNextStep() {
  switch (CurrentStep()) {
    case 0:
      // The step stays 0, so once the program has supplied a name the next call takes this case
      // again and moves on.
      if (Username().empty()) return TIdAuthWhatsNext::wnAskTheProgram;
      SetCurrentStep(1);
      return TIdAuthWhatsNext::wnDoRequest;
    case 1: SetCurrentStep(2); return TIdAuthWhatsNext::wnDoRequest;
    case 2: SetCurrentStep(3); return TIdAuthWhatsNext::wnDoRequest;
    // Authentication moves to step 3 itself after a type 3, so a further challenge lands here and
    // is taken as a refusal.
    default: Reset(); return TIdAuthWhatsNext::wnFail;
  }
}

String TIdNTLMAuthentication::Authentication() {
  if (CurrentStep() == 1) {
    // Kept in FHost so that the type 3 message names the same workstation as this one.
    FHost = FInputs.ComputerName ? FInputs.ComputerName() : HostName();
    // Drops the challenge of an earlier exchange; otherwise step 2 would find it and answer an old
    // server challenge.
    FNTLMInfo.clear();
    return u"NTLM " + EncodeBase64(NTLMType1Message(FDomain, FHost));
  }
  if (CurrentStep() != 2) return String();

  if (FNTLMInfo.empty()) {
    String line = FindChallengeLine(u"NTLM");
    // Removes the scheme name and leaves the Base64 text. A line with only the scheme name leaves
    // nothing, which aborts below.
    TakeToken(line, u" ");
    FNTLMInfo = Trim(line);
  }
  TIdOctets challenge;
  TIdNTLMType2 type2;
  if (FNTLMInfo.empty() || !DecodeBase64(FNTLMInfo, challenge) || !ParseNTLMType2(challenge, type2)) {
    Reset();
    throw EAbort(RSOperationAborted);
  }
  // Drawn once because the LMv2 and NTLMv2 responses must carry the same client challenge.
  const TIdNTLMChallengeBytes clientChallenge = FInputs.ClientChallenge ? FInputs.ClientChallenge() : RandomChallenge();
  const std::uint64_t time = FileTimeNow();
  // The proof covers the domain as the server reads it from the message, so
  // the message carries the domain exactly as hashed.
  const TIdNTLMHash key = NTLMResponseKeyV2(Password(), FUser, FDomain);
  const TIdOctets message = NTLMType3Message(
      LMv2Response(key, type2.ServerChallenge, clientChallenge),
      NTLMv2Response(key, type2.ServerChallenge, clientChallenge, time, type2.TargetInfo), FDomain, FUser, FHost);
  if (message.empty()) {
    Reset();
    throw EAbort(RSOperationAborted);
  }
  // The exchange is complete once the type 3 is out: the connection is
  // authenticated, later requests on it carry no header, another challenge
  // gives up (step 3), and the object goes with the connection.
  SetCurrentStep(3);
  return u"NTLM " + EncodeBase64(message);
}

}  // namespace vextor
