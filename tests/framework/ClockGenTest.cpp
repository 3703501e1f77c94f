#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <memory>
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

// A stall costs only its gap: the ticks that fell due while the thread was held run as soon as it goes
// on, up to the ticks of kMaxCatchUpMs, and the generator keeps its grid.
TEST_F(ClockGenTest, StalledGeneratorMakesUpTheTicksItMissedUpToABound) {
  constexpr int kFrameMs = 23;
  ASSERT_EQ(TSLClockGen::MaxOwedTicks(kFrameMs * kUnitsPerMillisecond), 5);
  struct TCase {
    int StallMs;
    int MadeUp;
  };
  for (const TCase c : {TCase{10, 0}, TCase{50, 2}, TCase{99, 4}, TCase{400, 5}}) {
    SCOPED_TRACE(c.StallMs);
    std::atomic<int> ticks = 0;
    TSLClockGen gen("stalled", kFrameMs * kUnitsPerMillisecond, [&] { ++ticks; });
    Clock.Advance(kFrameMs);
    ASSERT_EQ(ticks, 1);
    {
      TSLClockGen::TStall stall = gen.Stall();
      Clock.Advance(c.StallMs);
      EXPECT_EQ(ticks, 1);
    }
    EXPECT_EQ(ticks, 1 + c.MadeUp);
    // The next tick comes at the next point of the generator's grid.
    Clock.Advance(kFrameMs - c.StallMs % kFrameMs - 1);
    EXPECT_EQ(ticks, 1 + c.MadeUp);
    Clock.Advance(1);
    EXPECT_EQ(ticks, 2 + c.MadeUp);
  }
}

// A clock source stepped by hand that never waits for the ticks it causes.
class THandSource final : public IClockSource {
 public:
  void AddSink(std::shared_ptr<IClockSink> sink) override { Sink = std::move(sink); }
  void RemoveSink(const IClockSink*) override { Sink.reset(); }
  std::shared_ptr<IClockSink> Sink;
};

// Several intervals handed out at once (a master clock held up) owe a tick each; ticks that fall due
// while the generator's own tick runs (held up by its consumer) merge into one.
TEST(ClockGen, TicksDueTogetherRunOneAfterAnotherAndTicksDueDuringATickMergeIntoOne) {
  THandSource source;
  SetDefaultClockSource(&source);
  std::mutex mutex;
  std::condition_variable changed;
  int ticks = 0;
  bool blockNext = false, inBlockedTick = false;
  TSLClockGen gen("merging", 10 * kUnitsPerMillisecond, [&] {
    std::unique_lock guard(mutex);
    ++ticks;
    if (!blockNext) return;
    inBlockedTick = true;
    changed.notify_all();
    changed.wait(guard, [&] { return !blockNext; });
    inBlockedTick = false;
  });
  SetDefaultClockSource(nullptr);
  const std::shared_ptr<IClockSink> sink = source.Sink;
  ASSERT_NE(sink, nullptr);

  sink->ClockStep(35 * kUnitsPerMillisecond);
  sink->WaitIdle();
  EXPECT_EQ(ticks, 3);

  {
    std::lock_guard guard(mutex);
    blockNext = true;
  }
  sink->ClockStep(5 * kUnitsPerMillisecond);  // 40 ms: one tick, which blocks
  {
    std::unique_lock guard(mutex);
    changed.wait(guard, [&] { return inBlockedTick; });
  }
  sink->ClockStep(45 * kUnitsPerMillisecond);  // four more intervals while it runs
  {
    std::lock_guard guard(mutex);
    blockNext = false;
  }
  changed.notify_all();
  sink->WaitIdle();
  EXPECT_EQ(ticks, 5);
}

