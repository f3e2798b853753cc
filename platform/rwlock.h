// A reader-writer lock that lets the writing thread re-enter: it may take
// the write lock again and may take read locks while it writes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace vextor {

// Many readers or one writer. Waiting writers hold back new readers, except
// threads that already hold a read lock (nested reads never block). A thread
// holding read locks may call BeginWrite: its reads are set aside while it
// waits, so two such threads cannot deadlock, and BeginWrite returns false
// when another writer got in meanwhile (what was read may have changed).
// Every Begin must be paired with the matching End on the same thread.
class TMultiReadExclusiveWriteSynchronizer {
 public:
  TMultiReadExclusiveWriteSynchronizer() = default;
  TMultiReadExclusiveWriteSynchronizer(const TMultiReadExclusiveWriteSynchronizer&) = delete;
  TMultiReadExclusiveWriteSynchronizer& operator=(const TMultiReadExclusiveWriteSynchronizer&) = delete;

  void BeginRead();
  void EndRead();
  // Returns true unless another thread wrote between the call and the grant.
  bool BeginWrite();
  void EndWrite();

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::thread::id FWriter;
  int FWriteDepth = 0;
  int FActiveReads = 0;     // read holds that block writers
  int FWaitingWriters = 0;  // threads inside BeginWrite
  std::uint64_t FWriteCount = 0;
  std::unordered_map<std::thread::id, int> FReadHolds;
};

// Holds a read lock for its lifetime.
class TReadLockGuard {
 public:
  explicit TReadLockGuard(TMultiReadExclusiveWriteSynchronizer& ALock) : FLock(ALock) { FLock.BeginRead(); }
  ~TReadLockGuard() { FLock.EndRead(); }
  TReadLockGuard(const TReadLockGuard&) = delete;
  TReadLockGuard& operator=(const TReadLockGuard&) = delete;

 private:
  TMultiReadExclusiveWriteSynchronizer& FLock;
};

// Holds the write lock for its lifetime.
class TWriteLockGuard {
 public:
  explicit TWriteLockGuard(TMultiReadExclusiveWriteSynchronizer& ALock) : FLock(ALock) { FLock.BeginWrite(); }
  ~TWriteLockGuard() { FLock.EndWrite(); }
  TWriteLockGuard(const TWriteLockGuard&) = delete;
  TWriteLockGuard& operator=(const TWriteLockGuard&) = delete;

 private:
  TMultiReadExclusiveWriteSynchronizer& FLock;
};

}  // namespace vextor
