#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "framework/MainThreadDispatch.h"

namespace MTD = MainThreadDispatch;

namespace {

// Each test starts with an empty queue, the test's thread as the UI thread and a counting wake-up.
class MainThreadDispatchTest : public testing::Test {
 protected:
  void SetUp() override {
    MTD::RegisterMainThread();
    MTD::SetWakeupHandler([this] { ++Wakeups; });
  }
  void TearDown() override {
    MTD::SetWakeupHandler(nullptr);
    MTD::ProcessQueue();
    MTD::UnregisterMainThread();
  }
  int Wakeups = 0;
};

}  // namespace

TEST_F(MainThreadDispatchTest, CallOnTheUiThreadRunsAtOnceUnlessForced) {
  std::string log;
  MTD::Queue(this, [&] { log += "a"; });
  EXPECT_EQ(log, "a");
  MTD::Queue(
      this, [&] { log += "b"; }, true);
  EXPECT_EQ(log, "a");
  EXPECT_EQ(Wakeups, 1);
  MTD::ProcessQueue();
  EXPECT_EQ(log, "ab");
}

TEST_F(MainThreadDispatchTest, CallsFromOtherThreadsRunInOrderAndTheirFailuresAreDropped) {
  std::string log;
  std::thread([&] {
    EXPECT_FALSE(MTD::IsMainThread());
    MTD::Queue(this, [&] { log += "1"; });
    MTD::Queue(this, [] { throw std::runtime_error("dropped"); });
    MTD::Queue(this, [] { throw 42; });
    MTD::Queue(nullptr, [&] { log += "2"; });
  }).join();
  EXPECT_EQ(Wakeups, 1);  // one wake-up for a queue that was empty
  EXPECT_EQ(log, "");
  EXPECT_NO_THROW(MTD::ProcessQueue());
  EXPECT_EQ(log, "12");
  EXPECT_EQ(MTD::QueuedCount(), 0u);
}

TEST_F(MainThreadDispatchTest, RemovedObjectLosesItsQueuedCallsOthersKeepTheirs) {
  int a = 0, b = 0;
  std::string log;
  MTD::Queue(
      &a, [&] { log += "a1"; }, true);
  MTD::Queue(
      &b, [&] { log += "b"; }, true);
  MTD::Queue(
      &a, [&] { log += "a2"; }, true);
  MTD::RemoveQueuedCalls(&a);
  MTD::ProcessQueue();
  EXPECT_EQ(log, "b");
}

TEST_F(MainThreadDispatchTest, CallThatRemovesALaterCallOfItsObjectDropsIt) {
  int a = 0;
  std::string log;
  MTD::Queue(
      &a,
      [&] {
        log += "first";
        MTD::RemoveQueuedCalls(&a);
      },
      true);
  MTD::Queue(
      &a, [&] { log += "second"; }, true);
  MTD::ProcessQueue();
  EXPECT_EQ(log, "first");
}

TEST_F(MainThreadDispatchTest, CallsQueuedWhileProcessingWaitForTheNextRound) {
  int rounds = 0;
  std::function<void()> again = [&] {
    ++rounds;
    MTD::Queue(this, again, true);
  };
  MTD::Queue(this, again, true);
  const int before = Wakeups;
  MTD::ProcessQueue();
  EXPECT_EQ(rounds, 1);
  EXPECT_EQ(Wakeups, before + 1);
  MTD::ProcessQueue();
  EXPECT_EQ(rounds, 2);
  MTD::RemoveQueuedCalls(this);
}

TEST_F(MainThreadDispatchTest, RemovingOnAnotherThreadWaitsForTheRunningCall) {
  int object = 0;
  std::latch running(1), removeStarted(1);
  std::atomic<bool> callReturned = false, removed = false;
  MTD::Queue(
      &object,
      [&] {
        running.count_down();
        removeStarted.wait();
        EXPECT_FALSE(removed.load());
        callReturned = true;
      },
      true);
  std::thread destroyer([&] {
    running.wait();
    removeStarted.count_down();
    MTD::RemoveQueuedCalls(&object);
    EXPECT_TRUE(callReturned.load());
    removed = true;
  });
  MTD::ProcessQueue();
  destroyer.join();
  EXPECT_TRUE(removed.load());
}

