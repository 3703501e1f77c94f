#pragma once
// A condition variable for std::mutex built on a Linux futex, for the waits that run on every clock
// tick and every played block (clock threads, the wave thread, the device thread).
//
// Why not std::condition_variable: glibc takes the mutex back after a wait in its "contended" state,
// so the first unlock after every wake-up is a futex system call that wakes nobody. On a virtual
// machine a system call is expensive, and the engine's threads wake about a thousand times a second.
// This condition takes the mutex back with a plain lock, and a notify makes a system call only while
// a thread sleeps on it.
//
// Use as a condition variable: the waiter holds the mutex while it tests its predicate; the notifier
// changes the state under the same mutex and notifies, holding the mutex or after letting it go
// (after is cheaper: the woken thread does not find the mutex taken).
//
// Threads: every method may be called on any thread. The waits are absolute on CLOCK_MONOTONIC (the
// clock of std::chrono::steady_clock).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

class TFutexCondition {
 public:
  using Clock = std::chrono::steady_clock;

  // Wake every waiting thread; a system call only when some thread waits.
  void NotifyAll();
  // Wake one waiting thread.
  void NotifyOne();

  // Waits until pred() holds; lock must hold the mutex, and holds it again on return.
  template <typename Pred>
  void Wait(std::unique_lock<std::mutex>& lock, Pred pred) {
    while (!pred()) WaitOnce(lock, nullptr);
  }
  // Waits until pred() holds or deadline passed (Clock::time_point::max(): no deadline); returns
  // pred() as last tested.
  template <typename Pred>
  bool WaitUntil(std::unique_lock<std::mutex>& lock, Clock::time_point deadline, Pred pred) {
    while (!pred()) {
      if (deadline == Clock::time_point::max()) {
        WaitOnce(lock, nullptr);
        continue;
      }
      if (Clock::now() >= deadline) return pred();
      WaitOnce(lock, &deadline);
    }
    return true;
  }
  template <typename Rep, typename Period, typename Pred>
  bool WaitFor(std::unique_lock<std::mutex>& lock, std::chrono::duration<Rep, Period> timeout, Pred pred) {
    return WaitUntil(lock, Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout), pred);
  }

 private:
  // Lets the mutex go, sleeps until a notify that comes after the mutex was let go (or the deadline,
  // or a spurious wake-up), and takes the mutex back.
  void WaitOnce(std::unique_lock<std::mutex>& lock, const Clock::time_point* deadline);
  void Wake(int count);

  std::atomic<uint32_t> FSequence{0};  // the futex word: moves on at every notify
  std::atomic<uint32_t> FWaiters{0};   // threads between taking a sequence and waking up
};
