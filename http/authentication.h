// The authentication scheme object as the header model uses it: the
// credentials it is given and the header value it answers with. The schemes
// themselves (Basic, Digest, NTLM), their registry and the manager live with
// the authentication code.
#pragma once

#include "platform/utf16_string.h"

namespace vextor {

class TIdAuthentication {
 public:
  TIdAuthentication() = default;
  virtual ~TIdAuthentication() = default;
  TIdAuthentication(const TIdAuthentication&) = delete;
  TIdAuthentication& operator=(const TIdAuthentication&) = delete;

  const String& Username() const { return FUsername; }
  virtual void SetUsername(const String& AValue) { FUsername = AValue; }
  const String& Password() const { return FPassword; }
  virtual void SetPassword(const String& AValue) { FPassword = AValue; }
  // The value of "Authorization" or "Proxy-Authorization"; empty writes no
  // header.
  virtual String Authentication() = 0;

 private:
  String FUsername;
  String FPassword;
};

}  // namespace vextor