// A call that runs the queue again (as a modal loop does) is still running after the inner calls
// have returned: removing its object on another thread must wait for it, not only for the innermost.
TEST_F(MainThreadDispatchTest, RemovingWaitsForTheOuterCallWhenTheQueueRanNested) {
  int outer = 0, inner = 0;
  std::mutex mutex;
  std::condition_variable changed;
  bool removed = false;  // guarded by mutex
  std::thread destroyer;
  MTD::Queue(
      &outer,
      [&] {
        MTD::Queue(
            &inner, [] {}, true);
        MTD::ProcessQueue();
        destroyer = std::thread([&] {
          MTD::RemoveQueuedCalls(&outer);
          std::lock_guard guard(mutex);
          removed = true;
          changed.notify_all();
        });
        // The removal must not come back while this call runs; a wrong one comes back at once.
        std::unique_lock guard(mutex);
        EXPECT_FALSE(changed.wait_for(guard, std::chrono::milliseconds(200), [&] { return removed; }));
      },
      true);
  MTD::ProcessQueue();
  destroyer.join();
  EXPECT_TRUE(removed);
}

// Calls queued without an object run with the null object; removing them while nothing runs must not
// wait for a call that never comes. (A removal that waits wrongly is left behind, detached, so that
// the test fails instead of hanging.)
TEST_F(MainThreadDispatchTest, RemovingTheNullObjectsCallsReturnsWhenNothingRuns) {
  MTD::Queue(
      nullptr, [] {}, true);
  auto removed = std::make_shared<std::promise<void>>();
  std::future<void> done = removed->get_future();
  std::thread([removed] {
    MTD::RemoveQueuedCalls(nullptr);
    removed->set_value();
  }).detach();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(MTD::QueuedCount(), 0u);
}

TEST_F(MainThreadDispatchTest, DeferredWakeupIsHandedOutOnceWhenTheOutermostScopeEnds) {
  std::string log;
  std::thread([&] {
    {
      MTD::TDeferWakeup outer;
      {
        MTD::TDeferWakeup inner;
        MTD::Queue(this, [&] { log += "1"; });
        MTD::Queue(this, [&] { log += "2"; });
      }
      EXPECT_EQ(Wakeups, 0);  // the inner scope's end hands out nothing while the outer one lives
    }
    EXPECT_EQ(Wakeups, 1);
  }).join();
  MTD::ProcessQueue();
  EXPECT_EQ(log, "12");
  // Without a scope the wake-up goes out at once again.
  std::thread([&] { MTD::Queue(this, [&] { log += "3"; }); }).join();
  EXPECT_EQ(Wakeups, 2);
  MTD::ProcessQueue();
  EXPECT_EQ(log, "123");
}

TEST_F(MainThreadDispatchTest, CallsQueuedWithoutWakeupWaitForAWakingCallAndRunInOrderWithIt) {
  std::string log;
  std::thread([&] {
    MTD::QueueWithoutWakeup(this, [&] { log += "1"; });
    MTD::QueueWithoutWakeup(this, [&] { log += "2"; });
  }).join();
  EXPECT_EQ(Wakeups, 0);
  std::thread([&] { MTD::Queue(this, [&] { log += "3"; }); }).join();
  EXPECT_EQ(Wakeups, 1);
  MTD::ProcessQueue();
  EXPECT_EQ(log, "123");
  // On the UI thread it runs at once like any call.
  MTD::QueueWithoutWakeup(this, [&] { log += "4"; });
  EXPECT_EQ(log, "1234");
}

// A call queued without a wake-up while a round runs waits for the next round; the round that leaves
// it behind wakes nobody for it.
TEST_F(MainThreadDispatchTest, ARoundWakesNobodyForTheCallsWithoutWakeupItLeaves) {
  std::string log;
  MTD::Queue(
      this,
      [&] {
        log += "a";
        std::thread([&] { MTD::QueueWithoutWakeup(this, [&] { log += "b"; }); }).join();
      },
      true);
  const int before = Wakeups;
  MTD::ProcessQueue();
  EXPECT_EQ(log, "a");
  EXPECT_EQ(Wakeups, before);
  std::thread([&] { MTD::Queue(this, [&] { log += "c"; }); }).join();
  EXPECT_EQ(Wakeups, before + 1);
  MTD::ProcessQueue();
  EXPECT_EQ(log, "abc");
}
