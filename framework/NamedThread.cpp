#include "framework/NamedThread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

int NiceOfPriority(TThreadPriority priority) {
  switch (priority) {
    case TThreadPriority::tpIdle:
      return 19;
    case TThreadPriority::tpLowest:
      return 10;
    case TThreadPriority::tpLower:
      return 5;
    case TThreadPriority::tpNormal:
      return 0;
    case TThreadPriority::tpHigher:
      return -5;
    case TThreadPriority::tpHighest:
      return -10;
    case TThreadPriority::tpTimeCritical:
      return -15;
  }
  return 0;
}

bool SetThreadPriority(pid_t threadId, TThreadPriority priority) {
  return setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), NiceOfPriority(priority)) == 0;
}

namespace {

// -1 until the environment has been read, else 0 or 1.
std::atomic<int> GPinThreads{-1};

}  // namespace

int EngineCpu() {
  static const int cpu = sched_getcpu();
  return cpu;
}

bool PinsThreads() {
  int pin = GPinThreads.load(std::memory_order_acquire);
  if (pin < 0) {
    const char* setting = std::getenv("SAITOMAT_PIN_THREADS");
    const int fromEnvironment = setting != nullptr && std::strcmp(setting, "1") == 0 ? 1 : 0;
    // A SetPinThreads that came meanwhile wins.
    GPinThreads.compare_exchange_strong(pin, fromEnvironment, std::memory_order_acq_rel);
    pin = GPinThreads.load(std::memory_order_acquire);
  }
  return pin == 1;
}

void SetPinThreads(bool pin) {
  GPinThreads.store(pin ? 1 : 0, std::memory_order_release);
}

namespace {

void MoveToEngineCpu() {
  const int cpu = EngineCpu();
  if (cpu < 0 || cpu >= CPU_SETSIZE) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);  // refused: runs unpinned
}

}  // namespace

std::thread StartNamedThread(std::string name, TThreadPriority priority, std::function<void()> body,
                             std::atomic<pid_t>* threadId) {
  return std::thread([name = std::move(name), priority, body = std::move(body), threadId] {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    if (PinsThreads()) MoveToEngineCpu();
    const pid_t self = gettid();
    if (threadId) threadId->store(self, std::memory_order_release);
    if (priority != TThreadPriority::tpNormal) SetThreadPriority(self, priority);
    body();
  });
}

// ---- TWorkerThread

TWorkerThread::TWorkerThread(std::string name, TThreadPriority priority)
    : FState(std::make_shared<TState>()) {
  FState->Priority = priority;
  // The loop applies the priority itself, reading the latest one, so a SetPriority that comes before the
  // thread has published its id is not lost.
  FThread = StartNamedThread(
      std::move(name), TThreadPriority::tpNormal,
      [state = FState] {
        const TThreadPriority p = state->Priority;
        if (p != TThreadPriority::tpNormal)
          SetThreadPriority(state->ThreadId.load(std::memory_order_acquire), p);
        Loop(state);
      },
      &FState->ThreadId);
}

TWorkerThread::~TWorkerThread() {
  Stop();
}

void TWorkerThread::Stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard guard(FState->Mutex);
    FState->Quit = true;
    dropped.swap(FState->Closures);
  }
  FState->Changed.NotifyAll();
  if (!FThread.joinable()) return;
  if (FThread.get_id() == std::this_thread::get_id())
    FThread.detach();  // stopped by its own closure: the loop ends after it, on the shared state
  else
    FThread.join();
}

void TWorkerThread::Loop(const std::shared_ptr<TState>& state) {
  std::unique_lock guard(state->Mutex);
  for (;;) {
    state->Changed.Wait(guard, [&] { return state->Quit || !state->Closures.empty(); });
    if (state->Quit) break;
    std::function<void()> closure = std::move(state->Closures.front());
    state->Closures.pop_front();
    state->Running = true;
    guard.unlock();
    try {
      closure();
    } catch (...) {
      // Dropped: a worker's closure has no caller to report to.
    }
    closure = nullptr;
    guard.lock();
    state->Running = false;
    state->Changed.NotifyAll();
  }
}

// Both notify after they let go of the mutex, so that the woken thread does not wake only to wait for
// it (one more sleep and wake per closure). Once the mutex is released the queued closure may destroy
// this object; the local reference keeps the state, and so the condition variable, alive.
void TWorkerThread::Queue(std::function<void()> closure) {
  const std::shared_ptr<TState> state = FState;
  {
    std::lock_guard guard(state->Mutex);
    state->Closures.push_back(std::move(closure));
  }
  state->Changed.NotifyAll();
}

bool TWorkerThread::QueueIfIdle(std::function<void()> closure) {
  const std::shared_ptr<TState> state = FState;
  {
    std::lock_guard guard(state->Mutex);
    if (!state->Closures.empty()) return false;
    state->Closures.push_back(std::move(closure));
  }
  state->Changed.NotifyAll();
  return true;
}

void TWorkerThread::WaitIdle() {
  std::unique_lock guard(FState->Mutex);
  FState->Changed.Wait(guard, [&] { return FState->Quit || (FState->Closures.empty() && !FState->Running); });
}

bool TWorkerThread::IsCurrentThread() const {
  return FThread.get_id() == std::this_thread::get_id();
}

TThreadPriority TWorkerThread::GetPriority() const {
  return FState->Priority;
}

void TWorkerThread::SetPriority(TThreadPriority priority) {
  FState->Priority = priority;
  if (const pid_t id = FState->ThreadId.load(std::memory_order_acquire)) SetThreadPriority(id, priority);
}
