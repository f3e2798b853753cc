// The "Basic" scheme of RFC 7617.
#pragma once

#include "http/authentication.h"

namespace vextor {

// Answers "Basic " and the Base64 of Username ":" Password in UTF-8
// (RFC 7617 section 2.1, whether or not the challenge names the charset);
// nothing when both are empty. One step; never changes CurrentStep.
class TIdBasicAuthentication : public TIdAuthentication {
 public:
  TIdBasicAuthentication() = default;

  String Authentication() override;
  int Steps() const override { return 1; }
  String SchemeName() const override { return u"Basic"; }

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
