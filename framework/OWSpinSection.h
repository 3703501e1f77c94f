#pragma once
// TOWSpinSection: the guard of a few words that a pin reads or writes on every block (its link list for
// a delivery, a state pin's value): held for a handful of instructions, never across a call out, so a
// thread that finds it taken spins (yielding after a while) instead of sleeping. Unlike a mutex it is
// given back with a plain store, one locked instruction less per section. Use with std::lock_guard.
//
// Threads: any. It is not re-entrant: a thread that takes it twice spins for ever.

#include <atomic>
#include <thread>

class TOWSpinSection {
 public:
  void lock() {
    while (FTaken.exchange(true, std::memory_order_acquire)) {
      for (int spins = 0; FTaken.load(std::memory_order_relaxed); ++spins)
        if (spins >= kSpinsBeforeYield) std::this_thread::yield();
    }
  }
  void unlock() { FTaken.store(false, std::memory_order_release); }

 private:
  static constexpr int kSpinsBeforeYield = 64;
  std::atomic<bool> FTaken{false};
};
