#include "http/auth_digest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

#include "errors/exceptions.h"
#include "errors/messages.h"
#include "platform/format.h"
#include "platform/streams.h"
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

// The algorithms of RFC 7616 section 6.1, each also with "-sess".
struct TDigestAlgorithmName {
  StringView Name;
  const EVP_MD* (*Md)();
};
constexpr TDigestAlgorithmName kDigestAlgorithms[] = {
    {u"MD5", EVP_md5},
    {u"SHA-256", EVP_sha256},
    {u"SHA-512-256", EVP_sha512_256},
};
constexpr StringView kSessionSuffix = u"-sess";

// The hash of an algorithm name (ignoring case), VSession telling the
// "-sess" variant; nullptr for one this client does not know.
const EVP_MD* DigestAlgorithm(StringView AName, bool& VSession) {
  VSession = TextHasSuffix(AName, kSessionSuffix);
  const StringView base = VSession ? AName.substr(0, AName.size() - kSessionSuffix.size()) : AName;
  for (const TDigestAlgorithmName& algorithm : kDigestAlgorithms) {
    if (TextEquals(base, algorithm.Name)) return algorithm.Md();
  }
  return nullptr;
}

struct TMdContextFree {
  void operator()(EVP_MD_CTX* AContext) const { EVP_MD_CTX_free(AContext); }
};
using TMdContext = std::unique_ptr<EVP_MD_CTX, TMdContextFree>;

TMdContext StartHash(const EVP_MD* AMd) {
  TMdContext context(EVP_MD_CTX_new());
  if (context == nullptr || EVP_DigestInit_ex(context.get(), AMd, nullptr) != 1) {
    throw EIdDigestError(RSOSSLDigestInitEx);
  }
  return context;
}

String FinishHash(EVP_MD_CTX* AContext) {
  std::uint8_t md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(AContext, md, &length) != 1) throw EIdDigestError(RSOSSLDigestFinalEx);
  return LowerHex(md, length);
}

// H(x) of RFC 7616: the hash of AText in UTF-8 (RFC 7616 section 4), as
// lower-case hexadecimal digits.
String HashHex(const EVP_MD* AMd, StringView AText) {
  const TIdOctets bytes = GetUTF8Encoding()->Encode(AText.data(), AText.size());
  TMdContext context = StartHash(AMd);
  if (EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1) throw EIdDigestError(RSOSSLDigestUpdate);
  return FinishHash(context.get());
}

// Bytes read at a time when a body is hashed.
constexpr std::size_t kBodyHashBlock = 64 * 1024;

// The hash of the whole of AStream from its first byte; its position is
// put back.
String HashHex(const EVP_MD* AMd, TStream& AStream) {
  const std::int64_t position = AStream.Position();
  TMdContext context = StartHash(AMd);
  std::vector<std::uint8_t> block(kBodyHashBlock);
  AStream.SetPosition(0);
  for (;;) {
    const std::int64_t count = AStream.Read(block.data(), static_cast<std::int64_t>(block.size()));
    if (count <= 0) break;
    if (EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(count)) != 1) {
      throw EIdDigestError(RSOSSLDigestUpdate);
    }
  }
  AStream.SetPosition(position);
  return FinishHash(context.get());
}

// Whether AName cannot go inside a quoted string as this client writes it
// (printable ASCII, with quote and backslash escaped): then it goes as
// username* (RFC 7616 section 3.4).
bool NeedsExtendedValue(StringView AName) {
  for (const char16_t c : AName) {
    if (c < 0x20 || c > 0x7E) return true;
  }
  return false;
}

// RFC 8187 section 3.2: "UTF-8''" and the UTF-8 bytes, attr-char as they
// are and every other byte as "%" and two upper-case hexadecimal digits.
String ExtendedValue(StringView AText) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  static constexpr StringView kAttrMarks = u"!#$&+-.^_`|~";
  const TIdOctets bytes = GetUTF8Encoding()->Encode(AText.data(), AText.size());
  String result = u"UTF-8''";
  for (const std::uint8_t byte : bytes) {
    const char16_t c = byte;
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
        (byte < 0x80 && kAttrMarks.find(c) != StringView::npos)) {
      result += c;
    } else {
      result += u'%';
      result += kDigits[byte >> 4];
      result += kDigits[byte & 15];
    }
  }
  return result;
}

// AText for a quoted string: quote and backslash as quoted pairs.
String QuotedText(StringView AText) {
  String result;
  result.reserve(AText.size());
  for (const char16_t c : AText) {
    if (c == u'"' || c == u'\\') result += u'\\';
    result += c;
  }
  return result;
}

}  // namespace

TIdDigestAuthentication::TIdDigestAuthentication() {
  if (EVP_default_properties_is_fips_enabled(nullptr) != 0) {
    throw EIdFIPSAlgorithmNotAllowed(FormatEnglish(RSFIPSAlgorithmNotAllowed, {u"MD5"}));
  }
}

void TIdDigestAuthentication::SetRequest(const String& AMethod, const String& AUri) {
  FMethod = AMethod;
  FUri = AUri;
}

