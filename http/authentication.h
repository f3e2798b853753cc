// Answering a server's 401 (WWW-Authenticate) or a proxy's 407
// (Proxy-Authenticate): the scheme base class with its step protocol, the
// process-wide registry of scheme names, the decisions the client makes on
// a challenge, and the manager that keeps finished exchanges.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/component_base.h"
#include "platform/string_list.h"
#include "platform/utf16_string.h"
#include "text/header_list.h"
#include "text/uri.h"

namespace vextor {

class TStream;

// What the client does next on a challenge.
enum class TIdAuthWhatsNext {
  wnAskTheProgram,  // the scheme needs credentials from the application
  wnDoRequest,      // send the request again with the scheme's header
  wnFail            // give up
};

// One scheme object per challenged party (the request or the proxy
// settings). Params holds the scheme's values: "Username", "Password", and
// whatever the scheme or the client stores; AuthParams the challenge lines
// (the values of every WWW-Authenticate or Proxy-Authenticate header). Used
// by one thread at a time.
class TIdAuthentication {
 public:
  TIdAuthentication();
  virtual ~TIdAuthentication() = default;
  TIdAuthentication(const TIdAuthentication&) = delete;
  TIdAuthentication& operator=(const TIdAuthentication&) = delete;

  // What to do next; advances the scheme's step as the scheme defines.
  TIdAuthWhatsNext Next() { return DecideNextStep(); }
  // The number of steps of the scheme's exchange.
  virtual int Steps() const { return 0; }
  // Back to step 0 (the client does this when it gives up).
  virtual void Reset() { FCurrentStep = 0; }
  // The method and request target of the request about to be sent.
  virtual void SetRequest(const String& AMethod, const String& AUri);
  // The body of the request about to be sent (null: none), whole from its
  // first byte; valid for this call only. Does nothing here.
  virtual void SetRequestBody(TStream* /*ABody*/) {}
  // The value of the Authorization (or Proxy-Authorization) header to send;
  // empty sends no header.
  virtual String Authentication() = 0;
  // Whether the connection must stay open between the steps.
  virtual bool KeepAlive() const { return false; }
  // The scheme's name as challenges write it ("Basic", "Digest", "NTLM");
  // empty for a scheme that does not say. A named scheme object that the
  // peer's challenges do not offer is replaced on the next challenge.
  virtual String SchemeName() const { return String(); }

  // Kept exactly as given (no trimming).
  String Username() const;
  virtual void SetUsername(const String& AValue);
  String Password() const;
  virtual void SetPassword(const String& AValue);

  int CurrentStep() const { return FCurrentStep; }
  void SetCurrentStep(int AValue) { FCurrentStep = AValue; }
  TIdHeaderList& Params() { return FParams; }
  const TIdHeaderList& Params() const { return FParams; }
  const TIdHeaderList& AuthParams() const { return FAuthParams; }
  // Replaces the challenge lines with a copy of AValue.
  void SetAuthParams(const TStrings& AValue);

  // The first challenge line that starts with AName ignoring case; empty
  // when there is none.
  String FindChallengeLine(StringView AName) const;

 protected:
  virtual TIdAuthWhatsNext DecideNextStep() = 0;

  // The exact text of value AName in Params; empty when absent.
  String RawParam(StringView AName) const;
  // Sets (or, for an empty AValue, removes) value AName in Params exactly.
  void SetRawParam(StringView AName, const String& AValue);

