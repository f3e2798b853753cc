/*
 * Checks that a scope guard runs its action once when its block ends, normally or by exception,
 * and not after Release.
 */
#include "platform/scope_exit.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vextor {
namespace {

TEST(ScopeExit, RunsOnceOnReturnAndOnExceptionUnlessReleased) {
  int calls = 0;
  {
    const ScopeExit guard([&] { ++calls; });
  }
  EXPECT_EQ(calls, 1);
  try {
    auto guard = MakeScopeExit([&] { ++calls; });
    throw std::runtime_error("on its way");
  } catch (const std::runtime_error&) {
    EXPECT_EQ(calls, 2);  // ran before the handler
  }
  {
    ScopeExit guard([&] { ++calls; });
    // The count stays at 2 because the guard was released before its scope ended.
    guard.Release();
  }
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace vextor
