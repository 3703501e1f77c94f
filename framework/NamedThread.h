#pragma once
// Named threads with priorities, and the worker thread that the framework's clock generators,
// processing threads and filter threads run on.
//
// Priorities map to Linux nice values of the thread (setpriority on its thread id, SCHED_OTHER):
//   tpIdle 19, tpLowest 10, tpLower 5, tpNormal 0, tpHigher -5, tpHighest -10, tpTimeCritical -15.
// Raising a priority above the process's (a negative nice) needs CAP_SYS_NICE or an RLIMIT_NICE that
// allows it; without that right the call fails, the thread keeps the priority it has and runs on:
// nothing fails and nothing is reported.
//
// Every thread gets its name (pthread_setname_np, cut to 15 characters) before its body runs.
//
// Where the threads started here run is left to the scheduler, unless pinning is switched on (the
// environment variable SAITOMAT_PIN_THREADS=1, read at the first start, or SetPinThreads): then every
// thread started here runs on one CPU, the one the first of them started on. The engine's threads work
// in short turns at the same moments (the players and the mixer wake on one grid, the device wakes the
// wave thread), and every thread that wakes on another, idle CPU costs an interrupt there, on a virtual
// machine an exit to the host; pinned, most of that cost goes. The price: the scheduler can no longer
// move the engine off a CPU that something else keeps busy, and a real-time task on that CPU holds up
// every engine thread at once, so the device runs dry. When the system refuses the affinity, the threads
// run wherever the scheduler puts them.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "framework/FutexCondition.h"

enum class TThreadPriority : uint8_t {
  tpIdle,
  tpLowest,
  tpLower,
  tpNormal,
  tpHigher,
  tpHighest,
  tpTimeCritical
};

// The nice value a priority maps to.
int NiceOfPriority(TThreadPriority priority);
// Sets the priority of the thread with the given id; false when the system refused (no right).
bool SetThreadPriority(pid_t threadId, TThreadPriority priority);

// The CPU that pinned threads run on (the CPU of the first call); -1 when the system does not tell.
int EngineCpu();
// Whether threads started from now on are pinned to EngineCpu(). The first call of either reads
// SAITOMAT_PIN_THREADS ("1" pins); SetPinThreads overrides it (tests). Any thread; threads already
// started stay where they are.
bool PinsThreads();
void SetPinThreads(bool pin);

// Starts a thread that names itself, moves to the engine's CPU when pinning is on, takes priority (when not
// tpNormal), stores its thread id in threadId (when given) and runs body.
std::thread StartNamedThread(std::string name, TThreadPriority priority, std::function<void()> body,
                             std::atomic<pid_t>* threadId = nullptr);

// One named thread that runs closures in the order they were queued. Closures' exceptions are dropped
// (nobody waits for their result). Destruction drops the closures still queued and waits for the one
// that runs; destroyed from inside one of its own closures, it lets that closure finish on its own
// (the thread's state outlives the object).
// Threads: every method may be called on any thread; the state is guarded by its own mutex, never held
// while a closure runs.
class TWorkerThread {
 public:
  TWorkerThread(std::string name, TThreadPriority priority);
  ~TWorkerThread();
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;

  void Queue(std::function<void()> closure);
  // Queues closure only when no closure waits in the queue (one that runs does not count), so that
  // requests coming faster than the worker handles them merge into one. Returns whether it queued.
  bool QueueIfIdle(std::function<void()> closure);
  // Waits until the queue is empty and no closure runs (deterministic tests). Not on the worker itself.
  void WaitIdle();
  // Drops the queued closures and ends the thread after the running one (from inside a closure: lets
  // that closure finish on its own). Nothing queued later runs. The destructor stops too.
  void Stop();
  bool IsCurrentThread() const;

  TThreadPriority GetPriority() const;
  // Applies at once (or when the thread starts); see the header comment for what happens without rights.
  void SetPriority(TThreadPriority priority);

 private:
  struct TState {
    std::mutex Mutex;
    TFutexCondition Changed;  // the queue or Running changed; no system call when nobody waits
    std::deque<std::function<void()>> Closures;  // guarded by Mutex
    bool Running = false;                        // guarded by Mutex
    bool Quit = false;                           // guarded by Mutex
    std::atomic<pid_t> ThreadId{0};
    std::atomic<TThreadPriority> Priority;
  };
  static void Loop(const std::shared_ptr<TState>& state);

  std::shared_ptr<TState> FState;
  std::thread FThread;
};
