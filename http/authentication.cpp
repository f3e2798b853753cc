#include "http/authentication.h"

#include <mutex>
#include <utility>

#include "http/auth_basic.h"
#include "http/auth_digest.h"
#include "http/auth_ntlm.h"
#include "platform/scope_exit.h"
#include "text/utils.h"

namespace vextor {

namespace {

constexpr char16_t kUsername[] = u"Username";
constexpr char16_t kPassword[] = u"Password";

struct TAuthScheme {
  String Name;
  TIdAuthenticationClass Class;
};

// The registry, filled with the library's schemes on first use.
struct TAuthRegistry {
  std::mutex Lock;
  std::vector<TAuthScheme> Schemes{
      {u"Basic", AuthenticationClassOf<TIdBasicAuthentication>()},
      {u"NTLM", AuthenticationClassOf<TIdNTLMAuthentication>()},
      {u"Digest", AuthenticationClassOf<TIdDigestAuthentication>()},
  };
};

TAuthRegistry& Registry() {
  static TAuthRegistry registry;
  return registry;
}

// How strong a scheme is, for the choice among the challenges (RFC 9110
// section 11.6.1: the strongest scheme the client understands, whatever
// the order). Digest first: it never shows the password, answers on any
// connection and may use SHA-256. NTLM next: it never shows the password
// either, but needs its connection kept through all its steps (which
// proxies and closing servers break), and its responses rest on MD4 and
// HMAC-MD5. A scheme the application registered comes after both, Basic
// (the password itself, in Base64) last.
int SchemeStrength(StringView AName) {
  if (TextEquals(AName, u"Digest")) return 3;
  if (TextEquals(AName, u"NTLM") || TextEquals(AName, u"Negotiate")) return 2;
  if (TextEquals(AName, u"Basic")) return 0;
  return 1;
}

// The class of the strongest registered scheme among the challenge lines
// (the first such line among equals), or nullptr.
TIdAuthenticationClass ClassForChallenges(const TStrings& AChallenges) {
  TIdAuthenticationClass result = nullptr;
  int strength = -1;
  for (int i = 0; i < AChallenges.Count(); ++i) {
    String line = AChallenges[i];
    const String name = TakeToken(line, u" ");
    const TIdAuthenticationClass found = FindAuthScheme(name);
    if (found == nullptr || SchemeStrength(name) <= strength) continue;
    result = found;
    strength = SchemeStrength(name);
  }
  return result;
}

// Whether a challenge line names the scheme AName.
bool Offered(StringView AName, const TStrings& AChallenges) {
  for (int i = 0; i < AChallenges.Count(); ++i) {
    String line = AChallenges[i];
    if (TextEquals(TakeToken(line, u" "), AName)) return true;
  }
  return false;
}

// Hands the credentials and the challenge to the party's scheme object and
// asks it what to do, with the program's help where it needs credentials.
bool AskScheme(bool AServer, TComponent* ASender, TIdAuthorizationParty AParty, const TStrings& AChallenges,
               const TIdOnAuthorization& AOnAuthorization) {
  if (!AOnAuthorization && (!AServer || Trim(AParty.Password).empty())) return false;

  TIdAuthentication& auth = *AParty.Authentication;
  auth.SetUsername(AParty.Username);
  auth.SetPassword(AParty.Password);
  if (AServer) auth.Params().SetValue(u"Authorization", auth.Authentication());
  auth.SetAuthParams(AChallenges);

  for (;;) {
    switch (auth.Next()) {
      case TIdAuthWhatsNext::wnDoRequest: return true;
      case TIdAuthWhatsNext::wnFail: return false;
      case TIdAuthWhatsNext::wnAskTheProgram: {
        if (!AOnAuthorization) return false;
        auth.SetUsername(AParty.Username);
        auth.SetPassword(AParty.Password);
        bool handled = false;
        AOnAuthorization(ASender, &auth, handled);
        if (!handled) return false;
        const String username = auth.Username();
        const String password = auth.Password();
        // A handler that answers without new credentials would be asked
        // the same question forever.
        if (username == AParty.Username && password == AParty.Password) return false;
        // Only an answer to a Basic challenge makes Basic the request's
        // standing choice: any other scheme never sends the password as
        // it is.
        if (AServer && AParty.BasicAuthentication != nullptr &&
            dynamic_cast<const TIdBasicAuthentication*>(&auth) != nullptr) {
          *AParty.BasicAuthentication = true;
        }
        AParty.Username = username;
        AParty.Password = password;
        break;
      }
    }
  }
}

// AuthorizeServer and AuthorizeProxy, told apart by AServer.
bool Authorize(bool AServer, TComponent* ASender, TIdAuthorizationParty AParty, const TStrings& AChallenges,
               const TIdOnSelectAuthorization& AOnSelect, const TIdOnAuthorization& AOnAuthorization, int& VRetries) {
  ++VRetries;
  // A scheme the peer does not offer (a Basic object made up front, say)
  // is never used to answer: the choice starts again.
  if (AParty.Authentication) {
    const String scheme = AParty.Authentication->SchemeName();
    if (!scheme.empty() && !Offered(scheme, AChallenges)) AParty.Authentication.reset();
  }
  bool made = false;
  if (!AParty.Authentication) {
    TIdAuthenticationClass found = ClassForChallenges(AChallenges);
    if (AOnSelect) AOnSelect(ASender, found, AChallenges);
    if (found == nullptr) return false;
    AParty.Authentication = found();
    made = true;
  }
  // A scheme object made for this challenge that does not answer it goes
  // again: left behind, it would write its empty answer into the next
  // request.
  ScopeExit dropUnanswered([&] {
    if (made) AParty.Authentication.reset();
  });
  if (!AskScheme(AServer, ASender, AParty, AChallenges, AOnAuthorization)) return false;
  dropUnanswered.Release();
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// TIdAuthentication

TIdAuthentication::TIdAuthentication()
    : FParams(TIdHeaderQuotingType::QuoteHTTP), FAuthParams(TIdHeaderQuotingType::QuoteHTTP) {
  FParams.SetFoldLines(false);
  FAuthParams.SetFoldLines(false);
}

void TIdAuthentication::SetRequest(const String& /*AMethod*/, const String& /*AUri*/) {}

String TIdAuthentication::Username() const { return RawParam(kUsername); }

void TIdAuthentication::SetUsername(const String& AValue) { SetRawParam(kUsername, AValue); }

String TIdAuthentication::Password() const { return RawParam(kPassword); }

void TIdAuthentication::SetPassword(const String& AValue) { SetRawParam(kPassword, AValue); }

void TIdAuthentication::SetAuthParams(const TStrings& AValue) {
  FAuthParams.Clear();
  for (int i = 0; i < AValue.Count(); ++i) FAuthParams.Add(AValue[i]);
}

String TIdAuthentication::FindChallengeLine(StringView AName) const {
  for (int i = 0; i < FAuthParams.Count(); ++i) {
    if (TextHasPrefix(FAuthParams[i], AName)) return FAuthParams[i];
  }
  return String();
}

String TIdAuthentication::RawParam(StringView AName) const {
  const int index = FParams.IndexOfName(AName);
  if (index < 0) return String();
  const String& line = FParams[index];
  const std::size_t start = AName.size() + FParams.NameValueSeparator().size();
  return start <= line.size() ? line.substr(start) : String();
}

void TIdAuthentication::SetRawParam(StringView AName, const String& AValue) {
  const int index = FParams.IndexOfName(AName);
  if (AValue.empty()) {
    if (index >= 0) FParams.Delete(index);
    return;
  }
  const String line = String(AName) + FParams.NameValueSeparator() + AValue;
  if (index >= 0) {
    FParams.SetStrings(index, line);
  } else {
    FParams.Add(line);
  }
}

// ---------------------------------------------------------------------------
// The registry

void RegisterAuthScheme(StringView AName, TIdAuthenticationClass AClass) {
  TAuthRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.Lock);
  for (TAuthScheme& scheme : registry.Schemes) {
    if (TextEquals(scheme.Name, AName)) {
      scheme.Class = AClass;
      return;
    }
  }
  registry.Schemes.push_back({String(AName), AClass});
}

void UnregisterAuthScheme(StringView AName) {
  TAuthRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.Lock);
  for (auto it = registry.Schemes.begin(); it != registry.Schemes.end(); ++it) {
    if (TextEquals(it->Name, AName)) {
      registry.Schemes.erase(it);
      return;
    }
  }
}

TIdAuthenticationClass FindAuthScheme(StringView AName) {
  TAuthRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.Lock);
  for (const TAuthScheme& scheme : registry.Schemes) {
    if (TextEquals(scheme.Name, AName)) return scheme.Class;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The client's decisions

bool AuthorizeServer(TComponent* ASender, TIdAuthorizationParty AParty, const TStrings& AChallenges,
                     const TIdOnSelectAuthorization& AOnSelect, const TIdOnAuthorization& AOnAuthorization,
                     int& VRetries) {
  return Authorize(true, ASender, AParty, AChallenges, AOnSelect, AOnAuthorization, VRetries);
}

bool AuthorizeProxy(TComponent* ASender, TIdAuthorizationParty AParty, const TStrings& AChallenges,
                    const TIdOnSelectAuthorization& AOnSelect, const TIdOnAuthorization& AOnAuthorization,
                    int& VRetries) {
  return Authorize(false, ASender, AParty, AChallenges, AOnSelect, AOnAuthorization, VRetries);
}

// ---------------------------------------------------------------------------
// TIdAuthenticationManager

void TIdAuthenticationManager::AddAuthentication(const TIdAuthentication& AAuthentication, const String& AURL) {
  auto item = std::make_unique<TIdAuthenticationItem>();
  item->URI().SetURI(AURL);
  const TIdHeaderList& params = AAuthentication.Params();
  for (int i = 0; i < params.Count(); ++i) item->Params().Add(params[i]);
  FAuthentications.push_back(std::move(item));
}

namespace {

// An exchange bound to its connection (NTLM) that has made all its steps.
// A scheme that answers on any connection (Basic, Digest) is not finished
// by a close: Digest at its last step holds the answer still to be sent.
bool FinishedWithTheConnection(const TIdAuthentication& AAuthentication) {
  return AAuthentication.KeepAlive() && AAuthentication.CurrentStep() == AAuthentication.Steps();
}

}  // namespace

void FinishAuthentications(std::unique_ptr<TIdAuthentication>& VServer, TIdAuthentication* AProxy,
                           TIdAuthenticationManager* AManager, const String& AURL) {
  if (VServer && FinishedWithTheConnection(*VServer)) {
    if (AManager != nullptr) AManager->AddAuthentication(*VServer, AURL);
    VServer.reset();
  }
  if (AProxy != nullptr && FinishedWithTheConnection(*AProxy)) AProxy->Reset();
}

}  // namespace vextor
