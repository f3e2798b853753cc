// The one source of time for the library: monotonic milliseconds for
// time-outs and the wall clock for dates. Every reader of time asks the
// process clock, which is the system's unless a manual clock is installed
// (tests do, so that nothing needs to sleep to see time pass).
#pragma once

#include <atomic>
#include <cstdint>

namespace vextor {

class TIdClockSource {
 public:
  virtual ~TIdClockSource() = default;
  // Milliseconds from an arbitrary start; never goes back.
  virtual std::int64_t Ticks() const = 0;
  // Milliseconds since 1970-01-01 00:00 UTC.
  virtual std::int64_t WallMSecs() const = 0;
};

// The process clock's readings.
std::int64_t ClockTicks();
std::int64_t ClockWallMSecs();

// Makes AClock the process clock (nullptr restores the system's) and
// returns the one in use before. The caller keeps ownership.
TIdClockSource* SetProcessClock(TIdClockSource* AClock);

// A clock that moves only by Advance (both readings together). It is the
// process clock for its lifetime and restores the previous one at the end;
// one at a time per process.
class TIdManualClock final : public TIdClockSource {
 public:
  explicit TIdManualClock(std::int64_t ATicks = 0, std::int64_t AWallMSecs = 0);
  ~TIdManualClock() override;
  TIdManualClock(const TIdManualClock&) = delete;
  TIdManualClock& operator=(const TIdManualClock&) = delete;

  std::int64_t Ticks() const override;
  std::int64_t WallMSecs() const override;
  void Advance(std::int64_t AMSec);

 private:
  std::atomic<std::int64_t> FTicks;
  std::atomic<std::int64_t> FWall;
  TIdClockSource* FPrevious;
};

// A time limit on the process clock. A negative time-out never expires.
class TIdDeadline {
 public:
  explicit TIdDeadline(int ATimeout);
  bool Infinite() const { return FTimeout < 0; }
  // Milliseconds left, at least 0; -1 without limit.
  int Remaining() const;
  bool Expired() const { return Remaining() == 0; }

 private:
  int FTimeout;
  std::int64_t FEnd;
};

}  // namespace vextor
