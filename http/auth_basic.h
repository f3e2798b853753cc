// The "Basic" scheme of RFC 7617.
#pragma once

#include "http/authentication.h"

namespace vextor {

// Answers "Basic " and the Base64 of Username ":" Password, each character
// one byte (above U+00FF: "?"). One step; never changes CurrentStep.
class TIdBasicAuthentication : public TIdAuthentication {
 public:
  TIdBasicAuthentication() = default;

  String Authentication() override;
  int Steps() const override { return 1; }

  // The realm of the last challenge, without its quotes.
  const String& Realm() const { return FRealm; }
  void SetRealm(const String& AValue) { FRealm = AValue; }

 protected:
  // Stores the "Basic" challenge's parameters in Params and takes the
  // realm; wnFail when CurrentStep is not 0, else wnDoRequest with a
  // Username, else wnAskTheProgram.
  TIdAuthWhatsNext DecideNextStep() override;

 private:
  String FRealm;
};

}  // namespace vextor
