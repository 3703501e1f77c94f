#include "framework/MainThreadDispatch.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace MainThreadDispatch {
namespace {

struct TQueuedCall {
  uint64_t Sequence;
  const void* Object;
  std::function<void()> Call;
  bool Wakes = true;  // queued by Queue; QueueWithoutWakeup's calls wait for another one's wake-up
};

struct TRunningCall {
  const void* Object;
  std::thread::id Thread;  // ProcessQueue's caller
};

// The process-wide dispatch. All fields guarded by Mutex.
struct TDispatch {
  std::mutex Mutex;
  std::condition_variable CallFinished;
  std::thread::id MainThread;
  std::deque<TQueuedCall> Queue;
  uint64_t NextSequence = 0;
  // The queued calls that run now, one per nesting level: a call may run ProcessQueue again (a modal
  // loop), and the outer call still runs while the inner ones do.
  std::vector<TRunningCall> Running;
  std::function<void()> Wakeup;
  bool WakePending = false;  // a wake-up was handed out and ProcessQueue has not started since
};

TDispatch& Dispatch() {
  static TDispatch dispatch;
  return dispatch;
}

void Wake(std::function<void()> wakeup) {
  if (wakeup) wakeup();
}

// The TDeferWakeup scopes of this thread and the wake-up they hold back.
thread_local int GDeferDepth = 0;
thread_local std::function<void()> GDeferredWakeup;

}  // namespace

void RegisterMainThread() {
  TDispatch& d = Dispatch();
  std::lock_guard guard(d.Mutex);
  d.MainThread = std::this_thread::get_id();
}

void UnregisterMainThread() {
  TDispatch& d = Dispatch();
  std::lock_guard guard(d.Mutex);
  d.MainThread = std::thread::id();
}

bool IsMainThread() {
  TDispatch& d = Dispatch();
  std::lock_guard guard(d.Mutex);
  return d.MainThread == std::this_thread::get_id();
}

namespace {

void Enqueue(const void* object, std::function<void()> call, bool wakes) {
  TDispatch& d = Dispatch();
  std::function<void()> wakeup;
  {
    std::lock_guard guard(d.Mutex);
    if (wakes && !d.WakePending) {
      d.WakePending = true;
      wakeup = d.Wakeup;
    }
    d.Queue.push_back({d.NextSequence++, object, std::move(call), wakes});
  }
  if (GDeferDepth > 0) {
    if (wakeup) GDeferredWakeup = std::move(wakeup);
    return;
  }
  Wake(std::move(wakeup));
}

}  // namespace

void Queue(const void* object, std::function<void()> call, bool force) {
  if (!force && IsMainThread()) {
    call();
    return;
  }
  Enqueue(object, std::move(call), true);
}

void QueueWithoutWakeup(const void* object, std::function<void()> call) {
  if (IsMainThread()) {
    call();
    return;
  }
  Enqueue(object, std::move(call), false);
}

void RemoveQueuedCalls(const void* object) {
  TDispatch& d = Dispatch();
  // The calls are destroyed outside the mutex: their captures may hold anything.
  std::deque<TQueuedCall> dropped;
  {
    std::unique_lock guard(d.Mutex);
    for (auto it = d.Queue.begin(); it != d.Queue.end();) {
      if (it->Object == object) {
        dropped.push_back(std::move(*it));
        it = d.Queue.erase(it);
      } else {
        ++it;
      }
    }
    // A call of object that runs on this thread (it removes its own object's calls) is not waited for.
    const auto self = std::this_thread::get_id();
    d.CallFinished.wait(guard, [&] {
      return std::none_of(d.Running.begin(), d.Running.end(), [&](const TRunningCall& running) {
        return running.Object == object && running.Thread != self;
      });
    });
  }
}

void SetWakeupHandler(std::function<void()> handler) {
  TDispatch& d = Dispatch();
  std::lock_guard guard(d.Mutex);
  d.Wakeup = std::move(handler);
}

void ProcessQueue() {
  TDispatch& d = Dispatch();
  uint64_t last;
  {
    std::lock_guard guard(d.Mutex);
    d.WakePending = false;
    if (d.Queue.empty()) return;
    last = d.Queue.back().Sequence;
  }
  std::function<void()> wakeup;
  for (;;) {
    TQueuedCall item;
    {
      std::lock_guard guard(d.Mutex);
      if (d.Queue.empty()) break;
      if (d.Queue.front().Sequence > last) {
        const bool wakes =
            std::any_of(d.Queue.begin(), d.Queue.end(), [](const TQueuedCall& c) { return c.Wakes; });
        if (wakes && !d.WakePending) {
          d.WakePending = true;
          wakeup = d.Wakeup;
        }
        break;
      }
      item = std::move(d.Queue.front());
      d.Queue.pop_front();
      d.Running.push_back({item.Object, std::this_thread::get_id()});
    }
    try {
      item.Call();
    } catch (...) {
      // A failure inside a queued call is dropped: nobody waits for its result.
    }
    item.Call = nullptr;
    {
      std::lock_guard guard(d.Mutex);
      d.Running.pop_back();
    }
    d.CallFinished.notify_all();
  }
  Wake(std::move(wakeup));
}

TDeferWakeup::TDeferWakeup() {
  ++GDeferDepth;
}

TDeferWakeup::~TDeferWakeup() {
  if (--GDeferDepth > 0) return;
  Wake(std::exchange(GDeferredWakeup, nullptr));
}

size_t QueuedCount() {
  TDispatch& d = Dispatch();
  std::lock_guard guard(d.Mutex);
  return d.Queue.size();
}

}  // namespace MainThreadDispatch
