#include <gtest/gtest.h>

#include <latch>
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
