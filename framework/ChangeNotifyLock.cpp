#include "framework/ChangeNotifyLock.h"

#include <utility>

#include "framework/Exceptions.h"

TLockSection::TLockSection(IChangeNotifyLock* lock, TLockMode mode)
    : FLock(lock), FMode(mode), FLocked(lock->Acquire(mode)) {}

TLockSection::TLockSection(TLockSection&& other) noexcept
    : FLock(std::exchange(other.FLock, nullptr)), FMode(other.FMode), FLocked(other.FLocked) {}

TLockSection::~TLockSection() {
  // Released even when the section went on without the lock: a paired lock may have taken one of its
  // two parts, and a plain lock ignores a release of a thread that holds nothing.
  if (FLock) FLock->Release(FMode);
}

TUnlockAllSection::TUnlockAllSection(IChangeNotifyLock* lock) : FLock(lock) {
  lock->DropAll(FDropped);
}

TUnlockAllSection::TUnlockAllSection(TUnlockAllSection&& other) noexcept
    : FLock(std::exchange(other.FLock, nullptr)), FDropped(other.FDropped) {}

TUnlockAllSection::~TUnlockAllSection() {
  if (FLock) FLock->RestoreAll(FDropped);
}

// ---- TChangeNotifyLock

IChangeNotifyLockPtr TChangeNotifyLock::Create(std::function<void()> onChange) {
  return IChangeNotifyLockPtr(new TChangeNotifyLock(std::make_shared<TState>(), std::move(onChange)));
}

TChangeNotifyLock::TChangeNotifyLock(std::shared_ptr<TState> state, std::function<void()> onChange)
    : FState(std::move(state)), FOnChange(std::move(onChange)) {}

void TChangeNotifyLock::NotifyChange() const {
  if (FOnChange) FOnChange();
}

IChangeNotifyLockPtr TChangeNotifyLock::MakeCopy(std::function<void()> onChange) const {
  return IChangeNotifyLockPtr(new TChangeNotifyLock(FState, std::move(onChange)));
}