void TIdDigestAuthentication::SetRequestBody(TStream* ABody) {
  FBodyHash.clear();
  // Hashed only when an answer with qop "auth-int" may follow.
  if (ABody == nullptr || CurrentStep() != 1 || FindTextInList(u"auth-int", FQopOptions.Lines()) < 0) return;
  bool session = false;
  if (const EVP_MD* md = DigestAlgorithm(FAlgorithm, session)) FBodyHash = HashHex(md, *ABody);
}

TIdAuthWhatsNext TIdDigestAuthentication::DecideNextStep() {
  if (CurrentStep() != 0) return TIdAuthWhatsNext::wnDoRequest;
  FDomain.Clear();
  FQopOptions.Clear();

  // RFC 7616 section 3.7: a server may send one challenge per algorithm,
  // in its order of preference; the first one with an algorithm this
  // client knows is answered. No Digest line at all reads as an empty one.
  std::vector<TDigestParam> params;
  bool offered = false;
  bool supported = false;
  for (int i = 0; i < AuthParams().Count() && !supported; ++i) {
    String challenge = AuthParams()[i];
    if (!TextEquals(TakeToken(challenge, u" "), u"Digest")) continue;
    offered = true;
    params = ParseDigestParams(challenge);
    String algorithm = ParamValue(params, u"algorithm");
    if (algorithm.empty()) algorithm = u"MD5";
    bool session = false;
    supported = DigestAlgorithm(algorithm, session) != nullptr;
    FAlgorithm = algorithm;
  }
  if (offered && !supported) throw EIdInvalidAlgorithm(RSHTTPHashAlgorithmNotSupported);
  if (!offered) {
    params.clear();
    FAlgorithm = u"MD5";
  }

  FRealm = ParamValue(params, u"realm");
  const String nonce = ParamValue(params, u"nonce");
  if (nonce != FNonce) {
    FNonce = nonce;
    FNonceCount = 1;
  }
  SplitInto(ParamValue(params, u"domain"), u" ", FDomain);
  FOpaque = ParamValue(params, u"opaque");
  FStale = TextEquals(ParamValue(params, u"stale"), u"True");
  FUserHash = TextEquals(ParamValue(params, u"userhash"), u"true");
  SplitInto(ParamValue(params, u"qop"), u", \t", FQopOptions);
  FBodyHash.clear();

  SetCurrentStep(1);
  return Username().empty() ? TIdAuthWhatsNext::wnAskTheProgram : TIdAuthWhatsNext::wnDoRequest;
}

String TIdDigestAuthentication::Authentication() {
  if (CurrentStep() == 0) return u"Digest";
  if (CurrentStep() != 1) return String();

  // RFC 7616 section 3.4.1 (RFC 2617 section 3.2.2 for MD5).
  bool session = false;
  const EVP_MD* md = DigestAlgorithm(FAlgorithm, session);
  if (md == nullptr) throw EIdInvalidAlgorithm(RSHTTPHashAlgorithmNotSupported);
  const auto h = [md](StringView AText) { return HashHex(md, AText); };
  const String cnonce = FCnonceSource ? FCnonceSource() : RandomCnonce();
  String a1 = Username() + u":" + FRealm + u":" + Password();
  if (session) a1 = h(a1) + u":" + FNonce + u":" + cnonce;

  // "auth-int" covers the body, so it is chosen only where the body can be
  // hashed (a body that can be read again, or EntityBody), or where it is
  // the only protection offered (an absent body hashes as empty).
  String a2 = FMethod + u":" + FUri;
  String qop;
  const bool authInt = FindTextInList(u"auth-int", FQopOptions.Lines()) >= 0;
  const bool auth = FindTextInList(u"auth", FQopOptions.Lines()) >= 0;
  const bool bodyKnown = !FBodyHash.empty() || !FEntityBody.empty();
  if (authInt && (bodyKnown || !auth)) {
    qop = u"auth-int";
    a2 += u":" + (!FBodyHash.empty() ? FBodyHash : h(FEntityBody));
  } else if (auth) {
    qop = u"auth";
  }
  const String nc = IntToHex(FNonceCount, 8);

  String response = h(a1) + u":" + FNonce + u":";
  if (!qop.empty()) response += nc + u":" + cnonce + u":" + qop + u":";
  response = h(response + h(a2));

  // RFC 7616 section 3.4.4: with userhash the name goes hashed; otherwise
  // a name that cannot be a quoted string goes as username* (section
  // 3.4, RFC 8187).
  String user;
  if (FUserHash) {
    user = u"username=\"" + h(Username() + u":" + FRealm) + u"\"";
  } else if (NeedsExtendedValue(Username())) {
    user = u"username*=" + ExtendedValue(Username());
  } else {
    user = u"username=\"" + QuotedText(Username()) + u"\"";
  }
  String result = u"Digest " + user + u", realm=\"" + FRealm + u"\", nonce=\"" + FNonce + u"\", algorithm=\"" +
                  FAlgorithm + u"\", uri=\"" + FUri + u"\"";
  if (!qop.empty()) result += u", qop=\"" + qop + u"\", nc=" + nc + u", cnonce=\"" + cnonce + u"\"";
  result += u", response=\"" + response + u"\"";
  if (!FOpaque.empty()) result += u", opaque=\"" + FOpaque + u"\"";
  if (FUserHash) result += u", userhash=true";

  ++FNonceCount;
  FBodyHash.clear();
  SetCurrentStep(0);
  return result;
}

}  // namespace vextor
