#pragma once
// Main-thread dispatch: hands calls from any thread to the user-interface thread.
//
// The user-interface thread is whichever thread called RegisterMainThread (the Qt window registers the
// GUI thread; tests register their own thread or none). A call made on that thread and not forced runs
// at once; any other call is queued with an object and runs later, in queue order, when the UI side
// calls ProcessQueue. When a call is queued and no wake-up is outstanding (none was handed out since
// ProcessQueue last started), the wake-up handler runs on the queuing thread, so the UI side posts one
// event that calls ProcessQueue. Each queued call runs
// inside a catch-all that drops its exceptions. Destroying an object drops the calls still queued with
// it (RemoveQueuedCalls; the lock component does that in BeforeDestruction).
//
// Threads: every function may be called on any thread, except ProcessQueue (UI thread only). The queue
// is guarded by the dispatch's own mutex, which is never held while a call or the wake-up handler runs.

#include <functional>

namespace MainThreadDispatch {

// The calling thread becomes the user-interface thread.
void RegisterMainThread();
// No thread is the user-interface thread any more (tests; program end). Queued calls stay queued.
void UnregisterMainThread();
bool IsMainThread();

// Runs call at once when called on the UI thread and not forced; otherwise queues it with object.
void Queue(const void* object, std::function<void()> call, bool force = false);
// As Queue (not forced), but hands out no wake-up: a call that needs no prompt run (a progress report
// that changes nothing shown) runs in the next round that another call's wake-up starts, in queue
// order, instead of waking the UI thread by itself.
void QueueWithoutWakeup(const void* object, std::function<void()> call);
// Drops every queued call of object. Called on another thread than the one running a call of object
// in ProcessQueue, it waits until that call has returned (at every nesting level of ProcessQueue), so
// the object may be destroyed afterwards; when no call of object runs it returns at once.
void RemoveQueuedCalls(const void* object);
// Called on the queuing thread when a call is queued and no wake-up is outstanding (and by ProcessQueue
// when calls that wake remain for a later round). Pass an empty function to remove it.
void SetWakeupHandler(std::function<void()> handler);
// UI thread: runs the calls that were queued when it started, in order, dropping their exceptions.
// Calls queued meanwhile wait for the next round (the wake-up handler is called for them), so a call
// that queues itself again cannot keep the UI thread here.
void ProcessQueue();
// Calls waiting in the queue (tests).
size_t QueuedCount();

// While one lives on a thread, a wake-up that a call queued on that thread would hand out is held
// back and handed out when it ends (the outermost one, when they nest). A clock thread queues its
// progress call while it holds the player's lock, which the call takes on the UI thread: woken at
// once, the UI thread would only wait for that lock and be woken a second time. Made before the lock
// section, it ends after it. Meanwhile calls of other threads wait for the same wake-up.
class TDeferWakeup {
 public:
  TDeferWakeup();
  ~TDeferWakeup();
  TDeferWakeup(const TDeferWakeup&) = delete;
  TDeferWakeup& operator=(const TDeferWakeup&) = delete;
};

}  // namespace MainThreadDispatch
