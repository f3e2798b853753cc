#include "http/auth_basic.h"

#include "text/base64.h"
#include "text/id_encodings.h"
#include "text/utils.h"

namespace vextor {

String TIdBasicAuthentication::Authentication() {
  // Without credentials there is nothing to send.
  if (Username().empty() && Password().empty()) return String();
  // UTF-8, as RFC 7617 section 2.1 asks for with charset="UTF-8" and as
  // user agents send it without one: no character is lost.
  const String credentials = Username() + u":" + Password();
  return u"Basic " + EncodeBase64(GetUTF8Encoding()->Encode(credentials.data(), credentials.size()));
}

TIdAuthWhatsNext TIdBasicAuthentication::DecideNextStep() {
  String challenge = FindChallengeLine(u"Basic");
  TakeToken(challenge, u" ");
  const StringView rest = challenge;
  bool realmFound = false;
  std::size_t pos = 0;
  while (pos < rest.size()) {
    std::size_t end = rest.find(u", ", pos);
    if (end == StringView::npos) end = rest.size();
    const StringView part = rest.substr(pos, end - pos);
    pos = end == rest.size() ? end : end + 2;

    const std::size_t equals = part.find(u'=');
    const String name = Trim(part.substr(0, equals));
    // The credentials are the application's, never the server's.
    if (name.empty() || TextEquals(name, u"Username") || TextEquals(name, u"Password")) continue;
    if (equals == StringView::npos) {
      Params().Add(String(part));
      continue;
    }
    Params().Add(String(part.substr(0, equals)) + Params().NameValueSeparator() + String(part.substr(equals + 1)));
    if (!realmFound && TextEquals(name, u"realm")) {
      // The realm without its first and last character (the quotes).
      const String realm = Trim(part.substr(equals + 1));
      FRealm = realm.size() >= 2 ? realm.substr(1, realm.size() - 2) : String();
      realmFound = true;
    }
  }
  if (!realmFound) FRealm.clear();

  if (CurrentStep() != 0) return TIdAuthWhatsNext::wnFail;
  return Username().empty() ? TIdAuthWhatsNext::wnAskTheProgram : TIdAuthWhatsNext::wnDoRequest;
}

}  // namespace vextor
