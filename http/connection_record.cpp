/*
 * Decides from recorded facts alone, without touching a connection, whether a failed request may
 * go out a second time.
 */
#include "http/connection_record.h"

#include "text/utils.h"

namespace vextor {

bool IsIdempotentMethod(StringView AMethod) {
  return FindTextInList(AMethod, {u"GET", u"HEAD", u"OPTIONS", u"TRACE", u"PUT", u"DELETE"}) >= 0;
}

bool RetryOnNewConnection(const TIdRetryFacts& AFacts) {
  if (AFacts.Failure == TIdExchangeFailure::efOther) return false;
  if (!AFacts.Reused || AFacts.AlreadyRetried || AFacts.ResponseSeen) return false;
  if (!AFacts.RequestWritten) return true;
  // Both names must pass: a GET overridden by PATCH counts as not idempotent.
  const bool idempotent =
      IsIdempotentMethod(AFacts.Method) && (AFacts.MethodOverride.empty() || IsIdempotentMethod(AFacts.MethodOverride));
  return idempotent && AFacts.BodyRewindable;
}

}  // namespace vextor
