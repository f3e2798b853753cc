// What the client knows of its connection for the request on it, and the
// one rule that sends a request again on a new connection when a kept one
// turned out to be closed (RFC 9110 section 9.2.2, RFC 9112 section 9.3.1).
#pragma once

#include "platform/utf16_string.h"

namespace vextor {

// The connection of the current request, reset on every connect.
struct TIdConnectionRecord {
  // The connection served an earlier exchange (it was kept, not opened for
  // this request).
  bool Reused = false;
  // Bytes of the request may have left: set just before the first write.
  bool RequestWritten = false;
  // A byte of the response arrived.
  bool ResponseSeen = false;
  // The last response read on it lets it serve another request: decided
  // once, when that exchange ends.
  bool KeepAlive = false;
  // For a CONNECT tunnel: the origin it leads to ("host:port") and the
  // proxy it goes through ("host:port"), so that a later request to the
  // same origin through the same proxy takes it again. Empty otherwise.
  String TunnelOrigin;
  String TunnelProxy;
};

// How sending a request and reading the start of its answer failed.
enum class TIdExchangeFailure {
  efClose,  // the peer closed the connection (EIdConnClosedGracefully)
  efReset,  // the peer reset or aborted it (socket errors 10053, 10054, 10058)
  efOther   // anything else: never a reason to send again
};

// The facts the retry rule decides on.
struct TIdRetryFacts {
  bool Reused = false;
  bool AlreadyRetried = false;
  bool RequestWritten = false;
  bool ResponseSeen = false;
  // The request's method (and its method override, when set).
  String Method;
  String MethodOverride;
  // The body, when there is one, can be read again from its first byte.
  bool BodyRewindable = true;
  TIdExchangeFailure Failure = TIdExchangeFailure::efOther;
};

// Whether AMethod is idempotent (RFC 9110 section 9.2.2): GET, HEAD,
// OPTIONS, TRACE, PUT or DELETE, in any case.
bool IsIdempotentMethod(StringView AMethod);

// Whether a request that failed as AFacts says goes out once more on a new
// connection: only after a close or a reset on a reused connection before
// any byte of the answer, only once, and only when nothing of it was
// written or it is idempotent with a body that can be sent again whole. A
// POST that was written is never sent twice.
bool RetryOnNewConnection(const TIdRetryFacts& AFacts);

}  // namespace vextor
