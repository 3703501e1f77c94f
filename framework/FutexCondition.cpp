#include "framework/FutexCondition.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

void TFutexCondition::WaitOnce(std::unique_lock<std::mutex>& lock, const Clock::time_point* deadline) {
  // Read under the mutex: a notify that follows a state change made under the mutex after this point
  // moves the sequence on, so the futex wait below returns at once instead of sleeping through it.
  const uint32_t sequence = FSequence.load(std::memory_order_relaxed);
  // Counted before the mutex is let go; a notifier reads the count after moving the sequence (both
  // sequentially consistent), so it either sees this waiter or the waiter sees the new sequence.
  FWaiters.fetch_add(1, std::memory_order_seq_cst);
  lock.unlock();
  timespec until{};
  if (deadline != nullptr) {
    const auto since = deadline->time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    until.tv_sec = static_cast<time_t>(seconds.count());
    until.tv_nsec =
        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
  }
  // FUTEX_WAIT_BITSET takes an absolute time on CLOCK_MONOTONIC (steady_clock's clock). Returns at a
  // wake, a changed word (EAGAIN), the deadline (ETIMEDOUT) or a signal; the caller tests its predicate.
  syscall(SYS_futex, &FSequence, FUTEX_WAIT_BITSET_PRIVATE, sequence, deadline != nullptr ? &until : nullptr,
          nullptr, FUTEX_BITSET_MATCH_ANY);
  FWaiters.fetch_sub(1, std::memory_order_relaxed);
  lock.lock();
}

void TFutexCondition::Wake(int count) {
  FSequence.fetch_add(1, std::memory_order_seq_cst);
  if (FWaiters.load(std::memory_order_seq_cst) == 0) return;
  syscall(SYS_futex, &FSequence, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

void TFutexCondition::NotifyAll() {
  Wake(INT_MAX);
}

void TFutexCondition::NotifyOne() {
  Wake(1);
}
