#pragma once
// Clock generators and the master clock that drives them.
//
// Time is counted in units of 100 ns. One master clock thread per process ("MasterClock") keeps a 1 ms
// grid on CLOCK_MONOTONIC and hands each generator 10000 units per millisecond of the grid. A generator
// wakes once per whole interval it has collected and runs its closure on its own thread.
//
// A stall costs at most its own gap: ticks that fall due while the generator's thread waits to run (the
// system runs something else on its CPU, or the master clock itself was held up and hands out several
// intervals at once) are owed and run one after another as soon as the thread runs, up to the ticks of
// kMaxCatchUpMs; so the frames a player could not make during a stall are made after it, and the sound
// queued downstream is back at its level instead of losing the stall's frames for good. Ticks that fall
// due while the generator's own tick still runs merge into one: a tick held up by its consumer (a full
// queue downstream) sets the pace itself, and catching up would only keep it blocked. The master
// thread does not wake every millisecond: it sleeps to the absolute grid point at which the next
// generator is due (so errors do not add up and nothing busy-waits), then hands out all the
// milliseconds passed at once, which ticks every generator at the same grid points as a 1 ms wake-up
// would. It sleeps without a deadline while no generator exists.
//
// Generators that are due in the same millisecond share one wake-up of the master thread, so the
// sources keep the generators that are started together in one phase (TClockSchedule): a generator
// that joins while another of the same interval is still in its first interval starts where that one
// stands, and both tick at the same grid points from then on. The players of a song are started one
// after the other by one command, over a few milliseconds; without this each would land on a grid point
// of its own and the master thread would wake several times per interval instead of once.
//
// Tests replace the master clock by a TManualClock (SetDefaultClockSource): Advance(ms) hands out the
// same units on the caller's thread and returns once every tick it caused has run, so players and
// mixers can be paced step by step.
//
// Lock order: a clock source's mutex, then a generator's worker mutex (a source steps its generators
// while it holds its own). Closures run with neither held.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/FutexCondition.h"
#include "framework/NamedThread.h"

inline constexpr int64_t kUnitsPerMillisecond = 10000;
// The longest stall whose ticks are made up; beyond it the machine was suspended rather than busy, and
// the time beyond is dropped (the master clock starts its grid afresh, a generator owes no more ticks).
inline constexpr int64_t kMaxCatchUpMs = 100;

// What a clock source drives. ClockStep runs on the source's thread with the source's mutex held.
class IClockSink {
 public:
  virtual ~IClockSink() = default;
  // Adds units; returns whether a tick was triggered.
  virtual bool ClockStep(int64_t units) = 0;
  // Units still to collect before the next tick (at least 1). Called like ClockStep.
  virtual int64_t UnitsToNextTick() const = 0;
  // Units per tick; fixed for the sink's life.
  virtual int64_t Interval() const = 0;
  // Waits until the ticks triggered so far have run.
  virtual void WaitIdle() = 0;
};

class IClockSource {
 public:
  virtual ~IClockSource() = default;
  // Any thread. After RemoveSink returns the source calls the sink no more.
  virtual void AddSink(std::shared_ptr<IClockSink> sink) = 0;
  virtual void RemoveSink(const IClockSink* sink) = 0;
};

// The sinks of a clock source on its 1 ms grid and the phase each joins in. Not thread-safe: the
// source guards it with its own mutex and steps it on one thread.
class TClockSchedule {
 public:
  // The sink joins at the current grid point. When a sink of the same interval joined less than one
  // interval ago (so it has not ticked yet), the new one is first handed the units that one has
  // collected: it ticks at the same grid points, the first time included. Otherwise it starts from
  // nothing and ticks one whole interval after joining.
  void Join(std::shared_ptr<IClockSink> sink);
  void Remove(const IClockSink* sink);
  bool Empty() const { return FEntries.empty(); }
  size_t Count() const { return FEntries.size(); }
  // Whole milliseconds from the current grid point to the next one at which a sink is due (at least 1);
  // INT64_MAX when there is no sink. A source that steps this many milliseconds at once ticks exactly
  // the sinks a 1 ms step would tick at that point, and none before.
  int64_t MillisecondsToNextTick() const;
  // Hands milliseconds to every sink and moves the grid point on; appends the sinks that ticked to
  // woken when it is given.
  void Step(int64_t milliseconds, std::vector<std::shared_ptr<IClockSink>>* woken = nullptr);