bool TChangeNotifyLock::HeldByCurrentThread() const {
  return FState->Owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

bool TChangeNotifyLock::StopPending() const {
  std::lock_guard guard(FState->Mutex);
  return FState->StopActive();
}

namespace {

// Counts the calling thread in TState::Slow while it makes a request through the mutex.
template <typename TState>
class TSlowRequest {
 public:
  explicit TSlowRequest(TState& AState) : FState(AState) {
    FState.Slow.fetch_add(1, std::memory_order_seq_cst);
  }
  ~TSlowRequest() { FState.Slow.fetch_sub(1, std::memory_order_seq_cst); }
  TSlowRequest(const TSlowRequest&) = delete;
  TSlowRequest& operator=(const TSlowRequest&) = delete;

 private:
  TState& FState;
};

}  // namespace

bool TChangeNotifyLock::Acquire(TLockMode mode) {
  TState& s = *FState;
  const auto self = std::this_thread::get_id();
  if (mode != TLockMode::lmStop) {
    // A further read or write hold of the holding thread: nobody else changes Count meanwhile.
    if (s.Owner.load(std::memory_order_relaxed) == self) {
      s.AddHolds(1);
      return true;
    }
    // A free lock that nobody waits for (no stop is held or awaited either): taken without the mutex.
    if (s.Slow.load(std::memory_order_seq_cst) == 0 && s.TryTake(1)) {
      s.Owner.store(self, std::memory_order_relaxed);
      return true;
    }
  }
  const TSlowRequest slow(s);
  std::unique_lock guard(s.Mutex);
  if (s.Owner.load(std::memory_order_relaxed) == self) {
    s.AddHolds(1);
    if (mode == TLockMode::lmStop) {
      if (s.StopCount++ == 0) s.Changed.NotifyAll();  // waiting requests now go on without the lock
    }
    return true;
  }
  switch (mode) {
    case TLockMode::lmStop:
      TakeForStop(guard, 1);
      s.StopCount = 1;
      return true;
    case TLockMode::lmRead:
    case TLockMode::lmWrite:
      return TakeUnlessStopped(guard, 1);
  }
  return false;
}

void TChangeNotifyLock::TakeForStop(std::unique_lock<std::mutex>& AGuard, uint32_t ACount) {
  TState& s = *FState;
  ++s.StopWaiters;
  s.Changed.NotifyAll();
  // A request without the mutex may still take the free lock first: then wait for it again.
  do s.Changed.Wait(AGuard, [&] { return s.Count.load(std::memory_order_seq_cst) == 0; });
  while (!s.TryTake(ACount));
  --s.StopWaiters;
  s.Owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool TChangeNotifyLock::TakeUnlessStopped(std::unique_lock<std::mutex>& AGuard, uint32_t ACount) {
  TState& s = *FState;
  for (;;) {
    s.Changed.Wait(AGuard, [&] { return s.Count.load(std::memory_order_seq_cst) == 0 || s.StopActive(); });
    if (s.StopActive()) return false;
    if (s.TryTake(ACount)) break;
  }
  s.Owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return true;
}

void TChangeNotifyLock::Release(TLockMode mode) {
  TState& s = *FState;
  const auto self = std::this_thread::get_id();
  if (s.Owner.load(std::memory_order_relaxed) != self) return;
  if (mode != TLockMode::lmStop && s.StopCount == 0) {
    // Not the last hold: the lock stays with this thread, nobody waits for this change.
    if (s.Count.load(std::memory_order_relaxed) > 1) {
      s.AddHolds(-1);
      return;
    }
    FreeWithoutMutex();
    return;
  }
  {
    std::lock_guard guard(s.Mutex);
    if (mode == TLockMode::lmStop && s.StopCount > 0) --s.StopCount;
    if (s.Count.load(std::memory_order_relaxed) != 1) {
      s.AddHolds(-1);
      return;
    }
    s.Owner.store(std::thread::id(), std::memory_order_relaxed);
    s.StopCount = 0;
    s.Count.store(0, std::memory_order_seq_cst);
  }
  // After the mutex is let go, so that a waiter does not wake only to wait for the mutex.
  s.Changed.NotifyAll();
}

void TChangeNotifyLock::FreeWithoutMutex() {
  TState& s = *FState;
  s.Owner.store(std::thread::id(), std::memory_order_relaxed);
  s.Count.store(0, std::memory_order_seq_cst);
  // A waiter that counted itself in Slow meanwhile is woken.
  if (s.Slow.load(std::memory_order_seq_cst) != 0) WakeWaiters();
}

void TChangeNotifyLock::WakeWaiters() {
  TState& s = *FState;
  // Through the mutex: a waiter tests Count and takes its wake-up ticket in one hold of it, so once the
  // mutex was free after Count changed, the waiter has either seen the change or holds a ticket.
  { std::lock_guard guard(s.Mutex); }
  s.Changed.NotifyAll();
}

void TChangeNotifyLock::DropAll(TDroppedHoldsPair& dropped) {
  TState& s = *FState;
  dropped[0] = {};
  if (s.Owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
  if (s.StopCount == 0) {
    dropped[0] = {s.Count.load(std::memory_order_relaxed), 0};
    FreeWithoutMutex();
    return;
  }
  {
    std::lock_guard guard(s.Mutex);
    dropped[0] = {s.Count.load(std::memory_order_relaxed), s.StopCount};
    s.Owner.store(std::thread::id(), std::memory_order_relaxed);
    s.StopCount = 0;
    s.Count.store(0, std::memory_order_seq_cst);
  }
  s.Changed.NotifyAll();
}

void TChangeNotifyLock::RestoreAll(const TDroppedHoldsPair& dropped) {
  if (dropped[0].Count == 0) return;
  TState& s = *FState;
  const auto self = std::this_thread::get_id();
  if (dropped[0].StopCount == 0 && s.Slow.load(std::memory_order_seq_cst) == 0 &&
      s.TryTake(dropped[0].Count)) {
    s.Owner.store(self, std::memory_order_relaxed);
    return;
  }
  const TSlowRequest slow(s);
  std::unique_lock guard(s.Mutex);
  if (dropped[0].StopCount > 0) {
    // A stop section is never given up: its hold comes back as a stop request waits, even when
    // another thread's stop came in meanwhile, so that two threads are never inside stop sections.
    TakeForStop(guard, dropped[0].Count);
    s.StopCount = dropped[0].StopCount;
  } else if (!TakeUnlessStopped(guard, dropped[0].Count)) {
    // A stop of another thread is held or awaited: go on without the lock (see the header).
    return;
  }
}

// ---- TPairedLock

IChangeNotifyLockPtr TPairedLock::Create(IChangeNotifyLockPtr first, IChangeNotifyLockPtr second,
                                         std::function<void()> onChange) {
  // UnlockAll keeps one dropped record per part, so the parts are plain locks.
  Assert(first && second && !dynamic_cast<TPairedLock*>(first.get()) &&
             !dynamic_cast<TPairedLock*>(second.get()),
         "A paired lock couples two plain locks.");
  return IChangeNotifyLockPtr(new TPairedLock(std::move(first), std::move(second), std::move(onChange)));
}

TPairedLock::TPairedLock(IChangeNotifyLockPtr first, IChangeNotifyLockPtr second,
                         std::function<void()> onChange)
    : FFirst(std::move(first)), FSecond(std::move(second)), FOnChange(std::move(onChange)) {}

void TPairedLock::NotifyChange() const {
  if (FOnChange) FOnChange();
}

IChangeNotifyLockPtr TPairedLock::MakeCopy(std::function<void()> onChange) const {
  return IChangeNotifyLockPtr(new TPairedLock(FFirst, FSecond, std::move(onChange)));
}

bool TPairedLock::HeldByCurrentThread() const {
  return FFirst->HeldByCurrentThread() && FSecond->HeldByCurrentThread();
}

bool TPairedLock::StopPending() const {
  return FFirst->StopPending() || FSecond->StopPending();
}

bool TPairedLock::Acquire(TLockMode mode) {
  const bool first = FFirst->Acquire(mode);
  const bool second = FSecond->Acquire(mode);
  return first && second;
}

void TPairedLock::Release(TLockMode mode) {
  FSecond->Release(mode);
  FFirst->Release(mode);
}

void TPairedLock::DropAll(TDroppedHoldsPair& dropped) {
  TDroppedHoldsPair first, second;
  FSecond->DropAll(second);
  FFirst->DropAll(first);
  dropped = {first[0], second[0]};
}

void TPairedLock::RestoreAll(const TDroppedHoldsPair& dropped) {
  FFirst->RestoreAll({dropped[0], TDroppedHolds{}});
  FSecond->RestoreAll({dropped[1], TDroppedHolds{}});
}
