#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
// one millisecond so that the mixer finds every channel's frame at its tick.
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

// A sink that records where the master clock starts its phase.
class TPhaseSink final : public IClockSink {
 public:
  explicit TPhaseSink(int64_t interval) : FInterval(interval) {}
  bool ClockStep(int64_t) override { return false; }
  void StartTimed(std::chrono::steady_clock::time_point phaseStart) override { PhaseStart = phaseStart; }
  int64_t Interval() const override { return FInterval; }
  void WaitIdle() override {}
  std::chrono::steady_clock::time_point PhaseStart;

 private:
  const int64_t FInterval;
};

// The master clock gives a generator that joins within the first interval of another of the same
// interval that one's phase, so that both sleep to the same grid points; any other its own phase,
// starting at the grid point it joins at.
TEST(MasterClock, GeneratorsStartedTogetherGetOnePhaseAndLaterOnesTheirOwn) {
  using namespace std::chrono;
  TMasterClock& master = TMasterClock::Instance();
  constexpr int64_t kLong = 3600LL * 1000 * kUnitsPerMillisecond;  // never passes during the test
  auto first = std::make_shared<TPhaseSink>(kLong);
  auto together = std::make_shared<TPhaseSink>(kLong);
  auto otherInterval = std::make_shared<TPhaseSink>(kLong - kUnitsPerMillisecond);
  auto shortOne = std::make_shared<TPhaseSink>(kUnitsPerMillisecond);
  auto afterItsFirstInterval = std::make_shared<TPhaseSink>(kUnitsPerMillisecond);
  const auto before = steady_clock::now();
  master.AddSink(first);
  master.AddSink(shortOne);
  std::this_thread::sleep_for(milliseconds(3));  // the scenario, not a synchronisation
  master.AddSink(together);
  master.AddSink(otherInterval);
  master.AddSink(afterItsFirstInterval);
  const auto after = steady_clock::now();
  for (const auto& sink : {first, together, otherInterval, shortOne, afterItsFirstInterval})
    master.RemoveSink(sink.get());

  EXPECT_GE(first->PhaseStart, before);
  EXPECT_EQ(together->PhaseStart, first->PhaseStart);
  // Own phases, on the same 1 ms grid, at least 3 ms on.
  for (const auto& sink : {otherInterval, afterItsFirstInterval}) {
    EXPECT_GE(sink->PhaseStart - first->PhaseStart, milliseconds(3));
    EXPECT_LE(sink->PhaseStart, after);
    EXPECT_EQ((sink->PhaseStart - first->PhaseStart) % milliseconds(1), nanoseconds(0));
  }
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

// On the master clock a generator reads the intervals passed off the clock when its thread runs again:
// a stall's ticks are made up at once, as many as fell due (at least those of the stall's whole
// intervals), but never more than the ticks of kMaxCatchUpMs.
TEST(MasterClock, AStalledGeneratorMakesUpItsTicksUpToTheBound) {
  using namespace std::chrono;
  constexpr int64_t kInterval = 10 * kUnitsPerMillisecond;
  const int64_t maxOwed = TSLClockGen::MaxOwedTicks(kInterval);
  std::atomic<int> ticks = 0;
  TSLClockGen gen("stalled", kInterval, [&] { ++ticks; });
  for (const int stallMs : {60, 400}) {
    SCOPED_TRACE(stallMs);
    const int before = ticks;
    TSLClockGen::TStall stall = gen.Stall();
    const int held = ticks;
    std::this_thread::sleep_for(milliseconds(stallMs));  // the stall itself
    EXPECT_EQ(ticks, held);
    stall.Release();
    const int madeUp = ticks - held;
    EXPECT_GE(madeUp, std::min<int64_t>(stallMs / 10 - 1, maxOwed));
    EXPECT_LE(madeUp, maxOwed + 1) << "before the stall " << before;
  }
}

// Each generator sleeps to its own next tick: one added beside a generator whose tick is far off
// ticks at its own pace.
TEST(MasterClock, AGeneratorBesideOneWhoseTickIsFarOffTicksAtItsOwnPace) {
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
