// The Basic scheme (RFC 7617).
#pragma once

#include "http/authentication.h"

namespace vextor {

class TIdBasicAuthentication : public TIdAuthentication {
 public:
  String Authentication() override { return {}; }
};

}  // namespace vextor
