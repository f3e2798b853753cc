// When the steps of opening one connection began and ended, on the process
// clock (platform/clock.h, milliseconds); -1 for a step that did not happen.
#pragma once

#include <cstdint>

namespace vextor {

struct TIdConnectTimes {
  std::int64_t ResolveStart = -1;  // a literal address is not resolved
  std::int64_t ResolveEnd = -1;
  std::int64_t ConnectStart = -1;  // the TCP connect
  std::int64_t ConnectEnd = -1;
  std::int64_t HandshakeStart = -1;  // the TLS handshake
  std::int64_t HandshakeEnd = -1;
};

}  // namespace vextor
