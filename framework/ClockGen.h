#pragma once
// Clock generators and the master clock that times them.
//
// Time is counted in units of 100 ns. The process has one master clock: a 1 ms grid on CLOCK_MONOTONIC
// that hands each generator 10000 units per millisecond of the grid. A generator ticks at the grid
// point at which it has collected another whole interval and runs its closure on its own thread; a
// generator of 23.22 ms ticks at 24, 47, 70, 93 ... ms of its phase.
//
// Each generator's thread sleeps to the absolute grid point of its own next tick (so errors do not
// add up and nothing busy-waits) and counts on waking how many intervals have passed. No thread wakes
// for the grid itself: a master thread that woke the generators would be one more wake-up and one more
// hand-over between CPUs for every tick of every generator, which is most of what an eight-track song
// costs on a virtual machine.
//
// A stall costs at most its own gap: ticks that fall due while the generator's thread waits to run (the
// system runs something else on its CPU) are owed and run one after another as soon as the thread
// runs, up to the ticks of kMaxCatchUpMs; so the frames a player could not make during a stall are
// made after it, and the sound queued downstream is back at its level instead of losing the stall's
// frames for good. Ticks that fall due while the generator's own tick still runs merge into one: a tick
// held up by its consumer (a full queue downstream) sets the pace itself, and catching up would only
// keep it blocked. Longer gaps (a suspended machine) owe no more than that; the generator keeps its
// grid.
//
// The master clock keeps the generators that are started together in one phase (TClockSchedule): a
// generator that joins while another of the same interval is still in its first interval starts where
// that one stands, and both tick at the same grid points from then on. The players of a song are
// started one after the other by one command, over a few milliseconds; so their frames are made at the
// same moments and the mixer finds every channel's block there at its tick. The grid starts afresh
// with the first generator after a time without any.
//
// Tests replace the master clock by a TManualClock (SetDefaultClockSource): Advance(ms) hands out the
// units on the caller's thread and returns once every tick it caused has run, so players and mixers
// can be paced step by step. A generator counts its ticks, owes and merges them the same way whichever
// source drives it; only where its time comes from differs.
//
// Lock order: a clock source's mutex, then a generator's mutex (a source steps its generators while it
// holds its own). Closures run with neither held.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/NamedThread.h"

inline constexpr int64_t kUnitsPerMillisecond = 10000;
// The longest stall whose ticks are made up; beyond it the machine was suspended rather than busy, and
// the time beyond is dropped (a generator owes no more ticks and keeps its grid).
inline constexpr int64_t kMaxCatchUpMs = 100;

// What a clock source drives, under the source's mutex.
class IClockSink {
 public:
  virtual ~IClockSink() = default;
  // A source stepped by hand: adds units; returns whether another whole interval was collected.
  virtual bool ClockStep(int64_t units) = 0;
  // The master clock: from now on the sink times itself on the 1 ms grid, its phase starting at
  // phaseStart (on CLOCK_MONOTONIC, not after now). Called once, instead of any ClockStep.
  virtual void StartTimed(std::chrono::steady_clock::time_point phaseStart) = 0;
  // Units per tick; fixed for the sink's life.
  virtual int64_t Interval() const = 0;
  // Waits until the ticks stepped so far have run.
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
// source guards it with its own mutex.
class TClockSchedule {
 public:
  // The sink joins at grid point nowMs (milliseconds since the grid started, never less than at the
  // join before); returns the grid point its phase starts at. When a sink of the same interval joined
  // less than one interval before (so it has not ticked yet), that one's phase start: the new sink
  // ticks at the same grid points, the first time included. Otherwise nowMs: it ticks one whole
  // interval after joining.
  int64_t Join(std::shared_ptr<IClockSink> sink, int64_t nowMs);
  void Remove(const IClockSink* sink);
  bool Empty() const { return FEntries.empty(); }
  size_t Count() const { return FEntries.size(); }
  // Hands milliseconds to every sink; appends the sinks that ticked to woken when it is given.
  void Step(int64_t milliseconds, std::vector<std::shared_ptr<IClockSink>>* woken = nullptr);

 private:
  struct TEntry {
    std::shared_ptr<IClockSink> Sink;
    int64_t PhaseStartMs;  // the grid point from which this sink's phase counts
  };
  std::vector<TEntry> FEntries;
};

// The process's 1 ms master clock: the grid and the phases of the generators on it. It has no thread
// of its own; each generator sleeps to its own grid points (see the top).
class TMasterClock final : public IClockSource {
 public:
  static TMasterClock& Instance();

  void AddSink(std::shared_ptr<IClockSink> sink) override;
  void RemoveSink(const IClockSink* sink) override;

 private:
  TMasterClock() = default;

  std::mutex FMutex;
  TClockSchedule FSchedule;                     // guarded by FMutex
  std::chrono::steady_clock::time_point FGrid;  // the grid's start; guarded by FMutex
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
  int64_t FNowMs = 0;        // milliseconds handed out so far; guarded by FMutex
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
