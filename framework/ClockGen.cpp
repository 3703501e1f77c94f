#include "framework/ClockGen.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <utility>

#include "framework/Exceptions.h"

// ---- TClockSchedule

void TClockSchedule::Join(std::shared_ptr<IClockSink> sink) {
  int64_t phaseStartMs = FNowMs;
  const int64_t interval = sink->Interval();
  for (const TEntry& entry : FEntries) {
    const int64_t sinceMs = FNowMs - entry.PhaseStartMs;
    // Still before its first tick: the two were started together.
    if (entry.Sink->Interval() == interval && sinceMs * kUnitsPerMillisecond < interval) {
      phaseStartMs = entry.PhaseStartMs;
      // Less than one interval, so this does not tick.
      if (sinceMs > 0) sink->ClockStep(sinceMs * kUnitsPerMillisecond);
      break;
    }
  }
  FEntries.push_back({std::move(sink), phaseStartMs});
}

void TClockSchedule::Remove(const IClockSink* sink) {
  std::erase_if(FEntries, [&](const TEntry& entry) { return entry.Sink.get() == sink; });
}

int64_t TClockSchedule::MillisecondsToNextTick() const {
  int64_t dueMs = INT64_MAX;
  for (const TEntry& entry : FEntries)
    dueMs =
        std::min(dueMs, (entry.Sink->UnitsToNextTick() + kUnitsPerMillisecond - 1) / kUnitsPerMillisecond);
  return dueMs;
}

void TClockSchedule::Step(int64_t milliseconds, std::vector<std::shared_ptr<IClockSink>>* woken) {
  FNowMs += milliseconds;
  for (const TEntry& entry : FEntries)
    if (entry.Sink->ClockStep(milliseconds * kUnitsPerMillisecond) && woken) woken->push_back(entry.Sink);
}

// ---- TMasterClock

TMasterClock& TMasterClock::Instance() {
  static TMasterClock clock;
  return clock;
}

TMasterClock::TMasterClock() {
  FThread = StartNamedThread("MasterClock", TThreadPriority::tpHighest, [this] { Run(); });
}

TMasterClock::~TMasterClock() {
  {
    std::lock_guard guard(FMutex);
    FQuit = true;
  }
  FChanged.NotifyAll();
  FThread.join();
}

void TMasterClock::AddSink(std::shared_ptr<IClockSink> sink) {
  {
    std::lock_guard guard(FMutex);
    FAdded.push_back(std::move(sink));
  }
  FChanged.NotifyAll();
}

void TMasterClock::RemoveSink(const IClockSink* sink) {
  std::lock_guard guard(FMutex);
  FSchedule.Remove(sink);
  std::erase_if(FAdded, [&](const auto& s) { return s.get() == sink; });
}

void TMasterClock::Run() {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;

  Clock::time_point grid{};  // the grid point up to which the sinks have been stepped
  std::unique_lock guard(FMutex);
  // Joins the generators added since the last step at the grid point reached.
  auto joinAdded = [&] {
    for (auto& sink : FAdded) FSchedule.Join(std::move(sink));
    FAdded.clear();
  };
  while (!FQuit) {
    if (FSchedule.Empty() && FAdded.empty()) {
      FChanged.Wait(guard, [&] { return FQuit || !FAdded.empty(); });
      continue;
    }
    if (FSchedule.Empty()) {
      // The first generator after an idle time starts the grid now.
      grid = Clock::now();
      joinAdded();
      continue;
    }
    const int64_t dueMs = FSchedule.MillisecondsToNextTick();
    const Clock::time_point due = grid + milliseconds(dueMs);
    // steady_clock is CLOCK_MONOTONIC; the wait is an absolute-time sleep. An added generator wakes it
    // early so that its ticks are planned in.
    FChanged.WaitUntil(guard, due, [&] { return FQuit || !FAdded.empty(); });
    if (FQuit) break;

    int64_t passedMs = std::chrono::duration_cast<milliseconds>(Clock::now() - grid).count();
    // Held up longer than a stall whose ticks are made up (a suspended machine): the grid starts afresh
    // instead of handing out every missed millisecond.
    if (passedMs > dueMs + kMaxCatchUpMs) {
      grid = Clock::now() - milliseconds(dueMs);
      passedMs = dueMs;
    }
    if (passedMs > 0) {
      grid += milliseconds(passedMs);
      FSchedule.Step(passedMs);
    }
    joinAdded();
  }
}

// ---- TManualClock

void TManualClock::AddSink(std::shared_ptr<IClockSink> sink) {
  std::lock_guard guard(FMutex);
  FSchedule.Join(std::move(sink));
}

void TManualClock::RemoveSink(const IClockSink* sink) {
  std::lock_guard guard(FMutex);
  FSchedule.Remove(sink);
}

size_t TManualClock::SinkCount() {
  std::lock_guard guard(FMutex);
  return FSchedule.Count();
}

void TManualClock::Advance(int milliseconds) {
  for (int ms = 0; ms < milliseconds; ++ms) {
    std::vector<std::shared_ptr<IClockSink>> woken;
    {
      std::lock_guard guard(FMutex);
      FSchedule.Step(1, &woken);
    }
    // Outside the mutex: a tick may create or destroy generators.
    for (const auto& sink : woken) sink->WaitIdle();
  }
}

// ---- Default source

namespace {

std::atomic<IClockSource*> GDefaultSource{nullptr};

}  // namespace

IClockSource& DefaultClockSource() {
  IClockSource* source = GDefaultSource.load(std::memory_order_acquire);
  return source ? *source : TMasterClock::Instance();
}

