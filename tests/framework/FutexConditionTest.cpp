#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/FutexCondition.h"

namespace {

using Clock = TFutexCondition::Clock;
// Bound for waits that must end by a notify; reaching it fails the test instead of hanging it.
constexpr auto kBound = std::chrono::seconds(20);

}  // namespace

TEST(FutexCondition, PassedDeadlineReturnsThePredicateAndATrueOneReturnsAtOnce) {
  TFutexCondition condition;
  std::mutex mutex;
  std::unique_lock lock(mutex);
  EXPECT_FALSE(condition.WaitUntil(lock, Clock::now() - std::chrono::milliseconds(1), [] { return false; }));
  EXPECT_FALSE(condition.WaitFor(lock, std::chrono::milliseconds(0), [] { return false; }));
  EXPECT_TRUE(condition.WaitUntil(lock, Clock::time_point::max(), [] { return true; }));
  EXPECT_TRUE(lock.owns_lock());
  // A notify with nobody waiting is not kept for a later wait: the predicate decides.
  condition.NotifyAll();
  EXPECT_FALSE(condition.WaitFor(lock, std::chrono::milliseconds(1), [] { return false; }));
}

// Two threads hand a token back and forth many times, notifying both under the mutex and after it: a
// lost wake-up leaves one side waiting until the bound and fails.
TEST(FutexCondition, PingPongLosesNoWakeUp) {
  TFutexCondition condition;
  std::mutex mutex;
  int turn = 0;  // guarded by mutex
  constexpr int kRounds = 20000;
  auto play = [&](int me) {
    for (int round = 0; round < kRounds; ++round) {
      std::unique_lock lock(mutex);
      if (!condition.WaitUntil(lock, Clock::now() + kBound, [&] { return turn % 2 == me; })) {
        ADD_FAILURE() << "wake-up lost in round " << round;
        turn = -1;
        return;
      }
      ++turn;
      if (round % 2 == 0) {
        condition.NotifyOne();
      } else {
        lock.unlock();
        condition.NotifyOne();
      }
    }
  };
  std::thread other(play, 1);
  play(0);
  other.join();
  EXPECT_EQ(turn, 2 * kRounds);
}

TEST(FutexCondition, NotifyAllWakesEveryWaiter) {
  TFutexCondition condition;
  std::mutex mutex;
  bool go = false;  // guarded by mutex
  int woken = 0;    // guarded by mutex
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      std::unique_lock lock(mutex);
      if (condition.WaitUntil(lock, Clock::now() + kBound, [&] { return go; })) ++woken;
    });
  {
    std::lock_guard lock(mutex);
    go = true;
  }
  condition.NotifyAll();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(woken, 4);
}
