/*
 * Keeps the lock as plain counters under one mutex, with a single condition variable for readers
 * and writers alike. FReadHolds counts reads per thread and so recognises nested ones, while
 * FActiveReads is the total that a writer waits on. Since both sides share FChanged, a change that
 * may let someone in wakes all waiters, and they recheck their own condition.
 */
#include "platform/rwlock.h"

namespace vextor {

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(FMutex);
  auto it = FReadHolds.find(self);
  const bool nested = FWriter == self || (it != FReadHolds.end() && it->second > 0);
  if (!nested) {
    FChanged.wait(lock, [this] { return FWriteDepth == 0 && FWaitingWriters == 0; });
  }
  ++FReadHolds[self];
  ++FActiveReads;
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(FMutex);
  auto it = FReadHolds.find(self);
  if (it == FReadHolds.end()) return;  // unmatched: ignored
  // Erasing at zero keeps the map down to threads that hold reads now.
  if (--it->second == 0) FReadHolds.erase(it);
  --FActiveReads;
  FChanged.notify_all();
}

bool TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(FMutex);
  if (FWriter == self) {
    ++FWriteDepth;
    return true;
  }
  // With 5 writes counted here, an undisturbed grant makes 6 and returns true; another writer
  // granted first makes it 7, so false.
  const std::uint64_t seen = FWriteCount;
  // Set this thread's own reads aside while waiting.
  auto it = FReadHolds.find(self);
  const int own = it == FReadHolds.end() ? 0 : it->second;
  FActiveReads -= own;
  ++FWaitingWriters;
  FChanged.notify_all();  // other upgraders may now proceed
  FChanged.wait(lock, [this] { return FWriteDepth == 0 && FActiveReads == 0; });
  --FWaitingWriters;
  FActiveReads += own;
  FWriter = self;
  FWriteDepth = 1;
  ++FWriteCount;
  return FWriteCount == seen + 1;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
  std::lock_guard<std::mutex> lock(FMutex);
  if (FWriter != std::this_thread::get_id() || FWriteDepth == 0) return;  // unmatched: ignored
  if (--FWriteDepth == 0) {
    FWriter = std::thread::id();
    FChanged.notify_all();
  }
}

}  // namespace vextor
