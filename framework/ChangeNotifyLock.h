#pragma once
// The lock of a lock component and of everything that shares it (its pins, settings objects and
// collection items): a re-entrant lock with read, write and stop sections and a change notification.
//
// - One thread at a time holds the lock, in any mode; the holding thread may take it again in any
//   mode (re-entrant). Read and write sections therefore exclude each other and every other section;
//   read sections are exclusive too, so that a read section never has to be upgraded to a write one.
// - Stop sections are taken by stop and destruction steps. While a thread holds or waits for a stop
//   section, read and write requests of other threads do not wait: they go on without the lock, and
//   their section reports Locked() == false. This lets a worker that is still draining run to its end
//   while the stopping thread waits for it (joins it). A waiting read or write request gives up and goes
//   on as soon as a stop request arrives.
// - UnlockAll drops every hold of the calling thread and takes them back when its section ends; if a
//   stop of another thread is held or awaited at that moment, the thread goes on without the lock, and
//   the outer sections that it had then release nothing. A dropped stop section is the exception: it
//   is taken back as a stop request is, waiting for the other thread's stop section to end.
// - Sections are scoped objects; engine code never unlocks by hand.
//
// A copy made by MakeCopy shares the lock itself (its holder and waiters) and has a change procedure
// of its own: a settings object works under a copy of its owner's lock, so that NotifyChange reaches
// the settings object's owner.
//
// TPairedLock couples two locks (input lock first, output lock second): every mode takes the first,
// then the second, and the section releases both; UnlockAll drops both. That is the lock order of a
// paired component: input lock before output lock.
//
// Threads: every method may be called on any thread. The shared state is guarded by its own mutex,
// which is never held while a caller's code runs.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/FutexCondition.h"

enum class TLockMode : uint8_t { lmRead, lmWrite, lmStop };

class IChangeNotifyLock;
using IChangeNotifyLockPtr = std::shared_ptr<IChangeNotifyLock>;

// The holds of one lock that an UnlockAll section dropped.
struct TDroppedHolds {
  uint32_t Count = 0;
  uint32_t StopCount = 0;
};
using TDroppedHoldsPair = std::array<TDroppedHolds, 2>;

// A read, write or stop section: held from creation to destruction. Locked() tells whether the
// section has the lock or goes on without it (another thread's stop is held or awaited).
class [[nodiscard]] TLockSection {
 public:
  TLockSection(TLockSection&& other) noexcept;
  TLockSection(const TLockSection&) = delete;
  TLockSection& operator=(const TLockSection&) = delete;
  TLockSection& operator=(TLockSection&&) = delete;
  ~TLockSection();

  bool Locked() const { return FLocked; }

 private:
  friend class IChangeNotifyLock;
  TLockSection(IChangeNotifyLock* lock, TLockMode mode);

  IChangeNotifyLock* FLock;
  TLockMode FMode;
  bool FLocked;
};

// Drops every hold of the calling thread on a lock for its lifetime and takes them back at its end.
class [[nodiscard]] TUnlockAllSection {
 public:
  TUnlockAllSection(TUnlockAllSection&& other) noexcept;
  TUnlockAllSection(const TUnlockAllSection&) = delete;
  TUnlockAllSection& operator=(const TUnlockAllSection&) = delete;
  TUnlockAllSection& operator=(TUnlockAllSection&&) = delete;
  ~TUnlockAllSection();

 private:
  friend class IChangeNotifyLock;
  explicit TUnlockAllSection(IChangeNotifyLock* lock);

  IChangeNotifyLock* FLock;
  TDroppedHoldsPair FDropped;
};

class IChangeNotifyLock {
 public:
  virtual ~IChangeNotifyLock() = default;

  // Any thread. May block while another thread holds the lock, except as described above.
  TLockSection ReadLock() { return TLockSection(this, TLockMode::lmRead); }
  TLockSection WriteLock() { return TLockSection(this, TLockMode::lmWrite); }
  // Any thread. Blocks until no other thread holds the lock; never goes on without it.
  TLockSection StopLock() { return TLockSection(this, TLockMode::lmStop); }
  // Any thread. Never blocks when dropping; may block when the section ends.
  TUnlockAllSection UnlockAll() { return TUnlockAllSection(this); }

  // Runs this copy's change procedure, if any, on the calling thread (the setters call it while they
  // hold the write section).
  virtual void NotifyChange() const = 0;
  // A new lock object sharing this lock's state, with its own change procedure (may be empty).
  virtual IChangeNotifyLockPtr MakeCopy(std::function<void()> onChange) const = 0;
  // Whether the calling thread holds the lock (every part of it, for a paired lock).
  virtual bool HeldByCurrentThread() const = 0;
  // Whether some thread holds or waits for a stop section.
  virtual bool StopPending() const = 0;

 protected:
  friend class TLockSection;
  friend class TUnlockAllSection;
  friend class TPairedLock;
  // True when the hold was taken (the section then releases it), false when the request goes on
  // without the lock.
  virtual bool Acquire(TLockMode mode) = 0;
  // Releases one hold of the calling thread; does nothing when the thread holds none (its holds were
  // dropped by UnlockAll and could not be taken back).
  virtual void Release(TLockMode mode) = 0;
  virtual void DropAll(TDroppedHoldsPair& dropped) = 0;
  virtual void RestoreAll(const TDroppedHoldsPair& dropped) = 0;
};

// The plain lock that a lock component creates.
class TChangeNotifyLock final : public IChangeNotifyLock {
 public:
  // A fresh lock with the given change procedure (may be empty).
  static IChangeNotifyLockPtr Create(std::function<void()> onChange = {});

  void NotifyChange() const override;
  IChangeNotifyLockPtr MakeCopy(std::function<void()> onChange) const override;
  bool HeldByCurrentThread() const override;
  bool StopPending() const override;

