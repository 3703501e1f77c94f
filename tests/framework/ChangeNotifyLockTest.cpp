#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/ChangeNotifyLock.h"

namespace {

void WaitForStopRequest(const IChangeNotifyLock& lock) {
  while (!lock.StopPending()) std::this_thread::yield();
}

}  // namespace

TEST(ChangeNotifyLock, HoldingThreadTakesEveryModeAgain) {
  auto lock = TChangeNotifyLock::Create();
  {
    auto write = lock->WriteLock();
    auto read = lock->ReadLock();
    auto stop = lock->StopLock();
    auto again = lock->WriteLock();
    EXPECT_TRUE(write.Locked() && read.Locked() && stop.Locked() && again.Locked());
    EXPECT_TRUE(lock->HeldByCurrentThread());
  }
  EXPECT_FALSE(lock->HeldByCurrentThread());
  EXPECT_FALSE(lock->StopPending());
}

TEST(ChangeNotifyLock, ReadAndWriteSectionsOfTwoThreadsExcludeEachOther) {
  auto lock = TChangeNotifyLock::Create();
  std::atomic<bool> released = false;
  std::thread other;
  {
    auto write = lock->WriteLock();
    other = std::thread([&] {
      auto read = lock->ReadLock();
      EXPECT_TRUE(read.Locked());
      EXPECT_TRUE(released.load());
    });
    released = true;
  }
  other.join();
}

// A free lock is taken and given back without its mutex while nobody waits, and through it once
// somebody does: threads that meet in every way (a free lock, a nested hold, a dropped and restored one,
// a waiter that the last release must wake) still hold it one at a time and never sleep through a
// release. Two holders at once miscount the unguarded counter. A lost wake-up leaves a thread asleep
// on a free lock: the wait for the threads is bounded, far above a run's few seconds under the
// sanitizers and a loaded machine, and fails rather than hang until the test runner gives up.
TEST(ChangeNotifyLock, ThreadsMeetingInEveryWayHoldTheLockOneAtATime) {
  constexpr int kThreads = 4, kRounds = 20000;
  constexpr auto kBound = std::chrono::seconds(120);
  // Shared with the threads, which keep it alive: a thread left asleep must not outlive what it uses.
  struct TShared {
    IChangeNotifyLockPtr lock = TChangeNotifyLock::Create();
    int counter = 0;  // guarded by the lock alone
    int inside = 0;   // holders at once, also guarded by the lock alone
    bool overlapped = false;
    std::mutex doneSection;
    std::condition_variable doneChanged;
    int done = 0;  // guarded by doneSection
  };
  const auto shared = std::make_shared<TShared>();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([shared, t] {
      TShared& s = *shared;
      for (int i = 0; i < kRounds; ++i) {
        auto write = s.lock->WriteLock();
        s.overlapped = s.overlapped || ++s.inside != 1;
        if ((i + t) % 3 == 0) {
          auto nested = s.lock->ReadLock();
          ++s.counter;
        } else {
          ++s.counter;
        }
        --s.inside;
        if ((i + t) % 7 == 0) {
          // Dropped and taken back: another thread may hold the lock in between.
          auto unlocked = s.lock->UnlockAll();
          std::this_thread::yield();
        }
        s.overlapped = s.overlapped || ++s.inside != 1;
        --s.inside;
      }
      std::lock_guard guard(s.doneSection);
      ++s.done;
      s.doneChanged.notify_all();
    });
  }
  bool finished;
  {
    std::unique_lock guard(shared->doneSection);
    finished = shared->doneChanged.wait_for(guard, kBound, [&] { return shared->done == kThreads; });
  }
  if (!finished) {
    // Left asleep on the lock; they hold the shared state, and the process ends them.
    for (std::thread& thread : threads) thread.detach();
    FAIL() << "a thread still waits for the lock after " << kBound.count() << " s: a lost wake-up";
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(shared->counter, kThreads * kRounds);
  EXPECT_FALSE(shared->overlapped);
  EXPECT_FALSE(shared->lock->HeldByCurrentThread());
}

