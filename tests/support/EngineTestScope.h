#pragma once
// The test doubles of an engine test, for the lifetime of one object: the calling thread is the
// user-interface thread of the main-thread dispatch (calls queued from other threads wait until the
// test runs RunQueued), and clock generators made meanwhile run on a hand-driven clock (Advance).
// Calls still queued at the end are dropped with the components that queued them; the scope only
// unregisters the thread and restores the master clock.
//
// Threads: make, use and destroy on the test's thread.

#include "framework/ClockGen.h"
#include "framework/MainThreadDispatch.h"

class TEngineTestScope {
 public:
  TEngineTestScope() {
    MainThreadDispatch::RegisterMainThread();
    SetDefaultClockSource(&FClock);
  }
  ~TEngineTestScope() {
    SetDefaultClockSource(nullptr);
    MainThreadDispatch::UnregisterMainThread();
  }
  TEngineTestScope(const TEngineTestScope&) = delete;
  TEngineTestScope& operator=(const TEngineTestScope&) = delete;

  // Hands out milliseconds one by one and returns when every tick they caused has run.
  void Advance(int milliseconds) { FClock.Advance(milliseconds); }
  // Runs the calls queued for the user-interface thread so far.
  void RunQueued() { MainThreadDispatch::ProcessQueue(); }
  TManualClock& Clock() { return FClock; }

 private:
  TManualClock FClock;
};
