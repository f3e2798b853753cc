// Connecting a TCP client while the manual process clock runs on, so that a
// connect time-out or an operation deadline passes without a test waiting
// for it.
#pragma once

#include <atomic>
#include <exception>
#include <thread>

#include "net/tcp_client.h"
#include "platform/clock.h"

namespace vextor::test {

// Connects AClient on another thread while a manual clock, installed for
// the call, moves on by AStepMs at a time; with ADeadlineMs > 0 the
// operation deadline is that far ahead on it. Gives what Connect raised
// (none if it connected).
inline std::exception_ptr ConnectOnTheManualClock(TIdTCPClient& AClient, int AStepMs, int ADeadlineMs = 0) {
  TIdManualClock clock;
  if (ADeadlineMs > 0) AClient.SetOperationDeadline(ClockTicks() + ADeadlineMs, ADeadlineMs);
  std::atomic<bool> done{false};
  std::exception_ptr raised;
  std::thread connector([&] {
    try {
      AClient.Connect();
    } catch (...) {
      raised = std::current_exception();
    }
    done.store(true);
  });
  while (!done.load()) {
    clock.Advance(AStepMs);
    std::this_thread::yield();
  }
  connector.join();
  return raised;
}

}  // namespace vextor::test