// The holding thread takes and gives back further holds without the lock's mutex: the lock goes to a
// waiting thread only when the last hold ends, never when a nested one does.
TEST(ChangeNotifyLock, AWaitingThreadGetsTheLockOnlyWhenTheLastNestedHoldEnds) {
  auto lock = TChangeNotifyLock::Create();
  std::atomic<bool> outerEnded = false;
  std::latch waiting(1);
  std::thread waiter;
  {
    auto outer = lock->WriteLock();
    waiter = std::thread([&] {
      EXPECT_FALSE(lock->HeldByCurrentThread());
      waiting.count_down();
      auto write = lock->WriteLock();
      EXPECT_TRUE(write.Locked());
      EXPECT_TRUE(outerEnded.load());
      EXPECT_TRUE(lock->HeldByCurrentThread());
    });
    waiting.wait();
    for (int round = 0; round < 10000; ++round) {
      auto read = lock->ReadLock();
      auto write = lock->WriteLock();
      ASSERT_TRUE(read.Locked() && write.Locked());
    }
    EXPECT_TRUE(lock->HeldByCurrentThread());
    outerEnded = true;
  }
  waiter.join();
  EXPECT_FALSE(lock->HeldByCurrentThread());
}

// The stopping thread holds the stop section and waits for a worker that still wants to write: the
// worker goes on without the lock and ends, so the join returns.
TEST(ChangeNotifyLock, WorkerDrainsWithoutTheLockWhileAStopWaitsForIt) {
  auto lock = TChangeNotifyLock::Create();
  std::latch started(1);
  std::atomic<int> drained = 0;
  std::atomic<bool> stopHeld = false;
  std::thread worker;
  {
    auto write = lock->WriteLock();
    worker = std::thread([&] {
      started.count_down();
      // Blocks while the main thread writes; gives up when the stop arrives.
      auto section = lock->WriteLock();
      EXPECT_FALSE(section.Locked());
      EXPECT_TRUE(stopHeld.load());
      for (int i = 0; i < 3; ++i) {
        auto more = lock->ReadLock();
        EXPECT_FALSE(more.Locked());
        ++drained;
      }
    });
    started.wait();
    stopHeld = true;
    auto stop = lock->StopLock();
    EXPECT_TRUE(stop.Locked());
    worker.join();
  }
  EXPECT_EQ(drained, 3);
  // Afterwards the lock works as before.
  std::thread([&] { EXPECT_TRUE(lock->WriteLock().Locked()); }).join();
}

TEST(ChangeNotifyLock, RequestsGoOnWithoutTheLockWhileAStopIsAwaited) {
  auto lock = TChangeNotifyLock::Create();
  std::latch holding(1), release(1);
  std::atomic<bool> stopTaken = false;
  std::thread holder([&] {
    auto write = lock->WriteLock();
    holding.count_down();
    release.wait();
    // The holder itself still nests.
    EXPECT_TRUE(lock->WriteLock().Locked());
  });
  holding.wait();
  std::thread stopper([&] {
    auto stop = lock->StopLock();
    stopTaken = true;
  });
  WaitForStopRequest(*lock);
  {
    auto write = lock->WriteLock();
    EXPECT_FALSE(write.Locked());
    EXPECT_FALSE(stopTaken.load());
  }
  release.count_down();
  holder.join();
  stopper.join();
  EXPECT_TRUE(stopTaken.load());
  EXPECT_FALSE(lock->StopPending());
}

TEST(ChangeNotifyLock, UnlockAllDropsEveryHoldAndRestoresThem) {
  auto lock = TChangeNotifyLock::Create();
  {
    auto outer = lock->WriteLock();
    auto inner = lock->StopLock();
    {
      auto unlocked = lock->UnlockAll();
      EXPECT_FALSE(lock->HeldByCurrentThread());
      EXPECT_FALSE(lock->StopPending());
      std::thread([&] { EXPECT_TRUE(lock->WriteLock().Locked()); }).join();
    }
    EXPECT_TRUE(lock->HeldByCurrentThread());
    EXPECT_TRUE(lock->StopPending());
  }
  EXPECT_FALSE(lock->HeldByCurrentThread());
  std::thread([&] { EXPECT_TRUE(lock->WriteLock().Locked()); }).join();
}

