/*
 * Routes time readings through an atomic pointer to the current clock source, at first the system
 * one. A manual clock installs itself there on construction and puts the earlier source back on
 * destruction. Deadlines store an end tick and measure it against whichever source is current when
 * asked.
 */
#include "platform/clock.h"

#include <time.h>

#include <algorithm>
#include <atomic>

namespace vextor {

namespace {

std::int64_t ReadMSecs(clockid_t AClock) {
  timespec ts{};
  clock_gettime(AClock, &ts);
  // Part milliseconds are cut off: 2 s and 345678901 ns give 2345.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class TIdSystemClockSource final : public TIdClockSource {
 public:
  std::int64_t Ticks() const override { return ReadMSecs(CLOCK_MONOTONIC); }
  std::int64_t WallMSecs() const override { return ReadMSecs(CLOCK_REALTIME); }
};

TIdSystemClockSource GSystemClock;
std::atomic<TIdClockSource*> GClock{&GSystemClock};

}  // namespace

std::int64_t ClockTicks() { return GClock.load()->Ticks(); }

std::int64_t ClockWallMSecs() { return GClock.load()->WallMSecs(); }

TIdClockSource* SetProcessClock(TIdClockSource* AClock) {
  return GClock.exchange(AClock != nullptr ? AClock : &GSystemClock);
}

// ------------------------------------------------------------- manual clock

TIdManualClock::TIdManualClock(std::int64_t ATicks, std::int64_t AWallMSecs)
    : FTicks(ATicks), FWall(AWallMSecs), FPrevious(SetProcessClock(this)) {}

TIdManualClock::~TIdManualClock() { SetProcessClock(FPrevious); }

std::int64_t TIdManualClock::Ticks() const { return FTicks.load(); }

std::int64_t TIdManualClock::WallMSecs() const { return FWall.load(); }

void TIdManualClock::Advance(std::int64_t AMSec) {
  FTicks.fetch_add(AMSec);
  FWall.fetch_add(AMSec);
}

// ----------------------------------------------------------------- deadline

TIdDeadline::TIdDeadline(int ATimeout) : FTimeout(ATimeout), FEnd(ATimeout < 0 ? 0 : ClockTicks() + ATimeout) {}

int TIdDeadline::Remaining() const {
  if (FTimeout < 0) return -1;
  // A 500 ms limit set at tick 1000 ends at 1500, so tick 1200 gives 300 and tick 1700 gives 0.
  // The upper bound holds the result to 500 if a clock with lower ticks is installed meanwhile,
  // and keeps the cast within int.
  return static_cast<int>(std::clamp<std::int64_t>(FEnd - ClockTicks(), 0, FTimeout));
}

}  // namespace vextor
