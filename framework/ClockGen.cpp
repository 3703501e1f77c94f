#include "framework/ClockGen.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <utility>

#include "framework/Exceptions.h"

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
  FChanged.notify_all();
  FThread.join();
}

void TMasterClock::AddSink(std::shared_ptr<IClockSink> sink) {
  {
    std::lock_guard guard(FMutex);
    FSinks.push_back(std::move(sink));
  }
  FChanged.notify_all();
}

void TMasterClock::RemoveSink(const IClockSink* sink) {
  std::lock_guard guard(FMutex);
  std::erase_if(FSinks, [&](const auto& s) { return s.get() == sink; });
}

void TMasterClock::Run() {
  timespec next{};
  bool ticking = false;
  std::unique_lock guard(FMutex);
  while (!FQuit) {
    if (FSinks.empty()) {
      ticking = false;
      FChanged.wait(guard, [&] { return FQuit || !FSinks.empty(); });
      continue;
    }
    if (!ticking) {
      clock_gettime(CLOCK_MONOTONIC, &next);
      ticking = true;
    }
    next.tv_nsec += 1000000;
    if (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      ++next.tv_sec;
    }
    guard.unlock();
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
      // Interrupted by a signal: sleep on to the same absolute time.
    }
    // After a long stall (a suspended machine) start afresh instead of handing out every missed step.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if ((now.tv_sec - next.tv_sec) * 1000 + (now.tv_nsec - next.tv_nsec) / 1000000 > 100) next = now;
    guard.lock();
    for (const auto& sink : FSinks) sink->ClockStep(kUnitsPerMillisecond);
  }
}

// ---- TManualClock

void TManualClock::AddSink(std::shared_ptr<IClockSink> sink) {
  std::lock_guard guard(FMutex);
  FSinks.push_back(std::move(sink));
}

void TManualClock::RemoveSink(const IClockSink* sink) {
  std::lock_guard guard(FMutex);
  std::erase_if(FSinks, [&](const auto& s) { return s.get() == sink; });
}

size_t TManualClock::SinkCount() {
  std::lock_guard guard(FMutex);
  return FSinks.size();
}

void TManualClock::Advance(int milliseconds) {
  for (int ms = 0; ms < milliseconds; ++ms) {
    std::vector<std::shared_ptr<IClockSink>> woken;
    {
      std::lock_guard guard(FMutex);
      for (const auto& sink : FSinks)
        if (sink->ClockStep(kUnitsPerMillisecond)) woken.push_back(sink);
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
    // Called by one source thread only, under the source's mutex.
    FCollected += units;
    if (FCollected < FInterval) return false;
    FCollected %= FInterval;
    Thread.QueueIfIdle(FOnTick);
    return true;
  }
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
