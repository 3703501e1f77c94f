#include "framework/ClockGen.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "framework/Exceptions.h"
#include "framework/FutexCondition.h"

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// ---- TClockSchedule

int64_t TClockSchedule::Join(std::shared_ptr<IClockSink> sink, int64_t nowMs) {
  int64_t phaseStartMs = nowMs;
  const int64_t interval = sink->Interval();
  for (const TEntry& entry : FEntries) {
    // Still before its first tick: the two were started together.
    if (entry.Sink->Interval() == interval &&
        (nowMs - entry.PhaseStartMs) * kUnitsPerMillisecond < interval) {
      phaseStartMs = entry.PhaseStartMs;
      break;
    }
  }
  FEntries.push_back({std::move(sink), phaseStartMs});
  return phaseStartMs;
}

void TClockSchedule::Remove(const IClockSink* sink) {
  std::erase_if(FEntries, [&](const TEntry& entry) { return entry.Sink.get() == sink; });
}

void TClockSchedule::Step(int64_t milliseconds, std::vector<std::shared_ptr<IClockSink>>* woken) {
  for (const TEntry& entry : FEntries)
    if (entry.Sink->ClockStep(milliseconds * kUnitsPerMillisecond) && woken) woken->push_back(entry.Sink);
}

// ---- TMasterClock

TMasterClock& TMasterClock::Instance() {
  static TMasterClock clock;
  return clock;
}

void TMasterClock::AddSink(std::shared_ptr<IClockSink> sink) {
  std::lock_guard guard(FMutex);
  const Clock::time_point now = Clock::now();
  if (FSchedule.Empty()) FGrid = now;  // the first generator after a time without any starts the grid
  const int64_t nowMs = std::chrono::duration_cast<milliseconds>(now - FGrid).count();
  const int64_t phaseStartMs = FSchedule.Join(sink, nowMs);
  sink->StartTimed(FGrid + milliseconds(phaseStartMs));
}

void TMasterClock::RemoveSink(const IClockSink* sink) {
  std::lock_guard guard(FMutex);
  FSchedule.Remove(sink);
}

// ---- TManualClock

