#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <string>
#include <vector>

#include "framework/ClockGen.h"
#include "framework/Exceptions.h"

namespace {

// Generators made in a test attach to a manual clock.
class ClockGenTest : public testing::Test {
 protected:
  void SetUp() override { SetDefaultClockSource(&Clock); }
  void TearDown() override { SetDefaultClockSource(nullptr); }
  TManualClock Clock;
};

}  // namespace

TEST_F(ClockGenTest, GeneratorTicksOncePerWholeIntervalOnItsOwnThread) {
  std::vector<int> tickTimes;
  int now = 0;
  std::string threadName;
  const auto testThread = std::this_thread::get_id();
  TSLClockGen gen("clock P0", 15000, [&] {
    EXPECT_NE(std::this_thread::get_id(), testThread);
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    threadName = name;
    tickTimes.push_back(now);
  });
  for (now = 1; now <= 6; ++now) Clock.Advance(1);
  // 1.5 ms in 1 ms steps: ticks when a whole interval has been collected.
  EXPECT_EQ(tickTimes, (std::vector<int>{2, 3, 5, 6}));
  EXPECT_EQ(threadName, "clock P0");
}

TEST_F(ClockGenTest, PlayerFrameIntervalTicksEvery23Milliseconds) {
  int ticks = 0;
  TSLClockGen gen("frames", 23 * 10000, [&] { ++ticks; });
  Clock.Advance(22);
  EXPECT_EQ(ticks, 0);
  Clock.Advance(1);
  EXPECT_EQ(ticks, 1);
  Clock.Advance(46);
  EXPECT_EQ(ticks, 3);
}

TEST_F(ClockGenTest, NonPositiveIntervalIsRefused) {
  EXPECT_THROW(TSLClockGen("bad", 0, [] {}), ERangeError);
  EXPECT_THROW(TSLClockGen("bad", -10000, [] {}), ERangeError);
  EXPECT_EQ(Clock.SinkCount(), 0u);
}

TEST_F(ClockGenTest, ReleasedGeneratorTicksNoMoreAndFailingTicksAreDropped) {
  int ticks = 0;
  auto gen = std::make_unique<TSLClockGen>("fail", 10000, [&] {
    ++ticks;
    throw std::runtime_error("tick failed");
  });
  Clock.Advance(2);
  EXPECT_EQ(ticks, 2);
  gen.reset();
  EXPECT_EQ(Clock.SinkCount(), 0u);
  Clock.Advance(3);
  EXPECT_EQ(ticks, 2);
}

TEST_F(ClockGenTest, GeneratorReleasedInsideItsOwnTickLetsTheTickFinish) {
  std::unique_ptr<TSLClockGen> gen;
  int ticks = 0;
  gen = std::make_unique<TSLClockGen>("self", 10000, [&] {
    ++ticks;
    gen.reset();
  });
  Clock.Advance(3);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(gen, nullptr);
}

TEST(MasterClock, DrivesAGeneratorInRealTime) {
  std::latch fiveTicks(5);
  std::atomic<int> ticks = 0;
  {
    TSLClockGen gen("real", 10000, [&] {
      if (++ticks <= 5) fiveTicks.count_down();
    });
    fiveTicks.wait();
  }
  EXPECT_GE(ticks.load(), 5);
}

// The master clock sleeps until the next generator is due: a generator added while it sleeps
// towards a far tick must be planned in at once, not after that tick.
TEST(MasterClock, PlansInAGeneratorAddedWhileItSleepsTowardsAFarTick) {
  std::mutex mutex;
  std::condition_variable ticked;
  int fastTicks = 0;
  TSLClockGen slow("slow", 200 * 1000 * kUnitsPerMillisecond, [] {});
  TSLClockGen fast("fast", 2 * kUnitsPerMillisecond, [&] {
    std::lock_guard guard(mutex);
    ++fastTicks;
    ticked.notify_all();
  });
  std::unique_lock guard(mutex);
  // A generous bound only so that a broken clock fails instead of hanging the run.
  EXPECT_TRUE(ticked.wait_for(guard, std::chrono::seconds(30), [&] { return fastTicks >= 3; }));
}