// The players of a song are started one after the other by one command; their generators must tick in
// one millisecond so that the master clock wakes once per interval for all of them.
TEST_F(ClockGenTest, GeneratorsStartedTogetherTickAtTheSameGridPointsWithTheirOwnInterval) {
  constexpr int kFrame = 23 * kUnitsPerMillisecond;
  struct TCase {
    const char* What;
    std::vector<int> CreatedAtMs;  // one generator of 23 ms per entry, in this order
    int Interval;                  // of the last generator
    std::vector<int> LastTicksAtMs;
  };
  const TCase cases[] = {
      {"eight made in one tick", {0, 0, 0, 0, 0, 0, 0, 0}, kFrame, {23, 46, 69, 92}},
      {"eight made one per millisecond", {0, 1, 2, 3, 4, 5, 6, 7}, kFrame, {23, 46, 69, 92}},
      {"the last made just before the first tick", {0, 22}, kFrame, {23, 46, 69, 92}},
      {"made after the first tick: its own phase", {0, 23}, kFrame, {46, 69, 92}},
      {"made later: its own phase", {0, 30}, kFrame, {53, 76, 99}},
      {"another interval: its own phase and interval", {0, 5}, 232200, {29, 52, 75, 98}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    int now = 0;
    std::vector<std::vector<int>> ticks(c.CreatedAtMs.size());
    std::vector<std::unique_ptr<TSLClockGen>> gens;
    for (size_t g = 0; g < c.CreatedAtMs.size(); ++g) {
      while (now < c.CreatedAtMs[g]) {
        ++now;
        Clock.Advance(1);
      }
      const int interval = g + 1 == c.CreatedAtMs.size() ? c.Interval : kFrame;
      gens.push_back(
          std::make_unique<TSLClockGen>("gen", interval, [&ticks, &now, g] { ticks[g].push_back(now); }));
    }
    while (now < 100) {
      ++now;
      Clock.Advance(1);
    }
    // The first generator keeps its plain phase; the others tick with it while made before its first
    // tick, else one interval after they were made, and every one keeps its interval.
    EXPECT_EQ(ticks.front(), (std::vector<int>{23, 46, 69, 92}));
    for (size_t g = 1; g + 1 < ticks.size(); ++g) EXPECT_EQ(ticks[g], ticks.front());
    EXPECT_EQ(ticks.back(), c.LastTicksAtMs);
  }
}

// A counting sink that behaves like a generator's: a tick per whole interval collected.
class TCountingSink final : public IClockSink {
 public:
  explicit TCountingSink(int64_t interval) : FInterval(interval) {}
  bool ClockStep(int64_t units) override {
    FCollected += units;
    if (FCollected < FInterval) return false;
    FCollected %= FInterval;
    return true;
  }
  int64_t UnitsToNextTick() const override { return FInterval - FCollected; }
  int64_t Interval() const override { return FInterval; }
  void WaitIdle() override {}

 private:
  const int64_t FInterval;
  int64_t FCollected = 0;
};

// The master clock's thread sleeps to the grid point of the next due sink and steps every sink by the
// milliseconds passed. Eight players started over a few milliseconds and a mixer of 23.22 ms must
// wake it only at the players' common points and the mixer's, at the same points as 1 ms steps would
// tick them.
TEST(ClockSchedule, SinksStartedTogetherShareTheMasterClocksWakeUps) {
  TClockSchedule lumped;   // stepped the master clock's way, from due point to due point
  TClockSchedule stepped;  // stepped 1 ms at a time, the plain grid
  auto join = [&](int64_t interval) {
    lumped.Join(std::make_shared<TCountingSink>(interval));
    stepped.Join(std::make_shared<TCountingSink>(interval));
  };
  // The master clock wakes when a generator is added and joins it at the grid point reached, one
  // millisecond on each time here.
  join(232200);
  for (int player = 0; player < 8; ++player) {
    join(23 * kUnitsPerMillisecond);
    lumped.Step(1);
    stepped.Step(1);
  }
  int64_t lumpedNow = 8;
  std::vector<std::pair<int64_t, size_t>> wakes;  // grid point, sinks ticked
  for (;;) {
    const int64_t dueMs = lumped.MillisecondsToNextTick();
    ASSERT_GE(dueMs, 1);
    if (lumpedNow + dueMs > 1008) break;
    std::vector<std::shared_ptr<IClockSink>> woken;
    lumped.Step(dueMs, &woken);
    lumpedNow += dueMs;
    ASSERT_FALSE(woken.empty()) << "woken at " << lumpedNow << " for nothing";
    wakes.emplace_back(lumpedNow, woken.size());
  }
  std::vector<std::pair<int64_t, size_t>> ticksOnTheGrid;
  for (int64_t now = 9; now <= 1008; ++now) {
    std::vector<std::shared_ptr<IClockSink>> woken;
    stepped.Step(1, &woken);
    if (!woken.empty()) ticksOnTheGrid.emplace_back(now, woken.size());
  }
  EXPECT_EQ(wakes, ticksOnTheGrid);
  // The players all tick at 23, 46, ...; the mixer at its own points, which meet theirs now and then.
  size_t playerPoints = 0;
  for (const auto& [at, count] : wakes) {
    if (at % 23 == 0) {
      ++playerPoints;
      EXPECT_GE(count, 8u) << "at " << at;
    } else {
      EXPECT_EQ(count, 1u) << "at " << at;
    }
  }
  EXPECT_EQ(playerPoints, 1008u / 23);
  // About two wakes per 23 ms for 1 s (one per player interval and one per mixer interval), where
  // players on separate points would need up to nine.
  EXPECT_LE(wakes.size(), 2 * 1000u / 23 + 2);
}

// Twenty ticks of a 10 ms generator take about 200 ms of real time; the bound is wide (half to five
// times) so that a loaded machine passes, while a clock that runs many times too slow or too fast fails.
TEST(MasterClock, DrivesAGeneratorInRealTime) {
  constexpr int kTicks = 20;
  constexpr auto kInterval = std::chrono::milliseconds(10);
  std::latch ticked(kTicks);
  std::atomic<int> ticks = 0;
  std::chrono::steady_clock::time_point last;  // written by the kTicks-th tick, read after the latch
  const auto start = std::chrono::steady_clock::now();
  {
    TSLClockGen gen("real", 10 * kUnitsPerMillisecond, [&] {
      const int n = ++ticks;
      if (n > kTicks) return;
      if (n == kTicks) last = std::chrono::steady_clock::now();
      ticked.count_down();
    });
    ticked.wait();
  }
  const auto elapsed = last - start;
  EXPECT_GE(elapsed, kInterval * kTicks / 2);
  EXPECT_LE(elapsed, kInterval * kTicks * 5);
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