TEST(ChangeNotifyLock, UnlockAllGoesOnWithoutTheLockWhenAStopTookIt) {
  auto lock = TChangeNotifyLock::Create();
  std::latch stopHeld(1), done(1);
  std::thread stopper;
  {
    auto outer = lock->WriteLock();
    {
      auto unlocked = lock->UnlockAll();
      stopper = std::thread([&] {
        auto stop = lock->StopLock();
        stopHeld.count_down();
        done.wait();
      });
      stopHeld.wait();
    }
    // The hold could not be taken back; the outer section releases nothing.
    EXPECT_FALSE(lock->HeldByCurrentThread());
    EXPECT_FALSE(lock->WriteLock().Locked());
  }
  done.count_down();
  stopper.join();
  EXPECT_TRUE(lock->WriteLock().Locked());
}

// A thread that dropped its own stop section (as a player does while it destroys its clock) takes it
// back even when another thread's stop took the lock meanwhile: it waits for that stop section to
// end, so the two are never both inside stop sections.
TEST(ChangeNotifyLock, UnlockAllTakesADroppedStopSectionBackAfterAnotherThreadsStop) {
  auto lock = TChangeNotifyLock::Create();
  std::latch stopHeld(1);
  std::mutex mutex;
  std::condition_variable changed;
  bool restored = false;  // guarded by mutex
  std::thread stopper;
  {
    auto stop = lock->StopLock();
    {
      auto unlocked = lock->UnlockAll();
      stopper = std::thread([&] {
        auto other = lock->StopLock();
        stopHeld.count_down();
        // The first thread must not get its stop section back while this one is held; a wrong
        // restore comes back at once. After the bound this section ends and lets it in.
        std::unique_lock guard(mutex);
        EXPECT_FALSE(changed.wait_for(guard, std::chrono::milliseconds(200), [&] { return restored; }));
      });
      stopHeld.wait();
    }
    EXPECT_TRUE(lock->HeldByCurrentThread());
    std::lock_guard guard(mutex);
    restored = true;
    changed.notify_all();
  }
  stopper.join();
  EXPECT_FALSE(lock->StopPending());
  EXPECT_TRUE(lock->WriteLock().Locked());
}

TEST(ChangeNotifyLock, PairedLockTakesBothPartsAndUnlockAllDropsBoth) {
  auto input = TChangeNotifyLock::Create();
  auto output = TChangeNotifyLock::Create();
  auto paired = TPairedLock::Create(input, output);
  {
    auto write = paired->WriteLock();
    EXPECT_TRUE(write.Locked());
    EXPECT_TRUE(input->HeldByCurrentThread() && output->HeldByCurrentThread());
    {
      auto unlocked = paired->UnlockAll();
      EXPECT_FALSE(input->HeldByCurrentThread() || output->HeldByCurrentThread());
      std::thread([&] { EXPECT_TRUE(paired->StopLock().Locked()); }).join();
    }
    EXPECT_TRUE(paired->HeldByCurrentThread());
  }
  EXPECT_FALSE(input->HeldByCurrentThread() || output->HeldByCurrentThread());
  // A stop awaited on one part makes the pair go on without the lock.
  std::latch holding(1), release(1);
  std::thread holder([&] {
    auto section = output->WriteLock();
    holding.count_down();
    release.wait();
  });
  holding.wait();
  std::thread stopper([&] { auto stop = output->StopLock(); });
  WaitForStopRequest(*output);
  {
    auto write = paired->WriteLock();
    EXPECT_FALSE(write.Locked());
    EXPECT_TRUE(input->HeldByCurrentThread());
  }
  EXPECT_FALSE(input->HeldByCurrentThread());
  release.count_down();
  holder.join();
  stopper.join();
}

TEST(ChangeNotifyLock, CopySharesTheLockAndHasItsOwnChangeProcedure) {
  int ownerChanges = 0, copyChanges = 0;
  auto lock = TChangeNotifyLock::Create([&] { ++ownerChanges; });
  auto copy = lock->MakeCopy([&] { ++copyChanges; });
  int field = 0;
  {
    auto write = lock->WriteLock();
    EXPECT_TRUE(copy->HeldByCurrentThread());
  }
  EXPECT_TRUE(ChangeNotifySet(*copy, field, 5));
  EXPECT_FALSE(ChangeNotifySet(*copy, field, 5));
  EXPECT_EQ(field, 5);
  EXPECT_EQ(copyChanges, 1);
  EXPECT_EQ(ownerChanges, 0);
  EXPECT_FALSE(copy->HeldByCurrentThread());
}