void SetDefaultClockSource(IClockSource* source) {
  GDefaultSource.store(source, std::memory_order_release);
}

// ---- TSLClockGen

// The generator's part that the clock source holds: collects units and owes a tick per interval, which
// its thread runs.
class TSLClockGen::TSink final : public IClockSink {
 public:
  TSink(std::string name, int32_t interval, std::function<void()> onTick, TThreadPriority priority)
      : FInterval(interval),
        FMaxOwed(MaxOwedTicks(interval)),
        FTicks(std::make_shared<TTicks>(std::move(onTick))),
        FThread(std::move(name), priority) {}

  bool ClockStep(int64_t units) override {
    // Called under the source's mutex.
    FCollected += units;
    if (FCollected < FInterval) return false;
    const int64_t due = FCollected / FInterval;
    FCollected %= FInterval;
    bool queue;
    {
      std::lock_guard guard(FTicks->Mutex);
      FTicks->Owed =
          FTicks->InTick ? std::max<int64_t>(FTicks->Owed, 1) : std::min(FTicks->Owed + due, FMaxOwed);
      queue = !FTicks->Queued;
      FTicks->Queued = true;
    }
    if (queue) FThread.Queue([ticks = FTicks] { RunOwed(*ticks); });
    return true;
  }
  int64_t UnitsToNextTick() const override { return FInterval - FCollected; }
  int64_t Interval() const override { return FInterval; }
  void WaitIdle() override {
    {
      std::lock_guard guard(FHold->Mutex);
      if (FHold->Held) return;  // a held thread runs nothing: there is nothing to wait for
    }
    FThread.WaitIdle();
  }

  void Hold() {
    const std::shared_ptr<THold> hold = FHold;
    {
      std::lock_guard guard(hold->Mutex);
      hold->Held = true;
      hold->Entered = false;
    }
    FThread.Queue([hold] {
      std::unique_lock guard(hold->Mutex);
      hold->Entered = true;
      hold->Changed.notify_all();
      hold->Changed.wait(guard, [&] { return !hold->Held; });
    });
    std::unique_lock guard(hold->Mutex);
    hold->Changed.wait(guard, [&] { return hold->Entered; });
  }
  // Lets a held thread go on; with waitForOwed, returns once the ticks owed meanwhile have run.
  void Unhold(bool waitForOwed) {
    {
      std::lock_guard guard(FHold->Mutex);
      if (!FHold->Held) return;
      FHold->Held = false;
    }
    FHold->Changed.notify_all();
    if (waitForOwed) FThread.WaitIdle();
  }
  // Ends the thread: the tick that runs finishes, owed ones are dropped.
  void Stop() {
    {
      std::lock_guard guard(FTicks->Mutex);
      FTicks->Stopped = true;
    }
    Unhold(false);
    FThread.Stop();
  }

 private:
  // What the source's thread and the generator's thread share. Mutex is a leaf, taken under the
  // source's mutex and on the generator's thread, never while a tick runs.
  struct TTicks {
    explicit TTicks(std::function<void()> onTick) : OnTick(std::move(onTick)) {}
    const std::function<void()> OnTick;
    std::mutex Mutex;
    int64_t Owed = 0;      // ticks due and not begun; guarded by Mutex
    bool Queued = false;   // RunOwed is queued or runs; guarded by Mutex
    bool InTick = false;   // a tick runs; guarded by Mutex
    bool Stopped = false;  // guarded by Mutex
  };
  // The test hold (Stall); guarded by its Mutex.
  struct THold {
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Held = false;
    bool Entered = false;  // the thread waits at the hold
  };

  // On the generator's thread: the owed ticks one after another.
  static void RunOwed(TTicks& ticks) {
    std::unique_lock guard(ticks.Mutex);
    while (ticks.Owed > 0 && !ticks.Stopped) {
      --ticks.Owed;
      ticks.InTick = true;
      guard.unlock();
      try {
        ticks.OnTick();
      } catch (...) {
        // Dropped: a tick has no caller to report to.
      }
      guard.lock();
      ticks.InTick = false;
    }
    ticks.Queued = false;
  }

  const int64_t FInterval;
  const int64_t FMaxOwed;
  const std::shared_ptr<TTicks> FTicks;
  const std::shared_ptr<THold> FHold = std::make_shared<THold>();
  int64_t FCollected = 0;  // guarded by the source's mutex
  TWorkerThread FThread;
};

int64_t TSLClockGen::MaxOwedTicks(int64_t interval) {
  return 1 + kMaxCatchUpMs * kUnitsPerMillisecond / interval;
}

TSLClockGen::TSLClockGen(std::string name, int32_t interval, std::function<void()> onTick,
                         TThreadPriority priority)
    : FInterval(interval), FSource(DefaultClockSource()) {
  if (interval <= 0)
    throw ERangeError("Clock interval must be positive (100-ns units): " + std::to_string(interval));
  FSink = std::make_shared<TSink>(std::move(name), interval, std::move(onTick), priority);
  FSource.AddSink(FSink);
}

TSLClockGen::~TSLClockGen() {
  FSource.RemoveSink(FSink.get());
  // A source may still hold the sink for a moment (a hand-driven clock waiting for the ticks it
  // caused); stopping the thread here makes sure no tick already queued runs after the owner is gone.
  FSink->Stop();
}

TSLClockGen::TStall TSLClockGen::Stall() {
  FSink->Hold();
  return TStall(FSink);
}

void TSLClockGen::TStall::Release() {
  if (FSink) FSink->Unhold(true);
  FSink.reset();
}