 private:
  int FCurrentStep = 0;
  TIdHeaderList FParams;
  TIdHeaderList FAuthParams;
};

// A scheme class: a function that makes a new object of the class.
// nullptr stands for none. Obtain one with AuthenticationClassOf<T>().
using TIdAuthenticationClass = std::unique_ptr<TIdAuthentication> (*)();

template <class T>
std::unique_ptr<TIdAuthentication> CreateAuthentication() {
  return std::make_unique<T>();
}

template <class T>
TIdAuthenticationClass AuthenticationClassOf() {
  return &CreateAuthentication<T>;
}

// The registry of scheme names (compared ignoring case). It starts with
// "Basic", "NTLM" (the library's own messages) and "Digest", in that order.
// Safe to use from several threads.
// Replaces the class of an existing name (keeping its place), else appends.
void RegisterAuthScheme(StringView AName, TIdAuthenticationClass AClass);
void UnregisterAuthScheme(StringView AName);
// The class registered as AName, or nullptr.
TIdAuthenticationClass FindAuthScheme(StringView AName);

// TIdHTTP's OnSelectAuthorization / OnSelectProxyAuthorization: may change
// the class chosen (nullptr when none was found). AAuthInfo holds the
// challenge lines.
using TIdOnSelectAuthorization =
    std::function<void(TComponent* ASender, TIdAuthenticationClass& VAuthenticationClass, const TStrings& AAuthInfo)>;
// TIdHTTP's OnAuthorization / OnProxyAuthorization: may fill the scheme's
// Username and Password and set VHandled.
using TIdOnAuthorization = std::function<void(TComponent* ASender, TIdAuthentication* AAuthentication, bool& VHandled)>;

// The credentials and scheme object of one challenged party, as the client
// holds them, for AuthorizeServer and AuthorizeProxy. The references must
// outlive the call.
struct TIdAuthorizationParty {
  std::unique_ptr<TIdAuthentication>& Authentication;  // owned by the request or the proxy settings
  String& Username;
  String& Password;
  // The request's BasicAuthentication; nullptr for the proxy.
  bool* BasicAuthentication = nullptr;
};

// The client's decision on a 401. AChallenges are the values of the
// response's WWW-Authenticate headers in the order received; VRetries is
// the client's server retry counter (increased by one). Creates the scheme
// object when there is none, or when the challenges do not offer the
// scheme of the one there is (the strongest registered scheme among the
// lines decides: Digest, then NTLM, then others the application
// registered, then Basic; the first line among equals; then AOnSelect may
// change it), hands it the credentials and the
// challenge, stores its current Authentication() in Params as
// "Authorization", and asks it what to do. True when the request may be sent
// again. A scheme object made by this call is freed again when the answer
// is false or the scheme raises. Only a Basic object switches the request's
// BasicAuthentication on after the program gave credentials. Raises what the
// scheme raises (for example EIdInvalidAlgorithm).
bool AuthorizeServer(TComponent* ASender, TIdAuthorizationParty AParty, const TStrings& AChallenges,
                     const TIdOnSelectAuthorization& AOnSelect, const TIdOnAuthorization& AOnAuthorization,
                     int& VRetries);
// The same on a 407 for the proxy settings' party, with the
// Proxy-Authenticate values: it goes on only when AOnAuthorization is
// assigned (a password alone is not enough), stores no "Authorization", and
// copies back only the credentials after a handled question.
bool AuthorizeProxy(TComponent* ASender, TIdAuthorizationParty AParty, const TStrings& AChallenges,
                    const TIdOnSelectAuthorization& AOnSelect, const TIdOnAuthorization& AOnAuthorization,
                    int& VRetries);

// One finished exchange: the URL and a copy of the scheme's Params. The
// copy holds the credentials as given; it stays in memory only.
class TIdAuthenticationItem {
 public:
  TIdURI& URI() { return FURI; }
  const TIdURI& URI() const { return FURI; }
  TStringList& Params() { return FParams; }
  const TStringList& Params() const { return FParams; }

 private:
  TIdURI FURI;
  TStringList FParams;
};

using TIdAuthenticationCollection = std::vector<std::unique_ptr<TIdAuthenticationItem>>;

// Keeps the exchanges the client finished. Nothing reads them back.
class TIdAuthenticationManager : public TComponent {
 public:
  explicit TIdAuthenticationManager(TComponent* AOwner = nullptr) : TComponent(AOwner) {}

  // Appends an item with AURL (parsed again) and a copy of the scheme's
  // Params.
  void AddAuthentication(const TIdAuthentication& AAuthentication, const String& AURL);
  const TIdAuthenticationCollection& Authentications() const { return FAuthentications; }

 private:
  TIdAuthenticationCollection FAuthentications;
};

// The client's disconnection hook, run after the connection's own: a server
// scheme object bound to its connection (KeepAlive) whose CurrentStep
// equals its Steps is handed to AManager (when given) with AURL, then freed
// (VServer becomes empty); a proxy scheme object in that state is Reset and
// kept. Schemes not bound to a connection (Basic, Digest) are left as they
// are: a prepared Digest answer goes out on the next connection.
void FinishAuthentications(std::unique_ptr<TIdAuthentication>& VServer, TIdAuthentication* AProxy,
                           TIdAuthenticationManager* AManager, const String& AURL);

}  // namespace vextor
