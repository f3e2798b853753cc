#include "http/connection_record.h"

#include <gtest/gtest.h>

namespace vextor {
namespace {

constexpr auto kClose = TIdExchangeFailure::efClose;
constexpr auto kReset = TIdExchangeFailure::efReset;
constexpr auto kOther = TIdExchangeFailure::efOther;

TEST(RetryDecision, OnlyAStaleKeptConnectionSendsARequestAgain) {
  struct TCase {
    bool Reused;
    bool Written;
    const char16_t* Method;
    bool Rewindable;
    TIdExchangeFailure Failure;
    bool Retry;
  };
  const TCase cases[] = {
      // A kept connection closed or reset before any answer.
      {true, false, u"POST", true, kClose, true},  // nothing of it left
      {true, false, u"POST", false, kReset, true},
      {true, true, u"GET", true, kClose, true},
      {true, true, u"get", true, kReset, true},
      {true, true, u"HEAD", true, kClose, true},
      {true, true, u"OPTIONS", true, kClose, true},
      {true, true, u"TRACE", true, kClose, true},
      {true, true, u"PUT", true, kClose, true},
      {true, true, u"DELETE", true, kReset, true},
      {true, true, u"PUT", false, kClose, false},  // the body cannot be sent again
      {true, true, u"POST", true, kClose, false},  // a written POST is never sent twice
      {true, true, u"POST", true, kReset, false},
      {true, true, u"PATCH", true, kClose, false},
      {true, true, u"CONNECT", true, kClose, false},
      // Other failures, and any failure on a fresh connection.
      {true, false, u"GET", true, kOther, false},
      {true, true, u"GET", true, kOther, false},
      {false, false, u"GET", true, kClose, false},
      {false, true, u"GET", true, kReset, false},
  };
  for (const TCase& c : cases) {
    TIdRetryFacts facts;
    facts.Reused = c.Reused;
    facts.RequestWritten = c.Written;
    facts.Method = c.Method;
    facts.BodyRewindable = c.Rewindable;
    facts.Failure = c.Failure;
    const std::string row = StringToUtf8(c.Method) + (c.Reused ? " reused" : " fresh") +
                            (c.Written ? " written" : " unwritten") + " failure " +
                            std::to_string(static_cast<int>(c.Failure));
    EXPECT_EQ(RetryOnNewConnection(facts), c.Retry) << row;
    // Never twice, and never once the answer had begun.
    facts.AlreadyRetried = true;
    EXPECT_FALSE(RetryOnNewConnection(facts)) << row << " retried";
    facts.AlreadyRetried = false;
    facts.ResponseSeen = true;
    EXPECT_FALSE(RetryOnNewConnection(facts)) << row << " answer begun";
  }

  // A method override counts as the method.
  TIdRetryFacts overridden;
  overridden.Reused = true;
  overridden.RequestWritten = true;
  overridden.Method = u"GET";
  overridden.MethodOverride = u"POST";
  overridden.Failure = kClose;
  EXPECT_FALSE(RetryOnNewConnection(overridden));
  overridden.MethodOverride = u"DELETE";
  EXPECT_TRUE(RetryOnNewConnection(overridden));
}

}  // namespace
}  // namespace vextor
