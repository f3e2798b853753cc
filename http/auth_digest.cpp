#include "http/auth_digest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "platform/format.h"
#include "text/id_encodings.h"
#include "text/utils.h"

namespace vextor {

namespace {

String LowerHex(const std::uint8_t* ABytes, std::size_t ACount) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  String result;
  result.reserve(ACount * 2);
  for (std::size_t i = 0; i < ACount; ++i) {
    result += kDigits[ABytes[i] >> 4];
    result += kDigits[ABytes[i] & 15];
  }
  return result;
}

// Random bytes in a client nonce.
constexpr std::size_t kCnonceBytes = 16;

String RandomCnonce() {
  std::uint8_t bytes[kCnonceBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw EIdOSSLCouldNotLoadSSLLibrary(RSOSSLCouldNotLoadSSLLibrary);
  return LowerHex(bytes, sizeof bytes);
}

struct TDigestParam {
  String Name;
  String Value;
};

bool IsBlank(char16_t AChar) { return AChar <= u' '; }

// The parameters after the scheme name: name "=" value, separated by ",";
// a quoted value runs to the next quote not preceded by a backslash (the
// escapes stay as written) and the text up to the next "," is dropped.
// Linear in the text.
std::vector<TDigestParam> ParseDigestParams(StringView AText) {
  std::vector<TDigestParam> result;
  std::size_t p = 0;
  const std::size_t n = AText.size();
  while (p < n && IsBlank(AText[p])) ++p;
  while (p < n) {
    const std::size_t equals = AText.find(u'=', p);
    if (equals == StringView::npos) {
      result.push_back({Trim(AText.substr(p)), String()});
      break;
    }
    TDigestParam param{Trim(AText.substr(p, equals - p)), String()};
    p = equals + 1;
    while (p < n && IsBlank(AText[p])) ++p;
    if (p < n && AText[p] == u'"') {
      std::size_t close = p + 1;
      while (close < n && !(AText[close] == u'"' && AText[close - 1] != u'\\')) ++close;
      param.Value = String(AText.substr(p + 1, close - p - 1));
      const std::size_t comma = close < n ? AText.find(u',', close + 1) : StringView::npos;
      p = comma == StringView::npos ? n : comma + 1;
    } else {
      const std::size_t comma = AText.find(u',', p);
      const std::size_t end = comma == StringView::npos ? n : comma;
      param.Value = Trim(AText.substr(p, end - p));
      p = comma == StringView::npos ? n : comma + 1;
    }
    result.push_back(std::move(param));
    while (p < n && IsBlank(AText[p])) ++p;
  }
  return result;
}

String ParamValue(const std::vector<TDigestParam>& AParams, StringView AName) {
  for (const TDigestParam& param : AParams) {
    if (TextEquals(param.Name, AName)) return param.Value;
  }
  return String();
}

// Splits AText at every character of ASeparators, dropping empty items.
void SplitInto(StringView AText, StringView ASeparators, TStringList& VList) {
  VList.Clear();
  std::size_t start = 0;
  for (std::size_t i = 0; i <= AText.size(); ++i) {
    if (i == AText.size() || ASeparators.find(AText[i]) != StringView::npos) {
      if (i > start) VList.Add(String(AText.substr(start, i - start)));
      start = i + 1;
    }
  }
}

}  // namespace

String DigestMD5Hex(StringView AText) {
  const TIdOctets bytes = GetASCIIEncoding()->Encode(AText.data(), AText.size());
  std::uint8_t md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_md5(), nullptr) != 1) {
    throw EIdDigestError(RSOSSLDigestFinalEx);
  }
  return LowerHex(md, length);
}

TIdDigestAuthentication::TIdDigestAuthentication() {
  if (EVP_default_properties_is_fips_enabled(nullptr) != 0) {
    throw EIdFIPSAlgorithmNotAllowed(FormatEnglish(RSFIPSAlgorithmNotAllowed, {u"MD5"}));
  }
}

void TIdDigestAuthentication::SetRequest(const String& AMethod, const String& AUri) {
  FMethod = AMethod;
  FUri = AUri;
}

TIdAuthWhatsNext TIdDigestAuthentication::DecideNextStep() {
  if (CurrentStep() != 0) return TIdAuthWhatsNext::wnDoRequest;
  FDomain.Clear();
  FQopOptions.Clear();

  String challenge = FindChallengeLine(u"Digest");
  TakeToken(challenge, u" ");
  const std::vector<TDigestParam> params = ParseDigestParams(challenge);

  FRealm = ParamValue(params, u"realm");
  const String nonce = ParamValue(params, u"nonce");
  if (nonce != FNonce) {
    FNonce = nonce;
    FNonceCount = 1;
  }
  SplitInto(ParamValue(params, u"domain"), u" ", FDomain);
  FOpaque = ParamValue(params, u"opaque");
  FStale = TextEquals(ParamValue(params, u"stale"), u"True");
  FAlgorithm = ParamValue(params, u"algorithm");
  SplitInto(ParamValue(params, u"qop"), u", \t", FQopOptions);

  if (FAlgorithm.empty()) FAlgorithm = u"MD5";
  if (!TextEquals(FAlgorithm, u"MD5") && !TextEquals(FAlgorithm, u"MD5-sess")) {
    throw EIdInvalidAlgorithm(RSHTTPHashAlgorithmNotSupported);
  }
  SetCurrentStep(1);
  return Username().empty() ? TIdAuthWhatsNext::wnAskTheProgram : TIdAuthWhatsNext::wnDoRequest;
}

String TIdDigestAuthentication::Authentication() {
  if (CurrentStep() == 0) return u"Digest";
  if (CurrentStep() != 1) return String();

  // RFC 2617 section 3.2.2.
  const String cnonce = FCnonceSource ? FCnonceSource() : RandomCnonce();
  String a1 = Username() + u":" + FRealm + u":" + Password();
  if (TextEquals(FAlgorithm, u"MD5-sess")) a1 = DigestMD5Hex(a1) + u":" + FNonce + u":" + cnonce;

  String a2 = FMethod + u":" + FUri;
  String qop;
  if (FindTextInList(u"auth-int", FQopOptions.Lines()) >= 0) {
    qop = u"auth-int";
    a2 += u":" + DigestMD5Hex(FEntityBody);
  } else if (FindTextInList(u"auth", FQopOptions.Lines()) >= 0) {
    qop = u"auth";
  }
  const String nc = IntToHex(FNonceCount, 8);

  String response = DigestMD5Hex(a1) + u":" + FNonce + u":";
  if (!qop.empty()) response += nc + u":" + cnonce + u":" + qop + u":";
  response = DigestMD5Hex(response + DigestMD5Hex(a2));

  String result = u"Digest username=\"" + Username() + u"\", realm=\"" + FRealm + u"\", nonce=\"" + FNonce +
                  u"\", algorithm=\"" + FAlgorithm + u"\", uri=\"" + FUri + u"\"";
  if (!qop.empty()) result += u", qop=\"" + qop + u"\", nc=" + nc + u", cnonce=\"" + cnonce + u"\"";
  result += u", response=\"" + response + u"\"";
  if (!FOpaque.empty()) result += u", opaque=\"" + FOpaque + u"\"";

  ++FNonceCount;
  SetCurrentStep(0);
  return result;
}

}  // namespace vextor
