#include "http/auth_basic.h"

#include "text/base64.h"
#include "text/id_encodings.h"
#include "text/utils.h"

namespace vextor {

String TIdBasicAuthentication::Authentication() {
  const String credentials = Username() + u":" + Password();
  return u"Basic " + EncodeBase64(Get8BitEncoding()->Encode(credentials.data(), credentials.size()));
}

TIdAuthWhatsNext TIdBasicAuthentication::DecideNextStep() {
  String rest = FindChallengeLine(u"Basic");
  TakeToken(rest, u" ");
  while (!rest.empty()) {
    String part = TakeToken(rest, u", ");
    const std::size_t equals = part.find(u'=');
    const String name = Trim(StringView(part).substr(0, equals));
    // The credentials are the application's, never the server's.
    if (name.empty() || TextEquals(name, u"Username") || TextEquals(name, u"Password")) continue;
    const String line = equals == String::npos
                            ? part
                            : part.substr(0, equals) + Params().NameValueSeparator() + part.substr(equals + 1);
    // A parameter of an earlier challenge gives way to the new one.
    const int index = Params().IndexOfName(name);
    if (index >= 0) {
      Params().SetStrings(index, line);
    } else {
      Params().Add(line);
    }
  }
  const String realm = Params().Values(u"realm");
  FRealm = realm.size() >= 2 ? realm.substr(1, realm.size() - 2) : String();

  if (CurrentStep() != 0) return TIdAuthWhatsNext::wnFail;
  return Username().empty() ? TIdAuthWhatsNext::wnAskTheProgram : TIdAuthWhatsNext::wnDoRequest;
}

}  // namespace vextor