 private:
  struct TEntry {
    std::shared_ptr<IClockSink> Sink;
    int64_t PhaseStartMs;  // the grid point from which this sink's phase counts
  };
  std::vector<TEntry> FEntries;
  int64_t FNowMs = 0;  // milliseconds stepped so far
};

// The process's 1 ms master clock.
class TMasterClock final : public IClockSource {
 public:
  static TMasterClock& Instance();
  ~TMasterClock() override;

  void AddSink(std::shared_ptr<IClockSink> sink) override;
  void RemoveSink(const IClockSink* sink) override;

 private:
  TMasterClock();
  void Run();

  std::mutex FMutex;
  TFutexCondition FChanged;  // a sink was added or the clock quits
  TClockSchedule FSchedule;  // guarded by FMutex; stepped by the clock thread
  // Added since the last step: they join the grid at the next step, so they collect from then on.
  std::vector<std::shared_ptr<IClockSink>> FAdded;  // guarded by FMutex
  bool FQuit = false;                               // guarded by FMutex
  std::thread FThread;
};

// A clock driven by hand, for tests.
class TManualClock final : public IClockSource {
 public:
  void AddSink(std::shared_ptr<IClockSink> sink) override;
  void RemoveSink(const IClockSink* sink) override;
  // Hands out milliseconds one by one; after each, waits until the ticks it triggered have run.
  // Not on a generator's thread. Sinks added meanwhile (by a tick) join at the grid point reached.
  void Advance(int milliseconds);
  size_t SinkCount();

 private:
  std::mutex FMutex;
  TClockSchedule FSchedule;  // guarded by FMutex
};

// The source that new generators attach to: the master clock unless a test set another.
IClockSource& DefaultClockSource();
// nullptr restores the master clock. Generators made before keep their source.
void SetDefaultClockSource(IClockSource* source);

// A clock generator: runs onTick on its own thread ("<name>") once per interval (in 100-ns units,
// at least 1) of its clock source, making up ticks missed while the thread could not run (see the top).
// Destruction detaches it from the source and ends its thread (the tick that runs finishes first, ticks
// still owed are dropped; from inside its own tick it lets that tick finish on its own).
// Threads: create and destroy on any thread; onTick runs on the generator's thread only.
class TSLClockGen {
  class TSink;

 public:
  // Raises ERangeError when interval is not positive.
  TSLClockGen(std::string name, int32_t interval, std::function<void()> onTick,
              TThreadPriority priority = TThreadPriority::tpNormal);
  ~TSLClockGen();
  TSLClockGen(const TSLClockGen&) = delete;
  TSLClockGen& operator=(const TSLClockGen&) = delete;

  int32_t GetInterval() const { return FInterval; }
  // The most ticks owed at once: as many as can fall due within kMaxCatchUpMs.
  static int64_t MaxOwedTicks(int64_t interval);

  // Test hook: holds the generator's thread as a system that does not run it would. Taking it waits
  // until the tick in progress has finished and the thread waits at the hold; while held no tick runs
  // and the clock source goes on handing out time (a hand-driven clock does not wait for a held
  // generator). Releasing it (or its destruction) lets the thread go on and waits until the ticks owed
  // meanwhile have run. Not on the generator's thread. A generator destroyed while held drops what it
  // owes.
  class TStall {
   public:
    TStall(TStall&& other) noexcept : FSink(std::move(other.FSink)) {}
    TStall& operator=(TStall&&) = delete;
    ~TStall() { Release(); }
    void Release();

   private:
    friend class TSLClockGen;
    explicit TStall(std::shared_ptr<TSink> sink) : FSink(std::move(sink)) {}
    std::shared_ptr<TSink> FSink;
  };
  [[nodiscard]] TStall Stall();

 private:
  const int32_t FInterval;
  IClockSource& FSource;
  std::shared_ptr<TSink> FSink;
};
