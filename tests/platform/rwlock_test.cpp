/*
 * Checks a reentrant read-write lock, including a reader that upgrades to writer, and then the Set
 * template over enums. The lock tests start real threads and judge exclusion by flags and counters
 * that are read while a lock is held. A lock that blocks wrongly shows up as a test that hangs in
 * join.
 */
#include "platform/rwlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/set.h"

namespace vextor {
namespace {

// Waits without a deadline for a condition another thread makes true.
template <typename F>
void SpinUntil(F ACondition) {
  while (!ACondition()) std::this_thread::yield();
}

TEST(RWLock, WriterReentersAndReadsWhileWriting) {
  TMultiReadExclusiveWriteSynchronizer lock;
  EXPECT_TRUE(lock.BeginWrite());
  EXPECT_TRUE(lock.BeginWrite());
  lock.BeginRead();
  lock.BeginRead();
  lock.EndRead();
  lock.EndRead();
  // Two writes were begun, so one level is still held after this call.
  lock.EndWrite();

  // Still exclusive after the inner EndWrite: a reader must wait.
  std::atomic<bool> readerIn{false};
  std::thread reader([&] {
    lock.BeginRead();
    readerIn = true;
    lock.EndRead();
  });
  // Yielding only gives the reader a chance to run. If it has not started yet the flag is false
  // anyway, so the check cannot fail by bad timing.
  std::this_thread::yield();
  EXPECT_FALSE(readerIn.load());
  lock.EndWrite();
  reader.join();
  EXPECT_TRUE(readerIn.load());
}

TEST(RWLock, ReadersShareAndWritersExclude) {
  TMultiReadExclusiveWriteSynchronizer lock;
  std::atomic<int> readersIn{0};
  lock.BeginRead();
  std::thread second([&] {
    lock.BeginRead();  // must not wait for the first reader
    ++readersIn;
    lock.EndRead();
  });
  // The first read lock is still held here, so join returns only if the two readers can share.
  second.join();
  EXPECT_EQ(readersIn.load(), 1);

  std::atomic<bool> writerIn{false};
  std::thread writer([&] {
    lock.BeginWrite();
    writerIn = true;
    lock.EndWrite();
  });
  std::this_thread::yield();
  EXPECT_FALSE(writerIn.load());
  // If a waiting writer held up nested reads, this thread would wait for the writer while the
  // writer waited for this thread's outer read.
  lock.BeginRead();  // nested read does not block behind the waiting writer
  lock.EndRead();
  lock.EndRead();
  writer.join();
  EXPECT_TRUE(writerIn.load());
}

TEST(RWLock, CountersStayConsistentUnderContention) {
  TMultiReadExclusiveWriteSynchronizer lock;
  long long value = 0;  // written only under the write lock
  std::atomic<int> activeWriters{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // The offset t staggers the writes between threads. Threads 0, 2 and 3 write 167 times and
        // thread 1 writes 166 times, 667 in all.
        if ((i + t) % 3 == 0) {
          TWriteLockGuard w(lock);
          if (++activeWriters != 1) overlap = true;
          {
            TReadLockGuard nested(lock);
            ++value;
          }
          // The count drops before the guard w releases the lock, so a reader that sees a nonzero
          // count has really overlapped a writer.
          --activeWriters;
        } else {
          TReadLockGuard r(lock);
          if (activeWriters.load() != 0) overlap = true;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(overlap.load());
  long long expected = 0;
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 500; ++i) expected += (i + t) % 3 == 0 ? 1 : 0;
  }
  EXPECT_EQ(value, expected);
}

TEST(RWLock, TwoReadersUpgradingDoNotDeadlock) {
  TMultiReadExclusiveWriteSynchronizer lock;
  std::atomic<int> holding{0};
  std::atomic<int> unchanged{0};
  auto upgrader = [&] {
    lock.BeginRead();
    ++holding;
    // Both threads must hold the read lock before either asks to write; otherwise one could finish
    // first and there would be no competing upgrade.
    SpinUntil([&] { return holding.load() == 2; });
    // BeginWrite returns true when no other writer got in between, so data read earlier still
    // holds. On false, the caller must read it again.
    if (lock.BeginWrite()) ++unchanged;
    lock.EndWrite();
    lock.EndRead();
  };
  std::thread a(upgrader);
  std::thread b(upgrader);
  a.join();
  b.join();
  EXPECT_EQ(unchanged.load(), 1);  // the second one learns that the first wrote
}

// The value 63 puts the last member beyond the reach of a 32-bit mask.
enum TColour { clRed, clGreen, clBlue, clLast = 63 };

TEST(SetOfEnum, MembershipAndAlgebra) {
  Set<TColour> s{clRed, clBlue};
  EXPECT_TRUE(s.Contains(clRed));
  EXPECT_FALSE(s.Contains(clGreen));
  // The calls chain on s itself: the checks below see both changes.
  s.Include(clLast).Exclude(clRed);
  EXPECT_TRUE(s.Contains(clLast));
  EXPECT_FALSE(s.Contains(clRed));
  EXPECT_EQ((Set<TColour>{clRed} | clGreen), (Set<TColour>{clGreen, clRed}));
  EXPECT_EQ((Set<TColour>{clRed, clGreen} & Set<TColour>{clGreen, clBlue}), Set<TColour>{clGreen});
  EXPECT_EQ((Set<TColour>{clRed, clGreen} - Set<TColour>{clGreen}), Set<TColour>{clRed});
  EXPECT_TRUE(Set<TColour>{}.Empty());
  EXPECT_FALSE(s.Empty());
  EXPECT_NE(s, Set<TColour>{});
  // This also requires construction and Contains to work at compile time.
  static_assert(Set<TColour>{clGreen}.Contains(clGreen));
}

enum class TMode { mA, mB };

TEST(SetOfEnum, WorksWithScopedEnums) {
  Set<TMode> s;
  s |= Set<TMode>{TMode::mB};
  EXPECT_TRUE(s.Contains(TMode::mB));
  s -= Set<TMode>{TMode::mB};
  EXPECT_TRUE(s.Empty());
}

}  // namespace
}  // namespace vextor