 protected:
  bool Acquire(TLockMode mode) override;
  void Release(TLockMode mode) override;
  void DropAll(TDroppedHoldsPair& dropped) override;
  void RestoreAll(const TDroppedHoldsPair& dropped) override;

 private:
  // Shared by every copy of one lock. All fields guarded by Mutex, except these, which are atomics:
  // - Count goes from 0 to a number of holds only by a compare-and-swap (the lock is taken), so that a
  //   thread may take a free lock without the mutex; the holding thread changes it from there without
  //   the mutex. A component's code nests its sections deeply (a pin's handler inside a property read
  //   inside a frame), and nearly every section finds the lock free or already its own: a trip through
  //   the mutex and a wake-up call for each would cost more than the work they guard.
  // - Owner: a thread that reads Owner as itself holds the lock: only it writes its own id there, and
  //   it clears the id before it lets Count go to 0.
  // - Slow: threads inside a request that takes the mutex (and may wait). While there is one, requests
  //   take the mutex too, and the last release wakes the waiters; without one, a free lock is taken and
  //   given back without the mutex. The waiters count themselves before they look at Count, and a
  //   releaser looks at Slow after it let Count go (both sequentially consistent), so a waiter either
  //   sees the lock free or is woken.
  // StopCount is written only by the holding thread (under the mutex), which may read it without.
  struct TState {
    std::mutex Mutex;
    TFutexCondition Changed;             // the lock became free or a stop request arrived
    std::atomic<std::thread::id> Owner;  // default id: nobody
    std::atomic<uint32_t> Count{0};      // holds of Owner, stop holds included
    std::atomic<uint32_t> Slow{0};       // threads inside a request that takes the mutex
    uint32_t StopCount = 0;              // stop holds of Owner
    uint32_t StopWaiters = 0;            // threads waiting for a stop section
    bool StopActive() const { return StopCount > 0 || StopWaiters > 0; }
    // The holding thread changes its number of holds (never to or from 0). No other thread writes Count
    // while it is not 0 (their compare-and-swap from 0 fails), so a plain load and store serve, without
    // the locked instruction of an atomic addition.
    void AddHolds(int32_t ADelta) {
      Count.store(Count.load(std::memory_order_relaxed) + uint32_t(ADelta), std::memory_order_relaxed);
    }
    // Takes the free lock with ACount holds; false when another thread has it.
    bool TryTake(uint32_t ACount) {
      uint32_t expected = 0;
      return Count.compare_exchange_strong(expected, ACount, std::memory_order_seq_cst);
    }
  };

  TChangeNotifyLock(std::shared_ptr<TState> state, std::function<void()> onChange);
  // After Count went to 0 without the mutex while some thread waits (Slow): wakes the waiters.
  void WakeWaiters();
  // The calling thread's last hold let go without the mutex (no stop held): the lock is free, and
  // waiters are woken.
  void FreeWithoutMutex();
  // Under the mutex (AGuard), for a request the lock owes a stop section to: counted as a waiting stop
  // (so that other threads' requests go on without the lock), waits until the lock is free and takes
  // it with ACount holds.
  void TakeForStop(std::unique_lock<std::mutex>& AGuard, uint32_t ACount);
  // Under the mutex: waits until the lock is free and takes it with ACount holds; false, without it,
  // once a stop of another thread is held or awaited.
  bool TakeUnlessStopped(std::unique_lock<std::mutex>& AGuard, uint32_t ACount);

  std::shared_ptr<TState> FState;
  const std::function<void()> FOnChange;
};

// Two locks taken together, the first before the second.
class TPairedLock final : public IChangeNotifyLock {
 public:
  static IChangeNotifyLockPtr Create(IChangeNotifyLockPtr first, IChangeNotifyLockPtr second,
                                     std::function<void()> onChange = {});

  void NotifyChange() const override;
  IChangeNotifyLockPtr MakeCopy(std::function<void()> onChange) const override;
  bool HeldByCurrentThread() const override;
  bool StopPending() const override;

  const IChangeNotifyLockPtr& First() const { return FFirst; }
  const IChangeNotifyLockPtr& Second() const { return FSecond; }

 protected:
  bool Acquire(TLockMode mode) override;
  void Release(TLockMode mode) override;
  void DropAll(TDroppedHoldsPair& dropped) override;
  void RestoreAll(const TDroppedHoldsPair& dropped) override;

 private:
  TPairedLock(IChangeNotifyLockPtr first, IChangeNotifyLockPtr second, std::function<void()> onChange);

  const IChangeNotifyLockPtr FFirst;
  const IChangeNotifyLockPtr FSecond;
  const std::function<void()> FOnChange;
};

// The framework's change-notifying setter in its general form: under the write section, when
// differs() says the new value differs from the stored one, runs store() (store, then any
// recomputation that must come before the notification) and notifies the change. Returns whether the
// value changed. Any thread.
template <typename Differs, typename Store>
bool ChangeNotifyApply(IChangeNotifyLock& lock, Differs&& differs, Store&& store) {
  auto section = lock.WriteLock();
  if (!differs()) return false;
  store();
  lock.NotifyChange();
  return true;
}

// The same for a field that can be bound to a reference: stores value when it differs, then runs
// afterStore.
template <typename T, typename U, typename F>
bool ChangeNotifySet(IChangeNotifyLock& lock, T& field, const U& value, F&& afterStore) {
  return ChangeNotifyApply(
      lock, [&] { return !(field == value); },
      [&] {
        field = value;
        afterStore();
      });
}

template <typename T, typename U>
bool ChangeNotifySet(IChangeNotifyLock& lock, T& field, const U& value) {
  return ChangeNotifySet(lock, field, value, [] {});
}
