#include "framework/ClockGen.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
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
  // Stalls longer than this (a suspended machine) start the grid afresh instead of handing out
  // every missed millisecond.
  constexpr int64_t kMaxCatchUpMs = 100;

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

// The generator's part that the clock source holds: collects units and queues a tick per interval.
class TSLClockGen::TSink final : public IClockSink {
 public:
  TSink(std::string name, int32_t interval, std::function<void()> onTick, TThreadPriority priority)
      : Thread(std::move(name), priority), FInterval(interval), FOnTick(std::move(onTick)) {}

  bool ClockStep(int64_t units) override {
    // Called under the source's mutex.
    FCollected += units;
    if (FCollected < FInterval) return false;
    FCollected %= FInterval;
    Thread.QueueIfIdle(FOnTick);
    return true;
  }
  int64_t UnitsToNextTick() const override { return FInterval - FCollected; }
  int64_t Interval() const override { return FInterval; }
  void WaitIdle() override { Thread.WaitIdle(); }

  TWorkerThread Thread;

 private:
  const int64_t FInterval;
  const std::function<void()> FOnTick;
  int64_t FCollected = 0;  // guarded by the source's mutex
};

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
  FSink->Thread.Stop();
}

TWorkerThread& TSLClockGen::GetThread() {
  return FSink->Thread;
}