void TManualClock::AddSink(std::shared_ptr<IClockSink> sink) {
  std::lock_guard guard(FMutex);
  const int64_t phaseStartMs = FSchedule.Join(sink, FNowMs);
  // Less than one interval, so this does not tick.
  if (FNowMs > phaseStartMs) sink->ClockStep((FNowMs - phaseStartMs) * kUnitsPerMillisecond);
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
      ++FNowMs;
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

// The generator's part that the clock source holds, and its thread. The thread counts the intervals
// its source has handed out (stepped in, or read off the clock when timed), owes a tick for each and
// runs them.
class TSLClockGen::TSink final : public IClockSink {
 public:
  TSink(std::string name, int32_t interval, std::function<void()> onTick, TThreadPriority priority)
      : FState(std::make_shared<TState>(interval, MaxOwedTicks(interval), std::move(onTick))) {
    FThread = StartNamedThread(std::move(name), priority, [state = FState] { Run(*state); });
  }
  ~TSink() override { Stop(); }

  bool ClockStep(int64_t units) override {
    bool ticks;
    {
      std::lock_guard guard(FState->Mutex);
      const int64_t before = FState->Units / FState->Interval;
      FState->Units += units;
      ticks = FState->Units / FState->Interval > before;
    }
    if (ticks) FState->Changed.NotifyAll();
    return ticks;
  }
  void StartTimed(Clock::time_point phaseStart) override {
    {
      std::lock_guard guard(FState->Mutex);
      FState->Timed = true;
      FState->PhaseStart = phaseStart;
    }
    FState->Changed.NotifyAll();
  }
  int64_t Interval() const override { return FState->Interval; }
  void WaitIdle() override {
    TState& s = *FState;
    std::unique_lock guard(s.Mutex);
    // A held thread runs nothing: there is nothing to wait for.
    s.Changed.Wait(guard, [&] {
      return s.Held || s.Stopped || (!s.InTick && s.Owed == 0 && s.Units / s.Interval <= s.Counted);
    });
  }

  void Hold() {
    TState& s = *FState;
    std::unique_lock guard(s.Mutex);
    s.Held = true;
    s.Entered = false;
    s.Changed.NotifyAll();
    s.Changed.Wait(guard, [&] { return s.Entered || s.Stopped; });
  }
  // Lets a held thread go on; with waitForOwed, returns once the ticks owed meanwhile have run.
  void Unhold(bool waitForOwed) {
    TState& s = *FState;
    std::unique_lock guard(s.Mutex);
    if (!s.Held) return;
    s.Held = false;
    const uint64_t idlePasses = s.IdlePasses;
    s.Changed.NotifyAll();
    if (waitForOwed) s.Changed.Wait(guard, [&] { return s.Stopped || s.IdlePasses != idlePasses; });
  }
  // Ends the thread: the tick that runs finishes, owed ones are dropped. From inside a tick the thread
  // ends after it, on the shared state.
  void Stop() {
    {
      std::lock_guard guard(FState->Mutex);
      FState->Stopped = true;
      FState->Held = false;
    }
    FState->Changed.NotifyAll();
    if (!FThread.joinable()) return;
    if (FThread.get_id() == std::this_thread::get_id())
      FThread.detach();
    else
      FThread.join();
  }

 private:
  // What the source, the test hooks and the generator's thread share; guarded by Mutex, which is a
  // leaf (taken under the source's mutex, never held while a tick runs).
  struct TState {
    TState(int64_t interval, int64_t maxOwed, std::function<void()> onTick)
        : Interval(interval), MaxOwed(maxOwed), OnTick(std::move(onTick)) {}
    const int64_t Interval;
    const int64_t MaxOwed;
    const std::function<void()> OnTick;
    std::mutex Mutex;
    // Wakes the thread (time stepped in or started, hold, stop) and whoever waits for it (its idle
    // passes, its entering the hold); no system call while nobody sleeps on it.
    TFutexCondition Changed;
    bool Timed = false;            // StartTimed came: the units are read off the clock
    Clock::time_point PhaseStart;  // when timed: the grid point the phase counts from
    int64_t Units = 0;             // collected since the phase started
    int64_t Counted = 0;           // whole intervals counted into Owed (or merged) so far
    int64_t Owed = 0;              // ticks due and not begun
    bool InTick = false;
    bool Held = false;     // the test hold (Stall)
    bool Entered = false;  // the thread waits at the hold
    bool Stopped = false;
    uint64_t IdlePasses = 0;  // times the thread found nothing owed
  };

  // Whole milliseconds of the phase passed at now, in units.
  static int64_t UnitsAt(const TState& s, Clock::time_point now) {
    return std::max<int64_t>(0, std::chrono::duration_cast<milliseconds>(now - s.PhaseStart).count()) *
           kUnitsPerMillisecond;
  }
  // The grid point at which the tick-th interval of the phase is complete.
  static Clock::time_point DueOf(const TState& s, int64_t tick) {
    return s.PhaseStart + milliseconds((tick * s.Interval + kUnitsPerMillisecond - 1) / kUnitsPerMillisecond);
  }
  // Owes the intervals passed since the last count: each one when the thread could not run, one for
  // all when they fell due while its own tick ran.
  static void Count(TState& s, bool afterTick) {
    if (s.Timed) s.Units = std::max(s.Units, UnitsAt(s, Clock::now()));
    const int64_t intervals = s.Units / s.Interval;
    if (intervals <= s.Counted) return;
    s.Owed = afterTick ? std::max<int64_t>(s.Owed, 1) : std::min(s.Owed + (intervals - s.Counted), s.MaxOwed);
    s.Counted = intervals;
  }

  static void Run(TState& s) {
    std::unique_lock guard(s.Mutex);
    while (!s.Stopped) {
      if (s.Held) {
        s.Entered = true;
        s.Changed.NotifyAll();
        s.Changed.Wait(guard, [&] { return !s.Held || s.Stopped; });
        continue;
      }
      Count(s, false);
      if (s.Owed > 0) {
        --s.Owed;
        s.InTick = true;
        guard.unlock();
        try {
          s.OnTick();
        } catch (...) {
          // Dropped: a tick has no caller to report to.
        }
        guard.lock();
        s.InTick = false;
        Count(s, true);
        continue;
      }
      ++s.IdlePasses;
      s.Changed.NotifyAll();
      if (s.Timed)
        s.Changed.WaitUntil(guard, DueOf(s, s.Counted + 1), [&] { return s.Stopped || s.Held; });
      else
        s.Changed.Wait(guard,
                       [&] { return s.Stopped || s.Held || s.Timed || s.Units / s.Interval > s.Counted; });
    }
  }

  const std::shared_ptr<TState> FState;
  std::thread FThread;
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
